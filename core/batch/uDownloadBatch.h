// One download batch: the tasks of the publisher's list and everything that happens to
// them between the player's clicks. It loads the list, starts the attempts and the digest
// checks on worker threads, spaced apart, sums the sizes, knows when every file is
// complete or when none can complete any more, counts the checks, and decides when the
// installer may be opened. Front ends (the window, the command line) only draw what it
// reports and pass on the player's choices.
//
// Threads: a batch belongs to the thread that creates it, which must run a Qt event
// loop (the owner's thread). Every public function is called on that thread (checked in
// debug builds), and every event is delivered on it. Workers never call the owner; they
// hand their results to it with queued calls.
//
// Phases. The public state (TBatchState) is what a front end draws; the phase is what
// the batch is doing:
//
//   phase              state        left by                       to
//   Ready              Ready        LoadList                      LoadingList
//                                   start, no list                StartingList
//                                   start, with a list            Transferring
//   LoadingList        Ready        start                         StartingList
//                                   the list arrives              Ready
//   StartingList       Downloading  pause                         LoadingList, or Ready
//                                                                 before a fetch began
//                                   the list arrives              Transferring
//                                   no list, or its signature     Ready (CannotProgress)
//                                   does not hold
//   Transferring       Downloading  every file complete, or the   Prompting
//                                   rest refused for good
//                                   no room on the disk           Paused (CannotProgress)
//                                   pause                         Paused or Ready
//   Paused             Paused       start                         Transferring
//                                   another folder                Ready
//
// A start with every file complete goes straight to Prompting. With CheckEachFile, Prompting
// also waits until each check of a file as it completed has reported. While transferring, the
// sizes are asked for a few at a time; the files start in list order as places free up
// (at first FirstRequests requests at once, probes included, then one more each
// StartSpacing up to MaxTransfers and the probes), each once its own size has been asked
// for, or at once when its probe has not gone out yet (it asks for itself; a file whose
// probe is out is passed over until it answers or runs out of time). A retry waits for a
// place too. Every job runs
// on the batch's bounded pool of workers; when the system gives it no thread at all, the
// jobs wait in its queue and a worker is asked for again one spacing later.
//   Prompting          Prompting    CheckDigests                  Checking
//                                   SkipCheck, with an installer  CheckingInstaller
//                                   SkipCheck, without one        Ready
//   Checking           Checking     the last check                Ready
//   CheckingInstaller  Checking     its check                     Ready
//
// A folder that cannot be made ends a start at once (Ready or Paused, CannotProgress).
#pragma once

#include "uBatchTypes.h"
#include "uClock.h"
#include "uDFile.h"
#include "uDigestMemory.h"
#include "uDownloadList.h"
#include "uListSerials.h"
#include "uProgressMeter.h"
#include "uServerChoice.h"
#include "uServerPace.h"
#include "uTransferSettings.h"
#include "uWorkerPool.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

class QObject;
class QThread;

