// The text of a body by its charset, shared by the list and the notice page: which charset
// labels this program reads on every platform, and the decoding of bytes in one of them
// (through Qt's converters, or Windows' code pages where Qt has no ICU).
//
// Threads: pure functions, callable from any thread.
#pragma once

#include <QByteArray>
#include <QString>

namespace vorn {

// The canonical name of a charset label this program can decode on every platform
// ("gb2312", "x-gbk", "cp936" → "GBK", "utf8" → "UTF-8" ...), or empty for any other
// label. A label it does not know is passed over as if it were absent. The names:
// "UTF-8", "UTF-16LE", "UTF-16BE", "ISO-8859-1", "GBK", "GB18030", "Big5".
QByteArray KnownCharset(QByteArray label);

// The charset a UTF-8 or UTF-16 byte-order mark in front of `bytes` names; empty without
// one.
QByteArray ByteOrderMarkCharset(const QByteArray& bytes);

// `bytes` in the charset of canonical name `name` (UTF-8 for any other). Bytes that are not
// valid in it become U+FFFD, a character cut off at the end too; the rest is kept.
QString DecodeInCharset(const QByteArray& name, const QByteArray& bytes);

// Decodes a text body: the charset named in the Content-Type when the platform's
// converters know it, else UTF-8 (a byte-order mark, if any, stays in the text as U+FEFF).
QString DecodeBody(const QByteArray& body, const QByteArray& contentType);

} // namespace vorn
