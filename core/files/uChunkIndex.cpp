/*
 * Cuts a byte stream into content-defined chunks, serialises the resulting index, parses it back
 * and compares two indexes. ChunkFile feeds a file through ChunkIndexBuilder, whose Add calls
 * EndChunk at each cut and, through it, EndGroup; Finish closes what is still open.
 * WriteChunkIndex and ParseHead must agree on one byte layout, and the builder's group hashes on
 * the same record bytes that PutRecord writes. A reader takes the head first, then each group's
 * records through AddGroupRecords, which accepts them only when they match the head.
 * FindLocalChunks and GroupsToFetch then work on the parsed index and a local one.
 */
#include "uChunkIndex.h"

#include <QCoreApplication>
#include <QFile>

#include <cstring>
#include <unordered_map>

#include <sodium.h>

namespace vorn {
namespace {

// What a refused index is called, in the player's language like every word of the core.
class IndexWords {
    // Gives the class a static tr() without making it a QObject. The string is the translation
    // context, so renaming it detaches the existing translations.
    Q_DECLARE_TR_FUNCTIONS(vorn::IndexWords)
};

// The closing zero is one of the eight bytes written and compared, so sizeof Magic is the field's
// size in the file.
constexpr char Magic[8] = {'V', 'O', 'R', 'N', 'I', 'D', 'X', '\0'};
// ParseHead accepts this number alone, so raising it refuses every index written before.
constexpr quint32 IndexVersion = 1;

// Cut points: where the gear hash's top 15 bits are zero (CutSpacing is 2^15). The top
// bits depend on the last 64 bytes, the low ones on the last few only.
constexpr quint64 CutMask = 0xFFFE000000000000ULL;
// Only CutSpacing is pinned here; a change to CutMask alone still compiles. The header records the
// spacing and not the mask, so the two have to change together.
static_assert(CutSpacing == 1u << 15);
// Each byte's gear value: fixed forever, since every index made depends on it (splitmix64
// from the seed "vorn-idx").
constexpr quint64 Gear[256] = {
    0x7b1efc80ff240e88ULL, 0xb06c18853c8eb54cULL, 0xb5c44fd956643593ULL, 0xdabb9698713d6cb7ULL,
    0x632fcdd7621d42aaULL, 0x4089f04e19d3f99bULL, 0x3eb542061bb1976aULL, 0x32f88b141d4be387ULL,
    0x0d099a0ee9cbbad0ULL, 0x6d6e302ecffe5cb8ULL, 0xb8fe7648ed69754eULL, 0x136f9ff9b755c607ULL,
    0x580fd2ace0d7ee1dULL, 0x4dc70ace46d5fb05ULL, 0x61f1a9890f8fee3fULL, 0xbb90a4194dc48d53ULL,
    0x9e34a239eccfb93aULL, 0x443e9c1cf876053dULL, 0xa23ccefb7595cd99ULL, 0x4d23cc850af3ec33ULL,
    0x8192925a2ae999b0ULL, 0xfb613861e7bed755ULL, 0x4e6b8d5b0ca66009ULL, 0x792d596d8f97f8adULL,
    0x4d7f07186fe5bb74ULL, 0x5f85e090d3df3eedULL, 0xbec9a6c64428d285ULL, 0x757ab468a3729185ULL,
    0x14df23f187a50f29ULL, 0xec116d6a037de9c5ULL, 0xdd855e0fc15056dbULL, 0xa9efa1c71a7aa97aULL,
    0x6e15bdab834639ecULL, 0xf7ec2864c3aa084eULL, 0xc99f23008c8e207fULL, 0xa68a9f964b00f712ULL,
    0x8942a186a784d896ULL, 0x2f3c87e40581f743ULL, 0x4bb54e1b9a9a9fe0ULL, 0x65fb593339a297d3ULL,
    0x0f2ede69aaf54488ULL, 0x2170f631b6afb569ULL, 0x9db783d34cd71719ULL, 0x414ee991732fea87ULL,
    0x4fdf056deb6e5bc6ULL, 0x071ca0c26cb69ccfULL, 0xc8775fffda9e7eb9ULL, 0x480850c1973530f6ULL,
    0x426bb2bcda70cf66ULL, 0xcac12c5795a21aabULL, 0x004f2b695bbefb75ULL, 0xc485ab18a68231ddULL,
    0x043d42f44370293fULL, 0xc93d06c130112606ULL, 0x24660c06b4b0ccbfULL, 0xcdeab601a55dd7beULL,
    0xf66b9a35ee9cf758ULL, 0x680ca305ca1710b6ULL, 0x82d7a004f0c16f64ULL, 0xdac929ab9c22968cULL,
    0x62846525306855e3ULL, 0x68077f272c893bc4ULL, 0x5242211fada8dadaULL, 0x504ce239a64e8717ULL,
    0xeed73d774f777d1cULL, 0x83907896d2d2f590ULL, 0x9171c1cef2ed4c69ULL, 0x784efefed61c4a73ULL,
    0x8e71968af2f07554ULL, 0xee32ac47d8251f5eULL, 0xd70fd95d41dfa03aULL, 0x95d25b6515e6ad9eULL,
    0x1f723ca1a9a65159ULL, 0x017863e947d50457ULL, 0xa88f120bacaf4e13ULL, 0x17f48e367eff49deULL,
    0xe1e59de6c5f9426eULL, 0xdcb0bdf7b4513f64ULL, 0xfed5de8fcf21ad0aULL, 0x7bc8342f7119c8faULL,
    0xba5999502591cfffULL, 0x2a0e00a12cdaf670ULL, 0xe9668b44045605d5ULL, 0x5740a43cd5b0d309ULL,
    0x2e16d15845459f05ULL, 0x47f4fb3e9c821906ULL, 0xae659e313b3c4b54ULL, 0x8fe2570424698af3ULL,
    0x12c852c8c9dc54a1ULL, 0x3fd6925875ca2581ULL, 0x0c9405e6da6245b8ULL, 0x0dbfdb5be0aabcaeULL,
    0xd852535e475c439cULL, 0x63b952569acbfc7fULL, 0x7bb8dc2b6fa13303ULL, 0xc7816fef073a6663ULL,
    0xb97118065c35c782ULL, 0x5eebea221fa8bf1dULL, 0x9c972b4f9bc25944ULL, 0xc0d46912bae7cbb5ULL,
    0xa74a107042f0cd0eULL, 0x10076bdcae40931fULL, 0xb4636a9db4ec05baULL, 0xc8672cd961af09abULL,
    0xc742ecddab1739e9ULL, 0x35c709ec1836524eULL, 0x79db3b3000d621f0ULL, 0x0a6b3c4b80c07241ULL,
    0x295dd6847f713534ULL, 0xdb825d9c0dda4f6fULL, 0x09412657a0a8062fULL, 0xe3696e2dc825df14ULL,
    0xdd3f506f40a06bb5ULL, 0x7b024e3db4dcb8b6ULL, 0x3d2414f628ac346aULL, 0x8f4c277fe1a48b14ULL,
    0x69bcee334c646a7eULL, 0xa5d3837eafdfa6b3ULL, 0x0de7abbb94623cf7ULL, 0x8793b84c1d1837baULL,
    0x2302583d9bf84956ULL, 0x1eb46383c6656516ULL, 0xb9d0d4958ec4cb3cULL, 0xe8c137b1446ba706ULL,
    0x85a2e359e4fcdc35ULL, 0x0dd258a383fb2825ULL, 0xb7bb6261cc50f617ULL, 0xa96768866860e3dbULL,
    0x160ad174208108baULL, 0x5598af118a0da11dULL, 0x475ae88915d2bcceULL, 0xc45bb36bf9d6999dULL,
    0x41b7911197f7113eULL, 0x9578e4d43fec2242ULL, 0x215bd7ba16adb9a1ULL, 0xf85bf2de9ceecf46ULL,
    0x29cf6d1ab632c5d5ULL, 0x08d33ea864ffab40ULL, 0x703d0fa99001f092ULL, 0xe5ea0c0b61d299a3ULL,
    0x823822e6e132814aULL, 0xf4d184458e081a0aULL, 0x41b13a787d3514f5ULL, 0x21b3f70ffcaf7ad6ULL,
    0x351fcd4743e04205ULL, 0x86d160fc0c9807bbULL, 0x370d3859707fb0d4ULL, 0xc0c58ce07dae05b0ULL,
    0x6ab77280434d5243ULL, 0xdcc1c5965493d15fULL, 0xb68a9879d80fc6e6ULL, 0xdd040838525dfe84ULL,
    0x0fe0fac4e5ba1de2ULL, 0xe75be18d9b6680a1ULL, 0x30fab91c481ea40bULL, 0x5d3de26ea789e1f2ULL,
    0x2678b869707a50e8ULL, 0xf8e572a3caa19592ULL, 0x8accce76c22e53e4ULL, 0xc24898ae2abbf768ULL,
    0x8a4d0b801581278aULL, 0x866e7625fdec0ffdULL, 0x2669ce128652638dULL, 0x6b5de640308cc445ULL,
    0x951932283e0ff1d5ULL, 0x9197bd7b2bcdaf78ULL, 0xe4bca7772399c237ULL, 0xc195102adcfab8e3ULL,
    0x4143b5d687f8de9aULL, 0x4e7e8b2315d855f9ULL, 0xfcf56d0d65fe1309ULL, 0xfa839f9270fd2d00ULL,
    0x164eb9ceeb7342b9ULL, 0x60c71ad70aa95a9eULL, 0x1865a4afbd4ce7faULL, 0x0571c0757e797780ULL,
    0xa00b78b9a807b635ULL, 0x90c64dad39954749ULL, 0x824e355e256a8328ULL, 0x4395a0a0fb2b0c2cULL,
    0x0c12453480a86010ULL, 0x756c45a07a808320ULL, 0x31e6f75c8d7956ffULL, 0x3763d0bb62974df9ULL,
    0x624d3ca05de3b2deULL, 0x9869d1ef58bf1123ULL, 0x8bfba9602c842db3ULL, 0xd98144cdae90eb75ULL,
    0xaf1b470ec1138ab0ULL, 0x0276f06f30b2e4e2ULL, 0xea3fdc21eb3b78afULL, 0x4a72c3dc71393bc2ULL,
    0x54d7dd7e88c24dfeULL, 0x4d22e7adba0d7721ULL, 0xea7a9c6a247f25bbULL, 0xbeb5bf32461eeff3ULL,
    0x400c8917b78f9016ULL, 0x3c396d609f9116c9ULL, 0xe0b1fead85b49da2ULL, 0x683adb2a88c4abfeULL,
    0x00ce3bd24e535c92ULL, 0x71ceca09a0c57b03ULL, 0x9ceece5137977092ULL, 0x8136cf29e2ebca54ULL,
    0x3b40d595c5e0c442ULL, 0x19a677784089ebadULL, 0x635359a5cd078f7fULL, 0x388db8a04db8de23ULL,
    0x7b27eb4b799e1afaULL, 0xf8413c33b5593d8eULL, 0x2b4f226b9b6ab969ULL, 0x3bf231bc734bbd62ULL,
    0xa28357d58e6eb402ULL, 0x6fcd8fdbc806a907ULL, 0x6c528d6546d61029ULL, 0x9548350d4e5dc76bULL,
    0xf8a754a9ecc3fe48ULL, 0xb788d87022aee2b8ULL, 0x4b57377023ea922fULL, 0x8ce400c9e7bfd254ULL,
    0x26ea4da946c9d317ULL, 0x13b91f993b6e3ce3ULL, 0x84aaca5936463307ULL, 0xf627185472532d7cULL,
    0x4c10a8e48318d188ULL, 0xbab76bc2ec18994aULL, 0x386c778d5bb1236fULL, 0x77a5dc62d431919fULL,
    0xb5ad438865ece25cULL, 0x6c252fbded463f4fULL, 0x28b2c07524684fbcULL, 0x90b40b1ee2bd4063ULL,
    0x41b3ab1dc49a192fULL, 0xd63c2031b874cfa4ULL, 0xbd86f0976b845b2dULL, 0xbd845c3990052250ULL,
    0x39d627ab4de2b6b8ULL, 0x3971676bca958b56ULL, 0xc9eec99a30b77090ULL, 0xad18dfc37038dc74ULL,
    0x5d710a8bc8d6644dULL, 0xe06d90c247d95412ULL, 0xe136c5c394e41350ULL, 0x17da88fe2374ec6fULL,
    0x9e228f4d8be38469ULL, 0xaff97f9aa9198719ULL, 0xd94a7d7248488662ULL, 0x12be0dca1cb4b491ULL,
    0x0e8755c69043b1c3ULL, 0xbd3d8d31aac8d864ULL, 0x76912026f2da8f86ULL, 0x6ab2b208a5b4b2ccULL,
    0xda7e73645d31d2deULL, 0xc41ddc0af4780c88ULL, 0xda714faf0a98c12bULL, 0x1d19eae27e0e2e58ULL,
};

// Shifting rather than copying memory keeps the file little-endian on any host: 65536 becomes the
// bytes 00 00 01 00.
void PutU32(QByteArray& out, quint32 v) {
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}
void PutU64(QByteArray& out, quint64 v) {
    for (int i = 0; i < 8; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}
// Reads from the highest byte down, so each shift makes room for the next lower one. The uchar
// cast matters where char is signed: a byte of 0x80 or more would otherwise be sign-extended and
// set all the bits above it. The caller must have checked that four bytes are there.
quint32 GetU32(const char* p) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uchar(p[i]);
    return v;
}
quint64 GetU64(const char* p) {
    quint64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | uchar(p[i]);
    return v;
}

// The 36 bytes of one record: 4 of length, 32 of hash. Both the written file and the builder's
// group hash go through here, so a group's hash is by construction that of its records as written.
// The offset is left out because readers derive it.
void PutRecord(QByteArray& out, const ChunkRecord& c) {
    PutU32(out, c.Length);
    out.append(reinterpret_cast<const char*>(c.Hash.data()), qsizetype(c.Hash.size()));
}

// Unkeyed, with a 32-byte result, the same parameters the builder gives its streaming states.
// AddGroupRecords compares this result with hashes made by streaming, so the two must not drift
// apart.
ChunkHash Blake(const char* data, std::size_t length) {
    ChunkHash h{};
    crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(data), length,
                       nullptr, 0);
    return h;
}

QString Hex(const ChunkHash& h) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(h.data()), qsizetype(h.size())).toHex());
}

