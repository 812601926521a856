// The list page: splitting, parsing, fetching, and the tasks made from it.
#include "LoopbackServer.h"
#include "uDFile.h"
#include "uDownloadList.h"
#include "uServerConfig.h"

#include "support/TestSupport.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using vorn::LoopbackServer;
using vorn::ServerFault;

namespace {

TEST(SplitDelimitedText, Cases) {
    const struct {
        const char* text;
        char delimiter;
        QStringList tokens;
    } cases[] = {
        {"a|b", '|', {"a", "b"}},
        {"a||b", '|', {"a", "", "b"}},
        {"a|", '|', {"a", ""}},
        {"a| ", '|', {"a"}}, // the delimiter is not the last character
        {"|a", '|', {"", "a"}},
        {"a b", '|', {"a", "b"}},
        {"  a \t b  ", '|', {"a", "b"}},
        {"a | b", '|', {"a", "b"}},
        {"", '|', {}},
        {"   ", '|', {}},
        {"\"a b|c\"|d", '|', {"a b|c", "d"}},
        {"\"say \"\"hi\"\"\"", '|', {"say \"hi\""}},
        {"\"ab\"cd|e", '|', {"ab", "cd", "e"}}, // a closing quote ends the token
        {"\"unclosed|x", '|', {"unclosed|x"}},
        {"\"\"|x", '|', {"", "x"}},
        {"u;m", ';', {"u", "m"}},
        {"u;m;extra", ';', {"u", "m", "extra"}},
        {"u", ';', {"u"}},
        {"a;", ';', {"a", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitDelimitedText(QString::fromUtf8(c.text), QLatin1Char(c.delimiter)), c.tokens)
            << "text: " << c.text;
}

TEST(SplitDelimitedText, NulEndsTheText) {
    const QString text = QStringLiteral("a|b") + QChar(0) + QStringLiteral("|c");
    EXPECT_EQ(SplitDelimitedText(text, QLatin1Char('|')), QStringList({"a", "b"}));
}

TEST(ParseDownloadList, Cases) {
    using Entries = std::vector<std::pair<QString, QString>>;
    const struct {
        const char* body;
        Entries entries;
    } cases[] = {
        {"u1;m1|u2;m2", {{"u1", "m1"}, {"u2", "m2"}}},
        {"u1;m1\nu2;m2", {{"u1", "m1"}, {"u2", "m2"}}},
        {"u1;m1\r\nu2;m2\r\n", {{"u1", "m1"}, {"u2", "m2"}}},
        {"u1;m1|u2", {{"u1", "m1"}}},                   // no digest: loading stops
        {"u1;m1||u2;m2", {{"u1", "m1"}}},               // the empty entry stops it
        {"u1;m1|u2;m2|", {{"u1", "m1"}, {"u2", "m2"}}}, // trailing "|" adds an empty entry
        {"u1;m1|u2;m2|\n", {{"u1", "m1"}, {"u2", "m2"}}},
        {"u1;m1|my file;m2|u3;m3", {{"u1", "m1"}}}, // a space breaks the entry
        {"u1;m1|u2 ; m2", {{"u1", "m1"}}},
        {"u1;m1;size|u2;m2", {{"u1", "m1"}, {"u2", "m2"}}},
        {"\"u 1;m1\"", {{"u", "1"}}}, // in a quoted entry white space splits fields
        {"", {}},
        {"<html>not a list</html>", {}},
        {"\xEF\xBB\xBFu1;m1|u2;m2", {{"u1", "m1"}, {"u2", "m2"}}}, // a leading mark goes
    };
    for (const auto& c : cases) {
        Entries got;
        for (const auto& e : ParseDownloadList(QString::fromUtf8(c.body)))
            got.emplace_back(e.Url, e.MD5);
        EXPECT_EQ(got, c.entries) << "body: " << c.body;
    }
}

class FetchListTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    QString Url() const { return server.BaseUrl() + DownloadListPath; }
    LoopbackServer server;
};

TEST_F(FetchListTest, TasksFollowThePageOrderWithNamesUnderTheSaveFolder) {
    server.SetContent(DownloadListPath,
                      "http://h/a/setup.exe;0123456789abcdef0123456789abcdef|\r\n"
                      "http://h/b/data.pak;fedcba9876543210fedcba9876543210\r\n",
                      "text/html; charset=utf-8");
    const auto result = FetchDownloadList(Url());
    ASSERT_TRUE(result.Outcome.Ok()) << result.Outcome.Message.toStdString();
    const auto tasks = MakeDownloadTasks(result.Entries, QStringLiteral("/save/"));
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]->DownloadInd, 0);
    EXPECT_EQ(tasks[0]->FileName, QStringLiteral("/save/setup.exe"));
    EXPECT_TRUE(tasks[0]->IsExecutableFile);
    EXPECT_EQ(tasks[1]->DownloadInd, 1);
    EXPECT_EQ(tasks[1]->FileName, QStringLiteral("/save/data.pak"));
}

