/*
 * Runs a batch as a small state machine on the owner's thread: Ready, Downloading, Paused,
 * Prompting and Checking decide which calls, timers and worker replies still count. A start
 * fetches the list if there are no tasks, prepares the folder, probes sizes, checks the disk space
 * and then feeds tasks to workers one by one; the end of the last attempt leads to the prompt, the
 * checks and the installer. Workers touch only their task and atomics, and hand everything else
 * back through Post, so the queues, sums and state need no lock. Replies can arrive after a pause,
 * which is why the steps test the state again before acting.
 */
#include "uDownloadBatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

// The speed is the bytes of the last few seconds over their time.
constexpr std::chrono::seconds SpeedWindow{4};

} // namespace

// One queue of workers to start, spaced apart: the downloads or the checks.
struct TDownloadBatch::Schedule {
    // Plain pointers into tasks_, waiting in list order. The queue must be emptied before the
    // tasks are destroyed.
    std::deque<DFile*> Queue;
    std::unique_ptr<QTimer> Timer;
    quint64 Started = 0; // number of the latest start
    // Called on the owner's thread at the moment of the start; the function it returns is what
    // runs on the worker. Values that must be fixed at the start are taken in the outer call.
    std::function<std::function<void()>(DFile*, quint64 number)> MakeJob;
};

TDownloadBatch::TDownloadBatch(std::vector<DownloadListEntry> entries,
                               vorn::HttpOutcome listOutcome, TBatchOptions options,
                               TBatchEvents events)
    : options_(std::move(options)), events_(std::move(events)), owner_(QThread::currentThread()),
      context_(std::make_unique<QObject>()), listOutcome_(std::move(listOutcome)),
      workers_(options_.StartThread) {
    for (auto* schedule : {&downloads_, &checks_}) {
        *schedule = std::make_unique<Schedule>();
        Schedule& s = **schedule;
        s.Timer = std::make_unique<QTimer>();
        s.Timer->setSingleShot(true);
        s.Timer->setInterval(options_.StartSpacing);
        // With context_ as the receiver, the slot runs on the owner's thread and is disconnected
        // when context_ is destroyed.
        QObject::connect(s.Timer.get(), &QTimer::timeout, context_.get(),
                         [this, &s] { StartNext(s); });
    }
    downloads_->MakeJob = [this](DFile* task, quint64 number) {
        // The pause ticket is taken here, when the worker is started: a pause that
        // comes before the worker first runs still stops its attempt.
        const quint64 ticket = task->PauseTicket();
        return std::function<void()>([this, task, number, ticket] {
            // These handlers run on the attempt's thread, up to many times a second, so they only
            // raise a flag; Tick turns any number of raises into one summing.
            task->StartDownloading([this](DFile*) { progressDirty_ = true; },
                                   [this](DFile*) { progressDirty_ = true; },
                                   [this](DFile* f) {
                                       progressDirty_ = true;
                                       Post([this, f] { DownloadWorkEnd(f); });
                                   },
                                   {}, ticket);
            // Posted after the attempt has returned, so DownloadWorkEnd, posted from inside it to
            // the same receiver, is handled first. A completed batch has therefore left
            // Downloading before the queue is asked for its next start.
            Post([this, number] { WorkerEnded(*downloads_, number); });
        });
    };
    checks_->MakeJob = [this](DFile* task, quint64 number) {
        return std::function<void()>([this, task, number] {
            task->CheckMD5([this](DFile* f) { Post([this, f] { MD5Checked(f); }); });
            Post([this, number] { WorkerEnded(*checks_, number); });
        });
    };
    ticker_ = std::make_unique<QTimer>();
    ticker_->setInterval(options_.ProgressInterval);
    QObject::connect(ticker_.get(), &QTimer::timeout, context_.get(), [this] { Tick(); });
    LoadTasks(entries);
}

// The order matters. Timers and queues go first so that nothing new starts, then the tasks are
// paused so that the join is short. Workers hold plain task pointers and post to context_, so both
// must outlive JoinAll.
TDownloadBatch::~TDownloadBatch() {
    AssertOwnerThread();
    ticker_->stop();
    downloads_->Timer->stop();
    checks_->Timer->stop();
    downloads_->Queue.clear();
    checks_->Queue.clear();
    for (auto& task : tasks_)
        task->PauseDownloading();
    workers_.JoinAll();
    tasks_.clear();   // each task waits for its own retry
    context_.reset(); // reports still queued die here
}

