/*
 * Runs blocking HTTP requests over one reused libcurl handle: a length query, a range streamed to
 * a RangeTarget, and a whole body gathered in memory. A request calls Easy::Begin, which clears
 * the handle and the state of the request before, then sets its own options and calls
 * Easy::Perform. Callbacks that run inside the transfer note a stop or a failure of their own in
 * Easy, and OutcomeOf ranks these above libcurl's result code. Since the handle and that state are
 * shared, one client can run only one request at a time.
 */
#include "uHttpClient.h"

#include <QList>
#include <QStringDecoder>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

namespace vorn {
namespace {

// libcurl wants one global initialisation before any handle exists, on one thread.
void EnsureCurlGlobalInit() {
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait for it.
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == 0; }();
    (void)initialised;
}

struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHeaderList = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// The prefix must be in lower case, because only the data is folded. The data has no terminating
// zero, so its size is compared before a byte is read.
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
    // Trimming also removes the CR LF that libcurl leaves on a header line: "Content-Range: bytes
    // 5-9/10" with a name length of 14 gives "bytes 5-9/10".
    return QByteArray(data + nameLength, qsizetype(size - nameLength)).trimmed();
}

// "bytes 595904-999999/1000000" gives 595904.
std::optional<qint64> ContentRangeStart(const QByteArray& value) {
    const QByteArray v = value.trimmed();
    if (!v.toLower().startsWith("bytes "))
        return std::nullopt;
    const QByteArray spec = v.mid(6).trimmed();
    const qsizetype dash = spec.indexOf('-');
    if (dash <= 0)
        return std::nullopt;
    bool ok = false;
    const qint64 start = spec.left(dash).toLongLong(&ok);
    if (!ok || start < 0)
        return std::nullopt;
    return start;
}

} // namespace

// The easy handle with the state its callbacks need for the request in flight.
struct HttpClient::Easy {
    CURL* handle = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Per request.
    const std::function<bool()>* shouldStop = nullptr;
    // Stays true once a stop was seen, so that OutcomeOf can tell it from a failed transfer; Begin
    // clears it.
    bool stopped = false;
    // Set by a callback before it aborts the transfer, because libcurl itself would then report
    // only a general write error.
    std::optional<HttpStatus> callbackFailure;
    QString callbackMessage;

    Easy() {
        EnsureCurlGlobalInit();
        handle = curl_easy_init();
    }
    ~Easy() {
        if (handle)
            curl_easy_cleanup(handle);
    }
    // The handle is given pointers to this object and its errorBuffer, and a copy would clean up
    // the same handle twice.
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;

    bool StopRequested() {
        if (shouldStop && *shouldStop && (*shouldStop)())
            stopped = true;
        return stopped;
    }

    void Fail(HttpStatus status, QString message) {
        callbackFailure = status;
        callbackMessage = std::move(message);
    }

    // libcurl calls this while it waits as well as while data flows, so a stop also works on a
    // silent server. A non-zero return aborts the transfer.
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Easy*>(self)->StopRequested() ? 1 : 0;
    }

    // Clears the state of the previous request and sets the options every request
    // shares; false when the handle cannot take them.
    bool Begin(const QByteArray& url, const HttpSettings& settings,
               const std::function<bool()>* stop);
    // Runs the request and says how it ended.
    HttpOutcome Perform();
};

HttpClient::HttpClient(HttpSettings settings, std::function<bool()> shouldStop)
    : easy_(std::make_unique<Easy>()), settings_(settings), shouldStop_(std::move(shouldStop)) {}

// Defined here, where Easy is a complete type, because unique_ptr needs that to delete it.
HttpClient::~HttpClient() = default;

namespace {

// Options every request shares. Each setopt result is checked once here: a failure
// means the handle is unusable and the request reports it.
bool ApplyCommonOptions(CURL* h, const HttpSettings& s, const QByteArray& url, char* errorBuffer,
                        void* progressData, curl_xferinfo_callback progress) {
    // Forgets the options of the previous request, such as NOBODY or a callback pointer into a
    // finished call's stack. Open connections and the DNS cache survive, so later requests can
    // reuse them.
    curl_easy_reset(h);
    bool ok = true;
    // A failure sticks in ok, whatever succeeds after it. Of the time-outs below only the read one
    // is in whole seconds, so it is rounded up and held at 1 or more, as 0 would switch it off:
    // 1500 ms gives (1500 + 999) / 1000 = 2.
    auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_URL, url.constData()));
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, s.MaxRedirects));
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(s.ConnectTimeout.count())));
    // A read time-out in libcurl's terms: under 1 byte/s for that many seconds.
    const long readSeconds = std::max<long>(1, long((s.ReadTimeout.count() + 999) / 1000));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, readSeconds));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(s.TotalTimeout.count())));
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, "DownloadVorn/1.0"));
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, progressData));
    return ok;
}

