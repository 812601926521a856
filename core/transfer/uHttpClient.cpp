#include "uHttpClient.h"

#include "uAnswerHeaders.h"
#include "uTransferEngine.h"
#include "uVersion.h"

#include <QList>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <optional>
#include <string>

namespace vorn {
namespace {

// libcurl wants one global initialisation before any handle exists, on one thread.
void EnsureCurlGlobalInit() {
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == 0; }();
    (void)initialised;
}

struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHeaderList = std::unique_ptr<curl_slist, CurlSlistDeleter>;

std::size_t OnAnswerHeader(char* data, std::size_t size, std::size_t n, void* answer) {
    static_cast<AnswerHeaders*>(answer)->Take(data, size * n);
    return size * n;
}

} // namespace

// The easy handle with the state its callbacks need for the request in flight.
struct HttpClient::Easy {
    CURL* handle = nullptr;
    std::shared_ptr<HttpShare> share; // where the handle was borrowed, if it was
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Per request.
    QByteArray requestUrl;
    QByteArray proxy;     // the settings' proxy and no-proxy hosts: which proxy a refused
    QByteArray noProxy;   // connection went to
    AnswerHeaders answer; // of the latest answer, redirects included
    const std::function<bool()>* shouldStop = nullptr;
    bool stopped = false;
    std::optional<HttpStatus> callbackFailure;
    QString callbackMessage;
    HttpCause callbackCause = HttpCause::None;
    std::optional<StallWatch> stall; // watches file bodies only
    // With an engine the request runs on its thread, which watches the stall and paces the
    // body itself: the settings for it, per request.
    std::shared_ptr<TransferEngine> engine;
    curl_write_callback bodyReceiver = nullptr;
    void* bodyData = nullptr;
    bool paced = false;
    bool onEngine = false; // the request runs on the engine now
    std::chrono::milliseconds stallTime{0};
    qint64 stallBytes = 0;
    StallWatch::NowFunction stallNow;

    explicit Easy(std::shared_ptr<HttpShare> from, std::shared_ptr<TransferEngine> on)
        : share(std::move(from)), engine(std::move(on)) {
        EnsureCurlGlobalInit();
        handle = share ? static_cast<CURL*>(share->Borrow()) : curl_easy_init();
    }
    ~Easy() {
        if (!handle)
            return;
        if (share)
            share->Return(handle); // its connection stays open for the next request
        else
            curl_easy_cleanup(handle);
    }
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;

    bool StopRequested() {
        if (shouldStop && *shouldStop && (*shouldStop)())
            stopped = true;
        return stopped;
    }

    void Fail(HttpStatus status, QString message, HttpCause cause = HttpCause::None) {
        callbackFailure = status;
        callbackMessage = std::move(message);
        callbackCause = cause;
    }

    static int OnProgress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
        auto& e = *static_cast<Easy*>(self);
        if (e.StopRequested())
            return 1;
        if (e.stall && e.stall->Stalled(qint64(received))) {
            e.Fail(HttpStatus::TimedOut, QStringLiteral("the body stalled"), HttpCause::Stalled);
            return 1;
        }
        return 0;
    }

    // Where the body goes: through the engine when there is one, which paces it.
    bool ReceiveBody(curl_write_callback receiver, void* data) {
        bodyReceiver = receiver;
        bodyData = data;
        return curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receiver) == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_WRITEDATA, data) == CURLE_OK;
    }
    // The stall guard over the request: on the engine's loop by its clock, else in the
    // progress callback by `now` (the steady clock when empty).
    void WatchStall(const TransferGroup& group, StallWatch::NowFunction now) {
        stallTime = group.StallTime;
        stallBytes = group.StallBytes;
        stallNow = std::move(now);
    }
    // Runs the handle as it is set up: on the engine, else here.
    CURLcode Run();
    // The engine's request for the handle as it is set up, its end in libcurl's terms.
    EngineTransfer ForEngine();
    CURLcode FromEngine(const EngineEnd& end);

    // Clears the state of the previous request and sets the options every request
    // shares; false when the handle cannot take them.
    bool Begin(const QByteArray& url, const HttpSettings& settings,
               const std::function<bool()>* stop);
    // Runs the request and says how it ended.
    HttpOutcome Perform();
    // An address of another scheme than http or https, refused before any request.
    std::optional<HttpOutcome> RefusedScheme() const;
    // How the request ended, from libcurl's code.
    HttpOutcome Outcome(CURLcode rc);
};