void TDownloadBatch::AssertOwnerThread() const {
    Q_ASSERT_X(QThread::currentThread() == owner_, "TDownloadBatch",
               "called off the owner's thread");
}

// The queued connection makes the job run later from the owner's event loop, even when Post is
// called on the owner's thread, so a job never runs inside its caller. Jobs from one thread keep
// their order.
void TDownloadBatch::Post(std::function<void()> job) {
    QMetaObject::invokeMethod(context_.get(), std::move(job), Qt::QueuedConnection);
}

bool TDownloadBatch::RunWorker(std::function<void()> job) {
    // Counted before the thread exists, so IsBusy is already true when this returns; a failed
    // start takes the count back. The count drops only after the job has returned, so a reply
    // posted by the job may be handled while IsBusy still says true.
    ++busyWorkers_;
    const bool started = workers_.Run([this, job = std::move(job)] {
        job();
        --busyWorkers_;
    });
    if (!started)
        --busyWorkers_;
    return started;
}

void TDownloadBatch::LoadTasks(const std::vector<DownloadListEntry>& entries) {
    // Replaces the whole task list, so no queue or worker may hold a pointer to an old task. This
    // holds because it is called only from the constructor and for a fetched list, which is asked
    // for only while there are no tasks.
    tasks_ = MakeDownloadTasks(entries);
    for (auto& task : tasks_) {
        // Retries run on the batch's workers too: closing joins them all at once.
        task->SetRetryRunner(
            [this](std::function<void()> job) { return RunWorker(std::move(job)); });
        if (options_.ConfigureTask)
            options_.ConfigureTask(*task);
    }
}

// The ticker follows the state even when the state is unchanged, while StateChanged is raised only
// for a real change. The handler runs inside this call and already sees the new state.
void TDownloadBatch::SetState(TBatchState state) {
    if (state == TBatchState::Downloading || state == TBatchState::Checking)
        ticker_->start();
    else
        ticker_->stop();
    if (state_ == state)
        return;
    state_ = state;
    if (events_.StateChanged)
        events_.StateChanged(state);
}

TBatchState TDownloadBatch::State() const {
    AssertOwnerThread();
    return state_;
}

const std::vector<std::unique_ptr<DFile>>& TDownloadBatch::DownloadFiles() const {
    return tasks_;
}

const vorn::HttpOutcome& TDownloadBatch::ListOutcome() const {
    return listOutcome_;
}

qint64 TDownloadBatch::BytesShort() const {
    return bytesShort_;
}

int TDownloadBatch::FinishedMD5FileCount() const {
    std::lock_guard lock(critical);
    return FinishedMD5Files;
}

int TDownloadBatch::ErrorMD5FileCount() const {
    std::lock_guard lock(critical);
    return ErrorMD5Files;
}

int TDownloadBatch::Failures(const DFile* task) const {
    // A task without an entry has no failures in a row: DownloadWorkEnd erases the entry as soon
    // as an attempt ends in any way other than Failed.
    const auto it = failures_.find(task);
    return it == failures_.end() ? 0 : it->second;
}

bool TDownloadBatch::IsBusy() const {
    if (busyWorkers_ > 0)
        return true;
    return std::any_of(tasks_.begin(), tasks_.end(),
                       [](const auto& t) { return t->IsDownloading.load(); });
}

bool TDownloadBatch::FolderLocked() const {
    return state_ == TBatchState::Downloading || state_ == TBatchState::Checking ||
           state_ == TBatchState::Prompting || installerCheck_;
}

bool TDownloadBatch::AllFinished() const {
    // True for an empty list as well, so callers that can meet one must test for it themselves.
    return std::all_of(tasks_.begin(), tasks_.end(),
                       [](const auto& t) { return t->HasFinished.load(); });
}

// ---------------------------------------------------------------------------------------
// Downloads.

void TDownloadBatch::StartDownloading() {
    AssertOwnerThread();
    if (state_ != TBatchState::Ready && state_ != TBatchState::Paused)
        return;
    // Allows one new completion prompt for this start; DownloadWorkEnd sets it again when it
    // raises the prompt.
    HasAlertFinished = false;
    bytesShort_ = 0;
    if (tasks_.empty())
        FetchListThenStart();
    else
        BeginTransfers();
}

