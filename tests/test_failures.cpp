// Every kind of failure has a stable machine code and a phrase in the player's words:
// what libcurl says in English stays out of the phrase.
#include "LoopbackServer.h"
#include "uFailureCodes.h"
#include "uHttpClient.h"
#include "uPlayerWords.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;
using vorn::HttpOutcome;
using vorn::LoopbackServer;
using vorn::ServerFault;
using vorn::ServerRequest;
using K = ServerFault::Kind;

namespace {

// Takes every byte and keeps nothing.
struct Sink : vorn::RangeTarget {
    // Both callbacks accept whatever arrives, so a failed outcome in these tests comes from the
    // connection or the answer and not from a refusing target.
    bool BodyBegins(const vorn::BodyPlacement&) override { return true; }
    bool BodyData(const char*, std::size_t, qint64) override { return true; }
};

// Answers every connection at once with plain HTTP, whatever the client sends: a TLS
// client meets bytes that are no handshake.
class PlainSpeaker {
public:
#ifdef Q_OS_WIN
    using Socket = SOCKET;
    static void CloseSocket(Socket s) {
        ::closesocket(s);
    }
#else
    using Socket = int;
    static void CloseSocket(Socket s) {
        ::close(s);
    }
#endif

    // The socket is bound and listening before the constructor returns, so a client may connect
    // straight away, even if the thread has not reached its accept yet. When bind or listen fails,
    // the port stays 0 and no thread is started.
    PlainSpeaker() {
#ifdef Q_OS_WIN
        WSADATA data{};
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        fd_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#else
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
        // Zeroing the address leaves the port at 0, which asks the system for any free port;
        // getsockname then reads back the one it chose.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 4) != 0)
            return;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The thread makes one accept, sends one answer and ends. It uses the object through this,
        // so the destructor has to join it before the members go.
        thread_ = std::thread([this] {
            const Socket client = ::accept(fd_, nullptr, nullptr);
            // The accept fails this way when the destructor wakes it before any client has come.
            if (client == Socket(-1))
                return;
            static const char Answer[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi";
            // The length leaves out the array's closing NUL, so the body is exactly the two bytes
            // that Content-Length announces.
            [[maybe_unused]] const auto sent = ::send(client, Answer, sizeof Answer - 1, 0);
            CloseSocket(client);
        });
    }
    // The order matters: first the accept is woken, then the thread is joined. Without the
    // wake-up, the join would wait forever if no client ever connected. Outside Windows the
    // descriptor is closed only after the join, so its number cannot be reused while the thread
    // still holds it.
    ~PlainSpeaker() {
#ifdef Q_OS_WIN
        CloseSocket(fd_); // wakes the accept (a listening socket cannot be shut down here)
        // There is no thread to join if the constructor returned early.
        if (thread_.joinable())
            thread_.join();
        if (started_)
            WSACleanup();
#else
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
#endif
    }
    QString HttpsUrl() const {
        return QStringLiteral("https://127.0.0.1:%1").arg(port_);
    }

private:
    Socket fd_ = Socket(-1);
    quint16 port_ = 0;
    std::thread thread_;
#ifdef Q_OS_WIN
    // WSACleanup must balance a successful WSAStartup only.
    bool started_ = false;
#endif
};

// Only ASCII letters count, so the digits in a phrase such as "服务器返回 404" pass.
bool HasLatinLetters(const QString& text) {
    static const QRegularExpression Letters(QStringLiteral("[A-Za-z]"));
    return text.contains(Letters);
}

TEST(FailureWords, EachKindOfRequestFailureHasItsCodeAndPhrase) {
    LoopbackServer server;
    ASSERT_TRUE(server.Start());
    // A range from byte 1 of these 1000 leaves 999 to come, so a connection dropped after 500 ends
    // the body short.
    server.SetContent("/f.bin", QByteArray(1000, 'f'));
    QString closed;
    {
        // This server lives just long enough to be given a real port; once the block ends, nobody
        // listens at the address kept in closed.
        LoopbackServer gone;
        ASSERT_TRUE(gone.Start());
        closed = gone.BaseUrl();
    }
    PlainSpeaker plain;
    // An empty fault marks a case whose address does not lead to the shared server, so there is
    // nothing to set up on it.
    const struct {
        const char* name;
        QString base;
        std::function<ServerFault(const ServerRequest&)> fault;
        QString code;
        QString phrase;
    } cases[] = {
        {"nobody listens", closed, {}, "connection-refused", "无法连接服务器"},
        {"not found", server.BaseUrl(), [](auto&) { return ServerFault::Answer(404); }, "http-404",
         "服务器返回 404"},
        {"server error", server.BaseUrl(), [](auto&) { return ServerFault::Answer(503); },
         "http-503", "服务器返回 503"},
        {"closed without a word", server.BaseUrl(),
         [](auto&) { return ServerFault::Just(K::HangUp); }, "connection-reset", "连接被中断"},
        {"body cut short", server.BaseUrl(), [](auto&) { return ServerFault::DropAfter(500); },
         "short-body", "连接中断，文件没有传完"},
        {"silent", server.BaseUrl(), [](auto&) { return ServerFault::Just(K::NeverAnswer); },
         "timed-out", "服务器长时间没有响应"},
        {"a range that starts elsewhere", server.BaseUrl(),
         [](auto&) { return ServerFault::ShiftedRange(10); }, "bad-answer", "服务器的应答有误"},
        {"a length that is no number", server.BaseUrl(),
         [](auto&) { return ServerFault::LengthLines("Content-Length: abc\r\n"); }, "bad-answer",
         "服务器的应答有误"},
        {"a redirect to another scheme", server.BaseUrl(),
         [](auto&) { return ServerFault::Redirect("ftp://127.0.0.1/f.bin"); }, "unsupported-scheme",
         "地址使用了下载器不支持的协议，已拒绝"},
        {"an address of another scheme",
         QStringLiteral("gopher://127.0.0.1:70"),
         {},
         "unsupported-scheme",
         "地址使用了下载器不支持的协议，已拒绝"},
        {"TLS to a plain server",
         plain.HttpsUrl(),
         {},
         "tls-failed",
         "安全连接失败（证书或加密出错）"},
    };
    vorn::HttpSettings settings;
    settings.ConnectTimeout = 2s;
    // The silent case ends only by running out of time, so a short limit keeps the test quick.
    settings.ReadTimeout = 1s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one server and one path, so a fault left from the case before would
        // answer this one.
        server.ClearFaults();
        if (c.fault)
            server.SetFault("/f.bin", c.fault);
        Sink sink;
        // From 1: a range, so a server that starts it elsewhere is caught.
        const HttpOutcome outcome =
            vorn::HttpClient(settings).GetRange(c.base + QStringLiteral("/f.bin"), 1, sink);
        // A request that succeeds ends the whole test here, as there would be no failure to name;
        // the mismatches below let the remaining cases run.
        ASSERT_FALSE(outcome.Ok());
        EXPECT_EQ(vorn::FailureCode(outcome).toStdString(), c.code.toStdString())
            << outcome.Message.toStdString();
        const QString phrase = vorn::DescribeHttpFailure(outcome);
        EXPECT_EQ(phrase.toStdString(), c.phrase.toStdString()) << outcome.Message.toStdString();
        EXPECT_FALSE(HasLatinLetters(phrase)) << phrase.toStdString();
    }
}

// The outcomes are built by hand, with no server or disk involved. Codes are compared exactly,
// while the phrases of local failures need only be present and distinct.
TEST(FailureWords, LocalFailuresAndBatchProblemsHaveCodesAndPhrases) {
    const struct {
        TTaskError error;
        QString code;
    } cases[] = {
        {TTaskError::NameRefused, "name-refused"},
        {TTaskError::NameTaken, "name-taken"},
        {TTaskError::NotRegularFile, "not-a-regular-file"},
        {TTaskError::FileBusy, "file-busy"},
        {TTaskError::FolderNotWritable, "folder-not-writable"},
        {TTaskError::CannotOpen, "cannot-open"},
        {TTaskError::DiskFull, "disk-full"},
        {TTaskError::WriteFailed, "write-failed"},
        {TTaskError::FileMoved, "file-moved"},
    };
    QStringList phrases;
    for (const auto& c : cases) {
        TAttemptEnd end;
        end.Result = TAttemptResult::Failed;
        end.Error = c.error;
        EXPECT_EQ(vorn::FailureCode(end), c.code);
        const QString phrase = vorn::DescribeFailure(end, QStringLiteral("/save/"));
        EXPECT_FALSE(phrase.isEmpty()) << c.code.toStdString();
        // The search comes before the append, or each phrase would find itself.
        EXPECT_FALSE(phrases.contains(phrase))
            << "two failures read alike: " << phrase.toStdString();
        phrases.append(phrase);
    }
    // A missing list carries its cause along: the code is "no-list", a colon and the request's own
    // code, and the phrase likewise ends with the request's phrase, without the message "HTTP
    // 404".
    HttpOutcome missing{vorn::HttpStatus::HttpError, 404, QStringLiteral("HTTP 404")};
    EXPECT_EQ(vorn::ProblemCode(TBatchProblem::NoList, missing), "no-list:http-404");
    EXPECT_EQ(vorn::DescribeBatchProblem(TBatchProblem::NoList, missing, 0, QString()),
              QStringLiteral("无法获取下载列表：服务器返回 404"));
    // Problems that no request caused take a default outcome, and their codes get no suffix.
    EXPECT_EQ(vorn::ProblemCode(TBatchProblem::DiskFull, {}), "disk-full");
    EXPECT_EQ(vorn::ProblemCode(TBatchProblem::FolderNotWritable, {}), "folder-not-writable");
    // QString compares null and empty as equal, so either one passes as no code.
    EXPECT_EQ(vorn::ProblemCode(TBatchProblem::None, {}), QString());
}

} // namespace