struct TBatchOptions {
    // Where the files are saved: a full path, with or without a separator at its end
    // (SaveFolder() gives it with one, vorn::SaveFolderPath); empty for the current folder.
    QString SaveFolder;
    // The list page, fetched by LoadList, or at a start when the batch has no list yet.
    QString ListUrl;
    vorn::HttpSettings ListSettings = DownloadListHttpSettings();
    // A start sends at most FirstRequests requests at once (size probes and transfers
    // together, as many connections as a browser opens to one host), then may add one
    // more each StartSpacing, up to the transfer cap and the probes. A request that ends
    // frees its place at once for the next, on the connection it leaves open. The checks
    // start one at a time: the next this long after the previous, or as soon as it ended.
    std::chrono::milliseconds StartSpacing{1000};
    int FirstRequests = 6;
    // How many size probes run at once at a start, and how long one may take: a file
    // whose probe fails or runs out of time asks for its size in its own attempt, and so
    // does a file whose transfer's turn comes before its probe has gone out (one HEAD a
    // file, however the two meet).
    int ProbesAtOnce = 4;
    std::chrono::milliseconds ProbeTimeLimit{3000};
    // Pace of ProgressChanged while bytes arrive.
    std::chrono::milliseconds ProgressInterval{40};
    // A failed attempt that may heal is tried again this long after it ended (the batch
    // is the only one that retries).
    std::chrono::milliseconds RetryInterval{10000};
    // A file that has failed this many retries in a row is given up: no more retries
    // until the next start. Empty: retried until it is complete.
    std::optional<int> RetryLimit;
    // At most this many attempts transfer at once, retries included; a turn that finds
    // every slot taken waits for one. Empty: DefaultMaxTransfers.
    std::optional<int> MaxTransfers;
    static constexpr int DefaultMaxTransfers = 16;
    // How many connections may fetch one large file at once (DFile::SetConnections);
    // each counts as one transfer of its own to the server, not against MaxTransfers.
    int MaxConnections = 1;
    // When a large file moves to a mirror, or back to the list's server, that gives it
    // clearly faster (uServerPace.h).
    vorn::PaceRule Paces;
    static constexpr int MostConnections = vorn::TransferSettings::MostConnections;
    // The bandwidth of the whole batch in bytes a second, shared by its transfers
    // whatever their number; 0: none.
    qint64 MaxBytesPerSecond = 0;
    // A transfer that receives fewer than StallBytes in StallTime is ended and retried
    // like any failure ("下载停滞"); a zero time turns the guard off.
    std::chrono::milliseconds StallTime{60000};
    qint64 StallBytes = 1024;
    // Each transfer computes its file's digest as it writes, so the check need not read
    // the file again; off when no check will come (the installer is then read when it is
    // checked before it opens).
    bool DigestWhileWriting = true;
    // Each file is checked on a worker as soon as it completes (ArrivalChecked says how),
    // so a run that ends without some files has still checked the others, and the end's
    // check reads only what was not checked yet. A mismatch deletes the file, which is not
    // fetched again before the next start. With it on, answer DownloadsComplete with
    // CheckDigests: it reports every file, those checked already without reading them.
    bool CheckEachFile = false;
    // A completed file is flushed to the disk on a worker beside the next transfers, with
    // the others waiting then; while this many wait for it, the next completed file is
    // flushed by its own transfer (each holds its file open meanwhile). The files wait
    // for half as many, for the transfers to end, or for FlushWait, whichever comes first.
    int MaxUnflushedFiles = 32;
    std::chrono::milliseconds FlushWait{250};
    // Called for every task when the list is loaded (tests shorten time-outs here).
    std::function<void(DFile&)> ConfigureTask;
    // How the batch's worker threads are made (a seam for tests). They are a pool of at
    // most the transfer cap, the probes and two more (the list, a check), made as the
    // jobs need them and kept until the batch ends.
    vorn::ThreadStarter StartThread = vorn::DefaultThreadStarter();
    // Called on the worker as each job begins (a seam for tests, which hold a job here).
    std::function<void(TBatchJob)> JobStarting;
    // The publisher's keys: with any, a list is taken only when its signature holds.
    std::vector<vorn::PublisherKey> PublisherKeys = vorn::ConfiguredPublisherKeys();
    // Where the serials of the signed lists taken are kept (uListSerials.h), so an older
    // list is refused; empty: not kept (and not checked).
    QString ListSerialsPath = vorn::DefaultListSerialsPath();
    // Where the digests of the files verified are remembered across runs (uDigestMemory.h),
    // so a new list tells a file that is still the list's, unread, from an older version
    // of it, fetched anew at the start; empty: nothing is remembered.
    QString DigestMemoryPath = vorn::DefaultDigestMemoryPath();
    // What times the spacing, the retries, the progress reports and the speed; it must
    // outlive the batch.
    vorn::Clock* Clock = &vorn::SteadyClock();
};

namespace vorn {
// The pace the player set (the settings file, the command line's options): what is set in
// `settings` replaces the batch's own defaults. Any thread.
void ApplyTransferSettings(const TransferSettings& settings, TBatchOptions& options);
} // namespace vorn