HttpClient::HttpClient(HttpSettings settings, std::function<bool()> shouldStop)
    : easy_(std::make_unique<Easy>(settings.Group.Share, settings.Group.Engine)),
      settings_(settings), shouldStop_(std::move(shouldStop)) {}

HttpClient::~HttpClient() = default;

namespace {

// Options every request shares. Each setopt result is checked once here: a failure
// means the handle is unusable and the request reports it.
bool ApplyCommonOptions(CURL* h, const HttpSettings& s, const QByteArray& url, char* errorBuffer,
                        void* progressData, curl_xferinfo_callback progress,
                        AnswerHeaders* headers) {
    curl_easy_reset(h);
    bool ok = true;
    auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_URL, url.constData()));
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, s.MaxRedirects));
    // A request that starts over TLS never continues in the clear.
    const bool secure = QUrl::fromEncoded(url).scheme() == QLatin1String("https");
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https"));
    if (!s.CaBundle.isEmpty())
        set(curl_easy_setopt(h, CURLOPT_CAINFO, s.CaBundle.constData()));
    if (!s.Proxy.isEmpty())
        set(curl_easy_setopt(h, CURLOPT_PROXY, s.Proxy.constData()));
    if (!s.NoProxy.isEmpty())
        set(curl_easy_setopt(h, CURLOPT_NOPROXY, s.NoProxy.constData()));
    if (s.Verbose)
        set(curl_easy_setopt(h, CURLOPT_VERBOSE, 1L));
    set(curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(s.ConnectTimeout.count())));
    // A read time-out in libcurl's terms: under 1 byte/s for that many seconds.
    const long readSeconds = std::max<long>(1, long((s.ReadTimeout.count() + 999) / 1000));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, readSeconds));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(s.TotalTimeout.count())));
    static const std::string agent = std::string("DownloadVorn/") + vorn::Version;
    // libcurl copies the string: the settings need not outlive the request's setup.
    set(curl_easy_setopt(h, CURLOPT_USERAGENT,
                         s.UserAgent.isEmpty() ? agent.c_str() : s.UserAgent.constData()));
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, progressData));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnAnswerHeader));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, headers));
    return ok;
}

HttpCause CauseOf(CURLcode rc) {
    switch (rc) {
    case CURLE_COULDNT_CONNECT:
        return HttpCause::Refused;
    case CURLE_COULDNT_RESOLVE_HOST:
        return HttpCause::NameNotFound;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
        return HttpCause::Proxy;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
        return HttpCause::Tls;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return HttpCause::Reset;
    case CURLE_PARTIAL_FILE:
        return HttpCause::ShortBody;
    case CURLE_WEIRD_SERVER_REPLY:
        return HttpCause::Malformed;
    default:
        return HttpCause::None;
    }
}

HttpOutcome OutcomeOf(CURL* h, CURLcode rc, const char* errorBuffer, bool stopped,
                      const std::optional<HttpStatus>& callbackFailure,
                      const QString& callbackMessage, HttpCause callbackCause) {
    HttpOutcome out;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.ResponseCode);
    if (rc == CURLE_OK && !callbackFailure)
        return out;
    if (stopped) {
        out.Status = HttpStatus::Stopped;
        out.Message = QStringLiteral("stopped");
        return out;
    }
    if (callbackFailure) {
        out.Status = *callbackFailure;
        out.Message = callbackMessage;
        out.Cause = callbackCause;
        return out;
    }
    out.Cause = CauseOf(rc);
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
    case CURLE_WEIRD_SERVER_REPLY: // libcurl's own refusal of a Content-Length, say
        out.Status = HttpStatus::BadAnswer;
        break;
    default:
        out.Status = HttpStatus::Failed;
        break;
    }
    out.Message = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
    return out;
}

} // namespace

