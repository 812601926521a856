// A file's chunk index: content-defined chunks (a gear hash decides where each ends, so an
// insertion moves only the chunks it touches), each with its length and BLAKE2b-256, and
// groups of chunks with one hash each. The publisher serves it beside the file; a
// downloader holding an older copy fetches the index's head (header and groups), chunks its
// own copy the same way, and fetches the chunk records only of the groups it does not hold.
//
// The index file, little-endian, version 1:
//   header, 64 bytes:
//     "VORNIDX\0", u32 version (1), u32 min chunk length, u32 cut spacing, u32 max chunk
//     length,
//     u32 average and u32 max chunks per group, u64 file size, u32 chunk count,
//     u32 group count, the file's MD5 (16 bytes: that of the list's entry)
//   groups, 48 bytes each, in file order (the header and groups are the index's "head"):
//     u32 chunk count, u32 zero, u64 byte length, BLAKE2b-256 of the group's chunk records
//   chunk records, 36 bytes each, in file order:
//     u32 length, BLAKE2b-256 of the chunk's bytes
// Group g's records start at 64 + 48 * groups + 36 * (chunks of the groups before g). A
// group ends after a chunk whose hash's first byte is a multiple of the average chunks per
// group, after the most chunks a group holds, or at the file's end: chunk hashes alone
// decide, so a local copy chunked the same way groups unchanged content the same way and a
// group's hash found locally stands for all its chunks.
//
// Threads: every function may be called from any thread; a ChunkIndexBuilder is used by
// one thread at a time.
#pragma once

#include "MD5.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vorn {

using ChunkHash = std::array<std::uint8_t, 32>;

// The chunking every index of version 1 uses; an index of other parameters is refused.
// After its shortest length a chunk ends at the first byte where the gear hash's top 15
// bits are zero (one byte in CutSpacing), so chunks are 48 KiB long on average. One test
// at every length, rather than a stricter one below an average: a chunk after an edit then
// ends where the old copy's did, so an edit costs about one chunk on each side (measured
// against lengths normalised around 64 KiB: a quarter fewer bytes fetched for scattered
// changes of 1 MiB, for an index a third larger).
inline constexpr quint32 MinChunkLength = 16 * 1024;
inline constexpr quint32 CutSpacing = 32 * 1024;
inline constexpr quint32 MaxChunkLength = 256 * 1024;
inline constexpr quint32 AverageGroupChunks = 64;
inline constexpr quint32 MaxGroupChunks = 256;
// Files below this gain nothing from an index: the publisher writes none.
inline constexpr qint64 MinIndexedFileSize = 1024 * 1024;

inline constexpr qint64 IndexHeaderSize = 64;
inline constexpr qint64 IndexGroupSize = 48;
inline constexpr qint64 IndexRecordSize = 36;
// The name an index is served under: the file's URL (or path) and this.
inline constexpr char IndexSuffix[] = ".vornidx";

struct ChunkRecord {
    quint64 Offset = 0; // in the file; derived from the lengths before it
    quint32 Length = 0;
    ChunkHash Hash{};
};

struct ChunkGroup {
    quint32 FirstChunk = 0; // derived: the chunks of the groups before it
    quint32 ChunkCount = 0;
    quint64 Offset = 0; // derived, in the file
    quint64 Length = 0;
    ChunkHash Hash{};          // of the group's chunk records as written
    bool RecordsKnown = false; // its records are in ChunkIndex::Chunks
};

struct ChunkIndex {
    quint64 FileSize = 0;
    TMD5Digest FileMD5{};
    std::vector<ChunkGroup> Groups;
    // ChunkCount entries; those of a group whose records are not known yet hold only
    // their place (length 0).
    std::vector<ChunkRecord> Chunks;

    qint64 HeadSize() const { return IndexHeaderSize + IndexGroupSize * qint64(Groups.size()); }
    qint64 FileBytes() const { return HeadSize() + IndexRecordSize * qint64(Chunks.size()); }
    // Where group `g`'s records are in the index file, and how many bytes they take.
    qint64 RecordsOffset(std::size_t g) const {
        return HeadSize() + IndexRecordSize * qint64(Groups[g].FirstChunk);
    }
    qint64 RecordsSize(std::size_t g) const {
        return IndexRecordSize * qint64(Groups[g].ChunkCount);
    }
};