void TDownloadBatch::FetchListThenStart() {
    SetState(TBatchState::Downloading);
    // A fetch may still be running from a start that was paused. No second one is begun then: the
    // state is Downloading again, so the reply of the first fetch is accepted and carries on with
    // the transfers.
    if (options_.ListUrl.isEmpty() || fetchingList_) {
        if (!fetchingList_) {
            SetState(TBatchState::Ready);
            if (events_.Problem)
                events_.Problem(TBatchProblem::NoList);
        }
        return;
    }
    fetchingList_ = true;
    const QString url = options_.ListUrl;
    const vorn::HttpSettings settings = options_.ListSettings;
    const bool started = RunWorker([this, url, settings] {
        DownloadListResult result = FetchDownloadList(url, settings);
        Post([this, result = std::move(result)] {
            fetchingList_ = false;
            listOutcome_ = result.Outcome;
            if (state_ != TBatchState::Downloading)
                return; // paused meanwhile
            // An answer that arrived but lists nothing is turned into BadAnswer, so ListOutcome
            // gives a reason whenever NoList is reported here.
            if (!result.Outcome.Ok() || result.Entries.empty()) {
                if (result.Outcome.Ok())
                    listOutcome_ = {vorn::HttpStatus::BadAnswer, 0,
                                    QStringLiteral("the list names no file")};
                SetState(TBatchState::Ready);
                if (events_.Problem)
                    events_.Problem(TBatchProblem::NoList);
                return;
            }
            LoadTasks(result.Entries);
            BeginTransfers();
        });
    });
    if (!started) {
        fetchingList_ = false;
        SetState(TBatchState::Ready);
        if (events_.Problem)
            events_.Problem(TBatchProblem::NoList);
    }
}

bool TDownloadBatch::PrepareFolder() {
    if (SavePath.isEmpty())
        return true; // names are relative to the current folder
    // mkpath also succeeds when the folder already exists, so this can run at each start.
    return QDir().mkpath(SavePath) && QFileInfo(SavePath).isWritable();
}

void TDownloadBatch::BeginTransfers() {
    SetState(TBatchState::Downloading);
    if (!PrepareFolder()) {
        // Either state accepts another start, so the player can choose a different folder or try
        // again.
        SetState(AllFinished() ? TBatchState::Ready : TBatchState::Paused);
        if (events_.Problem)
            events_.Problem(TBatchProblem::FolderNotWritable);
        return;
    }
    // Samples from before a pause would count the idle time as transfer time, so the speed is
    // measured afresh.
    samples_.clear();
    speed_ = 0;
    ProbeSizes();
}

// The sizes of the unfinished files are asked for first, a few at a time, so the bar
// knows the whole batch before the first byte arrives; each attempt then uses its
// task's answer instead of a HEAD of its own.
void TDownloadBatch::ProbeSizes() {
    probing_ = true;
    probeQueue_.clear();
    for (auto& task : tasks_)
        if (!task->HasFinished && task->HasSafeFileName())
            probeQueue_.push_back(task.get());
    // With nothing to ask and no probe out, no reply would ever come to move the batch on, so
    // ProbeNext is called directly and goes straight to the space check. If older probes are still
    // out, the last of their replies does it.
    if (probeQueue_.empty() && probesRunning_ == 0) {
        ProbeNext();
        return;
    }
    for (int i = 0; i < options_.ProbesAtOnce && !probeQueue_.empty(); ++i)
        ProbeNext();
}

