/*
 * Collects the headers of an HTTP answer and decides where its body belongs in the file being
 * downloaded. Take is fed one header line at a time and must see them all before PlaceBody is
 * asked. PlaceBody checks the length, the encoding and, for a 206, the range against what was
 * requested, and gives either a placement or a reason in `why`, which must not be null. Numbers
 * are parsed strictly, since a misread one would put bytes in the wrong place.
 */
#include "uAnswerHeaders.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vorn {
namespace {

// Only the data is lowered, so `prefix` must be lower case already. The cast is needed because
// tolower is undefined for negative char values.
bool StartsWithNoCase(const char* data, std::size_t size, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (size < n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(data[i])) != prefix[i])
            return false;
    return true;
}

QByteArray HeaderValue(const char* data, std::size_t size, std::size_t nameLength) {
    return QByteArray(data + nameLength, qsizetype(size - nameLength)).trimmed();
}

} // namespace

std::optional<qint64> PlainNumber(const QByteArray& digits) {
    // Eighteen digits stay below the 64-bit limit, so the conversion cannot overflow; signs and
    // blanks are refused too.
    if (digits.isEmpty() || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return digits.toLongLong();
}

void AnswerHeaders::Take(const char* data, std::size_t len) {
    // A status line starts a new answer, so everything from the one before, such as a redirect's
    // Location and length, is cleared and cannot mix with the final one.
    if (StartsWithNoCase(data, len, "http/")) {
        *this = {};
        // "HTTP/1.1 302 Found": the number after the first space.
        const QByteArray line(data, qsizetype(len));
        const qsizetype space = line.indexOf(' ');
        if (space > 0)
            Status = line.mid(space + 1, 3).toLong();
    } else if (StartsWithNoCase(data, len, "location:")) {
        Location = HeaderValue(data, len, std::strlen("location:"));
    } else if (StartsWithNoCase(data, len, "content-length:")) {
        // Appended where the other headers overwrite, so that StrictContentLength can see whether
        // repeated values disagree.
        Lengths.append(HeaderValue(data, len, std::strlen("content-length:")));
    } else if (StartsWithNoCase(data, len, "content-range:")) {
        ContentRange = HeaderValue(data, len, std::strlen("content-range:"));
    } else if (StartsWithNoCase(data, len, "content-encoding:")) {
        Encoding = HeaderValue(data, len, std::strlen("content-encoding:"));
    } else if (StartsWithNoCase(data, len, "etag:")) {
        ETag = HeaderValue(data, len, std::strlen("etag:"));
    } else if (StartsWithNoCase(data, len, "last-modified:")) {
        LastModified = HeaderValue(data, len, std::strlen("last-modified:"));
    }
}

// Gives -1 when there is no such header, and an empty optional only for a bad one. The same value
// twice is accepted; "10, 10" in a single value is not, because of the comma.
std::optional<qint64> StrictContentLength(const QList<QByteArray>& values, QString* why) {
    qint64 length = -1;
    for (const QByteArray& v : values) {
        const bool digits =
            !v.isEmpty() && v.size() <= 18 &&
            std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits) {
            *why = QStringLiteral("Content-Length \"%1\" is not a byte count")
                       .arg(QString::fromLatin1(v));
            return std::nullopt;
        }
        const qint64 value = v.toLongLong();
        if (length >= 0 && value != length) {
            *why = QStringLiteral("two different Content-Length values (%1 and %2)")
                       .arg(length)
                       .arg(value);
            return std::nullopt;
        }
        length = value;
    }
    return length;
}

// "bytes 0-99/1000" gives First 0, Last 99 and Total 1000; Last is inclusive, so with that total
// it may be at most 999.
std::optional<ContentRange> ParseContentRange(const QByteArray& value) {
    const QByteArray v = value.trimmed();
    if (!v.toLower().startsWith("bytes "))
        return std::nullopt;
    const QByteArray spec = v.mid(6).trimmed();
    const qsizetype slash = spec.indexOf('/');
    if (slash <= 0)
        return std::nullopt;
    ContentRange range;
    const QByteArray total = spec.mid(slash + 1);
    if (total != "*") {
        const auto n = PlainNumber(total);
        if (!n)
            return std::nullopt;
        range.Total = *n;
    }
    const QByteArray span = spec.left(slash);
    if (span == "*")
        return range.Total >= 0 ? std::optional(range) : std::nullopt;
    // A missing dash gives -1 and a missing first number 0; the check on `dash` below refuses
    // both.
    const qsizetype dash = span.indexOf('-');
    const auto first = PlainNumber(span.left(dash));
    const auto last = PlainNumber(span.mid(dash + 1));
    if (dash <= 0 || !first || !last || *last < *first ||
        (range.Total >= 0 && *last >= range.Total))
        return std::nullopt;
    range.First = *first;
    range.Last = *last;
    return range;
}

std::optional<BodyPlacement> PlaceBody(const AnswerHeaders& answer, long code, qint64 from,
                                       QString* why, qint64 to) {
    const auto length = StrictContentLength(answer.Lengths, why);
    if (!length)
        return std::nullopt;
    // Offsets and lengths of an encoded body count encoded bytes, not the file's, so it could not
    // be placed.
    if (!answer.Encoding.isEmpty() && answer.Encoding.toLower() != "identity") {
        *why = QStringLiteral("the body is encoded (%1)").arg(QString::fromLatin1(answer.Encoding));
        return std::nullopt;
    }
    BodyPlacement placement;
    placement.Length = *length;
    placement.Validator = RangeValidator(answer);
    if (code == 206) {
        const auto range = ParseContentRange(answer.ContentRange);
        // The range must be exactly the one asked for; a negative `to` means no end was asked for.
        // For 100 to 199, Content-Length, if sent, must be 199 - 100 + 1 = 100. An answer that
        // stops short of `to` is refused.
        if (!range || range->First != from || (to >= 0 && range->Last != to) ||
            (*length >= 0 && *length != range->Last - range->First + 1)) {
            *why = QStringLiteral("206 with Content-Range \"%1\" for a range from %2")
                       .arg(QString::fromLatin1(answer.ContentRange))
                       .arg(from);
            if (to >= 0)
                *why += QStringLiteral(" to %1").arg(to);
            return std::nullopt;
        }
        placement.Offset = from;
        placement.FileSize = range->Total;
        placement.Ranged = true;
        return placement;
    }
    if (code == 200) {
        // The server ignored the range: this is the whole file.
        placement.Offset = 0;
        // This is -1 when the server sent no length, so the file's size is then unknown.
        placement.FileSize = *length;
        return placement;
    }
    *why = QStringLiteral("unexpected status %1 for a ranged request").arg(code);
    return std::nullopt;
}

QByteArray RangeValidator(const AnswerHeaders& answer) {
    // It goes back out in a header: printable characters only.
    const auto plain = [](const QByteArray& v) {
        return !v.isEmpty() &&
               std::all_of(v.begin(), v.end(), [](char c) { return c >= ' ' && c <= '~'; });
    };
    const QByteArray etag = answer.ETag.trimmed();
    // A weak tag begins with W/ and fails the quote test, falling back to the date; HTTP allows
    // only strong tags for resuming a range. The size check stops a lone quote from counting as
    // both ends.
    if (etag.size() >= 2 && etag.startsWith('"') && etag.endsWith('"') && plain(etag))
        return etag;
    const QByteArray date = answer.LastModified.trimmed();
    return plain(date) ? date : QByteArray();
}

} // namespace vorn
