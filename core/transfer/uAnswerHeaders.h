// The headers of an HTTP answer that the client checks before it keeps a byte of the body,
// and the checks themselves: pure functions of the header text, apart from libcurl, so they
// can be tried on any text a server may send.
//
// Threads: pure functions and plain values, callable from any thread.
#pragma once

#include "uHttpClient.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <optional>

namespace vorn {

// The headers of the latest answer that the checks below need. A new status line
// (after a redirect, say) starts them over.
struct AnswerHeaders {
    long Status = 0;           // from the status line
    QList<QByteArray> Lengths; // every Content-Length value, as sent
    QByteArray ContentRange;
    QByteArray Encoding;
    QByteArray Location; // where a redirect leads, as sent
    QByteArray ETag;     // as sent, quotes and any "W/" included
    QByteArray LastModified;

    // One header line as libcurl hands it over (with its line end).
    void Take(const char* data, std::size_t len);
};

// A count written as plain decimal digits (at most 18: no sign, space or suffix); empty
// for anything else.
std::optional<qint64> PlainNumber(const QByteArray& digits);

// The body's length as the answer states it: -1 when it states none. A value that is
// not plain decimal digits, or two values that differ, make the answer unusable: a
// lenient reading turns "0x10" into 0 and a file into an empty one.
std::optional<qint64> StrictContentLength(const QList<QByteArray>& values, QString* why);

// A Content-Range value: "bytes 595904-999999/1000000", "bytes 0-99/*", or "bytes */N"
// (the answer to a range past the end). Every number is plain decimal digits.
struct ContentRange {
    qint64 First = -1; // -1 for "*/N"
    qint64 Last = -1;
    qint64 Total = -1; // -1 for "/*"
};
std::optional<ContentRange> ParseContentRange(const QByteArray& value);

// Where the body of the answer (status `code`) to "Range: bytes=from-" (or "from-to"
// when `to` is not negative) belongs: at `from`, at 0 for a whole file, or nowhere when
// the answer does not fit the request (then `why` says how). A 206 to a closed range must
// cover exactly the bytes asked for.
std::optional<BodyPlacement> PlaceBody(const AnswerHeaders& answer, long code, qint64 from,
                                       QString* why, qint64 to = -1);

// What an If-Range may carry from this answer: a strong ETag, else the Last-Modified
// date; empty when it has neither (a weak ETag cannot ask for a range).
QByteArray RangeValidator(const AnswerHeaders& answer);

} // namespace vorn
