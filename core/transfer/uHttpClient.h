// The HTTP layer: one libcurl easy handle per client, reused for the requests of one
// download attempt (so HEAD and GET can share a connection) and freed with the client.
// When the settings' group carries a TransferEngine, each request runs there, among the
// batch's others and over their connections, and the call waits for its end; without one
// it runs on the calling thread.
//
// Threads: a client belongs to the thread that uses it, and each request blocks that
// thread until it ends. Its callbacks (RangeTarget, the body sink and the stop predicate)
// run inside the call that made the request: on the engine's thread when there is an
// engine (they must not block there, nor make requests of their own), else on the
// caller's. Separate clients may run on separate threads at once.
#pragma once

#include "uTransferGroup.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace vorn {

enum class HttpStatus {
    Ok,
    Stopped,          // the stop predicate asked for it
    ConnectFailed,    // no connection (refused, unresolved, connect time-out)
    TimedOut,         // no data for the read time-out, or the total time ran out
    HttpError,        // the server answered with a status of 400 or more
    TooManyRedirects, // more redirects than allowed, or a loop
    TooLarge,         // the body is over the size cap
    BadAnswer,        // an answer that does not fit the request (a wrong range, say)
    WriteFailed,      // the receiver could not store the body (a full disk, say)
    Failed,           // anything else libcurl reports
};

// What lies behind a failed status, where the network says more than the status does.
enum class HttpCause {
    None,
    Refused,      // nothing listens at the address, or a firewall turned the connection away
    NameNotFound, // the host name does not resolve
    Proxy,        // the proxy cannot be reached, or refused the request
    Tls,          // the secure connection failed (certificate, handshake)
    Reset,        // the connection broke: reset, closed without an answer, send or receive error
    ShortBody,    // the body ended before its announced length
    Stalled,      // the body came too slowly for the stall guard (status TimedOut)
    // Refused by this client's own rules, never by the network: asking again cannot help.
    InsecureRedirect,  // a redirect from https to http (status Failed)
    UnsupportedScheme, // the address, or a redirect's, is neither http nor https (Failed)
    // Headers that do not parse: a Content-Length that is not one plain byte count, a
    // broken status line (status BadAnswer).
    Malformed,
    // A 206 whose Content-Range is not the range asked for: from another offset, to
    // another end, past the file's end, or unreadable (status BadAnswer). The server may
    // still serve the file from its start, or to its end.
    WrongRange,
};

struct HttpOutcome {
    HttpStatus Status = HttpStatus::Ok;
    long ResponseCode = 0; // last HTTP status seen, 0 when none
    QString Message;       // the library's own words, for a log; empty on success
    HttpCause Cause = HttpCause::None;

    bool Ok() const { return Status == HttpStatus::Ok; }
};

struct HttpSettings {
    std::chrono::milliseconds ConnectTimeout{30000};
    // A request that receives nothing for this long ends as TimedOut (whole seconds).
    std::chrono::milliseconds ReadTimeout{30000};
    // Limit on a whole request; zero for none.
    std::chrono::milliseconds TotalTimeout{0};
    // Limit on a body kept in memory (Get); negative for none.
    qint64 MaxBodyBytes = -1;
    long MaxRedirects = 14;
    // libcurl's receive buffer. Its default of 16 KiB costs a good share of the CPU time
    // of a fast download; 512 KiB is libcurl's largest.
    long ReceiveBufferBytes = 512 * 1024;
    // Set by a batch for its tasks' requests: shared connections, the bandwidth limit
    // and the stall guard of file transfers (Head, GetRange).
    TransferGroup Group;
    // A file of certificate authorities to trust instead of the system's; empty: the
    // system's.
    QByteArray CaBundle;
    // The proxy for every request ("http://host:port", "socks5://..."); empty: the
    // environment's (http_proxy, https_proxy, all_proxy), as curl reads them.
    QByteArray Proxy;
    // Hosts reached without a proxy, separated by commas ("*" for all); empty: the
    // environment's no_proxy.
    QByteArray NoProxy;
    // The exchange (requests, answers' headers, connections) on standard error.
    bool Verbose = false;
    // Sent as User-Agent; empty: "DownloadVorn/VERSION".
    QByteArray UserAgent;
};

// Where the body of an answer to a ranged GET belongs.
struct BodyPlacement {
    // The offset asked for, or 0 when the server ignored the range and sends the whole
    // file.
    qint64 Offset = 0;
    qint64 Length = -1; // the body's announced length; -1 if unknown
    // The whole file's length as the answer states it: a 206's Content-Range total, a
    // 200's Content-Length; -1 if unstated.
    qint64 FileSize = -1;
    bool Ranged = false;  // a 206: FileSize is the Content-Range's total
    QByteArray Validator; // the answer's strong ETag or Last-Modified, for If-Range
};

// Receives the body of a ranged GET. The calls run inside HttpClient::GetRange, on the
// engine's thread when the request runs there.
class RangeTarget {
public:
    virtual ~RangeTarget() = default;
    // The answer was checked and its body is about to arrive (an empty body is announced
    // too). Returning false ends the request as WriteFailed before any byte is stored.
    virtual bool BodyBegins(const BodyPlacement& placement) = 0;
    // The next bytes of the body; `countSoFar` counts them too. False: WriteFailed.
    virtual bool BodyData(const char* data, std::size_t size, qint64 countSoFar) = 0;
    // The server answered 416: the range starts at or past the end of a file of
    // `fileSize` bytes (from "Content-Range: bytes */N"). The request still fails.
    virtual void RangeBeyondEnd(qint64 fileSize) { (void)fileSize; }
};

