#include "LoopbackServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace vorn {
namespace {

using Socket = LoopbackServer::Socket;

// The few socket calls that differ between Winsock and POSIX.
#ifdef Q_OS_WIN

constexpr Socket NoSocket = Socket(INVALID_SOCKET);

// Winsock is started once for the process and left running: servers come and go.
bool NetworkReady() {
    // The static is initialised once even when several threads arrive together. The result is
    // kept, so a failed start is not tried again.
    static const bool ready = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

// Not handed to the programs the tests start.
Socket NewStreamSocket() {
    if (!NetworkReady())
        return NoSocket;
    return Socket(
        WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
}

Socket AcceptOn(Socket listener) {
    const SOCKET s = ::accept(SOCKET(listener), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
        // A child process that inherited the socket would keep the connection open after the
        // server closes its own handle.
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        // Under Wine a send blocked on a client that went away is not always woken by
        // shutdown(), and the server's Stop() then waited for ever: a send gives up after
        // this long without progress (SendSome sends small pieces, so a slow reader is fine).
        const DWORD limitMs = 10'000;
        ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limitMs),
                     sizeof limitMs);
    }
    return Socket(s);
}

// A port another socket holds is refused, as on POSIX (SO_REUSEADDR would share it here).
void ClaimPort(Socket socket) {
    const BOOL yes = TRUE;
    ::setsockopt(SOCKET(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&yes), sizeof yes);
}

void CloseSocket(Socket socket) {
    ::closesocket(SOCKET(socket));
}

// Ends both directions but leaves the socket open: the thread using it wakes up and closes it
// itself, so its number cannot be reused while that thread still holds it.
void ShutDown(Socket socket) {
    ::shutdown(SOCKET(socket), SD_BOTH);
}

// Whether `socket` has something to read within `ms` milliseconds.
bool Readable(Socket socket, int ms) {
    // A closed or failed connection counts as readable too, and the receive that follows tells
    // which it is. A time-out and a failed poll both give false.
    WSAPOLLFD p{SOCKET(socket), POLLRDNORM, 0};
    return WSAPoll(&p, 1, ms) > 0;
}

qint64 SendSome(Socket socket, const char* data, qint64 size) {
    // Small pieces: the send time-out above then bounds a stall, not a long transfer. Wine
    // keeps a killed client's socket open and does not always honour that time-out, so a
    // full buffer is waited on here, without blocking in the send, for as long at most.
    const SOCKET s = SOCKET(socket);
    // The socket is non-blocking only during this call; it is switched back before returning.
    u_long on = 1, off = 0;
    ::ioctlsocket(s, FIONBIO, &on);
    qint64 sent = -1;
    // The counter alone allows one round. When the wait below finds room, it is set to -1, the
    // increment makes it 0 and the send is tried again. The loop ends on a piece sent, on another
    // error, or when no room comes within ten seconds.
    for (int waits = 0; waits < 1; ++waits) {
        sent = ::send(s, data, int(std::min<qint64>(size, 64 * 1024)), 0);
        if (sent >= 0 || WSAGetLastError() != WSAEWOULDBLOCK)
            break;
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(s, &writable);
        timeval limit{10, 0};
        if (::select(0, nullptr, &writable, nullptr, &limit) <= 0)
            break;
        waits = -1; // room again: send on
    }
    ::ioctlsocket(s, FIONBIO, &off);
    // Still -1 if no room came; SendAll() takes that as a failed connection.
    return sent;
}

qint64 ReceiveSome(Socket socket, char* data, int size) {
    return ::recv(SOCKET(socket), data, size, 0);
}

bool Interrupted() {
    return false; // Winsock calls are not interrupted by signals
}

#else

constexpr Socket NoSocket = -1;

Socket NewStreamSocket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

Socket AcceptOn(Socket listener) {
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// On POSIX this option lets a restarted server bind a port whose old connections still linger in
// TIME_WAIT.
void ClaimPort(Socket socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void CloseSocket(Socket socket) {
    ::close(socket);
}

void ShutDown(Socket socket) {
    ::shutdown(socket, SHUT_RDWR);
}

bool Readable(Socket socket, int ms) {
    pollfd p{socket, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

qint64 SendSome(Socket socket, const char* data, qint64 size) {
    // Without MSG_NOSIGNAL, a send to a client that has gone would raise SIGPIPE, which ends the
    // process by default. Here it is an ordinary error return.
    return ::send(socket, data, size_t(size), MSG_NOSIGNAL);
}

qint64 ReceiveSome(Socket socket, char* data, int size) {
    return ::recv(socket, data, size_t(size), 0);
}

bool Interrupted() {
    // Reads errno, so it must be asked right after the failed call, before another one overwrites
    // it.
    return errno == EINTR;
}

#endif

// One send may take only part of the data, so this goes on from where the last one ended. An
// interrupted send is repeated from the same place. On false, some of the bytes may already have
// gone out; a size of 0 succeeds without touching the socket.
bool SendAll(Socket socket, const char* data, qint64 size) {
    while (size > 0) {
        const qint64 n = SendSome(socket, data, size);
        if (n < 0 && Interrupted())
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

bool SendAll(Socket socket, const QByteArray& bytes) {
    return SendAll(socket, bytes.constData(), bytes.size());
}

// Goes by the suffix alone, so the query must be off already: "/a.html?x=1" would count as a plain
// byte stream.
QByteArray TypeFor(const QByteArray& path) {
    const QByteArray p = path.toLower();
    if (p.endsWith(".html") || p.endsWith(".htm"))
        return "text/html; charset=utf-8";
    if (p.endsWith(".png"))
        return "image/png";
    return "application/octet-stream";
}

// A fault may ask for a status not listed here, such as 503; it then goes out with the placeholder
// text "Status".
const char* Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

LoopbackServer::LoopbackServer() = default;

// The threads use the members, and destroying a std::thread that is still joinable ends the
// program, so they must be stopped first.
LoopbackServer::~LoopbackServer() {
    Stop();
}

bool LoopbackServer::Start(quint16 port) {
    listener_ = NewStreamSocket();
    if (listener_ == NoSocket)
        return false;
    ClaimPort(listener_);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 64) != 0) {
        CloseSocket(listener_);
        return false;
    }
    // With port 0 the system chose the port at bind, so the real one is read back for Port() and
    // BaseUrl().
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listening_ = true;
    // Cleared before the thread starts: after an earlier Stop() it is still true, and AcceptLoop()
    // would end at once.
    stopping_ = false;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void LoopbackServer::Stop() {
    if (!listening_)
        return;
    stopping_ = true;
    // The accept thread goes first, so that no connection can be added after the sockets below are
    // shut down.
    if (acceptThread_.joinable())
        acceptThread_.join();
    std::optional<ThreadSet> connections;
    {
        std::lock_guard lock(lock_);
        for (const Socket socket : openSockets_)
            ShutDown(socket); // wakes connection threads blocked in I/O
        connections.emplace(std::move(connections_));
    }
    // No waiter misses this: stopping_ was set before the lock was taken above, so a thread in
    // WaitForAnswers() either sees it in its check or is already waiting.
    answerTaken_.notify_all(); // and those waiting for other answers
    connections->JoinAll();    // outside the lock: the connections take it as they end
    CloseSocket(listener_);
    listening_ = false;
}

QString LoopbackServer::BaseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

void LoopbackServer::SetContent(const QByteArray& path, const QByteArray& body,
                                const QByteArray& contentType) {
    std::lock_guard lock(lock_);
    Content c;
    c.Body = body;
    c.Type = contentType;
    // The number grows with each content set, so even the same bytes set again get a new ETag, and
    // an If-Range holding the old one gets the whole file. The first content of a server is "v1",
    // the next "v2", whatever their paths.
    c.ETag = "\"v" + QByteArray::number(++versions_) + "\"";
    contents_[path] = c;
}

void LoopbackServer::SetPatternContent(const QByteArray& path, qint64 size) {
    std::lock_guard lock(lock_);
    Content c;
    c.Type = "application/octet-stream";
    // A size of 0 or more is what marks a content as a pattern; 0 is an empty one.
    c.PatternSize = size;
    c.ETag = "\"v" + QByteArray::number(++versions_) + "\"";
    contents_[path] = c;
}

char LoopbackServer::PatternByte(qint64 offset) {
    // Not periodic over short spans, so a byte written at a wrong offset shows.
    const quint64 x = quint64(offset) * 0x9E3779B97F4A7C15ull;
    // Depends on the offset alone, so a client can check any range without the rest of the file.
    // Only the low byte is kept: offset 0 gives 0x00, offset 1 gives 0xB9 ^ 0x9E = 0x27.
    return char((x >> 32) ^ (x >> 56) ^ quint64(offset >> 12));
}

void LoopbackServer::CapRate(qint64 bytesPerSecond,
                             std::function<std::chrono::steady_clock::time_point()> now) {
    std::lock_guard lock(lock_);
    // The clock is called with the lock held, here and in WaitForRate(), so a clock passed in must
    // not call server functions that take the lock.
    capNow_ = now ? std::move(now) : [] { return std::chrono::steady_clock::now(); };
    capRate_ = bytesPerSecond;
    capStart_ = capNow_();
    capSent_ = 0;
}

// The check and the booking happen under one lock, so all connections draw on the same allowance.
// The sleep is outside it, which lets the others go on.
bool LoopbackServer::WaitForRate(qint64 n) {
    for (;;) {
        {
            std::lock_guard lock(lock_);
            if (capRate_ <= 0)
                return true;
            const double seconds = std::chrono::duration<double>(capNow_() - capStart_).count();
            // Time nobody sent in is not saved up beyond a quarter of a second's bytes:
            // a connection that comes late gets the rate, not a burst.
            const double due = double(capRate_) * seconds;
            // At 100000 bytes a second after two idle seconds, 200000 are due and capSent_ is
            // raised to 175000. One block of 16384 goes at once (191384); a second would make
            // 207768 and waits.
            capSent_ = std::max(capSent_, qint64(due - double(capRate_) / 4));
            if (double(capSent_ + n) <= due) {
                capSent_ += n;
                return true;
            }
        }
        // Until the clock moves on, or the server stops (it ends every wait).
        if (stopping_)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool LoopbackServer::SendBody(Socket fd, const Content& content, qint64 from, qint64 length,
                              qint64& budget) {
    // What the connection may still send: a cut comes in the middle of a block; under a
    // rate cap, blocks of 16 KiB when their time has come.
    const auto send = [&](const char* data, qint64 n) {
        bool capped = false;
        {
            std::lock_guard lock(lock_);
            // Read anew for each block, so a cap set or lifted in the middle of a body takes
            // effect from the next one.
            capped = capRate_ > 0;
        }
        if (capped) {
            constexpr qint64 Step = 16 * 1024;
            for (qint64 done = 0; done < n;) {
                const qint64 step = std::min(Step, n - done);
                const qint64 allowed = budget < 0 ? step : std::min(step, budget);
                if (!WaitForRate(allowed) || !SendAll(fd, data + done, allowed))
                    return false;
                bodyBytesSent_ += allowed;
                if (budget >= 0)
                    budget -= allowed;
                if (allowed < step)
                    return false;
                done += step;
            }
            return true;
        }
        // With 10000 left and a block of 65536, 10000 bytes go out and the result is false, which
        // makes the caller close the connection. A budget of 0 is spent; only a negative one means
        // no limit.
        const qint64 allowed = budget < 0 ? n : std::min(n, budget);
        const bool sent = SendAll(fd, data, allowed);
        if (sent) {
            bodyBytesSent_ += allowed;
            if (budget >= 0)
                budget -= allowed;
        }
        return sent && allowed == n;
    };
    if (content.PatternSize < 0 && content.FilePath.isEmpty())
        return send(content.Body.constData() + from, length);
    // Generated and on-disk bodies go out in pieces: only the bytes asked for are made
    // or read, and memory stays small whatever the file's size.
    QFile file(content.FilePath);
    // The headers have gone out by now, so a file that cannot be opened can only end the
    // connection, not become an error status.
    if (!content.FilePath.isEmpty() && (!file.open(QIODevice::ReadOnly) || !file.seek(from)))
        return false;
    QByteArray chunk;
    while (length > 0) {
        const qint64 n = std::min<qint64>(length, 64 * 1024);
        if (content.FilePath.isEmpty()) {
            chunk.resize(n);
            for (qint64 i = 0; i < n; ++i)
                chunk[i] = PatternByte(from + i);
        } else {
            chunk = file.read(n);
            // The file got shorter since Lookup() took its size. Stopping here closes the
            // connection, so the client sees a cut body rather than one padded or misaligned.
            if (chunk.size() != n)
                return false;
        }
        if (!send(chunk.constData(), n))
            return false;
        from += n;
        length -= n;
    }
    return true;
}

void LoopbackServer::RemoveContent(const QByteArray& path) {
    std::lock_guard lock(lock_);
    // An answer under way keeps the copy Lookup() made. Later requests for the path fall through
    // to the file root, if one is set.
    contents_.erase(path);
}

void LoopbackServer::SetFileRoot(const QString& folder) {
    std::lock_guard lock(lock_);
    fileRoot_ = folder;
}

void LoopbackServer::SetFault(const QByteArray& path, FaultPolicy policy) {
    std::lock_guard lock(lock_);
    // The key must equal the request path with its query, but without the host of a proxied
    // request. An empty policy works as no fault.
    faults_[path] = std::move(policy);
}

void LoopbackServer::ClearFaults() {
    std::lock_guard lock(lock_);
    faults_.clear();
}

std::vector<ServerRequest> LoopbackServer::Requests() const {
    std::lock_guard lock(lock_);
    // A copy, in the order the requests were recorded. They are recorded before their fault is
    // applied, so requests that were hung up on or never answered are in it too.
    return requests_;
}

int LoopbackServer::CountRequests(const QByteArray& method, const QByteArray& path) const {
    std::lock_guard lock(lock_);
    int n = 0;
    for (const auto& r : requests_)
        n += r.Method == method && r.Path == path;
    return n;
}

int LoopbackServer::Connections() const {
    std::lock_guard lock(lock_);
    return connectionsAccepted_;
}

// The count runs over the server's whole life, not from this call. HEAD requests and those ending
// in 404 count; those answered by the Status, RedirectTo, HangUp or NeverAnswer faults do not, as
// they never look up a content. A server that is stopping gives false even if the count was
// reached.
bool LoopbackServer::WaitForAnswers(const QByteArray& path, int count,
                                    std::chrono::milliseconds limit) const {
    std::unique_lock lock(lock_);
    return answerTaken_.wait_for(lock, limit, [&] {
        const auto it = answersTaken_.find(path);
        return stopping_ || (it != answersTaken_.end() && it->second >= count);
    }) && !stopping_;
}

// Looks at the flag every 10 ms. With a limit of 0 it returns at once, so a Slow fault without a
// delay does not pause.
bool LoopbackServer::WaitUntilStopped(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!stopping_) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void LoopbackServer::AcceptLoop() {
    while (!stopping_) {
        // Polls instead of blocking in accept, so Stop() is noticed within about 50 ms without
        // having to wake the listener.
        if (!Readable(listener_, 50))
            continue;
        const Socket fd = AcceptOn(listener_);
        if (fd == NoSocket)
            continue;
        // Headers and body go out in separate sends; without this, small pieces could be held back
        // until the client acknowledges earlier ones.
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
        // Held until the connection is handed over: Serve() takes the same lock to erase its
        // socket, so the erase cannot come before the insert.
        std::lock_guard lock(lock_);
        ++connectionsAccepted_;
        openSockets_.insert(fd);
        if (!connections_.Run([this, fd] { Serve(fd); })) {
            openSockets_.erase(fd);
            CloseSocket(fd); // no thread for it: the client sees the connection close
        }
    }
}

void LoopbackServer::Serve(Socket fd) {
    QByteArray buffer;
    const qint64 cut = cutAfter_.load();
    // Read once, so a new cut applies only to connections accepted later. The budget is passed by
    // reference through every answer, which makes the cut count over the whole connection.
    qint64 budget = cut > 0 ? cut : -1;
    while (!stopping_) {
        // Requests already in the buffer are answered before more is read, so a client may send
        // several at once.
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            const QByteArray head = buffer.left(headEnd);
            buffer.remove(0, headEnd + 4); // requests here carry no body
            if (!HandleOne(fd, head, budget))
                break;
            continue;
        }
        if (!Readable(fd, 50))
            continue;
        char chunk[4096];
        const qint64 n = ReceiveSome(fd, chunk, int(sizeof chunk));
        // 0 means the client closed its side, a negative value that the receive failed.
        if (n <= 0)
            break;
        buffer.append(chunk, n);
        // A head that has not ended within 64 KiB is given up, so the buffer cannot grow without
        // limit.
        if (buffer.size() > 64 * 1024)
            break;
    }
    // Erasing and closing are one step under the lock. Otherwise Stop() could shut down a socket
    // number that was closed and already given to something else.
    std::lock_guard lock(lock_);
    openSockets_.erase(fd);
    CloseSocket(fd);
}

bool LoopbackServer::Lookup(const QByteArray& path, Content& out) const {
    QString root;
    {
        std::lock_guard lock(lock_);
        // Contents in memory win over files and are matched with the query included; the file
        // lookup below drops it.
        if (auto it = contents_.find(path); it != contents_.end()) {
            out = it->second;
            return true;
        }
        root = fileRoot_;
    }
    if (root.isEmpty())
        return false;
    const qsizetype query = path.indexOf('?');
    const QByteArray clean = query < 0 ? path : path.left(query);
    // Decoded before the path is cleaned, so an encoded ".." is resolved as well. The slash in the
    // check below matters: with the root "/srv/demo", "/srv/demo2/a" does not pass.
    const QString relative = QString::fromUtf8(QByteArray::fromPercentEncoding(clean));
    const QString full = QDir::cleanPath(root + QLatin1Char('/') + relative);
    if (!full.startsWith(QDir::cleanPath(root) + QLatin1Char('/')))
        return false; // never outside the folder
    const QFileInfo info(full);
    if (!info.isFile() || !info.isReadable())
        return false;
    out.FilePath = full;
    out.FileSize = info.size();
    // Made from size and modification time, so a file written anew normally gets another ETag
    // without its content being read.
    out.ETag = "\"" + QByteArray::number(info.size()) + "-" +
               QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + "\"";
    out.Type = TypeFor(clean);
    return true;
}

// Answers one request; the result says whether the connection may carry another. False makes
// Serve() close it, either because the client asked for that or because the answer ended in a way
// that leaves the next one no clear start.
bool LoopbackServer::HandleOne(Socket fd, const QByteArray& head, qint64& budget) {
    const QList<QByteArray> lines = head.split('\n');
    // value() gives an empty string for a missing part, so a malformed request line ends up as an
    // empty method or path and not as an access out of range.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    ServerRequest request;
    request.Method = requestLine.value(0);
    request.Path = requestLine.value(1);
    if (request.Path.startsWith("http://")) {
        const qsizetype slash = request.Path.indexOf('/', 7);
        request.ProxiedHost = request.Path.mid(7, slash < 0 ? -1 : slash - 7);
        request.Path = slash < 0 ? QByteArray("/") : request.Path.mid(slash);
    }
    bool clientCloses = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "range")
            request.Range = value;
        else if (name == "accept-encoding")
            request.AcceptEncoding = value;
        else if (name == "user-agent")
            request.UserAgent = value;
        else if (name == "if-range")
            request.IfRange = value;
        else if (name == "connection" && value.toLower() == "close")
            clientCloses = true;
    }
    FaultPolicy policy;
    {
        std::lock_guard lock(lock_);
        // Counted and recorded under one lock, so requests arriving together for one path get
        // different indexes, and a policy can fault just the first one, for example.
        request.Index = requestCounts_[request.Path]++;
        requests_.push_back(request);
        if (auto it = faults_.find(request.Path); it != faults_.end())
            policy = it->second;
    }
    // The policy is a copy and runs without the lock, so it may call the server's own functions,
    // such as SetContent() or WaitForAnswers(), without a deadlock.
    const ServerFault fault = policy ? policy(request) : ServerFault{};
    const bool isHead = request.Method == "HEAD";
    using K = ServerFault::Kind;

    // For the short fixed answers. A HEAD gets the length of the body it is not sent. These bytes
    // bypass SendBody(), so the rate cap, the cut and BodyBytesSent() do not see them.
    auto respond = [&](int status, const QByteArray& headers, const QByteArray& body) {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " " + Reason(status) + "\r\n" +
                         headers + "Content-Length: " + QByteArray::number(body.size()) +
                         "\r\n\r\n";
        if (!isHead)
            out += body;
        return SendAll(fd, out) && !clientCloses;
    };

    switch (fault.Type) {
    case K::NeverAnswer:
        WaitUntilStopped(std::chrono::hours(1));
        return false;
    case K::HangUp:
        return false;
    case K::Status:
        return respond(fault.Status, "Content-Type: text/plain\r\n", "error\n");
    case K::RedirectTo:
        return respond(302, "Location: " + fault.Location + "\r\n", "moved\n");
    // The remaining kinds only alter the ordinary answer built below.
    default:
        break;
    }

    Content content;
    const bool found = Lookup(request.Path, content);
    {
        std::lock_guard lock(lock_);
        // Counted after the lookup: a test that waits for this and then sets a new content can
        // rely on the answer still using the old one.
        ++answersTaken_[request.Path];
    }
    answerTaken_.notify_all();
    if (!found)
        return respond(404, "Content-Type: text/plain\r\n", "not found\n");
    const qint64 size = content.Size();

    const QByteArray etag =
        content.ETag.isEmpty() ? QByteArray() : "ETag: " + content.ETag + "\r\n";
    // A HEAD ignores Range and describes the whole content.
    if (isHead) {
        QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: " + content.Type +
                         "\r\nAccept-Ranges: bytes\r\n" + etag;
        if (fault.Type == K::RawLength)
            out += fault.Header;
        else if (fault.Type != K::HeadWithoutLength)
            out += "Content-Length: " + QByteArray::number(size) + "\r\n";
        out += "\r\n";
        return SendAll(fd, out) && !clientCloses && fault.Type != K::HeadWithoutLength;
    }

    // A single "bytes=N-" or "bytes=N-M" range; anything else is ignored.
    qint64 from = 0, to = size - 1;
    bool ranged = false;
    const bool sameVersion = request.IfRange.isEmpty() || request.IfRange == content.ETag;
    if (request.Range.startsWith("bytes=") && fault.Type != K::IgnoreRange &&
        fault.Type != K::WholeUnsized && sameVersion) {
        const QByteArray spec = request.Range.mid(6);
        const qsizetype dash = spec.indexOf('-');
        bool ok = false;
        // A suffix range such as "bytes=-500" has its dash at 0, so ok stays false and the whole
        // content goes out with 200.
        const qint64 start = dash > 0 ? spec.left(dash).toLongLong(&ok) : -1;
        if (ok) {
            if (start >= size)
                return respond(416, "Content-Range: bytes */" + QByteArray::number(size) + "\r\n",
                               "");
            ranged = true;
            from = start;
            const QByteArray end = spec.mid(dash + 1);
            // With 1000 bytes, "bytes=200-299" gives 200 to 299, and "bytes=900-5000" is clipped
            // to 900 to 999.
            if (!end.isEmpty())
                to = std::min(to, end.toLongLong());
            if (!end.isEmpty() && fault.Type == K::ClosedFromZero) {
                // The end moves before the start is reset, which keeps the length: 200 to 299
                // becomes 0 to 99.
                to -= from;
                from = 0;
            } else if (!end.isEmpty() && fault.Type == K::ClosedToEnd) {
                to = size - 1;
            }
        }
    }
    // Both ends are inclusive, so 200 to 299 is 100 bytes. An empty content has its end at -1,
    // which gives 0.
    const qint64 length = std::max<qint64>(0, to - from + 1);
    QByteArray headers = "HTTP/1.1 " + QByteArray(ranged ? "206 Partial Content" : "200 OK") +
                         "\r\nContent-Type: " + content.Type + "\r\nAccept-Ranges: bytes\r\n" +
                         etag;
    if (ranged) {
        // Only the header is shifted; the bytes sent still begin at the range's real start.
        const qint64 shown = from + (fault.Type == K::WrongContentRange ? fault.Bytes : 0);
        headers +=
            "Content-Range: bytes " + QByteArray::number(shown) + "-" +
            QByteArray::number(shown + length - 1) + "/" +
            (fault.Type == K::UnknownTotal
                 ? QByteArray("*")
                 : QByteArray::number(size + (fault.Type == K::OtherTotal ? fault.Bytes : 0))) +
            "\r\n";
    }
    if (fault.Type == K::Encoded)
        headers += "Content-Encoding: " + fault.Header + "\r\n";
    if (fault.Type == K::RawLength)
        headers += fault.Header;
    else if (fault.Type == K::Overrun || fault.Type == K::WholeUnsized)
        headers += "Connection: close\r\n";
    else
        headers += "Content-Length: " + QByteArray::number(length) + "\r\n";
    headers += "\r\n";
    if (!SendAll(fd, headers))
        return false;

    if (fault.Type == K::RawLength || fault.Type == K::WholeUnsized) {
        SendBody(fd, content, from, length, budget); // the client cannot know where it ends
        return false;
    }
    if (fault.Type == K::Overrun) {
        // The body ends where the connection does, past the bytes the file has.
        if (SendBody(fd, content, from, length, budget))
            SendAll(fd, QByteArray(fault.Bytes, '!'));
        return false;
    }

    if (fault.Type == K::CloseAfter) {
        // Content-Length has already promised the full length, so the client can tell that the
        // body was cut short.
        SendBody(fd, content, from, std::min(length, fault.Bytes), budget);
        return false;
    }
    // A piece size of 0 would never advance the loop, so such a fault sends the body in the
    // ordinary way.
    if (fault.Type == K::Slow && fault.Bytes > 0) {
        for (qint64 sent = 0; sent < length && !stopping_; sent += fault.Bytes) {
            if (!SendBody(fd, content, from + sent, std::min(fault.Bytes, length - sent), budget))
                return false;
            WaitUntilStopped(fault.Delay); // a stopping server does not wait out the delay
        }
        return !stopping_ && !clientCloses;
    }
    // The connection is kept only if the whole body went out; after a partial one the client would
    // take the next answer's headers for body bytes.
    return SendBody(fd, content, from, length, budget) && !clientCloses;
}

} // namespace vorn
