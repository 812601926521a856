#include "uDownloadList.h"

#include "uBodyText.h"
#include "uListSerials.h"

#include <QDateTime>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <variant>

namespace {

bool IsBlank(QChar c) {
    return c.unicode() >= 1 && c.unicode() <= 32;
}

QStringView Trimmed(QStringView text) {
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && IsBlank(text[from]))
        ++from;
    while (to > from && IsBlank(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

bool StartsWithHttp(QStringView text) {
    // By hand: Qt's case-insensitive comparison costs more than the rest of an entry.
    static constexpr char16_t Scheme[] = u"https://";
    qsizetype i = 0;
    for (; i < 4; ++i)
        if (i >= text.size() || (text[i].unicode() | 0x20) != Scheme[i])
            return false;
    if (i < text.size() && (text[i].unicode() | 0x20) == u's')
        ++i;
    return text.mid(i).startsWith(u"://");
}

bool IsHexDigest(QStringView field) {
    if (field.size() != 32)
        return false;
    for (const QChar c : field) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

// Characters a browser percent-encodes in a path (and, but for a few, in a query).
constexpr bool NeedsEncoding(char16_t u) {
    return u <= 32 || u >= 127 || u == '"' || u == '<' || u == '>' || u == '`' || u == '{' ||
           u == '}';
}

void AppendEscaped(QString& out, uchar byte) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    out += QLatin1Char('%');
    out += QLatin1Char(Hex[byte >> 4]);
    out += QLatin1Char(Hex[byte & 15]);
}

// A field's text: in double quotes, without them (two quotes inside stand for one).
QString Unquoted(QStringView field) {
    field = Trimmed(field);
    if (!field.startsWith(QLatin1Char('"')))
        return field.toString();
    QString text;
    for (qsizetype i = 1; i < field.size(); ++i) {
        if (field[i] == QLatin1Char('"')) {
            if (i + 1 < field.size() && field[i + 1] == QLatin1Char('"')) {
                text += QLatin1Char('"');
                ++i;
                continue;
            }
            text += field.mid(i + 1); // after the closing quote, as written
            break;
        }
        text += field[i];
    }
    return text;
}

// The ";"-separated fields of an entry; a field that starts with a quote keeps the ";"
// inside its quotes. Each as [start, end) of `entry`.
void SplitFields(QStringView entry, std::vector<std::pair<qsizetype, qsizetype>>& fields) {
    fields.clear();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i <= entry.size()) {
        // A field that opens with a quote runs to its closing quote first.
        qsizetype j = start;
        while (j < entry.size() && IsBlank(entry[j]))
            ++j;
        i = j;
        if (j < entry.size() && entry[j] == QLatin1Char('"')) {
            for (i = j + 1; i < entry.size(); ++i) {
                if (entry[i] == QLatin1Char('"')) {
                    if (i + 1 < entry.size() && entry[i + 1] == QLatin1Char('"')) {
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
            }
        }
        while (i < entry.size() && entry[i] != QLatin1Char(';'))
            ++i;
        fields.emplace_back(start, i);
        start = ++i;
    }
}

} // namespace

QString CheckedEntryUrl(QStringView text) {
    text = Trimmed(text);
    if (!StartsWithHttp(text))
        return QString();
    const qsizetype authorityStart = text.indexOf(u"//") + 2;
    qsizetype pathStart = authorityStart;
    while (pathStart < text.size() && text[pathStart] != QLatin1Char('/') &&
           text[pathStart] != QLatin1Char('?') && text[pathStart] != QLatin1Char('#'))
        ++pathStart;
    // The server: no white space or control character, not empty, a port of digits.
    QStringView hostPort = text.mid(authorityStart, pathStart - authorityStart);
    for (const QChar c : hostPort)
        if (c.unicode() <= 32 || c.unicode() == 127)
            return QString();
    hostPort = hostPort.mid(hostPort.lastIndexOf(QLatin1Char('@')) + 1);
    QStringView host = hostPort;
    QStringView port;
    if (hostPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostPort.indexOf(QLatin1Char(']'));
        if (close < 0)
            return QString();
        host = hostPort.mid(1, close - 1);
        const QStringView after = hostPort.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(QLatin1Char(':')))
            return QString();
        port = after.mid(1);
    } else if (const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        host = hostPort.left(colon);
        port = hostPort.mid(colon + 1);
    }
    if (host.isEmpty() || port.size() > 5)
        return QString();
    for (const QChar c : port)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return QString();
    if (!port.isEmpty() && port.toInt() > 65535)
        return QString();

    const QStringView rest = text.mid(pathStart);
    static constexpr auto Encoded = [] {
        std::array<bool, 128> table{};
        for (char16_t u = 0; u < 128; ++u)
            table[u] = NeedsEncoding(u);
        return table;
    }();
    const bool plain = std::none_of(rest.begin(), rest.end(), [](QChar c) {
        return c.unicode() >= 128 || Encoded[c.unicode()];
    });
    if (plain)
        return text.toString();
    QString url = text.left(pathStart).toString();
    url.reserve(text.size() + 16);
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const char16_t u = rest[i].unicode();
        if (u == '\t' || u == '\n' || u == '\r')
            continue; // a browser drops them
        if (!NeedsEncoding(u)) {
            url += rest[i];
            continue;
        }
        char32_t code = u;
        if (QChar::isHighSurrogate(u) && i + 1 < rest.size() &&
            QChar::isLowSurrogate(rest[i + 1].unicode()))
            code = QChar::surrogateToUcs4(u, rest[++i].unicode());
        else if (QChar::isSurrogate(u))
            code = 0xFFFD; // a lone half of a pair, as a browser sends it
        uchar bytes[4];
        int n = 0;
        if (code < 0x80) {
            bytes[n++] = uchar(code);
        } else if (code < 0x800) {
            bytes[n++] = uchar(0xC0 | (code >> 6));
            bytes[n++] = uchar(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            bytes[n++] = uchar(0xE0 | (code >> 12));
            bytes[n++] = uchar(0x80 | ((code >> 6) & 0x3F));
            bytes[n++] = uchar(0x80 | (code & 0x3F));
        } else {
            bytes[n++] = uchar(0xF0 | (code >> 18));
            bytes[n++] = uchar(0x80 | ((code >> 12) & 0x3F));
            bytes[n++] = uchar(0x80 | ((code >> 6) & 0x3F));
            bytes[n++] = uchar(0x80 | (code & 0x3F));
        }
        for (int k = 0; k < n; ++k)
            AppendEscaped(url, bytes[k]);
    }
    return url;
}

void DownloadListParser::Append(QStringView text) {
    if (tooLong_)
        return;
    if (entry_.size() + text.size() > MaxListEntryChars) {
        entry_.append(text.left(MaxListEntryChars - entry_.size()));
        tooLong_ = true;
        return;
    }
    entry_.append(text);
}

void DownloadListParser::Feed(QStringView text) {
    if (ended_)
        return;
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (firstText_ && n > 0) {
        firstText_ = false;
        if (text[0] == QChar(0xFEFF)) // a byte-order mark is not part of the first URL
            i = 1;
    }
    while (i < n) {
        if (quoted_) {
            if (quotePending_) {
                quotePending_ = false;
                if (text[i] == QLatin1Char('"')) {
                    Append(u"\"");
                    ++i;
                    continue;
                }
                // The closing quote ends the entry; what follows starts the next one.
                quoted_ = false;
                EndEntry();
                last_ = Boundary::Other;
                continue;
            }
            qsizetype j = i;
            while (j < n && text[j] != QLatin1Char('"') && !text[j].isNull())
                ++j;
            Append(text.mid(i, j - i));
            if (j == n)
                return;
            if (text[j].isNull()) {
                ended_ = true;
                return;
            }
            quotePending_ = true;
            i = j + 1;
            continue;
        }
        if (!begun_) {
            const QChar c = text[i];
            if (c.isNull()) {
                ended_ = true;
                return;
            }
            if (c == QLatin1Char('|')) {
                // Nothing between two "|" (or before the first) is an empty entry; a "|"
                // after an entry that ended otherwise only closes it.
                if (last_ != Boundary::Other)
                    list_.Malformed.push_back({++position_, QString(), MalformedEntry::Empty});
                last_ = Boundary::Bar;
                ++i;
                continue;
            }
            if (IsBlank(c)) {
                ++i;
                continue;
            }
            begun_ = true;
            if (c == QLatin1Char('"')) {
                quoted_ = true;
                ++i;
                continue;
            }
        }
        qsizetype j = i;
        for (; j < n; ++j) {
            const char16_t u = text[j].unicode();
            if (u <= 32) {
                if (u == '\n' || u == '\r' || u == 0)
                    break;
                blankInside_ = true;
            } else if (u == '|') {
                break;
            }
        }
        Append(text.mid(i, j - i));
        if (j == n)
            return;
        if (text[j].isNull()) {
            ended_ = true;
            return;
        }
        EndEntry();
        last_ = text[j] == QLatin1Char('|') ? Boundary::Bar : Boundary::Other;
        i = j + 1;
    }
}

void DownloadListParser::EndEntry() {
    if (!begun_)
        return;
    if (tooLong_) {
        list_.Malformed.push_back({++position_, entry_.left(200), MalformedEntry::TooLong});
    } else if (blankInside_) {
        // Older lists put white space between entries: before an address it still
        // separates them.
        const QStringView all(entry_);
        qsizetype start = 0;
        for (qsizetype i = 1; i < all.size(); ++i)
            if (IsBlank(all[i - 1]) && !IsBlank(all[i]) && StartsWithHttp(all.mid(i))) {
                TakeEntry(all.mid(start, i - start));
                start = i;
            }
        TakeEntry(all.mid(start));
    } else {
        TakeEntry(entry_);
    }
    entry_.resize(0); // keeps its room for the next entry
    begun_ = false;
    blankInside_ = false;
    tooLong_ = false;
}

void DownloadListParser::TakeEntry(QStringView text) {
    ++position_;
    text = Trimmed(text);
    if (text.isEmpty()) {
        list_.Malformed.push_back({position_, QString(), MalformedEntry::Empty});
        return;
    }
    auto bad = [&](MalformedEntry why) {
        list_.Malformed.push_back({position_, text.toString(), why});
    };
    auto take = [&](QStringView address, QString digest) {
        address = Trimmed(address);
        if (address.isEmpty())
            return bad(MalformedEntry::NoUrl);
        const QString url = address.startsWith(QLatin1Char('"'))
                                ? CheckedEntryUrl(Unquoted(address))
                                : CheckedEntryUrl(address);
        if (url.isEmpty())
            return bad(MalformedEntry::NotAUrl);
        list_.Entries.push_back({url, std::move(digest), position_});
    };
    // Most entries are an address, one ";" and a digest, without quotes.
    if (const qsizetype semi = text.lastIndexOf(QLatin1Char(';'));
        semi >= 0 && !text.contains(QLatin1Char('"'))) {
        const QStringView digest = Trimmed(text.mid(semi + 1));
        if (IsHexDigest(digest))
            return take(text.left(semi), digest.toString());
    }
    thread_local std::vector<std::pair<qsizetype, qsizetype>> fields;
    SplitFields(text, fields);
    if (fields.size() < 2)
        return bad(MalformedEntry::NoDigest);
    // The digest: the last field of 32 hex digits (fields after it are ignored), else the
    // last field.
    std::size_t digestAt = fields.size() - 1;
    for (std::size_t f = fields.size() - 1; f >= 1; --f) {
        const auto [from, to] = fields[f];
        if (IsHexDigest(Trimmed(text.mid(from, to - from)))) {
            digestAt = f;
            break;
        }
    }
    const auto [digestFrom, digestTo] = fields[digestAt];
    const QString digest = Unquoted(text.mid(digestFrom, digestTo - digestFrom));
    if (digest.isEmpty())
        return bad(MalformedEntry::NoDigest);
    // The address is everything before that ";", quotes of its own removed.
    take(text.left(digestFrom - 1), digest);
}

ParsedDownloadList DownloadListParser::Finish() {
    if (quoted_ && quotePending_) // the closing quote was the page's last character
        quotePending_ = false;
    quoted_ = false;
    EndEntry();
    ParsedDownloadList list = std::move(list_);
    *this = DownloadListParser();
    return list;
}

ParsedDownloadList ParseDownloadList(QStringView text) {
    DownloadListParser parser;
    parser.Feed(text);
    return parser.Finish();
}

ListLimits ConfiguredListLimits() {
    ListLimits limits;
    const QList<QByteArray> lowered = qgetenv("VORN_LIST_LIMITS").split(',');
    bool ok = false;
    if (const qint64 bytes = lowered.value(0).toLongLong(&ok); ok && bytes >= 0)
        limits.Bytes = std::min(limits.Bytes, bytes);
    if (const qint64 entries = lowered.value(1).toLongLong(&ok); ok && entries >= 0)
        limits.Entries = qsizetype(std::min<qint64>(limits.Entries, entries));
    return limits;
}

vorn::HttpSettings DownloadListHttpSettings() {
    vorn::HttpSettings s;
    s.ConnectTimeout = std::chrono::seconds(10);
    s.ReadTimeout = std::chrono::seconds(10);
    s.TotalTimeout = std::chrono::seconds(20);
    s.MaxBodyBytes = ConfiguredListLimits().Bytes;
    return s;
}

namespace {

// The signature file beside the list: its bytes, none when the server has none (404,
// 410), or the failure of a server that could not say.
std::variant<std::optional<QByteArray>, vorn::HttpOutcome> SignatureOf(vorn::HttpClient& http,
                                                                       const QString& listUrl) {
    const auto sig = http.Get(listUrl + QStringLiteral(".sig"));
    if (sig.Outcome.Ok())
        return std::optional<QByteArray>(sig.Body);
    const long code = sig.Outcome.ResponseCode;
    if (sig.Outcome.Status == vorn::HttpStatus::HttpError && (code == 404 || code == 410))
        return std::optional<QByteArray>();
    return sig.Outcome;
}

// The mirrors file beside the list, into `result`: taken when it holds and, with keys,
// when the signature covers its bytes (`covered`: the digest the signature carries).
void FetchMirrors(vorn::HttpClient& http, const QString& listUrl, bool signedList,
                  const QByteArray& covered, DownloadListResult& result) {
    const QString url = listUrl + QStringLiteral(".mirrors");
    const auto got = http.Get(url);
    const long code = got.Outcome.ResponseCode;
    // A body that does not even begin as one is no mirrors file: many servers answer a
    // missing file with a page of their own and 200.
    const bool none = got.Outcome.Ok() ? !vorn::LooksLikeMirrorsFile(got.Body)
                                       : got.Outcome.Status == vorn::HttpStatus::HttpError &&
                                             (code == 404 || code == 410);
    if (!got.Outcome.Ok() && !none) {
        result.MirrorsRefused = vorn::MirrorsRefusal::Unanswered;
        result.MirrorsProblem = got.Outcome.Message;
        return;
    }
    if (signedList && !covered.isEmpty() &&
        (none || vorn::MirrorsFileDigest(got.Body) != covered)) {
        result.MirrorsRefused = vorn::MirrorsRefusal::Differs;
        result.MirrorsProblem = none ? QStringLiteral("the signed mirrors file is not there")
                                     : QStringLiteral("the mirrors file is not the one signed");
        return;
    }
    if (none)
        return;
    if (signedList && covered.isEmpty()) {
        result.MirrorsRefused = vorn::MirrorsRefusal::NotSigned;
        result.MirrorsProblem = QStringLiteral("the list's signature does not cover it");
        return;
    }
    QString why;
    const auto set = vorn::ParseMirrorsFile(got.Body, &why);
    if (!set) {
        result.MirrorsRefused = vorn::MirrorsRefusal::Unreadable;
        result.MirrorsProblem = why;
        return;
    }
    result.Mirrors = *set;
}

// The index manifest the mirrors file names, into `result`: taken only when it is the one
// named.
void FetchIndexes(vorn::HttpClient& http, const QString& listUrl, DownloadListResult& result) {
    const QByteArray& named = result.Mirrors.IndexesDigest;
    if (named.isEmpty())
        return;
    const auto got = http.Get(listUrl + QStringLiteral(".indexes"));
    if (!got.Outcome.Ok()) {
        result.IndexesProblem = got.Outcome.Message;
        return;
    }
    if (vorn::IndexManifestDigest(got.Body) != named) {
        result.IndexesProblem = QStringLiteral("the index manifest is not the one named");
        return;
    }
    QString why;
    auto entries = vorn::ParseIndexManifest(got.Body, &why);
    if (!entries) {
        result.IndexesProblem = why;
        return;
    }
    result.Indexes = std::move(*entries);
}

} // namespace

namespace {

// A list page may take one more second for each of these many bytes past its time limit.
constexpr qint64 ListBytesPerSecond = 16 * 1024;

// The time limit of the list's requests: TotalTimeout to the answer, and more for a big
// page as its bytes come, so a big list on a slow line loads and a trickle still ends.
class ListDeadline {
public:
    explicit ListDeadline(std::chrono::milliseconds base) : base_(base) {}
    void Restart() {
        started_ = std::chrono::steady_clock::now();
        received_ = 0;
    }
    void Received(qint64 bytes) { received_ += bytes; }
    bool Passed() {
        if (base_.count() <= 0)
            return false;
        const auto allowed =
            base_ + std::chrono::milliseconds(received_ * 1000 / ListBytesPerSecond);
        passed_ = passed_ || std::chrono::steady_clock::now() - started_ > allowed;
        return passed_;
    }
    // A request the deadline stopped timed out.
    vorn::HttpOutcome Judge(vorn::HttpOutcome outcome) const {
        if (passed_ && outcome.Status == vorn::HttpStatus::Stopped)
            return {vorn::HttpStatus::TimedOut, outcome.ResponseCode,
                    QStringLiteral("the list did not come within its time"), vorn::HttpCause::None};
        return outcome;
    }

private:
    std::chrono::milliseconds base_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    qint64 received_ = 0;
    bool passed_ = false;
};

// The page's text as it arrives: decoded in the charset its Content-Type names and
// parsed block by block; its bytes kept only when a signature must be checked over them.
class PageReader {
public:
    explicit PageReader(bool keepBytes)
        : keepBytes_(keepBytes), most_(ConfiguredListLimits().Entries) {}

    bool Take(QByteArrayView block, const QByteArray& contentType) {
        if (!started_)
            Begin(contentType);
        if (keepBytes_ || !decoder_)
            bytes_.append(block);
        if (decoder_) {
            buffer_.resize(decoder_->requiredSpace(block.size()));
            QChar* end = decoder_->appendToBuffer(buffer_.data(), block);
            parser_.Feed(QStringView(buffer_.data(), end - buffer_.data()));
        }
        overEntries_ = parser_.Count() > most_;
        return !overEntries_;
    }

    bool OverEntries() const { return overEntries_; }
    const QByteArray& Bytes() const { return bytes_; }

    ParsedDownloadList Finish() {
        if (!decoder_) // a charset read only as a whole
            parser_.Feed(vorn::DecodeBody(bytes_, contentType_));
        else if (started_)
            parser_.Feed(QString(decoder_->decode(QByteArrayView()))); // a sequence cut at the end
        return parser_.Finish();
    }

private:
    void Begin(const QByteArray& contentType) {
        started_ = true;
        contentType_ = contentType;
        QByteArray charset;
        for (const QByteArray& part : contentType.split(';')) {
            const QByteArray p = part.trimmed();
            if (p.toLower().startsWith("charset="))
                charset = p.mid(8).trimmed().replace('"', "");
        }
        constexpr auto flags = QStringConverter::Flag::ConvertInitialBom;
        QStringDecoder decoder(charset.isEmpty() ? "UTF-8" : charset.constData(), flags);
#ifdef Q_OS_WIN
        // Windows' Qt has no converters for the Chinese charsets: DecodeBody reads them
        // through the system's code pages, the whole page at once.
        if (!decoder.isValid() && !vorn::KnownCharset(charset).isEmpty())
            return;
#endif
        decoder_.emplace(decoder.isValid() ? std::move(decoder)
                                           : QStringDecoder(QStringConverter::Utf8, flags));
    }

    bool keepBytes_;
    qsizetype most_; // entries
    bool started_ = false;
    bool overEntries_ = false;
    QByteArray contentType_;
    QByteArray bytes_;
    std::optional<QStringDecoder> decoder_;
    QString buffer_;
    DownloadListParser parser_;
};

} // namespace

DownloadListResult FetchDownloadList(const QString& url, const vorn::HttpSettings& settings,
                                     std::function<bool()> shouldStop,
                                     const std::vector<vorn::PublisherKey>& keys,
                                     const QString& serialsPath) {
    DownloadListResult result;
    auto deadline = std::make_shared<ListDeadline>(settings.TotalTimeout);
    vorn::HttpSettings unbounded = settings;
    unbounded.TotalTimeout = std::chrono::milliseconds(0); // the deadline stands for it
    vorn::HttpClient http(unbounded, [deadline, stop = std::move(shouldStop)] {
        return (stop && stop()) || deadline->Passed();
    });
    PageReader reader(!keys.empty());
    deadline->Restart();
    const auto page = http.GetStream(url, [&](QByteArrayView block, const QByteArray& contentType) {
        deadline->Received(block.size());
        return reader.Take(block, contentType);
    });
    result.Outcome = deadline->Judge(page.Outcome);
    if (reader.OverEntries())
        result.Outcome = {
            vorn::HttpStatus::TooLarge, page.Outcome.ResponseCode,
            QStringLiteral("more than %1 entries").arg(ConfiguredListLimits().Entries)};
    if (!result.Outcome.Ok())
        return result;
    ParsedDownloadList parsed = reader.Finish();
    QByteArray mirrorsDigest; // what the signature covers
    if (!keys.empty()) {
        // The signature is checked over the bytes as served, all of them, before any entry
        // is taken.
        deadline->Restart();
        const auto signature = SignatureOf(http, url);
        if (const auto* failed = std::get_if<vorn::HttpOutcome>(&signature)) {
            result.Outcome = deadline->Judge(*failed);
            result.SignatureUnanswered = true;
            return result;
        }
        QString keyId;
        result.Signature = vorn::VerifyList(reader.Bytes(), std::get<0>(signature), keys,
                                            QDateTime::currentDateTimeUtc(), &result.Serial, &keyId,
                                            &mirrorsDigest);
        if (result.Signature == vorn::SignatureVerdict::Valid && !serialsPath.isEmpty()) {
            const vorn::SerialOutcome taken =
                vorn::TakeListSerial(serialsPath, keyId, result.Serial, reader.Bytes());
            if (taken.Status != vorn::SerialStatus::Taken) {
                result.Signature = taken.Status == vorn::SerialStatus::Rollback
                                       ? vorn::SignatureVerdict::Rollback
                                       : vorn::SignatureVerdict::SerialsUnreadable;
                result.SerialProblem = taken.Message;
            }
        }
        if (result.Signature != vorn::SignatureVerdict::Valid) {
            result.Outcome = {vorn::HttpStatus::BadAnswer, page.Outcome.ResponseCode,
                              QStringLiteral("the list's signature does not hold")};
            return result;
        }
    }
    result.Entries = std::move(parsed.Entries);
    result.Malformed = std::move(parsed.Malformed);
    if (!result.Entries.empty()) {
        deadline->Restart();
        FetchMirrors(http, url, !keys.empty(), mirrorsDigest, result);
        FetchIndexes(http, url, result);
    }
    // A list without a file gives the player nothing to download: it did not load.
    if (result.Entries.empty())
        result.Outcome = {vorn::HttpStatus::BadAnswer, page.Outcome.ResponseCode,
                          QStringLiteral("the list names no file")};
    return result;
}
