#include "uCliGetSession.h"

#include "uCliCommon.h"
#include "uDFile.h"
#include "uDownloadBatch.h"
#include "uFailureCodes.h"
#include "uGetReporter.h"
#include "uOpenInstaller.h"
#include "uPlayerWords.h"
#include "uServerConfig.h"
#include "uStopSignals.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <algorithm>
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
    // Ends the run with `end`, unless it has already ended. Owner's thread.
    void Finish(TRunEnd end);
    void Finish(int code, const QString& why, const QString& message);
    // A stop was asked for: the run ends with `exitCode`, the partial files stay.
    void Interrupt(int exitCode);
    // --max-time passed: stopped as by Ctrl-C, with a code and words of its own.
    void TimeIsUp();
    const TRunEnd& End() const { return end_; }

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
    void AttemptEnded(DFile* f);
    // In how long the batch retries `f` (empty: it does not), as its reporters say it.
    std::optional<std::chrono::seconds> RetryIn(const DFile& f, bool gaveUp) const;
    QString ListTrouble() const;
    // How a run stopped early leaves the folder: the partial files stay for the next run,
    // or none was begun.
    QString WhatStays() const;
    std::vector<TFileFailure> GivenUpFiles() const;
    // `end` with the list's malformed entries among its failures: a run that skipped one
    // does not succeed.
    TRunEnd WithSkippedEntries(TRunEnd end) const;

    GetOptions options_;
    TGetReporter& out_;
    QEventLoop loop_;
    QEventLoop* waitingForIdle_ = nullptr;
    std::unique_ptr<TDownloadBatch> batch_;
    std::optional<int> exit_;
    TRunEnd end_;
    QString installerTrouble_;
    bool dirty_ = false;
    bool checking_ = false; // the digest checks have begun reporting
    int verified_ = 0;      // files whose digest matched
    QStringList verifiedNames_;
    std::vector<TFileFailure> badDigests_;
    // The files that gave up, while the complete ones are checked; empty otherwise.
    std::vector<TFileFailure> givenUp_;
};

int GetSession::Run() {
    batch_ = std::make_unique<TDownloadBatch>(MakeBatchOptions(), MakeEvents());
    QTimer redraw;
    redraw.setInterval(RedrawInterval);
    QObject::connect(&redraw, &QTimer::timeout, &loop_, [this] { Redraw(); });
    redraw.start();

    // The limit counts from here, the list's fetch included; the loop's own timer, so it
    // fires whether or not the batch has a thread.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop_, [this] { TimeIsUp(); });
    if (options_.MaxTime)
        limit.start(*options_.MaxTime);

    batch_->StartDownloading(); // loads the list first
    if (!exit_)
        loop_.exec();
    redraw.stop();
    limit.stop();
    const int files = int(batch_->DownloadFiles().size());
    StopAndWait();
    // A check that ended while the run was being stopped may have verified the last file:
    // then nothing was interrupted.
    const bool stopped =
        end_.Code == QLatin1String("interrupted") || end_.Code == QLatin1String("time-limit");
    if (stopped && files > 0 && verified_ == files) {
        end_ = WithSkippedEntries(TRunEnd{
            ExitOk, QString(), Cli::tr("%n files complete and verified", nullptr, files), {}});
        end_.Verified = verifiedNames_;
        exit_ = end_.Exit;
    }
    return *exit_;
}

TRunEnd GetSession::WithSkippedEntries(TRunEnd end) const {
    const auto& skipped = batch_ ? batch_->MalformedEntries() : std::vector<MalformedListEntry>();
    if (skipped.empty() || (end.Exit != ExitOk && end.Exit != ExitFailure))
        return end;
    if (end.Exit == ExitOk) {
        end.Exit = ExitFailure;
        end.Code = QStringLiteral("malformed-entries");
        end.Message += Cli::tr("; %n malformed entries of the list were skipped", nullptr,
                               int(skipped.size()));
    }
    for (const MalformedListEntry& entry : skipped)
        end.Failures.push_back(
            {entry.Text, MalformedEntryCode(entry.Why), DescribeMalformedEntry(entry)});
    return end;
}

