// The download task: its record, one attempt with resume, pause and retry against a
// loopback server that misbehaves on request, and the digest check.
#include "EventLoopWait.h"
#include "LoopbackServer.h"
#include "MD5.h"
#include "uBatchTasks.h"
#include "uDFile.h"
#include "uDownloadList.h"
#include "uLockedFile.h"
#include "uThreadSet.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <atomic>
#include <csignal>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#endif
#ifdef __linux__
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;
using vorn::LoopbackServer;
using vorn::ServerFault;
using vorn::ServerRequest;
using vorn::Wait;
using vorn::WaitUntil;
using vorn::test::MakeHardLink;
using vorn::test::MakeSymlink;
using vorn::test::ReadFile;
using vorn::test::WriteFile;
using K = ServerFault::Kind;

#ifdef __linux__
namespace {

// Every file this process flushed with fsync, by its path.
QStringList& SyncedFiles() {
    static QStringList files;
    return files;
}
std::mutex syncedLock;

} // namespace

// Stands in for the C library's fsync in this test program (the core links to it from
// here), to see which files the attempts flush.
extern "C" int fsync(int fd) noexcept {
    const QString path = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
    {
        std::lock_guard lock(syncedLock);
        SyncedFiles().append(path);
    }
    return int(::syscall(SYS_fsync, fd));
}
#endif

namespace {

// ---------------------------------------------------------------------------------------
// The record: local names and the executable flag.

// The rules every front end and tool applies to a listed name, in the file system's case.
TEST(NameRules, WhatMayBeSavedAndWhichNamesAreOneFile) {
    const bool folds = vorn::FileNameCase() == Qt::CaseInsensitive;
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const struct {
        QString name;
        bool safe;
        bool program;
    } cases[] = {
        {"data.pak", true, false},
        {"", false, false},
        {".", false, false},
        {"..", false, false},
        {"a/b.pak", false, false},
        {"a\\b.pak", false, false}, // a path where the list may be read too
        {QStringLiteral("a") + QChar(0) + "b", false, false},
        {"a\nb.pak", false, false},
        {QStringLiteral("a") + QChar(0x7f) + "b", false, false},
        {QStringLiteral("a") + QChar(0x85) + "b", false, false},
        {QStringLiteral("setup") + QChar(0x202e) + "gpj.exe", false, false},
        {"中文 名字.pak", true, false},
        {"big file+200.bin", true, false},
        {"DownloadVorn.ini", false, false},
        {"big.pak.vorn-pieces", false, false}, // where a partial file keeps its ranges
        {"big.vorn-pieces.pak", true, false},
        {"downloadvorn.INI", !folds, false},
        {self, false, false}, // the running program itself
        {"DownloadVorn", true, true},
        {"vorn.exe", true, true},
        {"VORN", true, folds},
        {"vorn.bin", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vorn::IsSafeFileName(c.name), c.safe) << c.name.toStdString();
        EXPECT_EQ(vorn::IsProgramName(c.name), c.program) << c.name.toStdString();
    }
    EXPECT_EQ(vorn::FoldedName("Data.PAK") == vorn::FoldedName("data.pak"), folds);
    EXPECT_EQ(vorn::FoldedName("数据.pak"), QStringLiteral("数据.pak"));
}

#ifdef Q_OS_WIN
constexpr bool OnWindows = true;
#else
constexpr bool OnWindows = false;
#endif

// Windows' own rules hold on every system: a list means the same to every player, and on
// Windows these names open a device, name a stream of another file, lose their last dot
// (over the program) or stand for another file's short name.
TEST(NameRules, WindowsNamesAreRefusedEverywhere) {
    using vorn::NameFault;
    const struct {
        QString name;
        NameFault fault;
    } cases[] = {
        {"CON", NameFault::DeviceName},
        {"con.pak", NameFault::DeviceName},
        {"Nul.tar.gz", NameFault::DeviceName},
        {"NUL .txt", NameFault::DeviceName},
        {"aux", NameFault::DeviceName},
        {"PRN.ini", NameFault::DeviceName},
        {"COM1.bin", NameFault::DeviceName},
        {"lpt9", NameFault::DeviceName},
        {QStringLiteral("COM") + QChar(0xb9) + ".log", NameFault::DeviceName},
        {"CONOUT$", NameFault::DeviceName},
        {"COM0.bin", NameFault::None},
        {"COM10.bin", NameFault::None},
        {"LPT.bin", NameFault::None},
        {"console.pak", NameFault::None},
        {"icon.png", NameFault::None},
        {"vorn.exe.", NameFault::TrailingDotOrSpace},
        {"data.pak ", NameFault::TrailingDotOrSpace},
        {"...", NameFault::TrailingDotOrSpace},
        {"data.pak:Zone.Identifier", NameFault::StreamName},
        {"C:evil.exe", NameFault::StreamName},
        {"setup.exe::$DATA", NameFault::StreamName},
        {"DOWNLO~1.INI", NameFault::ShortNameAlias},
        {"setup~12", NameFault::ShortNameAlias},
        {"ab~1.pak", NameFault::ShortNameAlias},
        {"backup~.pak", NameFault::None},
        {"longer-stem~1.pak", NameFault::None},
        {"DOWNLO~1.pack", NameFault::None},
        {"~1.pak", NameFault::None},
        {"..\\..\\evil.exe", NameFault::Separator},
        {"dir/CON", NameFault::Separator},
        {" leading space.pak", NameFault::None},
        {".hidden", NameFault::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vorn::CheckFileName(c.name), c.fault) << c.name.toStdString();
        EXPECT_EQ(vorn::CheckFileName(c.name, vorn::NameRules::Portable), c.fault)
            << c.name.toStdString();
    }
    // What Windows cannot store at all: refused there, and in a publisher's list everywhere;
    // elsewhere the downloader saves it as before (a "?" in a name comes encoded, %3F).
    for (const QString name : {"a*b.pak", "data.pak?v=2", "\"a\".pak", "a<b>.pak", "a|b.pak"}) {
        EXPECT_EQ(vorn::CheckFileName(name, vorn::NameRules::Portable),
                  vorn::NameFault::WindowsCharacter)
            << name.toStdString();
        EXPECT_EQ(vorn::CheckFileName(name) == vorn::NameFault::None, !OnWindows)
            << name.toStdString();
    }
    // What a publisher's list must keep apart whatever system makes it.
    EXPECT_EQ(vorn::PortableFoldedName("Data.PAK"), vorn::PortableFoldedName("data.pak"));
    EXPECT_NE(vorn::PortableFoldedName("data1.pak"), vorn::PortableFoldedName("data2.pak"));
}

TEST(DFileRecord, FileNameIsTheLastUrlSegmentUnderTheSaveFolder) {
    const struct {
        const char* savePath;
        const char* url;
        QString fileName;
        bool executable;
        bool safe;
    } cases[] = {
        {"/games/", "http://h/dl/setup.exe", "/games/setup.exe", true, true},
        {"/games/", "http://h/dl/SETUP.EXE", "/games/SETUP.EXE", true, true},
        // The last segment, percent-decoded as UTF-8; every rule applies to the decoded
        // name.
        {"/games/", "http://h/dl/a%20b.bin", "/games/a b.bin", false, true},
        {"/games/", "http://h/dl/big%20file%2B200.bin", "/games/big file+200.bin", false, true},
        {"/games/", "http://h/dl/a+b.bin", "/games/a+b.bin", false, true},
        {"/games/", "http://h/dl/%E4%B8%AD%E6%96%87%20%E5%90%8D%E5%AD%97.pak",
         "/games/中文 名字.pak", false, true},
        {"/games/", "http://h/dl/中文.pak", "/games/中文.pak", false, true},
        {"/games/", "http://h/dl/100%25.bin", "/games/100%.bin", false, true},
        {"/games/", "http://h/dl/50%.bin", "/games/50%.bin", false, true},
        {"/games/", "http://h/dl/%zz%4.bin", "/games/%zz%4.bin", false, true},
        {"/games/", "http://h/dl/setup%2Eexe", "/games/setup.exe", true, true},
        {"/games/", "http://h/dl/..%2Fup.bin", "/games/../up.bin", false, false},
        {"/games/", "http://h/dl/a%5Cb.bin", "/games/a\\b.bin", false, false},
        {"/games/", "http://h/dl/%2E%2E", "/games/..", false, false},
        {"/games/", "http://h/dl/%2e", "/games/.", false, false},
        {"/games/", "http://h/dl/a%00b", QStringLiteral("/games/a\0b"), false, false},
        {"/games/", "http://h/dl/a%0Ab", "/games/a\nb", false, false},
        {"/games/", "http://h/dl/DownloadVorn%2Eini", "/games/DownloadVorn.ini", false, false},
        // Bytes that are not UTF-8 (a stray byte, an overlong "/", an encoded surrogate)
        // are refused; the name keeps its text.
        {"/games/", "http://h/dl/%FF.bin", "/games/%FF.bin", false, false},
        {"/games/", "http://h/dl/%C0%AFx.bin", "/games/%C0%AFx.bin", false, false},
        {"/games/", "http://h/dl/%ED%A0%80.bin", "/games/%ED%A0%80.bin", false, false},
        {"/games/", "plain.bin", "/games/plain.bin", false, true},
        // A query and a fragment are not part of the name, whatever they hold.
        {"/games/", "http://h/dl/data.pak?v=2", "/games/data.pak", false, true},
        {"/games/", "http://h/dl/a.bin#part", "/games/a.bin", false, true},
        {"/games/", "http://h/dl/q.pak?a=1/b/c", "/games/q.pak", false, true},
        {"/games/", "http://h/dl/setup.exe?x#y?z", "/games/setup.exe", true, true},
        {"/games/", "http://h/dl/?v=2", "/games/", false, false},
        {"/games", "http://h/x.bin", "/games/x.bin", false, true}, // no separator: still the folder
        {"/games/", "http://h/dl/", "/games/", false, false},
        {"/games/", "http://h/dl/..", "/games/..", false, false},
        {"/games/", "http://h/dl/.", "/games/.", false, false},
        {"/games.exe/", "http://h/dl/readme", "/games.exe/readme", false, true},
    };
    for (const auto& c : cases) {
        DFile task(QString::fromUtf8(c.savePath));
        task.InitializeAll(3, QString::fromUtf8(c.url), QStringLiteral("md5"));
        EXPECT_EQ(task.FileName, c.fileName) << c.url;
        EXPECT_EQ(task.IsExecutableFile, c.executable) << c.url;
        EXPECT_EQ(task.HasSafeFileName(), c.safe) << c.url;
        EXPECT_EQ(task.DownloadInd, 3);
        EXPECT_FALSE(task.HasFinished());
        EXPECT_FALSE(task.CheckMD5Result);
    }
}

TEST(DFileRecord, ResetSaveFilePathMovesTheNameToTheNewFolder) {
    DFile task(QStringLiteral("/a/"));
    task.InitializeAll(0, QStringLiteral("http://h/x.bin"), QString());
    EXPECT_EQ(task.FileName, QStringLiteral("/a/x.bin"));
    task.ResetSaveFilePath(QStringLiteral("/b/"));
    EXPECT_EQ(task.FileName, QStringLiteral("/b/x.bin"));
    EXPECT_EQ(task.SaveFolder(), QStringLiteral("/b/"));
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
        folder = dir.path() + QLatin1Char('/');
    }

