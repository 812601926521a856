#include "uCliGet.h"

#include "uCliCommon.h"
#include "uDFile.h"
#include "uDownloadBatch.h"
#include "uPlayerWords.h"
#include "uDownloadList.h"
#include "uIniFile.h"
#include "uServerConfig.h"
#include "uSignalPipe.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

namespace vorn::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The live line and the JSON progress are redrawn at most this often.
constexpr std::chrono::milliseconds RedrawInterval{100};

enum class OutputMode { Terminal, Plain, Json };

QString NameOf(const DFile& task) {
    return QFileInfo(task.FileName).fileName();
}

qint64 SecondsUntil(Clock::time_point at, Clock::time_point now) {
    return std::max<qint64>(0, std::chrono::ceil<std::chrono::seconds>(at - now).count());
}

const char* ResultWord(TAttemptResult result) {
    switch (result) {
    case TAttemptResult::Completed:
        return "completed";
    case TAttemptResult::NothingToFetch:
        return "already-complete";
    case TAttemptResult::Paused:
        return "paused";
    case TAttemptResult::Failed:
        return "failed";
    case TAttemptResult::NotRun:
        break;
    }
    return "not-run";
}

const char* StateWord(TBatchState state) {
    switch (state) {
    case TBatchState::Ready:
        return "ready";
    case TBatchState::Downloading:
        return "downloading";
    case TBatchState::Paused:
        return "paused";
    case TBatchState::Prompting:
        return "complete";
    case TBatchState::Checking:
        return "checking";
    }
    return "unknown";
}

// Everything `vorn get` tells its reader, in one of the three forms.
class Reporter {
public:
    explicit Reporter(OutputMode mode) : mode_(mode) {}

    void Start(const QString& listUrl, int files, const QString& folder) {
        if (mode_ == OutputMode::Json) {
            Json({{QStringLiteral("event"), QStringLiteral("start")},
                  {QStringLiteral("list"), listUrl},
                  {QStringLiteral("files"), files},
                  {QStringLiteral("folder"), folder}});
            return;
        }
        Line(QStringLiteral("list: %1 files from %2").arg(files).arg(listUrl));
        Line(QStringLiteral("folder: %1").arg(folder));
    }

    void Attempt(const DFile& task, int failures) {
        const TAttemptEnd end = task.LastAttempt();
        const QString folder = QFileInfo(task.FileName).absolutePath();
        const auto now = Clock::now();
        if (mode_ == OutputMode::Json) {
            QJsonObject o{{QStringLiteral("event"), QStringLiteral("attempt")},
                          {QStringLiteral("file"), NameOf(task)},
                          {QStringLiteral("result"), QLatin1String(ResultWord(end.Result))},
                          {QStringLiteral("bytes"), task.CurrentSize.load()},
                          {QStringLiteral("size"), task.TotalSize.load()}};
            if (end.Result == TAttemptResult::Failed) {
                o.insert(QStringLiteral("reason"), DescribeFailure(end, folder));
                o.insert(QStringLiteral("failures"), failures);
                if (end.RetryArmed)
                    o.insert(QStringLiteral("retryInSeconds"), SecondsUntil(end.RetryAt, now));
            }
            Json(o);
            return;
        }
        if (mode_ == OutputMode::Terminal) {
            // The live line carries the rest; a problem gets a line of its own.
            if (end.Result == TAttemptResult::Failed)
                Line(DescribeTaskProblem(task, failures, now));
            return;
        }
        QString text = NameOf(task) + QStringLiteral(": ");
        switch (end.Result) {
        case TAttemptResult::Completed:
            text += QStringLiteral("completed");
            break;
        case TAttemptResult::NothingToFetch:
            text += QStringLiteral("already complete");
            break;
        case TAttemptResult::Paused:
            text += QStringLiteral("paused at %1 of %2 bytes")
                        .arg(task.CurrentSize.load())
                        .arg(task.TotalSize.load());
            break;
        case TAttemptResult::Failed:
            text += QStringLiteral("failed: ") + DescribeFailure(end, folder);
            text += end.RetryArmed ? QStringLiteral("; retry in %1 s (failure %2)")
                                         .arg(SecondsUntil(end.RetryAt, now))
                                         .arg(failures)
                                   : QStringLiteral("; not retried");
            break;
        case TAttemptResult::NotRun:
            return;
        }
        Line(text);
    }

