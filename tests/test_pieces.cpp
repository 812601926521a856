// A file fetched over several connections: how the work is split, the state file that
// keeps the stored ranges across runs, and attempts against a loopback server that
// misbehaves per piece.
#include "EventLoopWait.h"
#include "LoopbackServer.h"
#include "uDFile.h"
#include "uFilePlan.h"
#include "uLockedFile.h"
#include "uPieceMap.h"
#include "uPieceTransfer.h"
#include "uRangeWriter.h"
#include "uRunningDigest.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using vorn::ByteRange;
using vorn::LoopbackServer;
using vorn::PieceMap;
using vorn::PieceState;
using vorn::ServerFault;
using vorn::ServerRequest;
using vorn::WaitUntil;
using K = ServerFault::Kind;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// The bytes a set of ranges covers.
qint64 Covered(const std::vector<ByteRange>& ranges) {
    qint64 n = 0;
    for (const ByteRange& r : ranges)
        n += r.To - r.From;
    return n;
}

} // namespace

// The split: a connection that frees up takes what nobody fetches, else the upper half
// of the largest range still to come, never leaving a piece under the minimum.
TEST(PieceMapTest, FreeingConnectionsSplitTheLargestRangeLeftDownToTheMinimum) {
    PieceMap map(24 * MiB, {});
    const auto a = map.Take();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->From, 0);
    EXPECT_EQ(a->End, 24 * MiB);
    const auto b = map.Take();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->From, 12 * MiB);
    EXPECT_EQ(b->End, 24 * MiB);
    EXPECT_EQ(map.EndOf(a->Id), 12 * MiB) << "the first stops where the second starts";
    const auto c = map.Take(); // half of a's 12 MiB
    const auto d = map.Take(); // half of b's
    ASSERT_TRUE(c && d);
    EXPECT_EQ(c->From, 6 * MiB);
    EXPECT_EQ(d->From, 18 * MiB);
    EXPECT_EQ(map.EndOf(b->Id), 18 * MiB);
    EXPECT_FALSE(map.Take()) << "6 MiB pieces would leave halves under the minimum";

    map.Stored(a->Id, 4 * MiB);
    map.Stored(c->Id, 12 * MiB);
    map.Stored(b->Id, 13 * MiB);
    map.Stored(d->Id, 24 * MiB);
    EXPECT_EQ(map.StoredBytes(), (4 + 6 + 1 + 6) * MiB);
    EXPECT_EQ(map.StoredPrefix(), 4 * MiB);
    map.Release(d->Id);
    map.Release(c->Id);
    EXPECT_FALSE(map.Take()) << "5 MiB left to b: not worth a split";

    // A connection that fails gives its range back; the next one takes it whole.
    map.Release(a->Id);
    const auto f = map.Take();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->From, 4 * MiB);
    EXPECT_EQ(f->End, 6 * MiB);
    map.Stored(f->Id, 6 * MiB);
    EXPECT_FALSE(map.Complete());
    map.Stored(b->Id, 18 * MiB);
    EXPECT_TRUE(map.Complete());
    EXPECT_EQ(map.StoredPrefix(), 24 * MiB);
}

TEST(PieceMapTest, ResumedRangesFetchTheirLastStoredBytesAgainToCompare) {
    // Two stored ranges; the end of each, where a gap follows, is fetched again.
    PieceMap map(100 * MiB, {{0, 10 * MiB}, {50 * MiB, 60 * MiB}, {90 * MiB, 100 * MiB}}, 4096);
    EXPECT_EQ(map.StoredBytes(), 30 * MiB - 2 * 4096);
    EXPECT_EQ(map.CountedBytes(), 30 * MiB) << "the bytes shown never go back on a resume";
    const std::vector<ByteRange> kept{{0, 10 * MiB}, {50 * MiB, 60 * MiB}, {90 * MiB, 100 * MiB}};
    EXPECT_EQ(map.KeptRanges(), kept);

    const auto first = map.Take();
    const auto second = map.Take();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->From, 10 * MiB - 4096);
    EXPECT_EQ(first->CompareTo, 10 * MiB);
    EXPECT_EQ(first->End, 50 * MiB);
    EXPECT_EQ(second->From, 60 * MiB - 4096);
    EXPECT_EQ(second->CompareTo, 60 * MiB);
    const auto split = map.Take();
    ASSERT_TRUE(split);
    EXPECT_EQ(split->CompareTo, split->From) << "a split piece is new bytes: nothing to compare";
}

