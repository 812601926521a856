// The plan of an update in place: carried out over a copy of the old bytes, step by step,
// it must read every source before anything overwrites it, keep the scratch within its
// bound, and end with the new version's bytes, fetching only what the old one lacks.
#include "uChunkReuse.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <sodium.h>

using namespace vorn;
using vorn::test::RandomBytes;

namespace {

ChunkIndex IndexOf(const QByteArray& bytes) {
    ChunkIndexBuilder builder;
    builder.Add(bytes.constData(), std::size_t(bytes.size()));
    return builder.Finish();
}

ChunkHash Blake(const QByteArray& bytes) {
    ChunkHash h{};
    crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       std::size_t(bytes.size()), nullptr, 0);
    return h;
}

// Carries the plan out over `file` (the old bytes) the way an update does, then fills the
// fetched chunks from `wanted`. Each read is checked against the hash the step names: a
// source overwritten before it was read fails here.
QByteArray CarryOut(const ReusePlan& plan, QByteArray file, const QByteArray& wanted,
                    std::map<ChunkHash, QByteArray> scratch, std::size_t slots) {
    if (plan.NewSize > plan.OldSize)
        file.resize(qsizetype(plan.NewSize), '\0');
    std::size_t held = scratch.size();
    auto inPlace = [&plan](quint64 at, quint64 length) {
        for (const ByteRange& r : plan.InPlace)
            if (qint64(at) < r.To && r.From < qint64(at + length))
                return true;
        return false;
    };
    for (const ReuseStep& s : plan.Steps) {
        switch (s.What) {
        case ReuseStep::Kind::Stash: {
            const QByteArray bytes = file.mid(qsizetype(s.From), s.Length);
            EXPECT_EQ(Blake(bytes), s.Hash) << "a stash read an overwritten source at " << s.From;
            scratch[s.Hash] = bytes;
            EXPECT_LE(++held, slots);
            break;
        }
        case ReuseStep::Kind::Copy: {
            const QByteArray bytes = file.mid(qsizetype(s.From), s.Length);
            EXPECT_EQ(Blake(bytes), s.Hash) << "a copy read an overwritten source at " << s.From;
            EXPECT_FALSE(inPlace(s.To, s.Length)) << "a copy wrote over kept bytes at " << s.To;
            file.replace(qsizetype(s.To), s.Length, bytes);
            break;
        }
        case ReuseStep::Kind::Unstash: {
            EXPECT_TRUE(scratch.contains(s.Hash)) << "unstashed what was never stashed";
            EXPECT_FALSE(inPlace(s.To, s.Length));
            file.replace(qsizetype(s.To), s.Length, scratch[s.Hash]);
            --held;
            break;
        }
        }
    }
    file.resize(qsizetype(plan.NewSize));
    quint64 fetched = 0;
    for (const ChunkRecord& c : plan.FetchChunks) {
        file.replace(qsizetype(c.Offset), c.Length, wanted.mid(qsizetype(c.Offset), c.Length));
        fetched += c.Length;
    }
    quint64 asked = 0;
    for (const ByteRange& r : plan.ToFetch)
        asked += quint64(r.To - r.From);
    EXPECT_EQ(fetched, plan.FetchBytes);
    EXPECT_EQ(asked, plan.FetchBytes);
    EXPECT_EQ(plan.KeptBytes + plan.FetchBytes, plan.NewSize);
    return file;
}

QByteArray Replaced(QByteArray b, qsizetype at, qsizetype n, unsigned seed) {
    return b.replace(at, n, RandomBytes(n, seed));
}

struct Case {
    const char* Name;
    std::function<QByteArray(const QByteArray&)> Change;
    quint64 MostFetched; // bytes over the network at most
    bool Moves;          // whether content must move
    std::size_t Slots = DefaultScratchSlots;
};