    // The live line, or a progress object; nothing in plain lines.
    void Progress(const TBatchProgress& p, TBatchState state, int checked, int checkTotal) {
        if (mode_ == OutputMode::Json) {
            QJsonObject o{{QStringLiteral("event"), QStringLiteral("progress")},
                          {QStringLiteral("state"), QLatin1String(StateWord(state))},
                          {QStringLiteral("filesDone"), p.FilesDone},
                          {QStringLiteral("files"), p.Files},
                          {QStringLiteral("bytes"), p.CurrentFileSize},
                          {QStringLiteral("totalBytes"), p.TotalFileSize},
                          {QStringLiteral("allSizesKnown"), p.AllSizesKnown},
                          {QStringLiteral("bytesPerSecond"), std::round(p.BytesPerSecond)}};
            if (p.Remaining)
                o.insert(QStringLiteral("remainingSeconds"), qint64(p.Remaining->count()));
            if (state == TBatchState::Checking) {
                o.insert(QStringLiteral("checked"), checked);
                o.insert(QStringLiteral("checkTotal"), checkTotal);
            }
            Json(o);
            return;
        }
        if (mode_ != OutputMode::Terminal)
            return;
        int percent = 0;
        QString bytes; // left out first when the line is too long
        QString words;
        if (state == TBatchState::Checking && checkTotal == 0) {
            // Without the check of every file, the installer alone is checked.
            percent = 100;
            words = QStringLiteral("正在校验安装程序");
        } else if (state == TBatchState::Checking) {
            percent = checkTotal > 0 ? checked * 100 / checkTotal : 0;
            words = QStringLiteral("正在校验 %1/%2 个文件").arg(checked).arg(checkTotal);
        } else {
            percent = p.TotalFileSize > 0 ? int(p.CurrentFileSize * 100 / p.TotalFileSize) : 0;
            bytes = FormatBytes(p.CurrentFileSize) + QStringLiteral(" / ") +
                    FormatBytes(p.TotalFileSize) + QStringLiteral("  ");
            words = DescribeProgress(p);
        }
        // One column short of the width: a line that fills the last column wraps on
        // some terminals, and \r then returns to the wrong row. The bar's width depends
        // on the terminal only, so it does not jump as the words change.
        const int columns = TerminalColumns(1) - 1;
        const int barWidth = std::clamp(columns / 5, 10, 30);
        const int filled = barWidth * std::clamp(percent, 0, 100) / 100;
        const QString head = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                             QString(barWidth - filled, QLatin1Char('.')) + QLatin1Char(']') +
                             QStringLiteral(" %1%  ").arg(percent, 3);
        QString line = head + bytes + words;
        if (DisplayWidth(line) > columns)
            line = head + words;
        live_ = CutToWidth(line, columns);
        Out(QStringLiteral("\r") + live_ + QStringLiteral("\x1b[K"));
    }

    void Checked(const DFile& task, bool deleted, int checked, int total) {
        const bool ok = task.CheckMD5Result;
        if (mode_ == OutputMode::Json) {
            Json({{QStringLiteral("event"), QStringLiteral("checked")},
                  {QStringLiteral("file"), NameOf(task)},
                  {QStringLiteral("ok"), ok},
                  {QStringLiteral("deleted"), deleted},
                  {QStringLiteral("checked"), checked},
                  {QStringLiteral("total"), total}});
            return;
        }
        if (mode_ == OutputMode::Terminal) {
            if (!ok)
                Line(NameOf(task) + (deleted ? QStringLiteral("：MD5 校验失败，已删除")
                                             : QStringLiteral("：MD5 校验失败，无法读取文件")));
            return;
        }
        Line(NameOf(task) + (ok        ? QStringLiteral(": digest ok")
                             : deleted ? QStringLiteral(": digest bad, deleted")
                                       : QStringLiteral(": digest not checked, cannot read")));
    }

    void Problem(const QString& reason) {
        if (mode_ == OutputMode::Json)
            Json({{QStringLiteral("event"), QStringLiteral("problem")},
                  {QStringLiteral("reason"), reason}});
        else
            Line(QStringLiteral("problem: ") + reason);
    }