    // A task for `path` on the server, saved in `folder`, with short time-outs.
    std::unique_ptr<DFile> MakeTask(const QByteArray& path) {
        auto task = std::make_unique<DFile>(folder);
        task->InitializeAll(0, server.BaseUrl() + QString::fromUtf8(path), QString());
        vorn::HttpSettings s;
        s.ConnectTimeout = 2s;
        s.ReadTimeout = 1s;
        task->SetHttpSettings(s);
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
                                                                                  f->CurrentSize());
                                  ++events.Workings;
                              },
                              [this](DFile*) {
                                  if (std::this_thread::get_id() == mainThread)
                                      ++events.EndsOnTheMainThread;
                                  ++events.Ends;
                              },
                              [](DFile*) { ADD_FAILURE() << "WorkErr called"; });
    }

    // After an attempt: whether its end is worth another attempt (the batch retries
    // such ends).
    static bool WorthRetrying(const DFile& task) { return task.LastAttempt().WorthRetrying; }

    QByteArray RangeOfLast(const QByteArray& method, const QByteArray& path) {
        QByteArray range = "(none)";
        for (const auto& r : server.Requests())
            if (r.Method == method && r.Path == path)
                range = r.Range;
        return range;
    }

    LoopbackServer server;
    QTemporaryDir dir;
    QString folder; // where MakeTask's tasks save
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
    EXPECT_EQ(task->CurrentSize(), 1'000'000);
    EXPECT_TRUE(task->HasFinished());
    EXPECT_FALSE(task->IsDownloading);
    EXPECT_EQ(ReadFile(task->FileName), content);
    EXPECT_EQ(events.Begins, 1);
    EXPECT_GE(events.Workings, 1);
    EXPECT_EQ(events.Ends, 1);
    EXPECT_FALSE(WorthRetrying(*task));
}

