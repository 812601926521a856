// The chunk index: where chunks end, what an edit moves, the file format and its refusals,
// and which chunks of a new version a local copy already holds.
#include "uChunkIndex.h"

#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

#include <sodium.h>

using namespace vorn;
using vorn::test::RandomBytes;

namespace {

// Feeds the builder consecutive blocks and closes it. The last block is cut to what is left: 2,500
// bytes in blocks of 1,000 go in as 1,000, 1,000 and 500. Empty input skips the loop, so Finish
// runs on a builder that was given nothing. `block` must be above zero or the loop would not
// advance.
ChunkIndex IndexOf(const QByteArray& bytes, std::size_t block = 1024 * 1024) {
    ChunkIndexBuilder builder;
    for (qsizetype at = 0; at < bytes.size(); at += qsizetype(block))
        builder.Add(bytes.constData() + at,
                    std::size_t(std::min<qsizetype>(qsizetype(block), bytes.size() - at)));
    return builder.Finish();
}

// What a downloader has before it fetches records: the head alone.
ChunkIndex HeadOf(const ChunkIndex& index) {
    // Serialising the whole index and cutting it at HeadSize drops the records, so the parser sees
    // only head bytes. If parsing fails, the caller gets an empty index and a recorded failure
    // instead of a dereferenced empty optional.
    const IndexResult head = ParseIndexHead(WriteChunkIndex(index).left(index.HeadSize()));
    EXPECT_TRUE(head.Ok()) << head.Detail.toStdString();
    return head.Index.value_or(ChunkIndex());
}

// Offsets are left out on purpose: a chunk that an insertion only moved still compares equal.
// Repeated chunks collapse into one entry.
std::set<std::pair<quint32, ChunkHash>> ChunkSet(const ChunkIndex& index) {
    std::set<std::pair<quint32, ChunkHash>> set;
    for (const ChunkRecord& c : index.Chunks)
        set.emplace(c.Length, c.Hash);
    return set;
}

// Every chunk the reuse says is local holds, at its local offset, the new version's bytes.
void ExpectReuseHolds(const ChunkIndex& wanted, const ChunkReuse& reuse, const QByteArray& local,
                      const QByteArray& wantedBytes) {
    // LocalOffset runs parallel to wanted.Chunks, so a size mismatch must stop the loop from
    // indexing past its end. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(reuse.LocalOffset.size(), wanted.Chunks.size());
    quint64 found = 0;
    for (std::size_t i = 0; i < wanted.Chunks.size(); ++i) {
        // No offset means the chunk must be fetched. Its length is left out of `found` and has to
        // turn up in BytesMissing below.
        if (!reuse.LocalOffset[i])
            continue;
        const ChunkRecord& c = wanted.Chunks[i];
        ASSERT_EQ(local.mid(qsizetype(*reuse.LocalOffset[i]), c.Length),
                  wantedBytes.mid(qsizetype(c.Offset), c.Length))
            << "chunk " << i;
        found += c.Length;
    }
    EXPECT_EQ(found, reuse.BytesFound);
    // Found and missing bytes together make up the new version exactly, so a chunk counted twice
    // or dropped from both totals shows here.
    EXPECT_EQ(reuse.BytesFound + reuse.BytesMissing, wanted.FileSize);
}

TEST(ChunkIndex, ChunksTileTheFileWithinBoundsWhateverTheBlocks) {
    const QByteArray data = RandomBytes(8 * 1024 * 1024 + 12345, 7);
    const ChunkIndex whole = IndexOf(data, std::size_t(data.size()));
    quint64 at = 0;
    for (std::size_t i = 0; i < whole.Chunks.size(); ++i) {
        const ChunkRecord& c = whole.Chunks[i];
        EXPECT_EQ(c.Offset, at);
        EXPECT_LE(c.Length, MaxChunkLength);
        // The last chunk is exempt from the minimum because the file may end anywhere; the maximum
        // holds for it too.
        if (i + 1 < whole.Chunks.size()) {
            EXPECT_GE(c.Length, MinChunkLength);
        }
        // The chunk hash is recomputed straight from the data: unkeyed generichash with 32 bytes
        // of output over exactly the chunk's range.
        unsigned char h[32];
        crypto_generichash(h, 32,
                           reinterpret_cast<const unsigned char*>(data.constData()) + c.Offset,
                           c.Length, nullptr, 0);
        EXPECT_EQ(0, std::memcmp(h, c.Hash.data(), 32)) << "chunk " << i;
        at += c.Length;
    }
    EXPECT_EQ(at, quint64(data.size()));
    EXPECT_EQ(whole.FileSize, quint64(data.size()));
    // Near the average: content decides, so a range rather than a number.
    const double average = double(data.size()) / double(whole.Chunks.size());
    // For these 8,400,953 bytes the two bounds admit between 83 and 205 chunks.
    EXPECT_GT(average, 40 * 1024.0);
    EXPECT_LT(average, 100 * 1024.0);
    quint32 inGroups = 0;
    for (const ChunkGroup& g : whole.Groups) {
        // Groups tile the chunk list as chunks tile the file: a group starts where the chunk
        // counts before it add up to, without gap or overlap.
        EXPECT_EQ(g.FirstChunk, inGroups);
        EXPECT_LE(g.ChunkCount, MaxGroupChunks);
        inGroups += g.ChunkCount;
    }
    EXPECT_EQ(inGroups, whole.Chunks.size());
    // With a single group the checks above would say nothing about where one group ends and the
    // next begins.
    EXPECT_GT(whole.Groups.size(), 1u);

    // How the bytes arrive changes nothing.
    for (const std::size_t block : {std::size_t(1), std::size_t(4095), std::size_t(65536)}) {
        // One-byte blocks cost one Add call per byte, so that round uses only the first 300 KiB.
        // Both sides index the same `part`, which keeps the comparison fair.
        const QByteArray part = block == 1 ? data.left(300 * 1024) : data;
        EXPECT_EQ(WriteChunkIndex(IndexOf(part, block)),
                  WriteChunkIndex(IndexOf(part, std::size_t(part.size()))))
            << "blocks of " << block;
    }
}

// Indexes already published must keep matching what later builds chunk: the gear table,
// the cut masks and the grouping rule are part of the format.
TEST(ChunkIndex, TheChunkingIsFixed) {
    const ChunkIndex index = IndexOf(RandomBytes(2 * 1024 * 1024, 42));
    const QByteArray bytes = WriteChunkIndex(index);
    // The digest depends on the head alone, but the head carries group hashes taken over the
    // records. A moved cut or a changed chunk hash therefore alters it as well.
    EXPECT_EQ(IndexHeadDigest(bytes, index),
              QByteArray("3d662d136f6203bbebe28918097baf20285f61a263f5d14c584b59b5b93ef122"));
    EXPECT_EQ(index.Chunks.size(), 51u);
}

TEST(ChunkIndex, SmallAndEmptyFiles) {
    const ChunkIndex empty = IndexOf(QByteArray());
    EXPECT_TRUE(empty.Chunks.empty());
    EXPECT_TRUE(empty.Groups.empty());
    // An index without chunks or groups is still a valid file and has to parse, not count as
    // truncated.
    const IndexResult back = ParseChunkIndex(WriteChunkIndex(empty));
    ASSERT_TRUE(back.Ok()) << back.Detail.toStdString();
    EXPECT_EQ(back.Index->FileSize, 0u);

    // Three bytes are far below the shortest chunk length, yet they form one chunk, since the end
    // of the file closes whatever is open.
    const ChunkIndex tiny = IndexOf(QByteArray("abc"));
    ASSERT_EQ(tiny.Chunks.size(), 1u);
    EXPECT_EQ(tiny.Chunks[0].Length, 3u);
    EXPECT_TRUE(ParseChunkIndex(WriteChunkIndex(tiny)).Ok());
}

struct Edit {
    const char* Name;
    std::function<QByteArray(const QByteArray&)> Apply;
    quint64 MostMissing; // bytes of the new version the old one may lack
    // Turns the expectations round: no bytes found and all groups fetched, instead of upper bounds
    // on what is missing.
    bool SharesNothing = false;
};

// The old version's chunks against the new version's index: only chunks near an edit
// are missing, found at whatever offset the old copy holds them.
TEST(ChunkIndex, ALocalCopyKeepsEverythingAnEditDidNotTouch) {
    const QByteArray old = RandomBytes(12 * 1024 * 1024, 3);
    const qsizetype mib = 1024 * 1024;
    // Around each edited place, at most the chunks the edit touches and one on each side.
    const quint64 near = 2 * MaxChunkLength;
    // The lambdas take the bytes by value, so `old` stays intact for the next row. A bound is the
    // new bytes plus `near` for each edited place. "Inserted and deleted" has two places: the
    // removal at 8 MiB comes after 1 MiB was inserted ahead of it, so it takes out what was at 7
    // MiB in the old version.
    const std::vector<Edit> edits{
        {"in place", [&](QByteArray b) { return b.replace(5 * mib, mib, RandomBytes(mib, 9)); },
         quint64(mib) + near},
        {"inserted", [&](QByteArray b) { return b.insert(2 * mib, RandomBytes(mib, 10)); },
         quint64(mib) + near},
        {"deleted", [&](QByteArray b) { return b.remove(7 * mib, mib); }, near},
        {"inserted and deleted",
         [&](QByteArray b) { return b.insert(1 * mib, RandomBytes(mib, 11)).remove(8 * mib, mib); },
         quint64(mib) + 2 * near},
        {"one byte flipped",
         [&](QByteArray b) {
             // XOR with a nonzero mask changes the byte whatever its value was, so the edit cannot
             // turn out to be a no-op.
             b[6 * mib + 17] = char(b[6 * mib + 17] ^ 0x40);
             return b;
         },
         near},
        {"appended", [&](QByteArray b) { return b + RandomBytes(mib, 12); }, quint64(mib) + near},
        {"nothing shared", [&](const QByteArray&) { return RandomBytes(12 * mib, 13); },
         quint64(12 * mib), true},
    };
    const ChunkIndex local = IndexOf(old);
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.Name);
        const QByteArray changed = edit.Apply(old);
        const ChunkIndex wanted = IndexOf(changed);
        const ChunkReuse reuse = FindLocalChunks(wanted, local);
        ExpectReuseHolds(wanted, reuse, old, changed);
        EXPECT_LE(reuse.BytesMissing, edit.MostMissing);
        if (edit.SharesNothing) {
            EXPECT_EQ(reuse.BytesFound, 0u);
        } else {
            // The subtraction is unsigned: a row whose MostMissing exceeded the new size would
            // wrap to a huge number and fail here.
            EXPECT_GT(reuse.BytesFound, quint64(changed.size()) - edit.MostMissing);
        }