TEST(PieceMapTest, TheStateFileReadsBackAndRefusesWhatItDidNotWrite) {
    const PieceState state{64 * MiB, "\"v7\"", {{0, 5}, {4 * MiB, 9 * MiB}}, "http://a/f x.pak"};
    const auto back = vorn::ParsePieceState(vorn::PieceStateText(state));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Total, state.Total);
    EXPECT_EQ(back->Validator, state.Validator);
    EXPECT_EQ(back->Stored, state.Stored);
    EXPECT_EQ(back->Source, state.Source);

    const struct {
        const char* name;
        QByteArray text;
    } refused[] = {
        {"another header", "vorn-pieces 2\nlength: 10\n"},
        {"no length", "vorn-pieces 1\nstored: 0 5\n"},
        {"a range past the length", "vorn-pieces 1\nlength: 10\nstored: 5 11\n"},
        {"an empty range", "vorn-pieces 1\nlength: 10\nstored: 5 5\n"},
        {"ranges out of order", "vorn-pieces 1\nlength: 10\nstored: 5 8\nstored: 0 2\n"},
        {"overlapping ranges", "vorn-pieces 1\nlength: 10\nstored: 0 5\nstored: 4 8\n"},
        {"a number that is not one", "vorn-pieces 1\nlength: 1e3\n"},
        {"a line without a name", "vorn-pieces 1\nlength: 10\n0 5\n"},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(vorn::ParsePieceState(c.text)) << c.name;
    EXPECT_TRUE(vorn::ParsePieceState("vorn-pieces 1\nlength: 10\nlater: x\n"))
        << "names of later versions are left alone";
}

