// The publisher's notice page as text: which charset its bytes are in, and the text they
// make. A browser widget that cannot read charsets itself (the plain text browser of the
// Windows build) is given this text.
//
// Threads: pure functions, callable from any thread.
#pragma once

#include "uBodyText.h" // KnownCharset, the labels the notice reads too

#include <QByteArray>
#include <QString>

namespace vorn {

// Where the charset of a page was found, in the order a browser looks.
enum class NoticeCharsetSource {
    ByteOrderMark, // a UTF-8 or UTF-16 mark in front of the page
    Header,        // the charset parameter of the Content-Type header
    Meta,          // <meta charset> or <meta http-equiv="Content-Type"> near the top
    Default,       // none of them named a charset this program reads: UTF-8
};

struct NoticeCharset {
    // The canonical name: "UTF-8", "UTF-16LE", "UTF-16BE", "ISO-8859-1", "GBK",
    // "GB18030", "Big5".
    QByteArray Name;
    NoticeCharsetSource Source = NoticeCharsetSource::Default;
};

// The charset of a page: its byte-order mark, else the header's charset, else a <meta>
// in the first 1024 bytes, else UTF-8. A label that is not known is passed over.
NoticeCharset FindNoticeCharset(const QByteArray& page, const QByteArray& contentType);

// The page's text in the charset FindNoticeCharset gives, without a byte-order mark.
// Bytes that are not valid in that charset become U+FFFD; the rest of the page is kept.
QString DecodeNotice(const QByteArray& page, const QByteArray& contentType);

} // namespace vorn
