// What the batch shows its owner, read on the owner's thread: its folder, its files, the
// list's outcome, the bytes short, the checks' counts, failures, what gave up, progress.
#include "uDownloadBatch.h"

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
    p.AllSizesKnown = true;
    for (const auto& task : tasks_) {
        p.FilesDone += task->HasFinished ? 1 : 0;
        if (!task->HasFinished && !task->SizeKnown)
            p.AllSizesKnown = false;
    }
    meter_.Fill(p, State() == TBatchState::Downloading);
    return p;
}
