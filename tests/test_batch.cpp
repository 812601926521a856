// The batch without any window: states, spacing, honest sums, completion, the checks,
// the installer rule and the reasons, against a loopback publisher.
#include "EventLoopWait.h"
#include "LoopbackServer.h"
#include "MD5.h"
#include "uChunkIndex.h"
#include "uDownloadBatch.h"
#include "uFailureCodes.h"
#include "uFileNames.h"
#include "uIndexManifest.h"
#include "uListSignature.h"
#include "uPieceMap.h"
#include "uPlayerWords.h"
#include "uProgressMeter.h"
#include "uServerConfig.h"
#include "uServerPace.h"

#include "support/BatchFixture.h"
#include "support/ServedList.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using vorn::LoopbackServer;
using vorn::ServerFault;
using vorn::ServerRequest;
using vorn::Wait;
using vorn::WaitUntil;
using vorn::test::ReadFile;

using vorn::SignatureVerdict;
using vorn::test::Md5Of;

namespace {

class BatchTest : public vorn::test::BatchFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BatchFixture::SetUp());
        options.StartSpacing = 50ms;
        options.RetryInterval = 300ms;
        events.StateChanged = [this](TBatchState s) {
            // A new start measures its own bar: one after a check that deleted a file
            // rightly shows less than the full bar before it. A pause keeps the bar.
            if (s == TBatchState::Downloading &&
                (states.empty() || states.back() != TBatchState::Paused))
                lastDone = 0;
            states.push_back(s);
        };
        events.ProgressChanged = [this] {
            const TBatchProgress p = batch->Progress();
            if (batch->State() == TBatchState::Downloading) {
                if (!bytesMayGoBack) {
                    EXPECT_GE(p.CurrentFileSize, lastCurrent) << "the bytes went back";
                }
                EXPECT_GE(p.Done, lastDone) << "the bar went back";
                lastCurrent = p.CurrentFileSize;
                lastDone = p.Done;
                if (p.FilesDone < p.Files) {
                    EXPECT_LT(p.Done, 1.0) << "full bar, files unfinished";
                    if (p.TotalFileSize > 0) {
                        EXPECT_LT(p.CurrentFileSize, p.TotalFileSize)
                            << "all bytes, files unfinished";
                    }
                }
            }
            progress.push_back(p);
        };
        events.AttemptEnded = [this](DFile* f) { ended.push_back(f->LastAttempt()); };
        events.DownloadsComplete = [this] { ++complete; };
        events.ChecksDone = [this](int failed) { checksDone.push_back(failed); };
        events.CannotProgress = [this](TBatchProblem p) { problems.push_back(p); };
        events.OpenInstaller = [this](const QString& f) { opened.append(f); };
        events.ShowFile = [this](const QString& f) { shown.append(f); };
        events.InstallerRejected = [this](DFile* f) { rejected.append(f->FileName); };
        events.Finished = [this] { ++finished; };
    }

    // Serves `files` under /dl/ and lists them (a wrong digest for the names in
    // `badDigest`).
    void Publish(const std::vector<std::pair<QByteArray, QByteArray>>& files,
                 const QList<QByteArray>& badDigest = {}) {
        vorn::test::PublishFiles(server, files, badDigest);
    }

    void MakeBatch() {
        const auto list = FetchDownloadList(options.ListUrl);
        Adopt(std::make_unique<TDownloadBatch>(list.Entries, list.Outcome, options, events));
    }

    // Every batch a test makes comes through here: its bar starts over.
    void Adopt(std::unique_ptr<TDownloadBatch> made) {
        batch = std::move(made);
        lastCurrent = 0;
        lastDone = 0;
    }

    std::vector<TBatchState> states;
    std::vector<TBatchProgress> progress;
    std::vector<TAttemptEnd> ended;
    std::vector<int> checksDone;
    std::vector<TBatchProblem> problems;
    QStringList opened, shown, rejected;
    int complete = 0;
    int finished = 0;
    qint64 lastCurrent = 0;
    double lastDone = 0;
    // Bytes thrown away (another server's, which failed their digest or their overlap)
    // are fetched again within the start: the count goes back, the bar does not.
    bool bytesMayGoBack = false;
};

