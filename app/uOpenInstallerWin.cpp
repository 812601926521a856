// The Windows side of OpenWatched (uOpenInstallerPosix.cpp holds the POSIX side).
#include "uOpenInstaller.h"

#include "uWinApi.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace vorn {

namespace {

// ShellExecuteExW's errors in the player's words; others in the system's own, which speak
// the player's language.
QString ShellFailure(DWORD code, const QString& name) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return QStringLiteral("文件不存在");
    case ERROR_NO_ASSOCIATION:
        return QStringLiteral("系统中没有可以打开它的程序");
    case ERROR_ACCESS_DENIED:
        return QStringLiteral("没有权限打开它");
    case ERROR_CANCELLED:
        return QStringLiteral("打开被取消了");
    case ERROR_BAD_EXE_FORMAT:
        return QStringLiteral("它不是 Windows 能运行的程序");
    case ERROR_SHARING_VIOLATION:
        return QStringLiteral("它正被另一个程序使用");
    default:
        // Some messages name the file as "%1": it is filled in.
        return SystemMessage(code).replace(QLatin1String("%1"), name);
    }
}

// The shell takes the plain form of a path: absolute, native separators, no \\?\ prefix.
std::wstring ShellPath(const QString& path) {
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()))
        .toStdWString();
}

} // namespace

void OpenWatched(const QString& file, const QString&, QObject* context, OpenEnded ended) {
    const ComScope com;
    const std::wstring path = ShellPath(file);
    const std::wstring folder = ShellPath(QFileInfo(file).absolutePath());
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No box of the shell's own: the window says what went wrong. NOASYNC: the answer is
    // known when the call returns.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpFile = path.c_str();
    info.lpDirectory = folder.c_str(); // the installer starts in its folder
    info.nShow = SW_SHOWNORMAL;
    const QString failure = ::ShellExecuteExW(&info)
                                ? QString()
                                : ShellFailure(::GetLastError(), QFileInfo(file).fileName());
    // Told as on other systems: after this call, on the window's thread.
    QMetaObject::invokeMethod(
        context, [ended, failure] { ended(failure); }, Qt::QueuedConnection);
}

} // namespace vorn
