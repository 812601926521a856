// MD5 message digest (RFC 1321), written from the RFC, and the file helpers the
// download check uses.
//
// Threads: every function here is reentrant and keeps no shared state; any thread may
// call them, several at once.
#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

class QIODevice;

// Hashing state (RFC 1321, 3.3 and 3.4).
struct TMD5Context {
    std::array<std::uint32_t, 4> State;  // chaining words A, B, C, D
    std::array<std::uint32_t, 2> Count;  // bits absorbed so far, low word first
    std::array<std::uint8_t, 64> Buffer; // bytes not yet transformed
};

using TMD5Digest = std::array<std::uint8_t, 16>;

// Zeroes the context, then loads the initial chaining words.
void MD5Init(TMD5Context& ctx);
// Absorbs `length` bytes.
void MD5Update(TMD5Context& ctx, const void* data, std::size_t length);
// Pads, appends the bit count and returns the digest; the context is zeroed afterwards.
TMD5Digest MD5Final(TMD5Context& ctx);
// One 64-byte block through the four rounds.
void MD5Transform(std::array<std::uint32_t, 4>& state, const std::uint8_t* block);

// Asked between the blocks of a long digest: true stops it (the result is then empty).
using MD5StopPredicate = std::function<bool()>;

// Digest of the whole stream, read from its start; the stream's position is put back.
// Empty when reading fails or `shouldStop` says so. Memory use does not grow with the
// stream's size.
std::optional<TMD5Digest> MD5OfStream(QIODevice& stream, const MD5StopPredicate& shouldStop = {});
// Digest of the named file. The file is opened for reading with a shared lock, so a file
// that another task holds for writing cannot be opened: the result is then empty.
std::optional<TMD5Digest> MD5OfFile(const QString& fileName,
                                    const MD5StopPredicate& shouldStop = {});
// 32 upper-case hexadecimal digits, two per byte, in byte order.
QString DigestToHex(const TMD5Digest& digest);
// DigestToHex(MD5OfFile(fileName)); empty when the file cannot be read or the digest was
// stopped.
std::optional<QString> MD5HexOfFile(const QString& fileName,
                                    const MD5StopPredicate& shouldStop = {});