TEST(PieceMapTest, WhatIsStoredDependsOnTheStateFileBesideThePartialFile) {
    const PieceState state{100, "\"v1\"", {{0, 10}, {40, 90}}, "http://a/f"};
    const struct {
        const char* name;
        std::optional<PieceState> state;
        bool unreadable;
        qint64 fileSize, total;
        QByteArray validator;
        std::vector<ByteRange> stored;
        QString source = QStringLiteral("http://a/f");
    } cases[] = {
        {"no state: the first bytes", std::nullopt, false, 30, 100, "\"v1\"", {{0, 30}}},
        {"a state that does not read", std::nullopt, true, 30, 100, "", {}},
        {"as the state says", state, false, 90, 100, "\"v1\"", {{0, 10}, {40, 90}}},
        {"past the file's end", state, false, 50, 100, "\"v1\"", {{0, 10}, {40, 50}}},
        {"another length", state, false, 90, 120, "\"v1\"", {}},
        {"another version", state, false, 90, 100, "\"v2\"", {}},
        {"no validator now", state, false, 90, 100, "", {{0, 10}, {40, 90}}},
        {"no length now", state, false, 90, -1, "\"v1\"", {{0, 10}, {40, 90}}},
        {"another server names it otherwise",
         state,
         false,
         90,
         100,
         "\"m7\"",
         {{0, 10}, {40, 90}},
         "http://mirror/f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            vorn::StoredByState(c.state, c.unreadable, c.fileSize, c.total, c.validator, c.source),
            c.stored)
            << c.name;
}

// The plan of an attempt, from what the disk holds and what the server said: which ranges
// stay, what is asked for, and over how many connections.
TEST(FilePlanTest, ThePlanFollowsTheDiskAndTheServersWord) {
    using vorn::FilePlan;
    constexpr qint64 KiB = 1024;
    constexpr qint64 Overlap = DFile::ResumeOverlap;
    const QString url = QStringLiteral("http://a/f");
    // 20 MiB of which a state names two ranges with a gap between them.
    const PieceState gapped{20 * MiB, "\"v1\"", {{0, 2 * MiB}, {6 * MiB, 8 * MiB}}, url};
    auto oneStream = [](std::vector<ByteRange> present, std::vector<ByteRange> fetch,
                        std::optional<qint64> cut = std::nullopt) {
        FilePlan plan;
        plan.Present = std::move(present);
        plan.ToFetch = std::move(fetch);
        plan.CutTo = cut;
        return plan;
    };
    auto byPieces = [](int connections, std::vector<ByteRange> present,
                       std::vector<ByteRange> fetch, std::optional<qint64> cut = std::nullopt) {
        FilePlan plan;
        plan.ByPieces = true;
        plan.Connections = connections;
        plan.Present = std::move(present);
        plan.ToFetch = std::move(fetch);
        plan.CutTo = cut;
        return plan;
    };
    const struct {
        const char* name;
        vorn::FileOnDisk disk;
        vorn::ServerWord server;
        int connections;
        FilePlan plan;
    } cases[] = {
        {"a new file: one range, all of it",
         {0, std::nullopt, false},
         {1 * MiB, "\"v1\"", url},
         1,
         oneStream({}, {{0, 1 * MiB}})},
        {"a kept prefix: resumed before its end, to compare",
         {300 * KiB, std::nullopt, false},
         {1 * MiB, "\"v1\"", url},
         1,
         oneStream({{0, 300 * KiB}}, {{300 * KiB - Overlap, 1 * MiB}})},
        {"a prefix shorter than the overlap: from the start",
         {100, std::nullopt, false},
         {1 * MiB, "\"v1\"", url},
         1,
         oneStream({{0, 100}}, {{0, 1 * MiB}})},
        {"no length yet: to the end the answer states",
         {10 * KiB, std::nullopt, false},
         {-1, {}, url},
         8,
         oneStream({{0, 10 * KiB}}, {{10 * KiB - Overlap, -1}})},
        {"complete: nothing to fetch",
         {1 * MiB, std::nullopt, false},
         {1 * MiB, "\"v1\"", url},
         1,
         oneStream({{0, 1 * MiB}}, {})},
        {"a large new file over eight connections",
         {0, std::nullopt, false},
         {20 * MiB, "\"v1\"", url},
         8,
         byPieces(8, {}, {{0, 20 * MiB}})},
        {"too little left for two pieces: one stream",
         {13 * MiB, std::nullopt, false},
         {20 * MiB, "\"v1\"", url},
         8,
         oneStream({{0, 13 * MiB}}, {{13 * MiB - Overlap, 20 * MiB}})},
        {"a state with bytes past a gap: pieces, even over one connection",
         {8 * MiB, gapped, false},
         {20 * MiB, "\"v1\"", url},
         1,
         byPieces(1, gapped.Stored, {{2 * MiB, 6 * MiB}, {8 * MiB, 20 * MiB}})},
        {"the server answers ranges wrongly: one stream from the stored prefix",
         {8 * MiB, gapped, false},
         {20 * MiB, "\"v1\"", url, false},
         8,
         oneStream({{0, 2 * MiB}}, {{2 * MiB - Overlap, 20 * MiB}}, 2 * MiB)},
        {"a state of another version keeps nothing",
         {8 * MiB, gapped, false},
         {20 * MiB, "\"v2\"", url},
         1,
         oneStream({}, {{0, 20 * MiB}}, 0)},
        {"a state of another version, over pieces, keeps nothing either",
         {8 * MiB, gapped, false},
         {20 * MiB, "\"v2\"", url},
         8,
         byPieces(8, {}, {{0, 20 * MiB}}, 0)},
        {"a state that does not read keeps nothing",
         {8 * MiB, std::nullopt, true},
         {20 * MiB, "\"v1\"", url},
         1,
         oneStream({}, {{0, 20 * MiB}}, 0)},
        {"a mirror names the file otherwise: the ranges stay",
         {8 * MiB, gapped, false},
         {20 * MiB, "\"m7\"", QStringLiteral("http://mirror/f")},
         1,
         byPieces(1, gapped.Stored, {{2 * MiB, 6 * MiB}, {8 * MiB, 20 * MiB}})},
        {"the file's length changed: nothing stays",
         {8 * MiB, gapped, false},
         {21 * MiB, "\"v1\"", url},
         1,
         oneStream({}, {{0, 21 * MiB}}, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FilePlan got = vorn::PlanFile(c.disk, c.server, c.connections, Overlap);
        EXPECT_EQ(got.ByPieces, c.plan.ByPieces);
        EXPECT_EQ(got.Connections, c.plan.Connections);
        EXPECT_EQ(got.Present, c.plan.Present);
        EXPECT_EQ(got.CutTo, c.plan.CutTo);
        EXPECT_EQ(got.ToFetch, c.plan.ToFetch);
    }
}

// The one range writer: bytes stored once are compared before they are written again (zeros
// on the disk never reached it), and the rest is written at its offset.
TEST(RangeWriterTest, TheOverlapIsComparedThenWrittenAtItsOffset) {
    using Overlap = vorn::RangeWriter::Overlap;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* name;
        QByteArray onDisk;
        qint64 from, compareUntil;
        QByteArray body;
        Overlap overlap;
        QByteArray after; // the file once the body is written (when the overlap holds)
    } cases[] = {
        {"the same bytes again, then new ones", "abcdef", 2, 6, "cdefGH", Overlap::Same,
         "abcdefGH"},
        {"another byte in the overlap", "abcdef", 2, 6, "cdXfGH", Overlap::Differs, ""},
        {"zeros on the disk never reached it", QByteArray("ab\0\0", 4), 2, 4, "cdEF", Overlap::Same,
         "abcdEF"},
        {"only what lies before the end of the overlap counts", "abcdef", 4, 6, "efXY",
         Overlap::Same, "abcdefXY"},
        {"nothing to compare", "abc", 3, 0, "DEF", Overlap::Same, "abcDEF"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::number(n++));
        vorn::LockedFile file;
        ASSERT_TRUE(file.Open(path, vorn::LockedFile::Mode::WriteExclusive));
        ASSERT_TRUE(file.WriteAt(0, c.onDisk.constData(), std::size_t(c.onDisk.size())));
        vorn::RangeWriter writer(file, c.from, c.compareUntil);
        const Overlap got = writer.Compare(c.body.constData(), std::size_t(c.body.size()));
        EXPECT_EQ(got, c.overlap);
        if (got != Overlap::Same)
            continue;
        ASSERT_TRUE(writer.Write(c.body.constData(), std::size_t(c.body.size())));
        EXPECT_EQ(writer.Offset(), c.from + c.body.size());
        QByteArray all(c.after.size(), '?');
        ASSERT_TRUE(file.ReadAt(0, all.data(), std::size_t(all.size())));
        EXPECT_EQ(all, c.after);
    }
}

// Attempts with several connections against the loopback server.
class PiecesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(dir.isValid());
        folder = dir.path() + QLatin1Char('/');
    }

    std::unique_ptr<DFile> MakeTask(const QByteArray& path, int connections = 4) {
        auto task = std::make_unique<DFile>(folder);
        task->InitializeAll(0, server.BaseUrl() + QString::fromUtf8(path), QString());
        // No case here waits for a timeout: these only bound a hung server, and a loaded
        // machine may leave a piece's connection silent for seconds (one case's server holds
        // a request until four others are answered).
        vorn::HttpSettings s;
        s.ConnectTimeout = 30s;
        s.ReadTimeout = 30s;
        task->SetHttpSettings(s);
        task->SetConnections(connections);
        return task;
    }

    static void RunAttempt(DFile& task) {
        std::thread worker([&] { task.StartDownloading({}, {}, {}, {}); });
        worker.join();
    }

    // The GETs of `path` since request `since` (of `asked`, else the fixture's server), and
    // the bytes they asked for (a range "a-b", or from a to the end).
    struct Gets {
        int Count = 0;
        qint64 Bytes = 0;
        std::vector<ServerRequest> Requests;
    };
    Gets GetsOf(const QByteArray& path, qint64 total, std::size_t since = 0,
                const LoopbackServer* asked = nullptr) {
        Gets g;
        const auto all = (asked ? *asked : server).Requests();
        for (std::size_t i = since; i < all.size(); ++i) {
            const ServerRequest& r = all[i];
            if (r.Method != "GET" || r.Path != path)
                continue;
            ++g.Count;
            g.Requests.push_back(r);
            const QByteArray spec = r.Range.mid(6);
            const qsizetype dash = spec.indexOf('-');
            const qint64 from = spec.left(dash).toLongLong();
            const QByteArray end = spec.mid(dash + 1);
            g.Bytes += (end.isEmpty() ? total : end.toLongLong() + 1) - from;
        }
        return g;
    }

    // A task for a file of `total` bytes at `path` whose second piece never comes, so its
    // attempt is still going whenever the test looks (until it pauses it).
    std::unique_ptr<DFile> HeldBackTask(const QByteArray& path, qint64 total) {
        server.SetPatternContent(path, total);
        server.SetFault(path, [](const ServerRequest& r) {
            return r.Method == "GET" && r.Index == 2 ? ServerFault::Just(K::NeverAnswer)
                                                     : ServerFault{};
        });
        auto task = MakeTask(path);
        vorn::HttpSettings patient;
        patient.ReadTimeout = 60s;
        task->SetHttpSettings(patient);
        return task;
    }

    static QByteArray Pattern(qint64 size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = LoopbackServer::PatternByte(i);
        return bytes;
    }

    LoopbackServer server;
    QTemporaryDir dir;
    QString folder;
};

