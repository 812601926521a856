// The command line's pace options (--limit-rate, --jobs, --connections, --stall-time,
// --stall-bytes), and
// the digest a resumed download keeps, against md5sum's, through vorn get as a player
// runs it. Runs programs, so it stays out of the ThreadSanitizer's runs (test_speed has
// the threaded parts).
#include "LoopbackServer.h"
#include "uServerConfig.h"

#include "support/ServedList.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#ifndef VORN_CLI
#error "VORN_CLI must name the built vorn program"
#endif

using namespace std::chrono_literals;
using vorn::LoopbackServer;
using vorn::ServerFault;
using vorn::ServerRequest;
using vorn::test::ReadFile;
using vorn::test::WriteFile;

namespace {

struct CliRun {
    int Exit = -1;
    QString Out;
    double Seconds = 0;
};

CliRun RunVorn(const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral(VORN_CLI), args);
    CliRun run;
    if (!p.waitForFinished(120000))
        return run;
    run.Seconds = t.elapsed() / 1000.0;
    run.Exit = p.exitCode();
    run.Out = QString::fromUtf8(p.readAll());
    return run;
}

TEST(GetPaceOptions, ValuesItCannotTakeAreUsageErrors) {
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"--limit-rate", "fast"}, "--limit-rate"},
        {{"--limit-rate", "-5K"}, "--limit-rate"},
        {{"--jobs", "0"}, "--jobs"},
        {{"--jobs", "two"}, "--jobs"},
        {{"--stall-time", "0"}, "--stall-time"},
        {{"--stall-bytes", "1KB"}, "--stall-bytes"},
        {{"--connections", "0"}, "--connections"},
        {{"--connections", "17"}, "--connections"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliRun run = RunVorn(QStringList{"get", "--server", "http://127.0.0.1:9"} + c.args);
        EXPECT_EQ(run.Exit, 2) << run.Out.toStdString();
        EXPECT_TRUE(run.Out.contains(QString::fromUtf8(c.says))) << run.Out.toStdString();
    }
}

class GetPaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(dir.isValid());
    }
    QStringList Get(const QStringList& more) const {
        return QStringList{"get",   "--server", server.BaseUrl(),
                           "--dir", dir.path(), "--retry-interval",
                           "0.2"} +
               more;
    }
    LoopbackServer server;
    QTemporaryDir dir;
};

