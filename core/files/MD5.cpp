/*
 * Computes MD5 digests of byte buffers, streams and locked files, and writes them as hexadecimal
 * text. Data is absorbed in pieces of any length: a context is initialised, updated and then
 * finalised, in that order, and full 64-byte blocks go to one transform routine while the
 * remainder waits in the context's buffer. The file path wraps a locked file as a Qt device and
 * hands it to the stream digest, which feeds it through the same three calls. A stop request or a
 * read error travels back up as an empty optional, so a partial digest is not returned in those
 * cases.
 */
#include "MD5.h"

#include "uLockedFile.h"

#include <QIODevice>

#include <bit>
#include <cstring>
#include <vector>

namespace {

// RFC 1321, 3.3: the initial chaining words.
constexpr std::array<std::uint32_t, 4> InitialState = {0x67452301u, 0xefcdab89u, 0x98badcfeu,
                                                       0x10325476u};

// Files are read through one buffer of this size: big enough that system calls are
// a small share of the time, small enough that memory use stays flat.
constexpr qint64 ReadBlockSize = 64 * 1024;

// A locked file read through its own positioned reads, so the same reading serves every
// system (QFile would open a C runtime descriptor on Windows, not the file's handle).
class LockedFileDevice final : public QIODevice {
public:
    // Keeps only a reference, so the locked file must outlive the device and stay open while it is
    // read.
    explicit LockedFileDevice(vorn::LockedFile& file) : file_(file) {}
    bool isSequential() const override { return false; }
    qint64 size() const override { return file_.Size(); }
    bool seek(qint64 position) override {
        // The base class checks the request and moves its own pos(); offset_ follows only on
        // success, so the two stay equal.
        if (!QIODevice::seek(position))
            return false;
        offset_ = position;
        return true;
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // Reads at an explicit offset, so the position lives in this device and must be advanced
        // here by the bytes actually delivered. Zero or negative results leave it where it was.
        const qint64 n = file_.ReadSome(offset_, data, std::size_t(maxSize));
        if (n > 0)
            offset_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    vorn::LockedFile& file_;
    qint64 offset_ = 0;
};

// Reads four bytes as a little-endian word: 01 02 03 04 gives 0x04030201 on every host. The copy
// through memcpy matters because the input pointer may have any alignment, and a direct cast would
// be undefined behaviour.
inline std::uint32_t LoadLittleEndian(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = ((v & 0xffu) << 24) | ((v & 0xff00u) << 8) | ((v >> 8) & 0xff00u) | (v >> 24);
    return v;
}

// Shifts pick the bytes by value, so the result does not depend on the host's byte order:
// 0x67452301 is stored as 01 23 45 67.
inline void StoreLittleEndian(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

// RFC 1321, 3.4: the auxiliary functions, in forms with fewer operations.
// F(x,y,z) = (x & y) | (~x & z) is a bit select: z ^ (x & (y ^ z)).
// G(x,y,z) = (x & z) | (y & ~z): the two terms never share a bit, so the step adds them
// one at a time, which lets the second term start before the previous step ends.
// I(x,y,z) = y ^ (x | ~z).
#define VORN_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define VORN_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define VORN_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// One step: updates the word passed as `a` from the other three, a message word and a constant,
// then rotates and adds `b`. It expands to two bare statements and names `a` several times, so
// pass plain variables and don't put it under an unbraced if. The calls rotate the roles a, d, c,
// b, so after four steps each word has been updated once.
#define VORN_MD5_STEP(f, a, b, c, d, xk, s, t)                                                     \
    a += f((b), (c), (d)) + (xk) + (t);                                                            \
    a = std::rotl(a, s) + (b);

// Here `b` is the word the preceding step has just written; the first line does without it, and
// only the second and third have to wait for it.
#define VORN_MD5_STEP_G(a, b, c, d, xk, s, t)                                                      \
    a += (xk) + (t) + ((c) & ~(d));                                                                \
    a += (b) & (d);                                                                                \
    a = std::rotl(a, s) + (b);

// Runs `blocks` consecutive 64-byte blocks through the four rounds (RFC 1321, 3.4),
// reading the message words straight from the input, so no copy of them is kept.
void TransformBlocks(std::array<std::uint32_t, 4>& state, const std::uint8_t* p,
                     std::size_t blocks) {
    // The chaining words live in locals for the whole run and are written back once after the last
    // block; with zero blocks the state is stored back unchanged.
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks > 0; --blocks, p += 64) {
        const std::uint32_t x0 = LoadLittleEndian(p), x1 = LoadLittleEndian(p + 4),
                            x2 = LoadLittleEndian(p + 8), x3 = LoadLittleEndian(p + 12),
                            x4 = LoadLittleEndian(p + 16), x5 = LoadLittleEndian(p + 20),
                            x6 = LoadLittleEndian(p + 24), x7 = LoadLittleEndian(p + 28),
                            x8 = LoadLittleEndian(p + 32), x9 = LoadLittleEndian(p + 36),
                            x10 = LoadLittleEndian(p + 40), x11 = LoadLittleEndian(p + 44),
                            x12 = LoadLittleEndian(p + 48), x13 = LoadLittleEndian(p + 52),
                            x14 = LoadLittleEndian(p + 56), x15 = LoadLittleEndian(p + 60);
        // Values before this block, added back after round 4. Without that addition the rounds
        // could be run backwards, and the digest would not be MD5.
        const std::uint32_t aa = a, bb = b, cc = c, dd = d;

        // Round 1.
        VORN_MD5_STEP(VORN_MD5_F, a, b, c, d, x0, 7, 0xd76aa478u)
        VORN_MD5_STEP(VORN_MD5_F, d, a, b, c, x1, 12, 0xe8c7b756u)
        VORN_MD5_STEP(VORN_MD5_F, c, d, a, b, x2, 17, 0x242070dbu)
        VORN_MD5_STEP(VORN_MD5_F, b, c, d, a, x3, 22, 0xc1bdceeeu)
        VORN_MD5_STEP(VORN_MD5_F, a, b, c, d, x4, 7, 0xf57c0fafu)
        VORN_MD5_STEP(VORN_MD5_F, d, a, b, c, x5, 12, 0x4787c62au)
        VORN_MD5_STEP(VORN_MD5_F, c, d, a, b, x6, 17, 0xa8304613u)
        VORN_MD5_STEP(VORN_MD5_F, b, c, d, a, x7, 22, 0xfd469501u)
        VORN_MD5_STEP(VORN_MD5_F, a, b, c, d, x8, 7, 0x698098d8u)
        VORN_MD5_STEP(VORN_MD5_F, d, a, b, c, x9, 12, 0x8b44f7afu)
        VORN_MD5_STEP(VORN_MD5_F, c, d, a, b, x10, 17, 0xffff5bb1u)
        VORN_MD5_STEP(VORN_MD5_F, b, c, d, a, x11, 22, 0x895cd7beu)
        VORN_MD5_STEP(VORN_MD5_F, a, b, c, d, x12, 7, 0x6b901122u)
        VORN_MD5_STEP(VORN_MD5_F, d, a, b, c, x13, 12, 0xfd987193u)
        VORN_MD5_STEP(VORN_MD5_F, c, d, a, b, x14, 17, 0xa679438eu)
        VORN_MD5_STEP(VORN_MD5_F, b, c, d, a, x15, 22, 0x49b40821u)

        // Round 2.
        VORN_MD5_STEP_G(a, b, c, d, x1, 5, 0xf61e2562u)
        VORN_MD5_STEP_G(d, a, b, c, x6, 9, 0xc040b340u)
        VORN_MD5_STEP_G(c, d, a, b, x11, 14, 0x265e5a51u)
        VORN_MD5_STEP_G(b, c, d, a, x0, 20, 0xe9b6c7aau)
        VORN_MD5_STEP_G(a, b, c, d, x5, 5, 0xd62f105du)
        VORN_MD5_STEP_G(d, a, b, c, x10, 9, 0x02441453u)
        VORN_MD5_STEP_G(c, d, a, b, x15, 14, 0xd8a1e681u)
        VORN_MD5_STEP_G(b, c, d, a, x4, 20, 0xe7d3fbc8u)
        VORN_MD5_STEP_G(a, b, c, d, x9, 5, 0x21e1cde6u)
        VORN_MD5_STEP_G(d, a, b, c, x14, 9, 0xc33707d6u)
        VORN_MD5_STEP_G(c, d, a, b, x3, 14, 0xf4d50d87u)
        VORN_MD5_STEP_G(b, c, d, a, x8, 20, 0x455a14edu)
        VORN_MD5_STEP_G(a, b, c, d, x13, 5, 0xa9e3e905u)
        VORN_MD5_STEP_G(d, a, b, c, x2, 9, 0xfcefa3f8u)
        VORN_MD5_STEP_G(c, d, a, b, x7, 14, 0x676f02d9u)
        VORN_MD5_STEP_G(b, c, d, a, x12, 20, 0x8d2a4c8au)

        // Round 3.
        VORN_MD5_STEP(VORN_MD5_H, a, b, c, d, x5, 4, 0xfffa3942u)
        VORN_MD5_STEP(VORN_MD5_H, d, a, b, c, x8, 11, 0x8771f681u)
        VORN_MD5_STEP(VORN_MD5_H, c, d, a, b, x11, 16, 0x6d9d6122u)
        VORN_MD5_STEP(VORN_MD5_H, b, c, d, a, x14, 23, 0xfde5380cu)
        VORN_MD5_STEP(VORN_MD5_H, a, b, c, d, x1, 4, 0xa4beea44u)
        VORN_MD5_STEP(VORN_MD5_H, d, a, b, c, x4, 11, 0x4bdecfa9u)
        VORN_MD5_STEP(VORN_MD5_H, c, d, a, b, x7, 16, 0xf6bb4b60u)
        VORN_MD5_STEP(VORN_MD5_H, b, c, d, a, x10, 23, 0xbebfbc70u)
        VORN_MD5_STEP(VORN_MD5_H, a, b, c, d, x13, 4, 0x289b7ec6u)
        VORN_MD5_STEP(VORN_MD5_H, d, a, b, c, x0, 11, 0xeaa127fau)
        VORN_MD5_STEP(VORN_MD5_H, c, d, a, b, x3, 16, 0xd4ef3085u)
        VORN_MD5_STEP(VORN_MD5_H, b, c, d, a, x6, 23, 0x04881d05u)
        VORN_MD5_STEP(VORN_MD5_H, a, b, c, d, x9, 4, 0xd9d4d039u)
        VORN_MD5_STEP(VORN_MD5_H, d, a, b, c, x12, 11, 0xe6db99e5u)
        VORN_MD5_STEP(VORN_MD5_H, c, d, a, b, x15, 16, 0x1fa27cf8u)
        VORN_MD5_STEP(VORN_MD5_H, b, c, d, a, x2, 23, 0xc4ac5665u)

        // Round 4.
        VORN_MD5_STEP(VORN_MD5_I, a, b, c, d, x0, 6, 0xf4292244u)
        VORN_MD5_STEP(VORN_MD5_I, d, a, b, c, x7, 10, 0x432aff97u)
        VORN_MD5_STEP(VORN_MD5_I, c, d, a, b, x14, 15, 0xab9423a7u)
        VORN_MD5_STEP(VORN_MD5_I, b, c, d, a, x5, 21, 0xfc93a039u)
        VORN_MD5_STEP(VORN_MD5_I, a, b, c, d, x12, 6, 0x655b59c3u)
        VORN_MD5_STEP(VORN_MD5_I, d, a, b, c, x3, 10, 0x8f0ccc92u)
        VORN_MD5_STEP(VORN_MD5_I, c, d, a, b, x10, 15, 0xffeff47du)
        VORN_MD5_STEP(VORN_MD5_I, b, c, d, a, x1, 21, 0x85845dd1u)
        VORN_MD5_STEP(VORN_MD5_I, a, b, c, d, x8, 6, 0x6fa87e4fu)
        VORN_MD5_STEP(VORN_MD5_I, d, a, b, c, x15, 10, 0xfe2ce6e0u)
        VORN_MD5_STEP(VORN_MD5_I, c, d, a, b, x6, 15, 0xa3014314u)
        VORN_MD5_STEP(VORN_MD5_I, b, c, d, a, x13, 21, 0x4e0811a1u)
        VORN_MD5_STEP(VORN_MD5_I, a, b, c, d, x4, 6, 0xf7537e82u)
        VORN_MD5_STEP(VORN_MD5_I, d, a, b, c, x11, 10, 0xbd3af235u)
        VORN_MD5_STEP(VORN_MD5_I, c, d, a, b, x2, 15, 0x2ad7d2bbu)
        VORN_MD5_STEP(VORN_MD5_I, b, c, d, a, x9, 21, 0xeb86d391u)

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state = {a, b, c, d};
}

#undef VORN_MD5_STEP_G
#undef VORN_MD5_STEP
#undef VORN_MD5_I
#undef VORN_MD5_H
#undef VORN_MD5_F

} // namespace

void MD5Init(TMD5Context& ctx) {
    // The zero count matters as much as the state: MD5Update works out how full the buffer is from
    // Count alone.
    std::memset(&ctx, 0, sizeof ctx);
    ctx.State = InitialState;
}

void MD5Transform(std::array<std::uint32_t, 4>& state, const std::uint8_t* block) {
    TransformBlocks(state, block, 1);
}

// Tops up a partly filled buffer first, then transforms whole blocks straight from the input, then
// keeps the tail. With 36 bytes buffered and 100 more arriving, 28 complete the buffer, 64 are
// transformed in place and 8 remain buffered.
void MD5Update(TMD5Context& ctx, const void* data, std::size_t length) {
    const auto* input = static_cast<const std::uint8_t*>(data);
    // Bytes waiting in the buffer: the bit count divided by 8, modulo 64. After 100 bytes the
    // count is 800 bits, giving 100 and then 36. The low word is enough, because its wrap at 2^32
    // bits is a whole number of blocks.
    const std::size_t used = (ctx.Count[0] >> 3) & 0x3f;

    // The bit count is 64 bits wide, kept as two words with carry (RFC 1321, 3.2).
    const auto lowBits = static_cast<std::uint32_t>(length << 3);
    ctx.Count[0] += lowBits;
    // An unsigned sum smaller than what was added has wrapped: 0xfffffff8 plus 8 gives 0, which is
    // below 8, so one is carried into the high word.
    if (ctx.Count[0] < lowBits)
        ++ctx.Count[1];
    // The bits of length * 8 that do not fit in the low word: shifting right by 29 equals
    // multiplying by 8 and dropping 32 bits.
    ctx.Count[1] += static_cast<std::uint32_t>(length >> 29);

    std::size_t i = 0;
    const std::size_t room = 64 - used;
    // Equality belongs here: a buffer that becomes exactly full must be transformed now, so that
    // fewer than 64 bytes are ever left waiting between calls.
    if (length >= room) {
        std::memcpy(ctx.Buffer.data() + used, input, room);
        TransformBlocks(ctx.State, ctx.Buffer.data(), 1);
        i = room;
        const std::size_t whole = (length - i) / 64;
        TransformBlocks(ctx.State, input + i, whole);
        i += whole * 64;
        std::memcpy(ctx.Buffer.data(), input + i, length - i);
    } else {
        std::memcpy(ctx.Buffer.data() + used, input, length);
    }
}

TMD5Digest MD5Final(TMD5Context& ctx) {
    // RFC 1321, 3.1 and 3.2: one 0x80 byte, zeros up to 56 modulo 64, then the bit count.
    std::array<std::uint8_t, 8> bits;
    // The count is saved before padding, since the MD5Update calls below add the padding to Count
    // as well.
    StoreLittleEndian(bits.data(), ctx.Count[0]);
    StoreLittleEndian(bits.data() + 4, ctx.Count[1]);

    static constexpr std::array<std::uint8_t, 64> Padding = {0x80};
    const std::size_t used = (ctx.Count[0] >> 3) & 0x3f;
    // Always 1 to 64 bytes, leaving exactly 8 free in the last block for the count. With 55 bytes
    // waiting it is 1; with 56 the count no longer fits, so it is 64 and runs into another block.
    const std::size_t padLength = used < 56 ? 56 - used : 120 - used;
    MD5Update(ctx, Padding.data(), padLength);
    // These 8 bytes complete the final block, so the state is finished and nothing stays in the
    // buffer.
    MD5Update(ctx, bits.data(), bits.size());

    TMD5Digest digest;
    for (std::size_t i = 0; i < 4; ++i)
        StoreLittleEndian(digest.data() + 4 * i, ctx.State[i]);
    std::memset(&ctx, 0, sizeof ctx);
    return digest;
}

std::optional<TMD5Digest> MD5OfStream(QIODevice& stream, const MD5StopPredicate& shouldStop) {
    TMD5Context ctx;
    MD5Init(ctx);
    // The size is taken once, so bytes appended while reading are not included. An empty stream
    // skips the loop and gives the digest of no bytes.
    const qint64 size = stream.size();
    const qint64 position = stream.pos();
    if (!stream.seek(0))
        return std::nullopt;

    std::vector<char> block(ReadBlockSize);
    qint64 total = 0;
    bool failed = false;
    while (total < size) {
        // A block takes well under a millisecond: a stop is heard at once.
        if (shouldStop && shouldStop()) {
            // Leaves the loop instead of returning, so the stream's position is still put back
            // below.
            failed = true;
            break;
        }
        // Asks for no more than remains: a size of 150000 is read as 65536, 65536 and 18928 bytes.
        // A shorter read is fine, because the total advances by what arrived.
        const qint64 n = stream.read(block.data(), std::min<qint64>(ReadBlockSize, size - total));
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            break;
        total += n;
        MD5Update(ctx, block.data(), static_cast<std::size_t>(n));
    }
    stream.seek(position);
    if (failed)
        return std::nullopt;
    return MD5Final(ctx);
}

std::optional<TMD5Digest> MD5OfFile(const QString& fileName, const MD5StopPredicate& shouldStop) {
    vorn::LockedFile file;
    if (!file.Open(fileName, vorn::LockedFile::Mode::ReadShared))
        return std::nullopt;
    // Declared after the file it refers to, so it is destroyed first.
    LockedFileDevice stream(file);
    // Unbuffered stops QIODevice from reading ahead into a buffer of its own, which would let
    // offset_ run past pos() and copy the data an extra time.
    if (!stream.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    return MD5OfStream(stream, shouldStop);
}

QString DigestToHex(const TMD5Digest& digest) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    // Left uninitialised because the loop writes all 32 positions, two for each of the 16 bytes.
    QString text(32, Qt::Uninitialized);
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // High half first: the byte 0xD4 becomes "D4".
        text[int(2 * i)] = QLatin1Char(Hex[digest[i] >> 4]);
        text[int(2 * i + 1)] = QLatin1Char(Hex[digest[i] & 0xf]);
    }
    return text;
}

std::optional<QString> MD5HexOfFile(const QString& fileName, const MD5StopPredicate& shouldStop) {
    const auto digest = MD5OfFile(fileName, shouldStop);
    if (!digest)
        return std::nullopt;
    return DigestToHex(*digest);
}