// The events, delivered on the owner's thread. Any may be left empty.
struct TBatchEvents {
    std::function<void(TBatchState)> StateChanged;
    // A fetch of the list ended: ListOutcome() says how; on success DownloadFiles()
    // holds its tasks.
    std::function<void()> ListLoaded;
    // Sizes or speed changed; at most once per ProgressInterval.
    std::function<void()> ProgressChanged;
    // An attempt ended; its reason is in curFile->LastAttempt(). Also said, at a start, of a
    // file its remembered digest finds complete (NothingToFetch), though no attempt ran.
    std::function<void(DFile* curFile)> AttemptEnded;
    // Every file is complete, or with CheckEachFile failed its check as it completed (state
    // Prompting): answer with CheckDigests or SkipCheck.
    std::function<void()> DownloadsComplete;
    // With CheckEachFile, a file's check as it completed, before the batch's end:
    // CheckMD5Result says how; a mismatch deleted the file (CheckDigests reports it again
    // among the failures). Once per completion, on the owner's thread.
    std::function<void(DFile* curFile)> ArrivalChecked;
    // One check reported; `checked` of `total` have (the complete files, and those whose
    // check as they completed failed).
    std::function<void(DFile* curFile, int checked, int total)> FileChecked;
    // The last check reported; `failed` files were deleted (state Ready).
    std::function<void(int failed)> ChecksDone;
    // The check found `files` files that do not match and have a chunk index: instead of
    // ChecksDone, they are repaired now (state Downloading), only their differing chunks
    // fetched, and checked again; ChecksDone follows that second check, which is not
    // repaired again.
    std::function<void(int files)> Repairing;
    // The batch cannot go on by itself: `problem` stopped it before transferring (state
    // Ready or Paused), or, with TBatchProblem::None, every unfinished file is refused for
    // good (a name that can never be saved, a duplicate name, out of retries: GivenUp()
    // says which) and the batch has ended without them (state Prompting): answer as for
    // DownloadsComplete; the check covers the complete files, and the installer is one of
    // them or none. Files still retrying keep the batch going.
    std::function<void(TBatchProblem problem)> CannotProgress;
    // No worker holds a task any more (closing, or a folder change, need not wait).
    std::function<void()> Idle;
    // The system made no worker thread at all (`waiting`): the jobs keep their place and a
    // thread is asked for again every StartSpacing, so the batch is stalled, not failed.
    // False once none waits any more (a thread was made, or a pause dropped them). Said
    // once each way, on the owner's thread.
    std::function<void(bool waiting)> NoThread;
    // The installer passed its digest: open it. Or, without an installer, show this file.
    std::function<void(const QString& file)> OpenInstaller;
    std::function<void(const QString& file)> ShowFile;
    // The installer failed its check when the player skipped the others; it was deleted.
    std::function<void(DFile* installer)> InstallerRejected;
    // The end-of-batch work is over: a start may begin the next batch.
    std::function<void()> Finished;
    // A file's next attempt moves to another server of the list's mirrors. Said for every
    // move, after the failure that caused it was reported (AttemptEnded, ArrivalChecked).
    std::function<void(DFile* curFile, const TServerMove& move)> ServerChanged;
};

class TDownloadBatch {
public:
    // A batch without a list yet: LoadList, or a start, fetches it. Owner's thread.
    TDownloadBatch(TBatchOptions options, TBatchEvents events);
    // A batch of a list already loaded (empty when it failed; `listOutcome` says why).
    // Owner's thread.
    TDownloadBatch(std::vector<DownloadListEntry> entries, vorn::HttpOutcome listOutcome,
                   TBatchOptions options, TBatchEvents events);
    // Pauses every task, stops a list fetch, then waits once for every worker. Owner's
    // thread.
    ~TDownloadBatch();
    TDownloadBatch(const TDownloadBatch&) = delete;
    TDownloadBatch& operator=(const TDownloadBatch&) = delete;

    // Fetches the list page on a worker (Ready, without a list); ListLoaded reports the
    // end.
    void LoadList();
    // The player's commands. Each is ignored in a state where it means nothing.
    // Start or continue (Ready, Paused): creates the save folder, probes the sizes it
    // does not know, checks the free space, then starts one attempt per unfinished task.
    void StartDownloading();
    // Pause (Downloading): stops every attempt and pending retry; the bytes stay.
    void PauseDownloading();
    // The answers to DownloadsComplete (Prompting). CheckDigests reads only the files not
    // checked as they completed.
    void CheckDigests();
    void SkipCheck();
    // The save folder changed to `folder` (a full path, with or without a separator at
    // its end): every task moves there and is unfinished. Ready or Paused, with no
    // worker holding a task; false (nothing changed) otherwise.
    bool SaveFolderChanged(const QString& folder);

