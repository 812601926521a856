#include "uCliCommon.h"
#include "uDFile.h"
#include "uGetReporters.h"
#include "uPlayerWords.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>

namespace vorn::cli {
namespace {

// The line for a terminal of `columns` columns: the bar and the percentage, then as many
// of the words as fit whole, the least needed left out first; a narrower terminal gets a
// shorter bar, then none. A unit is never cut in half.
QString LayOut(const TProgressWords& w, int columns) {
    const QString percent = QStringLiteral("%1%").arg(w.Percent, 3);
    struct Part {
        QString Text;
        int Rank; // the lowest is left out first
    };
    const Part bytes{w.Bytes, 2};
    const std::vector<Part> words{{w.Files, 4}, {w.Speed, 1}, {w.Remaining, 3}, {w.Update, 0}};
    auto compose = [&](int barWidth, int keepFrom) {
        QStringList segments;
        if (barWidth > 0) {
            const int filled = barWidth * std::clamp(w.Percent, 0, 100) / 100;
            segments.append(QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                            QString(barWidth - filled, QLatin1Char('.')) + QStringLiteral("] ") +
                            percent);
        } else {
            segments.append(percent.trimmed());
        }
        if (!bytes.Text.isEmpty() && bytes.Rank >= keepFrom)
            segments.append(bytes.Text);
        QStringList kept;
        for (const Part& part : words)
            if (!part.Text.isEmpty() && part.Rank >= keepFrom)
                kept.append(part.Text);
        if (!kept.isEmpty())
            segments.append(kept.join(QStringLiteral(" · ")));
        return segments.join(QStringLiteral("  "));
    };
    // The bar's width depends on the terminal only, so it does not jump as the words change.
    const int barWidth = std::clamp(columns / 5, 10, 30);
    for (int keepFrom = 0; keepFrom <= 5; ++keepFrom)
        if (const QString line = compose(barWidth, keepFrom); DisplayWidth(line) <= columns)
            return line;
    for (const int narrower : {5, 0})
        if (const QString line = compose(narrower, 5); DisplayWidth(line) <= columns)
            return line;
    return QString();
}

// Rows a line of `width` columns takes on a terminal of `columns` columns.
int RowsOf(int width, int columns) {
    return columns > 0 && width > 0 ? (width - 1) / columns + 1 : 1;
}

} // namespace

QString TTerminalReporter::ClearLive() const {
    if (live_.isEmpty())
        return QStringLiteral("\r\x1b[K");
    // A terminal made narrower than the line wraps it: every row it takes now is cleared,
    // so none is left behind.
    const int rows = RowsOf(liveWidth_, TerminalColumns(StdStream::Out));
    QString clear = QStringLiteral("\r");
    if (rows > 1)
        clear += QStringLiteral("\x1b[%1A").arg(rows - 1);
    return clear + QStringLiteral("\x1b[J");
}

void TTerminalReporter::Attempt(const DFile& task, int failures,
                                std::optional<std::chrono::seconds> retryIn, const QString& proxy) {
    // The live line carries the rest; a problem gets a line of its own.
    if (task.LastAttempt().Result == TAttemptResult::Failed)
        ErrLine(Cli::tr("%1: %2").arg(SavedLineName(task),
                                      DescribeAttempt(task, failures, retryIn, proxy)));
}

void TTerminalReporter::Progress(const TBatchProgress& progress, TBatchState state, int checked,
                                 int checkTotal) {
    // One column short of the width: a line that fills the last column wraps on some
    // terminals, and \r then returns to the wrong row. The width is read at every redraw,
    // so a resized terminal gets a line of its new width.
    const int columns = TerminalColumns(StdStream::Out) - 1;
    const QString line =
        LayOut(DescribeProgressParts(progress, state, checked, checkTotal), columns);
    Out(ClearLive() + line);
    live_ = line;
    liveWidth_ = DisplayWidth(line);
}

void TTerminalReporter::Checked(const DFile& task, bool deleted, int, int) {
    if (!task.CheckMD5Result)
        ErrLine(task.UpdatePending() ? DescribeDigestRepair(SavedLineName(task))
                                     : DescribeDigestFailure(SavedLineName(task), deleted));
}

void TTerminalReporter::Done(const TRunEnd& end) {
    // The live line stays as last drawn, and the end goes below it.
    if (!live_.isEmpty()) {
        Out(ClearLive() + live_ + QLatin1Char('\n'));
        live_.clear();
        liveWidth_ = 0;
    }
    TLineReporter::Done(end);
}

void TTerminalReporter::Line(const QString& text) {
    if (live_.isEmpty()) {
        TLineReporter::Line(text);
        return;
    }
    // The line goes above the live line, which is drawn again below it.
    Out(ClearLive() + text + QLatin1Char('\n') + live_);
}

void TTerminalReporter::ErrLine(const QString& text) {
    if (live_.isEmpty()) {
        TLineReporter::ErrLine(text);
        return;
    }
    // Both streams show on the same terminal: the live line is taken away, the problem
    // said on standard error, and the live line drawn again below it.
    Out(ClearLive());
    TLineReporter::ErrLine(text);
    Out(live_);
}

} // namespace vorn::cli
