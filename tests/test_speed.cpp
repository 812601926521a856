// Speed without loss: the digest taken while the bytes arrive and kept with the file's
// identity, the connections a batch shares, the stall guard, the bandwidth a batch's
// transfers share and the cap on transfers at once; the settings file's keys for them.
// Against loopback servers; rates are checked only within wide bands. (The command
// line's options are in test_speed_cli, which runs programs: no fork here, so this runs
// under ThreadSanitizer.)
#include "EventLoopWait.h"
#include "LoopbackServer.h"
#include "uClock.h"
#include "uDFile.h"
#include "uDownloadBatch.h"
#include "uFailureCodes.h"
#include "uIniFile.h"
#include "uPlayerWords.h"
#include "uServerConfig.h"
#include "uTransferGroup.h"
#include "uTransferSettings.h"

#include "support/BatchFixture.h"
#include "support/ServedList.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/inotify.h>
#endif

using namespace std::chrono_literals;
using vorn::LoopbackServer;
using vorn::ServerFault;
using vorn::ServerRequest;
using vorn::WaitUntil;
using vorn::test::ReadFile;
using vorn::test::WriteFile;

namespace {

// Counts the reads of a file, or of the files in a folder, from the moment it is made:
// the system says each one (inotify), so whether a check read a file is seen from outside.
// Only Linux says so: elsewhere the watch is never set (Supported() is false).
class ReadWatch {
public:
#ifdef __linux__
    static constexpr bool Supported() {
        return true;
    }
    explicit ReadWatch(const QString& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_ACCESS);
    }
#else
    static constexpr bool Supported() {
        return false;
    }
    explicit ReadWatch(const QString&) {}
#endif
    ~ReadWatch() {
#ifdef __linux__
        if (fd_ >= 0)
            ::close(fd_);
#endif
    }
    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;

    // Reads seen so far (-1 when the watch could not be set).
    int Reads() {
#ifndef __linux__
        return -1;
#else
        if (fd_ < 0)
            return -1;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return reads_;
            for (ssize_t i = 0; i < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + i);
                reads_ += (e->mask & IN_ACCESS) ? 1 : 0;
                i += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
#endif
    }

private:
    int fd_ = -1;
    int reads_ = 0;
};

// Where reads cannot be seen, a test that checks them runs its other checks and then says
// it was skipped.
#define SKIP_WITHOUT_READ_WATCH()                                                                  \
    do {                                                                                           \
        if (!ReadWatch::Supported())                                                               \
            GTEST_SKIP() << "whether a check read a file is seen through inotify (Linux only)";    \
    } while (false)

// A fault policy by the number of the GET (0 for the first) for a path; HEADs get none.
LoopbackServer::FaultPolicy ByGet(std::function<ServerFault(int get)> fault) {
    auto gets = std::make_shared<std::atomic<int>>(0);
    return [fault = std::move(fault), gets](const ServerRequest& r) {
        return r.Method == "GET" ? fault((*gets)++) : ServerFault{};
    };
}

