// The notice page's charset and text, as the window's plain text browser is given them.
#include "uNoticeText.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using vorn::NoticeCharsetSource;

// Gives each source a word, so that a failed comparison prints "header" against "meta" instead of
// bare enum values. A source added to the enum needs its own case here, since two values that both
// fall through to "?" would compare equal.
const char* SourceName(NoticeCharsetSource source) {
    switch (source) {
    case NoticeCharsetSource::ByteOrderMark:
        return "mark";
    case NoticeCharsetSource::Header:
        return "header";
    case NoticeCharsetSource::Meta:
        return "meta";
    case NoticeCharsetSource::Default:
        return "default";
    }
    return "?";
}

// The samples are spelled as byte escapes, so they hold the same bytes whatever encoding this
// source is saved in. Here each character takes two bytes.
const QByteArray Gbk = "\xB9\xAB\xB8\xE6";                     // 公告
// The last four bytes have no GBK form, so this page decodes in full only as GB18030:
// (0x94-0x90)*12600 + (0x39-0x30)*1260 + (0xFC-0x81)*10 + (0x36-0x30) = 0xF600, counted from
// U+10000, gives U+1F600.
const QByteArray Gb18030 = "\xB9\xAB\xB8\xE6\x94\x39\xFC\x36"; // 公告😀, the last in four bytes
// The final byte, 0x69, is also ASCII "i": a trail byte in Big5 can fall in the ASCII range.
const QByteArray Big5 = "\xA4\xBD\xA7\x69";                    // 公告
const QByteArray Utf8 = "\xE5\x85\xAC\xE5\x91\x8A";            // 公告