// Uses the digest's first bytes, as many as a size_t has, to pick the bucket. Equality in the maps
// still compares all 32 bytes, so two digests with the same start stay distinct keys.
struct HashKey {
    std::size_t operator()(const ChunkHash& h) const {
        std::size_t v = 0;
        std::memcpy(&v, h.data(), sizeof v); // already uniform: a digest's bytes
        return v;
    }
};

// Leaves Index empty, so a refused result never carries a half-read index.
IndexResult Refuse(IndexError error, const QString& detail) {
    IndexResult r;
    r.Error = error;
    r.Detail = detail;
    return r;
}

// The header and groups of `bytes`; with `whole`, `bytes` must be the file exactly.
IndexResult ParseHead(const QByteArray& bytes, bool whole) {
    // Compares only the bytes present, up to eight. An empty input or one that stops inside the
    // magic passes this test and is reported as Truncated just below, while a wrong byte gives
    // NotAnIndex. Reading the fields has to wait until the header's size is checked.
    const char* p = bytes.constData();
    if (std::memcmp(p, Magic, std::size_t(std::min<qsizetype>(bytes.size(), 8))) != 0)
        return Refuse(IndexError::NotAnIndex, QStringLiteral("no VORNIDX header"));
    if (bytes.size() < IndexHeaderSize)
        return Refuse(IndexError::Truncated,
                      QStringLiteral("%1 bytes, shorter than the header").arg(bytes.size()));
    if (GetU32(p + 8) != IndexVersion)
        return Refuse(IndexError::UnsupportedVersion,
                      QStringLiteral("version %1").arg(GetU32(p + 8)));
    // Equality is required, not just plausible values: chunks found locally are cut with this
    // program's constants, and other parameters would put the cuts elsewhere, so hardly any hash
    // would match.
    if (GetU32(p + 12) != MinChunkLength || GetU32(p + 16) != CutSpacing ||
        GetU32(p + 20) != MaxChunkLength || GetU32(p + 24) != AverageGroupChunks ||
        GetU32(p + 28) != MaxGroupChunks)
        return Refuse(IndexError::UnsupportedChunking,
                      QStringLiteral("chunks of %1/%2/%3 bytes, groups of %4/%5 chunks")
                          .arg(GetU32(p + 12))
                          .arg(GetU32(p + 16))
                          .arg(GetU32(p + 20))
                          .arg(GetU32(p + 24))
                          .arg(GetU32(p + 28)));
    // From here on the counts come from the input, so they are tested against each other and
    // against the size of `bytes` before any vector is sized by them. Three chunks, for example,
    // need a file of more than 2 * 16384 = 32768 and at most 3 * 262144 = 786432 bytes. The test
    // for zero chunks comes before chunks - 1, which would wrap around.
    ChunkIndex index;
    index.FileSize = GetU64(p + 32);
    const quint32 chunks = GetU32(p + 40);
    const quint32 groups = GetU32(p + 44);
    std::memcpy(index.FileMD5.data(), p + 48, 16);
    // Every chunk but the last is at least the shortest; none is longer than the longest.
    const bool countsFit = (chunks == 0) == (index.FileSize == 0) &&
                           (groups == 0) == (chunks == 0) && groups <= chunks &&
                           quint64(chunks) <= quint64(groups) * MaxGroupChunks &&
                           (chunks == 0 || quint64(chunks - 1) * MinChunkLength < index.FileSize) &&
                           index.FileSize <= quint64(chunks) * MaxChunkLength;
    if (!countsFit)
        return Refuse(IndexError::Inconsistent,
                      QStringLiteral("%1 chunks in %2 groups cannot make %3 bytes")
                          .arg(chunks)
                          .arg(groups)
                          .arg(index.FileSize));
    // Widened to 64 bits before multiplying, since the counts are 32-bit. With 2 groups and 100
    // chunks the head takes 64 + 96 = 160 bytes, and the whole file 160 + 3600 = 3760.
    const qint64 headSize = IndexHeaderSize + IndexGroupSize * qint64(groups);
    if (bytes.size() < headSize)
        return Refuse(IndexError::Truncated,
                      QStringLiteral("%1 bytes of a head of %2").arg(bytes.size()).arg(headSize));
    if (whole) {
        const qint64 fileBytes = headSize + IndexRecordSize * qint64(chunks);
        if (bytes.size() < fileBytes)
            return Refuse(
                IndexError::Truncated,
                QStringLiteral("%1 bytes of an index of %2").arg(bytes.size()).arg(fileBytes));
        if (bytes.size() > fileBytes)
            return Refuse(IndexError::TrailingBytes,
                          QStringLiteral("%1 bytes after the index").arg(bytes.size() - fileBytes));
    }
    index.Groups.resize(groups);
    quint64 chunkSum = 0;
    quint64 offset = 0;
    // Each group's place is the running sum of the groups before it. A group holds at most 256
    // chunks of 256 KiB, or 2^26 bytes, so even 2^32 groups cannot overflow the 64-bit sums.
    for (quint32 g = 0; g < groups; ++g) {
        const char* e = p + IndexHeaderSize + IndexGroupSize * g;
        ChunkGroup& group = index.Groups[g];
        group.ChunkCount = GetU32(e);
        group.Length = GetU64(e + 8);
        std::memcpy(group.Hash.data(), e + 16, group.Hash.size());
        // The word at offset 4 is reserved and must be zero. A group's length has to allow at
        // least one byte per chunk; the stricter minimum is checked once the records are there,
        // because the file's last chunk may be shorter.
        if (group.ChunkCount < 1 || group.ChunkCount > MaxGroupChunks || GetU32(e + 4) != 0 ||
            group.Length < group.ChunkCount ||
            group.Length > quint64(group.ChunkCount) * MaxChunkLength)
            return Refuse(IndexError::Inconsistent,
                          QStringLiteral("group %1: %2 chunks of %3 bytes")
                              .arg(g)
                              .arg(group.ChunkCount)
                              .arg(group.Length));
        // The narrowing may lose bits while the loop runs, but the check after it requires the
        // full sum to equal the header's 32-bit count, which proves that every earlier partial sum
        // fitted too.
        group.FirstChunk = quint32(chunkSum);
        group.Offset = offset;
        chunkSum += group.ChunkCount;
        offset += group.Length;
    }
    if (chunkSum != chunks || offset != index.FileSize)
        return Refuse(IndexError::Inconsistent,
                      QStringLiteral("the groups hold %1 chunks of %2 bytes, the header says "
                                     "%3 of %4")
                          .arg(chunkSum)
                          .arg(offset)
                          .arg(chunks)
                          .arg(index.FileSize));
    // Makes empty places only: lengths stay 0 and RecordsKnown stays false until AddGroupRecords
    // fills a group in. The count is now backed by the groups' own counts.
    index.Chunks.resize(chunks);
    IndexResult r;
    r.Index = std::move(index);
    return r;
}

} // namespace