        // Boundaries hold away from the edit: few chunks of the new version are new.
        const auto before = ChunkSet(local);
        std::size_t fresh = 0;
        for (const auto& c : ChunkSet(wanted))
            fresh += before.contains(c) ? 0 : 1;
        if (!edit.SharesNothing) {
            // A chunk other than the last is at least MinChunkLength long, so the missing bytes
            // divided by that length limit how many new chunks they can make up.
            EXPECT_LE(fresh, edit.MostMissing / MinChunkLength);
        }

        // With the head alone, then only the groups no local group matches, the same chunks
        // are found; those groups are few when little changed.
        ChunkIndex head = HeadOf(wanted);
        const QByteArray file = WriteChunkIndex(wanted);
        // Compares groups using the head only, before any records of the new version are known.
        // The list is complete before the loop below starts changing `head`.
        const std::vector<std::size_t> fetch = GroupsToFetch(head, local);
        if (!edit.SharesNothing) {
            EXPECT_LE(fetch.size(), 6u) << "of " << head.Groups.size();
        } else {
            EXPECT_EQ(fetch.size(), head.Groups.size());
        }
        // Cuts out just the byte range the head gives for the group, as a partial download would.
        for (const std::size_t g : fetch)
            ASSERT_EQ(
                AddGroupRecords(head, g, file.mid(head.RecordsOffset(g), head.RecordsSize(g))),
                IndexError::None);
        // Groups that were not fetched got no records from the file, so their chunks can only be
        // found through the matching local group. Equal totals show that nothing is lost that way,
        // and LocalOffset still has one entry per chunk of the new version.
        const ChunkReuse partial = FindLocalChunks(head, local);
        EXPECT_EQ(partial.BytesFound, reuse.BytesFound);
        EXPECT_EQ(partial.LocalOffset.size(), reuse.LocalOffset.size());
    }
}

