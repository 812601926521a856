// The download task: its record, one attempt with resume, pause and retry against a
// loopback server that misbehaves on request, and the digest check.
#include "EventLoopWait.h"
#include "LoopbackServer.h"
#include "MD5.h"
#include "uDFile.h"
#include "uLockedFile.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;
using vorn::LoopbackServer;
using vorn::ServerFault;
using vorn::ServerRequest;
using vorn::Wait;
using vorn::WaitUntil;
using vorn::test::ReadFile;
using vorn::test::WriteFile;
using K = ServerFault::Kind;

namespace {

// ---------------------------------------------------------------------------------------
// The record: local names and the executable flag.

TEST(DFileRecord, FileNameIsTheLastUrlSegmentUnderTheSaveFolder) {
    const struct {
        const char* savePath;
        const char* url;
        const char* fileName;
        bool executable;
        bool safe;
    } cases[] = {
        {"/games/", "http://h/dl/setup.exe", "/games/setup.exe", true, true},
        {"/games/", "http://h/dl/SETUP.EXE", "/games/SETUP.EXE", true, true},
        {"/games/", "http://h/dl/data.pak?v=2", "/games/data.pak?v=2", false, true},
        {"/games/", "http://h/dl/a%20b.bin", "/games/a%20b.bin", false, true},
        {"/games/", "plain.bin", "/games/plain.bin", false, true},
        {"/games", "http://h/x.bin", "/gamesx.bin", false, true}, // no separator: runs on
        {"/games/", "http://h/dl/", "/games/", false, false},
        {"/games/", "http://h/dl/..", "/games/..", false, false},
        {"/games/", "http://h/dl/.", "/games/.", false, false},
        {"/games.exe/", "http://h/dl/readme", "/games.exe/readme", false, true},
    };
    for (const auto& c : cases) {
        SavePath = QString::fromUtf8(c.savePath);
        DFile task;
        task.InitializeAll(3, QString::fromUtf8(c.url), QStringLiteral("md5"));
        EXPECT_EQ(task.FileName, QString::fromUtf8(c.fileName)) << c.url;
        EXPECT_EQ(task.IsExecutableFile, c.executable) << c.url;
        EXPECT_EQ(task.HasSafeFileName(), c.safe) << c.url;
        EXPECT_EQ(task.DownloadInd, 3);
        EXPECT_FALSE(task.HasFinished);
        EXPECT_FALSE(task.CheckMD5Result);
    }
}

TEST(DFileRecord, ResetSaveFilePathMovesTheNameToTheNewFolder) {
    SavePath = QStringLiteral("/a/");
    DFile task;
    task.InitializeAll(0, QStringLiteral("http://h/x.bin"), QString());
    EXPECT_EQ(task.FileName, QStringLiteral("/a/x.bin"));
    SavePath = QStringLiteral("/b/");
    task.ResetSaveFilePath();
    EXPECT_EQ(task.FileName, QStringLiteral("/b/x.bin"));
}

// ---------------------------------------------------------------------------------------
// Attempts against the loopback server.

struct EventLog {
    std::atomic<int> Begins{0};
    std::atomic<int> Workings{0};
    std::atomic<int> Ends{0};
    std::atomic<qint64> FirstWorkingSize{-1};
    std::atomic<int> EndsOnTheMainThread{0};
};

class AttemptTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(dir.isValid());
        SavePath = dir.path() + QLatin1Char('/');
    }

    // A task for `path` on the server, with short time-outs and retry interval.
    std::unique_ptr<DFile> MakeTask(const QByteArray& path,
                                    std::chrono::milliseconds retry = 200ms) {
        auto task = std::make_unique<DFile>();
        task->InitializeAll(0, server.BaseUrl() + QString::fromUtf8(path), QString());
        vorn::HttpSettings s;
        s.ConnectTimeout = 2s;
        s.ReadTimeout = 1s;
        task->SetHttpSettings(s);
        task->SetRetryInterval(retry);
        return task;
    }

    // Runs one attempt on a worker and waits for it, as the window's workers do.
    void RunAttempt(DFile& task) {
        std::thread worker([&] { Start(task); });
        worker.join();
    }

    void Start(DFile& task) {
        task.StartDownloading([this](DFile*) { ++events.Begins; },
                              [this](DFile* f) {
                                  qint64 expected = -1;
                                  events.FirstWorkingSize.compare_exchange_strong(expected,
                                                                                  f->CurrentSize);
                                  ++events.Workings;
                              },
                              [this](DFile*) {
                                  if (std::this_thread::get_id() == mainThread)
                                      ++events.EndsOnTheMainThread;
                                  ++events.Ends;
                              },
                              [](DFile*) { ADD_FAILURE() << "WorkErr called"; });
    }

    // After an attempt: whether it armed its retry (the request reaches the timer
    // through the event loop).
    bool RetryArmed(DFile& task) {
        Wait(50ms);
        return task.IsRetryPending();
    }

    QByteArray RangeOfLast(const QByteArray& method, const QByteArray& path) {
        QByteArray range = "(none)";
        for (const auto& r : server.Requests())
            if (r.Method == method && r.Path == path)
                range = r.Range;
        return range;
    }

    LoopbackServer server;
    QTemporaryDir dir;
    EventLog events;
    const std::thread::id mainThread = std::this_thread::get_id();
};