TEST_F(GetPaceTest, AStalledFileIsReportedWithItsReason) {
    vorn::test::PublishFiles(server, {{"slow.bin", QByteArray(30'000, 's')}});
    server.SetFault("/dl/slow.bin", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::Trickle(16, 100ms) : ServerFault{};
    });
    // In the words of a Chinese locale, which the window always speaks.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "zh_CN.UTF-8");
    const CliRun run = RunVorn(
        Get({"--stall-time", "1", "--stall-bytes", "1K", "--retries", "0", "--no-check"}), env);
    EXPECT_EQ(run.Exit, 1) << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(QStringLiteral("下载停滞"))) << run.Out.toStdString();
}

// --limit-rate holds for the whole run with --jobs letting two transfers share it: the
// run cannot be faster than the rate allows (it may be slower on a busy machine).
TEST_F(GetPaceTest, TheRateLimitHoldsForTheWholeRun) {
    std::vector<std::pair<QByteArray, QByteArray>> files;
    for (int i = 0; i < 4; ++i)
        files.emplace_back("p" + QByteArray::number(i) + ".bin",
                           vorn::test::RandomBytes(160 * 1024, unsigned(70 + i)));
    vorn::test::PublishFiles(server, files);
    const CliRun run = RunVorn(Get({"--limit-rate", "256K", "--jobs", "2"}));
    ASSERT_EQ(run.Exit, 0) << run.Out.toStdString();
    for (const auto& [name, content] : files)
        EXPECT_EQ(ReadFile(dir.filePath(QString::fromUtf8(name))), content);
    // 640 KiB at 256 KiB/s: two and a half seconds, less one burst and a block each.
    EXPECT_GE(run.Seconds, 2.1) << run.Out.toStdString();
}

// --connections fetches a large file in pieces, checked, and the batch's one rate limit
// holds for all of them together.
TEST_F(GetPaceTest, ConnectionsFetchALargeFileInPiecesUnderTheOneRateLimit) {
    const QByteArray big = vorn::test::RandomBytes(10 * 1024 * 1024, 77);
    vorn::test::PublishFiles(server, {{"big.bin", big}});
    const CliRun run = RunVorn(Get({"--connections", "4", "--limit-rate", "4M"}));
    ASSERT_EQ(run.Exit, 0) << run.Out.toStdString();
    EXPECT_EQ(ReadFile(dir.filePath("big.bin")), big);
    EXPECT_FALSE(QFile::exists(dir.filePath("big.bin.vorn-pieces")));
    int pieces = 0;
    for (const ServerRequest& r : server.Requests())
        if (r.Method == "GET" && r.Path == "/dl/big.bin")
            pieces += r.Range.endsWith('-') ? 0 : 1;
    EXPECT_GE(pieces, 2) << run.Out.toStdString();
    // 10 MiB at 4 MiB/s: two and a half seconds, less one burst and a block each.
    EXPECT_GE(run.Seconds, 2.0) << run.Out.toStdString();
}

// What md5sum says of a file: 32 lower-case hex digits. Windows has no md5sum: there Qt's
// own MD5, which shares no code with the downloaders', is the oracle.
QString Md5sumOf(const QString& path) {
#ifdef Q_OS_WIN
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QStringLiteral("md5 failed");
    return QString::fromLatin1(hash.result().toHex());
#else
    QProcess p;
    p.start(QStringLiteral("md5sum"), {path});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("md5sum failed");
    return QString::fromLatin1(p.readAllStandardOutput().left(32));
#endif
}

// A file that arrives in two runs (the first cut short mid-body) is checked against the
// digest md5sum gives the served file. The second run's check takes the digest kept from
// its transfer, which covers the part kept from the first run read back from the disk: a
// wrong one fails the check and deletes the file.
TEST_F(GetPaceTest, AResumedFileKeepsTheDigestMd5sumGives) {
    const struct {
        const char* name;
        qint64 size;
        qint64 firstRun;
    } cases[] = {{"small.bin", 600'000, 250'000}, {"large.bin", 12 << 20, 7 << 20}};
    QByteArray list;
    for (const auto& c : cases) {
        const QByteArray content = vorn::test::RandomBytes(c.size, unsigned(c.size % 1000));
        const QString served = dir.filePath(QStringLiteral("served-") + c.name);
        ASSERT_TRUE(WriteFile(served, content));
        server.SetContent(QByteArray("/dl/") + c.name, content);
        auto gets = std::make_shared<std::atomic<int>>(0);
        const qint64 cut = c.firstRun;
        server.SetFault(QByteArray("/dl/") + c.name, [gets, cut](const ServerRequest& r) {
            return r.Method == "GET" && (*gets)++ == 0 ? ServerFault::DropAfter(cut)
                                                       : ServerFault{};
        });
        list +=
            (server.BaseUrl() + "/dl/").toUtf8() + c.name + ";" + Md5sumOf(served).toUtf8() + "|";
    }
    list.chop(1);
    server.SetContent(DownloadListPath, list, "text/html; charset=utf-8");
    const QString save = dir.filePath("save");
    const CliRun first =
        RunVorn(QStringList{"get", "--server", server.BaseUrl(), "--dir", save, "--retries", "0"});
    EXPECT_EQ(first.Exit, 1) << first.Out.toStdString();
    const CliRun second =
        RunVorn(QStringList{"get", "--server", server.BaseUrl(), "--dir", save, "--json"});
    EXPECT_EQ(second.Exit, 0) << second.Out.toStdString();
    for (const auto& c : cases) {
        EXPECT_TRUE(second.Out.contains(
            QStringLiteral("\"file\":\"%1\",\"ok\":true").arg(QLatin1String(c.name))))
            << c.name << "\n"
            << second.Out.toStdString();
        EXPECT_EQ(ReadFile(save + "/" + c.name),
                  ReadFile(dir.filePath(QStringLiteral("served-") + c.name)));
        QByteArray lastRange;
        for (const ServerRequest& r : server.Requests())
            if (r.Method == "GET" && r.Path == QByteArray("/dl/") + c.name)
                lastRange = r.Range;
        EXPECT_EQ(lastRange, "bytes=" + QByteArray::number(c.firstRun - 4096) + "-")
            << "the second run resumed";
    }
}

} // namespace