// Both states are kept ready for an update at all times: a final call ends a state, so EndChunk
// and EndGroup start it again at once. GroupChunks counts the finished chunks whose records the
// group state has absorbed.
struct ChunkIndexBuilder::Hashing {
    crypto_generichash_state Chunk;
    crypto_generichash_state Group;
    quint32 GroupChunks = 0;
};

// Field order here fixes the offsets ParseHead reads: 8 bytes of magic and six 32-bit words put
// the file size at 32, the counts at 40 and 44 and the MD5 at 48. Every group's records should be
// known, because places still empty would be written as zero-length records that do not match
// their group's hash.
QByteArray WriteChunkIndex(const ChunkIndex& index) {
    QByteArray out;
    out.reserve(qsizetype(index.FileBytes()));
    out.append(Magic, sizeof Magic);
    for (const quint32 v : {IndexVersion, MinChunkLength, CutSpacing, MaxChunkLength,
                            AverageGroupChunks, MaxGroupChunks})
        PutU32(out, v);
    PutU64(out, index.FileSize);
    PutU32(out, quint32(index.Chunks.size()));
    PutU32(out, quint32(index.Groups.size()));
    out.append(reinterpret_cast<const char*>(index.FileMD5.data()), 16);
    for (const ChunkGroup& g : index.Groups) {
        PutU32(out, g.ChunkCount);
        PutU32(out, 0);
        PutU64(out, g.Length);
        out.append(reinterpret_cast<const char*>(g.Hash.data()), qsizetype(g.Hash.size()));
    }
    for (const ChunkRecord& c : index.Chunks)
        PutRecord(out, c);
    return out;
}

