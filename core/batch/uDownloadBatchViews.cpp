// What the batch shows its owner, read on the owner's thread: its state, its folder, its
// files, the list's outcome, the bytes short, the checks' counts, failures, what gave up,
// progress; and the questions the batch's own rules ask of its state.
#include "uDownloadBatch.h"

#include <QThread>

#include <algorithm>

// Answers questions about the batch from its fields, and changes none of them except that
// EndedThisStart() grows its flags on demand. State() folds the internal phase into the public
// state, on which FolderLocked() and Progress() build, as GivenUp() builds on IsGivenUp(). Many
// getters assert the owner's thread before they read, as no lock guards the fields; Q_ASSERT_X is
// compiled out of release builds, so there the rule rests on the callers. TransferCap(),
// SlotFree() and Connections() turn options into limits.
void TDownloadBatch::AssertOwnerThread() const {
    Q_ASSERT_X(QThread::currentThread() == owner_, "TDownloadBatch",
               "called off the owner's thread");
}

TBatchState TDownloadBatch::State() const {
    AssertOwnerThread();
    switch (phase_) {
    // Loading a list still counts as Ready, so FolderLocked() leaves the folder open to change
    // meanwhile.
    case Phase::Ready:
    case Phase::LoadingList:
        return TBatchState::Ready;
    case Phase::StartingList:
    case Phase::Transferring:
        return TBatchState::Downloading;
    case Phase::Paused:
        return TBatchState::Paused;
    case Phase::Prompting:
        return TBatchState::Prompting;
    case Phase::Checking:
    case Phase::CheckingInstaller:
        return TBatchState::Checking;
    }
    // The switch has no default label, so a compiler that warns of unhandled enumerators can point
    // at a phase without a case.
    return TBatchState::Ready;
}

bool TDownloadBatch::IsGivenUp(const DFile& task) const {
    AssertOwnerThread();
    if (task.HasFinished())
        return false;
    // Either the batch gave the file up, or its last attempt failed in a way not worth retrying;
    // the second needs no entry in givenUp_.
    if (givenUp_.count(&task))
        return true;
    const TAttemptEnd end = task.LastAttempt();
    return end.Result == TAttemptResult::Failed && !end.WorthRetrying;
}

bool TDownloadBatch::IsInTrouble(const DFile& task) const {
    AssertOwnerThread();
    return !task.HasFinished() && troubled_.count(&task);
}

bool TDownloadBatch::IsBusy() const {
    AssertOwnerThread();
    // A queued flush is work even with no worker running. RunWorker() asks this again on the
    // owner's thread before it reports Idle, since new work may have begun after its count reached
    // zero.
    if (busyWorkers_ > 0 || !flushQueue_.empty())
        return true;
    return std::any_of(tasks_.begin(), tasks_.end(),
                       [](const auto& t) { return t->IsDownloading.load(); });
}

bool TDownloadBatch::FolderLocked() const {
    const TBatchState state = State();
    return state != TBatchState::Ready && state != TBatchState::Paused;
}

// True for an empty list, as all_of is; ComputeSums() therefore checks tasks_ for emptiness first.
bool TDownloadBatch::AllFinished() const {
    return std::all_of(tasks_.begin(), tasks_.end(),
                       [](const auto& t) { return t->HasFinished(); });
}

const QString& TDownloadBatch::SaveFolder() const {
    AssertOwnerThread();
    return options_.SaveFolder;
}

const std::vector<std::unique_ptr<DFile>>& TDownloadBatch::DownloadFiles() const {
    AssertOwnerThread();
    return tasks_;
}

const vorn::HttpOutcome& TDownloadBatch::ListOutcome() const {
    AssertOwnerThread();
    return listOutcome_;
}

qint64 TDownloadBatch::BytesShort() const {
    AssertOwnerThread();
    return bytesShort_;
}

std::optional<TKeptWork> TDownloadBatch::KeptFromEarlier() const {
    AssertOwnerThread();
    return keptFromEarlier_;
}