    void Installer(const QString& path, bool opened, const QString& trouble) {
        if (mode_ == OutputMode::Json) {
            QJsonObject o{{QStringLiteral("event"), QStringLiteral("installer")},
                          {QStringLiteral("file"), path},
                          {QStringLiteral("opened"), opened}};
            if (!trouble.isEmpty())
                o.insert(QStringLiteral("reason"), trouble);
            Json(o);
            return;
        }
        Line(QStringLiteral("installer: ") + path +
             (opened ? QStringLiteral(" (verified, opened)")
              : trouble.isEmpty()
                  ? QStringLiteral(" (verified; --open opens it)")
                  : QStringLiteral(" (verified, not opened: ") + trouble + QLatin1Char(')')));
    }

    void Done(int exit, const QString& message) {
        if (mode_ == OutputMode::Json) {
            Json({{QStringLiteral("event"), QStringLiteral("done")},
                  {QStringLiteral("exit"), exit},
                  {QStringLiteral("message"), message}});
            return;
        }
        if (mode_ == OutputMode::Terminal && !live_.isEmpty()) {
            Out(QStringLiteral("\r") + live_ + QStringLiteral("\x1b[K\n"));
            live_.clear();
        }
        Line(QStringLiteral("done: ") + message);
    }

private:
    void Line(const QString& text) {
        if (mode_ == OutputMode::Terminal && !live_.isEmpty()) {
            // The line goes above the live line, which the next redraw puts back.
            Out(QStringLiteral("\r\x1b[K") + text + QLatin1Char('\n') + live_);
            return;
        }
        Out(text + QLatin1Char('\n'));
    }

    static void Json(const QJsonObject& object) {
        Out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) +
            QLatin1Char('\n'));
    }

    OutputMode mode_;
    QString live_; // the live line as last drawn; empty when none is on screen
};

struct GetOptions {
    QString ListUrl;
    QString Folder; // absolute, with a trailing separator
    bool Check = true;
    bool Open = false;
    std::optional<int> Retries;
    std::optional<std::chrono::milliseconds> RetryInterval;
};

// One run of `vorn get`: the batch, its events, and the decision of how it ends.
class GetSession {
public:
    GetSession(GetOptions options, Reporter& out) : options_(std::move(options)), out_(out) {}