QString QtMd5(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

#ifdef Q_OS_WIN
// Windows counts 100 ns steps from 1601; these are the steps up to 1970.
constexpr qint64 EpochSteps = 116444736000000000;

// Sets a file's modification time, in nanoseconds since the epoch (to 100 ns).
bool SetModified(const QString& path, qint64 ns) {
    HANDLE file =
        CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const quint64 steps = quint64(ns / 100 + EpochSteps);
    const FILETIME time{DWORD(steps & 0xFFFFFFFFu), DWORD(steps >> 32)};
    const bool set = SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
    return set;
}

qint64 ModifiedNs(const QString& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(QDir::toNativeSeparators(path).toStdWString().c_str(),
                         GetFileExInfoStandard, &data);
    const quint64 steps =
        (quint64(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    return (qint64(steps) - EpochSteps) * 100;
}
#else
// Sets a file's modification time, in nanoseconds since the epoch.
bool SetModified(const QString& path, qint64 ns) {
    const timespec times[2] = {{0, UTIME_OMIT},
                               {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

qint64 ModifiedNs(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}
#endif

// ---------------------------------------------------------------------------------------
// The digest while the bytes arrive.

class DigestTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(dir.isValid());
    }

    std::unique_ptr<DFile> MakeTask(const QByteArray& path, const QByteArray& content) {
        server.SetContent(path, content);
        auto task = std::make_unique<DFile>();
        task->InitializeAll(0, server.BaseUrl() + QString::fromUtf8(path), QtMd5(content));
        task->ResetSaveFilePath(dir.path() + "/");
        vorn::HttpSettings s;
        s.ConnectTimeout = 2s;
        s.ReadTimeout = 2s;
        task->SetHttpSettings(s);
        return task;
    }

    // One attempt on a worker, as a batch runs it (no retry runner: no retry).
    static void RunAttempt(DFile& task) {
        std::thread worker([&] { task.StartDownloading({}, {}, {}, {}); });
        worker.join();
    }

    static bool Check(DFile& task) {
        bool reported = false;
        task.CheckMD5([&](DFile*) { reported = true; });
        return reported && task.CheckMD5Result;
    }

    LoopbackServer server;
    QTemporaryDir dir;
};

// However the bytes came (in one go, after a drop, over a range the server ignored, over
// an old version of the file), the digest kept at the end is the digest of the file.
TEST_F(DigestTest, ResumedAndRestartedFilesKeepTheDigestOfTheirBytes) {
    constexpr qint64 MiB = 1024 * 1024;
    using Policy = LoopbackServer::FaultPolicy;
    auto dropFirstGetAfter = [](qint64 bytes) -> Policy {
        return ByGet(
            [bytes](int get) { return get == 0 ? ServerFault::DropAfter(bytes) : ServerFault{}; });
    };
    auto dropThenIgnoreRange = [](qint64 bytes) -> Policy {
        return ByGet([bytes](int get) {
            return get == 0 ? ServerFault::DropAfter(bytes)
                            : ServerFault::Just(ServerFault::Kind::IgnoreRange);
        });
    };
    const struct {
        const char* name;
        qint64 size;
        Policy fault;
        int attempts;
        qint64 oldVersionOnDisk; // bytes of another version of the file already there
    } cases[] = {
        {"fresh, hashed as written", 300'000, {}, 1, 0},
        {"fresh and large, hashed beside the transfer", 10 * MiB, {}, 1, 0},
        {"resumed from a small kept part", 600'000, dropFirstGetAfter(250'000), 2, 0},
        {"resumed from a small kept part, then large", 10 * MiB, dropFirstGetAfter(3 * MiB), 2, 0},
        {"resumed from a large kept part", 12 * MiB, dropFirstGetAfter(7 * MiB), 2, 0},
        {"the range ignored on resume: started over", 600'000, dropThenIgnoreRange(250'000), 2, 0},
        {"a large kept part, then the range ignored", 10 * MiB, dropThenIgnoreRange(6 * MiB), 2, 0},
        {"another version on disk: started over at once", 1'000'000, {}, 1, 600'000},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray content = vorn::test::RandomBytes(c.size, 100 + n);
        const QByteArray path = "/f" + QByteArray::number(n++) + ".bin";
        auto task = MakeTask(path, content);
        if (c.fault)
            server.SetFault(path, c.fault);
        if (c.oldVersionOnDisk > 0) {
            ASSERT_TRUE(
                WriteFile(task->FileName, vorn::test::RandomBytes(c.oldVersionOnDisk, 999)));
        }
        for (int i = 0; i < c.attempts; ++i) {
            RunAttempt(*task);
            EXPECT_EQ(task->HasFinished(), i == c.attempts - 1) << "after attempt " << i;
        }
        EXPECT_EQ(server.CountRequests("GET", path), c.attempts + (c.oldVersionOnDisk ? 1 : 0));
        ASSERT_TRUE(task->HasFinished());
        ASSERT_EQ(ReadFile(task->FileName), content);
        const auto kept = task->KeptDigestHex();
        ASSERT_TRUE(kept.has_value());
        // Qt's MD5, written apart from ours.
        EXPECT_EQ(kept->toLower(), QtMd5(ReadFile(task->FileName)));
    }
}

// The check takes the kept digest while the file is the one it was computed from, and
// reads the file again after any change, so a change is caught whatever its timestamps.
TEST_F(DigestTest, TheCheckReadsTheFileAgainOnceItChanged) {
    const struct {
        const char* name;
        std::function<bool(const QString& file, const QByteArray& content)> change;
        bool passes;
        bool reads;
    } cases[] = {
        {"unchanged", [](const QString&, const QByteArray&) { return true; }, true, false},
        {"same size, new content and time",
         [](const QString& file, const QByteArray& content) {
             const qint64 before = ModifiedNs(file);
             QByteArray other = content;
             other[0] = char(other[0] ^ 0x55);
             return WriteFile(file, other) && SetModified(file, before + 5'000'000'000);
         },
         false, true},
        {"new content, the old time put back",
         [](const QString& file, const QByteArray& content) {
             const qint64 before = ModifiedNs(file);
             QByteArray other = content;
             other[content.size() / 2] = char(other[content.size() / 2] ^ 0x55);
             return WriteFile(file, other) && SetModified(file, before);
         },
         false, true},
        {"the same bytes written again",
         [](const QString& file, const QByteArray& content) { return WriteFile(file, content); },
         true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray content = vorn::test::RandomBytes(200'000, 200 + n);
        auto task = MakeTask("/c" + QByteArray::number(n++) + ".bin", content);
        RunAttempt(*task);
        ASSERT_TRUE(task->HasFinished());
        ASSERT_TRUE(task->KeptDigestHex().has_value());
        ASSERT_TRUE(c.change(task->FileName, content));
        ReadWatch watch(task->FileName);
        if (ReadWatch::Supported()) {
            ASSERT_EQ(watch.Reads(), 0);
        }
        EXPECT_EQ(Check(*task), c.passes);
        if (ReadWatch::Supported()) {
            EXPECT_EQ(watch.Reads() > 0, c.reads);
        }
        EXPECT_EQ(QFileInfo::exists(task->FileName), c.passes) << "a bad file is deleted";
    }
    SKIP_WITHOUT_READ_WATCH();
}

// Without a digest taken while it was written the check reads the file, as always: a file
// that was complete before the attempt began, or one written with the digest off (no check
// was to come).
TEST_F(DigestTest, WithoutAKeptDigestTheCheckReadsTheFile) {
    const struct {
        const char* name;
        bool completeBefore;
        bool digestWhileWriting;
    } cases[] = {{"complete before the attempt", true, true},
                 {"written with the digest off", false, false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray content = vorn::test::RandomBytes(100'000, 300 + n);
        auto task = MakeTask("/w" + QByteArray::number(n++) + ".bin", content);
        task->SetDigestWhileWriting(c.digestWhileWriting);
        if (c.completeBefore) {
            ASSERT_TRUE(WriteFile(task->FileName, content));
        }
        RunAttempt(*task);
        ASSERT_TRUE(task->HasFinished());
        ASSERT_EQ(ReadFile(task->FileName), content);
        EXPECT_FALSE(task->KeptDigestHex().has_value());
        ReadWatch watch(task->FileName);
        if (ReadWatch::Supported()) {
            ASSERT_EQ(watch.Reads(), 0);
        }
        EXPECT_TRUE(Check(*task));
        if (ReadWatch::Supported()) {
            EXPECT_GT(watch.Reads(), 0);
        }
    }
    SKIP_WITHOUT_READ_WATCH();
}

// ---------------------------------------------------------------------------------------
// The bandwidth, with time told by the test.

TEST(RateLimitRule, TheBytesTakenNeverRunAheadOfTheRateBeyondOneBurst) {
    const struct {
        double rate;
        qint64 block;
        int takers; // transfers taking turns
    } cases[] = {{512 * 1024, 16 * 1024, 1},
                 {512 * 1024, 16 * 1024, 4},
                 {1024 * 1024, 64 * 1024, 3},
                 {100'000, 1'000, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.takers);
        using Clock = vorn::RateLimit::Clock;
        Clock::time_point now{};
        vorn::RateLimit limit(
            c.rate, [&] { return now; },
            [&](Clock::duration d) {
                EXPECT_LE(d, 100ms) << "a wait is cut into slices a pause can get through";
                now += d;
            });
        qint64 taken = 0;
        for (int i = 0; i < 400; ++i) {
            ASSERT_TRUE(limit.Take(c.block, [] { return false; }));
            taken += c.block;
            const double seconds = std::chrono::duration<double>(now - Clock::time_point{}).count();
            // At most the rate since the start, plus the burst of a tenth of a second; and
            // never held back longer than that needs.
            EXPECT_LE(double(taken), c.rate * (seconds + 0.1) + 1) << "after block " << i;
            EXPECT_LE(seconds, std::max(0.0, double(taken) / c.rate - 0.1) + 1e-6)
                << "after block " << i;
        }
    }
}

TEST(RateLimitRule, AStopEndsTheWaitWithinOneSlice) {
    using Clock = vorn::RateLimit::Clock;
    Clock::time_point now{};
    Clock::duration slept{};
    vorn::RateLimit limit(
        1000, [&] { return now; },
        [&](Clock::duration d) {
            now += d;
            slept += d;
        });
    bool stop = false;
    // Ten seconds' worth: the wait is asked to stop after its first slice.
    EXPECT_FALSE(limit.Take(10'000, [&] {
        const bool was = stop;
        stop = true;
        return was;
    }));
    EXPECT_LE(slept, 100ms);
    EXPECT_GT(slept, Clock::duration::zero());
}

// ---------------------------------------------------------------------------------------
// The stall guard on one request.

struct Sink : vorn::RangeTarget {
    bool BodyBegins(const vorn::BodyPlacement&) override { return true; }
    bool BodyData(const char*, std::size_t, qint64) override { return true; }
};

// A body that arrives at `bytesPer100ms` on the stall guard's clock: the clock moves on as
// the bytes come, so the guard is judged on the body's pace and no test waits for it.
struct PacedSink : Sink {
    explicit PacedSink(qint64 bytesPer100ms) : pace(bytesPer100ms) {}
    bool BodyData(const char*, std::size_t n, qint64) override {
        const qint64 total = received += qint64(n);
        now = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
            std::chrono::milliseconds(100) * total / pace));
        return true;
    }
    using Clock = vorn::StallWatch::Clock;
    const qint64 pace;
    std::atomic<qint64> received{0};
    std::atomic<Clock::time_point> now{Clock::time_point()};
};

TEST(StallGuard, ABodyThatTricklesBelowTheGuardEndsAsAStall) {
    LoopbackServer server;
    ASSERT_TRUE(server.Start());
    const struct {
        const char* name;
        qint64 size;
        qint64 bytesPer100ms; // on the guard's clock; the server sends them 5 ms apart
        bool stalls;
    } cases[] = {
        {"32 bytes every 100 ms", 20'000, 32, true},
        {"4 KiB every 100 ms", 100'000, 4096, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetContent("/s.bin", QByteArray(c.size, 's'));
        const ServerFault fault = ServerFault::Trickle(c.bytesPer100ms, 5ms);
        server.SetFault("/s.bin", [fault](const ServerRequest& r) {
            return r.Method == "GET" ? fault : ServerFault{};
        });
        PacedSink sink(c.bytesPer100ms);
        vorn::HttpSettings settings;
        settings.Group.StallTime = 1s;
        settings.Group.StallBytes = 1024;
        settings.Group.Now = [&sink] { return sink.now.load(); };
        vorn::HttpClient http(settings);
        const vorn::HttpOutcome out = http.GetRange(server.BaseUrl() + "/s.bin", 0, sink);
        if (c.stalls) {
            EXPECT_EQ(out.Status, vorn::HttpStatus::TimedOut);
            EXPECT_EQ(out.Cause, vorn::HttpCause::Stalled);
            EXPECT_EQ(vorn::FailureCode(out), "stalled");
            EXPECT_EQ(vorn::DescribeHttpFailure(out), QStringLiteral("下载停滞"));
            EXPECT_LT(sink.received, c.size);
        } else {
            EXPECT_TRUE(out.Ok()) << out.Message.toStdString();
            EXPECT_EQ(sink.received, c.size);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Batches.

class SpeedBatchTest : public vorn::test::BatchFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BatchFixture::SetUp());
        options.StartSpacing = 10ms;
        options.RetryInterval = 200ms;
        SetReadTimeout(5s);
        events.AttemptEnded = [this](DFile* f) {
            ended.emplace_back(f->DownloadInd, f->LastAttempt());
            retryArmed.push_back(batch->RetryDue(*f).has_value());
        };
        events.DownloadsComplete = [this] { ++complete; };
    }

    void MakeBatch() {
        const auto list = FetchDownloadList(options.ListUrl);
        ASSERT_TRUE(list.Outcome.Ok());
        batch = std::make_unique<TDownloadBatch>(list.Entries, list.Outcome, options, events);
    }

    // Files of `size` bytes named f0, f1 ... under /dl/.
    std::vector<std::pair<QByteArray, QByteArray>> Files(int count, qint64 size) {
        std::vector<std::pair<QByteArray, QByteArray>> files;
        for (int i = 0; i < count; ++i)
            files.emplace_back("f" + QByteArray::number(i),
                               vorn::test::RandomBytes(size, unsigned(50 + i)));
        vorn::test::PublishFiles(server, files);
        return files;
    }

    void ExpectSaved(const std::vector<std::pair<QByteArray, QByteArray>>& files) {
        for (const auto& [name, content] : files)
            EXPECT_EQ(Saved(name), content) << name.toStdString();
    }

    std::vector<std::pair<int, TAttemptEnd>> ended;
    std::vector<bool> retryArmed; // whether the batch armed a retry as it said each end
    int complete = 0;
};

// A batch of small files reuses a few connections instead of opening one per request
// (a size probe and a transfer for each file), and their checks read no file again.
TEST_F(SpeedBatchTest, SmallFilesShareAFewConnectionsAndTheirChecksReadNothing) {
    const auto files = Files(30, 2'000);
    std::vector<int> checksDone;
    events.ChecksDone = [&](int failed) { checksDone.push_back(failed); };
    // However slow the machine, no more connections than requests at once: the list's,
    // the probes' and the transfers'.
    options.MaxTransfers = 2;
    const int atOnce = 1 + options.ProbesAtOnce + *options.MaxTransfers;
    MakeBatch();
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil([&] { return complete == 1; }, 30s));
    ExpectSaved(files);
    EXPECT_EQ(server.CountRequests("HEAD", "/dl/f7"), 1);
    EXPECT_EQ(server.CountRequests("GET", "/dl/f7"), 1);
    EXPECT_LE(server.Connections(), atOnce) << "for the list, 30 probes and 30 transfers";

    ReadWatch watch(options.SaveFolder);
    if (ReadWatch::Supported()) {
        ASSERT_EQ(watch.Reads(), 0);
    }
    batch->CheckDigests();
    ASSERT_TRUE(WaitUntil([&] { return !checksDone.empty(); }, 30s));
    EXPECT_EQ(checksDone, std::vector<int>{0});
    if (ReadWatch::Supported()) {
        EXPECT_EQ(watch.Reads(), 0) << "a check read a file it had the digest of";
    }
    SKIP_WITHOUT_READ_WATCH();
}

// Large files one after the other: each file's digest finishes beside the next file's
// transfer, and is the file's digest once settled; the checks then read nothing.
TEST_F(SpeedBatchTest, LargeFilesFinishTheirDigestsBesideTheNextTransfer) {
    const auto files = Files(4, 6 << 20);
    std::vector<int> checksDone;
    events.ChecksDone = [&](int failed) { checksDone.push_back(failed); };
    MakeBatch();
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil([&] { return complete == 1; }, 60s));
    ExpectSaved(files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto kept = batch->DownloadFiles()[i]->KeptDigestHex();
        ASSERT_TRUE(kept.has_value()) << i;
        EXPECT_EQ(kept->toLower(), QtMd5(files[i].second)) << i;
    }
    ReadWatch watch(options.SaveFolder);
    if (ReadWatch::Supported()) {
        ASSERT_EQ(watch.Reads(), 0);
    }
    batch->CheckDigests();
    ASSERT_TRUE(WaitUntil([&] { return !checksDone.empty(); }, 30s));
    EXPECT_EQ(checksDone, std::vector<int>{0});
    if (ReadWatch::Supported()) {
        EXPECT_EQ(watch.Reads(), 0) << "a check read a file it had the digest of";
    }
    SKIP_WITHOUT_READ_WATCH();
}

// A transfer that stalls is ended with its reason, and retried like any failure.
TEST_F(SpeedBatchTest, AStallIsEndedAndRetried) {
    const auto files = Files(1, 30'000);
    server.SetFault("/dl/f0", ByGet([](int get) {
                        return get == 0 ? ServerFault::Trickle(16, 100ms) : ServerFault{};
                    }));
    options.StallTime = 1s;
    options.StallBytes = 1024;
    // The guard goes by the batch's clock: it runs four times faster than the trickle's
    // real time until the stall, then on to the retry, and stands still once the retry's
    // request is out, so the healthy transfer cannot look stalled however slow the machine.
    vorn::ManualClock clock;
    options.Clock = &clock;
    MakeBatch();
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (server.CountRequests("GET", "/dl/f0") < 2)
                clock.Advance(ended.empty() ? 20ms : 500ms);
            return complete == 1;
        },
        30s));
    ExpectSaved(files);
    ASSERT_EQ(ended.size(), 2u);
    const TAttemptEnd& stalled = ended[0].second;
    EXPECT_EQ(stalled.Result, TAttemptResult::Failed);
    EXPECT_EQ(stalled.Http.Cause, vorn::HttpCause::Stalled);
    EXPECT_TRUE(retryArmed[0]);
    EXPECT_EQ(vorn::FailureCode(stalled), "stalled");
    EXPECT_EQ(vorn::DescribeFailure(stalled, options.SaveFolder), QStringLiteral("下载停滞"));
    EXPECT_EQ(ended[1].second.Result, TAttemptResult::Completed);
    batch.reset(); // before the clock it goes by
}

// The batch's bandwidth holds whether one transfer takes it all or four share it. The
// time is measured from the start to the last byte, so it only errs on the slow side;
// the bands are wide for a busy machine.
TEST_F(SpeedBatchTest, TheLimitHoldsWithOneAndWithFourTransfers) {
    constexpr qint64 Rate = 512 * 1024;
    constexpr qint64 Total = 3 * Rate; // three seconds' worth
    options.MaxBytesPerSecond = Rate;
    for (const int count : {1, 4}) {
        SCOPED_TRACE(count);
        complete = 0;
        QDir(options.SaveFolder).removeRecursively();
        const auto files = Files(count, Total / count);
        MakeBatch();
        QElapsedTimer t;
        t.start();
        batch->StartDownloading();
        ASSERT_TRUE(WaitUntil([&] { return complete == 1; }, 60s));
        const double seconds = t.elapsed() / 1000.0;
        ExpectSaved(files);
        const double rate = double(Total) / seconds;
        EXPECT_LE(rate, 1.1 * Rate) << seconds << " s";
        EXPECT_GE(rate, Rate / 3.0) << seconds << " s";
        batch.reset();
    }
}

// However the attempts come (the first ones on the schedule, retries of failures), no
// more than MaxTransfers run at once; and the cap is reached, so it is what holds them.
TEST_F(SpeedBatchTest, TheCapOnTransfersIsNeverExceeded) {
    for (const int cap : {1, 2, 3}) {
        SCOPED_TRACE(cap);
        complete = 0;
        QDir(options.SaveFolder).removeRecursively();
        const auto files = Files(6, 90'000);
        for (const auto& [name, content] : files) {
            const bool failsFirst = name == "f1" || name == "f4";
            server.SetFault("/dl/" + name, ByGet([failsFirst](int get) {
                                return failsFirst && get == 0
                                           ? ServerFault::Answer(503)
                                           : ServerFault::Trickle(6 * 1024, 15ms);
                            }));
        }
        options.MaxTransfers = cap;
        MakeBatch();
        // The sampler reads only the tasks' atomics; the batch is the test thread's.
        std::vector<const DFile*> tasks;
        for (const auto& task : batch->DownloadFiles())
            tasks.push_back(task.get());
        std::atomic<bool> sampling{true};
        std::atomic<int> most{0};
        std::thread sampler([&] {
            while (sampling) {
                int now = 0;
                for (const DFile* task : tasks)
                    now += task->IsDownloading ? 1 : 0;
                most = std::max(most.load(), now);
                std::this_thread::sleep_for(1ms);
            }
        });
        batch->StartDownloading();
        const bool done = WaitUntil([&] { return complete == 1; }, 60s);
        sampling = false;
        sampler.join();
        ASSERT_TRUE(done);
        ExpectSaved(files);
        EXPECT_LE(most, cap);
        EXPECT_EQ(most, cap) << "the transfers never met the cap";
        batch.reset();
        server.ClearFaults();
    }
}

// ---------------------------------------------------------------------------------------
// Settings and options.

TEST(TransferSettings, ByteCountsAreReadAsCurlWritesThem) {
    const struct {
        const char* text;
        std::optional<qint64> bytes;
    } cases[] = {
        {"500K", 512'000},
        {"500k", 512'000},
        {"1M", 1'048'576},
        {"1.5M", 1'572'864},
        {"2G", 2'147'483'648},
        {"1T", 1'099'511'627'776},
        {"2048", 2048},
        {"0", 0},
        {" 3K ", 3072},
        {"", std::nullopt},
        {"K", std::nullopt},
        {"-1", std::nullopt},
        {"12Q", std::nullopt},
        {"1e3", std::nullopt},
        {"1.5.2", std::nullopt},
        {"5 MB", std::nullopt},
        {"9999999T", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vorn::ParseByteCount(QString::fromUtf8(c.text)), c.bytes) << c.text;
}

TEST(TransferSettings, TheSettingsFileSetsTheWindowsPace) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("DownloadVorn.ini");
    const struct {
        const char* text;
        vorn::TransferSettings expected;
        int problems;
    } cases[] = {
        {"[Setting]\nSavePath=/tmp/x/\n", {}, 0},
        {"[Setting]\nMaxSpeed=500K\nMaxTransfers=3\nMaxConnections=8\nStallTime=30\n"
         "StallBytes=2K\n",
         {512'000, 3, 8, 30s, 2048},
         0},
        {"[Setting]\nMaxSpeed=0\nStallTime=1.5\n",
         {0, std::nullopt, std::nullopt, 1500ms, std::nullopt},
         0},
        {"[Setting]\nMaxSpeed=fast\nMaxTransfers=0\nMaxConnections=17\nStallTime=-1\n"
         "StallBytes=lots\n",
         {},
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(WriteFile(ini, c.text));
        QStringList problems;
        const vorn::TransferSettings got = vorn::ReadTransferSettings(ini, &problems);
        EXPECT_EQ(got.MaxBytesPerSecond, c.expected.MaxBytesPerSecond);
        EXPECT_EQ(got.MaxTransfers, c.expected.MaxTransfers);
        EXPECT_EQ(got.MaxConnections, c.expected.MaxConnections);
        EXPECT_EQ(got.StallTime, c.expected.StallTime);
        EXPECT_EQ(got.StallBytes, c.expected.StallBytes);
        EXPECT_EQ(problems.size(), c.problems) << problems.join('\n').toStdString();

        TBatchOptions options;
        vorn::ApplyTransferSettings(got, options);
        EXPECT_EQ(options.MaxBytesPerSecond, got.MaxBytesPerSecond.value_or(0));
        EXPECT_EQ(options.MaxTransfers, got.MaxTransfers);
        EXPECT_EQ(options.MaxConnections, got.MaxConnections.value_or(1)) << "the default stays";
        EXPECT_EQ(options.StallTime, got.StallTime.value_or(60s)) << "the default stays";
        EXPECT_EQ(options.StallBytes, got.StallBytes.value_or(1024));
    }
}

} // namespace