HttpOutcome OutcomeOf(CURL* h, CURLcode rc, const char* errorBuffer, bool stopped,
                      const std::optional<HttpStatus>& callbackFailure,
                      const QString& callbackMessage) {
    HttpOutcome out;
    // Filled in before the result is judged, so an HttpError still carries the server's code, such
    // as 404; it is 0 when no answer came.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.ResponseCode);
    // callbackFailure counts even with CURLE_OK: a callback that returns 0 for a block of 0 bytes
    // looks successful to libcurl.
    if (rc == CURLE_OK && !callbackFailure)
        return out;
    // A stop comes before the switch because it reaches libcurl as an aborted callback or a write
    // error, which would otherwise be reported as Failed or WriteFailed.
    if (stopped) {
        out.Status = HttpStatus::Stopped;
        out.Message = QStringLiteral("stopped");
        return out;
    }
    if (callbackFailure) {
        out.Status = *callbackFailure;
        out.Message = callbackMessage;
        return out;
    }
    switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        out.Status = HttpStatus::ConnectFailed;
        break;
    case CURLE_OPERATION_TIMEDOUT:
        out.Status = HttpStatus::TimedOut;
        break;
    case CURLE_HTTP_RETURNED_ERROR:
        out.Status = HttpStatus::HttpError;
        break;
    case CURLE_TOO_MANY_REDIRECTS:
        out.Status = HttpStatus::TooManyRedirects;
        break;
    case CURLE_FILESIZE_EXCEEDED:
        out.Status = HttpStatus::TooLarge;
        break;
    case CURLE_WRITE_ERROR:
        out.Status = HttpStatus::WriteFailed;
        break;
    default:
        out.Status = HttpStatus::Failed;
        break;
    }
    // libcurl may leave the buffer empty, as Begin set it; the general text for the code then
    // stands in.
    out.Message = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
    return out;
}

} // namespace

bool HttpClient::Easy::Begin(const QByteArray& url, const HttpSettings& settings,
                             const std::function<bool()>* stop) {
    // Only the pointer is kept, so the function must outlive the transfer; the callers pass the
    // client's own member.
    shouldStop = stop;
    stopped = false;
    callbackFailure.reset();
    callbackMessage.clear();
    errorBuffer[0] = 0;
    // This resets the handle, so a request's own options must be set after Begin, or they are
    // lost.
    return handle && ApplyCommonOptions(handle, settings, url, errorBuffer, this, &OnProgress);
}

HttpOutcome HttpClient::Easy::Perform() {
    const CURLcode rc = curl_easy_perform(handle);
    return OutcomeOf(handle, rc, errorBuffer, stopped, callbackFailure, callbackMessage);
}

namespace {
const HttpOutcome SetupFailed{HttpStatus::Failed, 0, QStringLiteral("cannot set up the request")};
} // namespace

