#include "uGetReporter.h"

#include "uCliCommon.h"
#include "uDFile.h"
#include "uGetReporters.h"
#include "uPlayerWords.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

namespace vorn::cli {

std::unique_ptr<TGetReporter> MakeGetReporter(TOutputMode mode, bool quiet) {
    std::unique_ptr<TGetReporter> reporter;
    switch (mode) {
    case TOutputMode::Json:
        return std::make_unique<TJsonReporter>(quiet);
    case TOutputMode::Terminal:
        reporter = std::make_unique<TTerminalReporter>();
        break;
    case TOutputMode::Plain:
        reporter = std::make_unique<TPlainReporter>();
        break;
    }
    if (quiet)
        return std::make_unique<TQuietReporter>(std::move(reporter));
    return reporter;
}

QString ProxyNote(const HttpOutcome& outcome, const QString& proxy) {
    if (proxy.isEmpty())
        return QString();
    // The proxy's own failure names it; any other went through it.
    if (outcome.Cause == HttpCause::Proxy)
        return QLatin1Char(' ') + proxy;
    return Cli::tr(" (through the proxy %1)").arg(proxy);
}

QString FailureReason(const DFile& task, const QString& proxy) {
    const TAttemptEnd end = task.LastAttempt();
    QString reason = DescribeFailure(end, QFileInfo(task.FileName).absolutePath());
    if (end.Error == TTaskError::Http && !proxy.isEmpty())
        reason += ProxyNote(end.Http, proxy);
    return reason;
}

QString OneStreamReason(const TAttemptEnd& end) {
    if (!end.OneStream)
        return QString();
    return end.OneStream->Ok()
               ? Cli::tr("the server ignores ranges")
               : Cli::tr("the server answers ranges wrongly (%1)").arg(end.OneStream->Message);
}

namespace {

// The attempt's end, whatever server it used.
QString DescribeAttemptEnd(const DFile& task, int failures,
                           std::optional<std::chrono::seconds> retryIn, const QString& proxy) {
    const TAttemptEnd end = task.LastAttempt();
    switch (end.Result) {
    case TAttemptResult::Completed:
        if (const auto update = task.PlannedUpdate())
            return Cli::tr("completed, %1").arg(DescribeFileUpdate(update->Kept, update->Fetch));
        return Cli::tr("completed");
    case TAttemptResult::NothingToFetch:
        return Cli::tr("already complete");
    case TAttemptResult::Paused:
        return Cli::tr("paused at %1 of %2 bytes")
            .arg(task.CurrentSize())
            .arg(task.TotalSize.load());
    case TAttemptResult::Failed:
        break;
    case TAttemptResult::NotRun:
        return QString();
    }
    const QString reason = FailureReason(task, proxy);
    if (retryIn)
        return Cli::tr("failed: %1; retry in %2 s (failure %3)")
            .arg(reason)
            .arg(qint64(retryIn->count()))
            .arg(failures);
    // A retry was due when the limit stopped it; a name that can never be saved had none.
    if (end.WorthRetrying)
        return Cli::tr("failed: %1; gave up after %n retries", nullptr, failures - 1).arg(reason);
    return Cli::tr("failed: %1; not retried").arg(reason);
}

} // namespace

QString DescribeAttempt(const DFile& task, int failures,
                        std::optional<std::chrono::seconds> retryIn, const QString& proxy) {
    QString text = DescribeAttemptEnd(task, failures, retryIn, proxy);
    // Said by the one attempt that found it; the later ones take one stream without a word.
    if (const QString why = OneStreamReason(task.LastAttempt()); !why.isEmpty() && !text.isEmpty())
        text = Cli::tr("%1; over one connection: %2").arg(text, why);
    // Which server, when it is not the one the list names.
    if (text.isEmpty() || task.SourceUrl() == task.Url())
        return text;
    return Cli::tr("%1 (from %2)").arg(text, task.SourceUrl());
}

TProgressWords DescribeProgressParts(const TBatchProgress& p, TBatchState state, int checked,
                                     int checkTotal) {
    TProgressWords words;
    if (state == TBatchState::Checking && checkTotal == 0) {
        // Without the check of every file, the installer alone is checked.
        words.Percent = 100;
        words.Files = DescribeInstallerCheck();
        return words;
    }
    if (state == TBatchState::Checking) {
        words.Percent = checkTotal > 0 ? checked * 100 / checkTotal : 0;
        words.Files = DescribeChecking(checked, checkTotal);
        return words;
    }
    // The share the batch draws: it never falls, and stays below 100 % while a file is
    // missing.
    words.Percent = std::clamp(int(p.Done * 100), 0, 100);
    // Before any size has come, "0 bytes / 0 bytes" would say the files are empty: also
    // once a probe has run out of time and the file's own attempt asks again.
    if (p.TotalFileSize == 0 && (p.SizesAsked > 0 || (!p.AllSizesKnown && p.CurrentFileSize == 0)))
        words.Bytes = Cli::tr("asking for the sizes");
    else
        words.Bytes =
            Cli::tr("%1 / %2").arg(FormatBytes(p.CurrentFileSize), FormatBytes(p.TotalFileSize));
    words.Files = Cli::tr("%1/%n files", nullptr, p.Files).arg(p.FilesShown.value_or(p.FilesDone));
    if (p.BytesPerSecond > 0)
        words.Speed = Cli::tr("%1/s").arg(FormatBytes(qint64(p.BytesPerSecond)));
    if (p.Remaining)
        words.Remaining = Cli::tr("%1 left").arg(FormatDuration(*p.Remaining));
    if (p.Updates)
        words.Update = DescribeUpdates(*p.Updates);
    return words;
}

// ---------------------------------------------------------------------------------------
// What the text forms share.

void TLineReporter::Start(const QString& listUrl, int files, const QString& folder) {
    Line(Cli::tr("list: %n files from %1", nullptr, files).arg(listUrl));
    Line(Cli::tr("folder: %1").arg(QDir::toNativeSeparators(folder)));
}

void TLineReporter::SkippedEntry(const MalformedListEntry& entry) {
    // Standard error, as any failure: the run goes on with the other entries.
    ErrLine(Cli::tr("list: %1; skipped").arg(DescribeMalformedEntry(entry)));
}

void TLineReporter::ListFailed(const QString&, const QString& reason) {
    // Standard error: nothing was downloaded, and a script reading the output sees nothing
    // but this. The end says nothing more.
    ErrLine(reason);
    listFailed_ = true;
}

void TLineReporter::Problem(const QString&, const QString&) {
    // The end follows at once and says it.
}

void TLineReporter::Waiting(const QString& code, const QString& reason) {
    // Standard error: without it a stalled run would say nothing until interrupted.
    ErrLine(Cli::tr("waiting (%1): %2").arg(code, reason));
}

void TLineReporter::Installer(const QString& path, bool opened, const QString& trouble) {
    if (opened)
        Line(Cli::tr("installer: %1 (verified, opened)").arg(QDir::toNativeSeparators(path)));
    else if (trouble.isEmpty())
        Line(Cli::tr("installer: %1 (verified; --open opens it)")
                 .arg(QDir::toNativeSeparators(path)));
    else
        ErrLine(Cli::tr("installer: %1 (verified, not opened: %2)")
                    .arg(QDir::toNativeSeparators(path), trouble));
}

void TLineReporter::Mirrors(const QStringList& servers, const QString& code,
                            const QString& reason) {
    if (!code.isEmpty())
        ErrLine(reason); // the files still come, from the list's own server
    else
        Line(Cli::tr("mirrors: %1").arg(servers.join(QStringLiteral(", "))));
}

void TLineReporter::ServerChanged(const DFile&, const TServerMove&, const QString&,
                                  const QString& reason) {
    // Standard error: a server failed, or is slow, even though the file goes on elsewhere.
    ErrLine(reason);
}

void TLineReporter::Done(const TRunEnd& end) {
    if (listFailed_)
        return;
    // Success on standard output; any other end, and the files it names, on standard error.
    const auto say = [this, &end](const QString& text) {
        end.Exit == ExitOk ? Line(text) : ErrLine(text);
    };
    say(Cli::tr("done: %1").arg(end.Message));
    for (const TFileFailure& f : end.Failures)
        say(f.File.isEmpty() ? QStringLiteral("  ") + f.Reason // an empty entry of the list
                             : Cli::tr("  %1: %2").arg(LineName(f.File), f.Reason));
    // After a success every file is verified, as the message says; else which ones are.
    if (end.Exit != ExitOk && !end.Verified.isEmpty()) {
        QStringList names;
        for (const QString& name : end.Verified)
            names.append(LineName(name));
        say(Cli::tr("  verified: %1").arg(names.join(QStringLiteral(", "))));
    }
}

void TLineReporter::Line(const QString& text) {
    Out(text + QLatin1Char('\n'));
}

void TLineReporter::ErrLine(const QString& text) {
    Err(text + QLatin1Char('\n'));
}

// ---------------------------------------------------------------------------------------
// -q

void TQuietReporter::ListFailed(const QString& code, const QString& reason) {
    inner_->ListFailed(code, reason);
}

void TQuietReporter::Attempt(const DFile& task, int failures,
                             std::optional<std::chrono::seconds> retryIn, const QString& proxy) {
    if (task.LastAttempt().Result == TAttemptResult::Failed && !retryIn)
        inner_->Attempt(task, failures, retryIn, proxy);
}

void TQuietReporter::Checked(const DFile& task, bool deleted, int checked, int total) {
    if (!task.CheckMD5Result)
        inner_->Checked(task, deleted, checked, total);
}

void TQuietReporter::Problem(const QString& code, const QString& reason) {
    inner_->Problem(code, reason);
}

void TQuietReporter::Installer(const QString& path, bool opened, const QString& trouble) {
    if (!trouble.isEmpty())
        inner_->Installer(path, opened, trouble);
}

void TQuietReporter::Done(const TRunEnd& end) {
    if (end.Exit != ExitOk)
        inner_->Done(end);
}

} // namespace vorn::cli
