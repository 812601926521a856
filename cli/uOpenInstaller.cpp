#include "uOpenInstaller.h"

#include "uCliCommon.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#else
#include <QProcess>
#endif

namespace vorn::cli {

#ifdef Q_OS_WIN

namespace {

// The system's words for a Windows error, without the line end it comes with.
QString SystemMessage(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = length > 0 && text ? QString::fromWCharArray(text, int(length)).trimmed()
                                         : Cli::tr("error %1").arg(error);
    ::LocalFree(text);
    return message;
}

// The shell may hand the file to extensions that want COM on the calling thread.
class ComScope {
public:
    ComScope()
        : ok_(SUCCEEDED(
              ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComScope() {
        if (ok_)
            ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool ok_;
};

} // namespace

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
    return Cli::tr("cannot open %1: %2").arg(path, why);
}

#else

std::optional<QString> OpenInstaller(const QString& path) {
    if (QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{path}))
        return std::nullopt;
    return Cli::tr("cannot start xdg-open to open %1").arg(path);
}

#endif

} // namespace vorn::cli