bool HttpClient::Easy::Begin(const QByteArray& url, const HttpSettings& settings,
                             const std::function<bool()>* stop) {
    requestUrl = url;
    proxy = settings.Proxy;
    noProxy = settings.NoProxy;
    answer = {};
    shouldStop = stop;
    stopped = false;
    callbackFailure.reset();
    callbackMessage.clear();
    callbackCause = HttpCause::None;
    stall.reset();
    bodyReceiver = nullptr;
    bodyData = nullptr;
    paced = false;
    stallTime = std::chrono::milliseconds(0);
    stallBytes = 0;
    stallNow = {};
    errorBuffer[0] = 0;
    return handle &&
           ApplyCommonOptions(handle, settings, url, errorBuffer, this, &OnProgress, &answer);
}

namespace {

bool IsHttpScheme(const QString& scheme) {
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

EngineTransfer HttpClient::Easy::ForEngine() {
    EngineTransfer t;
    t.Handle = handle;
    t.Write = bodyReceiver;
    t.WriteData = bodyData;
    t.Paced = paced;
    t.MayMultiplex = QUrl::fromEncoded(requestUrl).scheme().toLower() == QLatin1String("https");
    t.StallTime = stallTime;
    t.StallBytes = stallBytes;
    t.Stop = [this] { return StopRequested(); };
    return t;
}

CURLcode HttpClient::Easy::FromEngine(const EngineEnd& end) {
    switch (end.Why) {
    case EngineEnd::By::Library:
        return CURLcode(end.Code);
    case EngineEnd::By::Stopped:
    case EngineEnd::By::ShutDown:
        stopped = true;
        return CURLE_ABORTED_BY_CALLBACK;
    case EngineEnd::By::Stalled:
        Fail(HttpStatus::TimedOut, QStringLiteral("the body stalled"), HttpCause::Stalled);
        return CURLE_ABORTED_BY_CALLBACK;
    case EngineEnd::By::Refused:
        break;
    }
    return CURLE_FAILED_INIT;
}

CURLcode HttpClient::Easy::Run() {
    if (engine && engine->Running() && !engine->OnEngineThread()) {
        onEngine = true;
        const EngineEnd end = engine->Perform(ForEngine());
        onEngine = false;
        if (end.Why != EngineEnd::By::Refused)
            return FromEngine(end);
        // Refused: the handle is this thread's, and the request runs here.
    }
    // Without an engine the stall guard runs in the progress callback, and the rate
    // limit in the body's.
    if (stallTime.count() > 0)
        stall.emplace(stallTime, stallBytes, stallNow);
    return curl_easy_perform(handle);
}

std::optional<HttpOutcome> HttpClient::Easy::RefusedScheme() const {
    // Only http and https are spoken: another scheme is refused before any request.
    const QString scheme = QUrl::fromEncoded(requestUrl).scheme().toLower();
    if (!scheme.isEmpty() && !IsHttpScheme(scheme))
        return HttpOutcome{HttpStatus::Failed, 0,
                           QStringLiteral("the address is not http or https: %1").arg(scheme),
                           HttpCause::UnsupportedScheme};
    return std::nullopt;
}

HttpOutcome HttpClient::Easy::Perform() {
    if (auto refused = RefusedScheme())
        return *refused;
    return Outcome(Run());
}

HttpOutcome HttpClient::Easy::Outcome(CURLcode rc) {
    const QString scheme = QUrl::fromEncoded(requestUrl).scheme().toLower();
    HttpOutcome out = OutcomeOf(handle, rc, errorBuffer, stopped, callbackFailure, callbackMessage,
                                callbackCause);
    // Through a proxy the connection curl could not make was the proxy's: the server
    // behind it was never asked. The address is the last one tried, after redirects.
    if (rc == CURLE_COULDNT_CONNECT && !stopped && !callbackFailure) {
        const char* effective = nullptr;
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
        HttpSettings asked;
        asked.Proxy = proxy;
        asked.NoProxy = noProxy;
        const QString last =
            effective ? QString::fromUtf8(effective) : QString::fromUtf8(requestUrl);
        if (!ProxyFor(last, asked).isEmpty())
            out.Cause = HttpCause::Proxy;
    }
    // A redirect that was answered and not followed: libcurl refused where it leads.
    if (rc != CURLE_OK && !stopped && !callbackFailure && answer.Status >= 300 &&
        answer.Status < 400 && !answer.Location.isEmpty()) {
        const QString to = QUrl::fromEncoded(answer.Location).scheme().toLower();
        if (scheme == QLatin1String("https") && to == QLatin1String("http")) {
            out.Status = HttpStatus::Failed;
            out.Cause = HttpCause::InsecureRedirect;
            out.Message = QStringLiteral("refused a redirect from https to %1")
                              .arg(QString::fromLatin1(answer.Location));
        } else if (!to.isEmpty() && !IsHttpScheme(to)) {
            out.Status = HttpStatus::Failed;
            out.Cause = HttpCause::UnsupportedScheme;
            out.Message = QStringLiteral("refused a redirect to %1")
                              .arg(QString::fromLatin1(answer.Location));
        }
    }
    return out;
}

namespace {
const HttpOutcome SetupFailed{HttpStatus::Failed, 0, QStringLiteral("cannot set up the request")};
// Files are stored byte for byte: a compressed answer would store the compressed bytes.
constexpr const char* IdentityOnly = "Accept-Encoding: identity";
} // namespace

HttpClient::HeadResult HttpClient::Head(const QString& url) {
    HeadResult result;
    Easy& e = *easy_;
    CurlHeaderList headers(curl_slist_append(nullptr, IdentityOnly));
    bool ok = headers && e.Begin(url.toUtf8(), settings_, &shouldStop_);
    auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(e.handle, CURLOPT_NOBODY, 1L));
    set(curl_easy_setopt(e.handle, CURLOPT_HTTPHEADER, headers.get()));
    if (!ok) {
        result.Outcome = SetupFailed;
        return result;
    }
    // A file's HEAD is the first wait of its transfer: a server that accepts and never
    // answers stalls it as a body that never comes does.
    e.WatchStall(settings_.Group, {});
    result.Outcome = e.Perform();
    curl_easy_setopt(e.handle, CURLOPT_HTTPHEADER, nullptr);
    if (result.Outcome.Ok()) {
        QString why;
        if (const auto length = StrictContentLength(e.answer.Lengths, &why)) {
            result.ContentLength = *length;
            result.Validator = RangeValidator(e.answer);
        } else {
            result.Outcome.Status = HttpStatus::BadAnswer;
            result.Outcome.Message = why;
            result.Outcome.Cause = HttpCause::Malformed;
        }
    }
    return result;
}

namespace {

struct RangeRequest {
    HttpClient::Easy& easy;
    qint64 from = 0;
    qint64 to = -1; // -1: to the end
    RangeTarget& target;
    RateLimit* limit = nullptr;
    const AnswerHeaders& answer; // the easy handle's
    bool begun = false;
    qint64 count = 0;

