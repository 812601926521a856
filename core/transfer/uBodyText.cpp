#include "uBodyText.h"

#include <QList>
#include <QStringDecoder>

#include <algorithm>
#include <climits>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace vorn {

namespace {

struct CharsetLabel {
    const char* Label;
    const char* Name;
};

// The labels browsers give these charsets. The Chinese ones are what publishers' pages
// use; each decodes on Windows through a code page and elsewhere through Qt's converters.
constexpr CharsetLabel Labels[] = {
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"unicode-1-1-utf-8", "UTF-8"},
    {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
    {"utf-16be", "UTF-16BE"},
    {"iso-8859-1", "ISO-8859-1"},
    {"iso8859-1", "ISO-8859-1"},
    {"latin1", "ISO-8859-1"},
    {"l1", "ISO-8859-1"},
    {"us-ascii", "ISO-8859-1"},
    {"ascii", "ISO-8859-1"},
    {"gbk", "GBK"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"csgb2312", "GBK"},
    {"cp936", "GBK"},
    {"windows-936", "GBK"},
    {"x-gbk", "GBK"},
    {"chinese", "GBK"},
    {"iso-ir-58", "GBK"},
    {"csiso58gb231280", "GBK"},
    {"gb18030", "GB18030"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"cn-big5", "Big5"},
    {"csbig5", "Big5"},
    {"x-x-big5", "Big5"},
};

#ifdef Q_OS_WIN
// Qt here has no ICU, so it knows no Chinese charset: Windows' own code pages do.
UINT CodePageOf(const QByteArray& name) {
    if (name == "GBK")
        return 936;
    if (name == "GB18030")
        return 54936;
    if (name == "Big5")
        return 950;
    return 0;
}

// The bytes through the code page, or false when any of them make no character.
bool DecodeStrictly(UINT codePage, const char* bytes, int size, QString& out) {
    const int chars =
        ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, size, nullptr, 0);
    if (chars <= 0)
        return false;
    const qsizetype at = out.size();
    out.resize(at + chars);
    const int written = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, size,
                                              reinterpret_cast<wchar_t*>(out.data() + at), chars);
    out.resize(at + std::max(written, 0));
    return written > 0;
}

// GB18030's four bytes for a character past U+FFFF, computed: Wine has no code page 54936.
bool AppendGb18030Supplementary(const uchar* b, QString& out) {
    if (b[0] < 0x90 || b[0] > 0xE3)
        return false;
    const char32_t linear =
        (((char32_t(b[0] - 0x90) * 10 + (b[1] - 0x30)) * 126 + (b[2] - 0x81)) * 10) + (b[3] - 0x30);
    const char32_t code = 0x10000 + linear;
    if (code > 0x10FFFF)
        return false;
    out += QChar(QChar::highSurrogate(code));
    out += QChar(QChar::lowSurrogate(code));
    return true;
}

// Windows' code pages write '?' for bytes that make no character, or fail on them: here
// each such byte becomes a U+FFFD, as with Qt's decoders, and the rest is kept.
QString DecodeWithCodePage(const QByteArray& name, const QByteArray& bytes) {
    UINT codePage = CodePageOf(name);
    bool ownFourBytes = false;
    if (codePage == 54936 && !::IsValidCodePage(codePage)) {
        codePage = 936; // GBK is GB18030's one- and two-byte part
        ownFourBytes = true;
    }
    QString text;
    // A notice page or a list is far below this; a larger one is cut rather than misread.
    const int size = int(std::min<qsizetype>(bytes.size(), INT_MAX / 2));
    if (!ownFourBytes && DecodeStrictly(codePage, bytes.constData(), size, text))
        return text;
    text.clear();
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
    for (int i = 0; i < size;) {
        if (b[i] < 0x80) {
            text += QChar(char16_t(b[i++]));
            continue;
        }
        const bool four = name == "GB18030" && i + 3 < size && b[i + 1] >= 0x30 &&
                          b[i + 1] <= 0x39 && b[i + 2] >= 0x81 && b[i + 3] >= 0x30 &&
                          b[i + 3] <= 0x39;
        const int length = four ? 4 : i + 1 < size ? 2 : 1;
        const bool ok = four && ownFourBytes
                            ? AppendGb18030Supplementary(b + i, text)
                            : DecodeStrictly(codePage, bytes.constData() + i, length, text);
        if (ok) {
            i += length;
        } else {
            // The next byte may begin a character of its own (a "<" after a cut one).
            text += QChar::ReplacementCharacter;
            ++i;
        }
    }
    return text;
}
#endif

} // namespace

QByteArray KnownCharset(QByteArray label) {
    label = label.trimmed().toLower();
    for (const CharsetLabel& l : Labels)
        if (label == l.Label)
            return l.Name;
    return {};
}

QByteArray ByteOrderMarkCharset(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return "UTF-8";
    if (bytes.startsWith("\xFF\xFE"))
        return "UTF-16LE";
    if (bytes.startsWith("\xFE\xFF"))
        return "UTF-16BE";
    return {};
}

QString DecodeInCharset(const QByteArray& name, const QByteArray& bytes) {
    // Stateless: a character cut off at the end of the page is a U+FFFD, not dropped.
    constexpr auto whole = QStringConverter::Flag::Stateless;
    if (name == "UTF-16LE")
        return QStringDecoder(QStringConverter::Utf16LE, whole).decode(bytes);
    if (name == "UTF-16BE")
        return QStringDecoder(QStringConverter::Utf16BE, whole).decode(bytes);
    if (name == "ISO-8859-1")
        return QString::fromLatin1(bytes);
    if (name != "UTF-8") {
#ifdef Q_OS_WIN
        if (CodePageOf(name) != 0)
            return DecodeWithCodePage(name, bytes);
#else
        // By name Qt reaches ICU's converters, where Qt is built with ICU.
        QStringDecoder decoder(name.constData(), whole);
        if (decoder.isValid()) {
            QString text = decoder.decode(bytes);
            // Qt's ICU path counts a character cut off at the end as an error but writes
            // nothing for it; every other bad byte is already a U+FFFD.
            if (decoder.hasError() && !text.endsWith(QChar::ReplacementCharacter))
                text += QChar::ReplacementCharacter;
            return text;
        }
#endif
    }
    return QStringDecoder(QStringConverter::Utf8, whole).decode(bytes);
}

QString DecodeBody(const QByteArray& body, const QByteArray& contentType) {
    QByteArray charset;
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray p = part.trimmed();
        if (p.toLower().startsWith("charset="))
            charset = p.mid(8).trimmed().replace('"', "");
    }
    // By name the decoder reaches every converter the platform has (ICU's GB2312, GBK,
    // GB18030 and Big5 among them), not only Qt's few built-in ones.
    constexpr auto flags = QStringConverter::Flag::ConvertInitialBom;
    QStringDecoder decoder(charset.isEmpty() ? "UTF-8" : charset.constData(), flags);
    if (!decoder.isValid()) {
#ifdef Q_OS_WIN
        // The Windows build's Qt has no ICU, only the Unicode charsets and Latin-1: the
        // Chinese ones are read as the notice page's are, through the system's code pages
        // (a byte-order mark, as there, comes first).
        if (const QByteArray known = KnownCharset(charset); !known.isEmpty()) {
            const QByteArray mark = ByteOrderMarkCharset(body);
            return mark.isEmpty() ? DecodeInCharset(known, body)
                                  : DecodeInCharset(mark, body.mid(mark == "UTF-8" ? 3 : 2));
        }
#endif
        decoder = QStringDecoder(QStringConverter::Utf8, flags);
    }
    return decoder.decode(body);
}

} // namespace vorn
