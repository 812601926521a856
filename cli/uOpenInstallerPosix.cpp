// The POSIX side of OpenInstaller (uOpenInstallerWin.cpp holds the Windows side).
#include "uOpenInstaller.h"

#include "uCliCommon.h"

#include <QDir>
#include <QProcess>

namespace vorn::cli {

std::optional<QString> OpenInstaller(const QString& path) {
    if (QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{path}))
        return std::nullopt;
    return Cli::tr("cannot start xdg-open to open %1").arg(QDir::toNativeSeparators(path));
}

} // namespace vorn::cli