    TBatchState State() const;
    const QString& SaveFolder() const; // ending with a separator, unless empty
    bool IsBusy() const; // a worker still uses a task (closing must wait or be refused)
    // While true the save folder may not change (a check or the installer's check runs).
    bool FolderLocked() const;
    const std::vector<std::unique_ptr<DFile>>& DownloadFiles() const;
    TBatchProgress Progress() const;
    const vorn::HttpOutcome& ListOutcome() const;
    // What the last list's signature said (NotChecked without publisher keys).
    vorn::SignatureVerdict ListSignature() const {
        AssertOwnerThread();
        return listSignature_;
    }
    // Whether the last list failed at its signature file's request, not at the page's
    // (ListOutcome is then that request's).
    bool ListSignatureUnanswered() const {
        AssertOwnerThread();
        return listSignatureUnanswered_;
    }
    // How many connections each large file may take: the player's MaxConnections, under
    // the publisher's cap from the list's mirrors file. Owner's thread.
    int Connections() const;
    // The mirrors of the last list (Empty(): none), and why a mirrors file served with it
    // was not taken (None: none was refused; the detail in English).
    const vorn::MirrorSet& Mirrors() const {
        AssertOwnerThread();
        return mirrors_;
    }
    vorn::MirrorsRefusal MirrorsRefused() const {
        AssertOwnerThread();
        return mirrorsRefused_;
    }
    const QString& MirrorsProblem() const {
        AssertOwnerThread();
        return mirrorsProblem_;
    }
    // The base address of the server the task's file comes from when it is not the list's
    // own (a mirror); empty otherwise.
    QString ServerOf(const DFile* task) const;
    // The last list's malformed entries, in page order: no task was made for them, and a
    // front end names each one (the batch runs the others).
    const std::vector<MalformedListEntry>& MalformedEntries() const {
        AssertOwnerThread();
        return listMalformed_;
    }
    qint64 BytesShort() const; // for DiskFull
    // What stopped the last start before it could transfer (CannotProgress said it): None
    // when nothing did, again at the next start and when the folder changes.
    TBatchProblem Problem() const {
        AssertOwnerThread();
        return problem_;
    }
    // How many files the running or last check covers (FileChecked's `total`); those it
    // has reported are FinishedMD5FileCount.
    int CheckTotal() const {
        AssertOwnerThread();
        return checkTotal_;
    }
    // What earlier runs left in the save folder for this list, which the first start will
    // continue: read from the files on disk (DFile::KeptOnDisk, no request) when the list
    // is loaded and when the folder changes. Empty when nothing is there, and once a start
    // begins (its progress counts those bytes then).
    std::optional<TKeptWork> KeptFromEarlier() const;
    // Files whose remembered digest is not the list's (the publisher changed them) that are
    // not complete yet: the start deletes them before anything else and fetches them anew.
    // Counted when the list is loaded or the folder changes, and by each start.
    int ChangedOnServer() const;
    // Of those, the files kept to be updated in place from their chunk indexes.
    int ChangedWithIndex() const;
    // The files whose update in place from a chunk index is planned, while they are not
    // complete: what they keep and what they fetch. Empty when there are none.
    std::optional<TUpdateWork> Updates() const;
    // Why the remembered digests were not all taken (damaged, unreadable) or could not be
    // written, in English for the log; empty when all is well. It costs only reads.
    const QString& DigestMemoryProblem() const {
        AssertOwnerThread();
        return digestMemoryProblem_;
    }
    int FinishedMD5FileCount() const;
    int ErrorMD5FileCount() const;
    // Failed attempts of this task in a row (for "第 3 次").
    int Failures(const DFile* task) const;
    // Unfinished tasks that will not be tried again before the next start: their name
    // can never be saved, or they ran out of retries. In list order.
    std::vector<const DFile*> GivenUp() const;
    // Whether this one task is among them (cheap, where GivenUp lists every task).
    bool IsGivenUp(const DFile& task) const;
    // While AttemptEnded reports a failure of `task`: whether its next attempt goes to
    // another server at once (a fail-over; ServerChanged follows and says why).
    bool MovesAtOnce(const DFile& task) const { return movingAtOnce_ == &task; }
    // Whether this task's next attempt is scheduled (its interval runs, or it waits for a
    // transfer slot).
    bool IsRetryPending(const DFile* task) const;
    // When the batch armed the next attempt of this task after its last one failed, on the
    // batch's clock, until that attempt ends or the retries are called off (a pause, the
    // batch's end); empty when none was armed. For a countdown.
    std::optional<vorn::TimePoint> RetryDue(const DFile& task) const;
    // Whether this task is in trouble: unfinished, and its last attempt failed, so it waits
    // for a retry or was given up. A task that moved after that failure to a server that
    // has not failed it is not: its next attempt there starts at once, and its file is on
    // its way (ServerOf says from where) until that server fails it too.
    bool IsInTrouble(const DFile& task) const;
    // The clock the batch and its tasks go by.
    vorn::Clock& Clock() const { return *options_.Clock; }

private:
    enum class Phase {
        Ready,
        LoadingList,
        StartingList,
        Transferring,
        Paused,
        Prompting,
        Checking,
        CheckingInstaller,
    };
    // One queue of workers to start, spaced apart: the downloads or the checks.
    struct Schedule {
        std::deque<DFile*> Queue;
        std::unique_ptr<vorn::ClockTimer> Timer;
        quint64 Started = 0;      // number of the latest start
        Phase RunsIn;             // starts happen in this phase only
        bool TurnWaiting = false; // a turn came when no task could start yet
        std::function<vorn::WorkerPool::Job(DFile*, quint64 number)> MakeJob;
    };

