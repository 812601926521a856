#include "uDownloadList.h"

#include "uBodyText.h"
#include "uListSerials.h"

#include <QDateTime>

#include <variant>

namespace {

bool IsBlank(QChar c) {
    return c.unicode() >= 1 && c.unicode() <= 32;
}

} // namespace

QStringList SplitDelimitedText(const QString& text, QChar delimiter, QChar quote) {
    // The text ends at its end or at its first NUL, whichever comes first.
    qsizetype end = text.indexOf(QChar(0));
    if (end < 0)
        end = text.size();
    auto at = [&](qsizetype i) { return i < end ? text[i] : QChar(0); };

    QStringList tokens;
    qsizetype p = 0;
    while (IsBlank(at(p)))
        ++p;
    while (p < end) {
        QString token;
        if (at(p) == quote) {
            ++p;
            while (p < end) {
                if (at(p) == quote) {
                    if (at(p + 1) == quote) {
                        token += quote;
                        p += 2;
                        continue;
                    }
                    ++p; // the closing quote
                    break;
                }
                token += at(p++);
            }
        } else {
            const qsizetype start = p;
            while (p < end && at(p).unicode() > 32 && at(p) != delimiter)
                ++p;
            token = text.mid(start, p - start);
        }
        tokens.append(token);
        while (IsBlank(at(p)))
            ++p;
        if (p < end && at(p) == delimiter) {
            if (p + 1 == end)
                tokens.append(QString());
            do
                ++p;
            while (IsBlank(at(p)));
        }
    }
    return tokens;
}

ParsedDownloadList ParseDownloadList(QString text) {
    // A NUL ends the page, as it ends each entry: a "|" before NUL padding is trailing too.
    if (const qsizetype nul = text.indexOf(QChar(0)); nul >= 0)
        text.truncate(nul);
    // A byte-order mark is not part of the first URL.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    text.replace(QChar(0x0A), QLatin1Char(' '));
    text.replace(QChar(0x0D), QLatin1Char(' '));
    QStringList entries = SplitDelimitedText(text, QLatin1Char('|'));
    // Publishers end their lists with a "|": the empty entry after it is no entry.
    if (!entries.isEmpty() && entries.back().isEmpty() && text.trimmed().endsWith(QLatin1Char('|')))
        entries.removeLast();
    ParsedDownloadList list;
    int position = 0;
    for (const QString& entry : entries) {
        ++position;
        const QStringList fields = SplitDelimitedText(entry, QLatin1Char(';'));
        // Each entry stands alone: a bad one is reported, and the next ones are read.
        if (entry.isEmpty())
            list.Malformed.push_back({position, entry, MalformedEntry::Empty});
        else if (fields.size() < 2 || fields[1].isEmpty())
            list.Malformed.push_back({position, entry, MalformedEntry::NoDigest});
        else if (fields[0].isEmpty())
            list.Malformed.push_back({position, entry, MalformedEntry::NoUrl});
        else
            list.Entries.push_back({fields[0], fields[1], position});
    }
    return list;
}

vorn::HttpSettings DownloadListHttpSettings() {
    vorn::HttpSettings s;
    s.ConnectTimeout = std::chrono::seconds(10);
    s.ReadTimeout = std::chrono::seconds(10);
    s.TotalTimeout = std::chrono::seconds(20);
    s.MaxBodyBytes = 1024 * 1024;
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

} // namespace

DownloadListResult FetchDownloadList(const QString& url, const vorn::HttpSettings& settings,
                                     std::function<bool()> shouldStop,
                                     const std::vector<vorn::PublisherKey>& keys,
                                     const QString& serialsPath) {
    DownloadListResult result;
    vorn::HttpClient http(settings, std::move(shouldStop));
    const auto page = http.Get(url);
    result.Outcome = page.Outcome;
    QByteArray mirrorsDigest; // what the signature covers
    if (page.Outcome.Ok() && !keys.empty()) {
        // The signature is checked over the bytes as served, before anything is parsed.
        const auto signature = SignatureOf(http, url);
        if (const auto* failed = std::get_if<vorn::HttpOutcome>(&signature)) {
            result.Outcome = *failed;
            result.SignatureUnanswered = true;
            return result;
        }
        QString keyId;
        result.Signature = vorn::VerifyList(page.Body, std::get<0>(signature), keys,
                                            QDateTime::currentDateTimeUtc(), &result.Serial, &keyId,
                                            &mirrorsDigest);
        if (result.Signature == vorn::SignatureVerdict::Valid && !serialsPath.isEmpty()) {
            const vorn::SerialOutcome taken =
                vorn::TakeListSerial(serialsPath, keyId, result.Serial, page.Body);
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
    if (page.Outcome.Ok()) {
        ParsedDownloadList parsed =
            ParseDownloadList(vorn::DecodeBody(page.Body, page.ContentType));
        result.Entries = std::move(parsed.Entries);
        result.Malformed = std::move(parsed.Malformed);
        if (!result.Entries.empty())
            FetchMirrors(http, url, !keys.empty(), mirrorsDigest, result);
    }
    // A list without a file gives the player nothing to download: it did not load.
    if (result.Outcome.Ok() && result.Entries.empty())
        result.Outcome = {vorn::HttpStatus::BadAnswer, page.Outcome.ResponseCode,
                          QStringLiteral("the list names no file")};
    return result;
}
