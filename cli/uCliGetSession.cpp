#include "uCliGetSession.h"

#include "uCliCommon.h"
#include "uDFile.h"
#include "uDownloadBatch.h"
#include "uGetReporter.h"
#include "uPlayerWords.h"
#include "uSignalPipe.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <memory>

namespace vorn::cli {
namespace {

// The live line and the JSON progress are redrawn at most this often.
constexpr std::chrono::milliseconds RedrawInterval{100};

// One run of `vorn get`: the batch, its events, and the exit code they lead to.
class GetSession {
public:
    GetSession(GetOptions options, TGetReporter& out) : options_(std::move(options)), out_(out) {}

    int Run();
    // Ends the run with `code`, unless it has already ended. Owner's thread.
    void Finish(int code, const QString& message);
    // A signal came: the run ends, the partial files stay.
    void Interrupt();
    const QString& Message() const { return message_; }

private:
    TBatchOptions MakeBatchOptions() const;
    TBatchEvents MakeEvents();
    void ListLoaded();
    void DownloadsComplete();
    void FileChecked(DFile* f, int checked, int total);
    void ChecksDone(int failed);
    void CannotProgress(TBatchProblem problem);
    void InstallerRejected(DFile* f);
    void Finished();
    void OpenInstaller(const QString& path);
    void Redraw();
    void StopAndWait();

    GetOptions options_;
    TGetReporter& out_;
    QEventLoop loop_;
    QEventLoop* waitingForIdle_ = nullptr;
    std::unique_ptr<TDownloadBatch> batch_;
    std::optional<int> exit_;
    QString message_;
    QString installerTrouble_;
    bool dirty_ = false;
    bool checking_ = false; // the digest checks have begun reporting
    int checked_ = 0;
    int checkTotal_ = 0;
};

int GetSession::Run() {
    batch_ = std::make_unique<TDownloadBatch>(MakeBatchOptions(), MakeEvents());
    QTimer redraw;
    redraw.setInterval(RedrawInterval);
    QObject::connect(&redraw, &QTimer::timeout, &loop_, [this] { Redraw(); });
    redraw.start();

    batch_->StartDownloading(); // loads the list first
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

void GetSession::Interrupt() {
    if (!batch_ || batch_->DownloadFiles().empty()) {
        Finish(ExitInterrupted, QStringLiteral("interrupted while loading the list"));
        return;
    }
    Finish(ExitInterrupted, QStringLiteral("interrupted; the partial files stay in %1 and the "
                                           "next vorn get resumes them")
                                .arg(options_.Folder));
}

TBatchOptions GetSession::MakeBatchOptions() const {
    TBatchOptions batchOptions;
    batchOptions.SaveFolder = options_.Folder;
    batchOptions.ListUrl = options_.ListUrl;
    batchOptions.RetryLimit = options_.Retries;
    if (options_.RetryInterval) {
        const auto interval = *options_.RetryInterval;
        batchOptions.ConfigureTask = [interval](DFile& task) { task.SetRetryInterval(interval); };
    }
    return batchOptions;
}

TBatchEvents GetSession::MakeEvents() {
    TBatchEvents events;
    events.ListLoaded = [this] { ListLoaded(); };
    events.ProgressChanged = [this] { dirty_ = true; };
    events.AttemptEnded = [this](DFile* f) { out_.Attempt(*f, batch_->Failures(f)); };
    events.DownloadsComplete = [this] { DownloadsComplete(); };
    events.FileChecked = [this](DFile* f, int checked, int total) {
        FileChecked(f, checked, total);
    };
    events.ChecksDone = [this](int failed) { ChecksDone(failed); };
    events.CannotProgress = [this](TBatchProblem problem) { CannotProgress(problem); };
    events.Idle = [this] {
        if (waitingForIdle_)
            waitingForIdle_->quit();
    };
    events.OpenInstaller = [this](const QString& path) { OpenInstaller(path); };
    events.InstallerRejected = [this](DFile* f) { InstallerRejected(f); };
    events.Finished = [this] { Finished(); };
    return events;
}

void GetSession::ListLoaded() {
    if (exit_)
        return;
    if (batch_->ListOutcome().Ok()) {
        out_.Start(options_.ListUrl, int(batch_->DownloadFiles().size()), options_.Folder);
        return;
    }
    // A list whose signature does not hold is refused as a whole, with the reason.
    const SignatureVerdict signature = batch_->ListSignature();
    const bool refused =
        signature != SignatureVerdict::NotChecked && signature != SignatureVerdict::Valid;
    const QString reason =
        DescribeBatchProblem(refused ? TBatchProblem::ListSignature : TBatchProblem::NoList,
                             batch_->ListOutcome(), 0, options_.Folder, signature);
    out_.ListFailed(reason);
    Finish(ExitNoList, reason);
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

// Why each file that gave up did: its last failure, and the retries it had.
QString GivenUpReasons(const TDownloadBatch& batch, std::optional<int> retries) {
    QStringList reasons;
    for (const DFile* task : batch.GivenUp()) {
        const TAttemptEnd end = task->LastAttempt();
        QString reason = SavedName(*task) + QStringLiteral(": ") +
                         DescribeFailure(end, QFileInfo(task->FileName).absolutePath());
        // A retry was due when the limit stopped it; a refused name never had one.
        if (end.RetryArmed && retries)
            reason += QStringLiteral(" (gave up after %1 retries)").arg(*retries);
        reasons.append(reason);
    }
    return reasons.join(QStringLiteral("; "));
}

void GetSession::CannotProgress(TBatchProblem problem) {
    if (problem == TBatchProblem::None) {
        Finish(ExitFailure, GivenUpReasons(*batch_, options_.Retries));
        return;
    }
    if (problem == TBatchProblem::NoList || problem == TBatchProblem::ListSignature)
        return; // ListLoaded has reported it
    const QString reason =
        DescribeBatchProblem(problem, batch_->ListOutcome(), batch_->BytesShort(), options_.Folder);
    out_.Problem(reason);
    Finish(ExitFailure, reason);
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

// The attempts stopped by the pause still report (their bytes stay for the next run):
// the batch is destroyed, which waits for every worker, once it says it is idle.
void GetSession::StopAndWait() {
    if (batch_->State() == TBatchState::Downloading)
        batch_->PauseDownloading();
    if (batch_->IsBusy() && !batch_->DownloadFiles().empty()) {
        QEventLoop idle;
        waitingForIdle_ = &idle;
        idle.exec();
        waitingForIdle_ = nullptr;
    }
    // A finished batch counts its files as not done again, ready for the next one: its
    // last drawing stands.
    if (dirty_ && batch_->State() != TBatchState::Ready)
        Redraw();
    batch_.reset(); // a list still loading is stopped here
}

} // namespace

int RunGetSession(const GetOptions& options, TGetReporter& out) {
    GetSession run(options, out);
    // From here a signal stops the run cleanly, with the exit code of an interruption.
    SignalPipe stopper([&](int) { run.Interrupt(); });
    const int code = run.Run();
    out.Done(code, run.Message());
    return code;
}

} // namespace vorn::cli