TEST_F(PiecesTest, ALargeFileComesOverSeveralConnectionsIntoOneFileAtItsOffsets) {
    const qint64 total = 24 * MiB + 123;
    server.SetPatternContent("/big.bin", total);
    auto task = MakeTask("/big.bin");
    RunAttempt(*task);

    EXPECT_EQ(task->LastAttempt().Result, TAttemptResult::Completed);
    EXPECT_TRUE(task->HasFinished());
    EXPECT_EQ(task->CurrentSize(), total);
    EXPECT_TRUE(vorn::test::ReadFile(task->FileName) == Pattern(total)) << "bytes out of place";
    EXPECT_FALSE(QFile::exists(vorn::PieceStatePath(task->FileName)))
        << "a complete file keeps no state";
    const Gets gets = GetsOf("/big.bin", total);
    EXPECT_GE(gets.Count, 2);
    EXPECT_EQ(gets.Bytes, total) << "no byte asked for twice";
    for (const ServerRequest& r : gets.Requests) {
        EXPECT_FALSE(r.Range.endsWith('-'))
            << "a piece asks for a closed range: " << r.Range.data();
        EXPECT_EQ(r.IfRange, QByteArray("\"v1\"")) << "a changed file must not mix with this one";
    }
    // The digest was taken as the pieces arrived, and it is the file's.
    const auto kept = task->KeptDigestHex();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->toLower(), vorn::test::Md5Of(Pattern(total)));
}