// Finished files drop out, so the sums shrink as updates complete, and nullopt means that no
// unfinished file has one planned.
std::optional<TUpdateWork> TDownloadBatch::Updates() const {
    AssertOwnerThread();
    TUpdateWork work;
    for (const auto& task : tasks_) {
        const auto planned = task->PlannedUpdate();
        if (!planned || task->HasFinished())
            continue;
        ++work.Files;
        work.Kept += planned->Kept;
        work.Fetch += planned->Fetch;
    }
    return work.Files > 0 ? std::optional(work) : std::nullopt;
}

int TDownloadBatch::FinishedMD5FileCount() const {
    AssertOwnerThread();
    return checkedFiles_;
}

int TDownloadBatch::ErrorMD5FileCount() const {
    AssertOwnerThread();
    return failedChecks_;
}

int TDownloadBatch::Failures(const DFile* task) const {
    AssertOwnerThread();
    const auto it = failures_.find(task);
    return it == failures_.end() ? 0 : it->second;
}

std::vector<const DFile*> TDownloadBatch::GivenUp() const {
    AssertOwnerThread();
    std::vector<const DFile*> out;
    for (const auto& task : tasks_)
        if (IsGivenUp(*task))
            out.push_back(task.get());
    return out;
}

TBatchProgress TDownloadBatch::Progress() const {
    AssertOwnerThread();
    TBatchProgress p;
    p.Files = int(tasks_.size());
    p.SizesAsked = int(unprobed_.size());
    // Only an unfinished file of unknown size clears this; a finished one leaves nothing to
    // estimate.
    p.AllSizesKnown = true;
    for (const auto& task : tasks_) {
        p.FilesDone += task->HasFinished() ? 1 : 0;
        if (!task->HasFinished() && !task->SizeKnown)
            p.AllSizesKnown = false;
    }
    meter_.Fill(p, State() == TBatchState::Downloading);
    p.Updates = Updates();
    return p;
}

int TDownloadBatch::TransferCap() const {
    return std::max(1, options_.MaxTransfers.value_or(TBatchOptions::DefaultMaxTransfers));
}

// Probes count against the second limit only. With a cap of 4 and 5 requests allowed, 3 transfers
// and 2 probes leave no slot: 3 < 4 holds, but 3 + 2 < 5 does not.
bool TDownloadBatch::SlotFree(const DFile* next) const {
    return transfers_ < TransferCap() && transfers_ + probesOut_ < RequestsAllowed(next);
}

// A retry is pending while its timer runs and while it waits in pendingRetries_, where
// TakeFasterMove() puts a file without any timer.
bool TDownloadBatch::IsRetryPending(const DFile* task) const {
    AssertOwnerThread();
    const auto timer = retryTimers_.find(task);
    return (timer != retryTimers_.end() && timer->second->IsActive()) ||
           std::find(pendingRetries_.begin(), pendingRetries_.end(), task) != pendingRetries_.end();
}

std::optional<vorn::TimePoint> TDownloadBatch::RetryDue(const DFile& task) const {
    AssertOwnerThread();
    const auto it = retryDue_.find(&task);
    return it == retryDue_.end() ? std::nullopt : std::optional(it->second);
}

// DownloadInd must be the file's position in tasks_. The result is a proxy into the vector, so use
// it at once: a later resize invalidates it.
std::vector<bool>::reference TDownloadBatch::EndedThisStart(const DFile& task) {
    const auto at = std::size_t(task.DownloadInd);
    Q_ASSERT(at < tasks_.size() && tasks_[at].get() == &task);
    if (endedThisStart_.size() < tasks_.size())
        endedThisStart_.resize(tasks_.size(), false);
    return endedThisStart_[at];
}

bool TDownloadBatch::FailedOnArrival(const DFile& task) const {
    // No entry means no check result yet, which is not a failure.
    const auto it = arrivalChecks_.find(&task);
    return it != arrivalChecks_.end() && !it->second && !task.HasFinished();
}

int TDownloadBatch::Connections() const {
    // The publisher's cap for its servers holds whatever the player asks for.
    const int asked = std::clamp(options_.MaxConnections, 1, TBatchOptions::MostConnections);
    // Without a publisher's cap the min compares asked with itself: 8 stays 8, while a cap of 4
    // makes it 4.
    return std::min(asked, mirrors_.MaxConnections.value_or(asked));
}