// Why an index was refused.
enum class IndexError {
    None,
    Truncated,           // fewer bytes than the header says there are
    TrailingBytes,       // more bytes than the header says there are
    NotAnIndex,          // no "VORNIDX" header
    UnsupportedVersion,  // a version this program does not read
    UnsupportedChunking, // chunk or group parameters other than this program's
    Inconsistent,        // counts or lengths that do not add up
    GroupMismatch,       // a group's records do not match the group's hash
};

struct IndexResult {
    IndexError Error = IndexError::None;
    QString Detail; // in English, for the publisher: which field, which group
    std::optional<ChunkIndex> Index;
    bool Ok() const { return Error == IndexError::None; }
};

// The index as written, and BLAKE2b-256 of its head in 64 lower-case hex digits (what a
// list's index manifest carries: the head covers the rest through the groups' hashes).
QByteArray WriteChunkIndex(const ChunkIndex& index);
QByteArray IndexHeadDigest(const QByteArray& indexBytes, const ChunkIndex& index);

// A whole index file; refused when anything is wrong with it.
IndexResult ParseChunkIndex(const QByteArray& bytes);
// The index's head alone (`bytes` may hold more, or the whole file): groups known, no
// records. The file's size is not checked, since it is not all here.
IndexResult ParseIndexHead(const QByteArray& bytes);
// Group `g`'s records (`bytes`: exactly its RecordsSize bytes from RecordsOffset) into
// `index`; Inconsistent or GroupMismatch, and `index` unchanged, when they are not its.
IndexError AddGroupRecords(ChunkIndex& index, std::size_t g, const QByteArray& bytes,
                           QString* detail = nullptr);
// Words for the publisher, in the program's language: "truncated", "not an index"...
QString DescribeIndexError(IndexError error);

// Chunks bytes as they stream past, with bounded memory (the records, not the data).
class ChunkIndexBuilder {
public:
    ChunkIndexBuilder();
    ~ChunkIndexBuilder();
    ChunkIndexBuilder(const ChunkIndexBuilder&) = delete;
    ChunkIndexBuilder& operator=(const ChunkIndexBuilder&) = delete;
    void Add(const char* data, std::size_t length);
    // The index of all bytes added; `md5` is the file's digest, stored in the header.
    ChunkIndex Finish(const TMD5Digest& md5 = {});

private:
    struct Hashing; // libsodium's states, kept out of this header

    void EndChunk();
    void EndGroup();

    ChunkIndex index_;
    quint64 offset_ = 0;      // bytes added so far
    quint32 chunkLength_ = 0; // of the chunk in progress
    quint64 gear_ = 0;
    std::unique_ptr<Hashing> hashing_;
};

// Asked between blocks of a long read: true stops it.
using ChunkStopPredicate = MD5StopPredicate;

// The chunks of a file on disk (and, with `md5`, its digest in the same read); empty when
// it cannot be read or `shouldStop` says so.
std::optional<ChunkIndex> ChunkFile(const QString& path, TMD5Digest* md5 = nullptr,
                                    const ChunkStopPredicate& shouldStop = {});

// Which of `wanted`'s chunks `local` (a local file's chunks) holds, at any offset. A
// group whose records are known is matched chunk by chunk; one whose records are not known
// is matched whole when a local group has its hash, else its chunks count as missing
// until its records are added (GroupsToFetch names them).
struct ChunkReuse {
    std::vector<std::optional<quint64>> LocalOffset; // per wanted chunk: where it is locally
    quint64 BytesFound = 0;
    quint64 BytesMissing = 0;
};
ChunkReuse FindLocalChunks(const ChunkIndex& wanted, const ChunkIndex& local);
// The groups of `wanted` whose records are unknown and whose hash no local group has:
// their records are what a downloader fetches of the index.
std::vector<std::size_t> GroupsToFetch(const ChunkIndex& wanted, const ChunkIndex& local);

} // namespace vorn
