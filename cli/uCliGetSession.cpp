#include "uCliGetSession.h"

#include "uCliCommon.h"
#include "uDFile.h"
#include "uDownloadBatch.h"
#include "uDownloadList.h"
#include "uGetReporter.h"
#include "uPlayerWords.h"
#include "uSignalPipe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

namespace vorn::cli {
namespace {

// The live line and the JSON progress are redrawn at most this often.
constexpr std::chrono::milliseconds RedrawInterval{100};

// One run of `vorn get`: the batch, its events, and the decision of how it ends.
class GetSession {
public:
    GetSession(GetOptions options, TGetReporter& out) : options_(std::move(options)), out_(out) {}

    int Run(std::vector<DownloadListEntry> entries, vorn::HttpOutcome outcome);
    // Ends the run with `code`, unless it has already ended. Owner's thread.
    void Finish(int code, const QString& message);
    const QString& Message() const { return message_; }

private:
    TBatchOptions MakeBatchOptions() const;
    TBatchEvents MakeEvents();
    void DownloadsComplete();
    void FileChecked(DFile* f, int checked, int total);
    void ChecksDone(int failed);
    void BatchProblem(TBatchProblem problem);
    void InstallerRejected(DFile* f);
    void Finished();
    void AttemptEnded(DFile* f);
    void FinishIfNothingCanComplete();
    void OpenInstaller(const QString& path);
    void Redraw();
    void StopAndWait();