    void Fail(HttpStatus status, QString message, HttpCause cause = HttpCause::None) {
        easy.Fail(status, std::move(message), cause);
    }

    // Why Placement refused the answer with status `code`, as a cause: Malformed for a
    // length that does not parse, WrongRange for a sound 206 of other bytes.
    HttpCause RefusalCause(long code) const {
        QString ignored;
        if (!StrictContentLength(answer.Lengths, &ignored))
            return HttpCause::Malformed;
        if (!answer.Encoding.isEmpty() && answer.Encoding.toLower() != "identity")
            return HttpCause::None;
        // A 206 refused for its Content-Range, whatever it says (another offset, another
        // end, past the file's end, nothing that reads).
        return code == 206 ? HttpCause::WrongRange : HttpCause::None;
    }

    // Where the answer's body belongs, or nowhere (then `why` says how).
    std::optional<BodyPlacement> Placement(long code, QString* why) const {
        return PlaceBody(answer, code, from, why, to);
    }

    // Decides where the body belongs before any byte of it is stored.
    bool Begin() {
        long code = 0;
        curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &code);
        QString why;
        const auto placement = Placement(code, &why);
        if (!placement) {
            Fail(HttpStatus::BadAnswer, why, RefusalCause(code));
            return false;
        }
        if (!target.BodyBegins(*placement)) {
            Fail(HttpStatus::WriteFailed, QStringLiteral("cannot prepare the file"));
            return false;
        }
        begun = true;
        return true;
    }