TEST(ChunkIndex, RoundTripAndHeadWithRecordsByGroup) {
    const QByteArray data = RandomBytes(9 * 1024 * 1024 + 77, 5);
    ChunkIndex index = IndexOf(data);
    // IndexOf supplies no MD5, so one is set by hand. Marking the first and last byte reveals a
    // digest copied short or shifted.
    index.FileMD5[0] = 0xab;
    index.FileMD5[15] = 0xcd;
    const QByteArray bytes = WriteChunkIndex(index);
    EXPECT_EQ(bytes.size(), index.FileBytes());
    const IndexResult back = ParseChunkIndex(bytes);
    ASSERT_TRUE(back.Ok()) << back.Detail.toStdString();
    EXPECT_EQ(WriteChunkIndex(*back.Index), bytes);
    EXPECT_EQ(back.Index->FileMD5, index.FileMD5);
    ASSERT_EQ(back.Index->Chunks.size(), index.Chunks.size());
    for (std::size_t i = 0; i < index.Chunks.size(); ++i) {
        EXPECT_EQ(back.Index->Chunks[i].Offset, index.Chunks[i].Offset);
        EXPECT_EQ(back.Index->Chunks[i].Length, index.Chunks[i].Length);
    }

    // A head parsed from the whole file knows no records until each group's are added;
    // another group's records are refused.
    const IndexResult head = ParseIndexHead(bytes);
    ASSERT_TRUE(head.Ok());
    ChunkIndex partial = *head.Index;
    ASSERT_GE(partial.Groups.size(), 2u);
    EXPECT_FALSE(partial.Groups[0].RecordsKnown);
    // The size is judged before the hash. Records of the wrong size are Inconsistent; only when
    // both groups happen to have equally large records does the hash decide, giving GroupMismatch.
    EXPECT_EQ(
        AddGroupRecords(partial, 0, bytes.mid(partial.RecordsOffset(1), partial.RecordsSize(1))),
        partial.RecordsSize(0) == partial.RecordsSize(1) ? IndexError::GroupMismatch
                                                         : IndexError::Inconsistent);
    // A refused call must leave the group unknown, so that the right records can still be added,
    // as the loop below does for group 0.
    EXPECT_FALSE(partial.Groups[0].RecordsKnown);
    for (std::size_t g = 0; g < partial.Groups.size(); ++g)
        ASSERT_EQ(AddGroupRecords(partial, g,
                                  bytes.mid(partial.RecordsOffset(g), partial.RecordsSize(g))),
                  IndexError::None);
    EXPECT_EQ(WriteChunkIndex(partial), bytes);
    EXPECT_EQ(IndexHeadDigest(bytes, index), IndexHeadDigest(bytes.left(index.HeadSize()), index));
}

