// A small HTTP/1.1 server on the loopback interface: it serves files from memory or
// from a folder, with HEAD and single ranges, and can misbehave on request (drop the
// connection mid-body, ignore the range, lie about it, never answer ...). The demo
// publisher serves the demo folder with it; the tests use its faults.
//
// Threads: the server runs its own threads; every public function may be called from
// any thread. Fault policies run on the server's connection threads.
#pragma once

#include "uThreadSet.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vorn {

struct ServerRequest {
    QByteArray Method;
    QByteArray Path;           // as sent, query included
    QByteArray Range;          // value of the Range header, empty when none
    QByteArray AcceptEncoding; // value of the Accept-Encoding header, empty when none
    QByteArray UserAgent;      // value of the User-Agent header, empty when none
    QByteArray IfRange;        // value of the If-Range header, empty when none
    int Index = 0;             // 0-based count of requests for this path
    // Asked as a proxy is ("GET http://host/path"): the server answers it from its own
    // content, as a proxy in front of this content would. Path is then the path alone.
    QByteArray ProxiedHost;
};

struct ServerFault {
    enum class Kind {
        None,
        Status,            // answer with `Status` and a short body
        CloseAfter,        // send the headers and `Bytes` body bytes, then drop the connection
        IgnoreRange,       // answer 200 with the whole file whatever the Range says
        WrongContentRange, // answer 206 whose Content-Range starts `Bytes` past the range
        RedirectTo,        // answer 302 to `Location`
        NeverAnswer,       // read the request and say nothing until the server stops
        HeadWithoutLength, // HEAD answer without a Content-Length
        Slow,              // send the body in `Bytes`-sized pieces, `Delay` apart
        RawLength,         // HEAD and GET carry `Header` (raw lines) instead of Content-Length
        Encoded,           // the GET answer says "Content-Encoding: `Header`"
        Overrun,           // GET without a length: the range, `Bytes` more bytes, then close
        HangUp,            // read the request and close the connection without a word
        UnknownTotal,      // a 206 whose Content-Range names no total ("bytes a-b/*")
        WholeUnsized,      // 200 with the whole file, no Content-Length, then close
        OtherTotal,        // a 206 whose Content-Range names a total `Bytes` larger
        // A closed range ("bytes=a-b") answered wrongly; an open one ("bytes=a-") rightly.
        ClosedFromZero, // a 206 of the range's length from byte 0, saying so
        ClosedToEnd,    // a 206 from `a` to the end of the file, saying so
    };
    Kind Type = Kind::None;
    int Status = 0;
    qint64 Bytes = 0;
    QByteArray Location;
    QByteArray Header;
    std::chrono::milliseconds Delay{0};

    static ServerFault Just(Kind kind) { return withType(kind); }
    static ServerFault Answer(int status) {
        auto f = withType(Kind::Status);
        f.Status = status;
        return f;
    }
    static ServerFault DropAfter(qint64 bytes) {
        auto f = withType(Kind::CloseAfter);
        f.Bytes = bytes;
        return f;
    }
    static ServerFault ShiftedRange(qint64 bytes) {
        auto f = withType(Kind::WrongContentRange);
        f.Bytes = bytes;
        return f;
    }
    static ServerFault Redirect(const QByteArray& location) {
        auto f = withType(Kind::RedirectTo);
        f.Location = location;
        return f;
    }
    // `lines` are whole header lines, each ending with CRLF.
    static ServerFault LengthLines(const QByteArray& lines) {
        auto f = withType(Kind::RawLength);
        f.Header = lines;
        return f;
    }
    static ServerFault Encoding(const QByteArray& name) {
        auto f = withType(Kind::Encoded);
        f.Header = name;
        return f;
    }
    static ServerFault RunOn(qint64 extraBytes) {
        auto f = withType(Kind::Overrun);
        f.Bytes = extraBytes;
        return f;
    }
    static ServerFault TotalOff(qint64 bytes) {
        auto f = withType(Kind::OtherTotal);
        f.Bytes = bytes;
        return f;
    }
    static ServerFault Trickle(qint64 pieceBytes, std::chrono::milliseconds delay) {
        auto f = withType(Kind::Slow);
        f.Bytes = pieceBytes;
        f.Delay = delay;
        return f;
    }

private:
    static ServerFault withType(Kind kind) {
        ServerFault f;
        f.Type = kind;
        return f;
    }
};