void TDownloadBatch::ProbeNext() {
    // After a pause, a late reply only lowers probesRunning_ and goes no further.
    if (state_ != TBatchState::Downloading)
        return;
    // Only the last reply passes this point. With 10 files and 4 at once, replies 1 to 6 each
    // start another probe, replies 7 to 9 find 3, 2 and 1 still running and return, and reply 10
    // continues.
    if (probeQueue_.empty()) {
        if (probesRunning_ > 0)
            return;
        // Every size that can be known is: is there room for the rest?
        probing_ = false;
        SumSizes();
        qint64 remaining = 0;
        for (const auto& task : tasks_)
            if (!task->HasFinished && task->TotalSize > 0)
                remaining += std::max<qint64>(0, task->TotalSize - task->CurrentSize);
        // Bytes already accounted for are not needed again, and files of unknown size are left
        // out. With 500 bytes remaining and 300 available, bytesShort_ is 200. A volume that
        // cannot be queried gives -1, which skips the check.
        const QStorageInfo storage(SavePath.isEmpty() ? QDir::currentPath() : SavePath);
        const qint64 available = storage.isValid() ? storage.bytesAvailable() : -1;
        if (available >= 0 && remaining > available) {
            bytesShort_ = remaining - available;
            SetState(TBatchState::Paused);
            if (events_.Problem)
                events_.Problem(TBatchProblem::DiskFull);
            return;
        }
        // Reports were held back while probing_ was set, so the next tick must sum and report.
        progressDirty_ = true;
        downloads_->Queue.clear();
        // Tasks without a safe file name are queued too, although they were not probed: their
        // attempt fails and so reaches the owner as an ended attempt.
        for (auto& task : tasks_)
            if (!task->HasFinished)
                downloads_->Queue.push_back(task.get());
        if (downloads_->Queue.empty()) {
            HasAlertFinished = false;
            DownloadWorkEnd(nullptr); // nothing left to fetch: the batch is complete
            return;
        }
        StartNext(*downloads_);
        return;
    }
    DFile* task = probeQueue_.front();
    probeQueue_.pop_front();
    ++probesRunning_;
    const bool started = RunWorker([this, task] {
        task->ProbeSize();
        progressDirty_ = true;
        Post([this] {
            --probesRunning_;
            ProbeNext();
        });
    });
    // The recursion moves on to the next file. If no thread can be had at all, it drains the queue
    // and the last call goes on to the space check.
    if (!started) {
        --probesRunning_; // the attempt will ask for the size itself
        ProbeNext();
    }
}

void TDownloadBatch::StartNext(Schedule& s) {
    const TBatchState expected =
        &s == downloads_.get() ? TBatchState::Downloading : TBatchState::Checking;
    // A timer that fires after the state has moved on does nothing here.
    if (state_ != expected)
        return;
    if (s.Queue.empty())
        return;
    DFile* task = s.Queue.front();
    s.Queue.pop_front();
    const quint64 number = ++s.Started;
    if (!RunWorker(s.MakeJob(task, number))) {
        // No thread now: this task keeps its turn, tried again after the spacing.
        s.Queue.push_front(task);
        // Takes the number back so that it again names the latest worker that really started. If
        // worker 3 runs and start 4 fails, the end of worker 3 matches and tries the task again
        // without waiting for the timer.
        --s.Started;
    }
    if (!s.Queue.empty())
        s.Timer->start();
}

void TDownloadBatch::WorkerEnded(Schedule& s, quint64 number) {
    // The worker started last has ended: the next one need not wait out the spacing.
    if (number == s.Started && !s.Queue.empty()) {
        // Stopped first, or the pending timeout would start one more worker too early. With worker
        // 5 the latest, its end starts worker 6 at once, while a late end of worker 3 changes
        // nothing.
        s.Timer->stop();
        StartNext(s);
    }
}

void TDownloadBatch::PauseDownloading() {
    AssertOwnerThread();
    if (state_ != TBatchState::Downloading)
        return;
    // Emptied before the tasks are paused, so that workers ending because of the pause find
    // nothing to start.
    downloads_->Queue.clear();
    downloads_->Timer->stop();
    probeQueue_.clear();
    probing_ = false;
    for (auto& task : tasks_)
        task->PauseDownloading();
    SumSizes();
    // Without tasks, a list fetch was interrupted and there is nothing to continue. AllFinished
    // can be true when the last file is complete but its end report is still queued; the next
    // start then finds an empty queue and prompts.
    SetState(AllFinished() || tasks_.empty() ? TBatchState::Ready : TBatchState::Paused);
    // Raised directly because SetState has just stopped the ticker.
    if (events_.ProgressChanged)
        events_.ProgressChanged();
}

// Handles the end of each attempt, retries included; a null curFile means that no attempt was
// needed. Failures are counted in any state, but only Downloading can lead to the prompt.
void TDownloadBatch::DownloadWorkEnd(DFile* curFile) {
    if (curFile) {
        const TAttemptEnd end = curFile->LastAttempt();
        if (end.Result == TAttemptResult::Failed)
            ++failures_[curFile];
        else
            failures_.erase(curFile);
        if (events_.AttemptEnded)
            events_.AttemptEnded(curFile);
    }
    if (state_ != TBatchState::Downloading || HasAlertFinished)
        return;
    {
        // When the last two files finish close together, both reports may find every task
        // finished. The first sets HasAlertFinished and prompts; the second returns.
        std::lock_guard lock(critical);
        if (HasAlertFinished || !AllFinished())
            return;
        HasAlertFinished = true;
    }
    SumSizes();
    SetState(TBatchState::Prompting);
    if (events_.ProgressChanged)
        events_.ProgressChanged();
    if (events_.DownloadsComplete)
        events_.DownloadsComplete();
}

