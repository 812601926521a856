// What happens to a file as it arrives, before the batch may count it: its flush to the
// disk, a group of files at a time, and its check.
#include "uDownloadBatch.h"

#include <utility>

namespace {
// A group this large is put on the disk by one flush of its file system and a cheap flush
// of each file, instead of a full flush per file (which, for small files, costs more than
// their transfer).
constexpr std::size_t FlushTogetherFrom = 4;
} // namespace

void TDownloadBatch::QueueFlush(DFile* task) {
    ++flushesPending_;
    if (flushQueue_.empty())
        flushWaitingSince_ = Clock().Now();
    flushQueue_.push_back(task);
    StartFlushes();
}

// One group at a time, on one worker: every file waiting, once half the files the tasks
// may leave open wait, once no transfer runs (nothing left to go beside, and the end
// waits), or once the first has waited FlushWait (a long transfer must not hold them).
void TDownloadBatch::StartFlushes() {
    if (flushRunning_ || flushQueue_.empty())
        return;
    const auto enough = std::size_t(std::max(1, options_.MaxUnflushedFiles / 2));
    const auto waited = Clock().Now() - flushWaitingSince_;
    if (flushQueue_.size() < enough && transfers_ > 0 && phase_ == Phase::Transferring &&
        waited < options_.FlushWait) {
        if (!flushTimer_->IsActive())
            flushTimer_->Start(
                std::chrono::ceil<std::chrono::milliseconds>(options_.FlushWait - waited));
        return;
    }
    flushTimer_->Stop();
    flushRunning_ = true;
    RunWorker(TBatchJob::Flush, [this, group = std::exchange(flushQueue_, {})](bool run) {
        if (!run) {
            // Dropped by a pause: they wait again, first (the files wait on the disk's
            // word, not on a start); at the batch's end each task flushes its own.
            Post([this, group] {
                flushRunning_ = false;
                if (flushQueue_.empty())
                    flushWaitingSince_ = Clock().Now();
                flushQueue_.insert(flushQueue_.begin(), group.begin(), group.end());
                StartFlushes();
            });
            return;
        }
        if (group.size() >= FlushTogetherFrom)
            group.front()->FlushFileSystemOfKept();
        std::vector<char> flushed;
        for (DFile* task : group)
            flushed.push_back(task->FlushKept());
        Post([this, group, flushed] {
            flushRunning_ = false;
            for (std::size_t i = 0; i < group.size(); ++i)
                FlushEnded(group[i], flushed[i]);
            StartFlushes();
        });
    });
}

void TDownloadBatch::FlushEnded(DFile* task, bool flushed) {
    --flushesPending_;
    if (!flushed)
        NoteAttemptEnd(task); // it failed after all: counted, said and retried like any
    else if (phase_ == Phase::Transferring && options_.CheckEachFile && task->HasFinished)
        CheckOnArrival(task);
    AfterOwedWork();
}

// The digest kept as the file was written makes this check cheap, and it runs on a worker
// because settling that digest may wait for the bytes a resumed file kept to be read.
void TDownloadBatch::CheckOnArrival(DFile* task) {
    ++arrivalPending_;
    const quint64 ticket = task->PauseTicket(); // a pause stops it, as it stops a transfer
    RunWorker(TBatchJob::Check, [this, task, ticket](bool run) {
        bool reported = false;
        if (run)
            task->CheckMD5([&reported](DFile*) { reported = true; }, ticket);
        Post([this, task, reported] { ArrivalCheckEnded(task, reported); });
    });
}

void TDownloadBatch::ArrivalCheckEnded(DFile* task, bool reported) {
    --arrivalPending_;
    // Stopped by a pause, the file stays unchecked: the end's check reads it.
    if (reported) {
        arrivalChecks_[task] = task->CheckMD5Result;
        // Bytes that fail their digest came from a server that serves other bytes: the
        // file is fetched afresh from one that has not failed it, if there is one.
        ServerTurn turn;
        if (!task->CheckMD5Result && !task->CheckFoundNoFile && phase_ == Phase::Transferring)
            turn = FailOver(task, TServerMoveWhy::DigestMismatch);
        if (events_.ArrivalChecked)
            events_.ArrivalChecked(task);
        SayMove(task, turn.Move);
        if (turn.Move && turn.Untried) {
            arrivalChecks_.erase(task);
            pendingRetries_.push_back(task);
            StartPendingRetry();
        }
    }
    AfterOwedWork();
}