class LoopbackServer {
public:
#ifdef Q_OS_WIN
    using Socket = quintptr; // a SOCKET
#else
    using Socket = int; // a file descriptor
#endif
    using FaultPolicy = std::function<ServerFault(const ServerRequest&)>;

    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Listens on 127.0.0.1; port 0 picks a free one. False when the port is taken.
    bool Start(quint16 port = 0);
    void Stop();
    quint16 Port() const {
        return port_;
    }
    QString BaseUrl() const; // "http://127.0.0.1:PORT"

    void SetContent(const QByteArray& path, const QByteArray& body,
                    const QByteArray& contentType = "application/octet-stream");
    // A file of `size` bytes that is never held in memory: byte i is PatternByte(i).
    // Lets tests serve files past 4 GiB.
    void SetPatternContent(const QByteArray& path, qint64 size);
    static char PatternByte(qint64 offset);
    void RemoveContent(const QByteArray& path);
    // Paths not set in memory are looked up below this folder.
    void SetFileRoot(const QString& folder);
    void SetFault(const QByteArray& path, FaultPolicy policy);
    void ClearFaults();

    std::vector<ServerRequest> Requests() const;
    // Waits until `count` requests for `path` have taken the content they are answered
    // from (a content set afterwards is not theirs), at most `limit`: false if they had not
    // by then. Any thread, a fault policy's too.
    bool WaitForAnswers(const QByteArray& path, int count, std::chrono::milliseconds limit) const;
    int CountRequests(const QByteArray& method, const QByteArray& path) const;
    // Connections accepted so far (a client that reuses a connection opens fewer).
    int Connections() const;
    // Cuts every connection once it has sent `bytes` body bytes, over all its answers, as
    // a proxy that drops long connections does; 0: never.
    void CutConnectionsAfter(qint64 bytes) {
        cutAfter_ = bytes;
    }
    // Sends at most `bytesPerSecond` body bytes a second over all its connections, by the
    // time `now` tells from this call on (a test's manual clock: the bytes then come as
    // the test moves it on), saving up at most a quarter of a second's bytes; 0: no cap.
    void CapRate(qint64 bytesPerSecond,
                 std::function<std::chrono::steady_clock::time_point()> now = {});
    // Body bytes handed to the network so far, the bytes a cut or aborted answer sent
    // before it ended included.
    qint64 BodyBytesSent() const {
        return bodyBytesSent_.load();
    }

private:
    struct Content {
        QByteArray Body;
        QByteArray Type;
        qint64 PatternSize = -1; // >= 0: the body is the pattern, of this size
        QString FilePath;        // not empty: the body is this file, read as it is sent
        qint64 FileSize = 0;
        // Sent with every answer; each content set gets a new one, as a changed file
        // does. An If-Range that names another one gets the whole file.
        QByteArray ETag;
        qint64 Size() const {
            return PatternSize >= 0 ? PatternSize : !FilePath.isEmpty() ? FileSize : Body.size();
        }
    };
    // `budget`: the body bytes the connection may still send before it is cut; negative
    // for no limit. False once it is cut or the send fails.
    bool SendBody(Socket socket, const Content& content, qint64 from, qint64 length,
                  qint64& budget);
    void AcceptLoop();
    void Serve(Socket socket);
    bool HandleOne(Socket socket, const QByteArray& head, qint64& budget);
    bool Lookup(const QByteArray& path, Content& out) const;
    bool WaitUntilStopped(std::chrono::milliseconds limit) const;
    // Waits until the rate cap lets `n` more body bytes go; false once the server stops.
    bool WaitForRate(qint64 n);

    Socket listener_{};
    bool listening_ = false;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<qint64> cutAfter_{0};
    std::atomic<qint64> bodyBytesSent_{0};
    std::thread acceptThread_;

    mutable std::mutex lock_; // guards everything below
    ThreadSet connections_;
    std::set<Socket> openSockets_;
    std::map<QByteArray, Content> contents_;
    std::map<QByteArray, FaultPolicy> faults_;
    std::map<QByteArray, int> requestCounts_;
    std::map<QByteArray, int> answersTaken_; // requests that took their content, per path
    mutable std::condition_variable answerTaken_;
    std::vector<ServerRequest> requests_;
    int connectionsAccepted_ = 0;
    quint64 versions_ = 0; // contents set so far, for their ETags
    QString fileRoot_;
    // The rate cap: bytes a second, the clock it goes by, when it began, what it let go.
    qint64 capRate_ = 0;
    std::function<std::chrono::steady_clock::time_point()> capNow_;
    std::chrono::steady_clock::time_point capStart_;
    qint64 capSent_ = 0;
};

} // namespace vorn