    // Whether the batch may go from one phase to another (the table above, as code;
    // staying in a phase is always allowed).
    static constexpr bool IsLegalMove(Phase from, Phase to);

    void AssertOwnerThread() const;
    // Moves to `phase`; debug builds stop on a move the table does not have.
    void EnterPhase(Phase phase);
    void LoadTasks(const std::vector<DownloadListEntry>& entries);
    void FetchList();
    void ListArrived(DownloadListResult result);
    void BeginTransfers();
    void ProbeSizes();
    void ProbeNext();
    void ProbeEnded(DFile* task);
    // `sized`: the task whose size was just learned (its probe ended), if that is why.
    bool RoomForTheRest(const DFile* sized = nullptr);
    void HaltTransfers();
    bool PrepareFolder() const;
    void StartNext(Schedule& schedule);
    void WorkerEnded(Schedule& schedule, quint64 startNumber);
    // Starts the transfers whose turn has come and that have a place, in list order but
    // for files whose probe is still out; a file whose probe has not gone out yet takes it
    // over. The transfers' own version of StartNext.
    void StartTransfers();
    // Whether `next` (null: any request) may go out now.
    bool SlotFree(const DFile* next) const;
    int TransferCap() const;
    // How many requests (probes and transfers) may be out at once now, `next` among them
    // (null: the ramp alone), and when one more may (empty: never, the ramp has reached
    // its top).
    int RequestsAllowed(const DFile* next) const;
    std::optional<vorn::TimePoint> NextRequestAllowed() const;
    // Wakes the schedule when the ramp lets one more request out, if one waits for it.
    void AwaitRamp();
    // One attempt of `task` on a worker, the pause ticket taken now; true when it ended
    // (the caller hands OnAttemptEnded to the owner with the job's own end, in one call).
    std::function<bool()> AttemptJob(DFile* task);
    void ArmRetry(DFile* task, std::optional<std::chrono::milliseconds> after = {});
    // Mirrors (uDownloadBatchServers.cpp). The servers of a new list, and no task on any.
    void ResetServers(const vorn::MirrorSet& set);
    // Points the task's next request (an `attempt`, else its probe) at its server, chosen
    // now for its first one.
    void AimAtServer(DFile* task, bool attempt);
    // After a failure there (`why`): the server the task's next attempt uses. `untried`:
    // whether that server has not failed this file since it last completed.
    struct ServerTurn {
        std::optional<TServerMove> Move; // empty: it stays where it is
        bool Untried = false;
    };
    ServerTurn FailOver(DFile* task, TServerMoveWhy why);
    void ServedBy(DFile* task);
    void SayMove(DFile* task, const std::optional<TServerMove>& move);
    // The paces of the running files' servers: each file's own by its bytes, the others
    // by samples, and the move of a file to a server that gives it clearly faster.
    void WatchPaces(vorn::TimePoint now);
    void SamplePace(DFile* task, int server);
    // Whether the attempt that just ended was stopped for a move to a faster server: the
    // file then goes on from there at once, and nothing failed.
    bool TakeFasterMove(DFile* task);
    void DropPaces();
    void TransferEnded();
    void StartPendingRetry();
    void DropRetries();
    void OnAttemptEnded(DFile* curFile);
    // Counts, says and schedules the retry of an attempt that has ended.
    void NoteAttemptEnd(DFile* curFile);
    // Flushes the file a completed attempt left open, on a worker beside the next
    // transfers, with others (StartFlushes); nothing is said to be on the disk before
    // every flush has ended.
    void QueueFlush(DFile* task);
    void StartFlushes();
    void FlushEnded(DFile* task, const std::optional<TAttemptEnd>& failed);
    // Arrival checks or flushes still running: a start and the end wait for them.
    bool WorkOwed() const { return arrivalPending_ > 0 || flushesPending_ > 0; }
    // A start or the end that waited for that work goes on.
    void AfterOwedWork();
    // Goes on to the end once every file is complete, or refused, and checked if it is to be.
    void SettleTransfers();
    void CompleteDownloads();
    // Queues the check of a file that has just completed (CheckEachFile).
    void CheckOnArrival(DFile* task);
    void ArrivalCheckEnded(DFile* task, bool reported);
    // The file's check as it completed failed: it waits for the next start.
    bool FailedOnArrival(const DFile& task) const;
    void CheckProgressPossible();
    void OnFileChecked(DFile* curFile);
    void EndBatch(bool digestsJustMatched);
    void StartInstallerCheck(DFile* exe, const QString& path);
    void Stop(TBatchProblem problem, Phase phase);
    void Tick();
    bool AllFinished() const;
    void ComputeSums();
    // Hands `job` to the owner's thread.
    void Post(std::function<void()> job);
    // Queues `job` on the pool; it runs, or is dropped by a pause or the batch's end.
    void RunWorker(TBatchJob kind, vorn::WorkerPool::Job job);
    // Tells NoThread when the jobs start or stop waiting for a thread the system refused.
    void NoteNoThread(bool waiting);