void GetSession::Finish(TRunEnd end) {
    if (exit_)
        return;
    end = WithSkippedEntries(std::move(end));
    end.Verified = verifiedNames_;
    exit_ = end.Exit;
    end_ = std::move(end);
    if (batch_ && batch_->State() == TBatchState::Downloading)
        batch_->PauseDownloading();
    loop_.quit();
}

void GetSession::Finish(int code, const QString& why, const QString& message) {
    Finish(TRunEnd{code, why, message, {}});
}

void GetSession::Interrupt(int exitCode) {
    if (!batch_ || batch_->DownloadFiles().empty()) {
        Finish(exitCode, QStringLiteral("interrupted"),
               Cli::tr("interrupted while loading the list"));
        return;
    }
    Finish(exitCode, QStringLiteral("interrupted"), Cli::tr("interrupted; %1").arg(WhatStays()));
}

QString GetSession::WhatStays() const {
    const QString folder = QDir::toNativeSeparators(options_.Folder);
    for (const auto& task : batch_->DownloadFiles()) {
        if (task->HasFinished() || !task->HasSafeFileName())
            continue;
        const QFileInfo onDisk(task->FileName);
        if (onDisk.isFile() && onDisk.size() > 0 &&
            (!task->SizeKnown || onDisk.size() != task->TotalSize))
            return Cli::tr("the partial files stay in %1 and the next vorn get resumes them")
                .arg(folder);
    }
    return Cli::tr("no partial file is left in %1; the next vorn get fetches what is missing")
        .arg(folder);
}

void GetSession::TimeIsUp() {
    const qint64 ms = options_.MaxTime ? options_.MaxTime->count() : 0;
    const QString limit = QString::number(double(ms) / 1000, 'g', 6);
    if (!batch_ || batch_->DownloadFiles().empty()) {
        Finish(ExitTimeLimit, QStringLiteral("time-limit"),
               Cli::tr("--max-time %1 s passed while loading the list").arg(limit));
        return;
    }
    Finish(ExitTimeLimit, QStringLiteral("time-limit"),
           Cli::tr("--max-time %1 s passed; %2").arg(limit, WhatStays()));
}

TBatchOptions GetSession::MakeBatchOptions() const {
    TBatchOptions batchOptions;
    batchOptions.SaveFolder = options_.Folder;
    batchOptions.ListUrl = options_.ListUrl;
    batchOptions.ListSettings = options_.ListSettings;
    batchOptions.RetryLimit = options_.Retries;
    ApplyTransferSettings(options_.Pace, batchOptions);
    batchOptions.DigestWhileWriting = options_.Check;
    batchOptions.CheckEachFile = options_.Check;
    if (options_.RetryInterval)
        batchOptions.RetryInterval = *options_.RetryInterval;
    // One copy for every task: a big list has many.
    const auto files = std::make_shared<const HttpSettings>(options_.FileSettings);
    batchOptions.ConfigureTask = [files](DFile& task) { task.SetHttpSettings(files); };
    return batchOptions;
}

TBatchEvents GetSession::MakeEvents() {
    TBatchEvents events;
    events.ListLoaded = [this] { ListLoaded(); };
    events.ProgressChanged = [this] { dirty_ = true; };
    events.AttemptEnded = [this](DFile* f) { AttemptEnded(f); };
    events.DownloadsComplete = [this] { DownloadsComplete(); };
    // A mismatch is said by the end's check, with the other failures.
    events.ArrivalChecked = [this](DFile* f) {
        if (f->CheckMD5Result && !exit_)
            out_.Verified(*f);
    };
    events.FileChecked = [this](DFile* f, int checked, int total) {
        FileChecked(f, checked, total);
    };
    events.ChecksDone = [this](int failed) { ChecksDone(failed); };
    events.CannotProgress = [this](TBatchProblem problem) { CannotProgress(problem); };
    events.Idle = [this] {
        if (waitingForIdle_)
            waitingForIdle_->quit();
    };
    // A stall is said once; the run goes on by itself when a thread is made.
    events.NoThread = [this](bool waiting) {
        if (waiting && !exit_)
            out_.Waiting(NoThreadCode(), DescribeNoThread());
    };
    events.OpenInstaller = [this](const QString& path) { OpenInstaller(path); };
    events.InstallerRejected = [this](DFile* f) { InstallerRejected(f); };
    events.Finished = [this] { Finished(); };
    events.ServerChanged = [this](DFile* f, const TServerMove& move) {
        if (exit_)
            return;
        const QString failure = FailureReason(*f, ProxyFor(f->Url(), options_.FileSettings));
        out_.ServerChanged(*f, move, ServerMoveCode(move, f->LastAttempt()),
                           DescribeServerMove(SavedLineName(*f), move, failure));
    };
    return events;
}

