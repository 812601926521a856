// The list page: splitting, parsing, fetching, and the tasks made from it.
#include "LoopbackServer.h"
#include "uBatchTasks.h"
#include "uBodyText.h"
#include "uBrand.h"
#include "uDFile.h"
#include "uDownloadList.h"
#include "uListSignature.h"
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