class HttpClient {
public:
    // `shouldStop` is polled while a request runs (at least once a second, and after
    // every block received; on an engine at each turn of its loop); true ends the request
    // as Stopped. It may run on the engine's thread.
    explicit HttpClient(HttpSettings settings = {}, std::function<bool()> shouldStop = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    struct HeadResult {
        HttpOutcome Outcome;
        qint64 ContentLength = -1; // -1 when the answer has none
        // A strong ETag or the Last-Modified date, for If-Range; empty when neither.
        QByteArray Validator;
    };
    // HEAD; a Content-Length that is not plain decimal digits, or stated twice with
    // different values, is BadAnswer. Under the group's stall guard: an answer that does
    // not come within its time stalls the request.
    HeadResult Head(const QString& url);

    // GET with "Range: bytes=from-", asking for the bytes as stored (no content
    // encoding). The answer is checked before any body byte is handed over: its
    // Content-Length must be plain decimal digits and stated once; a content encoding
    // other than identity is refused; a 206 must carry a Content-Range "bytes a-b/N" (or
    // "/*") with a = `from`, b inside the file and, when both are stated, a length of
    // b - a + 1; a 200 means the whole file follows (offset 0); anything else is
    // BadAnswer and the target hears nothing. Redirects from https never lead to http
    // (InsecureRedirect); an address or redirect of another scheme is UnsupportedScheme.
    HttpOutcome GetRange(const QString& url, qint64 from, RangeTarget& target);

    // A piece of a file: "Range: bytes=from-to" (`to` included), whose 206 must state
    // exactly that range, with "If-Range: <validator>" when one is given (a changed file
    // then answers 200 with the whole file, which the target hears as such). Without the
    // stall guard, which the caller runs over all its pieces. Otherwise as GetRange.
    HttpOutcome GetPiece(const QString& url, qint64 from, qint64 to, const QByteArray& validator,
                         RangeTarget& target);

    // GetPiece without waiting, on the settings' engine: returns at once, and `done` is
    // called on the engine's thread with how the request ended (the target's calls come
    // before it, there too). The client must not be used nor freed until `done` has been
    // called; `done` may free it. False when there is no engine to run it, or the request
    // cannot be set up: then `done` is never called.
    bool StartPiece(const QString& url, qint64 from, qint64 to, const QByteArray& validator,
                    RangeTarget& target, std::function<void(HttpOutcome)> done);

    struct BytesResult {
        HttpOutcome Outcome;
        QByteArray Body;
        QByteArray ContentType;
        QString EffectiveUrl; // after redirects
    };
    // Plain GET into memory, bounded by MaxBodyBytes and TotalTimeout.
    BytesResult Get(const QString& url);

    // Receives a streamed body block by block, with the answer's Content-Type (known by
    // the first block). False ends the request as WriteFailed.
    using BodySink = std::function<bool(QByteArrayView block, const QByteArray& contentType)>;
    struct StreamResult {
        HttpOutcome Outcome;
        QByteArray ContentType;
        QString EffectiveUrl; // after redirects
        qint64 Bytes = 0;     // handed to the sink
    };
    // Plain GET whose body goes to `sink` as it arrives, nothing of it kept here; bounded
    // as Get is (a body over MaxBodyBytes is TooLarge, also when its Content-Length says
    // so before it comes). The sink runs inside the call: on the engine's thread when
    // there is one, else on this thread.
    StreamResult GetStream(const QString& url, const BodySink& sink);

    // The libcurl handle with its per-request state; defined with the requests.
    struct Easy;

private:
    struct RangedCall; // a ranged request's state while libcurl runs it

    HttpOutcome Ranged(const QString& url, qint64 from, qint64 to, const QByteArray& validator,
                       bool watchStall, RangeTarget& target);
    std::unique_ptr<RangedCall> PrepareRanged(const QString& url, qint64 from, qint64 to,
                                              const QByteArray& validator, bool watchStall,
                                              RangeTarget& target);
    HttpOutcome ConcludeRanged(RangedCall& call, HttpOutcome out);

    std::unique_ptr<Easy> easy_;
    std::unique_ptr<RangedCall> pending_; // the request StartPiece started
    HttpSettings settings_;
    std::function<bool()> shouldStop_;
};

// The proxy a request for `url` goes through with `settings`: its Proxy, else the one of
// the environment that curl takes for the scheme, unless NoProxy (else no_proxy) names the
// host; empty for none. Any thread (reads the environment).
QString ProxyFor(const QString& url, const HttpSettings& settings);

// Whether asking again may end otherwise: false for what the client refuses by its own
// rules (InsecureRedirect, UnsupportedScheme), true for any other failure. Any thread.
bool MayHeal(const HttpOutcome& outcome);

// A failed HEAD that leaves the file's length to a ranged GET's answer: servers that
// refuse HEAD but serve GET (403 from stores that sign each URL for one method, 405,
// 501). A HEAD without a Content-Length is the other such answer.
bool LengthLeftToGet(const HttpOutcome& head);

} // namespace vorn