std::optional<std::chrono::seconds> GetSession::RetryIn(const DFile& f, bool gaveUp) const {
    const auto due = batch_->RetryDue(f);
    if (!due || gaveUp)
        return std::nullopt;
    const auto left = std::chrono::ceil<std::chrono::seconds>(*due - batch_->Clock().Now());
    return std::max(std::chrono::seconds(0), left);
}

void GetSession::AttemptEnded(DFile* f) {
    // The batch schedules a retry before it reports the attempt, and none for a file that
    // ran out of retries.
    const bool gaveUp = batch_->IsGivenUp(*f);
    const QString proxy = ProxyFor(f->Url(), options_.FileSettings);
    if (batch_->MovesAtOnce(*f))
        out_.MovesOn(*f, batch_->Failures(f), proxy);
    else
        out_.Attempt(*f, batch_->Failures(f), RetryIn(*f, gaveUp), proxy);
}

// Why the list could not be used, with its address and the proxy asked for it.
QString GetSession::ListTrouble() const {
    const SignatureVerdict signature = batch_->ListSignature();
    QString text;
    if (signature != SignatureVerdict::NotChecked && signature != SignatureVerdict::Valid)
        text = Cli::tr("the list %1 is refused: %2")
                   .arg(options_.ListUrl, DescribeSignature(signature));
    else if (batch_->ListSignatureUnanswered())
        text = Cli::tr("cannot load the list's signature %1: %2")
                   .arg(options_.ListUrl + QStringLiteral(".sig"),
                        DescribeHttpFailure(batch_->ListOutcome()));
    else
        text = Cli::tr("cannot load the list %1: %2")
                   .arg(options_.ListUrl, batch_->ListOutcome().Status == HttpStatus::TooLarge
                                              ? DescribeListOverLimit()
                                              : DescribeHttpFailure(batch_->ListOutcome()));
    // `vorn get URL` with a file's address read as a server's: the list's path went after
    // the file's name.
    const QString listPath = QLatin1String(DownloadListPath);
    const QUrl asked(options_.ListUrl);
    if (signature == SignatureVerdict::NotChecked && !batch_->ListOutcome().Ok() &&
        asked.path().endsWith(listPath)) {
        const QString server = asked.path().chopped(listPath.size());
        const QString last = server.section(QLatin1Char('/'), -1);
        if (last.contains(QLatin1Char('.')) && !last.endsWith(QLatin1Char('.')))
            text += Cli::tr(" (%1 names a file, not a list page or its server: vorn get takes the "
                            "list page's address or the server's)")
                        .arg(options_.ListUrl.chopped(listPath.size()));
    }
    // A page of malformed entries alone names no file: the first one says why.
    const auto& skipped = batch_->MalformedEntries();
    if (!skipped.empty())
        text += Cli::tr(" (%n malformed entries; %1)", nullptr, int(skipped.size()))
                    .arg(DescribeMalformedEntry(skipped.front()));
    const QString proxy = ProxyFor(options_.ListUrl, options_.ListSettings);
    text += ProxyNote(batch_->ListOutcome(), proxy);
    return text;
}