    TBatchOptions options_;
    TBatchEvents events_;
    QThread* owner_;
    std::unique_ptr<QObject> context_; // queued calls die with it
    std::vector<std::unique_ptr<DFile>> tasks_;
    vorn::HttpOutcome listOutcome_;
    vorn::SignatureVerdict listSignature_ = vorn::SignatureVerdict::NotChecked;
    bool listSignatureUnanswered_ = false;
    std::vector<MalformedListEntry> listMalformed_;
    Phase phase_ = Phase::Ready;
    TBatchProblem problem_ = TBatchProblem::None; // see Problem

    int checkedFiles_ = 0;
    int failedChecks_ = 0;
    int checkTotal_ = 0; // files the running check covers
    // What each file's check said as it completed (true: matched), until the file is
    // fetched again or the batch ends; and those checks queued or running.
    std::map<const DFile*, bool> arrivalChecks_;
    int arrivalPending_ = 0;
    // Files fetched once more in this start because they changed on the server while they
    // came and failed their check: once each.
    std::set<const DFile*> fetchedAgain_;
    const DFile* movingAtOnce_ = nullptr; // see MovesAtOnce
    bool beginAfterChecks_ = false;       // a start waits for them (BeginTransfers)
    int flushesPending_ = 0;              // waiting, queued or running
    std::vector<DFile*> flushQueue_;      // waiting for the next group
    vorn::TimePoint flushWaitingSince_;
    std::unique_ptr<vorn::ClockTimer> flushTimer_;
    bool flushRunning_ = false;
    // The save folder's file system, for the flushes of the files of this start.
    std::shared_ptr<vorn::FileSystemFlush> fileSystemFlush_;
    // Files left open for a flush, counted by the tasks' attempts.
    std::shared_ptr<std::atomic<int>> unflushed_ = std::make_shared<std::atomic<int>>(0);

