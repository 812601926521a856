#include "uWinApi.h"

#ifdef Q_OS_WIN

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <objbase.h>

namespace vorn {

std::wstring LongPathW(const QString& path) {
    const QString native = QDir::toNativeSeparators(path);
    if (native.startsWith(QLatin1String("\\\\?\\")) || native.startsWith(QLatin1String("\\\\.\\")))
        return native.toStdWString();
    const QString absolute =
        QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (absolute.startsWith(QLatin1String("\\\\")))
        return (QLatin1String("\\\\?\\UNC\\") + absolute.mid(2)).toStdWString();
    if (absolute.size() >= 3 && absolute[1] == QLatin1Char(':') && absolute[2] == QLatin1Char('\\'))
        return (QLatin1String("\\\\?\\") + absolute).toStdWString();
    return absolute.toStdWString(); // not a drive or share path: left to the system
}

QString SystemMessage(unsigned long code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = length > 0 && text ? QString::fromWCharArray(text, int(length)).trimmed()
                                         : QStringLiteral("system error %1").arg(code);
    if (text)
        LocalFree(text);
    return message;
}

ComScope::ComScope()
    : ok_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
}

ComScope::~ComScope() {
    if (ok_)
        ::CoUninitialize();
}

} // namespace vorn

#endif
