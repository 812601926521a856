// The list page: splitting, parsing, fetching, and the tasks made from it.
#include "LoopbackServer.h"
#include "uBatchTasks.h"
#include "uBodyText.h"
#include "uBrand.h"
#include "uDFile.h"
#include "uDownloadList.h"
#include "uFileNames.h"
#include "uListSignature.h"
#include "uPlayerWords.h"
#include "uServerConfig.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>

#include <string_view>
#include <tuple>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using vorn::LoopbackServer;
using vorn::ServerFault;

namespace {

#define D1 "0123456789abcdef0123456789abcdef"
#define D2 "fedcba9876543210fedcba9876543210"

using Entries = std::vector<std::tuple<QString, QString, int>>; // URL, digest, place
using Bad = std::vector<std::tuple<int, QString, MalformedEntry>>;

std::pair<Entries, Bad> Parsed(const ParsedDownloadList& parsed) {
    Entries got;
    for (const auto& e : parsed.Entries)
        got.emplace_back(e.Url, e.MD5, e.Position);
    Bad bad;
    for (const auto& m : parsed.Malformed)
        bad.emplace_back(m.Position, m.Text, m.Why);
    return {got, bad};
}

// Every entry is read: a malformed one is named with its place and the ones after it
// still count. What publishers rely on stays: a byte-order mark, CRLF, one entry a line,
// a trailing "|", fields after the digest.
TEST(ParseDownloadList, Cases) {
    constexpr auto NoDigest = MalformedEntry::NoDigest;
    constexpr auto Empty = MalformedEntry::Empty;
    constexpr auto NoUrl = MalformedEntry::NoUrl;
    constexpr auto NotAUrl = MalformedEntry::NotAUrl;
    const QString u1 = QStringLiteral("http://h/1");
    const QString u2 = QStringLiteral("http://h/2");
    const QString u3 = QStringLiteral("http://h/3");
    const struct {
        std::string_view body;
        Entries entries;
        Bad malformed;
    } cases[] = {
        {"http://h/1;" D1 "|http://h/2;" D2, {{u1, D1, 1}, {u2, D2, 2}}, {}},
        {"http://h/1;" D1 "\nhttp://h/2;" D2, {{u1, D1, 1}, {u2, D2, 2}}, {}},
        {"http://h/1;" D1 "\r\nhttp://h/2;" D2 "\r\n", {{u1, D1, 1}, {u2, D2, 2}}, {}},
        {"http://h/1;" D1 "\n\n\nhttp://h/2;" D2, {{u1, D1, 1}, {u2, D2, 2}}, {}},
        {"http://h/1;" D1 "|http://h/2;" D2 "|", {{u1, D1, 1}, {u2, D2, 2}}, {}},
        {"http://h/1;" D1 "|http://h/2;" D2 "|\n", {{u1, D1, 1}, {u2, D2, 2}}, {}},
        {"http://h/1;" D1 "|\r\nhttp://h/2;" D2 "|\r\n", {{u1, D1, 1}, {u2, D2, 2}}, {}},
        {"http://h/1;" D1 "\n|http://h/2;" D2, {{u1, D1, 1}, {u2, D2, 2}}, {}},
        // Fields after the digest (a size) are ignored, as they always were.
        {"http://h/1;" D1 ";1234|http://h/2;" D2, {{u1, D1, 1}, {u2, D2, 2}}, {}},
        // Older lists put white space between entries: before an address it still separates.
        {"http://h/1;" D1 " http://h/2;" D2 "\thttps://h/3;" D1 "  ",
         {{u1, D1, 1}, {u2, D2, 2}, {"https://h/3", D1, 3}},
         {}},
        {"", {}, {}},
        {"  \r\n\t ", {}, {}},
        {"\xEF\xBB\xBFhttp://h/1;" D1 "|http://h/2;" D2, {{u1, D1, 1}, {u2, D2, 2}}, {}},
        // Quotes keep "|", ";" and white space inside; a closing quote ends the entry.
        {"\"http://h/a b|c;" D1 "\"|http://h/2;" D2,
         {{"http://h/a%20b|c", D1, 1}, {u2, D2, 2}},
         {}},
        {"\"http://h/say \"\"hi\"\";" D1 "\"", {{"http://h/say%20%22hi%22", D1, 1}}, {}},
        {"\"http://h/1;" D1 "\"http://h/2;" D2, {{u1, D1, 1}, {u2, D2, 2}}, {}},
        {"\"http://h/1;" D1 "\"|http://h/2;" D2, {{u1, D1, 1}, {u2, D2, 2}}, {}},
        {"\"http://h/1;" D1, {{u1, D1, 1}}, {}}, // an unclosed quote runs to the end
        {"\"\"|http://h/1;" D1, {{u1, D1, 2}}, {{1, "", Empty}}},
        {"http://h/a;\"" D1 "\"", {{"http://h/a", D1, 1}}, {}}, // a quoted digest
        // Malformed entries are named, and the ones after them still read.
        {"http://h/1;" D1 "|http://h/2|http://h/3;" D1,
         {{u1, D1, 1}, {u3, D1, 3}},
         {{2, u2, NoDigest}}},
        {"http://h/1;" D1 "|http://h/2;|http://h/3;" D1,
         {{u1, D1, 1}, {u3, D1, 3}},
         {{2, "http://h/2;", NoDigest}}},
        {"http://h/1;" D1 "|;" D2 "|http://h/3;" D1,
         {{u1, D1, 1}, {u3, D1, 3}},
         {{2, ";" D2, NoUrl}}},
        {"http://h/1;" D1 "||http://h/2;" D2, {{u1, D1, 1}, {u2, D2, 3}}, {{2, "", Empty}}},
        {"http://h/1;" D1 "| |http://h/2;" D2, {{u1, D1, 1}, {u2, D2, 3}}, {{2, "", Empty}}},
        {"|http://h/1;" D1, {{u1, D1, 2}}, {{1, "", Empty}}},
        {"\n|http://h/1;" D1, {{u1, D1, 2}}, {{1, "", Empty}}},
        {"http://h/1;" D1 "||", {{u1, D1, 1}}, {{2, "", Empty}}}, // only the last "|" trails
        // A space belongs to the address, around the ";" too.
        {"http://h/1;" D1 "|http://h/my file.pak;" D2 "|http://h/3;" D1,
         {{u1, D1, 1}, {"http://h/my%20file.pak", D2, 2}, {u3, D1, 3}},
         {}},
        {"http://h/1;" D1 "|http://h/2 ; " D2 " ", {{u1, D1, 1}, {u2, D2, 2}}, {}},
        {"http://h/2", {}, {{1, "http://h/2", NoDigest}}},
        {"<html>not a list</html>", {}, {{1, "<html>not a list</html>", NoDigest}}},
        {"<html><a href=\"x\">a;b</a></html>",
         {},
         {{1, "<html><a href=\"x\">a;b</a></html>", NotAUrl}}},
        {"\xEF\xBB\xBFhttp://h/1;" D1 "|http://h/2\r\nhttp://h/3;" D1 "|\r\n", // all at once
         {{u1, D1, 1}, {u3, D1, 3}},
         {{2, u2, NoDigest}}},
        // A NUL ends the page: what follows (a file's padding, say) is not read, and the "|"
        // before it is trailing.
        {"http://h/1;" D1 "|http://h/2;" D2 "\0|http://h/3;" D1 ""sv,
         {{u1, D1, 1}, {u2, D2, 2}},
         {}},
        {"http://h/1;" D1 "|\0\0\0"sv, {{u1, D1, 1}}, {}},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.body.data(), qsizetype(c.body.size()));
        const auto [got, bad] = Parsed(ParseDownloadList(text));
        EXPECT_EQ(got, c.entries) << "body: " << c.body;
        EXPECT_EQ(bad, c.malformed) << "body: " << c.body;
        // Streamed in pieces cut anywhere, the page reads the same.
        for (const qsizetype piece : {1, 2, 3, 7}) {
            DownloadListParser parser;
            for (qsizetype at = 0; at < text.size(); at += piece)
                parser.Feed(QStringView(text).mid(at, piece));
            EXPECT_EQ(Parsed(parser.Finish()), std::make_pair(c.entries, c.malformed))
                << "body: " << c.body << " in pieces of " << piece;
        }
    }
}