// Writes the low byte first, the order the index file uses: 64 * 1024, or 0x00010000, becomes 00
// 00 01 00. The four bytes must already exist in `b`.
void PutU32At(QByteArray& b, qsizetype at, quint32 v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xff);
}

// A group's hash over its records, as a publisher who meant those records would write it.
void Rehash(QByteArray& b, const ChunkIndex& index, std::size_t g) {
    unsigned char h[32];
    crypto_generichash(
        h, 32, reinterpret_cast<const unsigned char*>(b.constData()) + index.RecordsOffset(g),
        std::size_t(index.RecordsSize(g)), nullptr, 0);
    // Group entries follow the header back to back, and an entry keeps its 32-byte hash from its
    // byte 16 on. `index` supplies the offsets, so it must have the same layout as `b`.
    std::memcpy(b.data() + IndexHeaderSize + IndexGroupSize * qsizetype(g) + 16, h, 32);
}

TEST(ChunkIndex, MalformedIndexesAreRefusedWithTheirReason) {
    const ChunkIndex index = IndexOf(RandomBytes(3 * 1024 * 1024, 8));
    const QByteArray good = WriteChunkIndex(index);
    ASSERT_GE(index.Groups.size(), 1u);
    // The first record starts where the head ends, so this offset separates damage to the head
    // from damage to the records.
    const qsizetype records = index.HeadSize();
    struct Case {
        const char* Name;
        std::function<QByteArray()> Make;
        IndexError Expected;
    };
    // Each maker starts from `good` or from unrelated bytes, so one case's damage does not carry
    // into the next. The expected error also pins the order of the checks, because some inputs
    // break more than one rule.
    const std::vector<Case> cases{
        {"empty", [] { return QByteArray(); }, IndexError::Truncated},
        {"half a header", [&] { return good.left(30); }, IndexError::Truncated},
        {"header alone", [&] { return good.left(IndexHeaderSize); }, IndexError::Truncated},
        {"cut in the groups", [&] { return good.left(records - 5); }, IndexError::Truncated},
        {"cut in the records", [&] { return good.chopped(1); }, IndexError::Truncated},
        {"a byte more", [&] { return good + 'x'; }, IndexError::TrailingBytes},
        {"another file", [] { return QByteArray("<html>404 Not Found</html>").repeated(4); },
         IndexError::NotAnIndex},
        {"version 2",
         [&] {
             QByteArray b = good;
             PutU32At(b, 8, 2);
             return b;
         },
         IndexError::UnsupportedVersion},
        {"other chunk lengths",
         [&] {
             QByteArray b = good;
             PutU32At(b, 16, 64 * 1024);
             return b;
         },
         IndexError::UnsupportedChunking},
        {"more chunks than groups can hold",
         [&] {
             QByteArray b = good;
             // One chunk more than the stated groups could hold even if all were full: 3 groups
             // would give 3 * MaxGroupChunks + 1.
             PutU32At(b, 40, quint32(index.Groups.size()) * MaxGroupChunks + 1);
             return b;
         },
         IndexError::Inconsistent},
        {"a huge group count",
         [&] {
             QByteArray b = good;
             // The file is also far too short for this many groups, yet the answer must be
             // Inconsistent and not Truncated: the count is refused before the file's length is
             // measured against it.
             PutU32At(b, 44, 0xffffffffu);
             return b;
         },
         IndexError::Inconsistent},
        {"a group's length changed",
         [&] {
             QByteArray b = good;
             b[IndexHeaderSize + 8] = char(b[IndexHeaderSize + 8] ^ 1);
             return b;
         },
         IndexError::Inconsistent},
        {"a chunk's hash changed",
         [&] {
             QByteArray b = good;
             // Byte 10 of the first record lies past its four-byte length, inside the hash. The
             // lengths still add up, so only the group's hash can notice.
             b[records + 10] = char(b[records + 10] ^ 1);
             return b;
         },
         IndexError::GroupMismatch},
        {"a chunk shorter than the shortest, group hash made to match",
         [&] {
             QByteArray b = good;
             const quint32 first = index.Chunks[0].Length;
             PutU32At(b, records, 100);
             // The second chunk takes up what the first gave away, so the total stays the same:
             // 50,000 and 40,000 would become 100 and 89,900. With the group hash redone as well,
             // the check of chunk lengths has to catch it.
             PutU32At(b, records + IndexRecordSize, index.Chunks[1].Length + first - 100);
             Rehash(b, index, 0);
             return b;
         },
         IndexError::Inconsistent},
    };
    for (const Case& c : cases) {
        const IndexResult r = ParseChunkIndex(c.Make());
        EXPECT_EQ(r.Error, c.Expected) << c.Name << ": " << r.Detail.toStdString();
        // A refusal must not hand out a half-filled index, and must come with a text that says
        // why.
        EXPECT_FALSE(r.Index.has_value()) << c.Name;
        EXPECT_FALSE(r.Detail.isEmpty()) << c.Name;
    }
    // Every cut of the file is refused, never read past its end.
    for (qsizetype cut = 0; cut < good.size(); cut += cut < records + 64 ? 1 : 997)
        EXPECT_FALSE(ParseChunkIndex(good.left(cut)).Ok()) << "cut at " << cut;
}

