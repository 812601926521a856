/*
 * Turns a URL from a list into the name its file is saved under, and decides whether that name may
 * be used. SavedFileName drives the path: LastUrlSegment cuts out the segment, DecodeUrlSegment
 * undoes its escapes, and CheckFileName judges the decoded text, since an escape such as "%2F"
 * hides a separator until then. The comparisons with the program's own names go through
 * FileNameCase, so they follow the platform. Nothing is kept between calls.
 */
#include "uFileNames.h"

#include "uIniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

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

// Folds on every platform, so "Data.pak" and "data.pak" collide even on Linux, where FoldedName
// keeps them apart.
QString PortableFoldedName(const QString& name) {
    return name.toCaseFolded();
}

QString SaveFolderPath(const QString& folder) {
    auto isSeparator = [](QChar c) {
#ifdef Q_OS_WIN
        return c == QLatin1Char('/') || c == QLatin1Char('\\');
#else
        // A backslash is an ordinary name character here, so it must not count as the folder's
        // end.
        return c == QLatin1Char('/');
#endif
    };
    qsizetype end = folder.size();
    while (end > 0 && isSeparator(folder[end - 1]))
        --end;
    if (end == 0)
        return folder; // empty, or the root
    // Keeps the first separator of the run: "/srv/save//" has `end` 9, so ten characters stay,
    // "/srv/save/".
    if (end < folder.size())
        return folder.left(end + 1);
    // Nothing to trim, so the last separator written inside is copied: "C:/Games" gets "/" on
    // Windows too. A folder with none, such as "Games", gets the system's.
    const auto last = std::find_if(folder.crbegin(), folder.crend(), isSeparator);
    return folder + (last != folder.crend() ? *last : QDir::separator());
}

// A fixed list, while IsReservedName looks at the executable that is running. CheckFileName does
// not consult this list, so a caller that needs it must ask separately.
bool IsProgramName(const QString& name) {
    static const char* const Names[] = {"DownloadVorn", "DownloadVorn.exe", "vorn", "vorn.exe"};
    return std::any_of(std::begin(Names), std::end(Names), [&](const char* program) {
        return name.compare(QLatin1String(program), FileNameCase()) == 0;
    });
}

QString PieceStatePath(const QString& filePath) {
    return filePath + QLatin1String(PieceStateSuffix);
}

QString UpdateStatePath(const QString& filePath) {
    return filePath + QLatin1String(UpdateStateSuffix);
}

bool IsReservedName(const QString& name) {
    if (name.compare(QLatin1String(SettingsFileName), FileNameCase()) == 0)
        return true;
    // Where a partial file fetched by pieces keeps its stored ranges.
    if (name.endsWith(QLatin1String(PieceStateSuffix), FileNameCase()) ||
        name.endsWith(QLatin1String(UpdateStateSuffix), FileNameCase()))
        return true;
    // Without an application object there is no program path to ask for; only the fixed name and
    // suffixes above are reserved then.
    if (!QCoreApplication::instance())
        return false;
    // Taken from the running file, so a renamed executable is still protected.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return !self.isEmpty() && name.compare(self, FileNameCase()) == 0;
}

namespace {

// Windows opens a device for these names, whatever follows the first dot, and with
// spaces before it ("NUL .txt"); the superscript digits count as digits there.
bool IsDeviceName(const QString& name) {
    // "nul .tar.gz" is cut to "nul ", then becomes "NUL" and matches.
    const QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const char* const Devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : Devices)
        if (base == QLatin1String(device))
            return true;
    // Only the numbered ports are left, three letters and one digit: "COM10" is too long and
    // "COM0" fails the digit test, so both count as ordinary names.
    if (base.size() != 4 ||
        !(base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))))
        return false;
    const char16_t digit = base[3].unicode();
    return (digit >= u'1' && digit <= u'9') || digit == u'\u00b9' || digit == u'\u00b2' ||
           digit == u'\u00b3';
}