TEST_F(BatchTest, WholeBatchCheckedThenTheInstallerOpens) {
    const QByteArray a = vorn::test::RandomBytes(300'000, 1);
    const QByteArray exe = vorn::test::RandomBytes(200'000, 2);
    Publish({{"a.pak", a}, {"setup.exe", exe}});
    MakeBatch();
    EXPECT_EQ(batch->State(), TBatchState::Ready);
    batch->StartDownloading();
    EXPECT_TRUE(QFileInfo(options.SaveFolder).isDir()) << "the save folder is made at the start";
    ASSERT_TRUE(WaitUntil([&] { return complete == 1; }));
    EXPECT_EQ(batch->State(), TBatchState::Prompting);
    EXPECT_EQ(Saved("a.pak"), a);
    EXPECT_EQ(Saved("setup.exe"), exe);
    batch->CheckDigests();
    ASSERT_TRUE(WaitUntil([&] { return finished == 1; }));
    EXPECT_EQ(checksDone, std::vector<int>{0});
    EXPECT_EQ(opened, QStringList{options.SaveFolder + "setup.exe"});
    EXPECT_EQ(batch->State(), TBatchState::Ready);
    EXPECT_EQ(states, (std::vector<TBatchState>{TBatchState::Downloading, TBatchState::Prompting,
                                                TBatchState::Checking, TBatchState::Ready}));
    // The first attempts used the sizes probed at the start: one HEAD per file.
    EXPECT_EQ(server.CountRequests("HEAD", "/dl/a.pak"), 1);
}

// Every size is asked for at the start, so the bar knows the whole batch long before the
// files' turns; it only moves forward and is never full while a file is unfinished
// (checked in every progress report by the fixture).
// The save folder is a folder however it is written: by hand in the settings file with or
// without its last separator, with "\" or "/" on Windows, or by the command line's --dir. The
// files, the installer that opens and a later change of folder all go inside it, never
// beside it under names that run on from the folder's.
TEST_F(BatchTest, TheSaveFolderIsAFolderWithOrWithoutItsLastSeparator) {
    const QString save = dir.filePath("save"); // no separator
    const QString other = dir.filePath("other");
    const QString win = QDir::toNativeSeparators(save), winOther = QDir::toNativeSeparators(other);
    const struct {
        const char* Source;
        QString Given;
        QString Folder;      // what the batch joins names to
        QString Other;       // a later change to the other folder, written the same way
        QString OtherFolder; // and what the batch then joins names to
    } cases[] = {
        {"without the separator", save, save + "/", other, other + "/"},
        {"with the separator", save + "/", save + "/", other + "/", other + "/"},
        {"with two", save + "//", save + "/", other + "//", other + "/"},
#ifdef Q_OS_WIN
        {"Windows' separator, without it", win, win + "\\", winOther, winOther + "\\"},
        {"Windows' separator, with it", win + "\\", win + "\\", winOther + "\\", winOther + "\\"},
        {"a mixed end", save + "\\/", save + "\\", other + "/\\", other + "/"},
#endif
    };
    const QByteArray a = vorn::test::RandomBytes(50'000, 11);
    const QByteArray exe = vorn::test::RandomBytes(20'000, 12);
    Publish({{"a.pak", a}, {"setup.exe", exe}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Source);
        QDir(save).removeRecursively();
        complete = finished = 0;
        opened.clear();
        options.SaveFolder = c.Given;
        MakeBatch();
        EXPECT_EQ(batch->SaveFolder(), c.Folder);
        batch->StartDownloading();
        ASSERT_TRUE(WaitUntil([&] { return complete == 1; }));
        batch->CheckDigests();
        ASSERT_TRUE(WaitUntil([&] { return finished == 1; }));
        EXPECT_EQ(ReadFile(save + "/a.pak"), a);
        EXPECT_EQ(ReadFile(save + "/setup.exe"), exe);
        EXPECT_EQ(opened, QStringList{c.Folder + "setup.exe"});
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{"save"})
            << "nothing beside the folder";

        // The end is said before the last workers have gone: a busy batch keeps its folder.
        ASSERT_TRUE(WaitUntil([&] { return !batch->IsBusy(); }));
        ASSERT_TRUE(batch->SaveFolderChanged(c.Other));
        EXPECT_EQ(batch->SaveFolder(), c.OtherFolder);
        ASSERT_EQ(batch->DownloadFiles().size(), 2u);
        EXPECT_EQ(batch->DownloadFiles()[0]->FileName, c.OtherFolder + "a.pak");
        EXPECT_EQ(batch->DownloadFiles()[1]->FileName, c.OtherFolder + "setup.exe");
    }
}

// What earlier runs left in the folder is known as soon as the list is, from the files on
// disk and without a request: a partial file by its size, a complete one too (only the
// server can tell it is complete), a file fetched by pieces by the ranges its state file
// names, not by its length. The first start then continues them, and counts them itself.
TEST_F(BatchTest, WhatEarlierRunsLeftIsReadFromTheDiskBeforeAnyRequest) {
    const QByteArray a = vorn::test::RandomBytes(300'000, 21);
    const QByteArray b = vorn::test::RandomBytes(200'000, 22);
    const QByteArray c = vorn::test::RandomBytes(100'000, 23);
    const QByteArray d = vorn::test::RandomBytes(400'000, 24);
    Publish({{"a.pak", a}, {"b.pak", b}, {"c.pak", c}, {"d.pak", d}});
    ASSERT_TRUE(QDir().mkpath(options.SaveFolder));
    ASSERT_TRUE(vorn::test::WriteFile(options.SaveFolder + "a.pak", a.left(120'000)));
    ASSERT_TRUE(vorn::test::WriteFile(options.SaveFolder + "b.pak", b)); // complete
    // d.pak as pieces leave it: its whole length on disk, two ranges of it stored.
    QByteArray pieces(d.size(), '\0');
    pieces.replace(0, 10'000, d.left(10'000));
    pieces.replace(200'000, 5'000, d.mid(200'000, 5'000));
    ASSERT_TRUE(vorn::test::WriteFile(options.SaveFolder + "d.pak", pieces));
    QString error;
    ASSERT_TRUE(vorn::WritePieceState(options.SaveFolder + "d.pak",
                                      {d.size(), {}, {{0, 10'000}, {200'000, 205'000}}}, &error))
        << error.toStdString();
    MakeBatch();
    const auto kept = batch->KeptFromEarlier();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->Files, 3);
    EXPECT_EQ(kept->Bytes, 120'000 + 200'000 + 15'000);
    for (const char* name : {"/dl/a.pak", "/dl/b.pak", "/dl/c.pak", "/dl/d.pak"}) {
        EXPECT_EQ(server.CountRequests("HEAD", name), 0) << name;
        EXPECT_EQ(server.CountRequests("GET", name), 0) << name;
    }

    // Another folder holds nothing of them; back here they are found again.
    ASSERT_TRUE(batch->SaveFolderChanged(dir.filePath("empty")));
    EXPECT_FALSE(batch->KeptFromEarlier().has_value());
    ASSERT_TRUE(batch->SaveFolderChanged(dir.filePath("save")));
    ASSERT_TRUE(batch->KeptFromEarlier().has_value());
    EXPECT_EQ(batch->KeptFromEarlier()->Bytes, 335'000);

    batch->StartDownloading();
    EXPECT_FALSE(batch->KeptFromEarlier().has_value()) << "the start counts them now";
    ASSERT_TRUE(WaitUntil([&] { return complete == 1; }));
    EXPECT_EQ(Saved("a.pak"), a);
    EXPECT_EQ(Saved("b.pak"), b);
    EXPECT_EQ(Saved("c.pak"), c);
    EXPECT_EQ(Saved("d.pak"), d);
    EXPECT_EQ(server.CountRequests("GET", "/dl/b.pak"), 0) << "a complete file is not fetched";
    EXPECT_FALSE(batch->KeptFromEarlier().has_value());
}

// What a folder becomes where nothing is fetched: the current folder and the root stay
// themselves, a run of separators at the end becomes one.
TEST(SaveFolderPath, EmptyAndRootStayOnlyTheEndChanges) {
    const struct {
        QString Given, Folder;
    } cases[] = {
        {"", ""},
        {"/", "/"},
        {"/srv/games/save", "/srv/games/save/"},
        {"/srv/games/save///", "/srv/games/save/"},
        {"relative/save", "relative/save/"},
        {"save", QString("save") + QDir::separator()},
#ifdef Q_OS_WIN
        {"C:\\Games\\Vorn", "C:\\Games\\Vorn\\"},
        {"C:/Games/Vorn", "C:/Games/Vorn/"},
        {"C:\\", "C:\\"},
        {"\\\\server\\share", "\\\\server\\share\\"},
#else
        {"/srv/games/save\\", "/srv/games/save\\/"}, // "\" is a letter of a name here
#endif
    };
    for (const auto& c : cases)
        EXPECT_EQ(vorn::SaveFolderPath(c.Given), c.Folder) << c.Given.toStdString();
}

TEST_F(BatchTest, ProgressCountsEveryFileFromTheStart) {
    std::vector<std::pair<QByteArray, QByteArray>> files;
    for (int i = 0; i < 4; ++i)
        files.emplace_back("f" + QByteArray::number(i), vorn::test::RandomBytes(200'000, 10 + i));
    files.emplace_back("empty", QByteArray()); // known to be empty: it weighs nothing
    Publish(files);
    // The first file's body creeps, and the next turn is an hour away: the other files'
    // sizes can only come from the questions asked at the start.
    server.SetFault("/dl/f0", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::Trickle(1024, 500ms) : ServerFault{};
    });
    // The empty file's size comes last, once the others are counted: the reports before it
    // must not count it as more.
    std::promise<void> othersCounted;
    std::shared_future<void> emptyMayAnswer = othersCounted.get_future().share();
    server.SetFault("/dl/empty", [emptyMayAnswer](const ServerRequest& r) {
        if (r.Method == "HEAD")
            emptyMayAnswer.wait_for(30s);
        return ServerFault{};
    });
    options.StartSpacing = 1h;
    options.FirstRequests = 1;    // one request at a time: the probes go first
    options.ProbeTimeLimit = 30s; // however slow the machine
    MakeBatch();
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil([&] {
        return !progress.empty() && progress.back().TotalFileSize == 800'000;
    })) << "the sizes of the files still waiting are counted";
    othersCounted.set_value();
    ASSERT_TRUE(WaitUntil([&] { return batch->DownloadFiles()[4]->SizeKnown.load(); }))
        << "the empty file's size arrives";
    for (const char* later : {"/dl/f1", "/dl/f2", "/dl/f3", "/dl/empty"})
        EXPECT_EQ(server.CountRequests("GET", later), 0) << later;
    for (const TBatchProgress& p : progress)
        EXPECT_LE(p.TotalFileSize, 800'000) << "more counted than there is";
    EXPECT_EQ(batch->State(), TBatchState::Downloading);
}

// With one request allowed at a time, the next worker starts when the previous one has
// ended, well before a long spacing is out, and never while it still runs.
TEST_F(BatchTest, NextWorkerStartsWhenThePreviousEndedNeverBefore) {
    std::vector<std::pair<QByteArray, QByteArray>> files;
    for (int i = 0; i < 3; ++i)
        files.emplace_back("s" + QByteArray::number(i), vorn::test::RandomBytes(60'000, 20 + i));
    Publish(files);
    for (const auto& [name, content] : files)
        server.SetFault("/dl/" + name, [](const ServerRequest& r) {
            return r.Method == "GET" ? ServerFault::Trickle(8 * 1024, 10ms) : ServerFault{};
        });
    options.StartSpacing = 1h;
    options.FirstRequests = 1;
    std::vector<int> getsOfTheNextWhenOneEnded;
    MakeBatch();
    events.AttemptEnded = [&](DFile* f) {
        const int next = f->DownloadInd + 1;
        if (next < 3)
            getsOfTheNextWhenOneEnded.push_back(
                server.CountRequests("GET", "/dl/s" + QByteArray::number(next)));
    };
    Adopt(std::make_unique<TDownloadBatch>(FetchDownloadList(options.ListUrl).Entries,
                                           vorn::HttpOutcome{}, options, events));
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil([&] { return complete == 1; }, 30s)) << "waited for the spacing";
    EXPECT_EQ(getsOfTheNextWhenOneEnded, (std::vector<int>{0, 0}));

    // The checks follow the same rule.
    batch->CheckDigests();
    ASSERT_TRUE(WaitUntil([&] { return finished == 1; }, 30s)) << "checks waited";
}

// Holds the requests it is asked about at the server until it opens (20 s at most), and
// counts how many it holds at once.
class RequestGate {
public:
    ServerFault Hold() {
        std::unique_lock lock(lock_);
        ++held_;
        peak_ = std::max(peak_, held_);
        changed_.notify_all();
        changed_.wait_for(lock, 20s, [this] { return open_; });
        --held_;
        return ServerFault{};
    }
    void Open() {
        std::lock_guard lock(lock_);
        open_ = true;
        changed_.notify_all();
    }
    int Held() const {
        std::lock_guard lock(lock_);
        return held_;
    }
    int Peak() const {
        std::lock_guard lock(lock_);
        return peak_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    int held_ = 0;
    int peak_ = 0;
};

// One HEAD per file in a start, whenever its transfer comes: a probe's answer stands
// however long before its transfer it came (the file's version is checked by the overlap,
// the validator and the digest), and a transfer whose probe has not gone out yet asks for
// itself rather than wait for it, while a file whose probe is out waits for that one.
TEST_F(BatchTest, EachFileIsAskedForItsSizeOnceAStart) {
    struct Case {
        const char* name;
        int transfers;      // MaxTransfers
        int probes;         // ProbesAtOnce
        bool holdFirstGet;  // until every other probe has answered and two minutes passed
        bool holdFirstHead; // until every other file is complete
    };
    const Case cases[] = {
        {"probes answered minutes before their transfers", 1, 4, true, false},
        {"transfers ahead of a probe that is out", 16, 1, false, true},
        {"the default pace", 16, 4, false, false},
    };
    constexpr int Files = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vorn::ManualClock clock;
        options.Clock = &clock;
        options.MaxTransfers = c.transfers;
        options.ProbesAtOnce = c.probes;
        options.ProbeTimeLimit = 30s; // the held probe must not run out of time
        options.StallTime = 0s;       // nor the held transfer stall as the clock moves on
        SetReadTimeout(30s);
        std::vector<std::pair<QByteArray, QByteArray>> files;
        for (int i = 0; i < Files; ++i)
            files.push_back({"f" + QByteArray::number(i), vorn::test::RandomBytes(20'000, 40 + i)});
        vorn::LoopbackServer own; // its counts are this case's alone
        ASSERT_TRUE(own.Start());
        vorn::test::PublishFiles(own, files, {});
        options.ListUrl = own.BaseUrl() + DownloadListPath;
        QDir(options.SaveFolder).removeRecursively();
        RequestGate gate;
        own.SetFault("/dl/f0", [&gate, c](const ServerRequest& r) {
            const bool hold =
                (r.Method == "GET" && c.holdFirstGet) || (r.Method == "HEAD" && c.holdFirstHead);
            return hold ? gate.Hold() : ServerFault{};
        });
        complete = 0;
        MakeBatch();
        batch->StartDownloading();
        const auto& tasks = batch->DownloadFiles();
        if (c.holdFirstGet) {
            ASSERT_TRUE(WaitUntil([&] {
                for (int i = 1; i < Files; ++i)
                    if (!tasks[std::size_t(i)]->SizeKnown)
                        return false;
                return gate.Held() == 1;
            }));
            clock.Advance(2min);
        }
        if (c.holdFirstHead) {
            ASSERT_TRUE(WaitUntil([&] {
                return std::all_of(tasks.begin() + 1, tasks.end(),
                                   [](const auto& t) { return t->HasFinished(); });
            })) << "the other files waited for the first one's probe";
            EXPECT_EQ(gate.Held(), 1);
        }
        gate.Open();
        ASSERT_TRUE(WaitUntil([&] { return complete == 1; }, 30s));
        for (int i = 0; i < Files; ++i) {
            const QByteArray path = "/dl/f" + QByteArray::number(i);
            EXPECT_EQ(own.CountRequests("HEAD", path), 1) << path.constData();
            EXPECT_EQ(own.CountRequests("GET", path), 1) << path.constData();
            EXPECT_EQ(Saved(files[std::size_t(i)].first), files[std::size_t(i)].second);
        }
        batch.reset(); // before the clock it goes by
    }
}

// A start does not open a burst of connections: at first as many requests go out at once
// as FirstRequests allows, then one more each spacing up to the transfer cap, and every
// request after them goes over a connection already open.
TEST_F(BatchTest, AStartRampsItsConnectionsUpAndReusesThem) {
    struct Case {
        const char* name;
        int first;
        int cap;
    };
    const Case cases[] = {
        {"the default first six, up to eight", TBatchOptions{}.FirstRequests, 8},
        {"two at first, up to four", 2, 4},
    };
    constexpr int Files = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vorn::ManualClock clock;
        options.Clock = &clock;
        options.FirstRequests = c.first;
        options.MaxTransfers = c.cap;
        options.StartSpacing = 1s;
        options.StallTime = 0s; // the held transfers never stall as the clock moves on
        SetReadTimeout(30s);
        std::vector<std::pair<QByteArray, QByteArray>> files;
        for (int i = 0; i < Files; ++i)
            files.push_back({"r" + QByteArray::number(i), vorn::test::RandomBytes(20'000, 60 + i)});
        vorn::LoopbackServer own; // its connections are this case's alone
        ASSERT_TRUE(own.Start());
        vorn::test::PublishFiles(own, files, {});
        options.ListUrl = own.BaseUrl() + DownloadListPath;
        QDir(options.SaveFolder).removeRecursively();
        RequestGate gate;
        for (const auto& [name, content] : files)
            own.SetFault("/dl/" + name, [&gate](const ServerRequest& r) {
                return r.Method == "GET" ? gate.Hold() : ServerFault{};
            });
        complete = 0;
        MakeBatch();
        const int listConnections = own.Connections();
        batch->StartDownloading();
        // Each step of the ramp: the transfers held reach it, and never went past it.
        for (int allowed = c.first; allowed <= c.cap; ++allowed) {
            SCOPED_TRACE(allowed);
            ASSERT_TRUE(WaitUntil([&] { return gate.Held() == allowed; }));
            EXPECT_EQ(gate.Peak(), allowed);
            EXPECT_LE(own.Connections() - listConnections, allowed);
            if (allowed < c.cap) {
                clock.Advance(999ms);
                EXPECT_EQ(gate.Peak(), allowed) << "one more before its second";
                clock.Advance(1ms);
            }
        }
        clock.Advance(10s); // the cap holds
        gate.Open();
        ASSERT_TRUE(WaitUntil([&] { return complete == 1; }, 30s));
        EXPECT_EQ(gate.Peak(), c.cap);
        EXPECT_LE(own.Connections() - listConnections, c.cap)
            << "a probe or a transfer opened a connection of its own";
        for (const auto& [name, content] : files) {
            EXPECT_EQ(own.CountRequests("HEAD", "/dl/" + name), 1) << name.constData();
            EXPECT_EQ(Saved(name), content);
        }
        batch.reset(); // before the clock it goes by
    }
}

// Retried attempts run on the batch's own workers, so closing waits for every thread
// the batch ever used at one place.
// Every job of a batch (probes, attempts, a retry, checks) runs on a few workers that
// are used again: a thread per job would make over forty here.
TEST_F(BatchTest, EveryJobRunsOnAFewWorkersUsedAgain) {
    std::vector<std::pair<QByteArray, QByteArray>> files;
    for (int i = 0; i < 12; ++i)
        files.push_back({"f" + QByteArray::number(i) + ".bin", vorn::test::RandomBytes(2'000, i)});
    const QByteArray content = vorn::test::RandomBytes(300'000, 6);
    files.push_back({"r.bin", content});
    Publish(files);
    server.SetFault("/dl/r.bin", [](const ServerRequest& r) {
        return r.Method == "GET" && r.Index == 1 ? ServerFault::DropAfter(100'000) : ServerFault{};
    });
    std::atomic<int> threads{0};
    options.StartThread = [&](std::function<void()> job) {
        ++threads;
        return std::thread(std::move(job));
    };
    options.MaxTransfers = 2;
    options.ProbesAtOnce = 2;
    MakeBatch();
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil([&] { return complete == 1; }));
    batch->CheckDigests();
    ASSERT_TRUE(WaitUntil([&] { return finished == 1; }));
    EXPECT_EQ(checksDone, std::vector<int>{0});
    EXPECT_EQ(server.CountRequests("GET", "/dl/r.bin"), 2) << "the dropped file was retried";
    EXPECT_EQ(Saved("r.bin"), content);
    // Two transfers, two probes, the list and a check.
    EXPECT_LE(threads, 6);
}

// The batch alone retries: one interval after a failure on its clock, not before, the
// next one as far off again; a pause calls off the retry to come.
TEST_F(BatchTest, RetryComesOneIntervalLaterOnTheBatchsClockUntilAPause) {
    Publish({{"f.bin", "x"}, {"g.bin", "y"}});
    server.SetFault("/dl/f.bin", [](const ServerRequest&) {
        return ServerFault::Just(ServerFault::Kind::HangUp);
    });
    vorn::ManualClock clock;
    options.Clock = &clock;
    options.RetryInterval = 10s;
    options.StartSpacing = 1h; // g.bin starts once f.bin's attempt has ended
    MakeBatch();
    DFile* f = batch->DownloadFiles()[0].get();
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil([&] { return batch->Failures(f) == 1; }));
    const vorn::TimePoint failedAt = clock.Now();
    EXPECT_TRUE(batch->IsRetryPending(f));
    EXPECT_EQ(batch->RetryDue(*f), std::optional(failedAt + 10s));
    const int heads = server.CountRequests("HEAD", "/dl/f.bin");
    clock.Advance(9999ms);
    EXPECT_TRUE(batch->IsRetryPending(f)) << "retried before the interval";
    clock.Advance(1ms);
    EXPECT_FALSE(batch->IsRetryPending(f)) << "the retry is under way";
    ASSERT_TRUE(WaitUntil([&] { return batch->Failures(f) == 2; }));
    EXPECT_GT(server.CountRequests("HEAD", "/dl/f.bin"), heads);
    EXPECT_EQ(batch->RetryDue(*f), std::optional(clock.Now() + 10s))
        << "the next one is as far off";

    batch->PauseDownloading();
    EXPECT_FALSE(batch->IsRetryPending(f));
    EXPECT_FALSE(batch->RetryDue(*f)) << "no countdown for a retry called off";
    ASSERT_TRUE(WaitUntil([&] { return !batch->IsBusy(); }));
    clock.Advance(1min); // a retry would start its worker at once
    EXPECT_FALSE(batch->IsRetryPending(f));
    EXPECT_FALSE(batch->IsBusy()) << "a retry ran after the pause";
    batch.reset(); // before the clock it goes by
}

// No thread at all (the system is out of them): the jobs wait in the queue, a worker is
// asked for again one spacing later, and the file completes once threads are back.
TEST_F(BatchTest, WithoutAnyThreadTheJobsWaitAndGoOnOnceThreadsAreBack) {
    const QByteArray content = vorn::test::RandomBytes(200'000, 18);
    Publish({{"r.bin", content}});
    vorn::ManualClock clock;
    options.Clock = &clock;
    std::atomic<bool> refuse{true};
    std::atomic<int> refused{0};
    options.StartThread = [&](std::function<void()> job) {
        if (refuse) {
            ++refused;
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(job));
    };
    // The stall is said once when it begins and once when it ends, not at each ask.
    std::vector<bool> noThread;
    events.NoThread = [&](bool waiting) { noThread.push_back(waiting); };
    MakeBatch();
    batch->StartDownloading();
    EXPECT_EQ(batch->State(), TBatchState::Downloading);
    EXPECT_EQ(noThread, std::vector<bool>{true}) << "said at once, before any request";
    const int atStart = refused;
    EXPECT_GE(atStart, 1);
    clock.Advance(49ms);
    EXPECT_EQ(refused, atStart) << "asked again before the spacing";
    clock.Advance(1ms);
    EXPECT_EQ(refused, atStart + 1) << "asked again one spacing later";
    EXPECT_EQ(server.CountRequests("HEAD", "/dl/r.bin"), 0);
    EXPECT_EQ(noThread, std::vector<bool>{true}) << "not said again at each ask";

    refuse = false;
    clock.Advance(50ms);
    EXPECT_EQ(noThread, (std::vector<bool>{true, false})) << "the end of the stall is said";
    ASSERT_TRUE(WaitUntil([&] { return complete == 1; }, 30s));
    EXPECT_EQ(refused, atStart + 1);
    EXPECT_EQ(noThread, (std::vector<bool>{true, false}));
    EXPECT_EQ(Saved("r.bin"), content);
    EXPECT_EQ(server.CountRequests("HEAD", "/dl/r.bin"), 1) << "the waiting probe ran, once";
    batch.reset(); // before the clock it goes by
}

TEST_F(BatchTest, PauseWithUnfinishedFilesIsPausedAndContinueCompletes) {
    const QByteArray big = vorn::test::RandomBytes(1'000'000, 3);
    Publish({{"big.bin", big}});
    server.SetFault("/dl/big.bin", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::Trickle(8 * 1024, 10ms) : ServerFault{};
    });
    MakeBatch();
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil([&] { return batch->DownloadFiles()[0]->CurrentSize() > 100'000; }));
    batch->PauseDownloading();
    EXPECT_EQ(batch->State(), TBatchState::Paused);
    ASSERT_TRUE(WaitUntil([&] { return !batch->IsBusy(); }));
    EXPECT_EQ(batch->DownloadFiles()[0]->LastAttempt().Result, TAttemptResult::Paused);
    server.ClearFaults();
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil([&] { return complete == 1; }));
    EXPECT_EQ(Saved("big.bin"), big);
}

TEST_F(BatchTest, BadDigestDeletesTheFileAndTheNextStartFetchesOnlyIt) {
    Publish({{"good.bin", "good bytes"}, {"bad.bin", "bad bytes"}}, {"bad.bin"});
    MakeBatch();
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil([&] { return complete == 1; }));
    batch->CheckDigests();
    ASSERT_TRUE(WaitUntil([&] { return !checksDone.empty(); }));
    EXPECT_EQ(checksDone, std::vector<int>{1});
    EXPECT_EQ(batch->ErrorMD5FileCount(), 1);
    EXPECT_EQ(batch->State(), TBatchState::Ready);
    EXPECT_FALSE(QFileInfo::exists(options.SaveFolder + "bad.bin"));
    EXPECT_TRUE(opened.isEmpty() && shown.isEmpty());

    const int goodGets = server.CountRequests("GET", "/dl/good.bin");
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil([&] { return complete == 2; }));
    EXPECT_EQ(server.CountRequests("GET", "/dl/good.bin"), goodGets);
    EXPECT_EQ(server.CountRequests("GET", "/dl/bad.bin"), 2);
}

// With CheckEachFile a file is checked as soon as it completes, while held.bin is still
// held by the server (a bad digest deletes the file there and then, and waits for the
// next start), and once more when every other file gave up. The end's check reports every
// file once, reading none of them again: each was checked by one job only.
TEST_F(BatchTest, EachFileIsCheckedAsItCompletesAndNeverAgainAtTheEnd) {
    // Answers no GET of its file until opened; opened at the latest when the case ends.
    struct Gate {
        std::mutex lock;
        std::condition_variable wake;
        bool open = false;
        void Open() {
            std::lock_guard guard(lock);
            open = true;
            wake.notify_all();
        }
        void Pass() {
            std::unique_lock guard(lock);
            wake.wait(guard, [this] { return open; });
        }
    };
    struct Opener {
        std::shared_ptr<Gate> gate = std::make_shared<Gate>();
        ~Opener() { gate->Open(); }
    };
    const QByteArray good = vorn::test::RandomBytes(300'000, 90);
    const QByteArray held = vorn::test::RandomBytes(200'000, 91);
    const struct {
        const char* name;
        std::vector<std::pair<QByteArray, QByteArray>> files;
        QList<QByteArray> badDigest;
        QByteArray heldFile, missingFile;
        QStringList checkedEarly; // "name ok" or "name bad", before the batch ended
        std::vector<int> checksDone;
    } cases[] = {
        {"one file held by the server",
         {{"good.bin", good}, {"bad.bin", "bad bytes"}, {"held.bin", held}},
         {"bad.bin"},
         "held.bin",
         {},
         {"bad.bin bad", "good.bin ok"},
         {1}},
        {"one file gives up",
         {{"good.bin", good}, {"gone.bin", "x"}, {"held.bin", held}},
         {},
         {},
         "gone.bin",
         {"good.bin ok", "held.bin ok"},
         {0}},
    };
    SetReadTimeout(30s); // a held answer is opened by the test, never timed out
    options.RetryLimit = 0;
    options.CheckEachFile = true;
    auto checkJobs = std::make_shared<std::atomic<int>>(0);
    options.JobStarting = [checkJobs](TBatchJob job) {
        if (job == TBatchJob::Check)
            ++*checkJobs;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(options.SaveFolder).removeRecursively();
        server.ClearFaults();
        Publish(c.files, c.badDigest);
        Opener opener;
        if (!c.heldFile.isEmpty())
            server.SetFault("/dl/" + c.heldFile, [gate = opener.gate](const ServerRequest& r) {
                if (r.Method == "GET")
                    gate->Pass();
                return ServerFault{};
            });
        if (!c.missingFile.isEmpty())
            server.SetFault("/dl/" + c.missingFile, [](const ServerRequest& r) {
                return r.Method == "GET" ? ServerFault::Answer(404) : ServerFault{};
            });
        problems.clear();
        checksDone.clear();
        complete = finished = 0;
        *checkJobs = 0;
        QStringList early, atTheEnd;
        std::map<QString, int> earlyTimes;
        events.ArrivalChecked = [&](DFile* f) {
            const QString name = QFileInfo(f->FileName).fileName();
            ++earlyTimes[name];
            EXPECT_EQ(batch->State(), TBatchState::Downloading) << "checked after the end";
            // A bad file is gone as soon as its check says so, as the end's check does.
            EXPECT_EQ(QFileInfo::exists(f->FileName), bool(f->CheckMD5Result));
            early.append(name + (f->CheckMD5Result ? " ok" : " bad"));
        };
        events.FileChecked = [&](DFile* f, int, int) {
            atTheEnd.append(QFileInfo(f->FileName).fileName() +
                            (f->CheckMD5Result ? " ok" : " bad"));
        };
        MakeBatch();
        batch->StartDownloading();
        if (!c.heldFile.isEmpty()) {
            ASSERT_TRUE(WaitUntil([&] { return early.size() == c.checkedEarly.size(); }))
                << early.join(", ").toStdString();
            EXPECT_FALSE(batch->DownloadFiles()[2]->HasFinished()) << "held.bin is still held";
            EXPECT_EQ(complete, 0);
            opener.gate->Open();
            ASSERT_TRUE(WaitUntil([&] { return complete == 1; }));
        } else {
            ASSERT_TRUE(WaitUntil([&] { return !problems.empty(); }));
            EXPECT_EQ(problems, std::vector<TBatchProblem>{TBatchProblem::None});
            EXPECT_EQ(complete, 0);
        }
        EXPECT_EQ(batch->State(), TBatchState::Prompting);
        QStringList wantEarly = c.checkedEarly;
        if (!c.heldFile.isEmpty())
            wantEarly.append(QString::fromUtf8(c.heldFile) + " ok"); // checked as it came
        early.sort();
        wantEarly.sort();
        EXPECT_EQ(early, wantEarly);
        for (const auto& [name, times] : earlyTimes)
            EXPECT_EQ(times, 1) << name.toStdString();
        const int jobsBeforeTheEnd = *checkJobs;
        EXPECT_EQ(jobsBeforeTheEnd, wantEarly.size()) << "one check job a file";

        batch->CheckDigests();
        ASSERT_TRUE(WaitUntil([&] { return !checksDone.empty(); }));
        EXPECT_EQ(checksDone, c.checksDone);
        EXPECT_EQ(*checkJobs, jobsBeforeTheEnd) << "the end read a file again";
        atTheEnd.sort();
        EXPECT_EQ(atTheEnd, wantEarly) << "the end reports each file once";
        EXPECT_EQ(batch->ErrorMD5FileCount(), c.checksDone[0]);
        for (const QByteArray& bad : c.badDigest) {
            EXPECT_FALSE(QFileInfo::exists(options.SaveFolder + QString::fromUtf8(bad)));
            EXPECT_EQ(server.CountRequests("GET", "/dl/" + bad), 1) << "fetched again unasked";
        }
        batch.reset();
        events.ArrivalChecked = {};
        events.FileChecked = {};
    }
}

// A worker marks its file finished before that attempt's end reaches the batch's thread:
// another file's end said in between (here held open until then) must not end the batch,
// or the finished file is never checked as it came.
TEST_F(BatchTest, AFileThatCompletesWhileAnotherEndsIsCheckedBeforeTheEnd) {
    const QByteArray held = vorn::test::RandomBytes(200'000, 92);
    // held.bin's GET waits at the server, and gone.bin's is answered once it does.
    Publish({{"held.bin", held}, {"gone.bin", "x"}});
    auto gate = std::make_shared<std::promise<void>>();
    auto heldAsked = std::make_shared<std::promise<void>>();
    server.SetFault("/dl/gone.bin",
                    [asked = heldAsked->get_future().share()](const ServerRequest& r) {
                        if (r.Method != "GET")
                            return ServerFault{};
                        asked.wait_for(30s);
                        return ServerFault::Answer(404);
                    });
    server.SetFault("/dl/held.bin",
                    [heldAsked, wait = gate->get_future().share()](const ServerRequest& r) {
                        if (r.Method == "GET") {
                            heldAsked->set_value();
                            wait.wait_for(30s);
                        }
                        return ServerFault{};
                    });
    SetReadTimeout(60s);
    options.RetryLimit = 0;
    options.CheckEachFile = true;
    bool gateOpened = false, heldFinishedInTime = false;
    events.AttemptEnded = [&](DFile* f) {
        if (QFileInfo(f->FileName).fileName() != "gone.bin" || std::exchange(gateOpened, true))
            return;
        gate->set_value();
        DFile* other = batch->DownloadFiles()[0].get();
        for (int i = 0; i < 30'000 && !other->HasFinished(); ++i)
            std::this_thread::sleep_for(1ms);
        heldFinishedInTime = other->HasFinished();
    };
    QStringList early;
    events.ArrivalChecked = [&](DFile* f) {
        EXPECT_EQ(batch->State(), TBatchState::Downloading) << "checked after the end";
        early.append(QFileInfo(f->FileName).fileName() + (f->CheckMD5Result ? " ok" : " bad"));
    };
    MakeBatch();
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil([&] { return !problems.empty(); }, 60s));
    EXPECT_TRUE(heldFinishedInTime);
    EXPECT_EQ(problems, std::vector<TBatchProblem>{TBatchProblem::None});
    EXPECT_EQ(early, QStringList{"held.bin ok"}) << "held.bin was not checked before the end";
    EXPECT_EQ(batch->State(), TBatchState::Prompting);
    batch.reset();
    events.ArrivalChecked = {};
}

// A pause stops a file's check as it completed, and a start right after waits for that
// check to end (it might have deleted its file) before it decides what is left: the file,
// never vouched for, is read by the end's check.
TEST_F(BatchTest, AStartAfterAPauseWaitsForTheStoppedCheck) {
    const QByteArray a = vorn::test::RandomBytes(100'000, 95);
    Publish({{"a.bin", a}});
    struct Hold {
        std::mutex lock;
        std::condition_variable wake;
        int checks = 0; // check jobs begun
        bool open = false;
    };
    auto hold = std::make_shared<Hold>();
    options.CheckEachFile = true;
    options.JobStarting = [hold](TBatchJob job) {
        if (job != TBatchJob::Check)
            return;
        std::unique_lock guard(hold->lock);
        ++hold->checks;
        hold->wake.notify_all();
        hold->wake.wait(guard, [&] { return hold->open; });
    };
    const auto open = [hold] {
        std::lock_guard guard(hold->lock);
        hold->open = true;
        hold->wake.notify_all();
    };
    const auto checksBegun = [hold] {
        std::lock_guard guard(hold->lock);
        return hold->checks;
    };
    struct OpenAtTheEnd {
        std::function<void()> open;
        ~OpenAtTheEnd() { open(); }
    } openAtTheEnd{open};
    int early = 0;
    events.ArrivalChecked = [&](DFile*) { ++early; };
    QStringList atTheEnd;
    events.FileChecked = [&](DFile* f, int, int) {
        atTheEnd.append(QFileInfo(f->FileName).fileName() + (f->CheckMD5Result ? " ok" : " bad"));
    };
    MakeBatch();
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil([&] { return checksBegun() == 1; }));
    batch->PauseDownloading(); // every file is there: Ready
    EXPECT_EQ(batch->State(), TBatchState::Ready);
    batch->StartDownloading();
    EXPECT_EQ(batch->State(), TBatchState::Downloading) << "the check has not ended yet";
    open();
    ASSERT_TRUE(WaitUntil([&] { return complete == 1; }));
    EXPECT_EQ(early, 0) << "a stopped check says nothing";
    EXPECT_EQ(server.CountRequests("GET", "/dl/a.bin"), 1);
    batch->CheckDigests();
    ASSERT_TRUE(WaitUntil([&] { return finished == 1; }));
    EXPECT_EQ(checksDone, std::vector<int>{0});
    EXPECT_EQ(atTheEnd, QStringList{"a.bin ok"});
    EXPECT_EQ(checksBegun(), 2) << "the end read the file the pause left unchecked";
    EXPECT_EQ(Saved("a.bin"), a);
}

// Holds every job of one kind as it begins, until opened (at the latest when the gate
// goes), and counts those begun.
class JobGate {
public:
    explicit JobGate(TBatchOptions& options, TBatchJob kind) {
        options.JobStarting = [state = state_, kind](TBatchJob job) {
            if (job != kind)
                return;
            std::unique_lock guard(state->lock);
            ++state->begun;
            state->wake.wait(guard, [&] { return state->open; });
        };
    }
    ~JobGate() { Open(); }
    void Open() {
        std::lock_guard guard(state_->lock);
        state_->open = true;
        state_->wake.notify_all();
    }
    int Begun() const {
        std::lock_guard guard(state_->lock);
        return state_->begun;
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        int begun = 0;
        bool open = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A finished file is put on the disk by a worker beside the next transfer, so the next
// file does not wait for the disk; but nothing is said to be complete, nor checked as it
// came, before its flush has ended, and a start after a pause waits for it too.
TEST_F(BatchTest, FilesAreFlushedBesideTheNextTransferAndBeforeAnyEnd) {
    const QByteArray a = vorn::test::RandomBytes(50'000, 96);
    const QByteArray b = vorn::test::RandomBytes(70'000, 97);
    Publish({{"a.bin", a}, {"b.bin", b}});
    options.CheckEachFile = true;
    JobGate flushes(options, TBatchJob::Flush);
    int early = 0;
    events.ArrivalChecked = [&](DFile* f) {
        EXPECT_FALSE(f->FlushPending()) << "checked before it was on the disk";
        ++early;
    };
    MakeBatch();
    batch->StartDownloading();
    // The second transfer ends while the first file's flush is still held.
    ASSERT_TRUE(WaitUntil([&] { return ended.size() == 2; }));
    for (const auto& end : ended)
        EXPECT_EQ(end.Result, TAttemptResult::Completed);
    for (const auto& f : batch->DownloadFiles())
        EXPECT_TRUE(f->HasFinished() && f->FlushPending()) << f->FileName.toStdString();
    Wait(100ms);
    EXPECT_EQ(complete, 0) << "said complete before its files were on the disk";
    EXPECT_EQ(early, 0);
    ASSERT_FALSE(progress.empty());
    EXPECT_LT(batch->Progress().Done, 1.0) << "a full bar before the files are on the disk";
    batch->PauseDownloading(); // every file is there: Ready
    EXPECT_EQ(batch->State(), TBatchState::Ready);
    batch->StartDownloading();
    EXPECT_EQ(batch->State(), TBatchState::Downloading) << "the flushes have not ended yet";
    Wait(100ms);
    EXPECT_EQ(complete, 0);
    flushes.Open();
    ASSERT_TRUE(WaitUntil([&] { return complete == 1; }));
    EXPECT_EQ(early, 2) << "each file is checked once it is on the disk";
    for (const auto& f : batch->DownloadFiles())
        EXPECT_FALSE(f->FlushPending()) << f->FileName.toStdString();
    EXPECT_EQ(server.CountRequests("GET", "/dl/a.bin"), 1);
    EXPECT_EQ(server.CountRequests("GET", "/dl/b.bin"), 1);
    EXPECT_EQ(Saved("a.bin"), a);
    EXPECT_EQ(Saved("b.bin"), b);
}

// A disk that lags behind never has more than a few files left open for their flush:
// past the cap a transfer flushes its own file, and the end still waits for those held.
TEST_F(BatchTest, PastTheCapATransferFlushesItsOwnFile) {
    std::vector<std::pair<QByteArray, QByteArray>> files;
    for (int i = 0; i < 4; ++i)
        files.emplace_back("f" + QByteArray::number(i), vorn::test::RandomBytes(30'000, 40 + i));
    Publish(files);
    options.MaxUnflushedFiles = 2;
    JobGate flushes(options, TBatchJob::Flush);
    MakeBatch();
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil([&] { return ended.size() == 4; }));
    // The first file's flush is held; the second waits for it, the last two were past the cap.
    ASSERT_TRUE(WaitUntil([&] { return flushes.Begun() == 1; }));
    int leftOpen = 0;
    for (const auto& f : batch->DownloadFiles()) {
        EXPECT_TRUE(f->HasFinished()) << f->FileName.toStdString();
        leftOpen += f->FlushPending() ? 1 : 0;
    }
    EXPECT_EQ(leftOpen, 2);
    EXPECT_EQ(complete, 0);
    flushes.Open();
    ASSERT_TRUE(WaitUntil([&] { return complete == 1; }));
    EXPECT_EQ(flushes.Begun(), 2) << "a file flushed by its transfer was flushed again";
    for (const auto& [name, content] : files)
        EXPECT_EQ(Saved(name), content) << name.toStdString();
}

// Files that complete beside a long transfer wait for others to be flushed with, but not
// for that transfer: they are on the disk, and checked, while it still runs.
TEST_F(BatchTest, AFileDoneBesideALongTransferIsFlushedAndCheckedMeanwhile) {
    const QByteArray slow = vorn::test::RandomBytes(100'000, 98);
    const QByteArray quick = vorn::test::RandomBytes(20'000, 99);
    // The slow file is first, so the quick one ends while it runs.
    Publish({{"slow.bin", slow}, {"quick.bin", quick}});
    server.SetFault("/dl/slow.bin", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::Trickle(100, 200ms) : ServerFault{};
    });
    options.CheckEachFile = true;
    std::vector<QString> checked;
    events.ArrivalChecked = [&](DFile* f) {
        EXPECT_FALSE(f->FlushPending()) << "checked before it was on the disk";
        EXPECT_TRUE(f->CheckMD5Result);
        checked.push_back(f->FileName);
    };
    MakeBatch();
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil([&] { return !checked.empty(); }))
        << "the quick file waited for the slow transfer";
    EXPECT_EQ(checked, std::vector<QString>{options.SaveFolder + "quick.bin"});
    EXPECT_FALSE(batch->DownloadFiles()[0]->HasFinished()) << "the slow file ended first";
    EXPECT_EQ(ended.size(), 1u);
    batch->PauseDownloading();
    EXPECT_EQ(Saved("quick.bin"), quick);
}

// Without the check, the installer alone is checked before it is opened, and the save
// folder cannot change meanwhile; a bad installer is deleted and never opened.
TEST_F(BatchTest, InstallerOpensOnlyAfterItsDigestMatched) {
    for (const bool good : {true, false}) {
        const QByteArray exe = vorn::test::RandomBytes(3'000'000, good ? 4 : 5);
        Publish({{"setup.exe", exe}}, good ? QList<QByteArray>{} : QList<QByteArray>{"setup.exe"});
        QFile::remove(options.SaveFolder + "setup.exe");
        complete = finished = 0;
        opened.clear();
        rejected.clear();
        MakeBatch();
        batch->StartDownloading();
        ASSERT_TRUE(WaitUntil([&] { return complete == 1; }));
        batch->SkipCheck();
        EXPECT_TRUE(batch->FolderLocked());
        EXPECT_FALSE(batch->SaveFolderChanged(dir.filePath("elsewhere") + "/"))
            << "the folder moved under the check";
        ASSERT_TRUE(WaitUntil([&] { return finished == 1; }));
        EXPECT_FALSE(batch->FolderLocked());
        if (good) {
            EXPECT_EQ(opened, QStringList{options.SaveFolder + "setup.exe"});
            EXPECT_TRUE(rejected.isEmpty());
        } else {
            EXPECT_TRUE(opened.isEmpty());
            EXPECT_EQ(rejected, QStringList{options.SaveFolder + "setup.exe"});
            EXPECT_FALSE(QFileInfo::exists(options.SaveFolder + "setup.exe"));
        }
    }
}

// Every failure travels up with its reason, and the words the player reads name the
// file, the reason and the retry.
TEST_F(BatchTest, FailuresCarryTheirReason) {
    Publish({{"ok.bin", "fine"}, {"data2.pak", "never served"}, {"DownloadVorn.ini", "x"}});
    server.SetFault("/dl/data2.pak", [](const ServerRequest&) { return ServerFault::Answer(404); });
    MakeBatch();
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil([&] { return batch->Failures(batch->DownloadFiles()[1].get()) >= 2; }));
    const DFile& refused = *batch->DownloadFiles()[2];
    const DFile& missing = *batch->DownloadFiles()[1];
    EXPECT_EQ(refused.LastAttempt().Error, TTaskError::NameRefused);
    EXPECT_EQ(missing.LastAttempt().Error, TTaskError::Http);
    EXPECT_EQ(missing.LastAttempt().Http.ResponseCode, 404);
    const QString text = vorn::DescribeTaskProblem(missing, batch->Failures(&missing),
                                                   batch->RetryDue(missing), batch->Clock().Now());
    EXPECT_TRUE(text.startsWith(QStringLiteral("data2.pak：服务器返回 404，")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("秒后重试（第 "))) << text.toStdString();
    EXPECT_EQ(batch->State(), TBatchState::Downloading) << "a failing file keeps the batch going";
    batch->PauseDownloading();
    EXPECT_EQ(batch->State(), TBatchState::Paused);
}

// The list is fetched once: a start while it loads waits for it, and a pause meanwhile
// keeps it for the next start without transferring anything.
TEST_F(BatchTest, TheListIsLoadedOnceWhateverTheClicksMeanwhile) {
    Publish({{"a.bin", "aaaa"}, {"b.bin", "bbbb"}});
    // The page arrives a piece at a time, so the clicks come while it loads.
    server.SetFault(DownloadListPath,
                    [](const ServerRequest&) { return ServerFault::Trickle(16, 20ms); });
    for (const bool pauseMeanwhile : {false, true}) {
        SCOPED_TRACE(pauseMeanwhile ? "paused while loading" : "started while loading");
        QDir(options.SaveFolder).removeRecursively();
        complete = 0;
        int loaded = 0;
        events.ListLoaded = [&] { ++loaded; };
        Adopt(std::make_unique<TDownloadBatch>(options, events));
        const std::size_t mark = server.Requests().size();
        const int listGets = server.CountRequests("GET", DownloadListPath);
        batch->LoadList();
        EXPECT_EQ(batch->State(), TBatchState::Ready);
        batch->StartDownloading();
        EXPECT_EQ(batch->State(), TBatchState::Downloading);
        if (pauseMeanwhile) {
            batch->PauseDownloading();
            EXPECT_EQ(batch->State(), TBatchState::Ready);
            ASSERT_TRUE(WaitUntil([&] { return loaded == 1; }));
            EXPECT_EQ(batch->DownloadFiles().size(), 2u);
            EXPECT_EQ(batch->State(), TBatchState::Ready) << "the list does not start by itself";
            // The list and the mirrors file beside it, and no file of the list.
            const auto requests = server.Requests();
            ASSERT_EQ(requests.size(), mark + 2) << "only the list was asked for";
            EXPECT_EQ(requests[mark].Path, QByteArray(DownloadListPath));
            EXPECT_EQ(requests[mark + 1].Path, QByteArray(DownloadListPath) + ".mirrors");
            batch->StartDownloading();
        }
        ASSERT_TRUE(WaitUntil([&] { return complete == 1; }));
        EXPECT_EQ(loaded, 1);
        EXPECT_EQ(server.CountRequests("GET", DownloadListPath), listGets + 1);
        EXPECT_EQ(Saved("b.bin"), QByteArray("bbbb"));
    }
}

// A file that gives up (out of retries, or a name never saved) leaves the others going;
// once no unfinished file can complete, the batch says so, once, and which files.
TEST_F(BatchTest, WhenEveryUnfinishedFileHasGivenUpTheBatchSaysSo) {
    const QByteArray slow = vorn::test::RandomBytes(300'000, 22);
    Publish({{"slow.bin", slow}, {"missing.bin", "x"}, {"DownloadVorn.ini", "x"}});
    // slow.bin's first GET gets no answer until the read time-out ends it; its retry is
    // served.
    auto slowGets = std::make_shared<std::atomic<int>>(0);
    server.SetFault("/dl/slow.bin", [slowGets](const ServerRequest& r) {
        return r.Method == "GET" && (*slowGets)++ == 0
                   ? ServerFault::Just(ServerFault::Kind::NeverAnswer)
                   : ServerFault{};
    });
    server.SetFault("/dl/missing.bin", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::Answer(404) : ServerFault{};
    });
    vorn::ManualClock clock; // spacings and retries come when the test says
    options.Clock = &clock;
    options.RetryLimit = 1;
    const auto configure = options.ConfigureTask;
    options.ConfigureTask = [configure](DFile& task) {
        configure(task);
        vorn::HttpSettings s;
        s.ConnectTimeout = 2s;
        s.ReadTimeout = 1s;
        task.SetHttpSettings(s);
    };
    int idle = 0;
    events.Idle = [&] { ++idle; };
    MakeBatch();
    DFile* slowTask = batch->DownloadFiles()[0].get();
    DFile* missing = batch->DownloadFiles()[1].get();
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil([&] { return server.CountRequests("GET", "/dl/slow.bin") == 1; }));
    clock.Advance(100ms); // the turns of missing.bin and DownloadVorn.ini
    ASSERT_TRUE(WaitUntil([&] { return batch->Failures(missing) == 1 && ended.size() == 2; }));
    EXPECT_TRUE(batch->IsRetryPending(missing));
    clock.Advance(300ms); // its retry, the last one it gets
    ASSERT_TRUE(WaitUntil([&] { return batch->Failures(missing) == 2; }));
    EXPECT_FALSE(batch->IsRetryPending(missing)) << "out of retries";
    EXPECT_TRUE(problems.empty()) << "slow.bin can still complete";
    EXPECT_FALSE(slowTask->HasFinished());
    const std::vector<const DFile*> gaveUp = batch->GivenUp();
    ASSERT_EQ(gaveUp.size(), 2u);
    EXPECT_EQ(gaveUp[0], missing);
    EXPECT_EQ(gaveUp[1]->LastAttempt().Error, TTaskError::NameRefused);

    // The silent answer times out; its retry completes the last file that could.
    ASSERT_TRUE(WaitUntil([&] { return batch->Failures(slowTask) == 1; }));
    QCoreApplication::sendPostedEvents();
    clock.Advance(300ms);
    ASSERT_TRUE(WaitUntil([&] { return !problems.empty(); }));
    EXPECT_EQ(problems, std::vector<TBatchProblem>{TBatchProblem::None});
    EXPECT_TRUE(slowTask->HasFinished());
    EXPECT_EQ(Saved("slow.bin"), slow);
    EXPECT_EQ(server.CountRequests("GET", "/dl/missing.bin"), 2) << "one retry, then no more";
    EXPECT_EQ(complete, 0);
    EXPECT_EQ(batch->State(), TBatchState::Prompting) << "the batch ended without them";
    ASSERT_TRUE(WaitUntil([&] { return idle > 0; })) << "no worker holds a task";
    EXPECT_FALSE(batch->IsBusy());
    batch.reset(); // before the clock it goes by
}

// A list whose unfinished files are all refused for good (a name no system may save, or
// one that is its program's own) ends once the others are complete: the batch says which
// were refused, the check covers the complete files only, and the installer, or the file
// shown, is one of those, never a refused one.
TEST_F(BatchTest, ABatchWhoseRestIsRefusedForGoodEndsAndSaysWhich) {
    const QByteArray data = vorn::test::RandomBytes(200'000, 80);
    const QByteArray exe = vorn::test::RandomBytes(100'000, 81);
    const struct {
        const char* name;
        std::vector<std::pair<QByteArray, QByteArray>> files;
        bool check; // CheckDigests, else SkipCheck
        QStringList refused, checked, opened, shown;
    } cases[] = {
        {"CON beside the data and the installer, checked",
         {{"data1.pak", data}, {"CON", "never saved"}, {"setup.exe", exe}},
         true,
         {"CON"},
         {"data1.pak", "setup.exe"},
         {"setup.exe"},
         {}},
        {"the same, check declined: the installer is checked alone",
         {{"data1.pak", data}, {"CON", "never saved"}, {"setup.exe", exe}},
         false,
         {"CON"},
         {},
         {"setup.exe"},
         {}},
        {"the refused file is the installer",
         {{"data1.pak", data}, {"NUL.exe", "never saved"}, {"DownloadVorn.ini", "x"}},
         true,
         {"NUL.exe", "DownloadVorn.ini"},
         {"data1.pak"},
         {},
         {"data1.pak"}},
        {"nothing could be saved", {{"CON", "never saved"}}, true, {"CON"}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(options.SaveFolder).removeRecursively();
        Publish(c.files);
        problems.clear();
        states.clear();
        opened.clear();
        shown.clear();
        complete = finished = 0;
        QStringList checked;
        int checkTotal = -1;
        events.FileChecked = [&](DFile* f, int, int total) {
            checked.append(QFileInfo(f->FileName).fileName());
            checkTotal = total;
        };
        MakeBatch();
        batch->StartDownloading();
        ASSERT_TRUE(WaitUntil([&] { return !problems.empty(); }));
        EXPECT_EQ(problems, std::vector<TBatchProblem>{TBatchProblem::None});
        EXPECT_EQ(batch->State(), TBatchState::Prompting);
        EXPECT_EQ(complete, 0) << "not every file is complete";
        QStringList refused;
        for (const DFile* task : batch->GivenUp())
            refused.append(QFileInfo(task->FileName).fileName());
        EXPECT_EQ(refused, c.refused);
        EXPECT_TRUE(batch->FolderLocked()) << "the answer is awaited";
        if (c.check)
            batch->CheckDigests();
        else
            batch->SkipCheck();
        ASSERT_TRUE(WaitUntil([&] { return finished == 1; }));
        EXPECT_EQ(batch->State(), TBatchState::Ready) << "a start may begin again";
        EXPECT_EQ(checked, c.checked);
        if (!c.checked.isEmpty()) {
            EXPECT_EQ(checkTotal, c.checked.size());
        }
        QStringList want;
        for (const QString& f : c.opened)
            want.append(options.SaveFolder + f);
        EXPECT_EQ(opened, want);
        want.clear();
        for (const QString& f : c.shown)
            want.append(options.SaveFolder + f);
        EXPECT_EQ(shown, want);
        for (const auto& [name, content] : c.files)
            if (!c.refused.contains(QString::fromUtf8(name))) {
                EXPECT_EQ(Saved(name), content) << name.toStdString();
            }
        batch.reset();
        events.FileChecked = {};
    }
}

// Speed and time left are bytes over time on the batch's clock: a file that stalls after
// 100 000 of 400 000 bytes, seen 2 s later, went at 50 000 bytes/s with 6 s to go; once
// the stall fills the speed window there is no speed and no time left to show.
TEST_F(BatchTest, SpeedAndTimeLeftFollowTheClock) {
    QLocale::setDefault(QLocale::c());
    // 100 000 bytes in 2 s: 50 000 bytes a second; the time left is rounded up, so one
    // byte missing is still a second, never "0 s left".
    const struct {
        qint64 size;
        std::chrono::seconds left;
        const char* text;
    } cases[] = {
        {400'000, 6s, "0/1 个文件 · 50.0 kB/s · 剩余 6 秒"},
        {100'001, 1s, "0/1 个文件 · 50.0 kB/s · 剩余 1 秒"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        vorn::ManualClock clock;
        options.Clock = &clock;
        Publish({{"s.bin", vorn::test::RandomBytes(c.size, 21)}});
        server.SetFault("/dl/s.bin", [](const ServerRequest& r) {
            return r.Method == "GET" ? ServerFault::Trickle(100'000, 1h) : ServerFault{};
        });
        QDir(options.SaveFolder).removeRecursively();
        MakeBatch();
        batch->StartDownloading();
        clock.Advance(40ms); // the first sample: nothing yet
        ASSERT_TRUE(WaitUntil([&] { return batch->DownloadFiles()[0]->CurrentSize() == 100'000; }));
        clock.Advance(2000ms);
        TBatchProgress p = batch->Progress();
        EXPECT_EQ(p.CurrentFileSize, 100'000);
        EXPECT_EQ(p.TotalFileSize, c.size);
        EXPECT_DOUBLE_EQ(p.BytesPerSecond, 50'000);
        ASSERT_TRUE(p.Remaining.has_value());
        EXPECT_EQ(*p.Remaining, c.left);
        EXPECT_EQ(vorn::DescribeProgress(p), QString::fromUtf8(c.text));

        // Nothing for longer than the speed's window: no speed, no guess at the time.
        clock.Advance(5s);
        p = batch->Progress();
        EXPECT_EQ(p.BytesPerSecond, 0);
        EXPECT_FALSE(p.Remaining.has_value());
        EXPECT_EQ(vorn::DescribeProgress(p), QStringLiteral("0/1 个文件"));
        batch.reset(); // before the clock it goes by
    }
}

// Every transfer in flight counts: four files that each bring 100 000 of 400 000 bytes in
// 2 s went at 200 000 bytes a second together, with 6 s to go for the rest.
TEST_F(BatchTest, SpeedAndTimeLeftCountEveryTransferInFlight) {
    QLocale::setDefault(QLocale::c());
    vorn::ManualClock clock;
    options.Clock = &clock;
    std::vector<std::pair<QByteArray, QByteArray>> files;
    for (int i = 0; i < 4; ++i)
        files.push_back({"s" + QByteArray::number(i), vorn::test::RandomBytes(400'000, 80 + i)});
    Publish(files);
    for (const auto& [name, content] : files)
        server.SetFault("/dl/" + name, [](const ServerRequest& r) {
            return r.Method == "GET" ? ServerFault::Trickle(100'000, 1h) : ServerFault{};
        });
    MakeBatch();
    batch->StartDownloading();
    clock.Advance(40ms); // the first sample: nothing yet
    const auto& tasks = batch->DownloadFiles();
    ASSERT_TRUE(WaitUntil([&] {
        return std::all_of(tasks.begin(), tasks.end(),
                           [](const auto& t) { return t->CurrentSize() == 100'000; });
    })) << "the four transfers are in flight together";
    clock.Advance(2000ms);
    const TBatchProgress p = batch->Progress();
    EXPECT_EQ(p.CurrentFileSize, 400'000);
    EXPECT_EQ(p.TotalFileSize, 1'600'000);
    EXPECT_DOUBLE_EQ(p.BytesPerSecond, 200'000);
    ASSERT_TRUE(p.Remaining.has_value());
    EXPECT_EQ(*p.Remaining, 6s);
    EXPECT_EQ(vorn::DescribeProgress(p), QStringLiteral("0/4 个文件 · 200.0 kB/s · 剩余 6 秒"));
    batch.reset(); // before the clock it goes by
}

// The player's ways through a batch, each move between states as the front ends see it
// (debug builds also stop on any move between phases that the batch's table lacks).
TEST_F(BatchTest, EveryWayThroughABatchMovesAsTheTableSays) {
    enum class Do { Start, Pause, OtherFolder, Check, Skip, AwaitPrompt, AwaitReady };
    using S = TBatchState;
    struct Walk {
        const char* name;
        bool installer;
        std::vector<Do> steps;
        std::vector<S> states;
        bool refusedName = false; // a third file whose name can never be saved
    };
    const std::vector<Walk> walks = {
        {"complete, then checked",
         false,
         {Do::Start, Do::AwaitPrompt, Do::Check, Do::AwaitReady},
         {S::Downloading, S::Prompting, S::Checking, S::Ready}},
        {"paused, continued, check declined",
         false,
         {Do::Start, Do::Pause, Do::Start, Do::AwaitPrompt, Do::Skip},
         {S::Downloading, S::Paused, S::Downloading, S::Prompting, S::Ready}},
        {"paused, then another folder",
         false,
         {Do::Start, Do::Pause, Do::OtherFolder},
         {S::Downloading, S::Paused, S::Ready}},
        {"check declined, the installer checked alone",
         true,
         {Do::Start, Do::AwaitPrompt, Do::Skip, Do::AwaitReady},
         {S::Downloading, S::Prompting, S::Checking, S::Ready}},
        {"a name refused for good: ended without it, then checked",
         false,
         {Do::Start, Do::AwaitPrompt, Do::Check, Do::AwaitReady},
         {S::Downloading, S::Prompting, S::Checking, S::Ready},
         true},
        {"a name refused for good, paused and continued, check declined",
         false,
         {Do::Start, Do::Pause, Do::Start, Do::AwaitPrompt, Do::Skip},
         {S::Downloading, S::Paused, S::Downloading, S::Prompting, S::Ready},
         true},
    };
    const QByteArray big = vorn::test::RandomBytes(300'000, 40);
    // a.pak creeps until the first pause, so that pause always finds it unfinished.
    auto creep = std::make_shared<std::atomic<bool>>(true);
    server.SetFault("/dl/a.pak", [creep](const ServerRequest& r) {
        return r.Method == "GET" && *creep ? ServerFault::Trickle(1024, 100ms) : ServerFault{};
    });
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.name);
        QDir(options.SaveFolder).removeRecursively();
        server.RemoveContent("/dl/setup.exe");
        std::vector<std::pair<QByteArray, QByteArray>> files = {
            {"a.pak", big}, {w.installer ? "setup.exe" : "b.pak", "bb"}};
        if (w.refusedName)
            files.push_back({"CON", "never saved"});
        Publish(files);
        *creep = std::find(w.steps.begin(), w.steps.end(), Do::Pause) != w.steps.end();
        states.clear();
        MakeBatch();
        for (const Do step : w.steps) {
            switch (step) {
            case Do::Start:
                batch->StartDownloading();
                break;
            case Do::Pause:
                batch->PauseDownloading();
                *creep = false;
                ASSERT_TRUE(WaitUntil([&] { return !batch->IsBusy(); }));
                break;
            case Do::OtherFolder:
                EXPECT_TRUE(batch->SaveFolderChanged(dir.filePath("other") + "/"));
                break;
            case Do::Check:
                batch->CheckDigests();
                break;
            case Do::Skip:
                batch->SkipCheck();
                break;
            case Do::AwaitPrompt:
                ASSERT_TRUE(WaitUntil([&] { return batch->State() == S::Prompting; }));
                break;
            case Do::AwaitReady:
                ASSERT_TRUE(WaitUntil([&] { return batch->State() == S::Ready; }));
                break;
            }
        }
        EXPECT_EQ(states, w.states);
        batch.reset();
    }
}

TEST_F(BatchTest, BatchWideProblemsStopBeforeAnyTransfer) {
    // No list at start-up: the start fetches it again and says why it failed.
    Adopt(std::make_unique<TDownloadBatch>(std::vector<DownloadListEntry>{}, vorn::HttpOutcome{},
                                           options, events));
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil([&] { return !problems.empty(); }));
    EXPECT_EQ(problems.back(), TBatchProblem::NoList);
    EXPECT_EQ(batch->Problem(), TBatchProblem::NoList) << "what the front ends read";
    EXPECT_EQ(batch->ListOutcome().ResponseCode, 404);
    EXPECT_EQ(batch->State(), TBatchState::Ready);
    // Once the list is there, the same start works.
    Publish({{"late.bin", "late bytes"}});
    batch->StartDownloading();
    EXPECT_EQ(batch->Problem(), TBatchProblem::None) << "the last start's problem stayed";
    ASSERT_TRUE(WaitUntil([&] { return complete == 1; }));
    EXPECT_EQ(Saved("late.bin"), QByteArray("late bytes"));

    // A save folder that cannot be made.
    ASSERT_TRUE(vorn::test::WriteFile(dir.filePath("afile"), "x"));
    options.SaveFolder = dir.filePath("afile") + "/sub/";
    MakeBatch();
    problems.clear();
    batch->StartDownloading();
    ASSERT_EQ(problems, std::vector<TBatchProblem>{TBatchProblem::FolderNotWritable});
    EXPECT_EQ(batch->Problem(), TBatchProblem::FolderNotWritable);
    EXPECT_EQ(server.CountRequests("HEAD", "/dl/late.bin"), 1);
    ASSERT_TRUE(batch->SaveFolderChanged(dir.filePath("writable")));
    EXPECT_EQ(batch->Problem(), TBatchProblem::None) << "the old folder's problem stayed";

    // More bytes than the disk has room for, said before the first byte.
    options.SaveFolder = dir.filePath("save") + "/";
    server.SetPatternContent("/dl/huge.bin", qint64(1) << 50);
    server.SetContent(DownloadListPath,
                      (server.BaseUrl() + "/dl/huge.bin;" + QString(32, '0')).toUtf8());
    MakeBatch();
    problems.clear();
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil([&] { return !problems.empty(); }));
    EXPECT_EQ(problems.back(), TBatchProblem::DiskFull);
    EXPECT_GT(batch->BytesShort(), 0);
    EXPECT_EQ(server.CountRequests("GET", "/dl/huge.bin"), 0);
    EXPECT_TRUE(vorn::DescribeBatchProblem(TBatchProblem::DiskFull, {}, batch->BytesShort(),
                                           options.SaveFolder)
                    .startsWith(QStringLiteral("磁盘空间不足，还需 ")));
}

// The bar's rule: a file of unknown size weighs the mean of the known ones, so a file
// that is missing or silent keeps its share, and an empty one none; all the bytes only
// when all are finished. A size still asked for weighs nothing in the bytes shown, but
// the mean in the share done, which would otherwise run ahead and never come back.
TEST(ProgressRule, UnknownSizesWeighTheMeanAndUnfinishedIsNeverAll) {
    using F = TFileProgress;
    const struct {
        const char* name;
        std::vector<TFileProgress> files;
        qint64 total;
        qint64 current;
        double share;
    } cases[] = {
        {"known sizes", {F{300, 100, false}, F{100, 100, true}}, 400, 200, 0.5},
        {"a 404 among finished files",
         {F{100, 100, true}, F{300, 300, true}, F{-1, 0, false}},
         600,
         400,
         400.0 / 600},
        {"a silent file and a half one", {F{-1, 0, false}, F{200, 100, false}}, 400, 100, 0.25},
        {"nothing known yet", {F{-1, 0, false}, F{-1, 0, false}}, 0, 0, 0},
        {"an empty file weighs nothing",
         {F{1'000'000, 500'000, false}, F{0, 0, false}, F{3'000'000, 0, false}},
         4'000'000,
         500'000,
         0.125},
        {"a size still asked for weighs nothing in the bytes yet",
         {F{1'000'000, 600'000, false}, F{-1, 0, false, true}, F{3'000'000, 0, false}},
         4'000'000,
         600'000,
         0.1},
        {"a tiny file done while the other's size is asked for",
         {F{3, 3, true}, F{-1, 0, false, true}},
         3,
         2,
         0.5},
        {"all finished, an empty one too", {F{50, 50, true}, F{0, 0, true}}, 50, 50, 1},
        {"more on disk than announced", {F{100, 150, false}}, 100, 99, 1},
        {"every byte there, not yet flushed", {F{100, 100, false}, F{100, 100, true}}, 200, 199, 1},
    };
    for (const auto& c : cases) {
        const TProgressSums sums = SumProgress(c.files);
        EXPECT_EQ(sums.Total, c.total) << c.name;
        EXPECT_EQ(sums.Current, c.current) << c.name;
        EXPECT_DOUBLE_EQ(sums.Share, c.share) << c.name;
        const bool unfinished =
            std::any_of(c.files.begin(), c.files.end(), [](const F& f) { return !f.Finished; });
        if (unfinished) {
            EXPECT_LT(sums.Share, 1.0) << c.name << ": never all while a file is unfinished";
        }
    }
    // What the bar shows of the tiny file's case: half, as it stays once the answer comes.
    TProgressMeter meter;
    TBatchProgress shown;
    meter.Sum({F{3, 3, true}, F{-1, 0, false, true}}, false);
    meter.Fill(shown, true);
    EXPECT_DOUBLE_EQ(shown.Done, 0.5);
    meter.Sum({F{3, 3, true}, F{-1, 0, false}}, false);
    meter.Fill(shown, true);
    EXPECT_DOUBLE_EQ(shown.Done, 0.5);
}

// The status line's count of complete files, while files end sixteen a second: it moves
// at most twice a second, at once when it falls (a file taken back), and is the count
// itself once nothing transfers.
TEST(ProgressRule, TheCountOfCompleteFilesShownMovesAtMostTwiceASecond) {
    QLocale::setDefault(QLocale::c());
    const struct {
        int ms;   // on the batch's clock
        int done; // complete files then
        int shown;
    } steps[] = {
        {0, 0, 0},      {40, 1, 0},     {480, 8, 0},    {500, 9, 9},
        {540, 10, 9},   {960, 16, 9},   {1000, 17, 17}, {1040, 16, 16},
        {1100, 17, 16}, {1520, 19, 16}, {1540, 19, 19}, {3000, 19, 19},
    };
    constexpr int Files = 20;
    TProgressMeter meter;
    meter.StartOver();
    const vorn::TimePoint start{};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.ms);
        std::vector<TFileProgress> files(Files, TFileProgress{1000, 0, false});
        for (int i = 0; i < step.done; ++i)
            files[std::size_t(i)] = TFileProgress{1000, 1000, true};
        meter.Sum(files, false);
        meter.Sample(start + std::chrono::milliseconds(step.ms));
        TBatchProgress p;
        p.Files = Files;
        p.FilesDone = step.done;
        meter.Fill(p, true);
        EXPECT_EQ(p.FilesShown.value_or(-1), step.shown);
        EXPECT_TRUE(vorn::DescribeProgress(p).startsWith(
            QStringLiteral("%1/%2 个文件").arg(step.shown).arg(Files)))
            << vorn::DescribeProgress(p).toStdString();
    }
    TBatchProgress paused;
    paused.Files = Files;
    paused.FilesDone = 19;
    meter.Fill(paused, false);
    EXPECT_FALSE(paused.FilesShown.has_value());
    EXPECT_TRUE(vorn::DescribePaused(paused).contains(QStringLiteral("19/20 个文件")));
}

// A silent server holds up the files after it for its short probe only; a missing file
// keeps its share of the bar, which never fills while it is missing.
TEST_F(BatchTest, SilentAndMissingFilesHoldNothingUpAndKeepTheirShare) {
    Publish({{"silent.bin", "never"},
             {"a.bin", vorn::test::RandomBytes(200'000, 31)},
             {"b.bin", vorn::test::RandomBytes(200'000, 32)},
             {"gone.bin", "x"}});
    server.SetFault("/dl/silent.bin", [](const ServerRequest&) {
        return ServerFault::Just(ServerFault::Kind::NeverAnswer);
    });
    server.SetFault("/dl/gone.bin", [](const ServerRequest&) { return ServerFault::Answer(404); });
    options.ProbeTimeLimit = 200ms;
    options.RetryInterval = 10min;
    options.ConfigureTask = [](DFile& task) {
        vorn::HttpSettings s;
        s.ConnectTimeout = 2s;
        s.ReadTimeout = 20s; // the silent file's own attempt outlasts the test
        task.SetHttpSettings(s);
    };
    MakeBatch();
    DFile* silent = batch->DownloadFiles()[0].get();
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil([&] {
        return batch->DownloadFiles()[1]->HasFinished() &&
               batch->DownloadFiles()[2]->HasFinished() &&
               batch->Failures(batch->DownloadFiles()[3].get()) == 1;
    }));
    EXPECT_EQ(silent->LastAttempt().Result, TAttemptResult::NotRun)
        << "the others waited for the silent file's own attempt";
    // Once the silent file's probe has run out of time, its size is unknown.
    ASSERT_TRUE(WaitUntil([&] {
        return progress.size() > 0 && progress.back().FilesDone == 2 &&
               progress.back().SizesAsked == 0;
    }));
    const TBatchProgress p = batch->Progress();
    EXPECT_EQ(p.TotalFileSize, 4 * 200'000) << "each unknown file weighs the mean";
    EXPECT_EQ(p.CurrentFileSize, 400'000);
    EXPECT_DOUBLE_EQ(p.Done, 0.5);
    batch->PauseDownloading();
}

// With publisher keys the list is taken only when its signature, served beside it, holds
// over the bytes as served; a refused list transfers nothing and says why. Without keys
// an unsigned list works as before.
TEST_F(BatchTest, SignedListsAreTakenOnlyWhenTheirSignatureHolds) {
    const vorn::KeyPair key = vorn::GenerateKeyPair();
    const std::vector<vorn::PublisherKey> keys{{key.Public, vorn::KeyIdOf(key.Public)}};
    server.SetContent("/dl/a.bin", "signed bytes");
    const QByteArray page = (server.BaseUrl() + "/dl/").toUtf8() + "a.bin;" +
                            vorn::test::Md5Of("signed bytes").toUtf8();
    const struct {
        const char* name;
        bool withKeys;
        bool signature;
        QByteArray appendToList; // changed after signing
        SignatureVerdict verdict;
    } cases[] = {
        {"signed, checked", true, true, {}, SignatureVerdict::Valid},
        {"changed after signing", true, true, "|http://evil/setup.exe;" + QByteArray(32, '0'),
         SignatureVerdict::Wrong},
        {"not signed", true, false, {}, SignatureVerdict::Missing},
        {"no keys, not signed", false, false, {}, SignatureVerdict::NotChecked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.RemoveContent(QByteArray(DownloadListPath) + ".sig");
        if (c.signature)
            server.SetContent(QByteArray(DownloadListPath) + ".sig",
                              vorn::SignList(page, key, std::nullopt));
        server.SetContent(DownloadListPath, page + c.appendToList, "text/html; charset=utf-8");
        QDir(options.SaveFolder).removeRecursively();
        complete = 0;
        problems.clear();
        options.PublisherKeys = c.withKeys ? keys : std::vector<vorn::PublisherKey>{};
        const int fileRequests = server.CountRequests("HEAD", "/dl/a.bin");
        Adopt(std::make_unique<TDownloadBatch>(options, events));
        batch->StartDownloading();
        const bool accepted =
            c.verdict == SignatureVerdict::Valid || c.verdict == SignatureVerdict::NotChecked;
        ASSERT_TRUE(WaitUntil([&] { return complete == 1 || !problems.empty(); }));
        EXPECT_EQ(batch->ListSignature(), c.verdict);
        if (accepted) {
            EXPECT_EQ(complete, 1);
            EXPECT_EQ(Saved("a.bin"), QByteArray("signed bytes"));
            continue;
        }
        EXPECT_EQ(problems, std::vector<TBatchProblem>{TBatchProblem::ListSignature});
        EXPECT_TRUE(batch->DownloadFiles().empty());
        EXPECT_EQ(server.CountRequests("HEAD", "/dl/a.bin"), fileRequests)
            << "a file was asked for";
        EXPECT_FALSE(QFileInfo::exists(options.SaveFolder)) << "the folder was made";
        EXPECT_EQ(vorn::ProblemCode(TBatchProblem::ListSignature, batch->ListOutcome()),
                  QStringLiteral("list-signature"));
        EXPECT_TRUE(vorn::DescribeBatchProblem(TBatchProblem::ListSignature, batch->ListOutcome(),
                                               0, QString(), batch->ListSignature())
                        .contains(vorn::DescribeSignature(c.verdict)));
    }
}

// The serials of the lists taken, kept where the options say: an older list is refused as
// any bad signature is, in the player's words, and so is a list when the record cannot be
// read.
TEST_F(BatchTest, AnOlderSignedListIsRefusedInWords) {
    const vorn::KeyPair key = vorn::GenerateKeyPair();
    options.PublisherKeys = {{key.Public, vorn::KeyIdOf(key.Public)}};
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    options.ListSerialsPath = config.filePath("list-serials");
    server.SetContent("/dl/a.bin", "signed bytes");
    const QByteArray page = (server.BaseUrl() + "/dl/").toUtf8() + "a.bin;" +
                            vorn::test::Md5Of("signed bytes").toUtf8();
    server.SetContent(DownloadListPath, page, "text/html; charset=utf-8");
    const struct {
        const char* name;
        quint64 serial;
        QByteArray record; // written over the record first; empty: left as it is
        SignatureVerdict verdict;
        const char* words;
    } cases[] = {
        {"serial 2", 2, {}, SignatureVerdict::Valid, ""},
        {"serial 1 after it", 1, {}, SignatureVerdict::Rollback, "列表比已使用过的列表旧"},
        {"a damaged record", 3, "vorn-list-serials 1\ngarbage\n",
         SignatureVerdict::SerialsUnreadable, "无法读取已使用列表的记录"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.record.isEmpty()) {
            ASSERT_TRUE(vorn::test::WriteFile(options.ListSerialsPath, c.record));
        }
        server.SetContent(QByteArray(DownloadListPath) + ".sig",
                          vorn::SignList(page, key, std::nullopt, vorn::ListSerial{c.serial, "p"}));
        QDir(options.SaveFolder).removeRecursively();
        complete = 0;
        problems.clear();
        Adopt(std::make_unique<TDownloadBatch>(options, events));
        batch->StartDownloading();
        ASSERT_TRUE(WaitUntil([&] { return complete == 1 || !problems.empty(); }));
        EXPECT_EQ(batch->ListSignature(), c.verdict);
        if (c.verdict == SignatureVerdict::Valid) {
            EXPECT_EQ(Saved("a.bin"), QByteArray("signed bytes"));
            continue;
        }
        EXPECT_EQ(problems, std::vector<TBatchProblem>{TBatchProblem::ListSignature});
        EXPECT_FALSE(QFileInfo::exists(options.SaveFolder)) << "the folder was made";
        EXPECT_TRUE(vorn::DescribeBatchProblem(TBatchProblem::ListSignature, batch->ListOutcome(),
                                               0, QString(), batch->ListSignature())
                        .contains(QString::fromUtf8(c.words)));
    }
}

// The servers' scores: a file goes where files have failed least, the publisher's order
// first among equals, never to a server that has failed it already.
TEST(ServerChoice, TheServerThatFailedLeastIsTriedFirst) {
    vorn::ServerChoice servers;
    servers.Reset({QStringLiteral("http://p/dl"),
                   {QStringLiteral("http://m1/dl"), QStringLiteral("http://m2/x")}});
    ASSERT_EQ(servers.Count(), 3);
    EXPECT_EQ(servers.Pick({}), 0);
    servers.Failed(0);
    EXPECT_EQ(servers.Pick({}), 1);
    servers.Failed(1, 2);
    EXPECT_EQ(servers.Pick({}), 2);
    EXPECT_EQ(servers.Pick({2}), 0) << "the primary failed less than m1";
    servers.Served(1);
    servers.Served(1);
    EXPECT_EQ(servers.Pick({2}), 1) << "served files bring a server back";
    EXPECT_EQ(servers.Pick({0, 1, 2}), std::nullopt);
    EXPECT_EQ(servers.UrlOn(QStringLiteral("http://p/dl/a/b.pak"), 2),
              QStringLiteral("http://m2/x/a/b.pak"));
    EXPECT_EQ(servers.UrlOn(QStringLiteral("http://q/dl/b.pak"), 2),
              QStringLiteral("http://q/dl/b.pak"))
        << "a file not below the base comes from its own URL";
    EXPECT_FALSE(servers.Movable(QStringLiteral("http://q/dl/b.pak")));

    // Files start where a file moved for its pace, while that server has failed no more
    // than the best by the scores; the list's own server again once files move back to it.
    EXPECT_EQ(servers.First(), 1) << "the best by the scores";
    servers.Failed(2);
    servers.FoundFaster(2);
    EXPECT_EQ(servers.First(), 1) << "m2 failed more than m1";
    servers.Served(2);
    EXPECT_EQ(servers.First(), 2);
    servers.FoundFaster(0);
    EXPECT_EQ(servers.First(), 1) << "the primary failed more than m1";
    servers.Served(0);
    EXPECT_EQ(servers.First(), 0);

    servers.Reset({}); // no mirrors: one server, nothing to choose
    EXPECT_EQ(servers.Count(), 1);
    EXPECT_EQ(servers.Pick({}), 0);
    EXPECT_FALSE(servers.Movable(QStringLiteral("http://p/dl/a.pak")));
}

// The rule that moves a file to a faster server, on readings made up at chosen times: it
// moves only to a pace twice the file's own at least, over its span and with bytes enough,
// keeps the list's own server among alike ones, holds after a move and never goes back
// for less than the same margin again.
TEST(ServerPace, AFileMovesOnlyToAServerClearlyFasterAndHoldsThere) {
    using namespace std::chrono;
    const vorn::PaceRule rule;
    const vorn::TimePoint t0{};
    const auto sample = [&](double pace, seconds at, bool down = false) {
        vorn::PaceReading r;
        r.BytesPerSecond = pace;
        r.Bytes = qint64(pace * 5);
        r.Over = 5s;
        r.At = t0 + at;
        r.Down = down;
        return r;
    };
    // The file runs on `current` at `mine` bytes a second over 6 s, from t0 + 10 s.
    const auto running = [&](int servers, int current, double mine) {
        vorn::FilePaces p(servers, current);
        p.Started(current, t0 + 10s);
        for (int i = 0; i <= 12; ++i)
            p.Note(t0 + 10s + milliseconds(500 * i), qint64(mine * 0.5 * i));
        return p;
    };
    const vorn::TimePoint now = t0 + 16s;
    constexpr qint64 left = 100'000'000;
    const struct {
        const char* name;
        int current;
        double mine;
        std::vector<std::optional<vorn::PaceReading>> samples; // per server
        std::optional<int> to;
    } cases[] = {
        {"a mirror ten times as fast", 0, 200e3, {{}, sample(2e6, 12s)}, 1},
        {"exactly twice", 0, 200e3, {{}, sample(400e3, 12s)}, 1},
        {"1.9 times: alike enough", 0, 200e3, {{}, sample(380e3, 12s)}, std::nullopt},
        {"alike", 0, 200e3, {{}, sample(210e3, 12s)}, std::nullopt},
        {"a mirror that was down", 0, 200e3, {{}, sample(0, 12s, true)}, std::nullopt},
        {"a sample too old to stand", 0, 200e3, {{}, sample(2e6, -30s)}, std::nullopt},
        {"the fastest of two", 0, 100e3, {{}, sample(300e3, 12s), sample(900e3, 12s)}, 2},
        {"the list's server back, alike the fastest",
         2,
         100e3,
         {sample(1.5e6, 12s), sample(2e6, 12s), {}},
         0},
        {"the list's server back, far slower than the fastest",
         2,
         100e3,
         {sample(300e3, 12s), sample(2e6, 12s), {}},
         1},
        {"the list's server back and fast", 1, 200e3, {sample(5e6, 12s), {}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vorn::FilePaces p = running(int(c.samples.size()), c.current, c.mine);
        for (int s = 0; s < int(c.samples.size()); ++s)
            if (c.samples[std::size_t(s)])
                p.Sampled(s, *c.samples[std::size_t(s)]);
        EXPECT_EQ(p.MoveTo(now, left, rule), c.to);
    }

    // Not before its own server is measured over the span, nor for a rest that comes soon.
    vorn::FilePaces young(2, 0);
    young.Started(0, t0);
    young.Note(t0, 0);
    young.Note(t0 + 4s, 800'000);
    young.Sampled(1, sample(2e6, 3s));
    EXPECT_EQ(young.MoveTo(t0 + 4s, left, rule), std::nullopt);
    EXPECT_TRUE(young.ToSample(t0 + 4s, rule).empty()) << "sampled before its own pace is known";
    vorn::FilePaces nearlyDone = running(2, 0, 200e3);
    nearlyDone.Sampled(1, sample(2e6, 12s));
    EXPECT_EQ(nearlyDone.MoveTo(now, 1'000'000, rule), std::nullopt) << "5 s left here";

    // After a move: it holds, its old server stays measured by its own transfer, and a
    // later sample of it as fast as the new one's pace does not bring it back.
    vorn::FilePaces moved = running(2, 0, 200e3);
    moved.Sampled(1, sample(2e6, 12s));
    ASSERT_EQ(moved.MoveTo(now, left, rule), 1);
    moved.Moved(1, now);
    EXPECT_EQ(moved.Server(), 1);
    ASSERT_TRUE(moved.SampleOf(0).has_value());
    EXPECT_NEAR(moved.SampleOf(0)->BytesPerSecond, 200e3, 1e3);
    qint64 bytes = 0;
    for (int i = 0; i <= 80; ++i) { // 40 s of 2 MB/s there, the old server's pace fading
        const vorn::TimePoint at = now + milliseconds(500 * i);
        moved.Note(at, bytes);
        bytes += 1'000'000;
        if (i == 20) {
            EXPECT_EQ(moved.ToSample(at, rule), std::vector<int>{})
                << "the old server's own pace still stands";
        }
        if (i == 62) {
            EXPECT_EQ(moved.ToSample(at, rule), std::vector<int>{0}) << "sampled again when stale";
        }
        if (i == 70)
            moved.Sampled(0, sample(3e6, seconds(16 + 35)));
        EXPECT_EQ(moved.MoveTo(at, left, rule), std::nullopt)
            << "moved back after " << i / 2 << " s";
    }
    moved.Sampled(0, sample(5e6, seconds(16 + 41)));
    EXPECT_EQ(moved.MoveTo(now + 41s, left, rule), 0) << "back for a pace twice the new one's";
}

// The list's files served by mirrors too: `primary` is the list's base, each mirror a
// server of its own with the same paths below /dl.
class MirrorBatchTest : public BatchTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BatchTest::SetUp());
        bytesMayGoBack = true;
    }

    // Lists `files` under `primaryBase`/dl and names `mirrors` (servers serving /dl/...)
    // in the mirrors file beside the list.
    void ListWithMirrors(const QString& primaryBase,
                         const std::vector<std::pair<QByteArray, QByteArray>>& files,
                         const std::vector<LoopbackServer*>& mirrors) {
        QByteArray list;
        for (const auto& [name, content] : files)
            list += (primaryBase + "/dl/").toUtf8() + name + ";" + Md5Of(content).toUtf8() + "|";
        server.SetContent(DownloadListPath, list, "text/html; charset=utf-8");
        vorn::MirrorSet set{primaryBase + "/dl", {}};
        for (LoopbackServer* m : mirrors)
            set.Mirrors.append(m->BaseUrl() + "/dl");
        server.SetContent(QByteArray(DownloadListPath) + ".mirrors", vorn::WriteMirrorsFile(set));
    }

    void Run() {
        options.CheckEachFile = true;
        events.ServerChanged = [this](DFile* f, const TServerMove& m) {
            moves.push_back({QFileInfo(f->FileName).fileName(), m});
        };
        Adopt(std::make_unique<TDownloadBatch>(options, events));
        batch->StartDownloading();
        ASSERT_TRUE(WaitUntil([&] { return complete == 1 || !problems.empty(); }, 30s));
    }

    std::vector<std::pair<QString, TServerMove>> moves;
};

// The list's own server refuses connections, answers 403, 404 or 503, or drops the body:
// every file comes from the mirror, whole and byte-exact, each move said with its reason.
TEST_F(MirrorBatchTest, WhenTheListsServerFailsEveryFileComesFromTheMirror) {
    const QByteArray a = vorn::test::RandomBytes(200'000, 31);
    const QByteArray b = vorn::test::RandomBytes(90'000, 32);
    LoopbackServer mirror;
    ASSERT_TRUE(mirror.Start());
    mirror.SetContent("/dl/a.pak", a);
    mirror.SetContent("/dl/b.pak", b);
    LoopbackServer gone; // a port that refuses connections once it stops
    ASSERT_TRUE(gone.Start());
    const QString goneBase = gone.BaseUrl();
    gone.Stop();
    const struct {
        const char* name;
        bool refused;
        ServerFault fault; // of the list's server, for GET and HEAD of the files
        bool getOnly;
    } cases[] = {
        {"connection refused", true, {}, false},
        {"403", false, ServerFault::Answer(403), false},
        {"404", false, ServerFault::Answer(404), false},
        {"503", false, ServerFault::Answer(503), false},
        {"a short body", false, ServerFault::DropAfter(50'000), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(options.SaveFolder).removeRecursively();
        complete = 0;
        problems.clear();
        moves.clear();
        server.ClearFaults();
        server.SetContent("/dl/a.pak", a);
        server.SetContent("/dl/b.pak", b);
        for (const QByteArray path : {"/dl/a.pak", "/dl/b.pak"})
            server.SetFault(path, [fault = c.fault, getOnly = c.getOnly](const ServerRequest& r) {
                return getOnly && r.Method != "GET" ? ServerFault{} : fault;
            });
        const int mirrorGets = mirror.CountRequests("GET", "/dl/a.pak");
        ListWithMirrors(c.refused ? goneBase : server.BaseUrl(), {{"a.pak", a}, {"b.pak", b}},
                        {&mirror});
        ASSERT_NO_FATAL_FAILURE(Run());
        EXPECT_EQ(complete, 1);
        EXPECT_EQ(Saved("a.pak"), a);
        EXPECT_EQ(Saved("b.pak"), b);
        EXPECT_GT(mirror.CountRequests("GET", "/dl/a.pak"), mirrorGets);
        EXPECT_EQ(batch->Mirrors().Mirrors, QStringList{mirror.BaseUrl() + "/dl"});
        for (const auto& task : batch->DownloadFiles())
            EXPECT_EQ(batch->ServerOf(task.get()), mirror.BaseUrl() + "/dl");
        ASSERT_FALSE(moves.empty()) << "a move was not said";
        EXPECT_EQ(moves.front().second.Why, TServerMoveWhy::AttemptFailed);
        for (const auto& [file, move] : moves) {
            EXPECT_EQ(move.To, mirror.BaseUrl() + "/dl") << file.toStdString();
            EXPECT_EQ(move.From, (c.refused ? goneBase : server.BaseUrl()) + "/dl");
        }
    }
}

// A file that moved to a mirror the list's server could not reach is not in trouble while
// it comes from there: only a file that every server has failed waits for a retry, and is.
TEST_F(MirrorBatchTest, AFileOnItsWayFromTheMirrorIsNotInTroubleOneThatWaitsIs) {
    const QByteArray a = vorn::test::RandomBytes(120'000, 33);
    LoopbackServer mirror;
    ASSERT_TRUE(mirror.Start());
    mirror.SetContent("/dl/a.pak", a); // c.pak is on neither server
    mirror.SetFault("/dl/a.pak", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::Trickle(16 * 1024, 20ms) : ServerFault{};
    });
    LoopbackServer gone; // a port that refuses connections once it stops
    ASSERT_TRUE(gone.Start());
    const QString goneBase = gone.BaseUrl();
    gone.Stop();
    ListWithMirrors(goneBase, {{"a.pak", a}, {"c.pak", "c"}}, {&mirror});
    options.RetryInterval = 10min; // c.pak waits, once both servers have failed it
    struct Seen {
        QString File;
        bool Failed, InTrouble, RetryPending;
    };
    std::vector<Seen> atMoves, atEnds;
    auto seen = [&](DFile* f) {
        return Seen{QFileInfo(f->FileName).fileName(),
                    f->LastAttempt().Result == TAttemptResult::Failed, batch->IsInTrouble(*f),
                    batch->IsRetryPending(f)};
    };
    events.ServerChanged = [&](DFile* f, const TServerMove&) { atMoves.push_back(seen(f)); };
    events.AttemptEnded = [&](DFile* f) { atEnds.push_back(seen(f)); };
    int aArriving = 0, aInTrouble = 0; // progress reports while a.pak comes from the mirror
    events.ProgressChanged = [&] {
        const DFile& task = *batch->DownloadFiles()[0];
        if (task.IsDownloading && !task.HasFinished() && !batch->ServerOf(&task).isEmpty()) {
            ++aArriving;
            aInTrouble += batch->IsInTrouble(task) ? 1 : 0;
        }
    };
    Adopt(std::make_unique<TDownloadBatch>(options, events));
    batch->StartDownloading();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return batch->DownloadFiles().size() == 2 && batch->DownloadFiles()[0]->HasFinished() &&
                   batch->IsRetryPending(batch->DownloadFiles()[1].get());
        },
        30s));
    EXPECT_EQ(Saved("a.pak"), a);
    EXPECT_GT(aArriving, 0);
    EXPECT_EQ(aInTrouble, 0) << "a.pak was in trouble while it came from the mirror";
    // Each file moved once, from the server that refused it: on its way then.
    ASSERT_EQ(atMoves.size(), 2u);
    for (const Seen& s : atMoves) {
        SCOPED_TRACE(s.File.toStdString());
        EXPECT_TRUE(s.Failed);
        EXPECT_FALSE(s.InTrouble);
        EXPECT_TRUE(s.RetryPending) << "asked of the mirror at once";
    }
    // c.pak failed on the mirror too: it waits for its retry, in trouble.
    const auto lastOfC = std::find_if(atEnds.rbegin(), atEnds.rend(),
                                      [](const Seen& s) { return s.File == "c.pak"; });
    ASSERT_NE(lastOfC, atEnds.rend());
    const Seen& last = *lastOfC;
    EXPECT_EQ(std::count_if(atEnds.begin(), atEnds.end(),
                            [](const Seen& s) { return s.File == "c.pak"; }),
              2)
        << "refused by the list's server, then missing on the mirror";
    EXPECT_TRUE(last.Failed);
    EXPECT_TRUE(last.InTrouble);
    EXPECT_TRUE(last.RetryPending);
    EXPECT_FALSE(batch->IsInTrouble(*batch->DownloadFiles()[0])) << "complete";
    EXPECT_TRUE(batch->IsInTrouble(*batch->DownloadFiles()[1]));
}

// A partial file resumes from the mirror with the overlap check: bytes that differ there
// start the file over on the mirror instead of joining two different files.
TEST_F(MirrorBatchTest, APartialFileResumesFromTheMirrorOnlyWhereItsBytesAgree) {
    const QByteArray a = vorn::test::RandomBytes(200'000, 51);
    for (const bool agree : {true, false}) {
        SCOPED_TRACE(agree ? "the same bytes" : "other bytes before the break");
        QDir(options.SaveFolder).removeRecursively();
        complete = 0;
        moves.clear();
        QByteArray served = a;
        if (!agree)
            served[48'000] = char(~served[48'000]); // inside the 4096 bytes compared
        LoopbackServer mirror;
        ASSERT_TRUE(mirror.Start());
        mirror.SetContent("/dl/a.pak", served);
        server.ClearFaults();
        server.SetContent("/dl/a.pak", a);
        server.SetFault("/dl/a.pak", [](const ServerRequest& r) {
            return r.Method == "GET" ? ServerFault::DropAfter(50'000) : ServerFault{};
        });
        ListWithMirrors(server.BaseUrl(), {{"a.pak", a}}, {&mirror});
        ASSERT_NO_FATAL_FAILURE(Run());
        QList<QByteArray> ranges;
        for (const ServerRequest& r : mirror.Requests())
            if (r.Method == "GET")
                ranges.append(r.Range);
        ASSERT_FALSE(ranges.isEmpty());
        EXPECT_EQ(ranges.front(), QByteArray("bytes=45904-")) << "resumed less the overlap";
        if (agree) {
            EXPECT_EQ(ranges.size(), 1);
            EXPECT_EQ(Saved("a.pak"), a);
        } else {
            ASSERT_GE(ranges.size(), 2);
            EXPECT_EQ(ranges[1], QByteArray("bytes=0-")) << "the file did not start over";
            EXPECT_NE(Saved("a.pak"), served.left(50'000) + a.mid(50'000))
                << "two servers' bytes were joined";
        }
        batch.reset();
    }
}

// A mirror that serves other bytes of the same size: the file fails its digest, is deleted,
// and comes afresh from a server that has not failed it; the move names the digest.
TEST_F(MirrorBatchTest, AMirrorServingOtherBytesIsCaughtAndAnotherServes) {
    const QByteArray a = vorn::test::RandomBytes(150'000, 41);
    QByteArray forged = a;
    forged[1000] = char(~forged[1000]);
    LoopbackServer liar, good;
    ASSERT_TRUE(liar.Start());
    ASSERT_TRUE(good.Start());
    liar.SetContent("/dl/a.pak", forged);
    good.SetContent("/dl/a.pak", a);
    server.SetFault("/dl/a.pak", [](const ServerRequest&) { return ServerFault::Answer(503); });
    ListWithMirrors(server.BaseUrl(), {{"a.pak", a}}, {&liar, &good});
    ASSERT_NO_FATAL_FAILURE(Run());
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(Saved("a.pak"), a);
    EXPECT_EQ(batch->ServerOf(batch->DownloadFiles().front().get()), good.BaseUrl() + "/dl");
    const auto digestMove = std::find_if(moves.begin(), moves.end(), [](const auto& m) {
        return m.second.Why == TServerMoveWhy::DigestMismatch;
    });
    ASSERT_NE(digestMove, moves.end()) << "the digest's failure was not said";
    EXPECT_EQ(digestMove->second.From, liar.BaseUrl() + "/dl");
    EXPECT_EQ(digestMove->second.To, good.BaseUrl() + "/dl");
    EXPECT_GE(liar.CountRequests("GET", "/dl/a.pak"), 1);
}

// Servers of different paces on a manual clock: a capped server gives its bytes as the
// test moves the clock on, in steps of 200 ms; the others as fast as the loopback goes.
class PaceBatchTest : public MirrorBatchTest {
protected:
    static constexpr std::chrono::milliseconds Step{200};

    // Starts the batch on `clock` and moves the clock on until the batch is complete or
    // stopped, at most `most` of the clock; `each` hears the clock's time at every step.
    void RunOnClock(vorn::ManualClock& clock, std::chrono::seconds most,
                    const std::function<void(std::chrono::milliseconds)>& each = {}) {
        options.Clock = &clock;
        options.CheckEachFile = true;
        events.ServerChanged = [this](DFile* f, const TServerMove& m) {
            moves.push_back({QFileInfo(f->FileName).fileName(), m});
        };
        Adopt(std::make_unique<TDownloadBatch>(options, events));
        batch->StartDownloading();
        for (std::chrono::milliseconds t{0}; t < most && complete == 0 && problems.empty();
             t += Step) {
            clock.Advance(Step);
            if (each)
                each(t);
            WaitUntil([&] { return complete == 1; }, 10ms);
        }
    }

    // Starts a case afresh: no file, nothing said.
    void Afresh() {
        batch.reset();
        QDir(options.SaveFolder).removeRecursively();
        complete = 0;
        problems.clear();
        moves.clear();
        ended.clear();
    }

    // How much the servers sent for a case: before it, and since.
    static qint64 Since(const LoopbackServer& s, qint64 before) {
        return s.BodyBytesSent() - before;
    }
};

// A file leaves its server for a mirror that gives it twice as fast or more, once, said
// as a move and not as a failure, and then comes mostly from there; servers alike, or
// one only a little faster, keep it on the list's own server, which sends all of it.
TEST_F(PaceBatchTest, AFileLeavesASlowServerForAClearlyFasterOneAndOnlyForIt) {
    constexpr qint64 size = 16 * 1024 * 1024;
    const QByteArray big = vorn::test::RandomBytes(size, 41);
    const struct {
        const char* name;
        qint64 primaryRate; // bytes a second; 0: as fast as it goes
        qint64 mirrorRate;
        int connections;
        bool moves;
    } cases[] = {
        {"a throttled list server, a fast mirror", 200'000, 0, 1, true},
        {"the same, by pieces", 200'000, 0, 4, true},
        {"alike", 500'000, 500'000, 1, false},
        {"alike, by pieces", 500'000, 500'000, 4, false},
        {"a mirror a quarter faster", 400'000, 500'000, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vorn::ManualClock clock;
        const auto now = [&clock] { return clock.Now(); };
        Afresh();
        LoopbackServer mirror;
        ASSERT_TRUE(mirror.Start());
        mirror.SetContent("/dl/big.bin", big);
        mirror.CapRate(c.mirrorRate, now);
        server.SetContent("/dl/big.bin", big);
        server.CapRate(c.primaryRate, now);
        ListWithMirrors(server.BaseUrl(), {{"big.bin", big}}, {&mirror});
        options.MaxConnections = c.connections;
        const qint64 primaryBefore = server.BodyBytesSent();
        RunOnClock(clock, 120s);
        ASSERT_EQ(complete, 1);
        EXPECT_EQ(Saved("big.bin"), big);
        const qint64 fromPrimary = Since(server, primaryBefore);
        const qint64 fromMirror = mirror.BodyBytesSent();
        std::cout << "[          ] " << c.name << ": " << fromPrimary
                  << " bytes from the list's server, " << fromMirror << " from the mirror\n";
        for (const TAttemptEnd& e : ended)
            EXPECT_NE(e.Result, TAttemptResult::Failed) << "a move counted as a failure";
        // What measuring and a move cost: the samples (one, or a second one 30 s later on a
        // file that stays), the blocks under way when it stopped, the overlaps.
        EXPECT_LE(fromPrimary + fromMirror, size + (c.moves ? 1 : 2) * 1024 * 1024 + 512 * 1024);
        const DFile* task = batch->DownloadFiles()[0].get();
        if (c.moves) {
            ASSERT_EQ(moves.size(), 1u) << "one move, said once";
            const TServerMove& m = moves[0].second;
            EXPECT_EQ(m.Why, TServerMoveWhy::Faster);
            EXPECT_EQ(m.From, server.BaseUrl() + "/dl");
            EXPECT_EQ(m.To, mirror.BaseUrl() + "/dl");
            EXPECT_GE(m.ToPace, 2 * m.FromPace);
            const QString words = vorn::DescribeServerMove("big.bin", m, QString());
            // Both servers and the new pace, in the player's language, and no failure.
            for (const QString& part : {m.To, m.From, vorn::FormatBytes(qint64(m.ToPace))})
                EXPECT_TRUE(words.contains(part)) << words.toStdString();
            EXPECT_FALSE(words.contains("fail") || words.contains(QString::fromUtf8("失败")))
                << words.toStdString();
            EXPECT_EQ(vorn::ServerMoveCode(m, task->LastAttempt()), QStringLiteral("faster"));
            EXPECT_EQ(batch->ServerOf(task), mirror.BaseUrl() + "/dl");
            EXPECT_EQ(ended.size(), 1u) << "the stop for the move is not an attempt's end";
            EXPECT_GE(fromMirror, size * 8 / 10);
            EXPECT_LE(fromPrimary, size * 2 / 10);
        } else {
            EXPECT_TRUE(moves.empty());
            EXPECT_EQ(batch->ServerOf(task), QString());
            EXPECT_GE(fromPrimary, size);
            EXPECT_LE(fromMirror, 2 * 1024 * 1024) << "more than its samples";
        }
        batch.reset(); // before the clock it goes by
        server.CapRate(0);
    }
}

// A file that went to a slow mirror while the list's server was down does not stay there:
// it goes back to the list's server once that is back and clearly faster, or on to a fast
// mirror listed after the slow one; the server that was down stays measured as down until
// its sample is due again.
TEST_F(PaceBatchTest, AFileLeavesTheSlowMirrorItFellBackOnForAFasterServer) {
    constexpr qint64 size = 24 * 1024 * 1024;
    const QByteArray big = vorn::test::RandomBytes(size, 42);
    const struct {
        const char* name;
        bool comesBack; // the list's server serves again after 12 s
        bool fastMirror;
    } cases[] = {
        {"the list's server comes back fast", true, false},
        {"a fast mirror listed after the slow one", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vorn::ManualClock clock;
        const auto now = [&clock] { return clock.Now(); };
        Afresh();
        LoopbackServer slow;
        LoopbackServer fast;
        ASSERT_TRUE(slow.Start());
        ASSERT_TRUE(fast.Start());
        slow.SetContent("/dl/big.bin", big);
        slow.CapRate(200'000, now);
        fast.SetContent("/dl/big.bin", big);
        std::vector<LoopbackServer*> mirrors{&slow};
        if (c.fastMirror)
            mirrors.push_back(&fast);
        auto down = std::make_shared<std::atomic<bool>>(true);
        server.SetContent("/dl/big.bin", big);
        server.SetFault("/dl/big.bin", [down](const ServerRequest&) {
            return *down ? ServerFault::Answer(503) : ServerFault{};
        });
        ListWithMirrors(server.BaseUrl(), {{"big.bin", big}}, mirrors);
        const qint64 primaryBefore = server.BodyBytesSent();
        RunOnClock(clock, 150s, [&](std::chrono::milliseconds t) {
            if (c.comesBack && t >= 12s)
                *down = false;
        });
        ASSERT_EQ(complete, 1);
        EXPECT_EQ(Saved("big.bin"), big);
        const QString goneTo = c.fastMirror ? fast.BaseUrl() + "/dl" : server.BaseUrl() + "/dl";
        const qint64 fromThere = c.fastMirror ? fast.BodyBytesSent() : Since(server, primaryBefore);
        std::cout << "[          ] " << c.name << ": " << slow.BodyBytesSent()
                  << " bytes from the slow mirror, " << fromThere << " from the faster server\n";
        ASSERT_EQ(moves.size(), 2u);
        EXPECT_EQ(moves[0].second.Why, TServerMoveWhy::AttemptFailed);
        EXPECT_EQ(moves[0].second.To, slow.BaseUrl() + "/dl");
        EXPECT_EQ(moves[1].second.Why, TServerMoveWhy::Faster);
        EXPECT_EQ(moves[1].second.From, slow.BaseUrl() + "/dl");
        EXPECT_EQ(moves[1].second.To, goneTo);
        EXPECT_EQ(batch->ServerOf(batch->DownloadFiles()[0].get()),
                  c.fastMirror ? goneTo : QString());
        EXPECT_GE(fromThere, size * 6 / 10);
        EXPECT_LE(slow.BodyBytesSent(), size * 4 / 10);
        batch.reset();
        server.ClearFaults();
    }
}

// The files after one that left a slow server start where it went, said with the paces
// that moved it, and take nothing from the slow one.
TEST_F(PaceBatchTest, TheFilesAfterAMoveStartWhereItWent) {
    constexpr qint64 size = 16 * 1024 * 1024;
    const QByteArray a = vorn::test::RandomBytes(size, 43);
    const QByteArray b = vorn::test::RandomBytes(size, 44);
    vorn::ManualClock clock;
    const auto now = [&clock] { return clock.Now(); };
    LoopbackServer mirror;
    ASSERT_TRUE(mirror.Start());
    for (LoopbackServer* s : {&server, &mirror}) {
        s->SetContent("/dl/a.bin", a);
        s->SetContent("/dl/b.bin", b);
    }
    server.CapRate(200'000, now);
    ListWithMirrors(server.BaseUrl(), {{"a.bin", a}, {"b.bin", b}}, {&mirror});
    options.MaxTransfers = 1; // b.bin starts once a.bin is complete
    const qint64 primaryBefore = server.BodyBytesSent();
    RunOnClock(clock, 120s);
    ASSERT_EQ(complete, 1);
    EXPECT_EQ(Saved("a.bin"), a);
    EXPECT_EQ(Saved("b.bin"), b);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].first, QStringLiteral("a.bin"));
    EXPECT_EQ(moves[0].second.Why, TServerMoveWhy::Faster);
    EXPECT_EQ(moves[1].first, QStringLiteral("b.bin"));
    const TServerMove& m = moves[1].second;
    EXPECT_EQ(m.Why, TServerMoveWhy::FasterForOthers);
    EXPECT_EQ(m.From, server.BaseUrl() + "/dl");
    EXPECT_EQ(m.To, mirror.BaseUrl() + "/dl");
    EXPECT_EQ(m.ToPace, moves[0].second.ToPace);
    const QString words = vorn::DescribeServerMove("b.bin", m, QString());
    for (const QString& part : {m.To, m.From, vorn::FormatBytes(qint64(m.ToPace))})
        EXPECT_TRUE(words.contains(part)) << words.toStdString();
    EXPECT_FALSE(words.contains("fail") || words.contains(QString::fromUtf8("失败")))
        << words.toStdString();
    EXPECT_EQ(vorn::ServerMoveCode(m, TAttemptEnd{}), QStringLiteral("faster-for-others"));
    const qint64 fromPrimary = Since(server, primaryBefore);
    std::cout << "[          ] two files: " << fromPrimary << " bytes from the list's server, "
              << mirror.BodyBytesSent() << " from the mirror\n";
    EXPECT_LE(fromPrimary, size * 2 / 10) << "b.bin came from there too";
    EXPECT_GE(mirror.BodyBytesSent(), 2 * size * 9 / 10);
    batch.reset(); // before the clock it goes by
}

// A file replaced on the server while it came: its bytes are the old file's and fail the
// digest the list gives for the new one; the server names it by another ETag now, so it
// is fetched once more from there, and that is said. Bytes that differ from a file that did
// not change there are not fetched again.
TEST_F(BatchTest, AFileReplacedOnTheServerWhileItCameIsFetchedOnceMore) {
    const QByteArray fresh = vorn::test::RandomBytes(400'000, 61);
    const QByteArray old = vorn::test::RandomBytes(400'000, 62);
    options.CheckEachFile = true;
    // The old bytes are deleted once they fail their digest and the file comes again: its
    // bytes go back (the bar does not).
    bytesMayGoBack = true;
    std::vector<TServerMove> moves;
    events.ServerChanged = [&moves](DFile*, const TServerMove& m) { moves.push_back(m); };
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced while it came" : "other bytes all along");
        QDir(options.SaveFolder).removeRecursively();
        complete = 0;
        moves.clear();
        Publish({{"a.pak", fresh}});
        server.SetContent("/dl/a.pak", old);
        const int getsBefore = server.CountRequests("GET", "/dl/a.pak");
        auto gets = std::make_shared<std::atomic<int>>(0);
        server.SetFault("/dl/a.pak", [gets](const ServerRequest& r) {
            // The first body comes slowly, so the file can be replaced while it comes.
            return r.Method == "GET" && (*gets)++ == 0 ? ServerFault::Trickle(16 * 1024, 10ms)
                                                       : ServerFault{};
        });
        MakeBatch();
        batch->StartDownloading();
        if (replaced) {
            ASSERT_TRUE(WaitUntil([&] {
                return !batch->DownloadFiles().empty() &&
                       batch->DownloadFiles().front()->CurrentSize() > 0;
            }));
            server.SetContent("/dl/a.pak", fresh);
        }
        ASSERT_TRUE(WaitUntil([&] { return complete == 1 || !problems.empty(); }, 30s));
        const int fetched = server.CountRequests("GET", "/dl/a.pak") - getsBefore;
        if (replaced) {
            EXPECT_EQ(Saved("a.pak"), fresh);
            EXPECT_EQ(fetched, 2);
            ASSERT_EQ(moves.size(), 1u);
            EXPECT_EQ(moves[0].Why, TServerMoveWhy::ChangedOnServer);
            EXPECT_EQ(moves[0].From, server.BaseUrl());
            EXPECT_EQ(moves[0].To, server.BaseUrl());
        } else {
            EXPECT_FALSE(QFile::exists(options.SaveFolder + "a.pak")) << "a bad file was kept";
            EXPECT_EQ(fetched, 1);
            EXPECT_TRUE(moves.empty());
        }
        batch.reset();
        server.ClearFaults();
    }
}

TEST(BatchWords, SizesDurationsAndProgress) {
    QLocale::setDefault(QLocale::c()); // the progress line's sizes follow the default locale
    // No English unit in a Chinese line, whatever the locale writes below a kilobyte.
    // A size's value and unit agree: SI units, steps of 1000.
    const struct {
        qint64 bytes;
        const char* text;
    } sizes[] = {
        {512, "512 字节"},         {999, "999 字节"},
        {1000, "1.0 kB"},          {1536, "1.5 kB"},
        {5000, "5.0 kB"},          {52'000'000, "52.0 MB"},
        {1'200'000'000, "1.2 GB"}, {qint64(1.2 * 1024 * 1024 * 1024), "1.3 GB"},
    };
    for (const auto& s : sizes)
        EXPECT_EQ(vorn::FormatBytes(s.bytes, QLocale::c()), QString::fromUtf8(s.text)) << s.bytes;
    EXPECT_EQ(vorn::FormatDuration(130s), QStringLiteral("2 分 10 秒"));
    EXPECT_EQ(vorn::FormatDuration(45s), QStringLiteral("45 秒"));
    EXPECT_EQ(vorn::FormatDuration(3780s), QStringLiteral("1 小时 3 分"));
    TBatchProgress p;
    p.FilesDone = 3;
    p.Files = 12;
    p.BytesPerSecond = 12.4 * 1024 * 1024; // 13 001 950 bytes a second: SI's 13.0 MB
    p.Remaining = 130s;
    EXPECT_EQ(vorn::DescribeProgress(p),
              QStringLiteral("3/12 个文件 · 13.0 MB/s · 剩余 2 分 10 秒"));
    p.BytesPerSecond = 0;
    p.Remaining.reset();
    EXPECT_EQ(vorn::DescribeProgress(p), QStringLiteral("3/12 个文件"));
    p.BytesPerSecond = 1;
    EXPECT_EQ(vorn::DescribeProgress(p), QStringLiteral("3/12 个文件 · 1 字节/s"));
}

} // namespace

namespace {

// One run of a batch over the published list, to its end: started, complete, checked.
class MemoryTest : public BatchTest {
protected:
    void RunToTheEnd() {
        complete = 0;
        finished = 0;
        checksDone.clear();
        MakeBatch();
        batch->StartDownloading();
        ASSERT_TRUE(WaitUntil([&] { return complete == 1; }));
        batch->CheckDigests();
        ASSERT_TRUE(WaitUntil([&] { return !checksDone.empty(); }));
    }
};

} // namespace

// A run remembers the digests it verified, with each file's identity, across runs: the next
// list's unchanged files are complete without a request or a read, a file the publisher
// changed (at the same size) is fetched anew before anything says every file is there, and
// a record that is damaged, or a file changed since it was verified, costs only a read.
TEST_F(MemoryTest, VerifiedDigestsTellTheNextListsFilesApartWithoutAnyRead) {
    enum class Then { Unchanged, ChangedOnServer, DamagedRecord, CutRecord, ChangedLocally };
    const struct {
        const char* name;
        Then then;
    } cases[] = {
        {"the same list again", Then::Unchanged},
        {"a file changed on the server at its size", Then::ChangedOnServer},
        {"a damaged record", Then::DamagedRecord},
        {"a record cut in its last line", Then::CutRecord},
        {"a file changed by hand after its check", Then::ChangedLocally},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        options.SaveFolder = dir.filePath(QStringLiteral("save%1").arg(n)) + "/";
        options.DigestMemoryPath = dir.filePath(QStringLiteral("digests%1").arg(n));
        const QByteArray a = "a" + QByteArray::number(n) + ".pak";
        const QByteArray b = "b" + QByteArray::number(n) + ".pak";
        const QByteArray v1 = vorn::test::RandomBytes(150'000, 600 + n);
        const QByteArray bBytes = vorn::test::RandomBytes(90'000, 700 + n);
        QByteArray v2 = v1;
        v2[75'000] = char(v2[75'000] ^ 0x5a); // the publisher's patch keeps the size
        Publish({{a, v1}, {b, bBytes}});
        ASSERT_NO_FATAL_FAILURE(RunToTheEnd());
        ASSERT_EQ(checksDone, std::vector<int>{0});
        batch.reset(); // the run ends
        const QByteArray record = ReadFile(options.DigestMemoryPath);
        ASSERT_TRUE(record.startsWith("vorn-digests 1\n")) << record.toStdString();
        EXPECT_TRUE(record.contains(Md5Of(v1).toLatin1())) << record.toStdString();
        EXPECT_TRUE(QDir(options.SaveFolder).entryList(QDir::Files | QDir::Hidden) ==
                    QStringList({QString::fromLatin1(a), QString::fromLatin1(b)}))
            << "nothing beside the game's files";

        const QString aPath = options.SaveFolder + QString::fromLatin1(a);
        const QByteArray aUrl = "/dl/" + a;
        const QByteArray bUrl = "/dl/" + b;
        const int aGets = server.CountRequests("GET", aUrl);
        const int bGets = server.CountRequests("GET", bUrl);
        const int aHeads = server.CountRequests("HEAD", aUrl);
        const int bHeads = server.CountRequests("HEAD", bUrl);
        const QByteArray lines = record.mid(record.indexOf('\n') + 1);
        switch (c.then) {
        case Then::Unchanged:
            break;
        case Then::ChangedOnServer:
            Publish({{a, v2}, {b, bBytes}});
            break;
        case Then::DamagedRecord:
            // Every line of it garbled: nothing vouches for a.pak, which the check reads.
            ASSERT_TRUE(
                vorn::test::WriteFile(options.DigestMemoryPath,
                                      "vorn-digests 1\n" + QByteArray(lines).replace(' ', "  ")));
            Publish({{a, v2}, {b, bBytes}});
            break;
        case Then::CutRecord: {
            // b.pak's line, the last, is cut short: a.pak's before it stands.
            ASSERT_TRUE(
                vorn::test::WriteFile(options.DigestMemoryPath, record.left(record.size() - 10)));
            Publish({{a, v2}, {b, bBytes}});
            break;
        }
        case Then::ChangedLocally: {
            QByteArray other = v1;
            other[10] = char(other[10] ^ 0x33);
            ASSERT_TRUE(vorn::test::WriteFile(aPath, other));
            break;
        }
        }
        // When the batch first says every file is there, a.pak is the list's or has yet to
        // be checked: never the old version vouched for by the memory.
        QByteArray atComplete;
        events.DownloadsComplete = [&] {
            ++complete;
            atComplete = ReadFile(aPath);
        };
        MakeBatch();
        const bool damaged = c.then == Then::DamagedRecord || c.then == Then::CutRecord;
        EXPECT_EQ(!batch->DigestMemoryProblem().isEmpty(), damaged)
            << batch->DigestMemoryProblem().toStdString();
        const bool aRemembered = c.then == Then::ChangedOnServer || c.then == Then::CutRecord;
        EXPECT_EQ(batch->ChangedOnServer(), aRemembered ? 1 : 0);
        complete = 0;
        checksDone.clear();
        batch->StartDownloading();
        ASSERT_TRUE(WaitUntil([&] { return complete == 1; }));
        batch->CheckDigests();
        ASSERT_TRUE(WaitUntil([&] { return !checksDone.empty(); }));
        events.DownloadsComplete = [this] { ++complete; };

        switch (c.then) {
        case Then::Unchanged:
            EXPECT_EQ(checksDone, std::vector<int>{0});
            EXPECT_EQ(server.CountRequests("HEAD", aUrl), aHeads) << "a verified file is asked";
            EXPECT_EQ(server.CountRequests("GET", aUrl), aGets);
            EXPECT_EQ(Saved(a), v1);
            break;
        case Then::ChangedOnServer:
        case Then::CutRecord:
            EXPECT_EQ(atComplete, v2) << "said complete over the old file";
            EXPECT_EQ(checksDone, std::vector<int>{0});
            EXPECT_EQ(server.CountRequests("GET", aUrl), aGets + 1) << "fetched anew at once";
            EXPECT_EQ(Saved(a), v2);
            EXPECT_EQ(batch->ChangedOnServer(), 0) << "it came";
            break;
        case Then::DamagedRecord:
        case Then::ChangedLocally:
            // As without any memory: the file is asked for and found complete, then read
            // by the check, which tells the old bytes from the list's.
            EXPECT_EQ(checksDone, std::vector<int>{1});
            EXPECT_GT(server.CountRequests("HEAD", aUrl), aHeads);
            EXPECT_FALSE(QFileInfo::exists(aPath)) << "a file nobody vouches for was kept";
            break;
        }
        // b.pak is remembered in every case but the damaged records; without its line it is
        // asked for, found complete and read, as ever.
        const bool bRemembered = !damaged;
        EXPECT_EQ(server.CountRequests("HEAD", bUrl) == bHeads, bRemembered);
        EXPECT_EQ(server.CountRequests("GET", bUrl), bGets);
        batch.reset();
    }
}

namespace {

// The index of `content` as a publisher writes it, with the file's MD5.
QByteArray IndexOf(const QByteArray& content) {
    vorn::ChunkIndexBuilder builder;
    builder.Add(content.constData(), std::size_t(content.size()));
    TMD5Digest md5{};
    const QByteArray raw = QByteArray::fromHex(vorn::test::Md5Of(content).toLatin1());
    std::copy(raw.begin(), raw.end(), md5.begin());
    return vorn::WriteChunkIndex(builder.Finish(md5));
}

} // namespace

// The check the player asked for finds a damaged file that has an index: it is repaired in
// the same press (only its differing chunk comes), checked again, and the batch ends as if it
// had matched at once. A file without an index that fails is deleted, as ever, and stops the
// repair: the press ends with the failure said.
TEST_F(BatchTest, AFailedCheckOfAFileWithAnIndexIsRepairedInTheSamePress) {
    const QByteArray content = vorn::test::RandomBytes(4 * 1024 * 1024, 140);
    enum class Case { OnlyFailure, PlainFailsToo, ListedDigestWrong };
    for (const Case c : {Case::OnlyFailure, Case::PlainFailsToo, Case::ListedDigestWrong}) {
        SCOPED_TRACE(int(c));
        const bool alsoPlainBad = c == Case::PlainFailsToo;
        QDir(options.SaveFolder).removeRecursively();
        Publish({{"big.pak", content}, {"plain.bin", "plain"}},
                alsoPlainBad                   ? QList<QByteArray>{"plain.bin"}
                : c == Case::ListedDigestWrong ? QList<QByteArray>{"big.pak"}
                                               : QList<QByteArray>{});
        const QByteArray index = IndexOf(content);
        const vorn::ChunkIndex head = *vorn::ParseIndexHead(index).Index;
        server.SetContent("/dl/big.pak.vornidx", index);
        const QByteArray manifest =
            vorn::WriteIndexManifest({{server.BaseUrl() + "/dl/big.pak",
                                       vorn::IndexHeadDigest(index, head), head.HeadSize()}});
        server.SetContent(QByteArray(DownloadListPath) + ".indexes", manifest);
        server.SetContent(
            QByteArray(DownloadListPath) + ".mirrors",
            vorn::WriteMirrorsFile(
                {server.BaseUrl() + "/dl", {}, std::nullopt, vorn::IndexManifestDigest(manifest)}));
        QByteArray damaged = content;
        damaged[3'000'000] = char(damaged[3'000'000] ^ 0x08);
        ASSERT_TRUE(QDir().mkpath(options.SaveFolder));
        ASSERT_TRUE(vorn::test::WriteFile(options.SaveFolder + "big.pak", damaged));
        int repairing = 0;
        events.Repairing = [&](int files) { repairing += files; };
        complete = 0;
        checksDone.clear();
        Adopt(std::make_unique<TDownloadBatch>(options, events));
        batch->StartDownloading();
        ASSERT_TRUE(WaitUntil([&] { return complete == 1; }));
        const qint64 before = server.BodyBytesSent();
        batch->CheckDigests();
        ASSERT_TRUE(WaitUntil([&] { return !checksDone.empty(); }));
        if (alsoPlainBad) {
            EXPECT_EQ(repairing, 0);
            EXPECT_EQ(checksDone, std::vector<int>{2});
            EXPECT_FALSE(QFileInfo::exists(options.SaveFolder + "plain.bin"));
            continue;
        }
        if (c == Case::ListedDigestWrong) {
            // The index is not the listed version's: the repair fetches the file whole, its
            // check fails again, and it is deleted as any file that fails.
            EXPECT_EQ(repairing, 1);
            EXPECT_EQ(checksDone, std::vector<int>{1});
            EXPECT_FALSE(QFileInfo::exists(options.SaveFolder + "big.pak"));
            continue;
        }
        EXPECT_EQ(repairing, 1);
        EXPECT_EQ(checksDone, std::vector<int>{0}) << "checked again after the repair";
        EXPECT_EQ(complete, 1) << "the repair asks nothing of the player";
        EXPECT_TRUE(Saved("big.pak") == content);
        EXPECT_LE(server.BodyBytesSent() - before, 2 * qint64(vorn::MaxChunkLength));
        EXPECT_EQ(batch->State(), TBatchState::Ready);
    }
}
