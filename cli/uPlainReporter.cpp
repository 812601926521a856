/*
 * Writes attempts, progress and digest checks as plain text lines, worded by the shared Describe
 * functions. Failures go through ErrLine and the rest through Line, both inherited from
 * TLineReporter. lastProgress_ spaces out the progress lines only.
 */
#include "uCliCommon.h"
#include "uDFile.h"
#include "uGetReporters.h"
#include "uPlayerWords.h"

namespace vorn::cli {
namespace {

// Into a pipe the progress comes this often: a log shows that bytes arrive without being
// buried under them.
constexpr std::chrono::seconds PlainProgressInterval{5};

} // namespace

void TPlainReporter::Attempt(const DFile& task, int failures,
                             std::optional<std::chrono::seconds> retryIn, const QString& proxy) {
    const QString what = DescribeAttempt(task, failures, retryIn, proxy);
    if (what.isEmpty())
        return;
    const QString line = Cli::tr("%1: %2").arg(SavedLineName(task), what);
    task.LastAttempt().Result == TAttemptResult::Failed ? ErrLine(line) : Line(line);
}

void TPlainReporter::Progress(const TBatchProgress& progress, TBatchState state, int checked,
                              int checkTotal) {
    const auto now = std::chrono::steady_clock::now();
    // lastProgress_ starts at the reporter's construction, so the first progress line also waits
    // out the interval.
    if (now - lastProgress_ < PlainProgressInterval)
        return;
    // Comes before lastProgress_ is set: a report dropped for its state does not use up the
    // interval.
    if (state != TBatchState::Downloading && state != TBatchState::Checking)
        return;
    lastProgress_ = now;
    const TProgressWords w = DescribeProgressParts(progress, state, checked, checkTotal);
    QStringList parts{Cli::tr("%1%").arg(w.Percent)};
    for (const QString& part : {w.Bytes, w.Files, w.Speed, w.Remaining, w.Update})
        if (!part.isEmpty())
            parts.append(part);
    Line(Cli::tr("progress: %1").arg(parts.join(QStringLiteral(", "))));
}

void TPlainReporter::Checked(const DFile& task, bool deleted, int, int) {
    if (task.CheckMD5Result) {
        Line(Cli::tr("%1: %2").arg(SavedLineName(task), Cli::tr("digest ok")));
        return;
    }
    // Has to come before the verdict: a file kept for repair is not deleted and would otherwise be
    // reported as unreadable.
    if (task.UpdatePending()) {
        ErrLine(DescribeDigestRepair(SavedLineName(task)));
        return;
    }
    const QString verdict =
        deleted ? Cli::tr("digest bad, deleted") : Cli::tr("digest not checked, cannot read");
    ErrLine(Cli::tr("%1: %2").arg(SavedLineName(task), verdict));
}

} // namespace vorn::cli