// ---------------------------------------------------------------------------------------
// Checks and the end of a batch.

void TDownloadBatch::CheckDigests() {
    AssertOwnerThread();
    if (state_ != TBatchState::Prompting)
        return;
    {
        std::lock_guard lock(critical);
        // Cleared before the first check starts, because MD5Checked recognises the last report by
        // comparing this count with the number of tasks.
        FinishedMD5Files = 0;
        ErrorMD5Files = 0;
    }
    SetState(TBatchState::Checking);
    checks_->Queue.clear();
    for (auto& task : tasks_)
        checks_->Queue.push_back(task.get());
    StartNext(*checks_);
}

void TDownloadBatch::SkipCheck() {
    AssertOwnerThread();
    if (state_ == TBatchState::Prompting)
        FinishAll(false);
}

void TDownloadBatch::MD5Checked(DFile* curFile) {
    if (installerCheck_)
        return; // the installer's own check reports elsewhere
    const int total = int(tasks_.size());
    int n = 0;
    int errors = 0;
    {
        // The counts are copied out so that the events below run without the lock. A handler may
        // call FinishedMD5FileCount, which takes the same mutex and would deadlock if it were
        // still held.
        std::lock_guard lock(critical);
        n = ++FinishedMD5Files;
        if (!curFile->CheckMD5Result)
            ++ErrorMD5Files;
        errors = ErrorMD5Files;
    }
    if (events_.FileChecked)
        events_.FileChecked(curFile, n, total);
    if (n < total)
        return;
    // One failure ends the batch here without FinishAll, so no installer is opened and Finished is
    // not raised.
    if (errors > 0) {
        SetState(TBatchState::Ready);
        if (events_.ChecksDone)
            events_.ChecksDone(errors);
        return;
    }
    if (events_.ChecksDone)
        events_.ChecksDone(0);
    FinishAll(true);
}

void TDownloadBatch::FinishAll(bool digestsJustMatched) {
    // Makes each task unfinished, so the next start queues them all again instead of finding the
    // batch complete.
    for (auto& task : tasks_)
        task->HasFinished = false;
    DFile* exe = nullptr;
    for (auto& task : tasks_) {
        if (task->IsExecutableFile) {
            exe = task.get();
            break;
        }
    }
    auto done = [this] {
        SetState(TBatchState::Ready);
        if (events_.Finished)
            events_.Finished();
    };
    if (!exe) {
        // Without an executable, the last file of the list is the one shown.
        if (!tasks_.empty() && events_.ShowFile)
            events_.ShowFile(tasks_.back()->FileName);
        done();
        return;
    }
    const QString path = exe->FileName; // the path checked is the path opened
    if (digestsJustMatched) {
        if (events_.OpenInstaller)
            events_.OpenInstaller(path);
        done();
        return;
    }
    // The installer is downloaded code: it is opened only once its digest has matched.
    // The player declined the check, so this one file is checked first, and the save
    // folder stays as it is until it has been.
    installerCheck_ = true;
    // Checking makes StartDownloading, PauseDownloading and the prompt's answers do nothing until
    // the reply. FinishAll returns now, and Finished is raised later from that reply.
    SetState(TBatchState::Checking);
    StartInstallerCheck(exe, path);
}

void TDownloadBatch::StartInstallerCheck(DFile* exe, const QString& path) {
    const bool started = RunWorker([this, exe, path] {
        exe->CheckMD5([this, exe, path](DFile* f) {
            // Read on the worker and carried by value, so the owner acts on the result of this
            // very check.
            const bool good = f->CheckMD5Result;
            Post([this, exe, path, good] {
                // Cleared before the events, but the state is still Checking while the installer
                // is opened or rejected, so FolderLocked stays true until SetState below.
                installerCheck_ = false;
                if (good) {
                    if (events_.OpenInstaller)
                        events_.OpenInstaller(path);
                } else if (events_.InstallerRejected) {
                    events_.InstallerRejected(exe);
                }
                SetState(TBatchState::Ready);
                if (events_.Finished)
                    events_.Finished();
            });
        });
    });
    // No thread now: the check keeps its turn, tried again one spacing later.
    if (!started)
        QTimer::singleShot(options_.StartSpacing, context_.get(),
                           [this, exe, path] { StartInstallerCheck(exe, path); });
}

