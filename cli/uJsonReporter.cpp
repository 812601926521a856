/*
 * Turns each report of a `vorn get` run into one JSON object on a line of its own. Every reporting
 * method but ListFailed, which goes through Problem, starts from Event, adds its fields and hands
 * the object to Write. Fields that apply only in some cases, such as retryInSeconds or
 * remainingSeconds, are left out otherwise, so a reader has to test for them. The only state is
 * quiet_, and Progress alone looks at it; no call depends on an earlier one.
 */
#include "uCliCommon.h"
#include "uDFile.h"
#include "uFailureCodes.h"
#include "uGetReporters.h"
#include "uPlayerWords.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace vorn::cli {
namespace {

// The words of the JSON fields are part of the format scripts read: they never change
// with the language of the player's words.
const char* ResultWord(TAttemptResult result) {
    // No default label, so a compiler that warns about unhandled enumerators points here when one
    // is added. NotRun breaks out to the word after the switch, which also serves a value outside
    // the enumeration.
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

// Prompting goes out as "complete", not under its own name. A value without a case yields
// "unknown", so the field is never missing.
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

// QJsonObject keeps its keys sorted, so "event" is not the first field of the line: a problem
// comes out as {"code":...,"event":"problem","reason":...}. Readers have to parse the line, not
// match its beginning.
QJsonObject Event(const char* name) {
    return QJsonObject{{QStringLiteral("event"), QLatin1String(name)}};
}

} // namespace

void TJsonReporter::Start(const QString& listUrl, int files, const QString& folder) {
    QJsonObject o = Event("start");
    o.insert(QStringLiteral("list"), listUrl);
    o.insert(QStringLiteral("files"), files);
    o.insert(QStringLiteral("folder"), QDir::toNativeSeparators(folder));
    Write(o);
}

void TJsonReporter::SkippedEntry(const MalformedListEntry& entry) {
    QJsonObject o = Event("malformed-entry");
    o.insert(QStringLiteral("entry"), entry.Position);
    o.insert(QStringLiteral("text"), entry.Text);
    o.insert(QStringLiteral("code"), MalformedEntryCode(entry.Why));
    o.insert(QStringLiteral("reason"), DescribeMalformedEntry(entry));
    Write(o);
}

// A failed list has no event name of its own: only the code and reason tell it from any other
// problem.
void TJsonReporter::ListFailed(const QString& code, const QString& reason) {
    Problem(code, reason);
}

void TJsonReporter::Attempt(const DFile& task, int failures,
                            std::optional<std::chrono::seconds> retryIn, const QString& proxy) {
    // One copy of the attempt's end feeds the result, the oneStream reason, the failure code and
    // the gaveUp test, so these fields agree with each other.
    const TAttemptEnd end = task.LastAttempt();
    QJsonObject o = Event("attempt");
    o.insert(QStringLiteral("file"), SavedName(task));
    o.insert(QStringLiteral("result"), QLatin1String(ResultWord(end.Result)));
    o.insert(QStringLiteral("bytes"), task.CurrentSize());
    o.insert(QStringLiteral("size"), task.TotalSize.load());
    if (task.SourceUrl() != task.Url())
        o.insert(QStringLiteral("source"), task.SourceUrl()); // a mirror's
    if (const QString why = OneStreamReason(end); !why.isEmpty())
        o.insert(QStringLiteral("oneStream"), why);
    // The update's byte counts are written for a completed attempt only; after a failure or a
    // pause the plan is no account of what was done.
    if (const auto update = task.PlannedUpdate();
        update && end.Result == TAttemptResult::Completed) {
        o.insert(QStringLiteral("kept"), update->Kept);
        o.insert(QStringLiteral("fetched"), update->Fetch);
        o.insert(QStringLiteral("indexBytes"), update->IndexBytes);
    }
    if (end.Result == TAttemptResult::Failed) {
        o.insert(QStringLiteral("code"), FailureCode(end));
        o.insert(QStringLiteral("reason"), FailureReason(task, proxy));
        o.insert(QStringLiteral("failures"), failures);
        // Only a retry that will come is announced; a file that gave up says so.
        o.insert(QStringLiteral("retrying"), retryIn.has_value());
        // The optional itself is tested, not its count, so a retry in 0 s still counts as one.
        // With retryIn at 10 s the object gets retrying true and retryInSeconds 10; without it,
        // retrying is false, and gaveUp is added only if the failure was worth retrying.
        if (retryIn)
            o.insert(QStringLiteral("retryInSeconds"), qint64(retryIn->count()));
        else if (end.WorthRetrying)
            o.insert(QStringLiteral("gaveUp"), true);
    }
    Write(o);
}

void TJsonReporter::Mirrors(const QStringList& servers, const QString& code,
                            const QString& reason) {
    QJsonObject o = Event("mirrors");
    o.insert(QStringLiteral("servers"), QJsonArray::fromStringList(servers));
    // The code decides for both fields: a reason that came with an empty code would not be
    // written. The servers array is there either way, empty if there are none.
    if (!code.isEmpty()) {
        o.insert(QStringLiteral("code"), code);
        o.insert(QStringLiteral("reason"), reason);
    }
    Write(o);
}

void TJsonReporter::ServerChanged(const DFile& task, const TServerMove& move, const QString& code,
                                  const QString& reason) {
    QJsonObject o = Event("server");
    o.insert(QStringLiteral("file"), SavedName(task));
    o.insert(QStringLiteral("from"), move.From);
    o.insert(QStringLiteral("to"), move.To);
    o.insert(QStringLiteral("code"), code);
    o.insert(QStringLiteral("reason"), reason);
    Write(o);
}

void TJsonReporter::Progress(const TBatchProgress& p, TBatchState state, int checked,
                             int checkTotal) {
    // Quiet drops the progress events and nothing else; attempts, checks and the end are still
    // written.
    if (quiet_)
        return;
    QJsonObject o = Event("progress");
    o.insert(QStringLiteral("state"), QLatin1String(StateWord(state)));
    o.insert(QStringLiteral("filesDone"), p.FilesDone);
    o.insert(QStringLiteral("files"), p.Files);
    o.insert(QStringLiteral("bytes"), p.CurrentFileSize);
    o.insert(QStringLiteral("totalBytes"), p.TotalFileSize);
    o.insert(QStringLiteral("allSizesKnown"), p.AllSizesKnown);
    // Held to 0..1 and rounded to four decimals: 0.456789 becomes 4567.89, then 4568, and is
    // written as 0.4568.
    o.insert(QStringLiteral("done"), std::round(std::clamp(p.Done, 0.0, 1.0) * 10000) / 10000);
    o.insert(QStringLiteral("bytesPerSecond"), std::round(p.BytesPerSecond));
    // Left out when there is no estimate, so that a missing field is not taken for 0 seconds left.
    if (p.Remaining)
        o.insert(QStringLiteral("remainingSeconds"), qint64(p.Remaining->count()));
    if (state == TBatchState::Checking) {
        o.insert(QStringLiteral("checked"), checked);
        o.insert(QStringLiteral("checkTotal"), checkTotal);
    }
    Write(o);
}

void TJsonReporter::Verified(const DFile& task) {
    QJsonObject o = Event("verified");
    o.insert(QStringLiteral("file"), SavedName(task));
    Write(o);
}

void TJsonReporter::Checked(const DFile& task, bool deleted, int checked, int total) {
    QJsonObject o = Event("checked");
    o.insert(QStringLiteral("file"), SavedName(task));
    o.insert(QStringLiteral("ok"), bool(task.CheckMD5Result));
    o.insert(QStringLiteral("deleted"), deleted);
    o.insert(QStringLiteral("checked"), checked);
    o.insert(QStringLiteral("total"), total);
    // The pending repair is tested first, since it shares the code "digest-mismatch" with a
    // deleted file; the repairing field tells the two apart. Without a repair, `deleted` picks the
    // code: true means the digest was wrong, false that the file could not be read.
    if (!task.CheckMD5Result && task.UpdatePending()) {
        // Kept for its repair from the index, which follows in this run.
        o.insert(QStringLiteral("code"), QStringLiteral("digest-mismatch"));
        o.insert(QStringLiteral("reason"), DescribeDigestRepair(SavedName(task)));
        o.insert(QStringLiteral("repairing"), true);
    } else if (!task.CheckMD5Result) {
        o.insert(QStringLiteral("code"),
                 deleted ? QStringLiteral("digest-mismatch") : QStringLiteral("unreadable"));
        o.insert(QStringLiteral("reason"), DescribeDigestFault(deleted));
    }
    Write(o);
}

void TJsonReporter::Problem(const QString& code, const QString& reason) {
    QJsonObject o = Event("problem");
    o.insert(QStringLiteral("code"), code);
    o.insert(QStringLiteral("reason"), reason);
    Write(o);
}

void TJsonReporter::Waiting(const QString& code, const QString& reason) {
    QJsonObject o = Event("waiting");
    o.insert(QStringLiteral("code"), code);
    o.insert(QStringLiteral("reason"), reason);
    Write(o);
}

void TJsonReporter::Installer(const QString& path, bool opened, const QString& trouble) {
    QJsonObject o = Event("installer");
    o.insert(QStringLiteral("file"), QDir::toNativeSeparators(path));
    o.insert(QStringLiteral("opened"), opened);
    // An empty trouble means no code and no reason; `opened` is passed on as given and is not
    // derived from it.
    if (!trouble.isEmpty()) {
        o.insert(QStringLiteral("code"), QStringLiteral("open-failed"));
        o.insert(QStringLiteral("reason"), trouble);
    }
    Write(o);
}

void TJsonReporter::Done(const TRunEnd& end) {
    QJsonObject o = Event("done");
    o.insert(QStringLiteral("exit"), end.Exit);
    if (!end.Code.isEmpty())
        o.insert(QStringLiteral("code"), end.Code);
    o.insert(QStringLiteral("message"), end.Message);
    // Both arrays are written even when empty, so a script can loop over them without a test,
    // unlike the code above.
    QJsonArray failures;
    for (const TFileFailure& f : end.Failures)
        failures.append(QJsonObject{{QStringLiteral("file"), f.File},
                                    {QStringLiteral("code"), f.Code},
                                    {QStringLiteral("reason"), f.Reason}});
    o.insert(QStringLiteral("failures"), failures);
    o.insert(QStringLiteral("verified"), QJsonArray::fromStringList(end.Verified));
    Write(o);
}

// The compact form has no line breaks, and one inside a string is escaped as \n, so the newline
// added here is the only one and each line parses by itself.
void TJsonReporter::Write(const QJsonObject& object) {
    Out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) +
        QLatin1Char('\n'));
}

} // namespace vorn::cli
