#include "uCliCommon.h"
#include "uDFile.h"
#include "uGetReporters.h"
#include "uPlayerWords.h"

#include <QFileInfo>

namespace vorn::cli {

void TPlainReporter::Attempt(const DFile& task, int failures) {
    const TAttemptEnd end = task.LastAttempt();
    QString text = SavedName(task) + QStringLiteral(": ");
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
        text += QStringLiteral("failed: ") +
                DescribeFailure(end, QFileInfo(task.FileName).absolutePath());
        text += end.RetryArmed ? QStringLiteral("; retry in %1 s (failure %2)")
                                     .arg(SecondsUntilRetry(end))
                                     .arg(failures)
                               : QStringLiteral("; not retried");
        break;
    case TAttemptResult::NotRun:
        return;
    }
    Line(text);
}

void TPlainReporter::Progress(const TBatchProgress&, TBatchState, int, int) {
    // A line per redraw would bury the events: a pipe gets the events only.
}

void TPlainReporter::Checked(const DFile& task, bool deleted, int, int) {
    QString verdict;
    if (task.CheckMD5Result)
        verdict = QStringLiteral(": digest ok");
    else if (deleted)
        verdict = QStringLiteral(": digest bad, deleted");
    else
        verdict = QStringLiteral(": digest not checked, cannot read");
    Line(SavedName(task) + verdict);
}

} // namespace vorn::cli