void GetSession::ListLoaded() {
    if (exit_)
        return;
    if (batch_->ListOutcome().Ok()) {
        out_.Start(options_.ListUrl, int(batch_->DownloadFiles().size()), options_.Folder);
        if (batch_->MirrorsRefused() != MirrorsRefusal::None)
            out_.Mirrors(
                {}, QStringLiteral("mirrors:") + MirrorsRefusalCode(batch_->MirrorsRefused()),
                DescribeMirrorsRefusal(batch_->MirrorsRefused(), batch_->MirrorsProblem()));
        else if (!batch_->Mirrors().Empty())
            out_.Mirrors(batch_->Mirrors().Mirrors, QString(), QString());
        if (batch_->Connections() < options_.Pace.MaxConnections.value_or(1))
            Err(Cli::tr("the publisher allows at most %1 connections for one file\n")
                    .arg(batch_->Connections()));
        for (const MalformedListEntry& entry : batch_->MalformedEntries())
            out_.SkippedEntry(entry);
        return;
    }
    // A list whose signature does not hold is refused as a whole, with the reason.
    const SignatureVerdict signature = batch_->ListSignature();
    const bool refused =
        signature != SignatureVerdict::NotChecked && signature != SignatureVerdict::Valid;
    const QString code = refused
                             ? ProblemCode(TBatchProblem::ListSignature, batch_->ListOutcome()) +
                                   QLatin1Char(':') + SignatureCode(signature)
                         : batch_->ListSignatureUnanswered()
                             ? QStringLiteral("no-signature:") + FailureCode(batch_->ListOutcome())
                             : ProblemCode(TBatchProblem::NoList, batch_->ListOutcome());
    const QString reason = ListTrouble();
    out_.ListFailed(code, reason);
    Finish(ExitNoList, code, reason);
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
    if (checked == 1) { // a check after a repair reports every file again
        verified_ = 0;
        verifiedNames_.clear();
        badDigests_.clear();
    }
    checking_ = true;
    dirty_ = true;
    const bool deleted = !f->CheckMD5Result && !QFileInfo::exists(f->FileName);
    if (f->CheckMD5Result) {
        ++verified_;
        verifiedNames_.append(SavedName(*f));
    } else if (!f->UpdatePending()) { // else repaired next, and checked again
        badDigests_.push_back(
            {SavedName(*f),
             deleted ? QStringLiteral("digest-mismatch") : QStringLiteral("unreadable"),
             DescribeDigestFault(deleted)});
    }
    out_.Checked(*f, deleted, checked, total);
}

void GetSession::ChecksDone(int failed) {
    dirty_ = true;
    Redraw(); // every check counted
    if (!givenUp_.empty()) {
        // The files that gave up and those whose digest failed, and which are verified.
        std::vector<TFileFailure> failures = givenUp_;
        failures.insert(failures.end(), badDigests_.begin(), badDigests_.end());
        const int files = int(batch_->DownloadFiles().size());
        QString message = Cli::tr("%1 of %n files failed", nullptr, files).arg(failures.size());
        if (verified_ > 0)
            message += Cli::tr("; the other %n are complete and verified; run vorn get again "
                               "to fetch the rest",
                               nullptr, verified_);
        Finish(TRunEnd{ExitFailure, QStringLiteral("files-failed"), message, failures});
        return;
    }
    if (failed > 0)
        Finish(TRunEnd{ExitFailure, QStringLiteral("digest-failed"),
                       Cli::tr("%1 of %n files failed the digest check and were deleted; run "
                               "vorn get again to fetch them",
                               nullptr, int(batch_->DownloadFiles().size()))
                           .arg(failed),
                       badDigests_});
}

// Each file that gave up: its last failure, and the retries it had.
std::vector<TFileFailure> GetSession::GivenUpFiles() const {
    std::vector<TFileFailure> files;
    for (const DFile* task : batch_->GivenUp()) {
        const TAttemptEnd end = task->LastAttempt();
        QString reason = FailureReason(*task, ProxyFor(task->Url(), options_.FileSettings));
        // A retry was due when the limit stopped it; a refused name never had one.
        if (end.WorthRetrying)
            reason = Cli::tr("%1 (gave up after %n retries)", nullptr, batch_->Failures(task) - 1)
                         .arg(reason);
        files.push_back({SavedName(*task), FailureCode(end), reason});
    }
    return files;
}