// An 8.3 name with "~digits" in its stem: on a volume that keeps short names it may be the
// short name of another file ("DOWNLO~1.INI" for the settings file).
bool IsShortNameAlias(const QString& name) {
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
    if (stem.size() > 8 || extension.size() > 3 || extension.contains(QLatin1Char('.')))
        return false;
    const qsizetype tilde = stem.indexOf(QLatin1Char('~'));
    // Something must stand before the tilde and after it, so "~1" and "abc~" are not aliases. In
    // "DOWNLO~1" the tilde is at 6 and the digits are checked from 7.
    if (tilde < 1 || tilde + 1 >= stem.size())
        return false;
    for (qsizetype i = tilde + 1; i < stem.size(); ++i)
        if (!stem[i].isDigit())
            return false;
    return true;
}

} // namespace

// The first fault found is returned, so the order of the tests decides what is reported: "a:b."
// gives StreamName, not TrailingDotOrSpace.
NameFault CheckFileName(const QString& name, NameRules rules) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return NameFault::Empty;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // Both separators on every system: a list is read by players on all of them.
        if (u == u'/' || u == u'\\' || c == QDir::separator())
            return NameFault::Separator;
        // The direction marks and overrides count too: they make "gpj.exe" read as
        // "exe.jpg".
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x200e || u == 0x200f ||
            (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069))
            return NameFault::ControlCharacter;
    }
    if (name.contains(QLatin1Char(':')))
        return NameFault::StreamName;
#ifdef Q_OS_WIN
    // This system is Windows, so both rule sets mean the same and the caller's choice is
    // overridden.
    rules = NameRules::Portable;
#endif
    if (rules == NameRules::Portable)
        for (const QChar c : name)
            if (QStringView(u"*?\"<>|").contains(c))
                return NameFault::WindowsCharacter;
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return NameFault::TrailingDotOrSpace;
    if (IsDeviceName(name))
        return NameFault::DeviceName;
    if (IsShortNameAlias(name))
        return NameFault::ShortNameAlias;
    return IsReservedName(name) ? NameFault::Reserved : NameFault::None;
}

bool IsSafeFileName(const QString& name) {
    return CheckFileName(name) == NameFault::None;
}

QString LastUrlSegment(const QString& url) {
    // The fragment ends a URL and may hold a "?"; the query may hold a "/".
    QString path = url;
    for (const QLatin1Char end : {QLatin1Char('#'), QLatin1Char('?')}) {
        const qsizetype at = path.indexOf(end);
        if (at >= 0)
            path.truncate(at);
    }
    // Without a "/" the index is -1 and the whole text stays; a path ending in "/" gives an empty
    // name, which CheckFileName reports as Empty.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

std::optional<QString> DecodeUrlSegment(const QString& segment) {
    const QByteArray text = segment.toUtf8();
    QByteArray bytes;
    bytes.reserve(text.size());
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Each escape is decoded once and its result is not read again: "%2541" gives "%41", not
        // "A". The bound keeps a cut escape such as "%4" at the end as plain text.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            // "%E4" gives 14 * 16 + 4 = 228; the loop's own step then passes the last digit.
            bytes.append(char(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            bytes.append(text[i]);
        }
    }
    // Strict: an invalid or overlong sequence, or an encoded surrogate, is an error.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    // Storing the result in a QString runs the conversion, so hasError has an answer only after
    // this line.
    QString name = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return name;
}

// An unsafe name is still returned; only a failed decode gives an empty result. Callers must look
// at `fault` before saving under it.
std::optional<QString> SavedFileName(const QString& url, NameFault* fault) {
    const auto name = DecodeUrlSegment(LastUrlSegment(url));
    if (fault)
        *fault = name ? CheckFileName(*name) : NameFault::NotUtf8;
    return name;
}

QString ShownFileName(const QString& url) {
    NameFault fault = NameFault::None;
    const auto name = SavedFileName(url, &fault);
    // None implies that the name decoded, since a failed decode sets NotUtf8, so the dereference
    // has a value.
    return fault == NameFault::None ? *name : LastUrlSegment(url);
}

// "%" itself becomes "%25", so "100%.pak" survives the round trip.
QString EncodeUrlSegment(const QString& name) {
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

} // namespace vorn