TEST_F(PiecesTest, SmallFilesAndOneConnectionStayOnOneStream) {
    const struct {
        const char* name;
        qint64 size;
        int connections;
    } cases[] = {
        {"under two pieces' worth", 2 * PieceMap::MinPiece - 1, 8},
        {"one connection", 3 * PieceMap::MinPiece, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QByteArray path = "/one" + QByteArray::number(n++) + ".bin";
        server.SetPatternContent(path, c.size);
        auto task = MakeTask(path, c.connections);
        RunAttempt(*task);
        EXPECT_TRUE(task->HasFinished()) << c.name;
        const Gets gets = GetsOf(path, c.size);
        ASSERT_EQ(gets.Count, 1) << c.name;
        EXPECT_EQ(gets.Requests[0].Range, QByteArray("bytes=0-")) << c.name;
    }
}

// What a kill leaves at any moment: the file as written so far and the last state file.
// The next attempt fetches only what that state does not name, and the file is exact.
TEST_F(PiecesTest, AKilledRunResumesWithoutFetchingTheStoredRangesAgain) {
    const qint64 total = 32 * MiB;
    auto task = HeldBackTask("/big.bin", total);
    const QString statePath = vorn::PieceStatePath(task->FileName);
    std::thread worker([&] { task->StartDownloading({}, {}, {}, {}); });
    // A moment when the state names most of the file.
    std::optional<PieceState> left;
    QByteArray fileLeft;
    ASSERT_TRUE(WaitUntil([&] {
        bool unreadable = false;
        const auto state = vorn::ReadPieceState(task->FileName, &unreadable);
        if (!state || Covered(state->Stored) < 24 * MiB)
            return false;
        fileLeft = vorn::test::ReadFile(task->FileName);
        left = state;
        return true;
    }));
    task->PauseDownloading();
    worker.join();
    ASSERT_EQ(task->LastAttempt().Result, TAttemptResult::Paused);
    // Put back what the kill would have left.
    ASSERT_TRUE(vorn::test::WriteFile(task->FileName, fileLeft));
    QString error;
    ASSERT_TRUE(vorn::WritePieceState(task->FileName, *left, &error)) << error.toStdString();
    const qint64 stored = Covered(left->Stored);
    ASSERT_LT(stored, total);

    server.ClearFaults();
    const std::size_t before = server.Requests().size();
    auto again = MakeTask("/big.bin");
    RunAttempt(*again);
    EXPECT_TRUE(again->HasFinished());
    EXPECT_TRUE(vorn::test::ReadFile(again->FileName) == Pattern(total));
    const Gets gets = GetsOf("/big.bin", total, before);
    // Each stored range that a gap follows is fetched again for its last 4096 bytes.
    EXPECT_LE(gets.Bytes, total - stored + qint64(left->Stored.size()) * DFile::ResumeOverlap);
    EXPECT_GE(gets.Bytes, total - stored);
    EXPECT_FALSE(QFile::exists(statePath));
}

TEST_F(PiecesTest, APausedAttemptKeepsItsRangesAndThePauseLosesNothing) {
    const qint64 total = 16 * MiB;
    server.SetPatternContent("/big.bin", total);
    server.SetFault("/big.bin", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::Trickle(128 * 1024, 10ms) : ServerFault{};
    });
    auto task = MakeTask("/big.bin");
    std::thread worker([&] { task->StartDownloading({}, {}, {}, {}); });
    ASSERT_TRUE(WaitUntil([&] { return task->CurrentSize() > 2 * MiB; }));
    task->PauseDownloading();
    worker.join();
    ASSERT_EQ(task->LastAttempt().Result, TAttemptResult::Paused);
    EXPECT_FALSE(task->LastAttempt().WorthRetrying);
    bool unreadable = false;
    const auto state = vorn::ReadPieceState(task->FileName, &unreadable);
    ASSERT_TRUE(state);
    const qint64 shown = task->CurrentSize();
    EXPECT_EQ(Covered(state->Stored), shown) << "the state names what the count shows";

    server.ClearFaults();
    const std::size_t before = server.Requests().size();
    RunAttempt(*task);
    EXPECT_TRUE(task->HasFinished());
    EXPECT_TRUE(vorn::test::ReadFile(task->FileName) == Pattern(total));
    EXPECT_LE(GetsOf("/big.bin", total, before).Bytes,
              total - shown + qint64(state->Stored.size()) * DFile::ResumeOverlap);
}