HttpClient::HeadResult HttpClient::Head(const QString& url) {
    HeadResult result;
    Easy& e = *easy_;
    if (!e.Begin(url.toUtf8(), settings_, &shouldStop_) ||
        curl_easy_setopt(e.handle, CURLOPT_NOBODY, 1L) != CURLE_OK) {
        result.Outcome = SetupFailed;
        return result;
    }
    result.Outcome = e.Perform();
    if (result.Outcome.Ok()) {
        // -1 stands for an unknown length, which is also what libcurl gives when the server sent
        // none.
        curl_off_t length = -1;
        if (curl_easy_getinfo(e.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
            length = -1;
        result.ContentLength = length;
    }
    return result;
}

namespace {

// The state of one GetRange call, which both callbacks reach through their self pointer. Headers
// come first, the first body block then runs Begin, and the blocks go on to target in order.
struct RangeRequest {
    HttpClient::Easy& easy;
    qint64 from = 0;
    RangeTarget& target;
    QByteArray contentRange; // of the latest response's headers
    // Set once target has accepted the offset, so Begin is not repeated for later blocks; GetRange
    // reads it to notice an empty body.
    bool begun = false;
    // Body bytes received in this answer, the current block included, not a position in the file:
    // blocks of 100 and 50 bytes make BodyData see 100, then 150, whatever the offset.
    qint64 count = 0;

    void Fail(HttpStatus status, QString message) { easy.Fail(status, std::move(message)); }

    // Decides where the body belongs before any byte of it is stored.
    bool Begin() {
        long code = 0;
        curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &code);
        qint64 offset = -1;
        if (code == 206) {
            const auto start = ContentRangeStart(contentRange);
            // A part that starts elsewhere would be stored in the wrong place: a request from 500
            // answered with "bytes 0-999/1000" is refused before target hears of it.
            if (!start || *start != from) {
                Fail(HttpStatus::BadAnswer,
                     QStringLiteral("206 with Content-Range \"%1\" for a range from %2")
                         .arg(QString::fromLatin1(contentRange))
                         .arg(from));
                return false;
            }
            offset = from;
        } else if (code == 200) {
            offset = 0; // the server ignored the range: this is the whole file
        } else {
            Fail(HttpStatus::BadAnswer,
                 QStringLiteral("unexpected status %1 for a ranged request").arg(code));
            return false;
        }
        // The length of this body, not of the file: a 206 from 600 in a file of 1000 bytes
        // announces 400. It is -1 when the server gives no length.
        curl_off_t expected = -1;
        if (curl_easy_getinfo(easy.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected) !=
            CURLE_OK)
            expected = -1;
        if (!target.BodyBegins(offset, expected)) {
            Fail(HttpStatus::WriteFailed, QStringLiteral("cannot prepare the file"));
            return false;
        }
        begun = true;
        return true;
    }

    // Receives one header line per call, for redirect answers too, so a Content-Range left from an
    // earlier answer must not be matched with the final one. Returning anything but len would
    // abort the transfer.
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* self) {
        auto& r = *static_cast<RangeRequest*>(self);
        const std::size_t len = size * n;
        if (StartsWithNoCase(data, len, "http/"))
            r.contentRange.clear(); // a new response (after a redirect, say)
        else if (StartsWithNoCase(data, len, "content-range:"))
            r.contentRange = HeaderValue(data, len, std::strlen("content-range:"));
        return len;
    }

    static std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* self) {
        auto& r = *static_cast<RangeRequest*>(self);
        const std::size_t len = size * n;
        // Waits for the first block because the final status and headers are known only then.
        // Returning 0 for a block that holds bytes makes libcurl end the transfer.
        if (!r.begun && !r.Begin())
            return 0;
        r.count += qint64(len);
        if (!r.target.BodyData(data, len, r.count)) {
            r.Fail(HttpStatus::WriteFailed, QStringLiteral("cannot write the file"));
            return 0;
        }
        // The block is stored; a stop request ends the transfer here.
        return r.easy.StopRequested() ? 0 : len;
    }
};

} // namespace