    static std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* self) {
        auto& r = *static_cast<RangeRequest*>(self);
        const std::size_t len = size * n;
        if (!r.begun && !r.Begin())
            return 0;
        r.count += qint64(len);
        if (!r.target.BodyData(data, len, r.count)) {
            r.Fail(HttpStatus::WriteFailed, QStringLiteral("cannot write the file"));
            return 0;
        }
        // The block is stored; a stop request ends the transfer here, also while the
        // batch's bandwidth holds it back. (On an engine, the engine paces.)
        if (r.limit && !r.easy.onEngine) {
            bool waited = false;
            if (!r.limit->Take(
                    qint64(len), [&r] { return r.easy.StopRequested(); }, &waited))
                return 0;
            if (waited && r.easy.stall)
                r.easy.stall->Restart(); // held back, so not stalled
        }
        return r.easy.StopRequested() ? 0 : len;
    }
};

} // namespace

HttpOutcome HttpClient::GetRange(const QString& url, qint64 from, RangeTarget& target) {
    return Ranged(url, from, -1, {}, true, target);
}

HttpOutcome HttpClient::GetPiece(const QString& url, qint64 from, qint64 to,
                                 const QByteArray& validator, RangeTarget& target) {
    return Ranged(url, from, to, validator, false, target);
}

// A ranged request as it runs: what libcurl points at until it ends.
struct HttpClient::RangedCall {
    RangedCall(HttpClient::Easy& e, qint64 from, qint64 to, RangeTarget& target, RateLimit* limit)
        : Request{e, from, to, target, limit, e.answer, false, 0} {}
    RangeRequest Request;
    CurlHeaderList Headers;
};

std::unique_ptr<HttpClient::RangedCall>
HttpClient::PrepareRanged(const QString& url, qint64 from, qint64 to, const QByteArray& validator,
                          bool watchStall, RangeTarget& target) {
    Easy& e = *easy_;
    const TransferGroup& group = settings_.Group;
    auto call = std::make_unique<RangedCall>(e, from, to, target, group.Limit.get());
    const QByteArray rangeHeader = "Range: bytes=" + QByteArray::number(from) + "-" +
                                   (to >= 0 ? QByteArray::number(to) : QByteArray());
    const QByteArray ifRange = "If-Range: " + validator;
    CurlHeaderList& headers = call->Headers;
    headers.reset(curl_slist_append(nullptr, rangeHeader.constData()));
    if (headers)
        headers.reset(curl_slist_append(headers.release(), IdentityOnly));
    if (headers && !validator.isEmpty())
        headers.reset(curl_slist_append(headers.release(), ifRange.constData()));
    bool ok = headers && e.Begin(url.toUtf8(), settings_, &shouldStop_);
    auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(e.handle, CURLOPT_HTTPGET, 1L));
    set(curl_easy_setopt(e.handle, CURLOPT_HTTPHEADER, headers.get()));
    ok = ok && e.ReceiveBody(&RangeRequest::OnBody, &call->Request);
    e.paced = group.Limit != nullptr;
    // Under a bandwidth limit the body comes in small blocks, so no transfer runs far
    // ahead of the rate with one block in hand.
    long buffer = settings_.ReceiveBufferBytes;
    if (group.Limit)
        buffer = std::min(
            buffer, std::max(long(CURL_MAX_WRITE_SIZE), long(group.Limit->BytesPerSecond() / 64)));
    // Only a hint: libcurl 7.88 refuses a new size while a failed request's buffer is still
    // held (a refused redirect leaves one), and the request works with the old size.
    curl_easy_setopt(e.handle, CURLOPT_BUFFERSIZE, buffer);
    if (!ok) {
        if (e.handle)
            curl_easy_setopt(e.handle, CURLOPT_HTTPHEADER, nullptr);
        return nullptr;
    }
    if (watchStall)
        e.WatchStall(group, group.Now);
    return call;
}

