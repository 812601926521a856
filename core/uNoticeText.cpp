#include "uNoticeText.h"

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

// How far into the page a <meta> naming the charset is looked for, as browsers do.
constexpr qsizetype MetaScanBytes = 1024;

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

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The value of "charset=" in a header or a <meta content>, without quotes; empty if none.
QByteArray CharsetParameter(const QByteArray& value) {
    for (const QByteArray& part : value.split(';')) {
        const QByteArray p = part.trimmed();
        if (p.toLower().startsWith("charset="))
            return p.mid(8).trimmed().replace('"', "").replace('\'', "");
    }
    return {};
}

// The attributes of one tag from just after its name: name → value, lower-case names.
// `at` ends after the tag's '>' (or at the end of the bytes).
struct Attribute {
    QByteArray Name, Value;
};
QList<Attribute> ReadAttributes(const QByteArray& text, qsizetype& at) {
    QList<Attribute> attributes;
    const qsizetype end = text.size();
    while (at < end) {
        while (at < end && (IsSpace(text[at]) || text[at] == '/'))
            ++at;
        if (at >= end)
            break;
        if (text[at] == '>') {
            ++at;
            break;
        }
        Attribute a;
        while (at < end && !IsSpace(text[at]) && text[at] != '=' && text[at] != '>' &&
               text[at] != '/')
            a.Name += AsciiLower(text[at++]);
        while (at < end && IsSpace(text[at]))
            ++at;
        if (at < end && text[at] == '=') {
            ++at;
            while (at < end && IsSpace(text[at]))
                ++at;
            if (at < end && (text[at] == '"' || text[at] == '\'')) {
                const char quote = text[at++];
                while (at < end && text[at] != quote)
                    a.Value += text[at++];
                ++at;
            } else {
                while (at < end && !IsSpace(text[at]) && text[at] != '>')
                    a.Value += text[at++];
            }
        }
        if (!a.Name.isEmpty())
            attributes.append(a);
    }
    return attributes;
}

// The charset label a <meta> near the top of the page names, or empty. Comments are
// passed over, so a commented-out <meta> names nothing.
QByteArray MetaCharset(const QByteArray& page) {
    const QByteArray head = page.left(MetaScanBytes);
    const QByteArray lower = head.toLower();
    qsizetype at = 0;
    while ((at = lower.indexOf('<', at)) >= 0) {
        if (lower.mid(at, 4) == "<!--") {
            const qsizetype close = lower.indexOf("-->", at + 4);
            if (close < 0)
                return {};
            at = close + 3;
            continue;
        }
        if (lower.mid(at, 5) != "<meta" || at + 5 >= lower.size() ||
            !(IsSpace(lower[at + 5]) || lower[at + 5] == '/')) {
            ++at;
            continue;
        }
        at += 5;
        QByteArray charset, content;
        bool contentType = false;
        for (const Attribute& a : ReadAttributes(head, at)) {
            if (a.Name == "charset")
                charset = a.Value.trimmed();
            else if (a.Name == "content")
                content = a.Value;
            else if (a.Name == "http-equiv")
                contentType = a.Value.trimmed().toLower() == "content-type";
        }
        if (charset.isEmpty() && contentType)
            charset = CharsetParameter(content);
        if (!charset.isEmpty())
            return charset;
    }
    return {};
}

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

QString DecodeWithCodePage(UINT codePage, const QByteArray& bytes) {
    if (bytes.isEmpty())
        return {};
    // A notice page is far below this; a larger one is cut rather than misread.
    const int size = int(std::min<qsizetype>(bytes.size(), INT_MAX / 2));
    // Without MB_ERR_INVALID_CHARS a byte that makes no character becomes U+FFFD.
    const int chars = MultiByteToWideChar(codePage, 0, bytes.constData(), size, nullptr, 0);
    if (chars <= 0)
        return {};
    QString text(chars, Qt::Uninitialized);
    const int written = MultiByteToWideChar(codePage, 0, bytes.constData(), size,
                                            reinterpret_cast<wchar_t*>(text.data()), chars);
    text.resize(std::max(written, 0));
    return text;
}
#endif

QString Decode(const QByteArray& name, const QByteArray& bytes) {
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
        if (const UINT codePage = CodePageOf(name))
            return DecodeWithCodePage(codePage, bytes);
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

} // namespace

QByteArray KnownCharset(QByteArray label) {
    label = label.trimmed().toLower();
    for (const CharsetLabel& l : Labels)
        if (label == l.Label)
            return l.Name;
    return {};
}

NoticeCharset FindNoticeCharset(const QByteArray& page, const QByteArray& contentType) {
    if (page.startsWith("\xEF\xBB\xBF"))
        return {"UTF-8", NoticeCharsetSource::ByteOrderMark};
    if (page.startsWith("\xFF\xFE"))
        return {"UTF-16LE", NoticeCharsetSource::ByteOrderMark};
    if (page.startsWith("\xFE\xFF"))
        return {"UTF-16BE", NoticeCharsetSource::ByteOrderMark};
    if (QByteArray name = KnownCharset(CharsetParameter(contentType)); !name.isEmpty())
        return {name, NoticeCharsetSource::Header};
    if (QByteArray name = KnownCharset(MetaCharset(page)); !name.isEmpty()) {
        // A <meta> that could be read as ASCII is not in UTF-16, whatever it says.
        if (name.startsWith("UTF-16"))
            name = "UTF-8";
        return {name, NoticeCharsetSource::Meta};
    }
    return {"UTF-8", NoticeCharsetSource::Default};
}

QString DecodeNotice(const QByteArray& page, const QByteArray& contentType) {
    const NoticeCharset charset = FindNoticeCharset(page, contentType);
    qsizetype skip = 0;
    if (charset.Source == NoticeCharsetSource::ByteOrderMark)
        skip = charset.Name == "UTF-8" ? 3 : 2;
    return Decode(charset.Name, page.mid(skip));
}

} // namespace vorn