// The last 4096 bytes on disk are fetched again: here they never reached the disk
// (zeros, as after a power loss), and must end up replaced by the served bytes. The
// bytes on disk count as there from the first report: the progress never goes back.
TEST_F(AttemptTest, ResumeStartsAtMost4096BytesBeforeTheEndOfThePartialFile) {
    const QByteArray content = vorn::test::RandomBytes(20'000, 2);
    server.SetContent("/f.bin", content);
    // Small pieces, so the first report comes while the overlap is still being compared.
    server.SetFault("/f.bin", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::Trickle(1024, 1ms) : ServerFault{};
    });
    const struct {
        qint64 onDisk;
        qint64 resumeAt;
    } cases[] = {{12'000, 7'904}, {3'000, 0}, {4'096, 0}, {4'097, 1}};
    for (const auto& c : cases) {
        auto task = MakeTask("/f.bin");
        QByteArray partial = content.left(c.onDisk);
        const qint64 tail = std::min<qint64>(4096, c.onDisk);
        partial.replace(c.onDisk - tail, tail, QByteArray(tail, '\0'));
        ASSERT_TRUE(WriteFile(task->FileName, partial));
        events.FirstWorkingSize = -1;

        RunAttempt(*task);

        EXPECT_EQ(RangeOfLast("GET", "/f.bin"), "bytes=" + QByteArray::number(c.resumeAt) + "-")
            << "on disk " << c.onDisk;
        EXPECT_GE(events.FirstWorkingSize, c.onDisk)
            << "the bytes fetched again to compare were counted twice (the bar went back)";
        EXPECT_TRUE(task->HasFinished());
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
        EXPECT_TRUE(task->HasFinished());
        EXPECT_EQ(task->CurrentSize(), onDisk);
        EXPECT_EQ(events.Ends, 1);
        EXPECT_EQ(QFileInfo(task->FileName).size(), onDisk) << "nothing written";
        EXPECT_FALSE(WorthRetrying(*task));
    }
}

TEST_F(AttemptTest, DropMidBodyIsRetriedAndTheFileEndsExactlyAsServed) {
    const QByteArray content = vorn::test::RandomBytes(1'000'000, 3);
    server.SetContent("/f.bin", content);
    server.SetFault("/f.bin", [](const ServerRequest& r) {
        // The first GET (request 0 is the HEAD) drops after 300 000 bytes.
        return r.Method == "GET" && r.Index == 1 ? ServerFault::DropAfter(300'000) : ServerFault{};
    });
    auto task = MakeTask("/f.bin");
    RunAttempt(*task);
    EXPECT_FALSE(task->HasFinished());
    EXPECT_TRUE(WorthRetrying(*task));
    EXPECT_EQ(QFileInfo(task->FileName).size(), 300'000) << "the bytes received stay";
    EXPECT_EQ(ReadFile(task->FileName), content.left(300'000));

    RunAttempt(*task); // the retry
    EXPECT_TRUE(task->HasFinished());
    EXPECT_EQ(RangeOfLast("GET", "/f.bin"), QByteArray("bytes=295904-"));
    EXPECT_EQ(ReadFile(task->FileName), content);
    EXPECT_FALSE(WorthRetrying(*task));
}

TEST_F(AttemptTest, PauseKeepsTheBytesWritten) {
    const QByteArray content = vorn::test::RandomBytes(1'000'000, 4);
    server.SetContent("/f.bin", content);
    server.SetFault("/f.bin",
                    [](const ServerRequest&) { return ServerFault::Trickle(8 * 1024, 10ms); });
    auto task = MakeTask("/f.bin");
    std::thread worker([&] { Start(*task); });
    ASSERT_TRUE(WaitUntil([&] { return task->CurrentSize() > 100'000; }));
    EXPECT_TRUE(task->IsDownloading);
    task->PauseDownloading();
    worker.join();

    EXPECT_EQ(events.Ends, 1);
    EXPECT_FALSE(task->HasFinished());
    EXPECT_FALSE(task->IsDownloading);
    const QByteArray kept = ReadFile(task->FileName);
    EXPECT_GT(kept.size(), 100'000);
    EXPECT_LT(kept.size(), content.size());
    EXPECT_EQ(kept, content.left(kept.size())) << "the bytes written so far are intact";

    EXPECT_EQ(task->LastAttempt().Result, TAttemptResult::Paused);
    EXPECT_FALSE(WorthRetrying(*task)) << "a pause is not a failure to retry";

    // Continue: the next attempt resumes 4096 bytes before the end of what is kept.
    server.ClearFaults();
    RunAttempt(*task);
    EXPECT_EQ(RangeOfLast("GET", "/f.bin"),
              "bytes=" + QByteArray::number(kept.size() - 4096) + "-");
    EXPECT_TRUE(task->HasFinished());
    EXPECT_EQ(ReadFile(task->FileName), content);
}

// A pause that comes while the attempt still waits for its HEAD answer is not lost:
// the attempt ends without a GET and arms no retry.
TEST_F(AttemptTest, PauseWhileProbingStopsTheAttempt) {
    server.SetContent("/f.bin", QByteArray(100'000, 'x'));
    server.SetFault("/f.bin", [](const ServerRequest& r) {
        return r.Method == "HEAD" ? ServerFault::Just(K::NeverAnswer) : ServerFault{};
    });
    auto task = MakeTask("/f.bin");
    std::thread worker([&] { Start(*task); });
    ASSERT_TRUE(WaitUntil([&] { return server.CountRequests("HEAD", "/f.bin") == 1; }));
    task->PauseDownloading();
    worker.join();
    EXPECT_EQ(events.Ends, 1);
    EXPECT_EQ(server.CountRequests("GET", "/f.bin"), 0);
    EXPECT_EQ(task->LastAttempt().Result, TAttemptResult::Paused);
    EXPECT_FALSE(WorthRetrying(*task));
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
    EXPECT_TRUE(task->HasFinished());
    EXPECT_EQ(task->CurrentSize(), 200'000);
    EXPECT_EQ(ReadFile(task->FileName), content);
}

// Answers that do not fit the request fail the attempt and leave the file untouched.
// A partial file is kept as it was; without one, no empty file is left under the name.
TEST_F(AttemptTest, AnswersThatDoNotFitFailAndLeaveTheFileUntouched) {
    const QByteArray content = vorn::test::RandomBytes(200'000, 6);
    server.SetContent("/f.bin", content);
    const QByteArray partial = content.left(150'000);
    const struct {
        const char* name;
        ServerFault fault;
    } cases[] = {
        {"206 starting elsewhere", ServerFault::ShiftedRange(100)},
        {"403 to the GET", ServerFault::Answer(403)},
        {"404 to the GET", ServerFault::Answer(404)},
        {"500 to the GET", ServerFault::Answer(500)},
        {"dropped before any byte", ServerFault::DropAfter(0)},
        {"a length that is no number", ServerFault::LengthLines("Content-Length: 1e5\r\n")},
    };
    for (const auto& c : cases) {
        for (const bool hadPartial : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (hadPartial ? ", partial file" : ", no file"));
            server.SetFault("/f.bin", [&](const ServerRequest& r) {
                return r.Method == "GET" ? c.fault : ServerFault{};
            });
            auto task = MakeTask("/f.bin");
            QFile::remove(task->FileName);
            if (hadPartial) {
                ASSERT_TRUE(WriteFile(task->FileName, partial));
            }
            events.Ends = 0;
            RunAttempt(*task);
            EXPECT_FALSE(task->HasFinished());
            if (hadPartial) {
                EXPECT_EQ(ReadFile(task->FileName), partial);
            } else {
                EXPECT_FALSE(QFileInfo::exists(task->FileName)) << "an empty file was left";
            }
            EXPECT_EQ(events.Ends, 1);
            EXPECT_TRUE(WorthRetrying(*task));
        }
    }
}

// What the client refuses by its own rules is refused for good: an address or a redirect
// of another scheme than http or https. One attempt, no retry, nothing created.
TEST_F(AttemptTest, AnotherSchemeIsRefusedAtOnce) {
    server.SetFault("/away.bin", [](const ServerRequest&) {
        return ServerFault::Redirect("ftp://127.0.0.1/away.bin");
    });
    const QString urls[] = {server.BaseUrl() + "/away.bin",
                            QStringLiteral("ftp://127.0.0.1:%1/f.bin").arg(server.Port()),
                            QStringLiteral("file:///etc/hostname")};
    for (const QString& url : urls) {
        SCOPED_TRACE(url.toStdString());
        auto task = std::make_unique<DFile>(folder);
        task->InitializeAll(0, url, QString());
        ASSERT_TRUE(task->HasSafeFileName());
        RunAttempt(*task);
        const TAttemptEnd end = task->LastAttempt();
        EXPECT_EQ(end.Result, TAttemptResult::Failed);
        EXPECT_EQ(end.Error, TTaskError::Http);
        EXPECT_EQ(end.Http.Cause, vorn::HttpCause::UnsupportedScheme)
            << end.Http.Message.toStdString();
        EXPECT_FALSE(end.WorthRetrying);
        EXPECT_FALSE(QFileInfo::exists(task->FileName));
    }
    EXPECT_EQ(server.CountRequests("GET", "/away.bin"), 0);
}

TEST_F(AttemptTest, FailuresBeforeTheTransferArmTheRetryAndCreateNothingOnHeadFailure) {
    server.SetContent("/ok.bin", QByteArray(1000, 'x'));
    server.SetFault("/loop", [&](const ServerRequest&) {
        return ServerFault::Redirect((server.BaseUrl() + "/loop").toUtf8());
    });
    server.SetFault("/silent",
                    [](const ServerRequest&) { return ServerFault::Just(K::NeverAnswer); });
    server.SetFault("/down", [](const ServerRequest&) { return ServerFault::Answer(500); });
    const struct {
        const char* path;
        vorn::HttpStatus status;
    } cases[] = {
        {"/missing", vorn::HttpStatus::HttpError},
        {"/down", vorn::HttpStatus::HttpError},
        {"/loop", vorn::HttpStatus::TooManyRedirects},
        {"/silent", vorn::HttpStatus::TimedOut},
    };
    for (const auto& c : cases) {
        auto task = MakeTask(c.path);
        events.Ends = 0;
        RunAttempt(*task);
        EXPECT_EQ(events.Ends, 1) << c.path;
        EXPECT_FALSE(task->HasFinished()) << c.path;
        EXPECT_FALSE(QFileInfo::exists(task->FileName)) << c.path;
        EXPECT_TRUE(WorthRetrying(*task)) << c.path;
        const TAttemptEnd end = task->LastAttempt();
        EXPECT_EQ(end.Result, TAttemptResult::Failed) << c.path;
        EXPECT_EQ(end.Error, TTaskError::Http) << c.path;
        EXPECT_EQ(end.Http.Status, c.status) << c.path;
        EXPECT_TRUE(end.WorthRetrying) << c.path;
    }
}

// A server that takes the connection and hangs up without a word: each attempt starts
// over with a HEAD, and no GET is ever sent.
TEST_F(AttemptTest, UnreachableServerIsAskedEachTimeFromHead) {
    server.SetFault("/f.bin", [](const ServerRequest&) { return ServerFault::Just(K::HangUp); });
    auto task = MakeTask("/f.bin");
    for (int i = 0; i < 3; ++i) {
        RunAttempt(*task);
        EXPECT_FALSE(task->HasFinished());
        EXPECT_EQ(task->LastAttempt().Error, TTaskError::Http);
        EXPECT_TRUE(WorthRetrying(*task));
    }
    const auto requests = server.Requests();
    ASSERT_GE(requests.size(), 3u);
    for (const auto& r : requests)
        EXPECT_EQ(r.Method, QByteArray("HEAD")) << "request " << r.Index;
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
    EXPECT_TRUE(task->HasFinished());
    EXPECT_EQ(ReadFile(task->FileName), content);
    EXPECT_EQ(RangeOfLast("GET", "/real.bin"), QByteArray("bytes=0-"));
}

// A HEAD that gives no usable length (none stated, or HEAD refused) leaves the length to
// the ranged GET's answer: a 206's total, a 200's length, a 416's "*/N". The file is
// resumed or started over as the answer says, never appended to.
TEST_F(AttemptTest, HeadWithoutAUsableLengthTakesTheSizeFromTheRangedGet) {
    const QByteArray content = vorn::test::RandomBytes(1'000'000, 40);
    const auto onHead = [](ServerFault headFault, ServerFault getFault = {}) {
        return [headFault, getFault](const ServerRequest& r) {
            return r.Method == "HEAD" ? headFault : getFault;
        };
    };
    const ServerFault noLength = ServerFault::Just(K::HeadWithoutLength);
    const struct {
        const char* name;
        QByteArray served;
        LoopbackServer::FaultPolicy fault;
        qint64 partial; // bytes of the served file on disk before the attempt
        QByteArray range;
    } cases[] = {
        {"HEAD without a length", content, onHead(noLength), 0, "bytes=0-"},
        {"HEAD 403", content, onHead(ServerFault::Answer(403)), 0, "bytes=0-"},
        {"HEAD 405", content, onHead(ServerFault::Answer(405)), 0, "bytes=0-"},
        {"HEAD 501", content, onHead(ServerFault::Answer(501)), 0, "bytes=0-"},
        {"resumed", content, onHead(ServerFault::Answer(405)), 600'000, "bytes=595904-"},
        {"range ignored: started over", content,
         onHead(noLength, ServerFault::Just(K::IgnoreRange)), 600'000, "bytes=595904-"},
        {"an empty file: 416", QByteArray(), onHead(noLength), 0, "bytes=0-"},
        {"an empty file: empty 200", QByteArray(),
         onHead(noLength, ServerFault::Just(K::IgnoreRange)), 0, "bytes=0-"},
        {"all of it on disk: 416", content.left(3000), onHead(noLength), 3000, "bytes=0-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetContent("/f.bin", c.served);
        server.SetFault("/f.bin", c.fault);
        auto task = MakeTask("/f.bin");
        QFile::remove(task->FileName);
        if (c.partial > 0) {
            ASSERT_TRUE(WriteFile(task->FileName, c.served.left(c.partial)));
        }
        events.Ends = 0;
        RunAttempt(*task);
        EXPECT_EQ(RangeOfLast("GET", "/f.bin"), c.range);
        EXPECT_EQ(task->TotalSize, c.served.size());
        EXPECT_TRUE(task->HasFinished());
        EXPECT_EQ(ReadFile(task->FileName), c.served);
        EXPECT_TRUE(QFileInfo(task->FileName).isFile());
        EXPECT_EQ(events.Ends, 1);
        EXPECT_FALSE(WorthRetrying(*task));
    }
}

// Without a length from HEAD, an answer that states none either could end anywhere: it is
// refused before a byte is written, and the partial file stays as it was.
TEST_F(AttemptTest, NoLengthFromHeadOrGetLeavesThePartialFileAlone) {
    const QByteArray content = vorn::test::RandomBytes(100'000, 41);
    server.SetContent("/f.bin", content);
    const QByteArray partial = content.left(50'000);
    for (const K getFault : {K::UnknownTotal, K::WholeUnsized}) {
        server.SetFault("/f.bin", [getFault](const ServerRequest& r) {
            return ServerFault::Just(r.Method == "HEAD" ? K::HeadWithoutLength : getFault);
        });
        auto task = MakeTask("/f.bin");
        ASSERT_TRUE(WriteFile(task->FileName, partial));
        RunAttempt(*task);
        EXPECT_FALSE(task->HasFinished()) << int(getFault);
        EXPECT_EQ(ReadFile(task->FileName), partial) << int(getFault);
        const TAttemptEnd end = task->LastAttempt();
        EXPECT_EQ(end.Error, TTaskError::Http) << int(getFault);
        EXPECT_EQ(end.Http.Status, vorn::HttpStatus::BadAnswer) << int(getFault);
        EXPECT_TRUE(end.WorthRetrying) << int(getFault);
        task->PauseDownloading();
    }
}

// The file changed on the server between the HEAD and the GET: the GET's answer states
// another length. From a resume point the same attempt starts the file over from 0; from
// 0 it simply takes the new length.
TEST_F(AttemptTest, AnotherTotalInTheAnswerStartsTheFileOverInTheSameAttempt) {
    const QByteArray oldVersion = vorn::test::RandomBytes(1'000'000, 42);
    const QByteArray grown = vorn::test::RandomBytes(1'200'000, 43);
    const QByteArray shrunk = vorn::test::RandomBytes(500'000, 44);
    // The bytes on disk match the served file where they overlap: only the total tells.
    const struct {
        const char* name;
        QByteArray served;
        qint64 headSays;
        QByteArray onDisk;
        QList<QByteArray> ranges;
    } cases[] = {
        {"206 with a larger total",
         grown,
         1'000'000,
         grown.left(600'000),
         {"bytes=595904-", "bytes=0-"}},
        {"206 with a smaller total",
         shrunk,
         1'000'000,
         shrunk.left(300'000),
         {"bytes=295904-", "bytes=0-"}},
        {"416: the file shrank under the resume point",
         shrunk,
         1'000'000,
         oldVersion.left(600'000),
         {"bytes=595904-", "bytes=0-"}},
        {"from 0: the new length is taken", grown, 1'000'000, {}, {"bytes=0-"}},
        {"from 0 over a small partial file",
         shrunk,
         1'000'000,
         oldVersion.left(3000),
         {"bytes=0-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetContent("/f.bin", c.served);
        const QByteArray headLength = "Content-Length: " + QByteArray::number(c.headSays) + "\r\n";
        server.SetFault("/f.bin", [headLength](const ServerRequest& r) {
            return r.Method == "HEAD" ? ServerFault::LengthLines(headLength) : ServerFault{};
        });
        auto task = MakeTask("/f.bin");
        QFile::remove(task->FileName);
        if (!c.onDisk.isEmpty()) {
            ASSERT_TRUE(WriteFile(task->FileName, c.onDisk));
        }
        const std::size_t mark = server.Requests().size();
        events.Ends = 0;
        RunAttempt(*task);
        EXPECT_TRUE(task->HasFinished());
        EXPECT_EQ(events.Ends, 1);
        EXPECT_EQ(task->TotalSize, c.served.size());
        EXPECT_EQ(ReadFile(task->FileName), c.served);
        QList<QByteArray> ranges;
        const auto requests = server.Requests();
        for (std::size_t i = mark; i < requests.size(); ++i)
            if (requests[i].Method == "GET")
                ranges.append(requests[i].Range);
        EXPECT_EQ(ranges, c.ranges);
    }
}

TEST_F(AttemptTest, EmptyFileIsCompleteOnceItExists) {
    server.SetContent("/empty.txt", QByteArray());
    auto task = MakeTask("/empty.txt");
    RunAttempt(*task);
    EXPECT_EQ(task->TotalSize, 0);
    EXPECT_TRUE(task->SizeKnown) << "an empty file's size is known, not missing";
    EXPECT_TRUE(QFileInfo::exists(task->FileName));
    EXPECT_TRUE(task->HasFinished());
    EXPECT_EQ(server.CountRequests("GET", "/empty.txt"), 0);
    EXPECT_FALSE(WorthRetrying(*task));
}

// A task completed earlier, whose folder changed: a failed HEAD must not report the
// (now missing) file complete on the strength of the old sizes.
TEST_F(AttemptTest, AttemptEndedByAnErrorNeverMarksTheTaskFinished) {
    server.SetContent("/f.bin", QByteArray(10'000, 'x'));
    auto task = MakeTask("/f.bin");
    RunAttempt(*task);
    ASSERT_TRUE(task->HasFinished());
    task->ResetSaveFilePath(dir.path() + "/other/");
    EXPECT_FALSE(task->HasFinished()) << "complete in the folder it left";
    EXPECT_EQ(task->CurrentSize(), 0);
    server.RemoveContent("/f.bin");
    RunAttempt(*task);
    EXPECT_FALSE(task->HasFinished());
    EXPECT_TRUE(WorthRetrying(*task));
}

// Names that cannot be saved, and the program's own files (the settings file beside the
// program, the program itself), are refused: no request, nothing written, one failed
// attempt and no retry.
TEST_F(AttemptTest, RefusedNamesFailOnceWithoutARequestOrAWrite) {
    const QByteArray settings = "[Setting]\nSavePath=/kept/\n";
    ASSERT_TRUE(WriteFile(dir.filePath("DownloadVorn.ini"), settings));
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    for (const QString& path :
         {QStringLiteral("/dl/.."), QStringLiteral("/dl/"), QStringLiteral("/dl/DownloadVorn.ini"),
          QStringLiteral("/dl/") + self}) {
        server.SetContent(path.toUtf8(), QByteArray(100, 'x'));
        auto task = MakeTask(path.toUtf8());
        EXPECT_FALSE(task->HasSafeFileName()) << path.toStdString();
        events.Ends = 0;
        RunAttempt(*task);
        EXPECT_EQ(events.Ends, 1) << path.toStdString();
        EXPECT_FALSE(task->HasFinished()) << path.toStdString();
        const TAttemptEnd end = task->LastAttempt();
        EXPECT_EQ(end.Result, TAttemptResult::Failed) << path.toStdString();
        EXPECT_EQ(end.Error, TTaskError::NameRefused) << path.toStdString();
        EXPECT_FALSE(end.WorthRetrying) << path.toStdString();
    }
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(ReadFile(dir.filePath("DownloadVorn.ini")), settings);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QStringLiteral("DownloadVorn.ini")});
}

// A name the file system will never take (longer than any name it stores) gives up at
// once: one attempt fails as a refused name, with the system's words, and no retry.
TEST_F(AttemptTest, ANameTheFileSystemNeverTakesIsRefusedAtOnce) {
    const QByteArray path = "/dl/" + QByteArray(300, 'n') + ".bin";
    server.SetContent(path, QByteArray(100, 'x'));
    auto task = MakeTask(path);
    ASSERT_TRUE(task->HasSafeFileName()) << "refused before the file system was asked";
    RunAttempt(*task);
    const TAttemptEnd end = task->LastAttempt();
    EXPECT_EQ(end.Result, TAttemptResult::Failed);
    EXPECT_EQ(end.Error, TTaskError::NameRefused) << end.Detail.toStdString();
    EXPECT_FALSE(end.Detail.isEmpty());
    EXPECT_FALSE(end.WorthRetrying);
    EXPECT_EQ(server.CountRequests("GET", path), 0);
    EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::NoDotAndDotDot | QDir::AllEntries));
}

// Two entries of one list that save to the same file: the later one is refused, the
// first one downloads its own bytes.
TEST_F(AttemptTest, LaterEntryForTheSameFileIsRefused) {
    const QByteArray first = vorn::test::RandomBytes(300'000, 11);
    server.SetContent("/a/x.bin", first);
    server.SetContent("/b/x.bin", vorn::test::RandomBytes(300'000, 12));
    server.SetContent("/c/y.bin", QByteArray(10, 'y'));
    auto tasks = MakeDownloadTasks({{server.BaseUrl() + "/a/x.bin", "m1"},
                                    {server.BaseUrl() + "/b/x.bin", "m2"},
                                    {server.BaseUrl() + "/c/y.bin", "m3"},
                                    {server.BaseUrl() + "/d/%78.bin", "m4"}},
                                   folder);
    ASSERT_EQ(tasks.size(), 4u);
    EXPECT_TRUE(tasks[0]->HasSafeFileName());
    EXPECT_EQ(tasks[1]->NameError(), TTaskError::NameTaken);
    EXPECT_TRUE(tasks[2]->HasSafeFileName());
    EXPECT_EQ(tasks[3]->NameError(), TTaskError::NameTaken) << "the names are compared decoded";
    std::thread a([&] { Start(*tasks[0]); });
    std::thread b([&] { Start(*tasks[1]); });
    a.join();
    b.join();
    EXPECT_TRUE(tasks[0]->HasFinished());
    EXPECT_EQ(tasks[1]->LastAttempt().Error, TTaskError::NameTaken);
    EXPECT_FALSE(tasks[1]->LastAttempt().WorthRetrying);
    EXPECT_EQ(server.CountRequests("HEAD", "/b/x.bin"), 0);
    EXPECT_EQ(ReadFile(tasks[0]->FileName), first);
}

// Whatever stands under a listed name that is not a regular file is neither followed
// nor waited on: the attempt and the check fail, say why, and leave it as it was.
TEST_F(AttemptTest, LinksFifosAndFoldersUnderTheNameAreKeptAndReported) {
    server.SetContent("/f.bin", QByteArray(10'000, 'x'));
    QTemporaryDir outside;
    const QString victim = outside.filePath("victim.txt");
    ASSERT_TRUE(WriteFile(victim, "precious"));
    const struct {
        const char* name;
        std::function<bool(const QString& at)> make;
    } cases[] = {
        {"link to a file outside", [&](const QString& at) { return MakeSymlink(victim, at); }},
        {"hard link to a file outside",
         [&](const QString& at) { return MakeHardLink(victim, at); }},
        {"dangling link",
         [&](const QString& at) { return MakeSymlink(outside.filePath("new.txt"), at); }},
#ifndef Q_OS_WIN // Windows has no FIFO in the file system
        {"fifo", [](const QString& at) { return ::mkfifo(QFile::encodeName(at), 0644) == 0; }},
#endif
        {"folder", [](const QString& at) { return QDir().mkdir(at); }},
    };
    std::string notMade;
    for (const auto& c : cases) {
        auto task = MakeTask("/f.bin");
        if (!c.make(task->FileName)) {
#ifdef Q_OS_WIN
            notMade += std::string(notMade.empty() ? "" : ", ") + c.name;
            continue;
#else
            FAIL() << c.name << ": could not be made here";
#endif
        }
        RunAttempt(*task);
        EXPECT_FALSE(task->HasFinished()) << c.name;
        EXPECT_EQ(task->LastAttempt().Error, TTaskError::NotRegularFile) << c.name;
        EXPECT_TRUE(WorthRetrying(*task)) << c.name;
        task->PauseDownloading();
        EXPECT_EQ(server.CountRequests("GET", "/f.bin"), 0) << c.name;
        EXPECT_EQ(ReadFile(victim), QByteArray("precious")) << c.name;
        EXPECT_FALSE(QFileInfo::exists(outside.filePath("new.txt"))) << c.name;

        // The check neither blocks on a FIFO nor reads through a link; it fails and
        // deletes nothing.
        auto check = std::async(std::launch::async, [&] {
            int calls = 0;
            task->CheckMD5([&](DFile*) { ++calls; });
            return calls;
        });
        if (check.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << c.name << ": the check blocked";
            QFile unblock(task->FileName);
            unblock.open(QIODevice::WriteOnly); // lets a blocked reader go
        }
        EXPECT_EQ(check.get(), 1) << c.name;
        EXPECT_FALSE(task->CheckMD5Result) << c.name;
        EXPECT_TRUE(QFileInfo(task->FileName).isSymLink() || QFileInfo::exists(task->FileName))
            << c.name << ": removed";
        QFile::remove(task->FileName);
        QDir().rmdir(task->FileName);
    }
    if (!notMade.empty())
        GTEST_SKIP() << "could not be made here (links need the right to create them; Wine "
                        "makes none): "
                     << notMade;
}

// A body that runs past the length the HEAD announced (no Content-Length on the GET,
// the end of the connection ends it) is cut at that length and fails the attempt.
TEST_F(AttemptTest, NeverMoreBytesThanAnnounced) {
    const QByteArray content = vorn::test::RandomBytes(100'000, 13);
    server.SetContent("/f.bin", content);
    server.SetFault("/f.bin", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::RunOn(5'000'000) : ServerFault{};
    });
    auto task = MakeTask("/f.bin");
    RunAttempt(*task);
    EXPECT_FALSE(task->HasFinished());
    EXPECT_EQ(QFileInfo(task->FileName).size(), content.size());
    EXPECT_EQ(ReadFile(task->FileName), content);
    const TAttemptEnd end = task->LastAttempt();
    EXPECT_EQ(end.Error, TTaskError::Http);
    EXPECT_EQ(end.Http.Status, vorn::HttpStatus::BadAnswer);
    EXPECT_TRUE(end.WorthRetrying);
}

// Lengths that are not plain decimal digits, two different lengths, and an encoded
// body are bad answers, on HEAD and on GET alike: the attempt fails and the partial
// file stays exactly as it was. The same length stated twice is fine.
TEST_F(AttemptTest, LengthsAndEncodingsAreReadStrictly) {
    const QByteArray content = vorn::test::RandomBytes(16, 14);
    const QByteArray partial = content.left(10);
    server.SetContent("/f.bin", content);
    const struct {
        const char* name;
        QByteArray method; // the request that gets the fault; empty: both
        ServerFault fault;
        bool accepted;
    } cases[] = {
        {"hex length", "", ServerFault::LengthLines("Content-Length: 0x10\r\n"), false},
        {"length with junk", "", ServerFault::LengthLines("Content-Length: 0; junk\r\n"), false},
        {"two lengths", "",
         ServerFault::LengthLines("Content-Length: 16\r\nContent-Length: 17\r\n"), false},
        {"signed length", "", ServerFault::LengthLines("Content-Length: +16\r\n"), false},
        // libcurl refuses these itself: still a wrong answer, not a network error.
        {"letters", "", ServerFault::LengthLines("Content-Length: abc\r\n"), false},
        {"negative on GET", "GET", ServerFault::LengthLines("Content-Length: -5\r\n"), false},
        {"hex length on GET", "GET", ServerFault::LengthLines("Content-Length: 0x10\r\n"), false},
        {"junk on GET", "GET", ServerFault::LengthLines("Content-Length: 0; junk\r\n"), false},
        {"two lengths on GET", "GET",
         ServerFault::LengthLines("Content-Length: 16\r\nContent-Length: 1\r\n"), false},
        {"gzip on GET", "GET", ServerFault::Encoding("gzip"), false},
        {"same length twice", "",
         ServerFault::LengthLines("Content-Length: 16\r\nContent-Length: 16\r\n"), true},
        {"identity encoding", "GET", ServerFault::Encoding("identity"), true},
    };
    for (const auto& c : cases) {
        server.SetFault("/f.bin", [&](const ServerRequest& r) {
            return c.method.isEmpty() || r.Method == c.method ? c.fault : ServerFault{};
        });
        auto task = MakeTask("/f.bin");
        ASSERT_TRUE(WriteFile(task->FileName, partial));
        RunAttempt(*task);
        if (c.accepted) {
            EXPECT_TRUE(task->HasFinished()) << c.name;
            EXPECT_EQ(ReadFile(task->FileName), content) << c.name;
        } else {
            EXPECT_FALSE(task->HasFinished()) << c.name;
            EXPECT_EQ(ReadFile(task->FileName), partial) << c.name;
            EXPECT_EQ(task->LastAttempt().Error, TTaskError::Http) << c.name;
            EXPECT_EQ(task->LastAttempt().Http.Status, vorn::HttpStatus::BadAnswer) << c.name;
        }
        task->PauseDownloading();
        QFile::remove(task->FileName);
    }
    // Every request asked for the bytes as stored.
    for (const auto& r : server.Requests())
        EXPECT_EQ(r.AcceptEncoding, QByteArray("identity")) << r.Method.toStdString();
}

// The save folder removed during a transfer: the writes went to a file that no longer
// has a name, so the task is not finished.
TEST_F(AttemptTest, FileWhoseFolderVanishedIsNotFinished) {
    const QByteArray content = vorn::test::RandomBytes(400'000, 15);
    server.SetContent("/f.bin", content);
    server.SetFault("/f.bin",
                    [](const ServerRequest&) { return ServerFault::Trickle(16 * 1024, 5ms); });
    folder = dir.filePath("save") + "/";
    ASSERT_TRUE(QDir().mkpath(folder));
    auto task = MakeTask("/f.bin");
    std::thread worker([&] { Start(*task); });
    ASSERT_TRUE(WaitUntil([&] { return task->CurrentSize() > 50'000; }));
    if (!QDir(folder).removeRecursively()) {
        task->PauseDownloading();
        worker.join();
        if (vorn::test::UnderWine())
            GTEST_SKIP() << "Wine removes an open file's name only once it is closed, so its "
                            "folder cannot be removed meanwhile";
        FAIL() << "the save folder could not be removed";
    }
    worker.join();
    EXPECT_FALSE(task->HasFinished());
    const TAttemptEnd end = task->LastAttempt();
    EXPECT_EQ(end.Result, TAttemptResult::Failed);
    EXPECT_EQ(end.Error, TTaskError::FileMoved);
    EXPECT_TRUE(end.WorthRetrying);
    task->PauseDownloading();
}

// A file that changed on the server since the partial file was written: the overlap
// shows it, and the same attempt starts the file over from its first byte.
TEST_F(AttemptTest, ChangedFileOnTheServerRestartsFromZeroInTheSameAttempt) {
    const QByteArray oldVersion = vorn::test::RandomBytes(1'000'000, 16);
    const QByteArray newVersion = vorn::test::RandomBytes(1'000'000, 17);
    server.SetContent("/f.bin", newVersion);
    auto task = MakeTask("/f.bin");
    ASSERT_TRUE(WriteFile(task->FileName, oldVersion.left(600'000)));
    RunAttempt(*task);
    EXPECT_TRUE(task->HasFinished());
    EXPECT_EQ(events.Ends, 1);
    EXPECT_EQ(ReadFile(task->FileName), newVersion);
    QList<QByteArray> ranges;
    for (const auto& r : server.Requests())
        if (r.Method == "GET")
            ranges.append(r.Range);
    EXPECT_EQ(ranges, (QList<QByteArray>{"bytes=595904-", "bytes=0-"}));
}

// A pause handled before the started worker first runs is not lost: the ticket was
// taken when the worker was started.
TEST_F(AttemptTest, PauseBeforeTheWorkerRunsStopsItsAttempt) {
    server.SetContent("/f.bin", QByteArray(100'000, 'x'));
    auto task = MakeTask("/f.bin");
    const quint64 ticket = task->PauseTicket();
    task->PauseDownloading();
    std::thread worker([&] {
        task->StartDownloading(
            {}, {}, [this](DFile*) { ++events.Ends; }, {}, ticket);
    });
    worker.join();
    EXPECT_EQ(events.Ends, 1);
    EXPECT_EQ(task->LastAttempt().Result, TAttemptResult::Paused);
    EXPECT_EQ(server.CountRequests("GET", "/f.bin"), 0);
    EXPECT_FALSE(task->HasFinished());
    EXPECT_FALSE(WorthRetrying(*task));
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
    EXPECT_FALSE(task->HasFinished());
    EXPECT_TRUE(WorthRetrying(*task));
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
        QFile sparse(task->FileName);
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize(onDisk));
    }
    RunAttempt(*task);
    EXPECT_EQ(task->TotalSize, total);
    EXPECT_EQ(RangeOfLast("GET", "/huge.bin"), "bytes=" + QByteArray::number(onDisk - 4096) + "-");
    EXPECT_TRUE(task->HasFinished());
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
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows has no file-size limit to make a write fail";
#else
    const QByteArray content = vorn::test::RandomBytes(1'000'000, 8);
    server.SetContent("/f.bin", content);
    auto task = MakeTask("/f.bin");
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // No room for the first byte: the failure leaves no empty file behind.
    rlimit none = old;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    RunAttempt(*task);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_FALSE(task->HasFinished());
    EXPECT_EQ(task->LastAttempt().Error, TTaskError::WriteFailed);
    EXPECT_FALSE(QFileInfo::exists(task->FileName)) << "an empty file was left";

    rlimit small = old;
    small.rlim_cur = 300'000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    RunAttempt(*task);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);

    EXPECT_FALSE(task->HasFinished());
    EXPECT_TRUE(WorthRetrying(*task));
    const QByteArray kept = ReadFile(task->FileName);
    EXPECT_GT(kept.size(), 0);
    EXPECT_LE(kept.size(), 300'000);
    EXPECT_EQ(kept, content.left(kept.size()));

    RunAttempt(*task); // the retry
    EXPECT_TRUE(task->HasFinished());
    EXPECT_EQ(ReadFile(task->FileName), content);
#endif
}

// A finished file and the bytes kept at a pause are flushed to the disk, so a power loss
// after "finished" leaves no hole behind.
TEST_F(AttemptTest, CompletedAndPausedFilesAreFlushedToTheDisk) {
#ifndef __linux__
    GTEST_SKIP() << "the flushes are seen through an fsync of the test's own (Linux only)";
#else
    const QByteArray content = vorn::test::RandomBytes(1'000'000, 19);
    server.SetContent("/done.bin", content);
    server.SetContent("/paused.bin", content);
    server.SetFault("/paused.bin",
                    [](const ServerRequest&) { return ServerFault::Trickle(8 * 1024, 10ms); });
    SyncedFiles().clear();
    auto done = MakeTask("/done.bin");
    RunAttempt(*done);
    ASSERT_TRUE(done->HasFinished());
    EXPECT_TRUE(SyncedFiles().contains(QFileInfo(done->FileName).canonicalFilePath()));

    auto paused = MakeTask("/paused.bin");
    std::thread worker([&] { Start(*paused); });
    ASSERT_TRUE(WaitUntil([&] { return paused->CurrentSize() > 50'000; }));
    paused->PauseDownloading();
    worker.join();
    ASSERT_EQ(paused->LastAttempt().Result, TAttemptResult::Paused);
    EXPECT_TRUE(SyncedFiles().contains(QFileInfo(paused->FileName).canonicalFilePath()));
#endif
}

// ---------------------------------------------------------------------------------------
// Redirects from https never lead to http. An openssl s_server stands in for the
// publisher's https server; its pages are whole HTTP answers.

class TlsRedirectTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef Q_OS_WIN
        GTEST_SKIP() << "the TLS server is openssl's s_server, a Linux tool here";
#endif
        ASSERT_TRUE(plain.Start());
        ASSERT_TRUE(dir.isValid());
        plain.SetContent("/f.bin", "plain bytes");
        QProcess req;
        req.setWorkingDirectory(dir.path());
        req.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem",
                              "-out", "cert.pem", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                              "subjectAltName=IP:127.0.0.1"});
        ASSERT_TRUE(req.waitForFinished(60'000) && req.exitCode() == 0)
            << req.readAllStandardError().toStdString();
        port = FreePort();
        const QByteArray tls = "https://127.0.0.1:" + QByteArray::number(port);
        ASSERT_TRUE(
            WriteFile(dir.filePath("ok"), "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
        ASSERT_TRUE(WriteFile(dir.filePath("same"), "HTTP/1.0 302 Found\r\nLocation: " + tls +
                                                        "/ok\r\nContent-Length: 0\r\n\r\n"));
        ASSERT_TRUE(WriteFile(dir.filePath("down"),
                              "HTTP/1.0 302 Found\r\nLocation: " + plain.BaseUrl().toUtf8() +
                                  "/f.bin\r\nContent-Length: 0\r\n\r\n"));
        server.setWorkingDirectory(dir.path());
        server.start("openssl", {"s_server", "-quiet", "-accept", QString::number(port), "-cert",
                                 "cert.pem", "-key", "key.pem", "-HTTP"});
        ASSERT_TRUE(server.waitForStarted());
        settings.CaBundle = QFile::encodeName(dir.filePath("cert.pem"));
        settings.ConnectTimeout = 2s;
        settings.ReadTimeout = 2s;
        ASSERT_TRUE(
            WaitUntil([&] { return vorn::HttpClient(settings).Get(Url("ok")).Outcome.Ok(); }, 10s))
            << "the TLS server did not come up";
    }
    void TearDown() override {
        server.kill();
        server.waitForFinished();
    }
    // A loopback port free a moment ago (the TLS server takes it by number).
    static quint16 FreePort() {
        LoopbackServer probe;
        return probe.Start() ? probe.Port() : 0;
    }
    QString Url(const char* page) const {
        return QStringLiteral("https://127.0.0.1:%1/%2").arg(port).arg(QLatin1String(page));
    }

    LoopbackServer plain;
    QTemporaryDir dir;
    QProcess server;
    quint16 port = 0;
    vorn::HttpSettings settings;
};

TEST_F(TlsRedirectTest, HttpsNeverFollowsARedirectToHttp) {
    vorn::HttpClient http(settings);
    const auto same = http.Get(Url("same"));
    ASSERT_TRUE(same.Outcome.Ok()) << same.Outcome.Message.toStdString();
    EXPECT_EQ(same.Body, QByteArray("hello")) << "https to https is followed";

    const auto down = http.Get(Url("down"));
    EXPECT_FALSE(down.Outcome.Ok());
    EXPECT_TRUE(down.Body.isEmpty());

    struct Sink : vorn::RangeTarget {
        bool BodyBegins(const vorn::BodyPlacement&) override { return true; }
        bool BodyData(const char*, std::size_t, qint64) override {
            ++blocks;
            return true;
        }
        int blocks = 0;
    } sink;
    const vorn::HttpOutcome ranged = http.GetRange(Url("down"), 0, sink);
    EXPECT_FALSE(ranged.Ok());
    EXPECT_EQ(sink.blocks, 0);
    EXPECT_EQ(plain.CountRequests("GET", "/f.bin"), 0) << "the redirect to http was followed";
    // Refused for good: an attempt gives up on it as on another scheme
    // (AttemptTest.AnotherSchemeIsRefusedAtOnce).
    for (const vorn::HttpOutcome& refused : {down.Outcome, ranged}) {
        EXPECT_EQ(refused.Cause, vorn::HttpCause::InsecureRedirect)
            << refused.Message.toStdString();
        EXPECT_FALSE(vorn::MayHeal(refused));
    }
}

// ---------------------------------------------------------------------------------------
// The digest check.

class CheckTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::unique_ptr<DFile> MakeTask(const QString& listed) {
        auto task = std::make_unique<DFile>(dir.path() + QLatin1Char('/'));
        task->InitializeAll(0, QStringLiteral("http://h/file.bin"), listed);
        task->TakeKeptVerdict(DFile::TKeptVerdict::Complete); // counted complete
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
    EXPECT_TRUE(task->HasFinished());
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
        EXPECT_FALSE(task->HasFinished());
        EXPECT_FALSE(QFileInfo::exists(task->FileName)) << listed.toStdString();
    }
}

TEST_F(CheckTest, FileThatCannotBeReadReportsAFailedCheckAndIsKept) {
    auto missing = MakeTask(digest);
    EXPECT_EQ(Check(*missing), 1);
    EXPECT_FALSE(missing->CheckMD5Result);
    EXPECT_FALSE(missing->HasFinished());

    auto busy = MakeTask(digest);
    ASSERT_TRUE(WriteFile(busy->FileName, content));
    vorn::LockedFile writer;
    ASSERT_TRUE(writer.Open(busy->FileName, vorn::LockedFile::Mode::WriteExclusive));
    EXPECT_EQ(Check(*busy), 1);
    EXPECT_FALSE(busy->CheckMD5Result);
    EXPECT_FALSE(busy->HasFinished());
    EXPECT_EQ(ReadFile(busy->FileName), content) << "a file in use is never deleted";
}

// The digest asks its stop predicate between blocks: a stop ends it without a result.
TEST_F(CheckTest, DigestStopsWhenAsked) {
    const QByteArray data = vorn::test::RandomBytes(1'000'000, 90);
    const QString path = dir.filePath("data.bin");
    ASSERT_TRUE(WriteFile(path, data));
    int asked = 0;
    EXPECT_FALSE(MD5HexOfFile(path, [&] { return ++asked > 3; }));
    EXPECT_EQ(asked, 4) << "asked again after the stop";
    const auto whole = MD5HexOfFile(path, [] { return false; });
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->toLower(), vorn::test::Md5Of(data));
}

#ifndef Q_OS_WIN
// True while this process holds `path` open.
bool IsOpenHere(const QString& path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const QFileInfo& fd :
         QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::AllEntries | QDir::System))
        if (fd.symLinkTarget() == target)
            return true;
    return false;
}
#endif

// A pause stops a running check between two blocks (a digest of 2 GiB takes seconds): the
// file is kept, the task stays finished, and no result is reported. The check holds the
// ticket taken when its worker was started, so the pause stops it whenever it lands: before
// the worker first runs or between two blocks.
TEST_F(CheckTest, PauseStopsARunningCheck) {
    auto task = MakeTask(digest);
    constexpr qint64 size = 2LL << 30;
    {
        QFile file(task->FileName); // sparse: nothing is written
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
    }
    std::atomic<int> calls{0};
    const quint64 ticket = task->PauseTicket();
    std::thread checker([&] { task->CheckMD5([&](DFile*) { ++calls; }, ticket); });
    // The pause is sent once the check holds the file open, so it lands between blocks.
    // On Windows every look at another opening can make that opening fail (a sharing
    // violation), so there it lands wherever it does.
    bool opened = true;
#ifndef Q_OS_WIN
    opened = WaitUntil([&] { return IsOpenHere(task->FileName); }, 30s);
#endif
    task->PauseDownloading();
    checker.join();
    ASSERT_TRUE(opened);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(task->CheckMD5Result);
    EXPECT_TRUE(task->HasFinished());
    EXPECT_EQ(QFileInfo(task->FileName).size(), size);
}

} // namespace