// Needs `index` only for its number of groups, which sets where the head ends. The minimum keeps
// the read inside `indexBytes`; when these are shorter than the head, the digest covers just what
// is there.
QByteArray IndexHeadDigest(const QByteArray& indexBytes, const ChunkIndex& index) {
    const ChunkHash h = Blake(indexBytes.constData(),
                              std::size_t(std::min<qint64>(indexBytes.size(), index.HeadSize())));
    return Hex(h).toLatin1();
}

// ParseHead has matched the file's size to its counts exactly, so each slice taken below lies
// within `bytes` and is full length. The first group that fails discards the whole index.
IndexResult ParseChunkIndex(const QByteArray& bytes) {
    IndexResult r = ParseHead(bytes, true);
    if (!r.Ok())
        return r;
    ChunkIndex& index = *r.Index;
    for (std::size_t g = 0; g < index.Groups.size(); ++g) {
        const QByteArray records = bytes.mid(index.RecordsOffset(g), index.RecordsSize(g));
        QString detail;
        if (const IndexError e = AddGroupRecords(index, g, records, &detail); e != IndexError::None)
            return Refuse(e, detail);
    }
    return r;
}

IndexResult ParseIndexHead(const QByteArray& bytes) {
    return ParseHead(bytes, false);
}

// Tests run from cheap to detailed: size, then hash, then each length. The records are gathered in
// a vector of their own and copied into `index` after the last test, which is what leaves `index`
// untouched on refusal.
IndexError AddGroupRecords(ChunkIndex& index, std::size_t g, const QByteArray& bytes,
                           QString* detail) {
    auto refuse = [detail](IndexError e, const QString& why) {
        if (detail)
            *detail = why;
        return e;
    };
    if (g >= index.Groups.size())
        return refuse(IndexError::Inconsistent, QStringLiteral("no group %1").arg(g));
    ChunkGroup& group = index.Groups[g];
    if (bytes.size() != index.RecordsSize(g))
        return refuse(IndexError::Inconsistent, QStringLiteral("group %1: %2 bytes of records "
                                                               "for %3")
                                                    .arg(g)
                                                    .arg(bytes.size())
                                                    .arg(index.RecordsSize(g)));
    if (Blake(bytes.constData(), std::size_t(bytes.size())) != group.Hash)
        return refuse(IndexError::GroupMismatch,
                      QStringLiteral("group %1: its records do not match its hash").arg(g));
    std::vector<ChunkRecord> records(group.ChunkCount);
    quint64 offset = group.Offset;
    // The size check above leaves no records to read in an empty body; said again here, so
    // the optimiser does not take the empty array's one byte for the records.
    const quint32 count = bytes.isEmpty() ? 0 : group.ChunkCount;
    for (quint32 i = 0; i < count; ++i) {
        const char* e = bytes.constData() + IndexRecordSize * i;
        ChunkRecord& c = records[i];
        c.Offset = offset;
        c.Length = GetU32(e);
        std::memcpy(c.Hash.data(), e + 4, c.Hash.size());
        // Only the chunk that ends the file may be under the minimum length. Its position is
        // judged in the whole index, so the last chunk of an earlier group gets no such exception.
        const bool last = group.FirstChunk + i + 1 == index.Chunks.size();
        if (c.Length < 1 || c.Length > MaxChunkLength || (c.Length < MinChunkLength && !last))
            return refuse(
                IndexError::Inconsistent,
                QStringLiteral("chunk %1: %2 bytes").arg(group.FirstChunk + i).arg(c.Length));
        offset += c.Length;
    }
    // In a group at offset 65536, chunks of 20000 and 30000 bytes get offsets 65536 and 85536 and
    // end at 115536, so the group's length must be 50000. Without this the next group's offset,
    // taken from the head, would not follow on.
    if (offset - group.Offset != group.Length)
        return refuse(IndexError::Inconsistent,
                      QStringLiteral("group %1: its chunks hold %2 bytes, not %3")
                          .arg(g)
                          .arg(offset - group.Offset)
                          .arg(group.Length));
    std::copy(records.begin(), records.end(), index.Chunks.begin() + group.FirstChunk);
    group.RecordsKnown = true;
    return IndexError::None;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new error without words. A value outside the enum gives a null string.
QString DescribeIndexError(IndexError error) {
    switch (error) {
    case IndexError::None:
        return IndexWords::tr("valid");
    case IndexError::Truncated:
        return IndexWords::tr("truncated");
    case IndexError::TrailingBytes:
        return IndexWords::tr("bytes after its end");
    case IndexError::NotAnIndex:
        return IndexWords::tr("not an index");
    case IndexError::UnsupportedVersion:
        return IndexWords::tr("a version this program does not read");
    case IndexError::UnsupportedChunking:
        return IndexWords::tr("a chunking this program does not use");
    case IndexError::Inconsistent:
        return IndexWords::tr("lengths that do not add up");
    case IndexError::GroupMismatch:
        return IndexWords::tr("chunk records that do not match their group");
    }
    return QString();
}

ChunkIndexBuilder::ChunkIndexBuilder() : hashing_(std::make_unique<Hashing>()) {
    // Picks BLAKE2b's fastest code for this CPU; idempotent, and BLAKE2b works without it.
    [[maybe_unused]] const int ready = sodium_init();
    // The output length given here must be the one asked for in the final calls, 32 bytes, since
    // BLAKE2b mixes it into the hash.
    crypto_generichash_init(&hashing_->Chunk, nullptr, 0, 32);
    crypto_generichash_init(&hashing_->Group, nullptr, 0, 32);
}

// Defined here because destroying the unique_ptr needs Hashing to be complete, which it is only in
// this file.
ChunkIndexBuilder::~ChunkIndexBuilder() = default;

// Carries the open chunk over from call to call in chunkLength_, gear_ and the chunk's hash state,
// so the cuts are the same however the stream is split into calls. Each turn of the outer loop
// takes bytes up to a cut or to the end of `data`, whichever comes first.
void ChunkIndexBuilder::Add(const char* data, std::size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = 0;
    while (i < length) {
        const std::size_t start = i;
        bool cut = false;
        // The gear hash depends on the last 64 bytes only: the bytes before the shortest
        // chunk's last 64 need not be hashed by it.
        if (chunkLength_ + 64 < MinChunkLength) {
            // A new chunk with enough data skips 16384 - 64 = 16320 bytes, then feeds the last 64
            // to the gear hash, so the first test, at length 16384, sees a full window. With less
            // data the skip stops at its end and the next call resumes it; gear_ is still 0 then,
            // as no byte has been mixed in.
            const std::size_t skip =
                std::min<std::size_t>(length - i, MinChunkLength - 64 - chunkLength_);
            i += skip;
            chunkLength_ += quint32(skip);
        }
        quint64 gear = gear_;
        quint32 at = chunkLength_;
        while (i < length) {
            // Each step moves older bytes one bit up, so a byte's influence has left the 64-bit
            // value after 64 steps. Overflow is intended, and well defined for unsigned values.
            gear = (gear << 1) + Gear[p[i]];
            ++i;
            ++at;
            // `at` already counts the byte just read, so that byte is the chunk's last. The
            // equality test for the maximum cannot be jumped over: skipping stops below the
            // minimum, and after it the length grows by one.
            if (at >= MinChunkLength && ((gear & CutMask) == 0 || at == MaxChunkLength)) {
                cut = true;
                break;
            }
        }
        gear_ = gear;
        chunkLength_ = at;
        // One update covers the skipped bytes and the scanned ones alike, because the chunk's hash
        // is of all its content. It must come before EndChunk, which finalises that state.
        crypto_generichash_update(&hashing_->Chunk, p + start, i - start);
        if (cut)
            EndChunk();
    }
    offset_ += length;
}

// Order matters here: the hash must be final before the record is built, and the record must be in
// the group's hash and the chunk in index_ before EndGroup may run.
void ChunkIndexBuilder::EndChunk() {
    ChunkRecord c;
    c.Length = chunkLength_;
    crypto_generichash_final(&hashing_->Chunk, c.Hash.data(), c.Hash.size());
    crypto_generichash_init(&hashing_->Chunk, nullptr, 0, 32);
    // Taken from the chunk before and not from offset_, which moves only when Add returns and so
    // lags behind while one call cuts several chunks.
    c.Offset =
        index_.Chunks.empty() ? 0 : index_.Chunks.back().Offset + index_.Chunks.back().Length;
    QByteArray record;
    PutRecord(record, c);
    crypto_generichash_update(&hashing_->Group,
                              reinterpret_cast<const unsigned char*>(record.constData()),
                              std::size_t(record.size()));
    index_.Chunks.push_back(c);
    ++hashing_->GroupChunks;
    // Starting the gear hash from zero makes each cut depend on the chunk's own bytes alone, which
    // lets the same content after an insertion fall back into the same cuts.
    chunkLength_ = 0;
    gear_ = 0;
    // First bytes 0, 64, 128 and 192 end a group: 4 values of 256, or one chunk in 64 on average.
    if (c.Hash[0] % AverageGroupChunks == 0 || hashing_->GroupChunks == MaxGroupChunks)
        EndGroup();
}

// Needs at least one chunk since the last group, or FirstChunk would point past the end. With 10
// chunks in the index and 4 in the group, FirstChunk is 6, and the length runs from chunk 6's
// offset to the end of chunk 9.
void ChunkIndexBuilder::EndGroup() {
    ChunkGroup g;
    g.ChunkCount = hashing_->GroupChunks;
    g.FirstChunk = quint32(index_.Chunks.size()) - g.ChunkCount;
    g.Offset = index_.Chunks[g.FirstChunk].Offset;
    g.Length = index_.Chunks.back().Offset + index_.Chunks.back().Length - g.Offset;
    g.RecordsKnown = true;
    crypto_generichash_final(&hashing_->Group, g.Hash.data(), g.Hash.size());
    crypto_generichash_init(&hashing_->Group, nullptr, 0, 32);
    hashing_->GroupChunks = 0;
    index_.Groups.push_back(g);
}

// The chunk is closed before the group, since the last chunk belongs to the last group and may
// itself end it; GroupChunks is then 0 and no empty group is added. An empty stream gives no
// chunks and no groups, as ParseHead expects for size 0. Everything is back at its start
// afterwards, so the builder can take another stream.
ChunkIndex ChunkIndexBuilder::Finish(const TMD5Digest& md5) {
    if (chunkLength_ > 0)
        EndChunk();
    if (hashing_->GroupChunks > 0)
        EndGroup();
    index_.FileSize = offset_;
    index_.FileMD5 = md5;
    // index_ is assigned afresh after the move because a moved-from index has no guaranteed
    // contents, and its plain fields would keep their values.
    ChunkIndex done = std::move(index_);
    index_ = ChunkIndex();
    offset_ = 0;
    return done;
}

// Reads 1 MiB at a time and asks `shouldStop` before each read, the first included. `*md5` is
// written only once the whole file has been read; without `md5` the index carries a digest of
// zeros.
std::optional<ChunkIndex> ChunkFile(const QString& path, TMD5Digest* md5,
                                    const ChunkStopPredicate& shouldStop) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    ChunkIndexBuilder builder;
    TMD5Context context;
    MD5Init(context);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        if (shouldStop && shouldStop())
            return std::nullopt;
        const qint64 got = file.read(block.data(), block.size());
        // A negative count is a read error and zero is the end of the file. Taking the first for
        // the second would yield a valid-looking index of only part of the file.
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        builder.Add(block.constData(), std::size_t(got));
        if (md5)
            MD5Update(context, block.constData(), std::size_t(got));
    }
    TMD5Digest digest{};
    if (md5) {
        digest = MD5Final(context);
        *md5 = digest;
    }
    return builder.Finish(digest);
}