TEST(ChunkIndex, AFileOnDiskIsChunkedAsItsBytesAre) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray data = RandomBytes(3 * 1024 * 1024 + 5, 21);
    const QString path = dir.filePath(QStringLiteral("f.pak"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    // Closing flushes the buffered bytes; ChunkFile opens the path on its own and could otherwise
    // see a shorter file.
    f.close();
    TMD5Digest md5{};
    const auto fromDisk = ChunkFile(path, &md5);
    ASSERT_TRUE(fromDisk.has_value());
    EXPECT_EQ(DigestToHex(md5).toLower(), vorn::test::Md5Of(data));
    // ChunkFile stores the MD5 it computed, while IndexOf has none to store, so the 16 digest
    // bytes at offset 48 are patched in before comparing. The 1,000-byte blocks again show that
    // block size does not matter.
    EXPECT_EQ(WriteChunkIndex(*fromDisk),
              WriteChunkIndex(IndexOf(data, 1000))
                  .replace(48, 16, QByteArray(reinterpret_cast<const char*>(md5.data()), 16)));
    EXPECT_FALSE(ChunkFile(dir.filePath(QStringLiteral("missing"))).has_value());
    // The same path was chunked successfully above, so the empty result comes from the callback
    // answering true. Passing null for the digest is allowed.
    EXPECT_FALSE(ChunkFile(path, nullptr, [] { return true; }).has_value());
}

} // namespace
