#include "uWinApi.h"

#ifdef Q_OS_WIN

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <objbase.h>

#include <climits>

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

std::optional<QString> FromAnsiCodePage(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return QString();
    if (bytes.size() > INT_MAX / 2)
        return std::nullopt;
    const int size = int(bytes.size());
    const int chars =
        ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.constData(), size, nullptr, 0);
    if (chars <= 0)
        return std::nullopt;
    QString text(chars, Qt::Uninitialized);
    const int written = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.constData(), size,
                                              reinterpret_cast<wchar_t*>(text.data()), chars);
    if (written != chars)
        return std::nullopt;
    return text;
}

std::optional<QByteArray> ToAnsiCodePage(const QString& text) {
    if (text.isEmpty())
        return QByteArray();
    const auto* wide = reinterpret_cast<const wchar_t*>(text.constData());
    const int size = int(text.size());
    // UTF-8 and GB18030 hold every character and take neither the flag nor the question.
    const UINT acp = ::GetACP();
    const bool whole = acp == CP_UTF8 || acp == 54936;
    const DWORD flags = whole ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* question = whole ? nullptr : &usedDefault;
    const int bytes =
        ::WideCharToMultiByte(CP_ACP, flags, wide, size, nullptr, 0, nullptr, question);
    if (bytes <= 0 || usedDefault)
        return std::nullopt;
    QByteArray out(bytes, Qt::Uninitialized);
    const int written =
        ::WideCharToMultiByte(CP_ACP, flags, wide, size, out.data(), bytes, nullptr, question);
    if (written != bytes || usedDefault)
        return std::nullopt;
    return out;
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
