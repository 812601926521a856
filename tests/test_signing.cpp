// Signed lists end to end, through the built `vorn`: a key from `vorn keygen`, a list
// signed with it, and `vorn get` built (here: configured through the environment) with
// the public key, taking the list only when its signature holds.
#include "LoopbackServer.h"
#include "uListSignature.h"
#include "uServerConfig.h"

#include "support/ServedList.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using vorn::LoopbackServer;
using vorn::test::ReadFile;

namespace {

// The environment of a run in `language` ("C" for English, "zh_CN" for Chinese).
QProcessEnvironment InLanguage(const QString& language) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The system's variables stay as the base, so the program starts as it would from a shell.
    // LC_ALL and LC_MESSAGES take precedence over LANG, so both go; either one left set on the
    // machine would decide the language instead.
    env.insert(QStringLiteral("LANG"), language + QStringLiteral(".UTF-8"));
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LC_MESSAGES"));
    return env;
}

// What one run left behind. Exit stays -1 when the program did not start, did not finish in time
// or crashed, a value that matches none of the exit codes the tests expect (0, 1, 2 and 3).
struct Ran {
    int Exit = -1;
    QString Out;
    QString Err;
};

// Blocks until the program ends. A run that fails to start or finish is recorded as a test failure
// without stopping the test, and the caller gets a default Ran, so its own check of Exit fails as
// well.
Ran Vorn(const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VORN_CLI), args);
    // A start that fails outright (seen once under Wine, on a loaded machine) is tried once
    // more; anything else is the program's to answer for.
    if (!p.waitForStarted(10000) && p.error() == QProcess::FailedToStart)
        p.start(QStringLiteral(VORN_CLI), args);
    Ran r;
    // After a good start this first wait returns at once. A start that merely timed out above is
    // not launched again but gets ten more seconds here, and then the run itself has two minutes.
    if (!p.waitForStarted(10000) || !p.waitForFinished(120000)) {
        // The wait after the kill lets the process be gone before `p` is destroyed.
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "vorn did not run: " << args.join(' ').toStdString() << ": "
                      << p.errorString().toStdString();
        return r;
    }
    // exitCode() means something only after a normal exit, so a crash is turned into -1 rather
    // than passed on as a number that could look like success.
    r.Exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = QString::fromUtf8(p.readAllStandardOutput());
    r.Err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// gtest makes a new fixture for each test, so every test has its own server and its own temporary
// folder. Key files, published pages and saved files all live in `dir` and go away with it.
class SigningTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(dir.isValid());
    }

    // A new key made by `vorn keygen`, read back as the publisher's tools would.
    vorn::KeyPair Keygen(const QString& name) {
        const QString path = dir.filePath(name);
        // English is forced because the check below looks for the English label in the output.
        const Ran r = Vorn({"keygen", "--out", path}, InLanguage("C"));
        EXPECT_EQ(r.Exit, 0) << r.Err.toStdString();
        QString error;
        const auto key = vorn::ReadSecretKeyFile(path, &error);
        EXPECT_TRUE(key.has_value()) << error.toStdString();
        // EXPECT_TRUE does not leave the function, so the empty optional has to be caught before
        // it is dereferenced. The caller then goes on with an empty pair in a test already marked
        // as failed.
        if (!key)
            return {};
        // The key printed has to be the public half of the pair in the file, since the printed
        // text is what goes into a build.
        EXPECT_TRUE(r.Out.contains("public key: " + QString::fromLatin1(key->Public.toBase64())))
            << r.Out.toStdString();
        return *key;
    }

    // The player's words are checked in Chinese, whatever this machine's locale.
    QProcessEnvironment WithKeys(const QString& keys) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // insert() replaces a value inherited from the machine, so the run carries just the keys
        // given here.
        env.insert(QStringLiteral("VORN_PUBLISHER_KEYS"), keys);
        env.insert(QStringLiteral("LANG"), QStringLiteral("zh_CN.UTF-8"));
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LC_MESSAGES"));
        return env;
    }

    LoopbackServer server;
    QTemporaryDir dir;
};

