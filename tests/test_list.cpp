// The list page: splitting, parsing, fetching, and the tasks made from it.
#include "LoopbackServer.h"
#include "uDFile.h"
#include "uDownloadList.h"
#include "uServerConfig.h"

#include "support/TestSupport.h"

#include <QElapsedTimer>

#include <string_view>
#include <tuple>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace std::string_view_literals;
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

// Every entry is read: a malformed one is named with its place and the ones after it
// still count. What publishers rely on stays: a byte-order mark, CRLF, a trailing "|".
TEST(ParseDownloadList, Cases) {
    using Entries = std::vector<std::tuple<QString, QString, int>>; // URL, digest, place
    using Bad = std::vector<std::tuple<int, QString, MalformedEntry>>;
    constexpr auto NoDigest = MalformedEntry::NoDigest;
    constexpr auto Empty = MalformedEntry::Empty;
    constexpr auto NoUrl = MalformedEntry::NoUrl;
    const struct {
        std::string_view body;
        Entries entries;
        Bad malformed;
    } cases[] = {
        {"u1;m1|u2;m2", {{"u1", "m1", 1}, {"u2", "m2", 2}}, {}},
        {"u1;m1\nu2;m2", {{"u1", "m1", 1}, {"u2", "m2", 2}}, {}},
        {"u1;m1\r\nu2;m2\r\n", {{"u1", "m1", 1}, {"u2", "m2", 2}}, {}},
        {"u1;m1|u2;m2|", {{"u1", "m1", 1}, {"u2", "m2", 2}}, {}}, // a trailing "|" adds nothing
        {"u1;m1|u2;m2|\n", {{"u1", "m1", 1}, {"u2", "m2", 2}}, {}},
        {"u1;m1|\r\nu2;m2|\r\n", {{"u1", "m1", 1}, {"u2", "m2", 2}}, {}},
        {"u1;m1;size|u2;m2", {{"u1", "m1", 1}, {"u2", "m2", 2}}, {}},
        {"\"u 1;m1\"", {{"u", "1", 1}}, {}}, // in a quoted entry white space splits fields
        {"", {}, {}},
        {"\xEF\xBB\xBFu1;m1|u2;m2", {{"u1", "m1", 1}, {"u2", "m2", 2}}, {}}, // the mark goes
        // Malformed entries are named, and the ones after them still read.
        {"u1;m1|u2|u3;m3", {{"u1", "m1", 1}, {"u3", "m3", 3}}, {{2, "u2", NoDigest}}},
        {"u1;m1|u2;|u3;m3", {{"u1", "m1", 1}, {"u3", "m3", 3}}, {{2, "u2;", NoDigest}}},
        {"u1;m1|;m2|u3;m3", {{"u1", "m1", 1}, {"u3", "m3", 3}}, {{2, ";m2", NoUrl}}},
        {"u1;m1||u2;m2", {{"u1", "m1", 1}, {"u2", "m2", 3}}, {{2, "", Empty}}},
        {"|u1;m1", {{"u1", "m1", 2}}, {{1, "", Empty}}},
        {"u1;m1||", {{"u1", "m1", 1}}, {{2, "", Empty}}}, // only the last "|" is trailing
        {"u1;m1|my file;m2|u3;m3",                        // a space ends an entry
         {{"u1", "m1", 1}, {"file", "m2", 3}, {"u3", "m3", 4}},
         {{2, "my", NoDigest}}},
        {"u1;m1|u2 ; m2",
         {{"u1", "m1", 1}},
         {{2, "u2", NoDigest}, {3, ";", NoDigest}, {4, "m2", NoDigest}}},
        {"u2", {}, {{1, "u2", NoDigest}}},
        {"<html>not a list</html>",
         {},
         {{1, "<html>not", NoDigest}, {2, "a", NoDigest}, {3, "list</html>", NoDigest}}},
        {"\xEF\xBB\xBFu1;m1|u2\r\nu3;m3|\r\n", // all of it at once
         {{"u1", "m1", 1}, {"u3", "m3", 3}},
         {{2, "u2", NoDigest}}},
        // A NUL ends the page: what follows (a file's padding, say) is not read, and the "|"
        // before it is trailing.
        {"u1;m1|u2;m2\0|u3;m3"sv, {{"u1", "m1", 1}, {"u2", "m2", 2}}, {}},
        {"u1;m1|\0\0\0"sv, {{"u1", "m1", 1}}, {}},
    };
    for (const auto& c : cases) {
        const ParsedDownloadList parsed =
            ParseDownloadList(QString::fromUtf8(c.body.data(), qsizetype(c.body.size())));
        Entries got;
        for (const auto& e : parsed.Entries)
            got.emplace_back(e.Url, e.MD5, e.Position);
        Bad bad;
        for (const auto& m : parsed.Malformed)
            bad.emplace_back(m.Position, m.Text, m.Why);
        EXPECT_EQ(got, c.entries) << "body: " << c.body;
        EXPECT_EQ(bad, c.malformed) << "body: " << c.body;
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

// The malformed entries come with the list; a page with none well formed still fails.
TEST_F(FetchListTest, MalformedEntriesComeBesideTheGoodOnes) {
    server.SetContent(DownloadListPath, "http://h/a;m|http://h/b\r\nhttp://h/c;m|");
    const auto some = FetchDownloadList(Url());
    ASSERT_TRUE(some.Outcome.Ok()) << some.Outcome.Message.toStdString();
    ASSERT_EQ(some.Entries.size(), 2u);
    EXPECT_EQ(some.Entries[1].Url, QStringLiteral("http://h/c"));
    ASSERT_EQ(some.Malformed.size(), 1u);
    EXPECT_EQ(some.Malformed[0].Position, 2);
    EXPECT_EQ(some.Malformed[0].Text, QStringLiteral("http://h/b"));

    server.SetContent(DownloadListPath, "http://h/b|");
    const auto none = FetchDownloadList(Url());
    EXPECT_EQ(none.Outcome.Status, vorn::HttpStatus::BadAnswer);
    EXPECT_TRUE(none.Entries.empty());
    EXPECT_EQ(none.Malformed.size(), 1u);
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