// An entry is a URL or it is refused, said with its place, and nothing is looked up for
// it; what a browser would encode is encoded.
TEST(ParseDownloadList, AnEntryIsAUrlOrItIsRefused) {
    const struct {
        const char* entry;
        const char* url; // nullptr: refused as no address
    } cases[] = {
        {"http://h/f/a b.bin", "http://h/f/a%20b.bin"},
        {"http://h/f/a  b .bin", "http://h/f/a%20%20b%20.bin"},
        {"h/f/a.bin", nullptr},                       // no scheme: not a host name to look up
        {"b.bin", nullptr},                           // relative
        {"/f/a.bin", nullptr},                        // relative to the server
        {"//h/f/a.bin", nullptr},                     // without a scheme
        {"ftp://h/f/a.bin", nullptr},                 // another scheme
        {"file:///etc/passwd", nullptr},              // another scheme, no server
        {"javascript:alert(1)", nullptr},             // not even an address
        {"http:/h/a.bin", nullptr},                   // one slash
        {"http:///a.bin", nullptr},                   // an empty host
        {"http://:8080/a.bin", nullptr},              // a port, no host
        {"http://user@/a.bin", nullptr},              // a user, no host
        {"http://h h/a.bin", nullptr},                // a space in the host
        {"http://h:99999/a.bin", nullptr},            // a port past 65535
        {"http://h:8x/a.bin", nullptr},               // a port that is no number
        {"http://[::1/a.bin", nullptr},               // an unclosed IPv6 address
        {"http://h/f/a;b.bin", "http://h/f/a;b.bin"}, // a ";" inside the path stays
        {"http://h/f/a;" D2 ".bin", "http://h/f/a;" D2 ".bin"},
        {"http://h/中文 名.pak", "http://h/%E4%B8%AD%E6%96%87%20%E5%90%8D.pak"},
        {"http://h/\xF0\x9F\x8E\xAE.pak", "http://h/%F0%9F%8E%AE.pak"}, // past U+FFFF
        {"http://h/a%20b.pak", "http://h/a%20b.pak"},                   // already encoded: as it is
        {"http://h/a.pak?v=1 2&n=\"x\"", "http://h/a.pak?v=1%202&n=%22x%22"},
        {"http://h/a\tb.pak", "http://h/ab.pak"}, // a browser drops a tab
        {"http://h/<a>{b}`c`.pak", "http://h/%3Ca%3E%7Bb%7D%60c%60.pak"},
        {"HTTPS://H/a.pak", "HTTPS://H/a.pak"},
        {"http://h:8080/a.pak", "http://h:8080/a.pak"},
        {"http://[::1]:8080/a.pak", "http://[::1]:8080/a.pak"},
        {"http://user:pw@h/a.pak", "http://user:pw@h/a.pak"},
        {"http://h", "http://h"},
        {"https://h?x", "https://h?x"},
    };
    for (const auto& c : cases) {
        const QString entry = QString::fromUtf8(c.entry) + QStringLiteral(";" D1);
        const auto [got, bad] = Parsed(ParseDownloadList(
            QStringLiteral("http://h/0;" D1 "|") + entry + QStringLiteral("|http://h/2;" D2)));
        Entries want{{"http://h/0", D1, 1}, {"http://h/2", D2, 3}};
        Bad wantBad;
        if (c.url)
            want.insert(want.begin() + 1, {QString::fromUtf8(c.url), D1, 2});
        else
            wantBad.emplace_back(2, entry, MalformedEntry::NotAUrl);
        EXPECT_EQ(got, want) << c.entry;
        EXPECT_EQ(bad, wantBad) << c.entry;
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
    // Over the cap by its Content-Length: refused before its body comes.
    server.SetPatternContent("/big", MaxListBytes + 1);
    // Over the cap without a length: refused as the bytes pass it (a small cap here).
    server.SetContent("/unsized", QByteArray(64 * 1024, '|'));
    server.SetFault("/unsized", [](const vorn::ServerRequest&) {
        return ServerFault::Just(ServerFault::Kind::WholeUnsized);
    });
    // More entries than a downloader takes, in few bytes.
    server.SetContent("/bars", QByteArray(MaxListEntries + 1, '|'));
    server.SetFault("/silent", [](const vorn::ServerRequest&) {
        return ServerFault::Just(ServerFault::Kind::NeverAnswer);
    });
    server.SetFault("/down", [](const vorn::ServerRequest&) { return ServerFault::Answer(500); });
    vorn::HttpSettings quick = DownloadListHttpSettings();
    quick.TotalTimeout = 1500ms;
    vorn::HttpSettings smallCap = quick;
    smallCap.MaxBodyBytes = 32 * 1024;
    const struct {
        const char* path;
        const vorn::HttpSettings& settings;
        vorn::HttpStatus status;
    } cases[] = {
        {DownloadListPath, quick, vorn::HttpStatus::HttpError}, // 404
        {"/down", quick, vorn::HttpStatus::HttpError},
        {"/big", quick, vorn::HttpStatus::TooLarge},
        {"/unsized", smallCap, vorn::HttpStatus::TooLarge},
        {"/bars", quick, vorn::HttpStatus::TooLarge},
        {"/silent", quick, vorn::HttpStatus::TimedOut},
    };
    for (const auto& c : cases) {
        QElapsedTimer t;
        t.start();
        const auto result = FetchDownloadList(server.BaseUrl() + c.path, c.settings);
        EXPECT_EQ(result.Outcome.Status, c.status) << c.path;
        EXPECT_TRUE(result.Entries.empty()) << c.path;
        EXPECT_TRUE(result.Malformed.empty()) << c.path;
        EXPECT_LT(t.elapsed(), 10'000) << c.path;
        // The player hears the limit in words, never the network library's.
        const QString words =
            vorn::DescribeBatchProblem(TBatchProblem::NoList, result.Outcome, 0, {});
        if (c.status == vorn::HttpStatus::TooLarge) {
            EXPECT_TRUE(words.contains(vorn::DescribeListOverLimit())) << words.toStdString();
        }
        EXPECT_FALSE(words.contains(QStringLiteral("Maximum"))) << words.toStdString();
    }
}

// A big game's list loads, well past what used to be refused (1 MiB, about 14 000 entries),
// parsed as it comes, and a signed one is checked over all of its bytes.
TEST_F(FetchListTest, ABigGamesListLoadsAndItsSignatureCoversAllOfIt) {
    constexpr int Files = 60'000; // about 4 MB
    QByteArray page;
    for (int i = 0; i < Files; ++i)
        page += "http://h/data/pack" + QByteArray::number(i / 1000) + "/asset " +
                QByteArray::number(i) + ".pak;" D1 + (i % 7 == 6 ? "\r\n" : "|");
    ASSERT_GT(page.size(), 4 * 1000 * 1000);
    const vorn::KeyPair key = vorn::GenerateKeyPair();
    const std::vector<vorn::PublisherKey> keys{{key.Public, vorn::KeyIdOf(key.Public)}};
    QByteArray tampered = page;
    tampered[tampered.size() - 40] = 'X'; // in the last entry's name
    const struct {
        const char* name;
        QByteArray served;
        bool sign;
        bool loads;
    } cases[] = {
        {"unsigned", page, false, true},
        {"signed", page, true, true},
        {"signed, its end changed", tampered, true, false},
    };
    for (const auto& c : cases) {
        server.SetContent(DownloadListPath, c.served, "text/plain; charset=utf-8");
        server.SetContent(QByteArray(DownloadListPath) + ".sig",
                          c.sign ? vorn::SignList(page, key, std::nullopt) : QByteArray());
        const auto result = FetchDownloadList(Url(), DownloadListHttpSettings(), {},
                                              c.sign ? keys : std::vector<vorn::PublisherKey>{});
        ASSERT_EQ(result.Outcome.Ok(), c.loads)
            << c.name << ": " << result.Outcome.Message.toStdString();
        if (!c.loads) {
            EXPECT_EQ(result.Signature, vorn::SignatureVerdict::Wrong) << c.name;
            EXPECT_TRUE(result.Entries.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(result.Entries.size(), std::size_t(Files)) << c.name;
        EXPECT_TRUE(result.Malformed.empty()) << c.name;
        EXPECT_EQ(result.Entries.back().Url, QStringLiteral("http://h/data/pack%1/asset%20%2.pak")
                                                 .arg((Files - 1) / 1000)
                                                 .arg(Files - 1))
            << c.name;
        EXPECT_EQ(result.Entries.back().Position, Files) << c.name;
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

// The mirrors file comes with the list. Without keys any readable one is taken; with keys
// only the one the signature covers. A missing one is no mirror and no problem; every other
// file that is not taken says why, and the list is taken all the same.
TEST_F(FetchListTest, TheMirrorsFileComesWithTheListAndKeysTakeOnlyTheSignedOne) {
    using R = vorn::MirrorsRefusal;
    const QByteArray page = "http://h/files/a.pak;0123456789abcdef0123456789abcdef";
    const QByteArray mirrors = vorn::WriteMirrorsFile(
        {QStringLiteral("http://h/files"), {QStringLiteral("http://m/files")}});
    const QByteArray tampered = mirrors + "mirror: http://evil/files\n";
    const vorn::KeyPair key = vorn::GenerateKeyPair();
    const std::vector<vorn::PublisherKey> keys{{key.Public, vorn::KeyIdOf(key.Public)}};
    const QByteArray covering = vorn::SignList(page, key, std::nullopt, vorn::ListSerial{1, "p"},
                                               vorn::MirrorsFileDigest(mirrors));
    const QByteArray older = vorn::SignList(page, key, std::nullopt, vorn::ListSerial{1, "p"});
    const QByteArray mirrorsPath = QByteArray(DownloadListPath) + ".mirrors";
    const struct {
        const char* name;
        std::optional<QByteArray> file; // none: 404
        int status;                     // the mirrors file's answer, when not 0
        QByteArray signature;           // empty: no keys
        R refused;
        QStringList taken;
    } cases[] = {
        {"none", std::nullopt, 0, {}, R::None, {}},
        {"unsigned", mirrors, 0, {}, R::None, {QStringLiteral("http://m/files")}},
        // A server's own page for a missing file is no mirrors file; a damaged one is said.
        {"a page that is no mirrors file", QByteArray("<html>hi</html>"), 200, {}, R::None, {}},
        {"a damaged mirrors file",
         QByteArray("vorn-mirrors 1\nmirror: http://m/files\n"),
         0,
         {},
         R::Unreadable,
         {}},
        {"a page where the signed file was",
         QByteArray("<html>hi</html>"),
         0,
         covering,
         R::Differs,
         {}},
        {"the server fails", mirrors, 503, {}, R::Unanswered, {}},
        {"signed", mirrors, 0, covering, R::None, {QStringLiteral("http://m/files")}},
        {"a mirror added on the way", tampered, 0, covering, R::Differs, {}},
        {"the signed file removed", std::nullopt, 0, covering, R::Differs, {}},
        {"an older signature covers none", mirrors, 0, older, R::NotSigned, {}},
        {"an older signature, no file", std::nullopt, 0, older, R::None, {}},
    };
    server.SetContent(DownloadListPath, page);
    for (const auto& c : cases) {
        server.ClearFaults();
        if (c.file)
            server.SetContent(mirrorsPath, *c.file);
        else
            server.RemoveContent(mirrorsPath);
        if (c.status && c.status != 200)
            server.SetFault(mirrorsPath, [status = c.status](const vorn::ServerRequest&) {
                return ServerFault::Answer(status);
            });
        server.SetContent(QByteArray(DownloadListPath) + ".sig", c.signature);
        const auto result =
            FetchDownloadList(Url(), DownloadListHttpSettings(), {},
                              c.signature.isEmpty() ? std::vector<vorn::PublisherKey>{} : keys);
        ASSERT_TRUE(result.Outcome.Ok()) << c.name << ": " << result.Outcome.Message.toStdString();
        EXPECT_EQ(result.Entries.size(), 1u) << c.name;
        EXPECT_EQ(result.MirrorsRefused, c.refused) << c.name;
        EXPECT_EQ(result.MirrorsProblem.isEmpty(), c.refused == R::None) << c.name;
        EXPECT_EQ(result.Mirrors.Mirrors, c.taken) << c.name;
        if (!c.taken.isEmpty()) {
            EXPECT_EQ(result.Mirrors.Base, QStringLiteral("http://h/files")) << c.name;
        }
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
        // Far into the page, where the blocks of the body are cut anywhere.
        {QByteArray(200 * 1024, '|') + "http://h/\xD6\xD0\xCE\xC4.pak;m|http://h/b;m",
         "text/html; charset=gbk"},
        {"\xEF\xBB\xBFhttp://h/\xE4\xB8\xAD\xE6\x96\x87.pak;m|http://h/b;m", "text/html"},
    };
    for (const auto& c : cases) {
        server.SetContent(DownloadListPath, c.body, c.contentType);
        const auto result = FetchDownloadList(Url());
        ASSERT_TRUE(result.Outcome.Ok()) << result.Outcome.Message.toStdString();
        ASSERT_EQ(result.Entries.size(), 2u) << c.contentType.toStdString();
        // Sent as a browser sends it, saved under the name as written.
        EXPECT_EQ(result.Entries[0].Url, QStringLiteral("http://h/%E4%B8%AD%E6%96%87.pak"))
            << c.contentType.toStdString();
        EXPECT_EQ(vorn::SavedFileName(result.Entries[0].Url), QStringLiteral("中文.pak"));
    }
}

TEST(ServerBaseUrl, EnvironmentOverridesTheBuiltInValue) {
    qputenv("VORN_SERVER_BASE_URL", "http://127.0.0.1:9///");
    EXPECT_EQ(ServerBaseUrl(), QStringLiteral("http://127.0.0.1:9"));
    qunsetenv("VORN_SERVER_BASE_URL");
    EXPECT_EQ(ServerBaseUrl(), QStringLiteral(VORN_BUILT_IN_SERVER));
}

// ---------------------------------------------------------------------------------------
// Branding: a copy of a built program with a publisher's defaults.

// This test program: it links the core, so it carries the block as both programs do.
QByteArray ThisExecutable() {
    QFile self(QCoreApplication::applicationFilePath());
    return self.open(QIODevice::ReadOnly) ? self.readAll() : QByteArray();
}

// Where the block starts in `image`. The marker is put together at run time: spelled here
// as one literal, this program would carry it twice.
qsizetype BlockIn(const QByteArray& image) {
    return image.indexOf(QByteArray("VornBrandBlock/1:values") + QByteArray("-follow:\n"));
}

// A public key's text, as vorn keygen prints it.
QString KeyText(char fill) {
    return QString::fromLatin1(QByteArray(32, fill).toBase64());
}

TEST(Brand, WritesOnlyTheBlockAndReadsBackWhatItWrote) {
    const QByteArray original = ThisExecutable();
    ASSERT_FALSE(original.isEmpty());
    ASSERT_EQ(vorn::ReadBrand(original), vorn::BrandValues{}) << "built unbranded";
    EXPECT_TRUE(vorn::ThisProgramsBrand().IsEmpty());

    const vorn::BrandValues values{"https://dl.example.com/game", KeyText('a') + "," + KeyText('b'),
                                   "星河下载器"};
    const vorn::BrandOutcome branded = vorn::BrandImage(original, values);
    ASSERT_EQ(branded.Status, vorn::BrandStatus::Branded) << branded.Message.toStdString();
    EXPECT_FALSE(branded.WasSigned);
    EXPECT_EQ(vorn::ReadBrand(branded.Image), values);
    ASSERT_EQ(branded.Image.size(), original.size());
    qsizetype changedFrom = -1, changedTo = -1;
    for (qsizetype i = 0; i < original.size(); ++i)
        if (original[i] != branded.Image[i]) {
            if (changedFrom < 0)
                changedFrom = i;
            changedTo = i;
        }
    ASSERT_GE(changedFrom, 0);
    EXPECT_LT(changedTo - changedFrom, 4096) << "a change outside the block";

    // A second brand replaces the first whole: no value of it is left behind.
    const vorn::BrandOutcome again =
        vorn::BrandImage(branded.Image, vorn::BrandValues{"http://127.0.0.1:8", {}, {}});
    ASSERT_EQ(again.Status, vorn::BrandStatus::Branded);
    EXPECT_EQ(vorn::ReadBrand(again.Image), (vorn::BrandValues{"http://127.0.0.1:8", {}, {}}));
}

TEST(Brand, RefusesWhatCannotBeABrandAndChangesNothing) {
    const QByteArray image = ThisExecutable();
    ASSERT_FALSE(image.isEmpty());
    const qsizetype block = BlockIn(image);
    ASSERT_GE(block, 0);
    QString manyKeys;
    for (int i = 0; i < 100; ++i)
        manyKeys += KeyText(char('A' + i % 26)) + ",";
    const struct {
        const char* what;
        QByteArray image;
        vorn::BrandValues values;
        vorn::BrandStatus status;
    } cases[] = {
        {"nothing given", image, {}, vorn::BrandStatus::BadValues},
        {"another scheme", image, {"ftp://dl.example.com", {}, {}}, vorn::BrandStatus::BadValues},
        {"no host", image, {"https://", {}, {}}, vorn::BrandStatus::BadValues},
        {"a space", image, {"https://dl.example.com/a b", {}, {}}, vorn::BrandStatus::BadValues},
        {"a line break",
         image,
         {"https://dl.example.com\nkeys=x", {}, {}},
         vorn::BrandStatus::BadValues},
        {"a query", image, {"https://dl.example.com/?a=1", {}, {}}, vorn::BrandStatus::BadValues},
        {"a password",
         image,
         {"https://u:secret@dl.example.com", {}, {}},
         vorn::BrandStatus::BadValues},
        {"a key that is none",
         image,
         {"https://a.example", KeyText('a') + ",notakey", {}},
         vorn::BrandStatus::BadValues},
        {"a two-line title",
         image,
         {"https://a.example", {}, "a\ntitle"},
         vorn::BrandStatus::BadValues},
        {"a long title",
         image,
         {"https://a.example", {}, QString(101, 'x')},
         vorn::BrandStatus::BadValues},
        {"values larger than the block",
         image,
         {"https://a.example", manyKeys, {}},
         vorn::BrandStatus::TooLarge},
        {"not the program",
         QByteArray(100'000, 'x'),
         {"https://a.example", {}, {}},
         vorn::BrandStatus::NoBlock},
        {"the block cut short",
         image.left(block + 100),
         {"https://a.example", {}, {}},
         vorn::BrandStatus::NoBlock},
        {"two blocks",
         image + image.mid(block, 4096),
         {"https://a.example", {}, {}},
         vorn::BrandStatus::ManyBlocks},
    };
    for (const auto& c : cases) {
        const vorn::BrandOutcome outcome = vorn::BrandImage(c.image, c.values);
        EXPECT_EQ(outcome.Status, c.status) << c.what;
        EXPECT_TRUE(outcome.Image.isEmpty()) << c.what;
        EXPECT_FALSE(outcome.Message.isEmpty()) << c.what;
    }
}

// A Windows signature covers the block: a branded copy keeps none, and says it had one.
TEST(Brand, TakesASignatureOffAPeFile) {
    const QByteArray self = ThisExecutable();
    const qsizetype block = BlockIn(self);
    ASSERT_GE(block, 0);
    // A PE32+ header (the parts a loader's directory lookup reads), the block, and a
    // certificate table at the end as a signing tool appends it.
    QByteArray pe(0x200, '\0');
    pe.replace(0, 2, "MZ");
    qToLittleEndian<quint32>(0x80, pe.data() + 0x3c);
    pe.replace(0x80, 4, QByteArray("PE\0\0", 4));
    const qsizetype optional = 0x80 + 24;
    qToLittleEndian<quint16>(0x20b, pe.data() + optional);
    qToLittleEndian<quint32>(16, pe.data() + optional + 108); // directories
    pe += self.mid(block, 4096);
    const QByteArray unsigned_ = pe;
    const QByteArray certificate(1024, 'C');
    qToLittleEndian<quint32>(quint32(pe.size()), pe.data() + optional + 112 + 4 * 8);
    qToLittleEndian<quint32>(quint32(certificate.size()), pe.data() + optional + 112 + 4 * 8 + 4);
    pe += certificate;

    const vorn::BrandOutcome branded = vorn::BrandImage(pe, {"https://a.example", {}, {}});
    ASSERT_EQ(branded.Status, vorn::BrandStatus::Branded) << branded.Message.toStdString();
    EXPECT_TRUE(branded.WasSigned);
    ASSERT_EQ(branded.Image.size(), unsigned_.size()) << "the table is cut off";
    EXPECT_EQ(qFromLittleEndian<quint64>(branded.Image.constData() + optional + 112 + 4 * 8), 0u);
    EXPECT_EQ(vorn::ReadBrand(branded.Image)->Server, "https://a.example");

    const vorn::BrandOutcome plain = vorn::BrandImage(unsigned_, {"https://a.example", {}, {}});
    ASSERT_EQ(plain.Status, vorn::BrandStatus::Branded);
    EXPECT_FALSE(plain.WasSigned);
    EXPECT_EQ(plain.Image.size(), unsigned_.size());
}

} // namespace
