// Updates in place from a chunk index, against the loopback server: a local copy of an
// older version (or a damaged one) becomes the listed version, fetching about what changed,
// each fetched chunk checked before it is written, and a lying index never yields a file
// said to be complete.
#include "LoopbackServer.h"
#include "uChunkIndex.h"
#include "uChunkUpdate.h"
#include "uDFile.h"
#include "uFileNames.h"
#include "uLockedFile.h"

#include "support/TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <thread>

#include <sodium.h>

using namespace std::chrono_literals;
using vorn::LoopbackServer;
using vorn::test::Md5Of;
using vorn::test::RandomBytes;
using vorn::test::ReadFile;
using vorn::test::WriteFile;

namespace {

constexpr qsizetype MiB = 1024 * 1024;

// The index of `content` as a publisher writes it.
QByteArray IndexBytes(const QByteArray& content) {
    vorn::ChunkIndexBuilder builder;
    builder.Add(content.constData(), std::size_t(content.size()));
    TMD5Digest md5{};
    const QByteArray raw = QByteArray::fromHex(Md5Of(content).toLatin1());
    std::copy(raw.begin(), raw.end(), md5.begin());
    return vorn::WriteChunkIndex(builder.Finish(md5));
}

// The same index with one chunk's hash wrong, consistent in itself: its group's hash and
// its head are recomputed, so only the chunk's bytes can tell.
QByteArray LyingIndex(const QByteArray& content, std::size_t chunk) {
    vorn::IndexResult parsed = vorn::ParseChunkIndex(IndexBytes(content));
    vorn::ChunkIndex index = *parsed.Index;
    index.Chunks[chunk].Hash[5] ^= 0x40;
    for (vorn::ChunkGroup& g : index.Groups) {
        if (chunk < g.FirstChunk || chunk >= g.FirstChunk + g.ChunkCount)
            continue;
        const QByteArray all = vorn::WriteChunkIndex(index);
        const QByteArray records =
            all.mid(index.RecordsOffset(std::size_t(&g - index.Groups.data())),
                    index.RecordsSize(std::size_t(&g - index.Groups.data())));
        crypto_generichash(g.Hash.data(), g.Hash.size(),
                           reinterpret_cast<const unsigned char*>(records.data()),
                           std::size_t(records.size()), nullptr, 0);
    }
    return vorn::WriteChunkIndex(index);
}

class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(dir.isValid());
        folder = dir.path() + QLatin1Char('/');
    }

    // Serves `content` as /f.pak with `index` beside it; a task for it with that index.
    std::unique_ptr<DFile> Publish(const QByteArray& content, QByteArray index = {}) {
        if (index.isEmpty())
            index = IndexBytes(content);
        server.SetContent("/f.pak", content);
        server.SetContent("/f.pak.vornidx", index);
        auto task = std::make_unique<DFile>(folder);
        task->InitializeAll(0, server.BaseUrl() + "/f.pak", Md5Of(content));
        vorn::HttpSettings s;
        s.ConnectTimeout = 2s;
        s.ReadTimeout = 2s;
        task->SetHttpSettings(s);
        const vorn::ChunkIndex head = *vorn::ParseIndexHead(index).Index;
        task->SetChunkIndex(vorn::IndexSource{server.BaseUrl() + "/f.pak.vornidx",
                                              vorn::IndexHeadDigest(index, head), head.HeadSize()});
        return task;
    }

    // One attempt on a worker, as the batch runs them; the bytes the server sent for it.
    qint64 RunAttempt(DFile& task) {
        const qint64 before = server.BodyBytesSent();
        std::thread worker([&] { task.StartDownloading({}, {}, {}, {}); });
        worker.join();
        return server.BodyBytesSent() - before;
    }

    void Check(DFile& task) {
        std::thread worker([&] { task.CheckMD5({}); });
        worker.join();
    }

    QString Path() const { return folder + "f.pak"; }

    // What an earlier run remembers of the file on disk: `content`'s digest, verified.
    void Remember(DFile& task, const QByteArray& content) {
        vorn::KeptDigest kept;
        const QByteArray raw = QByteArray::fromHex(Md5Of(content).toLatin1());
        std::copy(raw.begin(), raw.end(), kept.Digest.begin());
        kept.Identity = *vorn::FileIdentity::At(Path());
        task.RememberDigest(kept);
        task.TakeKeptVerdict(task.JudgeKept());
    }

    LoopbackServer server;
    QTemporaryDir dir;
    QString folder;
};

struct Version {
    const char* Name;
    std::function<QByteArray(const QByteArray&)> Next;
    qint64 MostServed; // file and index together
};

