// The batch's end: the digest checks, the installer rule, and what is opened or shown.
#include "uDownloadBatch.h"

void TDownloadBatch::CheckDigests() {
    AssertOwnerThread();
    if (phase_ != Phase::Prompting)
        return;
    checkedFiles_ = 0;
    failedChecks_ = 0;
    EnterPhase(Phase::Checking);
    checks_->Queue.clear();
    // After an end with files refused, the complete ones are checked (all of them else).
    // A file checked as it completed is reported with what that check said, unread again.
    std::vector<DFile*> checkedAlready;
    for (auto& task : tasks_) {
        if (arrivalChecks_.count(task.get()) && (task->HasFinished() || FailedOnArrival(*task)))
            checkedAlready.push_back(task.get());
        else if (task->HasFinished())
            checks_->Queue.push_back(task.get());
    }
    checkTotal_ = int(checkedAlready.size() + checks_->Queue.size());
    if (checkTotal_ == 0) { // every file was refused: nothing to check
        if (events_.ChecksDone)
            events_.ChecksDone(0);
        EndBatch(true);
        return;
    }
    for (DFile* task : checkedAlready) {
        OnFileChecked(task);
        if (phase_ != Phase::Checking)
            return; // that was the last one
    }
    StartNext(*checks_);
}

void TDownloadBatch::SkipCheck() {
    AssertOwnerThread();
    if (phase_ == Phase::Prompting)
        EndBatch(false);
}

void TDownloadBatch::OnFileChecked(DFile* curFile) {
    if (phase_ != Phase::Checking)
        return;
    const int total = checkTotal_;
    const int n = ++checkedFiles_;
    if (!curFile->CheckMD5Result)
        ++failedChecks_;
    // The check after a repair: a file that fails again is deleted, as without an index.
    if (repairing_ && !curFile->CheckMD5Result)
        curFile->ForgoUpdate();
    // The next start fetches a file that failed from another server, if it has mirrors.
    ServerTurn turn;
    if (!curFile->CheckMD5Result && !curFile->CheckFoundNoFile)
        turn = FailOver(curFile, TServerMoveWhy::DigestMismatch);
    if (events_.FileChecked)
        events_.FileChecked(curFile, n, total);
    SayMove(curFile, turn.Move);
    if (n < total)
        return;
    if (failedChecks_ > 0) {
        RememberVerified();
        // Files with an index are repaired in the same press: only what differs comes.
        const auto repairable = std::count_if(tasks_.begin(), tasks_.end(), [](const auto& task) {
            return !task->HasFinished() && !task->CheckMD5Result && task->UpdatePending();
        });
        const bool repair = !repairing_ && repairable == failedChecks_;
        repairing_ = repair;
        EnterPhase(Phase::Ready);
        if (repair) {
            if (events_.Repairing)
                events_.Repairing(failedChecks_);
            BeginTransfers();
            return;
        }
        if (events_.ChecksDone)
            events_.ChecksDone(failedChecks_);
        return;
    }
    repairing_ = false;
    if (events_.ChecksDone)
        events_.ChecksDone(0);
    EndBatch(true);
}

void TDownloadBatch::EndBatch(bool digestsJustMatched) {
    repairing_ = false;
    RememberVerified();
    // A file refused for good is neither the installer nor the file shown.
    DFile* exe = nullptr;
    DFile* last = nullptr;
    for (auto& task : tasks_) {
        if (!task->HasFinished())
            continue;
        last = task.get();
        if (task->IsExecutableFile && !exe)
            exe = task.get();
    }
    for (auto& task : tasks_)
        task->Unfinish();
    arrivalChecks_.clear();
    auto done = [this] {
        EnterPhase(Phase::Ready);
        if (events_.Finished)
            events_.Finished();
    };
    if (!exe) {
        if (last && events_.ShowFile)
            events_.ShowFile(last->FileName);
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
    EnterPhase(Phase::CheckingInstaller);
    StartInstallerCheck(exe, path);
}

void TDownloadBatch::StartInstallerCheck(DFile* exe, const QString& path) {
    const quint64 ticket = exe->PauseTicket();
    RunWorker(TBatchJob::InstallerCheck, [this, exe, path, ticket](bool run) {
        if (!run)
            return; // the batch is ending
        exe->CheckMD5(
            [this, exe, path](DFile* f) {
                const bool good = f->CheckMD5Result;
                Post([this, exe, path, good] {
                    if (good) {
                        if (events_.OpenInstaller)
                            events_.OpenInstaller(path);
                    } else if (events_.InstallerRejected) {
                        events_.InstallerRejected(exe);
                    }
                    EnterPhase(Phase::Ready);
                    if (events_.Finished)
                        events_.Finished();
                });
            },
            ticket);
    });
}
