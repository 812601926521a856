// Checks that the cross-built Qt, libcurl, libsodium and googletest work together in one
// static Windows program: a window on the Windows platform plugin, PNG through Qt's bundled
// libpng, an HTTP transfer over loopback, and a libsodium signature.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <thread>

namespace {

// Accepts one connection on 127.0.0.1, reads the request head and answers with `body`.
class OneShotServer {
public:
    // The port is chosen by the system and read back afterwards. The socket is already listening
    // when the thread starts, so a client may connect as soon as the constructor returns.
    explicit OneShotServer(std::string body) : body_(std::move(body)) {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        // The first failing call skips the rest and leaves ok_ false; then no thread is started,
        // and port() must not be used.
        ok_ = listener_ != INVALID_SOCKET &&
              bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              listen(listener_, 1) == 0;
        int len = sizeof a;
        ok_ = ok_ && getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
        port_ = ntohs(a.sin_port);
        if (ok_)
            thread_ = std::thread([this] { serve(); });
    }
    // The join comes before closesocket because serve() accepts on the listener. It waits for
    // serve() to return, so once ok() is true a client has to connect.
    ~OneShotServer() {
        if (thread_.joinable())
            thread_.join();
        closesocket(listener_);
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }
    // Written by the server thread without a lock: read it only once the reply has arrived, as
    // serve() no longer changes it after it starts to send.
    const std::string& request() const { return request_; }

private:
    void serve() {
        SOCKET c = accept(listener_, nullptr, nullptr);
        if (c == INVALID_SOCKET)
            return;
        char buf[4096];
        // The head may come in several pieces, and the blank line may be split between two of
        // them, so the search runs over all that was received.
        while (request_.find("\r\n\r\n") == std::string::npos) {
            int n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            request_.append(buf, n);
        }
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                            "\r\nConnection: close\r\n\r\n" + body_;
        // send() may take only part of the reply, so each turn goes on from the first unsent byte.
        for (size_t sent = 0; sent < reply.size();) {
            int n = send(c, reply.data() + sent, static_cast<int>(reply.size() - sent), 0);
            if (n <= 0)
                break;
            sent += n;
        }
        shutdown(c, SD_SEND);
        closesocket(c);
    }

    std::string body_, request_;
    SOCKET listener_ = INVALID_SOCKET;
    bool ok_ = false;
    int port_ = 0;
    std::thread thread_;
};

// libcurl's write callback, called once for each piece of the body. Returning any count other than
// size * n would make the transfer fail.
size_t append(char* p, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

TEST(Curl, UsesSchannel) {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(v->ssl_version, nullptr);
    EXPECT_NE(std::string(v->ssl_version).find("Schannel"), std::string::npos) << v->ssl_version;
    EXPECT_TRUE(v->features & CURL_VERSION_SSL);
}

TEST(Curl, FetchesOverLoopback) {
    std::string body;
    // 200000 bytes are more than libcurl hands over in one call, so append() has to join pieces.
    // The letters run a, h, o, v, c and repeat after 26.
    for (int i = 0; i < 200000; ++i)
        body += static_cast<char>('a' + (i * 7) % 26);
    OneShotServer server(body);
    ASSERT_TRUE(server.ok()) << WSAGetLastError();

    CURL* h = curl_easy_init();
    ASSERT_NE(h, nullptr);
    std::string got;
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/file.bin";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps a proxy set in the environment from taking the loopback request.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Freed before the assertions, since a failing ASSERT returns from the test at once.
    curl_easy_cleanup(h);

    ASSERT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(got, body);
    // rfind() from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(server.request().rfind("GET /file.bin HTTP/1.1\r\n", 0), 0u) << server.request();
}

TEST(Sodium, SignatureVerifiesAndATamperedMessageDoesNot) {
    // Returns 1 when the library was already initialised, which is fine too; only -1 is a failure.
    ASSERT_GE(sodium_init(), 0);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    unsigned char msg[] = "list of files";
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, msg, sizeof msg, sk);
    EXPECT_EQ(crypto_sign_verify_detached(sig, msg, sizeof msg, pk), 0);
    // One flipped bit turns 'l' (0x6c) into 'm' (0x6d).
    msg[0] ^= 1;
    EXPECT_NE(crypto_sign_verify_detached(sig, msg, sizeof msg, pk), 0);
}

TEST(Qt, PngRoundTrip) {
    QImage img(17, 9, QImage::Format_ARGB32);
    // Every channel stays within a byte: at x = 16, y = 8 the pixel is red 240, green 224, blue
    // 240, alpha 239.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgba(x * 15, y * 28, (x + y) * 10, 255 - x));
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(img.save(&buf, "PNG"));
    QImage back;
    ASSERT_TRUE(back.loadFromData(png, "PNG"));
    // Images of different formats compare unequal, and the PNG reader picks its own.
    EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), img);
}

TEST(Qt, WindowShowsOnTheWindowsPlatform) {
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("windows"));
    QLabel label(QStringLiteral("下载 Download"));
    label.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&label, 60000));
    EXPECT_GT(label.sizeHint().width(), 0);
}

} // namespace

int main(int argc, char** argv) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Must exist before the tests run, as the label is a widget.
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    curl_global_cleanup();
    return rc;
}
