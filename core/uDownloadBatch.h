// One download batch: the tasks of the publisher's list and everything that happens to
// them between the player's clicks. It starts the attempts and the digest checks on
// worker threads, spaced apart, sums the sizes, knows when every file is complete,
// counts the checks, and decides when the installer may be opened. Front ends (the
// window, the command line) only draw what it reports and pass on the player's choices.
//
// Threads: a batch belongs to the thread that creates it, which must run a Qt event
// loop (the owner's thread). Every public function is called on that thread (checked in
// debug builds), and every event is delivered on it. Workers never call the owner.
#pragma once

#include "uBatchTypes.h"
#include "uDFile.h"
#include "uDownloadList.h"
#include "uThreadSet.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QObject;
class QThread;
class QTimer;

struct TBatchOptions {
    // The list page, fetched again at a start when the batch has no list yet.
    QString ListUrl;
    vorn::HttpSettings ListSettings = DownloadListHttpSettings();
    // The next worker starts this long after the previous start, or as soon as the
    // previously started worker has ended, whichever comes first.
    std::chrono::milliseconds StartSpacing{1000};
    // How many size probes run at once at a start.
    int ProbesAtOnce = 4;
    // Pace of ProgressChanged while bytes arrive.
    std::chrono::milliseconds ProgressInterval{40};
    // Called for every task when the list is loaded (tests shorten time-outs here).
    std::function<void(DFile&)> ConfigureTask;
    // How worker threads are created (a seam for tests).
    vorn::ThreadStarter StartThread = vorn::DefaultThreadStarter();
};

// The events, delivered on the owner's thread. Any may be left empty.
struct TBatchEvents {
    std::function<void(TBatchState)> StateChanged;
    // Sizes or speed changed; at most once per ProgressInterval.
    std::function<void()> ProgressChanged;
    // An attempt ended; its reason is in curFile->LastAttempt().
    std::function<void(DFile* curFile)> AttemptEnded;
    // Every file is complete (state Prompting): answer with CheckDigests or SkipCheck.
    std::function<void()> DownloadsComplete;
    // One check reported; `checked` of `total` have.
    std::function<void(DFile* curFile, int checked, int total)> FileChecked;
    // The last check reported; `failed` files were deleted (state Ready).
    std::function<void(int failed)> ChecksDone;
    // The batch stopped before transferring (state Ready or Paused).
    std::function<void(TBatchProblem)> Problem;
    // The installer passed its digest: open it. Or, without an installer, show this file.
    std::function<void(const QString& file)> OpenInstaller;
    std::function<void(const QString& file)> ShowFile;
    // The installer failed its check when the player skipped the others; it was deleted.
    std::function<void(DFile* installer)> InstallerRejected;
    // The end-of-batch work (FinishAll) is over: a start may begin the next batch.
    std::function<void()> Finished;
};

class TDownloadBatch {
public:
    // `entries` as loaded at start-up (empty when the list failed; `listOutcome` says
    // why). Owner's thread.
    TDownloadBatch(std::vector<DownloadListEntry> entries, vorn::HttpOutcome listOutcome,
                   TBatchOptions options, TBatchEvents events);
    // Pauses every task, then waits once for every worker. Owner's thread.
    ~TDownloadBatch();
    TDownloadBatch(const TDownloadBatch&) = delete;
    TDownloadBatch& operator=(const TDownloadBatch&) = delete;

    // The player's commands. Each is ignored in a state where it means nothing.
    // Start or continue (Ready, Paused): creates the save folder, probes the sizes it
    // does not know, checks the free space, then starts one attempt per unfinished task.
    void StartDownloading();
    // Pause (Downloading): stops every attempt and pending retry; the bytes stay.
    void PauseDownloading();
    // The answers to DownloadsComplete (Prompting).
    void CheckDigests();
    void SkipCheck();
    // The save folder (SavePath) changed: every task moves there and is unfinished.
    // Ready or Paused only; false otherwise.
    bool SaveFolderChanged();

    TBatchState State() const;
    bool IsBusy() const; // a worker still uses a task (closing must wait or be refused)
    // While true the save folder may not change (a check or the installer's check runs).
    bool FolderLocked() const;
    const std::vector<std::unique_ptr<DFile>>& DownloadFiles() const;
    TBatchProgress Progress() const;
    const vorn::HttpOutcome& ListOutcome() const;
    qint64 BytesShort() const; // for DiskFull
    int FinishedMD5FileCount() const;
    int ErrorMD5FileCount() const;
    // Failed attempts of this task in a row (for "第 3 次").
    int Failures(const DFile* task) const;

private:
    struct Schedule;
    void AssertOwnerThread() const;
    void SetState(TBatchState state);
    void LoadTasks(const std::vector<DownloadListEntry>& entries);
    void FetchListThenStart();
    void BeginTransfers();
    void ProbeSizes();
    void ProbeNext();
    bool PrepareFolder();
    void StartNext(Schedule& schedule);
    void WorkerEnded(Schedule& schedule, quint64 startNumber);
    void DownloadWorkEnd(DFile* curFile);
    void MD5Checked(DFile* curFile);
    void FinishAll(bool digestsJustMatched);
    void StartInstallerCheck(DFile* exe, const QString& path);
    void OpenOrShow();
    void Tick();
    bool AllFinished() const;
    void SumSizes();
    // Hands `job` to the owner's thread.
    void Post(std::function<void()> job);
    bool RunWorker(std::function<void()> job);

    TBatchOptions options_;
    TBatchEvents events_;
    QThread* owner_;
    std::unique_ptr<QObject> context_; // queued calls die with it
    std::vector<std::unique_ptr<DFile>> tasks_;
    vorn::HttpOutcome listOutcome_;
    TBatchState state_ = TBatchState::Ready;

    // Guards the count of finished tasks with HasAlertFinished, and the two check
    // counters.
    mutable std::mutex critical;
    qint64 TotalFileSize = 0;
    qint64 CurrentFileSize = 0;
    bool HasAlertFinished = false;
    int FinishedMD5Files = 0;
    int ErrorMD5Files = 0;

    std::unique_ptr<Schedule> downloads_;
    std::unique_ptr<Schedule> checks_;
    std::deque<DFile*> probeQueue_;
    int probesRunning_ = 0;
    bool probing_ = false; // sizes are being asked for: no sums reported yet
    bool fetchingList_ = false;
    bool installerCheck_ = false;
    qint64 bytesShort_ = 0;
    std::unique_ptr<QTimer> ticker_;
    std::atomic<bool> progressDirty_{false};
    std::deque<std::pair<std::chrono::steady_clock::time_point, qint64>> samples_;
    double speed_ = 0;
    std::chrono::steady_clock::time_point lastReport_;
    std::atomic<int> busyWorkers_{0};
    std::map<const DFile*, int> failures_;
    vorn::ThreadSet workers_; // the only owner of the batch's worker threads
};
