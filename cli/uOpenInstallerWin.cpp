// The Windows side of OpenInstaller (uOpenInstallerPosix.cpp holds the POSIX side).
#include "uOpenInstaller.h"

#include "uCliCommon.h"
#include "uWinApi.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <shellapi.h>

namespace vorn::cli {

std::optional<QString> OpenInstaller(const QString& path) {
    const ComScope com;
    // The shell takes the plain form of the path: native separators, no \\?\ prefix.
    const std::wstring file = QDir::toNativeSeparators(QDir::cleanPath(path)).toStdWString();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No message box of the shell's own: the command line says what went wrong. NOASYNC:
    // the call is done when it returns, so nothing is left running behind an early exit.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (::ShellExecuteExW(&info))
        return std::nullopt;
    // Some of the system's messages name the file as "%1" ("%1 is not a valid Win32
    // application."): it is filled in with the file's name.
    const QString why =
        SystemMessage(::GetLastError()).replace(QLatin1String("%1"), QFileInfo(path).fileName());
    return Cli::tr("cannot open %1: %2").arg(QDir::toNativeSeparators(path), why);
}

} // namespace vorn::cli