TEST_F(AttemptTest, FreshDownloadFetchesTheWholeFileFromOffsetZero) {
    const QByteArray content = vorn::test::RandomBytes(1'000'000, 1);
    server.SetContent("/f.bin", content);
    auto task = MakeTask("/f.bin");
    RunAttempt(*task);

    EXPECT_EQ(RangeOfLast("GET", "/f.bin"), QByteArray("bytes=0-"));
    EXPECT_EQ(task->TotalSize, 1'000'000);
    EXPECT_EQ(task->CurrentSize, 1'000'000);
    EXPECT_TRUE(task->HasFinished);
    EXPECT_FALSE(task->IsDownloading);
    EXPECT_EQ(ReadFile(task->FileName), content);
    EXPECT_EQ(events.Begins, 1);
    EXPECT_GE(events.Workings, 1);
    EXPECT_EQ(events.Ends, 1);
    EXPECT_FALSE(RetryArmed(*task));
}

// The last 4096 bytes on disk are fetched again: they are garbage here, and must end up
// replaced by the served bytes.
TEST_F(AttemptTest, ResumeStartsAtMost4096BytesBeforeTheEndOfThePartialFile) {
    const QByteArray content = vorn::test::RandomBytes(1'000'000, 2);
    server.SetContent("/f.bin", content);
    const struct {
        qint64 onDisk;
        qint64 resumeAt;
    } cases[] = {{600'000, 595'904}, {3'000, 0}, {4'096, 0}, {4'097, 1}};
    for (const auto& c : cases) {
        auto task = MakeTask("/f.bin");
        QByteArray partial = content.left(c.onDisk);
        const qint64 tail = std::min<qint64>(4096, c.onDisk);
        partial.replace(c.onDisk - tail, tail, QByteArray(tail, '\x5a'));
        ASSERT_TRUE(WriteFile(task->FileName, partial));
        events.FirstWorkingSize = -1;

        RunAttempt(*task);

        EXPECT_EQ(RangeOfLast("GET", "/f.bin"), "bytes=" + QByteArray::number(c.resumeAt) + "-")
            << "on disk " << c.onDisk;
        EXPECT_GT(events.FirstWorkingSize, c.resumeAt);
        EXPECT_TRUE(task->HasFinished);
        EXPECT_EQ(ReadFile(task->FileName), content) << "on disk " << c.onDisk;
        QFile::remove(task->FileName);
    }
}

TEST_F(AttemptTest, FileAlreadyCompleteOrLongerIsNotFetched) {
    server.SetContent("/f.bin", QByteArray(5000, 'a'));
    for (qint64 onDisk : {5000, 6000}) {
        auto task = MakeTask("/f.bin");
        ASSERT_TRUE(WriteFile(task->FileName, QByteArray(onDisk, 'b')));
        events.Ends = 0;
        RunAttempt(*task);
        EXPECT_EQ(server.CountRequests("GET", "/f.bin"), 0);
        EXPECT_TRUE(task->HasFinished);
        EXPECT_EQ(task->CurrentSize, onDisk);
        EXPECT_EQ(events.Ends, 1);
        EXPECT_EQ(QFileInfo(task->FileName).size(), onDisk) << "nothing written";
        EXPECT_FALSE(RetryArmed(*task));
    }
}

TEST_F(AttemptTest, DropMidBodyIsRetriedAndTheFileEndsExactlyAsServed) {
    const QByteArray content = vorn::test::RandomBytes(1'000'000, 3);
    server.SetContent("/f.bin", content);
    server.SetFault("/f.bin", [](const ServerRequest& r) {
        // The first GET (request 0 is the HEAD) drops after 300 000 bytes.
        return r.Method == "GET" && r.Index == 1 ? ServerFault::DropAfter(300'000) : ServerFault{};
    });
    auto task = MakeTask("/f.bin", 100ms);
    std::thread worker([&] { Start(*task); });
    worker.join();
    EXPECT_FALSE(task->HasFinished);
    EXPECT_EQ(QFileInfo(task->FileName).size(), 300'000) << "the bytes received stay";
    EXPECT_EQ(ReadFile(task->FileName), content.left(300'000));

    ASSERT_TRUE(WaitUntil([&] { return events.Ends >= 2; })) << "no retry came";
    EXPECT_EQ(events.EndsOnTheMainThread, 0) << "a retried attempt ran on the UI thread";
    ASSERT_TRUE(WaitUntil([&] { return task->HasFinished.load(); }));
    EXPECT_EQ(RangeOfLast("GET", "/f.bin"), QByteArray("bytes=295904-"));
    EXPECT_EQ(ReadFile(task->FileName), content);
    EXPECT_FALSE(RetryArmed(*task));
    task.reset(); // joins the retry worker
}

TEST_F(AttemptTest, PauseKeepsTheBytesWrittenAndStopsRetries) {
    const QByteArray content = vorn::test::RandomBytes(1'000'000, 4);
    server.SetContent("/f.bin", content);
    server.SetFault("/f.bin",
                    [](const ServerRequest&) { return ServerFault::Trickle(8 * 1024, 10ms); });
    auto task = MakeTask("/f.bin", 100ms);
    std::thread worker([&] { Start(*task); });
    ASSERT_TRUE(WaitUntil([&] { return task->CurrentSize > 100'000; }));
    EXPECT_TRUE(task->IsDownloading);
    task->PauseDownloading();
    worker.join();

    EXPECT_EQ(events.Ends, 1);
    EXPECT_FALSE(task->HasFinished);
    EXPECT_FALSE(task->IsDownloading);
    const QByteArray kept = ReadFile(task->FileName);
    EXPECT_GT(kept.size(), 100'000);
    EXPECT_LT(kept.size(), content.size());
    EXPECT_EQ(kept, content.left(kept.size())) << "the bytes written so far are intact";

    const int headsBefore = server.CountRequests("HEAD", "/f.bin");
    Wait(500ms); // five retry intervals
    EXPECT_EQ(server.CountRequests("HEAD", "/f.bin"), headsBefore) << "a retry ran after pause";
    EXPECT_FALSE(task->IsRetryPending());
    EXPECT_EQ(events.Ends, 1);

    // Continue: the next attempt resumes 4096 bytes before the end of what is kept.
    server.ClearFaults();
    RunAttempt(*task);
    EXPECT_EQ(RangeOfLast("GET", "/f.bin"),
              "bytes=" + QByteArray::number(kept.size() - 4096) + "-");
    EXPECT_TRUE(task->HasFinished);
    EXPECT_EQ(ReadFile(task->FileName), content);
}

// A pause that comes while the attempt still waits for its HEAD answer is not lost:
// the attempt ends without a GET and arms no retry.
TEST_F(AttemptTest, PauseWhileProbingStopsTheAttempt) {
    server.SetContent("/f.bin", QByteArray(100'000, 'x'));
    server.SetFault("/f.bin", [](const ServerRequest& r) {
        return r.Method == "HEAD" ? ServerFault::Just(K::NeverAnswer) : ServerFault{};
    });
    auto task = MakeTask("/f.bin", 100ms);
    std::thread worker([&] { Start(*task); });
    ASSERT_TRUE(WaitUntil([&] { return server.CountRequests("HEAD", "/f.bin") == 1; }));
    task->PauseDownloading();
    worker.join();
    EXPECT_EQ(events.Ends, 1);
    EXPECT_EQ(server.CountRequests("GET", "/f.bin"), 0);
    Wait(400ms);
    EXPECT_FALSE(task->IsRetryPending());
    EXPECT_EQ(server.CountRequests("HEAD", "/f.bin"), 1);
}

// A server that ignores the range sends the whole file: it must land from offset 0,
// never at the resume offset. The partial file here is all garbage, so any byte left
// from it shows.
TEST_F(AttemptTest, ServerIgnoringTheRangeRestartsTheFileFromZero) {
    const QByteArray content = vorn::test::RandomBytes(200'000, 5);
    server.SetContent("/f.bin", content);
    server.SetFault("/f.bin",
                    [](const ServerRequest&) { return ServerFault::Just(K::IgnoreRange); });
    auto task = MakeTask("/f.bin");
    ASSERT_TRUE(WriteFile(task->FileName, QByteArray(150'000, '\x01')));
    RunAttempt(*task);
    EXPECT_EQ(RangeOfLast("GET", "/f.bin"), QByteArray("bytes=145904-"));
    EXPECT_TRUE(task->HasFinished);
    EXPECT_EQ(task->CurrentSize, 200'000);
    EXPECT_EQ(ReadFile(task->FileName), content);
}

// Answers that do not fit the request fail the attempt and leave the file untouched.
TEST_F(AttemptTest, AnswersThatDoNotFitFailAndLeaveTheFileUntouched) {
    const QByteArray content = vorn::test::RandomBytes(200'000, 6);
    server.SetContent("/f.bin", content);
    const QByteArray partial = content.left(150'000);
    const struct {
        const char* name;
        ServerFault fault;
    } cases[] = {
        {"206 starting elsewhere", ServerFault::ShiftedRange(100)},
        {"404 to the GET", ServerFault::Answer(404)},
        {"500 to the GET", ServerFault::Answer(500)},
        {"dropped before any byte", ServerFault::DropAfter(0)},
    };
    for (const auto& c : cases) {
        server.SetFault("/f.bin", [&](const ServerRequest& r) {
            return r.Method == "GET" ? c.fault : ServerFault{};
        });
        auto task = MakeTask("/f.bin");
        ASSERT_TRUE(WriteFile(task->FileName, partial));
        events.Ends = 0;
        RunAttempt(*task);
        EXPECT_FALSE(task->HasFinished) << c.name;
        EXPECT_EQ(ReadFile(task->FileName), partial) << c.name;
        EXPECT_EQ(events.Ends, 1) << c.name;
        EXPECT_TRUE(RetryArmed(*task)) << c.name;
    }
}

TEST_F(AttemptTest, FailuresBeforeTheTransferArmTheRetryAndCreateNothingOnHeadFailure) {
    server.SetContent("/ok.bin", QByteArray(1000, 'x'));
    server.SetFault("/loop", [&](const ServerRequest&) {
        return ServerFault::Redirect((server.BaseUrl() + "/loop").toUtf8());
    });
    server.SetFault("/silent",
                    [](const ServerRequest&) { return ServerFault::Just(K::NeverAnswer); });
    server.SetFault("/down", [](const ServerRequest&) { return ServerFault::Answer(500); });
    for (const char* path : {"/missing", "/down", "/loop", "/silent"}) {
        auto task = MakeTask(path);
        events.Ends = 0;
        RunAttempt(*task);
        EXPECT_EQ(events.Ends, 1) << path;
        EXPECT_FALSE(task->HasFinished) << path;
        EXPECT_FALSE(QFileInfo::exists(task->FileName)) << path;
        EXPECT_TRUE(RetryArmed(*task)) << path;
    }
}

TEST_F(AttemptTest, UnreachableServerIsRetriedEveryIntervalEachTimeFromHead) {
    auto task = std::make_unique<DFile>();
    LoopbackServer gone;
    ASSERT_TRUE(gone.Start());
    const QString url = gone.BaseUrl() + "/f.bin";
    gone.Stop(); // nothing listens there now
    task->InitializeAll(0, url, QString());
    task->SetRetryInterval(100ms);
    std::thread worker([&] { Start(*task); });
    worker.join();
    ASSERT_TRUE(WaitUntil([&] { return events.Ends >= 3; }, 10s));
    EXPECT_FALSE(task->HasFinished);
    task->PauseDownloading();
    const int ends = events.Ends;
    Wait(400ms);
    EXPECT_LE(events.Ends, ends + 1) << "retries went on after the pause";
}

TEST_F(AttemptTest, RedirectChainIsFollowed) {
    const QByteArray content = vorn::test::RandomBytes(50'000, 7);
    server.SetContent("/real.bin", content);
    server.SetFault("/a", [&](const ServerRequest&) { return ServerFault::Redirect("/b"); });
    server.SetFault("/b", [&](const ServerRequest&) {
        return ServerFault::Redirect((server.BaseUrl() + "/real.bin").toUtf8());
    });
    auto task = MakeTask("/a");
    RunAttempt(*task);
    EXPECT_TRUE(task->HasFinished);
    EXPECT_EQ(ReadFile(task->FileName), content);
    EXPECT_EQ(RangeOfLast("GET", "/real.bin"), QByteArray("bytes=0-"));
}

TEST_F(AttemptTest, HeadWithoutLengthIsProbedAgainAndNeverFetched) {
    server.SetContent("/f.bin", QByteArray(1000, 'x'));
    server.SetFault("/f.bin",
                    [](const ServerRequest&) { return ServerFault::Just(K::HeadWithoutLength); });
    auto task = MakeTask("/f.bin");
    RunAttempt(*task);
    EXPECT_EQ(task->TotalSize, -1);
    EXPECT_EQ(server.CountRequests("GET", "/f.bin"), 0);
    EXPECT_FALSE(task->HasFinished);
    EXPECT_TRUE(RetryArmed(*task));
}

TEST_F(AttemptTest, EmptyFileIsCompleteOnceItExists) {
    server.SetContent("/empty.txt", QByteArray());
    auto task = MakeTask("/empty.txt");
    RunAttempt(*task);
    EXPECT_EQ(task->TotalSize, 0);
    EXPECT_TRUE(QFileInfo::exists(task->FileName));
    EXPECT_TRUE(task->HasFinished);
    EXPECT_EQ(server.CountRequests("GET", "/empty.txt"), 0);
    EXPECT_FALSE(RetryArmed(*task));
}

// A task completed earlier, whose folder changed: a failed HEAD must not report the
// (now missing) file complete on the strength of the old sizes.
TEST_F(AttemptTest, AttemptEndedByAnErrorNeverMarksTheTaskFinished) {
    server.SetContent("/f.bin", QByteArray(10'000, 'x'));
    auto task = MakeTask("/f.bin");
    RunAttempt(*task);
    ASSERT_TRUE(task->HasFinished);
    task->HasFinished = false;
    SavePath = dir.path() + "/other/";
    task->ResetSaveFilePath();
    server.RemoveContent("/f.bin");
    RunAttempt(*task);
    EXPECT_FALSE(task->HasFinished);
    EXPECT_TRUE(RetryArmed(*task));
}

TEST_F(AttemptTest, UnsafeNameFailsWithoutTouchingTheDisk) {
    server.SetContent("/dl/..", QByteArray(100, 'x'));
    auto task = MakeTask("/dl/..");
    ASSERT_FALSE(task->HasSafeFileName());
    RunAttempt(*task);
    EXPECT_EQ(events.Ends, 1);
    EXPECT_FALSE(task->HasFinished);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// A file held by one attempt cannot be opened by a second one on the same task.
TEST_F(AttemptTest, SecondAttemptOnABusyFileFailsWithoutWriting) {
    const QByteArray partial(50'000, 'p');
    server.SetContent("/f.bin", QByteArray(100'000, 'x'));
    auto task = MakeTask("/f.bin");
    ASSERT_TRUE(WriteFile(task->FileName, partial));
    vorn::LockedFile holder;
    ASSERT_TRUE(holder.Open(task->FileName, vorn::LockedFile::Mode::WriteExclusive));
    RunAttempt(*task);
    EXPECT_EQ(server.CountRequests("GET", "/f.bin"), 0);
    EXPECT_FALSE(task->HasFinished);
    EXPECT_TRUE(RetryArmed(*task));
    EXPECT_EQ(ReadFile(task->FileName), partial);
}

// Sizes past 4 GiB are carried in full: the length from HEAD, the resume offset and
// the write position. The partial file is sparse and the served file is generated.
TEST_F(AttemptTest, ResumeBeyond4GiB) {
    const qint64 total = (qint64(1) << 32) + (qint64(1) << 30) + 12345;
    const qint64 onDisk = total - 10'000;
    server.SetPatternContent("/huge.bin", total);
    auto task = MakeTask("/huge.bin");
    {
        const int fd =
            ::open(QFile::encodeName(task->FileName).constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, onDisk), 0);
        ::close(fd);
    }
    RunAttempt(*task);
    EXPECT_EQ(task->TotalSize, total);
    EXPECT_EQ(RangeOfLast("GET", "/huge.bin"), "bytes=" + QByteArray::number(onDisk - 4096) + "-");
    EXPECT_TRUE(task->HasFinished);
    QFile f(task->FileName);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.size(), total);
    ASSERT_TRUE(f.seek(onDisk - 4096));
    const QByteArray tail = f.readAll();
    ASSERT_EQ(tail.size(), 14'096);
    for (qint64 i = 0; i < tail.size(); ++i)
        ASSERT_EQ(tail[i], LoopbackServer::PatternByte(onDisk - 4096 + i)) << "at " << i;
}

// A write that fails (the file-size limit stands in for a full disk) ends the attempt
// with the bytes before it intact; a later attempt completes the file.
TEST_F(AttemptTest, FailedWriteKeepsWhatWasWrittenAndTheRetryCompletes) {
    const QByteArray content = vorn::test::RandomBytes(1'000'000, 8);
    server.SetContent("/f.bin", content);
    auto task = MakeTask("/f.bin", 10s);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 300'000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    RunAttempt(*task);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);

    EXPECT_FALSE(task->HasFinished);
    EXPECT_TRUE(RetryArmed(*task));
    const QByteArray kept = ReadFile(task->FileName);
    EXPECT_GT(kept.size(), 0);
    EXPECT_LE(kept.size(), 300'000);
    EXPECT_EQ(kept, content.left(kept.size()));

    task->PauseDownloading(); // cancel the pending retry; run the next attempt here
    RunAttempt(*task);
    EXPECT_TRUE(task->HasFinished);
    EXPECT_EQ(ReadFile(task->FileName), content);
}

// ---------------------------------------------------------------------------------------
// The digest check.

class CheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        SavePath = dir.path() + QLatin1Char('/');
    }
    std::unique_ptr<DFile> MakeTask(const QString& digest) {
        auto task = std::make_unique<DFile>();
        task->InitializeAll(0, QStringLiteral("http://h/file.bin"), digest);
        task->HasFinished = true;
        return task;
    }
    int Check(DFile& task) {
        int calls = 0;
        task.CheckMD5([&](DFile* f) {
            EXPECT_EQ(f, &task);
            ++calls;
        });
        return calls;
    }
    QTemporaryDir dir;
    const QByteArray content = "The quick brown fox jumps over the lazy dog";
    const QString digest = QStringLiteral("9e107d9d372bb6826bd81d3542a419d6");
};

TEST_F(CheckTest, MatchingFileIsKept) {
    auto task = MakeTask(digest);
    ASSERT_TRUE(WriteFile(task->FileName, content));
    EXPECT_EQ(Check(*task), 1);
    EXPECT_TRUE(task->CheckMD5Result);
    EXPECT_TRUE(task->HasFinished);
    EXPECT_TRUE(QFileInfo::exists(task->FileName));
}

TEST_F(CheckTest, MismatchDeletesTheFile) {
    // An upper-case digest in the list never matches: digests compare case-sensitively.
    for (const QString& listed :
         {QStringLiteral("00000000000000000000000000000000"), digest.toUpper()}) {
        auto task = MakeTask(listed);
        ASSERT_TRUE(WriteFile(task->FileName, content));
        EXPECT_EQ(Check(*task), 1);
        EXPECT_FALSE(task->CheckMD5Result);
        EXPECT_FALSE(task->HasFinished);
        EXPECT_FALSE(QFileInfo::exists(task->FileName)) << listed.toStdString();
    }
}

TEST_F(CheckTest, FileThatCannotBeReadReportsAFailedCheckAndIsKept) {
    auto missing = MakeTask(digest);
    EXPECT_EQ(Check(*missing), 1);
    EXPECT_FALSE(missing->CheckMD5Result);
    EXPECT_FALSE(missing->HasFinished);

    auto busy = MakeTask(digest);
    ASSERT_TRUE(WriteFile(busy->FileName, content));
    vorn::LockedFile writer;
    ASSERT_TRUE(writer.Open(busy->FileName, vorn::LockedFile::Mode::WriteExclusive));
    EXPECT_EQ(Check(*busy), 1);
    EXPECT_FALSE(busy->CheckMD5Result);
    EXPECT_FALSE(busy->HasFinished);
    EXPECT_EQ(ReadFile(busy->FileName), content) << "a file in use is never deleted";
}

} // namespace