HttpOutcome HttpClient::GetRange(const QString& url, qint64 from, RangeTarget& target) {
    Easy& e = *easy_;
    RangeRequest r{e, from, target, {}, false, 0};
    // The open-ended form asks for all bytes from the offset on: 500 gives "Range: bytes=500-". It
    // is sent for 0 as well, so both 200 and 206 can answer a download from the start.
    const QByteArray rangeHeader = "Range: bytes=" + QByteArray::number(from) + "-";
    CurlHeaderList headers(curl_slist_append(nullptr, rangeHeader.constData()));
    // The list is null when memory ran out; ok is then false and no request is sent.
    bool ok = headers && e.Begin(url.toUtf8(), settings_, &shouldStop_);
    auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(e.handle, CURLOPT_HTTPGET, 1L));
    set(curl_easy_setopt(e.handle, CURLOPT_HTTPHEADER, headers.get()));
    set(curl_easy_setopt(e.handle, CURLOPT_HEADERFUNCTION, &RangeRequest::OnHeader));
    set(curl_easy_setopt(e.handle, CURLOPT_HEADERDATA, &r));
    set(curl_easy_setopt(e.handle, CURLOPT_WRITEFUNCTION, &RangeRequest::OnBody));
    set(curl_easy_setopt(e.handle, CURLOPT_WRITEDATA, &r));
    set(curl_easy_setopt(e.handle, CURLOPT_BUFFERSIZE, settings_.ReceiveBufferBytes));
    if (!ok)
        return SetupFailed;

    HttpOutcome out = e.Perform();
    // The header list dies with this call: keep the handle from pointing at it.
    curl_easy_setopt(e.handle, CURLOPT_HTTPHEADER, nullptr);
    // Without a block OnBody never ran Begin, so target was told nothing and the status is checked
    // only here.
    if (out.Ok() && !r.begun) {
        // An empty body: the answer still has to fit the request. An empty 200 to a
        // request from a non-zero offset would say the file is empty, which a HEAD
        // that reported more bytes contradicts, so it is refused rather than obeyed.
        if (!(out.ResponseCode == 206 && ContentRangeStart(r.contentRange) == from) &&
            !(out.ResponseCode == 200 && from == 0)) {
            out.Status = HttpStatus::BadAnswer;
            out.Message = QStringLiteral("empty answer %1 to a range from %2")
                              .arg(out.ResponseCode)
                              .arg(from);
        }
    }
    return out;
}

namespace {

struct MemoryRequest {
    HttpClient::Easy& easy;
    QByteArray& body;
    // Negative means no limit.
    qint64 cap = -1;

    static std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* self) {
        auto& m = *static_cast<MemoryRequest*>(self);
        const std::size_t len = size * n;
        // Tested before the append, so body never grows past cap: with a cap of 1000 and 900 bytes
        // held, a block of 100 fits and one of 101 is refused.
        if (m.cap >= 0 && m.body.size() + qint64(len) > m.cap) {
            m.easy.Fail(HttpStatus::TooLarge, QStringLiteral("body over %1 bytes").arg(m.cap));
            return 0;
        }
        m.body.append(data, qsizetype(len));
        return len;
    }
};

} // namespace

HttpClient::BytesResult HttpClient::Get(const QString& url) {
    BytesResult result;
    Easy& e = *easy_;
    MemoryRequest m{e, result.Body, settings_.MaxBodyBytes};
    bool ok = e.Begin(url.toUtf8(), settings_, &shouldStop_);
    auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(e.handle, CURLOPT_HTTPGET, 1L));
    set(curl_easy_setopt(e.handle, CURLOPT_WRITEFUNCTION, &MemoryRequest::OnBody));
    set(curl_easy_setopt(e.handle, CURLOPT_WRITEDATA, &m));
    // Lets libcurl refuse a body whose announced length is too large before it is read; OnBody
    // keeps the limit when none is announced. A limit of 0 means none to libcurl, but OnBody still
    // refuses the first byte.
    if (settings_.MaxBodyBytes >= 0)
        set(curl_easy_setopt(e.handle, CURLOPT_MAXFILESIZE_LARGE,
                             curl_off_t(settings_.MaxBodyBytes)));
    if (!ok) {
        result.Outcome = SetupFailed;
        return result;
    }
    result.Outcome = e.Perform();
    if (!result.Outcome.Ok()) {
        // What arrived before a failure may be only part of the body, so it is not handed out.
        result.Body.clear();
        return result;
    }
    // libcurl owns this string, and it is null when the answer had no Content-Type.
    const char* type = nullptr;
    if (curl_easy_getinfo(e.handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        result.ContentType = type;
    const char* effective = nullptr;
    if (curl_easy_getinfo(e.handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        result.EffectiveUrl = QString::fromUtf8(effective);
    return result;
}

// Takes the charset from the Content-Type value and falls back to UTF-8 when it is absent or Qt
// does not know its name. If several are given, the last one wins.
QString DecodeBody(const QByteArray& body, const QByteArray& contentType) {
    QByteArray charset;
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray p = part.trimmed();
        if (p.toLower().startsWith("charset="))
            charset = p.mid(8).trimmed().replace('"', "");
    }
    std::optional<QStringConverter::Encoding> encoding;
    if (!charset.isEmpty())
        encoding = QStringConverter::encodingForName(charset.constData());
    // With this flag a leading byte order mark stays in the text as U+FEFF instead of being
    // dropped, so a caller may find it at position 0.
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8),
                           QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(body);
}

} // namespace vorn