    int Run(std::vector<DownloadListEntry> entries, vorn::HttpOutcome outcome) {
        TBatchOptions batchOptions;
        batchOptions.ListUrl = options_.ListUrl;
        if (options_.RetryInterval) {
            const auto interval = *options_.RetryInterval;
            batchOptions.ConfigureTask = [interval](DFile& task) {
                task.SetRetryInterval(interval);
            };
        }
        TBatchEvents events;
        events.ProgressChanged = [this] { dirty_ = true; };
        events.AttemptEnded = [this](DFile* f) { AttemptEnded(f); };
        events.DownloadsComplete = [this] {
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
        };
        events.FileChecked = [this](DFile* f, int checked, int total) {
            checking_ = true;
            checked_ = checked;
            checkTotal_ = total;
            dirty_ = true;
            out_.Checked(*f, !f->CheckMD5Result && !QFileInfo::exists(f->FileName), checked, total);
        };
        events.ChecksDone = [this](int failed) {
            dirty_ = true;
            Redraw(); // every check counted
            if (failed > 0)
                Finish(ExitFailure,
                       QStringLiteral("%1 of %2 files failed the digest check and were deleted; "
                                      "run vorn get again to fetch them")
                           .arg(failed)
                           .arg(batch_->DownloadFiles().size()));
        };
        events.Problem = [this](TBatchProblem problem) {
            const QString reason = DescribeBatchProblem(problem, batch_->ListOutcome(),
                                                        batch_->BytesShort(), options_.Folder);
            out_.Problem(reason);
            Finish(problem == TBatchProblem::NoList ? ExitNoList : ExitFailure, reason);
        };
        events.OpenInstaller = [this](const QString& path) { OpenInstaller(path); };
        events.InstallerRejected = [this](DFile* f) {
            Finish(ExitFailure,
                   NameOf(*f) + QStringLiteral(": the installer failed its digest check and was "
                                               "deleted; run vorn get again to fetch it"));
        };
        events.Finished = [this] {
            const int files = int(batch_->DownloadFiles().size());
            if (!installerTrouble_.isEmpty())
                Finish(ExitFailure, installerTrouble_);
            else
                Finish(ExitOk, options_.Check
                                   ? QStringLiteral("%1 files complete and verified").arg(files)
                                   : QStringLiteral("%1 files complete (not checked)").arg(files));
        };

        batch_ = std::make_unique<TDownloadBatch>(std::move(entries), std::move(outcome),
                                                  batchOptions, events);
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

    // Ends the run with `code`, unless it has already ended. Owner's thread.
    void Finish(int code, const QString& message) {
        if (exit_)
            return;
        exit_ = code;
        message_ = message;
        if (batch_ && batch_->State() == TBatchState::Downloading)
            batch_->PauseDownloading();
        loop_.quit();
    }

    const QString& Message() const { return message_; }

private:
    void AttemptEnded(DFile* f) {
        const int failures = batch_->Failures(f);
        out_.Attempt(*f, failures);
        if (exit_)
            return;
        const TAttemptEnd end = f->LastAttempt();
        if (end.Result == TAttemptResult::Failed && options_.Retries &&
            failures > *options_.Retries) {
            Finish(ExitFailure,
                   NameOf(*f) + QStringLiteral(": ") +
                       DescribeFailure(end, QFileInfo(f->FileName).absolutePath()) +
                       QStringLiteral(" (gave up after %1 retries)").arg(*options_.Retries));
            return;
        }
        // A file that failed without a retry (a refused name) never completes: once
        // nothing else is pending the batch cannot end by itself.
        if (batch_->State() != TBatchState::Downloading)
            return;
        QStringList dead;
        bool pending = false;
        for (const auto& task : batch_->DownloadFiles()) {
            if (task->HasFinished)
                continue;
            const TAttemptEnd e = task->LastAttempt();
            if (e.Result == TAttemptResult::Failed && !e.RetryArmed)
                dead.append(NameOf(*task) + QStringLiteral(": ") +
                            DescribeFailure(e, QFileInfo(task->FileName).absolutePath()));
            else
                pending = true;
        }
        if (!dead.isEmpty() && !pending)
            Finish(ExitFailure, dead.join(QStringLiteral("; ")));
    }

    void OpenInstaller(const QString& path) {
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

    void Redraw() {
        if (!dirty_ || !batch_)
            return;
        dirty_ = false;
        // The last check reports with the batch already Ready: its count still shows.
        const TBatchState state = checking_ ? TBatchState::Checking : batch_->State();
        out_.Progress(batch_->Progress(), state, checked_, checkTotal_);
    }

    // The attempts stopped by the pause still report (their bytes stay for the next
    // run); then the batch is destroyed, which waits for every worker.
    void StopAndWait() {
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
        // A finished batch counts its files as not done again, ready for the next one:
        // its last drawing stands.
        if (dirty_ && batch_->State() != TBatchState::Ready)
            Redraw();
        batch_.reset();
    }

    GetOptions options_;
    Reporter& out_;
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

// The save folder: --dir, else the SavePath of the settings file next to the program,
// else the current folder; absolute, with a trailing separator.
QString SaveFolder(const QString& option) {
    QString folder = option;
    if (folder.isEmpty())
        folder = ReadIniString(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                                   QLatin1String(SettingsFileName),
                               QStringLiteral("Setting"), QStringLiteral("SavePath"), QString());
    if (folder.isEmpty())
        folder = QDir::currentPath();
    folder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

} // namespace

int RunGet(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Downloads every file of the publisher's list into a folder, resuming "
                       "partial files, retrying failures, then checks the MD5 digests.\n"
                       "Exit codes: 0 every file complete (and verified), 1 failure (a digest "
                       "failed, retries ran out, the folder cannot be written), 2 usage "
                       "error, 3 the list could not be loaded, 130 interrupted (partial files "
                       "stay; the next run resumes them)."));
    const QCommandLineOption server = ServerOption();
    const QCommandLineOption dir(QStringLiteral("dir"),
                                 QStringLiteral("Save folder; default: the SavePath of %1 next "
                                                "to the program, else the current folder.")
                                     .arg(QLatin1String(SettingsFileName)),
                                 QStringLiteral("DIR"));
    const QCommandLineOption noCheck(QStringLiteral("no-check"),
                                     QStringLiteral("Skip the MD5 check (the installer is still "
                                                    "checked before it is opened)."));
    const QCommandLineOption open(QStringLiteral("open"),
                                  QStringLiteral("Open the installer once its digest matched."));
    const QCommandLineOption retries(
        QStringLiteral("retries"),
        QStringLiteral("Give up after N automatic retries of one file (default: retry until "
                       "complete)."),
        QStringLiteral("N"));
    const QCommandLineOption retryInterval(
        QStringLiteral("retry-interval"),
        QStringLiteral("Seconds between a failure and its retry (default 10; for testing "
                       "mirrors)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("One JSON object per event on standard output."));
    parser.addOptions({server, dir, noCheck, open, retries, retryInterval, json});
    if (const auto code = ParseCommand(parser, arguments))
        return *code;
    const QString name = arguments.value(0);
    auto usage = [&](const QString& what) { return UsageError(name, what); };
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("unexpected argument '%1'")
                         .arg(parser.positionalArguments().constFirst()));

    GetOptions options;
    const QString base = PublisherServer(parser.value(server));
    if (base.isEmpty())
        return usage(QStringLiteral("the server must be an http or https address"));
    options.ListUrl = base + QLatin1String(DownloadListPath);
    options.Folder = SaveFolder(parser.value(dir));
    options.Check = !parser.isSet(noCheck);
    options.Open = parser.isSet(open);
    if (parser.isSet(retries)) {
        bool ok = false;
        const int n = parser.value(retries).toInt(&ok);
        if (!ok || n < 0)
            return usage(QStringLiteral("--retries wants a whole number of 0 or more"));
        options.Retries = n;
    }
    if (parser.isSet(retryInterval)) {
        bool ok = false;
        const double seconds = parser.value(retryInterval).toDouble(&ok);
        if (!ok || !(seconds > 0) || seconds > 24 * 3600)
            return usage(QStringLiteral("--retry-interval wants a number of seconds above 0"));
        options.RetryInterval =
            std::chrono::milliseconds(std::max<qint64>(1, qint64(seconds * 1000)));
    }
    const OutputMode mode = parser.isSet(json)          ? OutputMode::Json
                            : IsTerminal(STDOUT_FILENO) ? OutputMode::Terminal
                                                        : OutputMode::Plain;
    Reporter out(mode);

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

    // The list is fetched on a thread of its own so that a signal is heard meanwhile.
    DownloadListResult list;
    std::atomic<bool> fetched{false};
    std::thread fetch([&] {
        list = FetchDownloadList(options.ListUrl);
        fetched = true;
        QMetaObject::invokeMethod(
            &fetching, [&fetching] { fetching.quit(); }, Qt::QueuedConnection);
    });
    if (!fetched)
        fetching.exec();
    if (interrupted && !fetched) {
        // Nothing has been written yet, and the request cannot be stopped: leave now.
        out.Done(ExitInterrupted, QStringLiteral("interrupted while loading the list"));
        std::_Exit(ExitInterrupted);
    }
    fetch.join();
    if (interrupted) {
        out.Done(ExitInterrupted, QStringLiteral("interrupted while loading the list"));
        return ExitInterrupted;
    }
    if (!list.Outcome.Ok() || list.Entries.empty()) {
        vorn::HttpOutcome outcome = list.Outcome;
        if (outcome.Ok())
            outcome = {HttpStatus::BadAnswer, 0, QStringLiteral("the list names no file")};
        const QString reason =
            DescribeBatchProblem(TBatchProblem::NoList, outcome, 0, options.Folder);
        if (mode == OutputMode::Json)
            out.Problem(reason);
        else
            Err(reason + QLatin1Char('\n'));
        out.Done(ExitNoList, reason);
        return ExitNoList;
    }

    // Every task builds its file name from SavePath when the batch loads the list.
    SavePath = options.Folder;
    out.Start(options.ListUrl, int(list.Entries.size()), options.Folder);
    GetSession run(options, out);
    session = &run;
    const int code = run.Run(std::move(list.Entries), list.Outcome);
    session = nullptr;
    out.Done(code, run.Message());
    return code;
}

} // namespace vorn::cli