// In either language: the words are the locale's, the key and the build line the same.
TEST_F(SigningTest, KeygenWritesAnOwnerOnlyKeyOnceAndPrintsThePublicHalf) {
    const struct {
        const char* language;
        const char* publicKey; // the line that gives it
        const char* buildWith;
    } cases[] = {
        {"C", "public key: (\\S+)\n", "Build the downloaders with it:"},
        {"zh_CN", "公钥：(\\S+)\n", "用它构建下载器："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        const QProcessEnvironment env = InLanguage(QString::fromLatin1(c.language));
        // One file per language: keygen refuses a path that exists, so a shared name would make
        // the second case fail at its first run.
        const QString path = dir.filePath(QStringLiteral("publisher-%1.key").arg(c.language));
        const Ran made = Vorn({"keygen", "--out", path}, env);
        ASSERT_EQ(made.Exit, 0) << made.Err.toStdString();
        EXPECT_TRUE(vorn::test::IsOwnerOnly(path));
        const QRegularExpressionMatch key =
            QRegularExpression(QString::fromUtf8(c.publicKey)).match(made.Out);
        ASSERT_TRUE(key.hasMatch()) << made.Out.toStdString();
        // The captured text must parse as exactly one key just as it was printed, with nothing to
        // trim or convert.
        EXPECT_EQ(vorn::ParsePublisherKeys(key.captured(1)).size(), 1u);
        EXPECT_TRUE(made.Out.contains(QString::fromUtf8(c.buildWith))) << made.Out.toStdString();
        EXPECT_TRUE(made.Out.contains("-DVORN_PUBLISHER_KEYS=" + key.captured(1)));
        // Kept before the second run, so that the comparison below shows the refused run left the
        // file's bytes alone.
        const QByteArray secret = ReadFile(path);

        const Ran again = Vorn({"keygen", "--out", path}, env);
        EXPECT_EQ(again.Exit, 1);
        EXPECT_TRUE(again.Err.contains(QDir::toNativeSeparators(path))) << again.Err.toStdString();
        EXPECT_EQ(ReadFile(path), secret) << "a key was overwritten";
        // A missing option is a usage error and exits with 2, apart from the 1 of a refused
        // overwrite. The option's name is the same in both languages.
        const Ran usage = Vorn({"keygen"}, env);
        EXPECT_EQ(usage.Exit, 2);
        EXPECT_TRUE(usage.Err.contains("--out FILE")) << usage.Err.toStdString();
    }
}

TEST_F(SigningTest, GetWithKeysTakesOnlyAListWhoseSignatureHolds) {
    const vorn::KeyPair key = Keygen("publisher.key");
    const vorn::KeyPair stranger = Keygen("stranger.key");
    const QString ours = QString::fromLatin1(key.Public.toBase64());
    vorn::test::PublishFiles(server, {{"a.pak", "game data"}});
    // The list is spelled out as `url;md5` because a signature covers exact bytes: the same array
    // is signed and served. A further entry would follow after a `|`, which is how the second case
    // alters it.
    const QByteArray list =
        (server.BaseUrl() + "/dl/a.pak;").toUtf8() + vorn::test::Md5Of("game data").toUtf8();
    const QByteArray sigPath = QByteArray(DownloadListPath) + ".sig";
    // Passed to SignList as the expiry, so that signature is already a day out of date when it is
    // checked.
    const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-1);
    const struct {
        const char* name;
        QString keys;
        QByteArray served;                   // the list as served
        std::optional<QByteArray> signature; // none: no .sig
        int exit;
        QString says;
        QString code;
    } cases[] = {
        {"signed", ours, list, vorn::SignList(list, key, std::nullopt), 0, {}, {}},
        {"changed after signing", ours, list + "|http://evil/setup.exe;" + QByteArray(32, '0'),
         vorn::SignList(list, key, std::nullopt), 3, "列表与签名不符", "wrong"},
        {"not signed", ours, list, std::nullopt, 3, "列表没有签名", "missing"},
        {"signed by another key", ours, list, vorn::SignList(list, stranger, std::nullopt), 3,
         "列表不是用发行商的密钥签名的", "unknown-key"},
        {"expired", ours, list, vorn::SignList(list, key, past), 3, "列表的签名已过期", "expired"},
        {"no key carried, not signed", QString(), list, std::nullopt, 0, {}, {}},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case (save-1, save-2 and so on), so a file saved by an earlier
        // case can neither satisfy the content check nor break the check that nothing was created.
        const QString save = dir.filePath(QStringLiteral("save-%1").arg(++run));
        server.SetContent(DownloadListPath, c.served, "text/html; charset=utf-8");
        // The server keeps its content between cases. Without this, "not signed" would be served
        // the signature left by the case before it.
        server.RemoveContent(sigPath);
        if (c.signature)
            server.SetContent(sigPath, *c.signature);
        // Requests add up over the whole table, so a refused case is judged by whether the count
        // grew from here, not by its being zero.
        const int fileRequests = server.CountRequests("HEAD", "/dl/a.pak");
        const Ran r = Vorn({"get", "--server", server.BaseUrl(), "--dir", save}, WithKeys(c.keys));
        EXPECT_EQ(r.Exit, c.exit) << r.Out.toStdString() << r.Err.toStdString();
        if (c.exit == 0) {
            EXPECT_EQ(ReadFile(save + "/a.pak"), QByteArray("game data"));
            continue;
        }
        EXPECT_TRUE(r.Err.contains(c.says)) << r.Err.toStdString();
        // A launcher reads the same verdict from the JSON events: the code says which.
        const Ran json =
            Vorn({"get", "--json", "--server", server.BaseUrl(), "--dir", save}, WithKeys(c.keys));
        EXPECT_EQ(json.Exit, 3);
        EXPECT_TRUE(json.Out.contains(QStringLiteral("\"code\":\"list-signature:%1\"").arg(c.code)))
            << json.Out.toStdString();
        // Compared after both the plain and the JSON run, so neither may have asked for the file
        // before the signature was judged.
        EXPECT_EQ(server.CountRequests("HEAD", "/dl/a.pak"), fileRequests)
            << "a file was asked for";
        EXPECT_FALSE(QFileInfo::exists(save));
    }
}