HttpOutcome HttpClient::ConcludeRanged(RangedCall& call, HttpOutcome out) {
    Easy& e = *easy_;
    RangeRequest& r = call.Request;
    // The header list dies with the call: keep the handle from pointing at it.
    curl_easy_setopt(e.handle, CURLOPT_HTTPHEADER, nullptr);
    if (out.Ok() && !r.begun) {
        // An empty body: the answer still has to fit the request. An empty 200 to a
        // request from a non-zero offset would say the file is empty, which a HEAD
        // that reported more bytes contradicts, so it is refused rather than obeyed.
        QString why;
        const auto placement = r.Placement(out.ResponseCode, &why);
        if (!placement || placement->Offset != r.from) {
            out.Status = HttpStatus::BadAnswer;
            out.Message = placement ? QStringLiteral("empty answer %1 to a range from %2")
                                          .arg(out.ResponseCode)
                                          .arg(r.from)
                                    : why;
            out.Cause = placement ? HttpCause::None : r.RefusalCause(out.ResponseCode);
        } else if (!r.Begin()) {
            // The target hears of the empty body too: it may be the whole (empty) file.
            out.Status = *e.callbackFailure;
            out.Message = e.callbackMessage;
            out.Cause = e.callbackCause;
        }
    } else if (out.Status == HttpStatus::HttpError && out.ResponseCode == 416) {
        const auto range = ParseContentRange(e.answer.ContentRange);
        if (range && range->First < 0)
            r.target.RangeBeyondEnd(range->Total);
    }
    return out;
}

HttpOutcome HttpClient::Ranged(const QString& url, qint64 from, qint64 to,
                               const QByteArray& validator, bool watchStall, RangeTarget& target) {
    const auto call = PrepareRanged(url, from, to, validator, watchStall, target);
    if (!call)
        return SetupFailed;
    return ConcludeRanged(*call, easy_->Perform());
}

bool HttpClient::StartPiece(const QString& url, qint64 from, qint64 to, const QByteArray& validator,
                            RangeTarget& target, std::function<void(HttpOutcome)> done) {
    Easy& e = *easy_;
    if (!e.engine || !e.engine->Running() || e.engine->OnEngineThread() || pending_)
        return false;
    auto call = PrepareRanged(url, from, to, validator, false, target);
    if (!call)
        return false;
    if (e.RefusedScheme()) {
        curl_easy_setopt(e.handle, CURLOPT_HTTPHEADER, nullptr);
        return false;
    }
    EngineTransfer t = e.ForEngine();
    t.Done = [this, done = std::move(done)](EngineEnd end) {
        Easy& easy = *easy_;
        easy.onEngine = false;
        std::unique_ptr<RangedCall> ended = std::move(pending_);
        const HttpOutcome out = ConcludeRanged(*ended, easy.Outcome(easy.FromEngine(end)));
        ended.reset();
        done(out); // the last touch of this client: it may be freed from here on
    };
    pending_ = std::move(call);
    e.onEngine = true;
    if (!e.engine->Start(std::move(t))) {
        e.onEngine = false;
        curl_easy_setopt(e.handle, CURLOPT_HTTPHEADER, nullptr);
        pending_.reset();
        return false;
    }
    return true;
}

namespace {

struct StreamRequest {
    HttpClient::Easy& easy;
    const HttpClient::BodySink& sink;
    qint64 cap = -1;
    qint64 count = 0;
    QByteArray contentType;
    bool typeRead = false;

