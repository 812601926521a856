/*
 * Decides which names from a list may become files, with one case rule behind every comparison:
 * FileNameCase picks it by platform, and IsSafeFileName tests the form of a name before it asks
 * IsReservedName about clashes.
 */
#include "uFileNames.h"

#include "uIniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <iterator>

namespace vorn {

Qt::CaseSensitivity FileNameCase() {
#if defined(Q_OS_WIN) || defined(Q_OS_DARWIN)
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

QString FoldedName(const QString& name) {
    return FileNameCase() == Qt::CaseInsensitive ? name.toCaseFolded() : name;
}

bool IsProgramName(const QString& name) {
    static const char* const Names[] = {"DownloadVorn", "DownloadVorn.exe", "vorn", "vorn.exe"};
    return std::any_of(std::begin(Names), std::end(Names), [&](const char* program) {
        return name.compare(QLatin1String(program), FileNameCase()) == 0;
    });
}

bool IsReservedName(const QString& name) {
    if (name.compare(QLatin1String(SettingsFileName), FileNameCase()) == 0)
        return true;
    // Without an application object Qt has no program path to give, so only the settings name
    // counts as reserved.
    if (!QCoreApplication::instance())
        return false;
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return !self.isEmpty() && name.compare(self, FileNameCase()) == 0;
}

bool IsSafeFileName(const QString& segment) {
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
        return false;
    // The separator and '/' differ on Windows, where a name could leave the folder through either.
    return !segment.contains(QDir::separator()) && !segment.contains(QLatin1Char('/')) &&
           !segment.contains(QChar(0)) && !IsReservedName(segment);
}

} // namespace vorn
