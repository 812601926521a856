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

unsigned SystemAnsiCodePage() {
    // Not CP_ACP: the programs' manifest makes the process's own code page UTF-8, while the
    // settings files the player already has were written in the system's (936 on Chinese
    // Windows). The system locale, asked by its name, still names that one (Wine answers
    // LOCALE_NAME_SYSTEM_DEFAULT with nothing, and its registry's ACP follows the process).
    static const UINT codePage = [] {
        wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
        DWORD number = 0;
        if (::GetSystemDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) > 0 &&
            ::GetLocaleInfoEx(name, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                              reinterpret_cast<LPWSTR>(&number),
                              sizeof(number) / sizeof(wchar_t)) > 0 &&
            number != 0 && ::IsValidCodePage(number))
            return UINT(number);
        return ::GetACP(); // a locale with no ANSI code page of its own (0: Unicode only)
    }();
    return codePage;
}

std::optional<QString> FromAnsiCodePage(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return QString();
    if (bytes.size() > INT_MAX / 2)
        return std::nullopt;
    const int size = int(bytes.size());
    const UINT codePage = SystemAnsiCodePage();
    const int chars =
        ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.constData(), size, nullptr, 0);
    if (chars <= 0)
        return std::nullopt;
    QString text(chars, Qt::Uninitialized);
    const int written = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.constData(),
                                              size, reinterpret_cast<wchar_t*>(text.data()), chars);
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
    const UINT acp = SystemAnsiCodePage();
    const bool whole = acp == CP_UTF8 || acp == 54936;
    const DWORD flags = whole ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* question = whole ? nullptr : &usedDefault;
    const int bytes = ::WideCharToMultiByte(acp, flags, wide, size, nullptr, 0, nullptr, question);
    if (bytes <= 0 || usedDefault)
        return std::nullopt;
    QByteArray out(bytes, Qt::Uninitialized);
    const int written =
        ::WideCharToMultiByte(acp, flags, wide, size, out.data(), bytes, nullptr, question);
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