// The maps point into `local`, which must stay unchanged during the call. Where the same content
// occurs several times, emplace keeps the first occurrence, and any copy would serve. If `wanted`
// has chunks of 20000, 30000 and 40000 bytes and `local` lacks the second, BytesFound is 60000 and
// BytesMissing 30000.
ChunkReuse FindLocalChunks(const ChunkIndex& wanted, const ChunkIndex& local) {
    std::unordered_map<ChunkHash, const ChunkRecord*, HashKey> chunks;
    for (const ChunkRecord& c : local.Chunks)
        chunks.emplace(c.Hash, &c);
    std::unordered_map<ChunkHash, const ChunkGroup*, HashKey> groups;
    for (const ChunkGroup& g : local.Groups)
        groups.emplace(g.Hash, &g);
    ChunkReuse reuse;
    reuse.LocalOffset.resize(wanted.Chunks.size());
    for (const ChunkGroup& g : wanted.Groups) {
        if (g.RecordsKnown) {
            for (quint32 i = g.FirstChunk; i < g.FirstChunk + g.ChunkCount; ++i) {
                const ChunkRecord& c = wanted.Chunks[i];
                const auto found = chunks.find(c.Hash);
                if (found != chunks.end() && found->second->Length == c.Length) {
                    reuse.LocalOffset[i] = found->second->Offset;
                    reuse.BytesFound += c.Length;
                } else {
                    reuse.BytesMissing += c.Length;
                }
            }
            continue;
        }
        // The same records, hence the same chunks in the same order.
        const auto found = groups.find(g.Hash);
        // The count is compared before local chunks are indexed by it below, so the loop cannot
        // run beyond the local group. The chunks of a group that fails here keep an empty
        // LocalOffset.
        if (found == groups.end() || found->second->ChunkCount != g.ChunkCount ||
            found->second->Length != g.Length) {
            reuse.BytesMissing += g.Length;
            continue;
        }
        // Chunks are paired by position within the group, since both sides have the same records
        // in the same order. Only offsets are gained: `wanted` is const, so its own records for
        // this group remain unfilled.
        for (quint32 k = 0; k < g.ChunkCount; ++k)
            reuse.LocalOffset[g.FirstChunk + k] =
                local.Chunks[found->second->FirstChunk + k].Offset;
        reuse.BytesFound += g.Length;
    }
    return reuse;
}

// Returns group numbers in ascending order, ready for RecordsOffset and RecordsSize. With 10
// groups and 130 chunks before group 2, its records start at byte 64 + 480 + 4680 = 5224 of the
// index file. The fetched bytes go to AddGroupRecords, after which the group is no longer listed.
std::vector<std::size_t> GroupsToFetch(const ChunkIndex& wanted, const ChunkIndex& local) {
    std::unordered_map<ChunkHash, const ChunkGroup*, HashKey> groups;
    for (const ChunkGroup& g : local.Groups)
        groups.emplace(g.Hash, &g);
    std::vector<std::size_t> fetch;
    for (std::size_t g = 0; g < wanted.Groups.size(); ++g)
        if (!wanted.Groups[g].RecordsKnown && !groups.contains(wanted.Groups[g].Hash))
            fetch.push_back(g);
    return fetch;
}

} // namespace vorn