    GetOptions options_;
    TGetReporter& out_;
    QEventLoop loop_;
    std::unique_ptr<TDownloadBatch> batch_;
    std::optional<int> exit_;
    QString message_;
    QString installerTrouble_;
    bool dirty_ = false;
    bool checking_ = false; // the digest checks have begun reporting
    int checked_ = 0;
    int checkTotal_ = 0;
};

int GetSession::Run(std::vector<DownloadListEntry> entries, vorn::HttpOutcome outcome) {
    batch_ = std::make_unique<TDownloadBatch>(std::move(entries), std::move(outcome),
                                              MakeBatchOptions(), MakeEvents());
    QTimer redraw;
    redraw.setInterval(RedrawInterval);
    QObject::connect(&redraw, &QTimer::timeout, &loop_, [this] { Redraw(); });
    redraw.start();

    batch_->StartDownloading();
    if (!exit_)
        loop_.exec();
    redraw.stop();
    StopAndWait();
    return *exit_;
}

void GetSession::Finish(int code, const QString& message) {
    if (exit_)
        return;
    exit_ = code;
    message_ = message;
    if (batch_ && batch_->State() == TBatchState::Downloading)
        batch_->PauseDownloading();
    loop_.quit();
}

TBatchOptions GetSession::MakeBatchOptions() const {
    TBatchOptions batchOptions;
    batchOptions.ListUrl = options_.ListUrl;
    if (options_.RetryInterval) {
        const auto interval = *options_.RetryInterval;
        batchOptions.ConfigureTask = [interval](DFile& task) { task.SetRetryInterval(interval); };
    }
    return batchOptions;
}

TBatchEvents GetSession::MakeEvents() {
    TBatchEvents events;
    events.ProgressChanged = [this] { dirty_ = true; };
    events.AttemptEnded = [this](DFile* f) { AttemptEnded(f); };
    events.DownloadsComplete = [this] { DownloadsComplete(); };
    events.FileChecked = [this](DFile* f, int checked, int total) {
        FileChecked(f, checked, total);
    };
    events.ChecksDone = [this](int failed) { ChecksDone(failed); };
    events.Problem = [this](TBatchProblem problem) { BatchProblem(problem); };
    events.OpenInstaller = [this](const QString& path) { OpenInstaller(path); };
    events.InstallerRejected = [this](DFile* f) { InstallerRejected(f); };
    events.Finished = [this] { Finished(); };
    return events;
}

void GetSession::DownloadsComplete() {
    dirty_ = true;
    Redraw(); // the full bar, before the checks draw theirs
    // Answered from the loop, once the batch has finished reporting.
    QMetaObject::invokeMethod(
        &loop_,
        [this] {
            if (exit_)
                return;
            if (options_.Check)
                batch_->CheckDigests();
            else
                batch_->SkipCheck();
        },
        Qt::QueuedConnection);
}

void GetSession::FileChecked(DFile* f, int checked, int total) {
    checking_ = true;
    checked_ = checked;
    checkTotal_ = total;
    dirty_ = true;
    out_.Checked(*f, !f->CheckMD5Result && !QFileInfo::exists(f->FileName), checked, total);
}

void GetSession::ChecksDone(int failed) {
    dirty_ = true;
    Redraw(); // every check counted
    if (failed > 0)
        Finish(ExitFailure, QStringLiteral("%1 of %2 files failed the digest check and were "
                                           "deleted; run vorn get again to fetch them")
                                .arg(failed)
                                .arg(batch_->DownloadFiles().size()));
}

void GetSession::BatchProblem(TBatchProblem problem) {
    const QString reason =
        DescribeBatchProblem(problem, batch_->ListOutcome(), batch_->BytesShort(), options_.Folder);
    out_.Problem(reason);
    Finish(problem == TBatchProblem::NoList ? ExitNoList : ExitFailure, reason);
}

void GetSession::InstallerRejected(DFile* f) {
    Finish(ExitFailure, SavedName(*f) + QStringLiteral(": the installer failed its digest check "
                                                       "and was deleted; run vorn get again to "
                                                       "fetch it"));
}

void GetSession::Finished() {
    const int files = int(batch_->DownloadFiles().size());
    if (!installerTrouble_.isEmpty())
        Finish(ExitFailure, installerTrouble_);
    else
        Finish(ExitOk, options_.Check
                           ? QStringLiteral("%1 files complete and verified").arg(files)
                           : QStringLiteral("%1 files complete (not checked)").arg(files));
}

void GetSession::AttemptEnded(DFile* f) {
    const int failures = batch_->Failures(f);
    out_.Attempt(*f, failures);
    if (exit_)
        return;
    const TAttemptEnd end = f->LastAttempt();
    if (end.Result == TAttemptResult::Failed && options_.Retries && failures > *options_.Retries) {
        Finish(ExitFailure,
               SavedName(*f) + QStringLiteral(": ") +
                   DescribeFailure(end, QFileInfo(f->FileName).absolutePath()) +
                   QStringLiteral(" (gave up after %1 retries)").arg(*options_.Retries));
        return;
    }
    FinishIfNothingCanComplete();
}

// A file that failed without a retry (a refused name) never completes: once nothing
// else is pending the batch cannot end by itself.
void GetSession::FinishIfNothingCanComplete() {
    if (batch_->State() != TBatchState::Downloading)
        return;
    QStringList dead;
    bool pending = false;
    for (const auto& task : batch_->DownloadFiles()) {
        if (task->HasFinished)
            continue;
        const TAttemptEnd e = task->LastAttempt();
        if (e.Result == TAttemptResult::Failed && !e.RetryArmed)
            dead.append(SavedName(*task) + QStringLiteral(": ") +
                        DescribeFailure(e, QFileInfo(task->FileName).absolutePath()));
        else
            pending = true;
    }
    if (!dead.isEmpty() && !pending)
        Finish(ExitFailure, dead.join(QStringLiteral("; ")));
}

void GetSession::OpenInstaller(const QString& path) {
    if (!options_.Open) {
        out_.Installer(path, false, QString());
        return;
    }
    // Straight to the desktop's opener, with the path as one argument: no shell.
    const bool opened = QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{path});
    if (!opened)
        installerTrouble_ = QStringLiteral("cannot start xdg-open to open ") + path;
    out_.Installer(path, opened, opened ? QString() : installerTrouble_);
}

void GetSession::Redraw() {
    if (!dirty_ || !batch_)
        return;
    dirty_ = false;
    // The last check reports with the batch already Ready: its count still shows.
    const TBatchState state = checking_ ? TBatchState::Checking : batch_->State();
    out_.Progress(batch_->Progress(), state, checked_, checkTotal_);
}

// The attempts stopped by the pause still report (their bytes stay for the next run);
// then the batch is destroyed, which waits for every worker.
void GetSession::StopAndWait() {
    if (batch_->State() == TBatchState::Downloading)
        batch_->PauseDownloading();
    QElapsedTimer waited;
    waited.start();
    while (batch_->IsBusy() && waited.elapsed() < 10000) {
        QEventLoop pause;
        QTimer::singleShot(10, &pause, &QEventLoop::quit);
        pause.exec();
    }
    QCoreApplication::sendPostedEvents();
    // A finished batch counts its files as not done again, ready for the next one: its
    // last drawing stands.
    if (dirty_ && batch_->State() != TBatchState::Ready)
        Redraw();
    batch_.reset();
}

QString InterruptedWhileLoading() {
    return QStringLiteral("interrupted while loading the list");
}

// The list, fetched on a thread of its own so that a signal is heard meanwhile; empty
// when a signal came first (Done is then reported). `fetching` is the loop the signal
// handler quits.
std::optional<DownloadListResult> FetchList(const QString& listUrl, QEventLoop& fetching,
                                            const bool& interrupted, TGetReporter& out) {
    DownloadListResult list;
    std::atomic<bool> fetched{false};
    std::thread fetch([&] {
        list = FetchDownloadList(listUrl);
        fetched = true;
        QMetaObject::invokeMethod(
            &fetching, [&fetching] { fetching.quit(); }, Qt::QueuedConnection);
    });
    if (!fetched)
        fetching.exec();
    if (interrupted && !fetched) {
        // Nothing has been written yet, and the request cannot be stopped: leave now.
        out.Done(ExitInterrupted, InterruptedWhileLoading());
        std::_Exit(ExitInterrupted);
    }
    fetch.join();
    if (interrupted) {
        out.Done(ExitInterrupted, InterruptedWhileLoading());
        return std::nullopt;
    }
    return list;
}

// Reports a list that could not be loaded, or names no file; returns the exit code.
int ReportNoList(const DownloadListResult& list, const QString& folder, TGetReporter& out) {
    vorn::HttpOutcome outcome = list.Outcome;
    if (outcome.Ok())
        outcome = {HttpStatus::BadAnswer, 0, QStringLiteral("the list names no file")};
    const QString reason = DescribeBatchProblem(TBatchProblem::NoList, outcome, 0, folder);
    out.ListFailed(reason);
    out.Done(ExitNoList, reason);
    return ExitNoList;
}

} // namespace

int RunGetSession(const GetOptions& options, TGetReporter& out) {
    // From here a signal stops the run cleanly, with the exit code of an interruption.
    GetSession* session = nullptr;
    bool interrupted = false;
    QEventLoop fetching;
    SignalPipe stopper([&](int) {
        interrupted = true;
        if (session)
            session->Finish(ExitInterrupted,
                            QStringLiteral("interrupted; the partial files stay in %1 and the "
                                           "next vorn get resumes them")
                                .arg(options.Folder));
        else
            fetching.quit();
    });

    std::optional<DownloadListResult> list = FetchList(options.ListUrl, fetching, interrupted, out);
    if (!list)
        return ExitInterrupted;
    if (!list->Outcome.Ok() || list->Entries.empty())
        return ReportNoList(*list, options.Folder, out);

    // Every task builds its file name from SavePath when the batch loads the list.
    SavePath = options.Folder;
    out.Start(options.ListUrl, int(list->Entries.size()), options.Folder);
    GetSession run(options, out);
    session = &run;
    const int code = run.Run(std::move(list->Entries), list->Outcome);
    session = nullptr;
    out.Done(code, run.Message());
    return code;
}

} // namespace vorn::cli