    static std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* self) {
        auto& r = *static_cast<StreamRequest*>(self);
        const std::size_t len = size * n;
        if (r.cap >= 0 && r.count + qint64(len) > r.cap) {
            r.easy.Fail(HttpStatus::TooLarge, QStringLiteral("body over %1 bytes").arg(r.cap));
            return 0;
        }
        if (!r.typeRead) {
            r.typeRead = true;
            const char* type = nullptr;
            if (curl_easy_getinfo(r.easy.handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
                r.contentType = type;
        }
        r.count += qint64(len);
        if (!r.sink(QByteArrayView(data, qsizetype(len)), r.contentType)) {
            r.easy.Fail(HttpStatus::WriteFailed, QStringLiteral("the receiver stopped"));
            return 0;
        }
        return len;
    }
};

} // namespace

HttpClient::StreamResult HttpClient::GetStream(const QString& url, const BodySink& sink) {
    StreamResult result;
    Easy& e = *easy_;
    StreamRequest r{e, sink, settings_.MaxBodyBytes, 0, {}, false};
    bool ok = e.Begin(url.toUtf8(), settings_, &shouldStop_);
    auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(e.handle, CURLOPT_HTTPGET, 1L));
    ok = ok && e.ReceiveBody(&StreamRequest::OnBody, &r);
    // A Content-Length over the cap is refused before the body comes.
    if (settings_.MaxBodyBytes >= 0)
        set(curl_easy_setopt(e.handle, CURLOPT_MAXFILESIZE_LARGE,
                             curl_off_t(settings_.MaxBodyBytes)));
    if (!ok) {
        result.Outcome = SetupFailed;
        return result;
    }
    result.Outcome = e.Perform();
    result.Bytes = r.count;
    if (!result.Outcome.Ok())
        return result;
    const char* type = nullptr;
    if (curl_easy_getinfo(e.handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        result.ContentType = type;
    const char* effective = nullptr;
    if (curl_easy_getinfo(e.handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        result.EffectiveUrl = QString::fromUtf8(effective);
    return result;
}

HttpClient::BytesResult HttpClient::Get(const QString& url) {
    BytesResult result;
    StreamResult streamed = GetStream(url, [&result](QByteArrayView block, const QByteArray&) {
        result.Body.append(block);
        return true;
    });
    result.Outcome = std::move(streamed.Outcome);
    if (!result.Outcome.Ok()) {
        result.Body.clear();
        return result;
    }
    result.ContentType = std::move(streamed.ContentType);
    result.EffectiveUrl = std::move(streamed.EffectiveUrl);
    return result;
}

QString ProxyFor(const QString& url, const HttpSettings& settings) {
    const QUrl target(url);
    const QString host = target.host().toLower();
    // curl's no_proxy: "*", or host names matched whole or as a domain suffix.
    QByteArray noProxy = settings.NoProxy;
    if (noProxy.isEmpty())
        noProxy = qgetenv("no_proxy").isEmpty() ? qgetenv("NO_PROXY") : qgetenv("no_proxy");
    for (QByteArray entry : noProxy.split(',')) {
        entry = entry.trimmed().toLower();
        if (entry.startsWith('.'))
            entry.remove(0, 1);
        const QString name = QString::fromUtf8(entry);
        if (name == QLatin1String("*") ||
            (!name.isEmpty() && (host == name || host.endsWith(QLatin1Char('.') + name))))
            return QString();
    }
    if (!settings.Proxy.isEmpty())
        return QString::fromUtf8(settings.Proxy);
    // curl reads http_proxy in lower case only; the others in either case.
    const bool secure = target.scheme().toLower() == QLatin1String("https");
    const QList<QByteArray> names =
        secure ? QList<QByteArray>{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}
               : QList<QByteArray>{"http_proxy", "all_proxy", "ALL_PROXY"};
    for (const QByteArray& name : names)
        if (const QByteArray value = qgetenv(name.constData()); !value.isEmpty())
            return QString::fromUtf8(value);
    return QString();
}

bool MayHeal(const HttpOutcome& outcome) {
    return outcome.Cause != HttpCause::InsecureRedirect &&
           outcome.Cause != HttpCause::UnsupportedScheme;
}

bool LengthLeftToGet(const HttpOutcome& head) {
    const long code = head.ResponseCode;
    return head.Status == HttpStatus::HttpError && (code == 403 || code == 405 || code == 501);
}

} // namespace vorn