    std::unique_ptr<Schedule> downloads_;
    std::unique_ptr<Schedule> checks_;
    std::deque<DFile*> probeQueue_;
    std::unordered_set<const DFile*> unprobed_;     // their probe is queued or running
    std::unordered_multiset<const DFile*> probing_; // their probe is running
    // Their transfer asks for the size itself (in unprobed_ until that attempt ends).
    std::unordered_set<const DFile*> takenOver_;
    int probesOut_ = 0;               // probe jobs not yet ended
    vorn::TimePoint rampFrom_;        // when this start's ramp began
    std::vector<TFileProgress> sums_; // ComputeSums', kept for the next
    qint64 bytesShort_ = 0;
    std::optional<TKeptWork> keptFromEarlier_;
    void NoteKeptFromEarlier();
    // The check's failures are being repaired in this press: the downloads' end checks
    // again at once, and a second failure is reported.
    bool repairing_ = false;
    // The remembered digests: given to the tasks of a list or a folder (Recall), taken at a
    // start (Judge), and written with what is verified now (Remember).
    void RecallDigests();
    void JudgeRememberedDigests();
    void RememberVerified();
    std::set<const DFile*> changedOnServer_;
    QString digestMemoryProblem_;
    std::unique_ptr<vorn::ClockTimer> ticker_;
    std::unique_ptr<vorn::ClockTimer> poolKick_;
    bool noThread_ = false; // NoThread(true) was said and not yet taken back
    TProgressMeter meter_;
    vorn::TimePoint lastReport_;
    std::map<const DFile*, int> failures_;
    std::set<const DFile*> givenUp_;
    // Tasks whose attempt has ended since the last start: only they can be refused for
    // good in this start.
    // One flag a task, by its place in the list (a big list's tasks nearly all end).
    std::vector<bool> endedThisStart_;
    std::vector<bool>::reference EndedThisStart(const DFile& task);
    // The digests' record holds what the tasks verified, and no job ran since.
    bool memoryWritten_ = false;
    // Shared by every request of the batch's tasks and of its list.
    vorn::TransferGroup group_;
    // The list's servers, the one each file comes from (absent: not chosen yet), and those
    // that failed it since it last completed.
    vorn::MirrorSet mirrors_;
    vorn::MirrorsRefusal mirrorsRefused_ = vorn::MirrorsRefusal::None;
    // The files' chunk indexes by listed URL, from the list's manifest, and why a manifest
    // named was not taken.
    std::map<QString, vorn::IndexManifestEntry> indexes_;
    QString indexesProblem_;
    QString mirrorsProblem_;
    vorn::ServerChoice servers_;
    std::map<const DFile*, int> serverOf_;
    std::map<const DFile*, std::set<int>> failedServers_;
    // Tasks that moved to an untried server after their last failure, until their next
    // attempt ends.
    std::set<const DFile*> movedOn_;
    // The running files' paces, the files a sample runs for, the files whose attempt was
    // stopped for a move (with the server they go to), and when the paces were last noted.
    // A halt moves sampleEra_ on, which ends the samples running.
    std::map<DFile*, vorn::FilePaces> paces_;
    std::set<const DFile*> sampling_;
    std::map<const DFile*, std::pair<int, TServerMove>> movingFaster_;
    std::optional<TServerMove> fasterMove_; // the last move for a pace, for the files after it
    vorn::TimePoint pacedAt_;
    std::atomic<quint64> sampleEra_{0};
    // Tasks whose last attempt this thread has heard of failed, and that did not move on
    // (IsInTrouble): an attempt's end is judged once its report has come here, never
    // from what its worker already wrote while other files' reports come first.
    std::unordered_set<const DFile*> troubled_;
    // Attempts started and not yet reported ended (the first ones and retries), each
    // task's retry interval, and the retries due that wait for a slot under MaxTransfers.
    int transfers_ = 0;
    std::map<const DFile*, std::unique_ptr<vorn::ClockTimer>> retryTimers_;
    std::map<const DFile*, vorn::TimePoint> retryDue_; // see RetryDue
    std::deque<DFile*> pendingRetries_;
    // The free space last asked of the system, and when: asked again only when the rest
    // comes near it, or after a while.
    qint64 knownAvailable_ = -1;
    qint64 remainingBound_ = -1; // at least what is left to fetch, since the last sum
    vorn::TimePoint availableAsked_;

    // Where the owner's thread and the workers meet: each flag or count is written by
    // workers and read by the owner.
    std::atomic<bool> progressDirty_{false};
    std::atomic<int> busyWorkers_{0};
    std::atomic<bool> stopListFetch_{false};
    vorn::WorkerPool workers_; // the only owner of the batch's worker threads
};
