// The digests the batch remembers across runs: what an earlier run verified tells a new
// list's complete files from the older versions of them, without reading either.
#include "uDownloadBatch.h"

#include <QFileInfo>

namespace {

QString MemoryKey(const DFile& task) {
    return QFileInfo(task.FileName).absoluteFilePath();
}

} // namespace

void TDownloadBatch::RecallDigests() {
    changedOnServer_.clear();
    digestMemoryProblem_.clear();
    if (options_.DigestMemoryPath.isEmpty())
        return;
    const vorn::DigestMemoryRead read = vorn::ReadDigestMemory(options_.DigestMemoryPath);
    digestMemoryProblem_ = read.Problem;
    for (auto& task : tasks_) {
        if (!task->HasSafeFileName())
            continue;
        const auto it = read.Files.find(MemoryKey(*task));
        if (it == read.Files.end())
            continue;
        task->RememberDigest(it->second);
        if (task->JudgeKept() == DFile::TKeptVerdict::Changed)
            changedOnServer_.insert(task.get());
    }
}

void TDownloadBatch::JudgeRememberedDigests() {
    // Judged afresh: a file changed by hand since the list came is no longer vouched for.
    for (auto& task : tasks_) {
        if (task->HasFinished())
            continue;
        const DFile::TKeptVerdict verdict = task->JudgeKept();
        if (verdict == DFile::TKeptVerdict::Changed)
            changedOnServer_.insert(task.get());
        task->TakeKeptVerdict(verdict);
        if (verdict == DFile::TKeptVerdict::Complete)
            retryDue_.erase(task.get());
        // Said as an attempt that found the file complete would be, before the end.
        if (verdict == DFile::TKeptVerdict::Complete && events_.AttemptEnded)
            events_.AttemptEnded(task.get());
    }
}

void TDownloadBatch::RememberVerified() {
    if (options_.DigestMemoryPath.isEmpty() || tasks_.empty())
        return;
    std::vector<vorn::DigestMemoryChange> changes;
    for (const auto& task : tasks_)
        if (task->HasSafeFileName())
            changes.push_back({MemoryKey(*task), task->VerifiedDigest()});
    changedOnServer_.clear(); // fetched, or judged again by the next start
    QString error;
    if (!vorn::UpdateDigestMemory(options_.DigestMemoryPath, changes, &error))
        digestMemoryProblem_ = error;
    memoryWritten_ = true;
}

int TDownloadBatch::ChangedOnServer() const {
    AssertOwnerThread();
    return int(std::count_if(changedOnServer_.begin(), changedOnServer_.end(),
                             [](const DFile* task) { return !task->HasFinished(); }));
}

int TDownloadBatch::ChangedWithIndex() const {
    AssertOwnerThread();
    return int(
        std::count_if(changedOnServer_.begin(), changedOnServer_.end(), [](const DFile* task) {
            return !task->HasFinished() && task->HasChunkIndex();
        }));
}
