#include "uCliCommon.h"
#include "uDFile.h"
#include "uGetReporters.h"
#include "uPlayerWords.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace vorn::cli {
namespace {

// What the live line says: the bar's percentage, then the sizes (left out first when
// the line is too long) and the words.
struct LiveText {
    int Percent = 0;
    QString Bytes;
    QString Words;
};

LiveText DescribeLive(const TBatchProgress& p, TBatchState state, int checked, int checkTotal) {
    LiveText text;
    if (state == TBatchState::Checking && checkTotal == 0) {
        // Without the check of every file, the installer alone is checked.
        text.Percent = 100;
        text.Words = DescribeInstallerCheck();
    } else if (state == TBatchState::Checking) {
        text.Percent = checkTotal > 0 ? checked * 100 / checkTotal : 0;
        text.Words = DescribeChecking(checked, checkTotal);
    } else {
        text.Percent = p.TotalFileSize > 0 ? int(p.CurrentFileSize * 100 / p.TotalFileSize) : 0;
        text.Bytes = FormatBytes(p.CurrentFileSize) + QStringLiteral(" / ") +
                     FormatBytes(p.TotalFileSize) + QStringLiteral("  ");
        text.Words = DescribeProgress(p);
    }
    return text;
}

// The line for a terminal of `columns` columns: the bar, the sizes if they fit, the words.
QString LayOut(const LiveText& text, int columns) {
    // The bar's width depends on the terminal only, so it does not jump as the words change.
    const int barWidth = std::clamp(columns / 5, 10, 30);
    const int filled = barWidth * std::clamp(text.Percent, 0, 100) / 100;
    const QString head = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                         QString(barWidth - filled, QLatin1Char('.')) + QLatin1Char(']') +
                         QStringLiteral(" %1%  ").arg(text.Percent, 3);
    QString line = head + text.Bytes + text.Words;
    if (DisplayWidth(line) > columns)
        line = head + text.Words;
    return CutToWidth(line, columns);
}

} // namespace

void TTerminalReporter::Attempt(const DFile& task, int failures) {
    // The live line carries the rest; a problem gets a line of its own.
    if (task.LastAttempt().Result == TAttemptResult::Failed)
        Line(DescribeTaskProblem(task, failures, std::chrono::steady_clock::now()));
}

void TTerminalReporter::Progress(const TBatchProgress& progress, TBatchState state, int checked,
                                 int checkTotal) {
    // One column short of the width: a line that fills the last column wraps on some
    // terminals, and \r then returns to the wrong row.
    const int columns = TerminalColumns(STDOUT_FILENO) - 1;
    live_ = LayOut(DescribeLive(progress, state, checked, checkTotal), columns);
    Out(QStringLiteral("\r") + live_ + QStringLiteral("\x1b[K"));
}

void TTerminalReporter::Checked(const DFile& task, bool deleted, int, int) {
    if (!task.CheckMD5Result)
        Line(DescribeDigestFailure(SavedName(task), deleted));
}

void TTerminalReporter::Done(int exit, const QString& message) {
    // The live line stays as last drawn, and the end goes below it.
    if (!live_.isEmpty()) {
        Out(QStringLiteral("\r") + live_ + QStringLiteral("\x1b[K\n"));
        live_.clear();
    }
    TLineReporter::Done(exit, message);
}

void TTerminalReporter::Line(const QString& text) {
    if (live_.isEmpty()) {
        TLineReporter::Line(text);
        return;
    }
    // The line goes above the live line, which the next redraw puts back.
    Out(QStringLiteral("\r\x1b[K") + text + QLatin1Char('\n') + live_);
}

} // namespace vorn::cli