TEST(NoticeText, CharsetComesFromTheMarkTheHeaderTheMetaOrUtf8InThatOrder) {
    const QString notice = QStringLiteral("公告");
    // Some pages are pure ASCII or empty and read the same in either charset, so there only the
    // charset and source checks can tell a wrong choice. In the 1024-byte row the spaces fill
    // offsets 0 to 1023, and the tag starts on the first byte past the limit.
    const struct {
        const char* name;
        QByteArray page;
        QByteArray contentType;
        // The name the label resolves to, not the label itself: "gb2312" is expected as GBK.
        QByteArray charset;
        // Where the charset in use came from. A label that is not known does not count, so an
        // unknown header name yields Meta or Default.
        NoticeCharsetSource source;
        QString text;
    } cases[] = {
        {"UTF-8 without any name", "<p>" + Utf8 + "</p>", "text/html", "UTF-8",
         NoticeCharsetSource::Default, "<p>" + notice + "</p>"},
        {"UTF-8 with a mark, which is dropped", "\xEF\xBB\xBF<p>" + Utf8 + "</p>", "", "UTF-8",
         NoticeCharsetSource::ByteOrderMark, "<p>" + notice + "</p>"},
        {"GBK named by the header", "<p>" + Gbk + "</p>", "text/html; charset=GBK", "GBK",
         NoticeCharsetSource::Header, "<p>" + notice + "</p>"},
        {"GB2312, quoted, is read as GBK", "<p>" + Gbk + "</p>", "text/html; charset=\"gb2312\"",
         "GBK", NoticeCharsetSource::Header, "<p>" + notice + "</p>"},
        {"GB18030 named by <meta charset>",
         "<html><head><meta charset=\"gb18030\"></head><body>" + Gb18030 + "</body></html>",
         "text/html", "GB18030", NoticeCharsetSource::Meta,
         "<html><head><meta charset=\"gb18030\"></head><body>" + notice + QStringLiteral("😀") +
             "</body></html>"},
        {"Big5 named by http-equiv",
         "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=big5'>" + Big5, "text/html",
         "Big5", NoticeCharsetSource::Meta,
         "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=big5'>" + notice},
        {"a header's unknown charset is passed over for the <meta>", "<meta charset=gbk><p>" + Gbk,
         "text/html; charset=x-no-such", "GBK", NoticeCharsetSource::Meta,
         "<meta charset=gbk><p>" + notice},
        {"unknown names everywhere: UTF-8", "<meta charset=klingon>" + Utf8,
         "text/html; charset=x-no-such", "UTF-8", NoticeCharsetSource::Default,
         "<meta charset=klingon>" + notice},
        {"the header wins over the <meta>", "<meta charset=gbk>" + Utf8, "text/html; charset=utf-8",
         "UTF-8", NoticeCharsetSource::Header, "<meta charset=gbk>" + notice},
        {"a mark wins over a header that lies", "\xEF\xBB\xBF" + Utf8, "text/html; charset=big5",
         "UTF-8", NoticeCharsetSource::ByteOrderMark, notice},
        {"UTF-16 by its mark", QByteArray("\xFF\xFE\x6C\x51\x4A\x54", 6), "text/html", "UTF-16LE",
         NoticeCharsetSource::ByteOrderMark, notice},
        {"a <meta> in a comment names nothing", "<!-- <meta charset=gbk> -->" + Utf8, "", "UTF-8",
         NoticeCharsetSource::Default, "<!-- <meta charset=gbk> -->" + notice},
        {"a <meta> past the first 1024 bytes names nothing",
         QByteArray(1024, ' ') + "<meta charset=gbk>", "", "UTF-8", NoticeCharsetSource::Default,
         QString(1024, ' ') + "<meta charset=gbk>"},
        {"a meta-like tag names nothing", "<metadata charset=gbk>" + Utf8, "", "UTF-8",
         NoticeCharsetSource::Default, "<metadata charset=gbk>" + notice},
        {"a <meta> saying UTF-16 is read as UTF-8", "<meta charset=utf-16>" + Utf8, "", "UTF-8",
         NoticeCharsetSource::Meta, "<meta charset=utf-16>" + notice},
        {"an empty page", "", "text/html; charset=gbk", "GBK", NoticeCharsetSource::Header, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vorn::NoticeCharset found = vorn::FindNoticeCharset(c.page, c.contentType);
        EXPECT_EQ(found.Name, c.charset);
        EXPECT_STREQ(SourceName(found.Source), SourceName(c.source));
        // DecodeNotice gets the raw page and header again, not the charset found above, so its own
        // choice has to agree with it.
        EXPECT_EQ(vorn::DecodeNotice(c.page, c.contentType), c.text);
    }
}

// A header that names the wrong charset: what does not decode becomes U+FFFD, and the
// rest of the page is still there.
TEST(NoticeText, BytesInTheWrongCharsetBecomeReplacementsAndTheRestIsKept) {
    // Read as UTF-8, B9 AB B8 are continuation bytes with no lead, and E6 opens a three-byte
    // sequence that the "<" of "</p>" breaks off. In the last row a lone lead byte, B9, ends the
    // input.
    const struct {
        const char* name;
        QByteArray page;
        QByteArray contentType;
    } cases[] = {
        {"GBK said to be UTF-8", "<p>" + Gbk + "</p><p>ok</p>", "text/html; charset=utf-8"},
        {"GBK with no name", "<p>" + Gbk + "</p><p>ok</p>", "text/html"},
        {"a cut GBK character at the end", "<p></p><p>ok</p>" + Gbk.left(1),
         "text/html; charset=gbk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = vorn::DecodeNotice(c.page, c.contentType);
        EXPECT_TRUE(text.startsWith("<p>")) << text.toStdString();
        // The broken sequence must not swallow the "<" that follows it.
        EXPECT_TRUE(text.contains("</p><p>ok</p>")) << text.toStdString();
        // One replacement is enough; how many a bad run yields is left open.
        EXPECT_TRUE(text.contains(QChar::ReplacementCharacter)) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("公告")));
    }
}

// Case, surrounding spaces and aliases all lead to one name. An empty name marks a label that is
// refused, which includes real charsets such as shift_jis and utf-7.
TEST(NoticeText, KnownLabelsAndTheirNames) {
    const struct {
        const char* label;
        const char* name;
    } cases[] = {
        {"utf-8", "UTF-8"},     {" UTF8 ", "UTF-8"},      {"gbk", "GBK"},         {"GB2312", "GBK"},
        {"cp936", "GBK"},       {"x-gbk", "GBK"},         {"gb18030", "GB18030"}, {"BIG5", "Big5"},
        {"big5-hkscs", "Big5"}, {"latin1", "ISO-8859-1"}, {"shift_jis", ""},      {"", ""},
        {"utf-7", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vorn::KnownCharset(c.label), QByteArray(c.name)) << c.label;
}

} // namespace