TEST_F(FetchListTest, FailedFetchGivesNoEntries) {
    server.SetContent("/big", QByteArray(2 * 1024 * 1024, 'x'));
    server.SetFault("/silent", [](const vorn::ServerRequest&) {
        return ServerFault::Just(ServerFault::Kind::NeverAnswer);
    });
    server.SetFault("/down", [](const vorn::ServerRequest&) { return ServerFault::Answer(500); });
    vorn::HttpSettings quick = DownloadListHttpSettings();
    quick.TotalTimeout = 1500ms;
    const struct {
        const char* path;
        vorn::HttpStatus status;
    } cases[] = {
        {DownloadListPath, vorn::HttpStatus::HttpError}, // 404
        {"/down", vorn::HttpStatus::HttpError},
        {"/big", vorn::HttpStatus::TooLarge},
        {"/silent", vorn::HttpStatus::TimedOut},
    };
    for (const auto& c : cases) {
        QElapsedTimer t;
        t.start();
        const auto result = FetchDownloadList(server.BaseUrl() + c.path, quick);
        EXPECT_EQ(result.Outcome.Status, c.status) << c.path;
        EXPECT_TRUE(result.Entries.empty()) << c.path;
        EXPECT_LT(t.elapsed(), 10'000) << c.path;
    }
}

// Pages in the Chinese charsets decode through the platform's converters; a charset
// nobody knows falls back to UTF-8.
TEST(DecodeBody, ChineseCharsetsAndFallback) {
    const QString zhongwen = QStringLiteral("中文.pak");
    const struct {
        const char* contentType;
        QByteArray body;
    } cases[] = {
        {"text/html; charset=gb2312", "\xD6\xD0\xCE\xC4.pak"},
        {"text/html; charset=GBK", "\xD6\xD0\xCE\xC4.pak"},
        {"text/html; charset=\"gb18030\"", "\xD6\xD0\xCE\xC4.pak"},
        {"text/html; charset=big5", "\xA4\xA4\xA4\xE5.pak"},
        {"text/html; charset=utf-8", "\xE4\xB8\xAD\xE6\x96\x87.pak"},
        {"text/html; charset=x-no-such-charset", "\xE4\xB8\xAD\xE6\x96\x87.pak"},
        {"text/html", "\xE4\xB8\xAD\xE6\x96\x87.pak"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vorn::DecodeBody(c.body, c.contentType), zhongwen) << c.contentType;
}

// The whole way from the server: a GBK list, and a UTF-8 one with a byte-order mark in
// front of its first URL.
TEST_F(FetchListTest, ChineseNamesAndAByteOrderMarkSurviveTheFetch) {
    const struct {
        QByteArray body;
        QByteArray contentType;
    } cases[] = {
        {"http://h/\xD6\xD0\xCE\xC4.pak;m|http://h/b;m", "text/html; charset=gbk"},
        {"\xEF\xBB\xBFhttp://h/\xE4\xB8\xAD\xE6\x96\x87.pak;m|http://h/b;m", "text/html"},
    };
    for (const auto& c : cases) {
        server.SetContent(DownloadListPath, c.body, c.contentType);
        const auto result = FetchDownloadList(Url());
        ASSERT_TRUE(result.Outcome.Ok()) << result.Outcome.Message.toStdString();
        ASSERT_EQ(result.Entries.size(), 2u) << c.contentType.toStdString();
        EXPECT_EQ(result.Entries[0].Url, QStringLiteral("http://h/中文.pak"))
            << c.contentType.toStdString();
    }
}

TEST(ServerBaseUrl, EnvironmentOverridesTheBuiltInValue) {
    qputenv("VORN_SERVER_BASE_URL", "http://127.0.0.1:9///");
    EXPECT_EQ(ServerBaseUrl(), QStringLiteral("http://127.0.0.1:9"));
    qunsetenv("VORN_SERVER_BASE_URL");
    EXPECT_EQ(ServerBaseUrl(), QStringLiteral(VORN_BUILT_IN_SERVER));
}

} // namespace