TEST_F(UpdateTest, AnOlderCopyBecomesTheNewVersionInOneAttemptFetchingAboutWhatChanged) {
    const QByteArray v1 = RandomBytes(24 * MiB, 21);
    const qint64 edges = 4 * vorn::MaxChunkLength;
    const std::vector<Version> versions = {
        {"1 MiB changed in the middle and 1 MiB appended",
         [](const QByteArray& b) {
             return QByteArray(b).replace(10 * MiB, MiB, RandomBytes(MiB, 22)) +
                    RandomBytes(MiB, 23);
         },
         2 * MiB + edges},
        {"1 MiB inserted at a tenth and 1 MiB deleted at six tenths",
         [](const QByteArray& b) {
             return b.left(b.size() / 10) + RandomBytes(MiB, 24) +
                    b.mid(b.size() / 10, b.size() * 6 / 10 - b.size() / 10) +
                    b.mid(b.size() * 6 / 10 + MiB);
         },
         MiB + edges},
        {"cut to its first half", [](const QByteArray& b) { return b.left(b.size() / 2); }, edges},
    };
    for (const Version& v : versions) {
        SCOPED_TRACE(v.Name);
        const QByteArray v2 = v.Next(v1);
        ASSERT_TRUE(WriteFile(Path(), v1));
        auto task = Publish(v2);
        Remember(*task, v1); // the file of the same length is known to be another version
        EXPECT_TRUE(task->UpdatePending());
        ASSERT_TRUE(QFileInfo::exists(Path())) << "an older version with an index is kept";
        const qint64 served = RunAttempt(*task);
        EXPECT_EQ(task->LastAttempt().Result, TAttemptResult::Completed);
        EXPECT_TRUE(ReadFile(Path()) == v2) << "not byte-exact";
        EXPECT_LE(served, v.MostServed);
        const auto figures = task->PlannedUpdate();
        ASSERT_TRUE(figures.has_value());
        EXPECT_EQ(figures->Kept + figures->Fetch, v2.size());
        EXPECT_FALSE(QFileInfo::exists(vorn::UpdateStatePath(Path())));
        // The digest the update took vouches for the file: the check reads nothing again.
        Check(*task);
        EXPECT_TRUE(task->CheckMD5Result);
        std::cout << v.Name << ": " << served << " bytes served for " << figures->Kept << " kept, "
                  << figures->Fetch << " fetched\n";
    }
}

TEST_F(UpdateTest, AFailedCheckRepairsOnlyTheDifferingChunk) {
    const QByteArray v = RandomBytes(16 * MiB, 31);
    QByteArray damaged = v;
    damaged[9 * MiB + 77] = char(damaged[9 * MiB + 77] ^ 0x01);
    ASSERT_TRUE(WriteFile(Path(), damaged));
    auto task = Publish(v);
    Check(*task);
    EXPECT_FALSE(task->CheckMD5Result);
    ASSERT_TRUE(QFileInfo::exists(Path())) << "a file with an index is repaired, not deleted";
    EXPECT_TRUE(task->UpdatePending());
    const qint64 served = RunAttempt(*task);
    EXPECT_EQ(task->LastAttempt().Result, TAttemptResult::Completed);
    EXPECT_TRUE(ReadFile(Path()) == v);
    EXPECT_LE(served, 2 * vorn::MaxChunkLength);
    Check(*task);
    EXPECT_TRUE(task->CheckMD5Result);
    std::cout << "one flipped byte: " << served << " bytes served\n";
}

// An index whose records are consistent but one of whose chunks is not the file's: the chunk
// never matches, the update gives up on the index and the file comes whole, checked by the
// list's digest. A server that sends other bytes than the index's never gets them called good.
TEST_F(UpdateTest, ALyingIndexOrServerNeverYieldsAFileSaidToBeComplete) {
    const QByteArray v1 = RandomBytes(8 * MiB, 41);
    QByteArray v2 = v1;
    v2.replace(3 * MiB, 200000, RandomBytes(200000, 42));
    {
        SCOPED_TRACE("a lying index");
        ASSERT_TRUE(WriteFile(Path(), v1));
        const vorn::ChunkIndex index = *vorn::ParseChunkIndex(IndexBytes(v2)).Index;
        std::size_t changed = 0;
        while (index.Chunks[changed].Offset + index.Chunks[changed].Length <= quint64(3 * MiB))
            ++changed;
        auto task = Publish(v2, LyingIndex(v2, changed));
        Remember(*task, v1);
        RunAttempt(*task);
        EXPECT_EQ(task->LastAttempt().Result, TAttemptResult::Completed);
        EXPECT_TRUE(ReadFile(Path()) == v2) << "complete, and not the list's file";
        Check(*task);
        EXPECT_TRUE(task->CheckMD5Result);
    }
    {
        SCOPED_TRACE("a server whose file is not the list's");
        ASSERT_TRUE(WriteFile(Path(), v1));
        auto task = Publish(v2);
        Remember(*task, v1);
        QByteArray other = v2;
        other[3 * MiB + 100] = char(other[3 * MiB + 100] ^ 0x20);
        server.SetContent("/f.pak", other);
        RunAttempt(*task);
        if (task->LastAttempt().Result == TAttemptResult::Completed) {
            Check(*task);
            EXPECT_FALSE(task->CheckMD5Result);
        }
        EXPECT_FALSE(ReadFile(Path()) == other && task->CheckMD5Result);
    }
}

