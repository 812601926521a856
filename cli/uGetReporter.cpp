#include "uGetReporter.h"

#include "uCliCommon.h"
#include "uDFile.h"
#include "uGetReporters.h"

#include <algorithm>
#include <chrono>

namespace vorn::cli {

std::unique_ptr<TGetReporter> MakeGetReporter(TOutputMode mode) {
    switch (mode) {
    case TOutputMode::Terminal:
        return std::make_unique<TTerminalReporter>();
    case TOutputMode::Json:
        return std::make_unique<TJsonReporter>();
    case TOutputMode::Plain:
        break;
    }
    return std::make_unique<TPlainReporter>();
}

qint64 SecondsUntilRetry(const TAttemptEnd& end) {
    const auto left = end.RetryAt - std::chrono::steady_clock::now();
    return std::max<qint64>(0, std::chrono::ceil<std::chrono::seconds>(left).count());
}

void TLineReporter::Start(const QString& listUrl, int files, const QString& folder) {
    Line(QStringLiteral("list: %1 files from %2").arg(files).arg(listUrl));
    Line(QStringLiteral("folder: %1").arg(folder));
}

void TLineReporter::ListFailed(const QString& reason) {
    // Standard error: nothing was downloaded, and a script reading the output sees no
    // event but the end.
    Err(reason + QLatin1Char('\n'));
}

void TLineReporter::Problem(const QString& reason) {
    Line(QStringLiteral("problem: ") + reason);
}

void TLineReporter::Installer(const QString& path, bool opened, const QString& trouble) {
    QString state;
    if (opened)
        state = QStringLiteral(" (verified, opened)");
    else if (trouble.isEmpty())
        state = QStringLiteral(" (verified; --open opens it)");
    else
        state = QStringLiteral(" (verified, not opened: ") + trouble + QLatin1Char(')');
    Line(QStringLiteral("installer: ") + path + state);
}

void TLineReporter::Done(int, const QString& message) {
    Line(QStringLiteral("done: ") + message);
}

void TLineReporter::Line(const QString& text) {
    Out(text + QLatin1Char('\n'));
}

} // namespace vorn::cli