// The publisher's round trip: publish --sign writes the list and its signature whole,
// and a downloader carrying the key takes the list; a usage error signs nothing.
TEST_F(SigningTest, PublishSignsTheListThatGetThenTakes) {
    const vorn::KeyPair key = Keygen("publisher.key");
    const QString files = dir.filePath("files");
    ASSERT_TRUE(QDir().mkpath(files));
    ASSERT_TRUE(vorn::test::WriteFile(files + "/a.pak", "game data"));
    const QString page = dir.filePath("downloadIni.html");
    const QString base = server.BaseUrl() + "/files";
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    // The signature is written beside the page, as its name plus `.sig`, so signing needs a page
    // on disk.
    const Ran unsignedOut =
        Vorn({"publish", files, "--base", base, "--sign", dir.filePath("publisher.key")}, env);
    EXPECT_EQ(unsignedOut.Exit, 2) << "--sign without --out";
    EXPECT_EQ(Vorn({"publish", files, "--base", base, "--out", page, "--valid-days", "0", "--sign",
                    dir.filePath("publisher.key")},
                   env)
                  .Exit,
              2);
    // Checked before the good run below writes to the same path; later it would prove nothing.
    EXPECT_FALSE(QFileInfo::exists(page));

    const Ran published = Vorn({"publish", files, "--base", base, "--out", page, "--sign",
                                dir.filePath("publisher.key"), "--valid-days", "30"},
                               env);
    ASSERT_EQ(published.Exit, 0) << published.Err.toStdString();
    EXPECT_TRUE(published.Err.contains("signed with key " + vorn::KeyIdOf(key.Public)));
    // Read back from disk, so the bytes verified here and served below are those publish wrote.
    const QByteArray list = ReadFile(page);
    const QByteArray signature = ReadFile(page + ".sig");
    const std::vector<vorn::PublisherKey> keys{{key.Public, vorn::KeyIdOf(key.Public)}};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(vorn::VerifyList(list, signature, keys, now), vorn::SignatureVerdict::Valid);
    // `now` is taken after the signing, so a signature valid for 30 days ends no later than `now`
    // plus 30. Asking at 31 days leaves a day to spare.
    EXPECT_EQ(vorn::VerifyList(list, signature, keys, now.addDays(31)),
              vorn::SignatureVerdict::Expired);

    // The path has to match the list, whose entries start with `base`: /files followed by the
    // file's name.
    server.SetContent("/files/a.pak", "game data");
    server.SetContent(DownloadListPath, list, "text/html; charset=utf-8");
    server.SetContent(QByteArray(DownloadListPath) + ".sig", signature);
    const QString save = dir.filePath("save");
    const Ran got = Vorn({"get", "--server", server.BaseUrl(), "--dir", save},
                         WithKeys(QString::fromLatin1(key.Public.toBase64())));
    EXPECT_EQ(got.Exit, 0) << got.Out.toStdString() << got.Err.toStdString();
    EXPECT_EQ(ReadFile(save + "/a.pak"), QByteArray("game data"));

    // doctor checks the signature with a key, and says whether there is one without.
    server.SetContent(NoticePagePath, "<html><body>notice</body></html>", "text/html");
    const QString sigUrl = server.BaseUrl() + DownloadListPath + ".sig";
    const QString stranger = QString::fromLatin1(Keygen("stranger.key").Public.toBase64());
    // Each `line` is the start of what doctor prints. The first stops before the date, which
    // changes with every run. A failed signature check exits with 1, while without a key the
    // signature's presence is enough for 0.
    const struct {
        const char* name;
        QStringList more;
        bool signedList;
        int exit;
        QString line;
    } doctorCases[] = {
        {"with the key",
         {"--key", QString::fromLatin1(key.Public.toBase64())},
         true,
         0,
         "signature " + sigUrl + ": ok, expires "},
        {"with another key",
         {"--key", stranger},
         true,
         1,
         "signature " + sigUrl + ": FAIL: unknown-key"},
        {"without a key", {}, true, 0, "signature " + sigUrl + ": present"},
        {"unsigned, with the key",
         {"--key", QString::fromLatin1(key.Public.toBase64())},
         false,
         1,
         "signature " + sigUrl + ": FAIL: missing"},
    };
    for (const auto& c : doctorCases) {
        SCOPED_TRACE(c.name);
        // The last case needs the signature gone, though the case before it has just served one;
        // the list itself stays as set above.
        server.RemoveContent(QByteArray(DownloadListPath) + ".sig");
        if (c.signedList)
            server.SetContent(QByteArray(DownloadListPath) + ".sig", signature);
        const Ran d = Vorn(QStringList{"doctor", "--server", server.BaseUrl()} + c.more, env);
        EXPECT_EQ(d.Exit, c.exit) << d.Out.toStdString() << d.Err.toStdString();
        EXPECT_TRUE(d.Out.contains(c.line)) << d.Out.toStdString();
    }
    // Text that is no key is a usage error, 2, and so stays distinct from the 1 of a check that
    // failed.
    EXPECT_EQ(Vorn({"doctor", "--server", server.BaseUrl(), "--key", "nonsense"}, env).Exit, 2);
}

} // namespace