// Stopped after any amount of what the server sends (the connection cut there), the update
// leaves what it did; the next attempt goes on from the file and the index and ends
// byte-exact.
TEST_F(UpdateTest, AnUpdateCutAtAnyMomentEndsByteExactOnTheNextAttempt) {
    const QByteArray v1 = RandomBytes(12 * MiB, 51);
    const QByteArray v2 = v1.left(MiB) + RandomBytes(300000, 52) + v1.mid(MiB, 6 * MiB) +
                          v1.mid(8 * MiB) + RandomBytes(MiB / 2, 53);
    ASSERT_TRUE(WriteFile(Path(), v1));
    auto whole = Publish(v2);
    const qint64 once = RunAttempt(*whole);
    ASSERT_TRUE(ReadFile(Path()) == v2);
    for (const qint64 cut :
         {qint64(100), qint64(5000), qint64(70000), qint64(400000), qint64(900000)}) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(WriteFile(Path(), v1));
        QFile::remove(vorn::UpdateStatePath(Path()));
        auto task = Publish(v2);
        server.CutConnectionsAfter(cut);
        const qint64 first = RunAttempt(*task);
        server.CutConnectionsAfter(0);
        qint64 served = first;
        for (int attempt = 0;
             attempt < 5 && task->LastAttempt().Result != TAttemptResult::Completed; ++attempt)
            served += RunAttempt(*task);
        EXPECT_EQ(task->LastAttempt().Result, TAttemptResult::Completed);
        EXPECT_TRUE(ReadFile(Path()) == v2);
        EXPECT_LE(served, once + once / 4 + 2 * vorn::MaxChunkLength);
    }
    // Cut again, and the next list has no index for the file: the half-rearranged file is
    // neither version, and the next attempt fetches it whole instead of taking its bytes.
    ASSERT_TRUE(WriteFile(Path(), v1));
    auto cut = Publish(v2);
    server.CutConnectionsAfter(400000);
    RunAttempt(*cut);
    server.CutConnectionsAfter(0);
    ASSERT_TRUE(QFileInfo::exists(vorn::UpdateStatePath(Path())));
    cut->SetChunkIndex(std::nullopt);
    for (int attempt = 0; attempt < 3 && cut->LastAttempt().Result != TAttemptResult::Completed;
         ++attempt)
        RunAttempt(*cut);
    EXPECT_EQ(cut->LastAttempt().Result, TAttemptResult::Completed);
    EXPECT_TRUE(ReadFile(Path()) == v2);
    EXPECT_FALSE(QFileInfo::exists(vorn::UpdateStatePath(Path())));
}

} // namespace

namespace {

// A large file's scan runs in segments on threads of their own: chunked so, with segments
// far shorter than the file, a version whose content shifted is made as well, fetching about
// what a scan in one piece fetches.
TEST_F(UpdateTest, AScanInSegmentsFindsWhatAScanInOnePieceFinds) {
    const QByteArray v1 = RandomBytes(12 * MiB, 61);
    const QByteArray v2 =
        v1.left(2 * MiB) + RandomBytes(MiB, 62) + v1.mid(2 * MiB, 5 * MiB) + v1.mid(8 * MiB);
    qint64 fetched[2] = {};
    for (const qint64 segment : {qint64(64 * MiB), qint64(MiB)}) {
        SCOPED_TRACE(segment);
        ASSERT_TRUE(WriteFile(Path(), v1));
        const QByteArray index = IndexBytes(v2);
        Publish(v2, index);
        const vorn::ChunkIndex head = *vorn::ParseIndexHead(index).Index;
        vorn::LockedFile file;
        ASSERT_TRUE(file.Open(Path(), vorn::LockedFile::Mode::WriteExclusive));
        vorn::UpdateJob job;
        job.FileUrl = server.BaseUrl() + "/f.pak";
        job.FilePath = Path();
        job.File = &file;
        job.Index = {server.BaseUrl() + "/f.pak.vornidx", vorn::IndexHeadDigest(index, head),
                     head.HeadSize()};
        job.Total = v2.size();
        job.ListedMD5 = Md5Of(v2);
        job.ScanSegment = segment;
        vorn::HttpClient http;
        const vorn::UpdateEnd end = vorn::UpdateInPlace(job, http);
        file.Close();
        EXPECT_EQ(end.Next, vorn::UpdateEnd::Then::Completed) << end.Detail.toStdString();
        EXPECT_TRUE(ReadFile(Path()) == v2);
        fetched[segment == MiB] = end.Figures.Fetch;
    }
    EXPECT_LE(fetched[1], fetched[0] + 2 * qint64(vorn::MaxChunkLength));
}

} // namespace
