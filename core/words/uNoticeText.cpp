#include "uNoticeText.h"

#include <QList>

namespace vorn {

namespace {

// How far into the page a <meta> naming the charset is looked for, as browsers do.
constexpr qsizetype MetaScanBytes = 1024;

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

} // namespace

NoticeCharset FindNoticeCharset(const QByteArray& page, const QByteArray& contentType) {
    if (QByteArray name = ByteOrderMarkCharset(page); !name.isEmpty())
        return {name, NoticeCharsetSource::ByteOrderMark};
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
    return DecodeInCharset(charset.Name, page.mid(skip));
}

} // namespace vorn