// The faults of a server, per piece: each leaves an exact file or a clear failure, and
// never bytes of another version or at another offset. A server that serves the file
// but not by pieces gets one stream for it, said once.
TEST_F(PiecesTest, AServerThatMisbehavesPerPieceNeverCorruptsTheFile) {
    const qint64 total = 20 * MiB;
    const QByteArray changed = vorn::test::RandomBytes(total, 9);
    const auto closed = [](K kind) {
        return [kind](LoopbackServer&, const ServerRequest& r) {
            return r.Method == "GET" ? ServerFault::Just(kind) : ServerFault{};
        };
    };
    const struct {
        const char* name;
        std::function<ServerFault(LoopbackServer&, const ServerRequest&)> fault;
        bool completesFirstTime;
        bool newContent;        // the file on the server is `changed` at the end
        bool oneStream = false; // the server gets one stream for the file from then on
    } cases[] = {
        {"ignores ranges: one stream takes over",
         [](LoopbackServer&, const ServerRequest& r) {
             return r.Method == "GET" ? ServerFault::Just(K::IgnoreRange) : ServerFault{};
         },
         true, false, true},
        {"answers a closed range from byte 0: one stream takes over", closed(K::ClosedFromZero),
         true, false, true},
        {"answers a closed range to the end of the file: one stream takes over",
         closed(K::ClosedToEnd), true, false, true},
        {"the last piece's 206 shifted past the file's end: one stream takes over",
         [total](LoopbackServer&, const ServerRequest& r) {
             return r.Method == "GET" && r.Range.endsWith("-" + QByteArray::number(total - 1))
                        ? ServerFault::ShiftedRange(100)
                        : ServerFault{};
         },
         true, false, true},
        {"a 206 at another offset: one stream takes over",
         [](LoopbackServer&, const ServerRequest& r) {
             return r.Method == "GET" && r.Index == 2 ? ServerFault::ShiftedRange(100)
                                                      : ServerFault{};
         },
         true, false, true},
        {"changes while three pieces come: If-Range brings the new file",
         [&changed](LoopbackServer& s, const ServerRequest& r) {
             // The requests before it are answered from the old file before it changes.
             if (r.Method == "GET" && r.Index == 4) {
                 s.WaitForAnswers(r.Path, 4, 30s);
                 s.SetContent(r.Path, changed);
             }
             return ServerFault{};
         },
         true, true},
        {"a piece in another encoding ends the attempt",
         [](LoopbackServer&, const ServerRequest& r) {
             return r.Method == "GET" && r.Index == 2 ? ServerFault::Encoding("gzip")
                                                      : ServerFault{};
         },
         false, false},
        {"another connection refused with 503: the others take its range",
         [](LoopbackServer&, const ServerRequest& r) {
             return r.Method == "GET" && r.Index == 2 ? ServerFault::Answer(503) : ServerFault{};
         },
         true, false},
        {"a 206 that names another total: the file is fetched again whole",
         [](LoopbackServer&, const ServerRequest& r) {
             return r.Method == "GET" && r.Index == 3 ? ServerFault::TotalOff(1) : ServerFault{};
         },
         true, false},
        {"a piece cut short: the others take its range",
         [](LoopbackServer&, const ServerRequest& r) {
             return r.Method == "GET" && r.Index == 1 ? ServerFault::DropAfter(300'000)
                                                      : ServerFault{};
         },
         true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A path of its own: the server counts each path's requests from 0.
        const QByteArray path = "/big" + QByteArray::number(n++) + ".bin";
        server.ClearFaults();
        server.SetPatternContent(path, total);
        auto task = MakeTask(path);
        const auto& fault = c.fault;
        server.SetFault(path, [this, &fault](const ServerRequest& r) { return fault(server, r); });
        RunAttempt(*task);
        const QByteArray expected = c.newContent ? changed : Pattern(total);
        EXPECT_EQ(task->LastAttempt().OneStream.has_value(), c.oneStream);
        if (c.completesFirstTime) {
            EXPECT_EQ(task->LastAttempt().Result, TAttemptResult::Completed);
        } else {
            EXPECT_EQ(task->LastAttempt().Result, TAttemptResult::Failed);
            EXPECT_EQ(task->LastAttempt().Error, TTaskError::Http);
            EXPECT_EQ(task->LastAttempt().Http.Status, vorn::HttpStatus::BadAnswer);
            EXPECT_TRUE(task->LastAttempt().WorthRetrying);
            // What is kept names only the server's own bytes.
            bool unreadable = false;
            const auto state = vorn::ReadPieceState(task->FileName, &unreadable);
            ASSERT_TRUE(state);
            const QByteArray onDisk = vorn::test::ReadFile(task->FileName);
            for (const ByteRange& r : state->Stored)
                EXPECT_TRUE(onDisk.mid(r.From, r.To - r.From) ==
                            expected.mid(r.From, r.To - r.From));
            server.ClearFaults();
            RunAttempt(*task);
        }
        EXPECT_TRUE(task->HasFinished());
        EXPECT_TRUE(vorn::test::ReadFile(task->FileName) == expected);
        EXPECT_FALSE(QFile::exists(vorn::PieceStatePath(task->FileName)));
        if (!c.oneStream)
            continue;
        // Fetched again, the file comes over one stream at once, without a word. (The
        // digest is settled first: its helper may still read the file, and Windows keeps
        // the name of a file deleted while it is open.)
        task->KeptDigestHex();
        ASSERT_TRUE(QFile::remove(task->FileName));
        const std::size_t before = server.Requests().size();
        RunAttempt(*task);
        EXPECT_EQ(task->LastAttempt().Result, TAttemptResult::Completed);
        EXPECT_FALSE(task->LastAttempt().OneStream);
        EXPECT_TRUE(vorn::test::ReadFile(task->FileName) == expected);
        const Gets again = GetsOf(path, total, before);
        ASSERT_EQ(again.Count, 1);
        EXPECT_EQ(again.Requests[0].Range, QByteArray("bytes=0-"));
    }
}

// Behind a proxy that cuts every connection after a few megabytes, each cut piece goes
// on over a new connection within the attempt; the attempt fails only once the server
// gives nothing more, and keeps what it brought.
TEST_F(PiecesTest, ACutConnectionGoesOnAtOnceAndOnlyAServerThatGivesNothingEndsTheAttempt) {
    const qint64 total = 24 * MiB;
    server.SetPatternContent("/cut.bin", total);
    server.CutConnectionsAfter(3 * MiB);
    auto task = MakeTask("/cut.bin");
    RunAttempt(*task);
    EXPECT_EQ(task->LastAttempt().Result, TAttemptResult::Completed);
    EXPECT_TRUE(vorn::test::ReadFile(task->FileName) == Pattern(total));
    EXPECT_GE(server.Connections(), int(total / (3 * MiB))) << "every connection was cut";

    // After the first cuts the server answers nothing: each connection tries a few more
    // times, then the attempt fails with the bytes brought kept.
    server.SetPatternContent("/gone.bin", total);
    server.SetFault("/gone.bin", [](const ServerRequest& r) {
        return r.Method == "GET" && r.Index > 4 ? ServerFault::Just(K::HangUp) : ServerFault{};
    });
    auto gone = MakeTask("/gone.bin");
    RunAttempt(*gone);
    EXPECT_EQ(gone->LastAttempt().Result, TAttemptResult::Failed);
    EXPECT_EQ(gone->LastAttempt().Error, TTaskError::Http);
    EXPECT_TRUE(gone->LastAttempt().WorthRetrying);
    bool unreadable = false;
    const auto state = vorn::ReadPieceState(gone->FileName, &unreadable);
    ASSERT_TRUE(state);
    EXPECT_GE(Covered(state->Stored), 4 * 3 * MiB - 4 * DFile::ResumeOverlap);
    const QByteArray onDisk = vorn::test::ReadFile(gone->FileName);
    const QByteArray expected = Pattern(total);
    for (const ByteRange& r : state->Stored)
        EXPECT_TRUE(onDisk.mid(r.From, r.To - r.From) == expected.mid(r.From, r.To - r.From));
    // Each connection tried again after its cut, and a few times more.
    EXPECT_GE(GetsOf("/gone.bin", total).Count, 4 + 4 * 3);

    // The server gives again: the next attempt brings the rest.
    server.ClearFaults();
    RunAttempt(*gone);
    EXPECT_EQ(gone->LastAttempt().Result, TAttemptResult::Completed);
    EXPECT_TRUE(vorn::test::ReadFile(gone->FileName) == expected);
}

// The state file names the first bytes the pieces bring as soon as they are stored, not
// only at the next of its rounds (here an hour apart): a kill soon after the start costs
// no more than what they brought.
TEST_F(PiecesTest, TheStateNamesTheFirstBytesAtOnce) {
    const qint64 total = 16 * MiB;
    server.SetPatternContent("/first.bin", total);
    server.SetFault("/first.bin", [](const ServerRequest& r) {
        // Each piece's first block, then nothing until the server stops.
        return r.Method == "GET" ? ServerFault::Trickle(64 * 1024, 1h) : ServerFault{};
    });
    const QString path = folder + "first.bin";
    vorn::LockedFile file;
    ASSERT_TRUE(file.Open(path, vorn::LockedFile::Mode::WriteExclusive));
    vorn::RunningDigest digest(file, path);
    std::atomic<bool> stop{false};
    vorn::PieceJob job;
    job.Url = server.BaseUrl() + "/first.bin";
    job.FilePath = path;
    job.File = &file;
    job.Digest = &digest;
    job.Total = total;
    job.Validator = "\"v1\"";
    job.Connections = 2;
    job.Stopping = [&stop] { return stop.load(); };
    job.StateInterval = 1h;
    vorn::PieceEnd end;
    std::thread worker([&] { end = vorn::FetchPieces(job); });
    const bool named = WaitUntil(
        [&] {
            bool unreadable = false;
            const auto state = vorn::ReadPieceState(path, &unreadable);
            return state && Covered(state->Stored) > 0;
        },
        10s);
    stop = true;
    worker.join();
    EXPECT_TRUE(named) << "the first bytes were not named";
    EXPECT_EQ(end.Next, vorn::PieceEnd::Then::Paused);
    bool unreadable = false;
    const auto state = vorn::ReadPieceState(path, &unreadable);
    ASSERT_TRUE(state);
    const QByteArray onDisk = vorn::test::ReadFile(path);
    const QByteArray expected = Pattern(total);
    for (const ByteRange& r : state->Stored)
        EXPECT_TRUE(onDisk.mid(r.From, r.To - r.From) == expected.mid(r.From, r.To - r.From));
}

// A connection that frees up takes half of another's range: the other has asked only for
// bytes up to where such a split falls, so no byte is asked for twice and the server
// sends each once, with one connection held back (to be split) or none.
TEST_F(PiecesTest, WorkStealingFetchesNoByteTwice) {
    const qint64 total = 64 * MiB;
    const struct {
        const char* name;
        int connections;
        bool slowFirst;
    } cases[] = {
        {"a clean run", 8, false},
        {"the first piece comes slowly and is split", 4, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray path = "/steal" + QByteArray::number(n++) + ".bin";
        server.SetPatternContent(path, total);
        if (c.slowFirst) {
            server.SetFault(path, [](const ServerRequest& r) {
                return r.Method == "GET" && r.Index == 1 ? ServerFault::Trickle(256 * 1024, 20ms)
                                                         : ServerFault{};
            });
        }
        const qint64 sentBefore = server.BodyBytesSent();
        auto task = MakeTask(path, c.connections);
        RunAttempt(*task);
        EXPECT_EQ(task->LastAttempt().Result, TAttemptResult::Completed);
        EXPECT_TRUE(vorn::test::ReadFile(task->FileName) == Pattern(total));
        const Gets gets = GetsOf(path, total);
        EXPECT_EQ(gets.Bytes, total) << "a byte was asked for twice";
        if (c.slowFirst) {
            EXPECT_GT(gets.Count, c.connections) << "the slow piece was split";
        }
        const qint64 sent = server.BodyBytesSent() - sentBefore;
        EXPECT_GE(sent, total);
        EXPECT_LE(sent, total + total / 100) << "sent twice: " << sent - total;
    }
}

// A file moves to a mirror between attempts (the batch's fail-over): the mirror names it by
// another ETag, and the ranges the list's server gave are kept all the same, each resumed
// one compared; the pieces of one file come from two servers.
TEST_F(PiecesTest, RangesFromOneServerResumeFromAMirrorThatNamesTheFileOtherwise) {
    const qint64 total = 24 * MiB;
    LoopbackServer mirror;
    ASSERT_TRUE(mirror.Start());
    mirror.SetPatternContent("/big.bin", 1);
    mirror.SetPatternContent("/big.bin", total); // "v2": not the list server's "v1"
    auto task = HeldBackTask("/big.bin", total);
    std::thread worker([&] { task->StartDownloading({}, {}, {}, {}); });
    ASSERT_TRUE(WaitUntil([&] { return task->CurrentSize() >= 16 * MiB; }));
    task->PauseDownloading();
    worker.join();
    bool unreadable = false;
    const auto state = vorn::ReadPieceState(task->FileName, &unreadable);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->Source, server.BaseUrl() + "/big.bin");
    const qint64 stored = Covered(state->Stored);

    task->SetSourceUrl(mirror.BaseUrl() + "/big.bin");
    RunAttempt(*task);
    EXPECT_TRUE(task->HasFinished());
    EXPECT_TRUE(vorn::test::ReadFile(task->FileName) == Pattern(total));
    const Gets fromMirror = GetsOf("/big.bin", total, 0, &mirror);
    // Pieces ask with the mirror's own validator; a missing tail under two pieces' worth is
    // one stream's, which asks with none.
    for (const ServerRequest& r : fromMirror.Requests)
        EXPECT_EQ(r.IfRange, r.Range.endsWith('-') ? QByteArray() : QByteArray("\"v2\""))
            << r.Range.toStdString();
    EXPECT_LE(fromMirror.Bytes,
              total - stored + qint64(state->Stored.size()) * DFile::ResumeOverlap);
    EXPECT_GT(fromMirror.Bytes, 0);
}

TEST_F(PiecesTest, APartialFileOfOneStreamResumesByPiecesAndAStaleStateStartsOver) {
    const qint64 total = 24 * MiB;
    server.SetPatternContent("/big.bin", total);
    const QByteArray content = Pattern(total);

    // Written by one stream (no state file): its bytes are the file's first ones.
    auto task = MakeTask("/big.bin");
    ASSERT_TRUE(vorn::test::WriteFile(task->FileName, content.left(5 * MiB)));
    RunAttempt(*task);
    EXPECT_TRUE(vorn::test::ReadFile(task->FileName) == content);
    Gets gets = GetsOf("/big.bin", total);
    EXPECT_EQ(gets.Bytes, total - 5 * MiB + DFile::ResumeOverlap);

    // A state of another length belongs to another version of the file: none of its
    // bytes are kept, even where the old file had the same.
    ASSERT_TRUE(vorn::test::WriteFile(task->FileName, content.left(20 * MiB)));
    QString error;
    ASSERT_TRUE(
        vorn::WritePieceState(task->FileName, {total + 1, "\"v1\"", {{0, 20 * MiB}}}, &error));
    const std::size_t before = server.Requests().size();
    RunAttempt(*task);
    EXPECT_TRUE(vorn::test::ReadFile(task->FileName) == content);
    EXPECT_EQ(GetsOf("/big.bin", total, before).Bytes, total);
}