void GetSession::CannotProgress(TBatchProblem problem) {
    if (problem == TBatchProblem::None) {
        // Every file that could still complete has: the others gave up.
        const std::vector<TFileFailure> failed = GivenUpFiles();
        const int files = int(batch_->DownloadFiles().size());
        const int complete = files - int(failed.size());
        if (options_.Check && complete > 0) {
            // The others are checked as after a whole batch (their kept digests make that
            // cheap); ChecksDone then ends the run with both.
            givenUp_ = failed;
            QMetaObject::invokeMethod(
                &loop_,
                [this] {
                    if (!exit_)
                        batch_->CheckDigests();
                },
                Qt::QueuedConnection);
            return;
        }
        QString message = Cli::tr("%1 of %n files failed", nullptr, files).arg(failed.size());
        if (complete > 0)
            message += Cli::tr("; the other %n are complete (not checked); run vorn get again "
                               "to fetch the rest",
                               nullptr, complete);
        Finish(TRunEnd{ExitFailure, QStringLiteral("files-failed"), message, failed});
        return;
    }
    if (problem == TBatchProblem::NoList || problem == TBatchProblem::ListSignature)
        return; // ListLoaded has reported it
    const QString code = ProblemCode(problem, batch_->ListOutcome());
    const QString reason =
        DescribeBatchProblem(problem, batch_->ListOutcome(), batch_->BytesShort(), options_.Folder);
    out_.Problem(code, reason);
    Finish(ExitFailure, code, reason);
}

void GetSession::InstallerRejected(DFile* f) {
    Finish(
        TRunEnd{ExitFailure,
                QStringLiteral("installer-rejected"),
                Cli::tr("%1: the installer failed its digest check and was deleted; run vorn "
                        "get again to fetch it")
                    .arg(SavedName(*f)),
                {{SavedName(*f), QStringLiteral("digest-mismatch"), DescribeDigestFault(true)}}});
}

void GetSession::Finished() {
    const int files = int(batch_->DownloadFiles().size());
    if (!installerTrouble_.isEmpty())
        Finish(ExitFailure, QStringLiteral("open-failed"), installerTrouble_);
    else
        Finish(ExitOk, QString(),
               options_.Check ? Cli::tr("%n files complete and verified", nullptr, files)
                              : Cli::tr("%n files complete (not checked)", nullptr, files));
}

void GetSession::OpenInstaller(const QString& path) {
    if (exit_)
        return; // the run ended with files that gave up: no installer opens without them
    if (!options_.Open) {
        out_.Installer(path, false, QString());
        return;
    }
    const std::optional<QString> trouble = vorn::cli::OpenInstaller(path);
    if (trouble)
        installerTrouble_ = *trouble;
    out_.Installer(path, !trouble, trouble.value_or(QString()));
}

void GetSession::Redraw() {
    if (!dirty_ || !batch_)
        return;
    dirty_ = false;
    // The last check reports with the batch already Ready: its count still shows. A batch
    // that ended with files refused is not complete: the run stops there, as at a pause.
    TBatchState state = checking_ ? TBatchState::Checking : batch_->State();
    if (state == TBatchState::Prompting && !batch_->GivenUp().empty())
        state = TBatchState::Paused;
    out_.Progress(batch_->Progress(), state, batch_->FinishedMD5FileCount(), batch_->CheckTotal());
}

// The attempts stopped by the pause still report (their bytes stay for the next run):
// the batch is destroyed, which waits for every worker, once it says it is idle.
void GetSession::StopAndWait() {
    if (batch_->State() == TBatchState::Downloading)
        batch_->PauseDownloading();
    // A check has nothing to keep: the batch's end stops the running ones between two
    // blocks instead of hashing the rest of a file (seconds per gigabyte).
    const bool checking = batch_->State() == TBatchState::Checking;
    if (!checking && batch_->IsBusy() && !batch_->DownloadFiles().empty()) {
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
    // From here Ctrl-C (or a signal, or the console's close) stops the run cleanly, with
    // the exit code of an interruption.
    const StopSignals stopper([&](int exitCode) { run.Interrupt(exitCode); });
    const int code = run.Run();
    out.Done(run.End());
    return code;
}

} // namespace vorn::cli