TEST(ChunkReuse, EveryChangeEndsAsTheNewVersionFetchingOnlyWhatIsNew) {
    constexpr qsizetype MiB = 1024 * 1024;
    const QByteArray old = RandomBytes(6 * MiB, 7);
    const QByteArray x = old.left(3 * MiB), y = old.mid(3 * MiB);
    const quint64 edge = 2 * MaxChunkLength; // a chunk on each side of a change, at most
    const std::vector<Case> cases = {
        {"unchanged", [](const QByteArray& b) { return b; }, 0, false},
        {"an edit in place", [](const QByteArray& b) { return Replaced(b, 2 * MiB, 300000, 2); },
         300000 + edge, false},
        {"two edits in place and a MiB appended",
         [](const QByteArray& b) {
             return Replaced(Replaced(b, MiB, 5000, 3), 4 * MiB, 70000, 4) + RandomBytes(MiB, 5);
         },
         5000 + 70000 + MiB + 2 * edge, false},
        {"an insertion shifts what follows",
         [](const QByteArray& b) { return b.left(MiB) + RandomBytes(MiB, 6) + b.mid(MiB); },
         MiB + edge, true},
        {"a deletion shifts it back",
         [](const QByteArray& b) { return b.left(2 * MiB) + b.mid(3 * MiB); }, edge, true},
        {"a few bytes inserted at the start: copies over their own sources",
         [](const QByteArray& b) { return RandomBytes(1000, 8) + b; }, 1000 + edge, true},
        {"the same with a scratch of one chunk",
         [](const QByteArray& b) { return RandomBytes(1000, 8) + b; }, 1000 + edge, true, 1},
        {"shares nothing", [](const QByteArray& b) { return RandomBytes(b.size(), 9); },
         quint64(old.size()), false},
        {"duplicate chunks: a part repeated",
         [](const QByteArray& b) { return b + b.mid(MiB, MiB); }, edge, true},
        {"halves swapped: every copy's source is another's place",
         [x, y](const QByteArray&) { return y + x; }, edge, true},
        {"halves swapped with no scratch: what cannot wait is fetched",
         [x, y](const QByteArray&) { return y + x; }, quint64(old.size() / 2) + edge, true, 0},
        {"shrunk to its middle", [](const QByteArray& b) { return b.mid(2 * MiB, 2 * MiB); }, edge,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QByteArray wanted = c.Change(old);
        const ChunkIndex index = IndexOf(wanted);
        const ReusePlan plan =
            PlanReuse(index, LocalChunksOf(IndexOf(old)), quint64(old.size()), {}, c.Slots);
        EXPECT_EQ(CarryOut(plan, old, wanted, {}, c.Slots), wanted);
        EXPECT_LE(plan.FetchBytes, c.MostFetched);
        EXPECT_EQ(plan.MovedBytes > 0, c.Moves);
        EXPECT_LE(plan.ScratchChunks, c.Slots);
        for (std::size_t i = 1; i < plan.ToFetch.size(); ++i)
            EXPECT_LT(plan.ToFetch[i - 1].To, plan.ToFetch[i].From) << "ranges left unmerged";
    }
}

// An update killed after some of its steps leaves the file part old, part new, and some
// chunks in the scratch: a plan made from what is there then (the chunks a scan finds, the
// new chunks found at their places, the scratch) still ends as the new version, and fetches
// no more than the first plan would have.
TEST(ChunkReuse, AnUpdateStoppedAfterAnyStepIsPlannedAgainFromWhatIsThere) {
    constexpr qsizetype MiB = 1024 * 1024;
    const QByteArray old = RandomBytes(3 * MiB, 11);
    const std::vector<std::pair<const char*, QByteArray>> versions = {
        {"insertion", old.left(MiB) + RandomBytes(200000, 12) + old.mid(MiB)},
        {"swap", old.mid(2 * MiB) + old.left(2 * MiB)},
        {"shift by less than a chunk", RandomBytes(999, 13) + old},
    };
    for (const auto& [name, wanted] : versions) {
        SCOPED_TRACE(name);
        const ChunkIndex index = IndexOf(wanted);
        const ReusePlan first = PlanReuse(index, LocalChunksOf(IndexOf(old)), quint64(old.size()));
        ASSERT_FALSE(first.Steps.empty());
        const std::size_t every = std::max<std::size_t>(1, first.Steps.size() / 13);
        for (std::size_t stop = 0; stop < first.Steps.size(); stop += every) {
            SCOPED_TRACE(stop);
            // The first `stop` steps, as an update would have done them.
            ReusePlan part = first;
            part.Steps.resize(stop);
            part.FetchChunks.clear();
            part.ToFetch.clear();
            part.FetchBytes = 0;
            part.KeptBytes = part.NewSize;
            part.NewSize = std::max(first.NewSize, first.OldSize); // not cut yet
            QByteArray file = old;
            std::map<ChunkHash, QByteArray> scratch;
            if (first.NewSize > first.OldSize)
                file.resize(qsizetype(first.NewSize), '\0');
            for (const ReuseStep& s : part.Steps) {
                if (s.What == ReuseStep::Kind::Stash)
                    scratch[s.Hash] = file.mid(qsizetype(s.From), s.Length);
                else
                    file.replace(qsizetype(s.To), s.Length,
                                 s.What == ReuseStep::Kind::Copy
                                     ? file.mid(qsizetype(s.From), s.Length)
                                     : scratch[s.Hash]);
            }
            // What the next run finds: a scan of the file, and the new chunks at their places.
            std::vector<LocalChunk> found = LocalChunksOf(IndexOf(file));
            for (const ChunkRecord& c : index.Chunks)
                if (c.Offset + c.Length <= quint64(file.size()) &&
                    Blake(file.mid(qsizetype(c.Offset), c.Length)) == c.Hash)
                    found.push_back({c.Offset, c.Length, c.Hash});
            std::set<ChunkHash> stashed;
            for (const auto& [hash, bytes] : scratch)
                stashed.insert(hash);
            const ReusePlan again = PlanReuse(index, found, quint64(file.size()), stashed);
            EXPECT_EQ(CarryOut(again, file, wanted, scratch, DefaultScratchSlots + scratch.size()),
                      wanted);
            EXPECT_LE(again.FetchBytes, first.FetchBytes + 2 * MaxChunkLength);
        }
    }
}

} // namespace