bool TDownloadBatch::SaveFolderChanged() {
    AssertOwnerThread();
    // A paused batch can still have a worker that has not returned, and its file name must not
    // change under it. SavePath must already hold the new folder when this is called, since the
    // names are rebuilt from it.
    if (FolderLocked() || IsBusy())
        return false;
    for (auto& task : tasks_) {
        task->HasFinished = false;
        task->CurrentSize = 0; // what the old folder holds counts for nothing here
        task->ResetSaveFilePath();
    }
    failures_.clear();
    SumSizes();
    SetState(TBatchState::Ready);
    return true;
}

// ---------------------------------------------------------------------------------------
// Progress.

void TDownloadBatch::SumSizes() {
    qint64 total = 0;
    qint64 current = 0;
    for (const auto& task : tasks_) {
        const qint64 size = task->TotalSize;
        if (size <= 0)
            continue;
        total += size;
        // A finished file counts in full, and the clamp keeps a partial one within its size. With
        // one file of 100 bytes finished and another of unknown size, total and current are both
        // 100, and the rule below reports 99.
        current += task->HasFinished ? size : std::clamp<qint64>(task->CurrentSize, 0, size);
    }
    // A file whose size is not known yet is still missing: the sums never say "all".
    if (current >= total && total > 0 && !AllFinished())
        current = total - 1;
    TotalFileSize = total;
    CurrentFileSize = current;
}

void TDownloadBatch::Tick() {
    // The flag is cleared before summing, so bytes that arrive during the sum raise it again and
    // are picked up by the next tick.
    const bool dirty = progressDirty_.exchange(false);
    const auto now = Clock::now();
    if (dirty)
        SumSizes();
    if (state_ == TBatchState::Downloading) {
        // A sample is taken even when nothing arrived, so a stalled transfer brings the speed down
        // to 0 as older samples leave the window. The two newest samples are kept in any case.
        samples_.emplace_back(now, CurrentFileSize);
        while (samples_.size() > 2 && now - samples_.front().first > SpeedWindow)
            samples_.pop_front();
        const double seconds =
            std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
        // Under half a second the quotient would jump about, so the previous speed stays. From
        // 2,000,000 to 10,000,000 bytes in 4 s gives 2,000,000 bytes per second; a sum that fell
        // gives 0, not a negative speed.
        if (seconds >= 0.5)
            speed_ = std::max<double>(0, double(samples_.back().second - samples_.front().second) /
                                             seconds);
    }
    // Without new bytes the owner still hears once a second, for its countdowns.
    // Sums taken while the sizes are still being asked for would shrink the bar later.
    if (probing_)
        return;
    if (dirty || now - lastReport_ >= std::chrono::seconds(1)) {
        lastReport_ = now;
        if (events_.ProgressChanged)
            events_.ProgressChanged();
    }
}

TBatchProgress TDownloadBatch::Progress() const {
    TBatchProgress p;
    // The sums are those of the last SumSizes call, while the file counts below are read from the
    // tasks now, so the two can differ by up to a tick.
    p.TotalFileSize = TotalFileSize;
    p.CurrentFileSize = CurrentFileSize;
    p.Files = int(tasks_.size());
    p.AllSizesKnown = true;
    for (const auto& task : tasks_) {
        p.FilesDone += task->HasFinished ? 1 : 0;
        if (!task->HasFinished && task->TotalSize <= 0)
            p.AllSizesKnown = false;
    }
    if (state_ == TBatchState::Downloading) {
        p.BytesPerSecond = speed_;
        // No estimate is given without a speed or with a size missing. The added 0.5 rounds to the
        // nearest second: 1100 bytes at 300 per second is 3.67, plus 0.5 is 4.17, cut to 4.
        if (speed_ > 0 && p.AllSizesKnown)
            p.Remaining = std::chrono::seconds(
                qint64(double(p.TotalFileSize - p.CurrentFileSize) / speed_ + 0.5));
    }
    return p;
}
