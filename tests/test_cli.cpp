// The command line `vorn`, run as the built program against loopback publishers: get
// (resume, digests, signals, the three kinds of output), publish (the list it writes
// reads back as written) and doctor (every fault it must find).
#include "EventLoopWait.h"
#include "LoopbackServer.h"
#include "MD5.h"
#include "uChunkIndex.h"
#include "uDownloadList.h"
#include "uFileNames.h"
#include "uHttpClient.h"
#include "uIndexManifest.h"
#include "uListSerials.h"
#include "uListSignature.h"
#include "uMirrors.h"
#include "uPieceMap.h"
#include "uServerConfig.h"
#include "uVersion.h"

#include "support/ServedList.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifndef VORN_CLI
#error "VORN_CLI must name the built vorn program"
#endif

using namespace std::chrono_literals;
using vorn::LoopbackServer;
using vorn::ServerFault;
using vorn::ServerRequest;
using vorn::WaitUntil;
using vorn::test::RandomBytes;
using vorn::test::ReadFile;
using vorn::test::WriteFile;

using vorn::test::Md5Of;

namespace {

#ifdef Q_OS_WIN
// This program doubles as the installer vorn opens (GetOpensTheInstallerOnlyWhenAsked...):
// started with VORN_TEST_OPENED naming a file, it writes there the path it runs from and
// ends before any test runs. Through the system alone: nothing of Qt is set up yet.
[[maybe_unused]] const bool StartedAsInstaller = [] {
    wchar_t mark[32768];
    const DWORD length = ::GetEnvironmentVariableW(L"VORN_TEST_OPENED", mark, 32768);
    if (length == 0 || length >= 32768)
        return false;
    wchar_t self[32768];
    const DWORD selfLength = ::GetModuleFileNameW(nullptr, self, 32768);
    const QByteArray line = QString::fromWCharArray(self, int(selfLength)).toUtf8() + '\n';
    const HANDLE file = ::CreateFileW(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        ::WriteFile(file, line.constData(), DWORD(line.size()), &written, nullptr);
        ::CloseHandle(file);
    }
    ::ExitProcess(0);
}();
#endif

struct Result {
    int Exit = -1;
    QByteArray Out;
    QByteArray Err;
    // Standard output's lines, and standard error's.
    QStringList Lines() const { return LinesOf(Out); }
    QStringList ErrLines() const { return LinesOf(Err); }
    static QStringList LinesOf(const QByteArray& bytes) {
        QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.back().isEmpty())
            lines.removeLast();
        return lines;
    }
};

// Runs vorn (or a copy of it at `program`) and waits for its end; `prepare` may set up the
// process before it starts.
Result Vorn(const QStringList& args,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
            const QString& workingFolder = {}, const QString& program = VORN_CLI,
            const std::function<void(QProcess&)>& prepare = {}) {
    QProcess p;
    if (prepare)
        prepare(p);
    p.setProcessEnvironment(env);
    if (!workingFolder.isEmpty())
        p.setWorkingDirectory(workingFolder);
    p.start(program, args);
    // A start that fails outright (seen once under Wine, on a loaded machine) is tried once
    // more; anything else is the program's to answer for.
    if (!p.waitForStarted(10000) && p.error() == QProcess::FailedToStart)
        p.start(program, args);
    Result r;
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << "vorn did not start: " << p.errorString().toStdString();
        return r;
    }
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "vorn did not end: " << args.join(' ').toStdString();
    }
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << args.join(' ').toStdString();
    r.Exit = p.exitCode();
    r.Out = p.readAllStandardOutput();
    r.Err = p.readAllStandardError();
    return r;
}

std::vector<QJsonObject> JsonLines(const Result& r) {
    std::vector<QJsonObject> events;
    for (const QString& line : r.Lines()) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_TRUE(doc.isObject()) << line.toStdString();
        events.push_back(doc.object());
    }
    return events;
}

// Whatever vorn writes in a pipe is plain lines: no control character but the newline.
void ExpectPlainText(const QByteArray& bytes) {
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x20 && c != '\n') {
            ADD_FAILURE() << "control character " << int(c) << " at " << i;
            return;
        }
    }
}

// The words of the tests' expectations are English: vorn runs in an English locale unless
// a test chooses another.
void EnglishLocale() {
    qputenv("LANG", "C.UTF-8");
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
}

// A request to stop as a player's terminal sends it: SIGINT (Ctrl-C), SIGHUP (the terminal
// closed) and SIGTERM on POSIX, each with the exit code shells give it; on Windows
// Ctrl-Break, the one console event that can be sent to one process group (Ctrl-C reaches
// every process on the console, this test's too).
struct StopRequest {
    const char* Name;
    int Code;
    int Exit;
};
#ifdef Q_OS_WIN
constexpr StopRequest StopRequests[] = {{"Ctrl-Break", CTRL_BREAK_EVENT, 130}};
#else
constexpr StopRequest StopRequests[] = {
    {"SIGINT", SIGINT, 130}, {"SIGHUP", SIGHUP, 129}, {"SIGTERM", SIGTERM, 143}};
#endif
constexpr StopRequest CtrlC = StopRequests[0];

// Starts vorn so that AskToStop reaches it alone: on Windows in a process group of its own.
void StartStoppable(QProcess& p, const QStringList& args) {
#ifdef Q_OS_WIN
    p.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* a) { a->flags |= CREATE_NEW_PROCESS_GROUP; });
#endif
    p.start(QStringLiteral(VORN_CLI), args);
}

// Why `stop` could not be sent to vorn; empty when it was.
std::string AskToStop(const QProcess& p, const StopRequest& stop) {
#ifdef Q_OS_WIN
    if (::GenerateConsoleCtrlEvent(DWORD(stop.Code), DWORD(p.processId())))
        return {};
    return "Ctrl-Break travels through a console this test shares with vorn, and there is none "
           "here (output redirected under Wine, a service): error " +
           std::to_string(::GetLastError());
#else
    if (::kill(pid_t(p.processId()), stop.Code) == 0)
        return {};
    return std::string("kill: ") + std::strerror(errno);
#endif
}

// Sends `stop` to the running vorn `p`, else ends the test: a failure on POSIX, where a
// signal always goes; a skip on Windows without a console to send it through.
#ifdef Q_OS_WIN
#define VORN_CANNOT_STOP GTEST_SKIP
#else
#define VORN_CANNOT_STOP FAIL
#endif
#define VORN_ASK_TO_STOP(p, stop)                                                                  \
    if (const std::string why = AskToStop(p, stop); !why.empty()) {                                \
        p.kill();                                                                                  \
        p.waitForFinished();                                                                       \
        VORN_CANNOT_STOP() << why;                                                                 \
    }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORN_SANITIZED 1
#endif
#endif

#if !defined(Q_OS_WIN) && !defined(VORN_SANITIZED)
#define VORN_CAN_STARVE_THREADS 1
// vorn started where the system makes it no thread but its first: each new thread's stack
// is as large as the stack limit (1 GiB here), and the address space may not grow that
// much. Soft limits only, so RestoreThreads can lift them again from outside.
constexpr rlim_t StarvedLimit = rlim_t(1) << 30;
void StarveThreads(QProcess& p) {
    p.setChildProcessModifier([] {
        rlimit stack{};
        ::getrlimit(RLIMIT_STACK, &stack);
        stack.rlim_cur = std::min(stack.rlim_max, StarvedLimit);
        ::setrlimit(RLIMIT_STACK, &stack);
        rlimit space{};
        ::getrlimit(RLIMIT_AS, &space);
        space.rlim_cur = std::min(space.rlim_max, StarvedLimit);
        ::setrlimit(RLIMIT_AS, &space);
    });
}
// Lets the running vorn make threads again; false when the system refused.
bool RestoreThreads(const QProcess& p) {
    rlimit space{};
    if (::prlimit(pid_t(p.processId()), RLIMIT_AS, nullptr, &space) != 0)
        return false;
    space.rlim_cur = space.rlim_max;
    return ::prlimit(pid_t(p.processId()), RLIMIT_AS, &space, nullptr) == 0;
}
#endif

#ifdef Q_OS_WIN
constexpr const char* NoPseudoTerminal =
    "drives vorn through a POSIX pseudo-terminal (forkpty); Windows consoles are not driven "
    "here";
#endif

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnglishLocale();
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(dir.isValid());
        save = dir.filePath("save");
    }

    // Serves `files` under /dl/ and lists them (a wrong digest for the names in
    // `badDigest`).
    void Publish(const std::vector<std::pair<QByteArray, QByteArray>>& files,
                 const QList<QByteArray>& badDigest = {}) {
        vorn::test::PublishFiles(server, files, badDigest);
        server.SetContent(NoticePagePath, "<html><body>notice</body></html>",
                          "text/html; charset=utf-8");
    }

    QStringList GetArgs(const QStringList& more = {}) const {
        return QStringList{"get", "--server", server.BaseUrl(), "--dir", save, "--retry-interval",
                           "0.2"} +
               more;
    }

    QByteArray Saved(const QString& name) const { return ReadFile(save + "/" + name); }

    // Publishes `files` from the site's folder with their indexes and serves them.
    void PublishSite(const std::vector<std::pair<QString, QByteArray>>& files) {
        const QString root = dir.filePath("site/files");
        ASSERT_TRUE(QDir().mkpath(root));
        for (const auto& [name, bytes] : files)
            ASSERT_TRUE(WriteFile(root + "/" + name, bytes));
        const QString page = dir.filePath("site/list.html");
        const Result r =
            Vorn({"publish", root, "--base", server.BaseUrl() + "/files", "--out", page});
        ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
        server.SetFileRoot(dir.filePath("site"));
        server.SetContent(DownloadListPath, ReadFile(page), "text/html");
        server.SetContent(QByteArray(DownloadListPath) + ".mirrors", ReadFile(page + ".mirrors"));
        server.SetContent(QByteArray(DownloadListPath) + ".indexes", ReadFile(page + ".indexes"));
        server.SetContent(NoticePagePath, "<html><body>notice</body></html>", "text/html");
    }

    // A run of `vorn get --json`, with the bytes the server sent for it.
    std::pair<Result, qint64> Get() {
        const qint64 before = server.BodyBytesSent();
        Result r = Vorn(GetArgs({"--json"}));
        return {r, server.BodyBytesSent() - before};
    }

    std::vector<ServerRequest> Gets(const QByteArray& path, std::size_t from = 0) const {
        std::vector<ServerRequest> gets;
        const auto all = server.Requests();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].Method == "GET" && all[i].Path == path)
                gets.push_back(all[i]);
        return gets;
    }

    LoopbackServer server;
    QTemporaryDir dir;
    QString save;
};

// ---------------------------------------------------------------------------------------
// vorn get

TEST_F(CliTest, GetResumesADroppedBodyAndReportsEachEventAsJson) {
    const QByteArray a = RandomBytes(300'000, 1);
    const QByteArray b = RandomBytes(200'000, 2);
    Publish({{"a.pak", a}, {"b.pak", b}});
    auto getsOfA = std::make_shared<std::atomic<int>>(0);
    server.SetFault("/dl/a.pak", [getsOfA](const ServerRequest& r) {
        return r.Method == "GET" && (*getsOfA)++ == 0 ? ServerFault::DropAfter(100'000)
                                                      : ServerFault{};
    });
    const Result r = Vorn(GetArgs({"--json"}));
    EXPECT_EQ(r.Exit, 0) << r.Out.toStdString() << r.Err.toStdString();
    EXPECT_EQ(Saved("a.pak"), a);
    EXPECT_EQ(Saved("b.pak"), b);

    // The second request resumed from what the first left, less the overlap re-checked.
    const auto gets = Gets("/dl/a.pak");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0].Range, QByteArray("bytes=0-"));
    EXPECT_EQ(gets[1].Range, QByteArray("bytes=95904-"));

    const auto events = JsonLines(r);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["event"].toString(), "start");
    EXPECT_EQ(events.front()["files"].toInt(), 2);
    EXPECT_EQ(events.back()["event"].toString(), "done");
    EXPECT_EQ(events.back()["exit"].toInt(-1), 0);
    QStringList attempts, checked;
    for (const QJsonObject& e : events) {
        if (e["event"] == "attempt") {
            attempts.append(e["file"].toString() + " " + e["result"].toString());
            if (e["result"] == "failed") {
                EXPECT_FALSE(e["reason"].toString().isEmpty());
                EXPECT_TRUE(e.contains("retryInSeconds"));
                EXPECT_EQ(e["failures"].toInt(), 1);
            }
        } else if (e["event"] == "checked") {
            checked.append(e["file"].toString() + (e["ok"].toBool() ? " ok" : " bad"));
        } else if (e["event"] == "progress") {
            EXPECT_LE(e["bytes"].toDouble(), e["totalBytes"].toDouble());
        }
    }
    EXPECT_EQ(attempts.count("a.pak failed"), 1) << attempts.join(", ").toStdString();
    EXPECT_EQ(attempts.count("a.pak completed"), 1) << attempts.join(", ").toStdString();
    EXPECT_EQ(attempts.count("b.pak completed"), 1) << attempts.join(", ").toStdString();
    EXPECT_EQ(checked, QStringList({"a.pak ok", "b.pak ok"}));
}

TEST_F(CliTest, GetInAPipeWritesOnePlainLinePerEvent) {
    Publish({{"a.pak", RandomBytes(50'000, 3)}, {"b.pak", RandomBytes(40'000, 4)}});
    const Result r = Vorn(GetArgs());
    EXPECT_EQ(r.Exit, 0) << r.Err.toStdString();
    ExpectPlainText(r.Out);
    // The two transfers run beside each other: either may end first.
    QStringList lines = r.Lines();
    if (lines.size() > 3 && lines[2].startsWith("b.pak"))
        lines.swapItemsAt(2, 3);
    EXPECT_EQ(lines, QStringList({
                         "list: 2 files from " + server.BaseUrl() + DownloadListPath,
                         "folder: " + QDir::toNativeSeparators(save + "/"),
                         "a.pak: completed",
                         "b.pak: completed",
                         "a.pak: digest ok",
                         "b.pak: digest ok",
                         "done: 2 files complete and verified",
                     }));

    // Run again: nothing to fetch, and an installer is named, never opened unasked.
    Publish({{"a.pak", RandomBytes(50'000, 3)}, {"setup.exe", RandomBytes(30'000, 5)}});
    const Result again = Vorn(GetArgs({"--no-check"}));
    EXPECT_EQ(again.Exit, 0) << again.Err.toStdString();
    ExpectPlainText(again.Out);
    EXPECT_EQ(again.Lines().mid(2),
              QStringList({
                  "a.pak: already complete",
                  "setup.exe: completed",
                  "installer: " + QDir::toNativeSeparators(save + "/setup.exe") +
                      " (verified; --open opens it)",
                  "done: 2 files complete (not checked)",
              }));
}

// A server that accepts and never answers is a stall like any other: --stall-time bounds
// the wait for its first byte (its HEAD's answer, a body's, by pieces too), and the failure
// says it stalled, not that a time-out of libcurl's ran out.
TEST_F(CliTest, StallTimeCoversAServerThatAcceptsAndNeverAnswers) {
    const struct {
        const char* name;
        qint64 size;
        bool headAnswers;
        QStringList args;
    } cases[] = {
        {"nothing answers", 1000, false, {}},
        {"the body never comes", 1000, true, {}},
        {"no piece ever comes", 9 * 1024 * 1024, true, {"--connections", "4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(save).removeRecursively();
        server.ClearFaults();
        Publish({{"mute.bin", RandomBytes(c.size, 83)}});
        server.SetFault("/dl/mute.bin", [&c](const ServerRequest& r) {
            return r.Method == "GET" || !c.headAnswers
                       ? ServerFault::Just(ServerFault::Kind::NeverAnswer)
                       : ServerFault{};
        });
        const Result r =
            Vorn(GetArgs(QStringList{"--json", "--stall-time", "1", "--retries", "0"} + c.args));
        EXPECT_EQ(r.Exit, 1) << r.Err.toStdString();
        QStringList codes;
        for (const QJsonObject& e : JsonLines(r))
            if (e["event"] == "attempt")
                codes.append(e["code"].toString());
        EXPECT_EQ(codes, QStringList{"stalled"}) << r.Out.toStdString();
    }
}

// A server that serves the file but answers its pieces wrongly: the file comes over one
// stream in the same attempt, and its line says why, once.
TEST_F(CliTest, GetSaysOnceThatAServerGetsOneStreamForAFile) {
    const QByteArray big = RandomBytes(9 * 1024 * 1024, 81);
    Publish({{"big.pak", big}});
    server.SetFault("/dl/big.pak", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::Just(ServerFault::Kind::ClosedToEnd)
                                 : ServerFault{};
    });
    const Result r = Vorn(GetArgs({"--connections", "4"}));
    ASSERT_EQ(r.Exit, 0) << r.Out.toStdString() << r.Err.toStdString();
    EXPECT_EQ(Saved("big.pak"), big);
    const QStringList said = r.Lines().filter("over one connection");
    ASSERT_EQ(said.size(), 1) << r.Out.toStdString();
    EXPECT_TRUE(said[0].startsWith(
        "big.pak: completed; over one connection: the server answers ranges wrongly (206 "))
        << said[0].toStdString();

    // --json gives it on the attempt's event.
    ASSERT_TRUE(QFile::remove(save + "/big.pak"));
    const Result json = Vorn(GetArgs({"--connections", "4", "--json"}));
    ASSERT_EQ(json.Exit, 0) << json.Err.toStdString();
    int told = 0;
    for (const QJsonObject& e : JsonLines(json))
        if (e["event"] == "attempt" && e.contains("oneStream")) {
            ++told;
            EXPECT_TRUE(e["oneStream"].toString().startsWith("the server answers ranges wrongly"));
        }
    EXPECT_EQ(told, 1);
}

// What went wrong goes to standard error, the rest to standard output; -q silences the
// rest, never a failure. Each line is given by its start.
TEST_F(CliTest, GetSaysFailuresOnStandardErrorAndTheRestOnStandardOutput) {
    const QString list = "list: 2 files from " + server.BaseUrl() + DownloadListPath;
    const QString folder = "folder: " + QDir::toNativeSeparators(save + "/");
    const struct {
        const char* name;
        bool missing; // gone.bin answers 404
        QStringList args;
        QStringList out;
        QStringList err;
    } cases[] = {
        {"all well",
         false,
         {},
         {list, folder, "gone.bin: completed", "ok.bin: completed", "gone.bin: digest ok",
          "ok.bin: digest ok", "done: 2 files complete and verified"},
         {}},
        {"all well, -q", false, {"-q"}, {}, {}},
        // The file that arrived is still checked, and the end says it is verified.
        {"a file gives up",
         true,
         {"--retries", "0"},
         {list, folder, "ok.bin: completed", "ok.bin: digest ok"},
         {"gone.bin: failed: the server answered 404",
          "done: 1 of 2 files failed; the other 1 is complete and verified",
          "  gone.bin: the server answered 404", "  verified: ok.bin"}},
        {"a file gives up, -q",
         true,
         {"--retries", "0", "-q"},
         {},
         {"gone.bin: failed: the server answered 404",
          "done: 1 of 2 files failed; the other 1 is complete and verified",
          "  gone.bin: the server answered 404", "  verified: ok.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(save).removeRecursively();
        server.ClearFaults();
        Publish({{"gone.bin", "gone"}, {"ok.bin", "fine"}});
        if (c.missing)
            server.SetFault("/dl/gone.bin", [](const ServerRequest& r) {
                return r.Method == "GET" ? ServerFault::Answer(404) : ServerFault{};
            });
        // Two files on two workers finish in either order: sorted, the lines compare.
        const auto starts = [](QStringList lines, QStringList expected) {
            lines.sort();
            expected.sort();
            if (lines.size() != expected.size())
                return false;
            for (qsizetype i = 0; i < lines.size(); ++i)
                if (!lines[i].startsWith(expected[i]))
                    return false;
            return true;
        };
        const Result r = Vorn(GetArgs(c.args));
        EXPECT_EQ(r.Exit, c.missing ? 1 : 0);
        EXPECT_TRUE(starts(r.Lines(), c.out)) << r.Out.toStdString();
        EXPECT_TRUE(starts(r.ErrLines(), c.err)) << r.Err.toStdString();
    }
}

TEST_F(CliTest, GetWithABadDigestFailsAndDeletesTheFile) {
    const QByteArray good = RandomBytes(30'000, 6);
    Publish({{"good.bin", good}, {"bad.bin", RandomBytes(30'000, 7)}}, {"bad.bin"});
    const Result r = Vorn(GetArgs());
    EXPECT_EQ(r.Exit, 1) << r.Out.toStdString();
    EXPECT_EQ(Saved("good.bin"), good);
    EXPECT_FALSE(QFileInfo::exists(save + "/bad.bin"));
    // The failure on standard error, the success on standard output.
    EXPECT_TRUE(r.ErrLines().contains("bad.bin: digest bad, deleted")) << r.Err.toStdString();
    EXPECT_TRUE(r.Lines().contains("good.bin: digest ok")) << r.Out.toStdString();
    // The end names each file that failed, on a line of its own, and the name once; then
    // the files verified.
    const QStringList lines = r.ErrLines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[lines.size() - 3].startsWith("done: 1 of 2 files failed the digest check"))
        << r.Err.toStdString();
    EXPECT_EQ(lines[lines.size() - 2], "  bad.bin: MD5 check failed, deleted")
        << r.Err.toStdString();
    EXPECT_EQ(lines.back(), "  verified: good.bin") << r.Err.toStdString();

    // In JSON the file has a field of its own: the reason does not say it again.
    QDir(save).removeRecursively();
    const Result json = Vorn(GetArgs({"--json"}));
    const auto events = JsonLines(json);
    ASSERT_FALSE(events.empty());
    const QJsonArray failures = events.back()["failures"].toArray();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].toObject()["file"].toString(), "bad.bin");
    EXPECT_EQ(failures[0].toObject()["reason"].toString(), "MD5 check failed, deleted");
    // The good file is said verified as it completes, once, before the end's check; the
    // bad one never is.
    QStringList order;
    for (const QJsonObject& e : events)
        if (e["event"] == "verified" || e["event"] == "checked" || e["event"] == "done")
            order.append(e["event"].toString() + " " + e["file"].toString());
    ASSERT_FALSE(order.isEmpty());
    EXPECT_EQ(order.first(), "verified good.bin") << order.join(", ").toStdString();
    EXPECT_EQ(order.count("verified good.bin"), 1) << order.join(", ").toStdString();
    EXPECT_EQ(order.filter("verified").size(), 1) << order.join(", ").toStdString();
}

TEST_F(CliTest, GetWithoutAListExitsThree) {
    LoopbackServer gone;
    ASSERT_TRUE(gone.Start());
    const QString closed = gone.BaseUrl();
    gone.Stop();
    const struct {
        const char* name;
        QString server;
        QString reason; // after the list's address
        QString code;
    } cases[] = {
        {"nobody listens", closed, QStringLiteral("cannot connect to the server"),
         "no-list:connection-refused"},
        {"no list page", server.BaseUrl(), QStringLiteral("the server answered 404"),
         "no-list:http-404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The message names where it happened, and is said once.
        const QString said =
            "cannot load the list " + c.server + DownloadListPath + ": " + c.reason;
        const Result r = Vorn({"get", "--server", c.server, "--dir", save});
        EXPECT_EQ(r.Exit, 3);
        EXPECT_EQ(QString::fromUtf8(r.Err), said + "\n");
        EXPECT_TRUE(r.Out.isEmpty()) << r.Out.toStdString();
        const Result json = Vorn({"get", "--server", c.server, "--dir", save, "--json"});
        EXPECT_EQ(json.Exit, 3);
        const auto events = JsonLines(json);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0]["event"].toString(), "problem");
        EXPECT_EQ(events[0]["reason"].toString(), said);
        EXPECT_EQ(events[0]["code"].toString(), c.code);
        EXPECT_EQ(events[1]["event"].toString(), "done");
        EXPECT_EQ(events[1]["exit"].toInt(), 3);
        EXPECT_EQ(events[1]["code"].toString(), c.code);
        EXPECT_FALSE(QFileInfo::exists(save)) << "nothing is made without a list";
    }
}

// Runs that can never complete end with 1 and the reason instead of retrying for ever.
// What can never succeed gives up at once (no --retries needed); what may heal gives up
// when its retries run out. Either way no empty file is left under the name.
TEST_F(CliTest, GetGivesUpWithTheReason) {
    const auto onGet = [](ServerFault fault) {
        return
            [fault](const ServerRequest& r) { return r.Method == "GET" ? fault : ServerFault{}; };
    };
    const auto always = [](ServerFault fault) {
        return [fault](const ServerRequest&) { return fault; };
    };
    const struct {
        const char* name;
        QByteArray file;
        QStringList args;
        std::function<ServerFault(const ServerRequest&)> fault;
        int gets;
        QString reason;
    } cases[] = {
        {"retries run out",
         "missing.bin",
         {"--retries", "1"},
         onGet(ServerFault::Answer(404)),
         2,
         "the server answered 404"},
        {"no retries at all",
         "missing.bin",
         {"--retries", "0"},
         onGet(ServerFault::Answer(404)),
         1,
         "the server answered 404"},
        {"403 to the GET",
         "denied.bin",
         {"--retries", "0"},
         onGet(ServerFault::Answer(403)),
         1,
         "the server answered 403"},
        {"a name never saved",
         "DownloadVorn.ini",
         {},
         onGet(ServerFault::Answer(404)),
         0,
         "the name cannot be saved"},
        {"a name too long for the file system",
         QByteArray(300, 'n') + ".bin",
         {},
         {},
         0,
         "cannot store a file of this name"},
        {"a redirect to another scheme",
         "away.bin",
         {},
         always(ServerFault::Redirect("ftp://127.0.0.1/away.bin")),
         0,
         "a protocol the downloader does not speak"},
        {"a length that is no number",
         "odd.bin",
         {"--retries", "0"},
         always(ServerFault::LengthLines("Content-Length: abc\r\n")),
         0,
         "the server's answer is wrong"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.ClearFaults();
        Publish({{"ok.bin", "fine"}, {c.file, "bytes"}});
        const QByteArray path = "/dl/" + c.file;
        const std::size_t mark = server.Requests().size();
        if (c.fault)
            server.SetFault(path, c.fault);
        const Result r = Vorn(GetArgs(c.args));
        EXPECT_EQ(r.Exit, 1) << r.Out.toStdString();
        EXPECT_EQ(int(Gets(path, mark).size()), c.gets);
        // The end of a run that failed is said on standard error; the file that arrived is
        // checked all the same.
        const QStringList lines = r.ErrLines();
        ASSERT_GE(lines.size(), 3);
        EXPECT_TRUE(lines[lines.size() - 3].startsWith(
            "done: 1 of 2 files failed; the other 1 is complete and verified"))
            << r.Err.toStdString();
        // A name too long to read is cut in its middle.
        const QString name = QString::fromUtf8(c.file);
        const QString shown =
            name.size() > 100 ? name.left(49) + QChar(0x2026) + name.right(49) : name;
        EXPECT_TRUE(lines[lines.size() - 2].startsWith("  " + shown + ": ")) << r.Err.toStdString();
        EXPECT_TRUE(lines[lines.size() - 2].contains(c.reason)) << r.Err.toStdString();
        EXPECT_EQ(lines.back(), "  verified: ok.bin") << r.Err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(save + "/" + c.file)) << "a file was left";
        QDir(save).removeRecursively();
    }
}

// A malformed entry hides nothing: the good entries around it are fetched, it is named on
// standard error and as a JSON event with its code, and the run exits 1. What publishers
// rely on (a byte-order mark, CRLF, a trailing "|") is no fault.
TEST_F(CliTest, GetFetchesEveryGoodEntryAndNamesEachMalformedOne) {
    const QByteArray a = RandomBytes(20'000, 31);
    const QByteArray c = RandomBytes(30'000, 32);
    server.SetContent("/dl/a.bin", a);
    server.SetContent("/dl/c.bin", c);
    server.SetContent(NoticePagePath, "<html><body>notice</body></html>", "text/html");
    const QByteArray urlA = (server.BaseUrl() + "/dl/a.bin;").toUtf8() + Md5Of(a).toUtf8();
    const QByteArray urlC = (server.BaseUrl() + "/dl/c.bin;").toUtf8() + Md5Of(c).toUtf8();
    const QByteArray urlB = (server.BaseUrl() + "/dl/b.bin").toUtf8();
    const struct {
        const char* name;
        QByteArray list;
        QString code;  // of the malformed entry; empty when there is none
        QString named; // what standard error says of it
    } cases[] = {
        {"no digest", urlA + "|" + urlB + "|" + urlC, "entry-no-digest",
         "list: entry 2 \"" + urlB + "\" has no MD5 digest (;md5); skipped"},
        {"an empty digest", urlA + "|" + urlB + ";|" + urlC, "entry-no-digest",
         "list: entry 2 \"" + urlB + ";\" has no MD5 digest (;md5); skipped"},
        {"an empty entry", urlA + "||" + urlC, "entry-empty",
         "list: entry 2 is empty (nothing between two \"|\"); skipped"},
        {"no address", urlA + "|;" + Md5Of(a).toUtf8() + "|" + urlC, "entry-no-url",
         "list: entry 2 \";" + Md5Of(a) + "\" has no address before the \";\"; skipped"},
        {"a mark, CRLF and a trailing bar",
         "\xEF\xBB\xBF" + urlA + "|\r\n" + urlC + "|\r\n",
         {},
         {}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        server.SetContent(DownloadListPath, t.list, "text/plain");
        for (const bool json : {false, true}) {
            QDir(save).removeRecursively();
            const Result r = Vorn(GetArgs(json ? QStringList{"--json"} : QStringList{"-q"}));
            EXPECT_EQ(r.Exit, t.code.isEmpty() ? 0 : 1)
                << r.Out.toStdString() << r.Err.toStdString();
            EXPECT_EQ(Saved("a.bin"), a);
            EXPECT_EQ(Saved("c.bin"), c) << "the entry after the malformed one was not fetched";
            if (!json) {
                // -q keeps what went wrong: the entry on standard error, and the end.
                if (t.code.isEmpty()) {
                    EXPECT_TRUE(r.Err.isEmpty()) << r.Err.toStdString();
                } else {
                    EXPECT_TRUE(r.Err.contains(t.named.toUtf8())) << r.Err.toStdString();
                }
                EXPECT_EQ(r.Err.contains("done: 2 files complete and verified; 1 malformed entry "
                                         "of the list was skipped"),
                          !t.code.isEmpty())
                    << r.Err.toStdString();
                EXPECT_TRUE(r.Out.isEmpty()) << "-q: " << r.Out.toStdString();
                continue;
            }
            QStringList codes;
            QJsonObject done;
            for (const QJsonObject& e : JsonLines(r)) {
                if (e["event"] == "malformed-entry") {
                    codes.append(e["code"].toString());
                    EXPECT_EQ(e["entry"].toInt(), 2);
                }
                if (e["event"] == "done")
                    done = e;
            }
            EXPECT_EQ(codes, t.code.isEmpty() ? QStringList() : QStringList{t.code});
            EXPECT_EQ(done["exit"].toInt(), r.Exit);
            EXPECT_EQ(done["code"].toString(), t.code.isEmpty() ? "" : "malformed-entries");
            const QJsonArray failures = done["failures"].toArray();
            ASSERT_EQ(failures.size(), t.code.isEmpty() ? 0 : 1);
            if (!t.code.isEmpty()) {
                EXPECT_EQ(failures[0]["code"].toString(), t.code);
            }
        }
    }

    // Doctor fails, naming it in its place among the entries.
    server.SetContent(DownloadListPath, cases[0].list, "text/plain");
    const Result doctor = Vorn({"doctor", "--server", server.BaseUrl()});
    EXPECT_EQ(doctor.Exit, 1) << doctor.Out.toStdString();
    const QStringList lines = doctor.Lines();
    const auto row = std::find_if(lines.begin(), lines.end(),
                                  [](const QString& l) { return l.startsWith("entry 2 "); });
    ASSERT_NE(row, lines.end()) << doctor.Out.toStdString();
    EXPECT_TRUE(row->contains("FAIL: entry 2 \"" + urlB + "\" has no MD5 digest"))
        << row->toStdString();
    EXPECT_TRUE(doctor.Out.contains("1 of 3 entries fail")) << doctor.Out.toStdString();
}

// A save folder that cannot be made stops the run before any transfer.
TEST_F(CliTest, GetIntoAFolderThatCannotBeMadeFails) {
    Publish({{"a.pak", "bytes"}});
    ASSERT_TRUE(WriteFile(dir.filePath("afile"), "x"));
    save = dir.filePath("afile") + "/sub";
    const Result r = Vorn(GetArgs());
    EXPECT_EQ(r.Exit, 1) << r.Out.toStdString();
    ASSERT_FALSE(r.ErrLines().isEmpty());
    EXPECT_EQ(r.ErrLines().back(), QStringLiteral("done: cannot write to the save folder: ") +
                                       QDir::toNativeSeparators(save + "/"));
    EXPECT_EQ(Gets("/dl/a.pak").size(), 0u);
}

// A stop request pauses: the partial file stays, the exit code says so, and the next run
// continues where the first stopped.
TEST_F(CliTest, GetInterruptedBySignalResumesNextRun) {
    for (const StopRequest& stop : StopRequests) {
        SCOPED_TRACE(stop.Name);
        const QByteArray big = RandomBytes(2'000'000, 8 + unsigned(stop.Code));
        QDir(save).removeRecursively();
        server.ClearFaults();
        Publish({{"big.bin", big}});
        server.SetFault("/dl/big.bin", [](const ServerRequest& r) {
            return r.Method == "GET" ? ServerFault::Trickle(16 * 1024, 20ms) : ServerFault{};
        });
        QProcess p;
        StartStoppable(p, GetArgs({"--json"}));
        ASSERT_TRUE(p.waitForStarted(10000));
        ASSERT_TRUE(WaitUntil([&] { return QFileInfo(save + "/big.bin").size() > 200'000; }, 60s));
        VORN_ASK_TO_STOP(p, stop);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), stop.Exit);
        Result first;
        first.Out = p.readAllStandardOutput();
        const auto events = JsonLines(first);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["event"].toString(), "done");
        EXPECT_EQ(events.back()["exit"].toInt(), stop.Exit);
        EXPECT_EQ(events.back()["code"].toString(), "interrupted");
        const bool pausedReported = std::any_of(events.begin(), events.end(), [](const auto& e) {
            return e["event"] == "attempt" && e["result"] == "paused";
        });
        EXPECT_TRUE(pausedReported) << first.Out.toStdString();

        const qint64 partial = QFileInfo(save + "/big.bin").size();
        ASSERT_GT(partial, 200'000);
        ASSERT_LT(partial, big.size());
        EXPECT_EQ(Saved("big.bin"), big.left(partial)) << "the bytes kept are the file's";

        server.ClearFaults();
        const std::size_t mark = server.Requests().size();
        const Result second = Vorn(GetArgs());
        EXPECT_EQ(second.Exit, 0) << second.Out.toStdString();
        const auto gets = Gets("/dl/big.bin", mark);
        ASSERT_FALSE(gets.empty());
        EXPECT_NE(gets.front().Range, QByteArray("bytes=0-"));
        EXPECT_EQ(gets.front().Range, "bytes=" + QByteArray::number(partial - 4096) + "-");
        EXPECT_EQ(Saved("big.bin"), big);
    }
}

// A crash at any moment loses nothing: vorn get killed outright (no chance to tidy up)
// at 50 moments spread over a batch of mixed files, from its first line on, leaves only
// the listed names, each holding the start of its file, or for the file fetched by pieces
// the ranges its state file names; the run after the last kill ends with every file
// byte-exact and nothing else in the folder or beside it.
TEST_F(CliTest, FiftyKillsAtAnyMomentLoseNothing) {
    const std::vector<std::pair<QByteArray, QByteArray>> files = {
        {"empty.dat", {}},
        {"small.dat", RandomBytes(10'000, 81)},
        {"a.pak", RandomBytes(200'000, 82)},
        {"b.pak", RandomBytes(200'000, 83)},
        {"c.pak", RandomBytes(600'000, 84)},
        {"big.pak", RandomBytes(1'200'000, 85)},
        {"pieces.pak", RandomBytes(12 * 1024 * 1024, 86)},
    };
    Publish(files);
    // Slow enough that the kills fall across transfers, resumes, checks and the end.
    for (const auto& [name, bytes] : files)
        server.SetFault("/dl/" + name, [big = bytes.size() > 4'000'000](const ServerRequest& r) {
            return r.Method == "GET" ? ServerFault::Trickle(big ? 32 * 1024 : 16 * 1024, 20ms)
                                     : ServerFault{};
        });
    QStringList listed;
    for (const auto& [name, bytes] : files)
        listed.append(QString::fromLatin1(name));
    listed.sort();
    QStringList beside = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    beside.removeAll(QStringLiteral("save"));
    int partialsSeen = 0; // kills that fell inside a transfer: the case that matters most
    int piecesSeen = 0;   // kills that fell while pieces came
    const auto checkWhatIsThere = [&](int round) {
        SCOPED_TRACE(round);
        QStringList there = QDir(save).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                 QDir::Hidden | QDir::System);
        const auto stateOfAListedFile = [&](const QString& name) {
            return name.endsWith(vorn::PieceStateSuffix) &&
                   listed.contains(name.chopped(qsizetype(std::strlen(vorn::PieceStateSuffix))));
        };
        for (const QString& name : there)
            EXPECT_TRUE(listed.contains(name) || stateOfAListedFile(name) ||
                        // A kill while the state was written leaves the writer's temporary
                        // file where the system has no unnamed ones; the file's end removes
                        // it (checked once they are complete, below).
                        (name.size() > 7 && name[name.size() - 7] == QLatin1Char('.') &&
                         stateOfAListedFile(name.chopped(7))))
                << "not listed: " << name.toStdString();
        for (const auto& [name, bytes] : files) {
            const QString path = save + "/" + QString::fromLatin1(name);
            const QByteArray kept = Saved(QString::fromLatin1(name));
            EXPECT_LE(kept.size(), bytes.size()) << name.toStdString();
            bool unreadable = false;
            if (const auto state = vorn::ReadPieceState(path, &unreadable)) {
                // Pieces: the ranges named are the file's; the rest is fetched again.
                for (const vorn::ByteRange& r : state->Stored)
                    EXPECT_TRUE(kept.mid(r.From, r.To - r.From) == bytes.mid(r.From, r.To - r.From))
                        << name.toStdString() << " was damaged in " << r.From << "-" << r.To;
                ++piecesSeen;
                continue;
            }
            EXPECT_FALSE(unreadable) << name.toStdString();
            EXPECT_TRUE(kept == bytes.left(kept.size())) << name.toStdString() << " was damaged";
            if (kept.size() > 0 && kept.size() < bytes.size())
                ++partialsSeen;
        }
        QStringList now = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        now.removeAll(QStringLiteral("save"));
        EXPECT_EQ(now, beside) << "something was written outside the folder";
    };

    std::mt19937 random(2026);
    std::uniform_int_distribution<int> afterFirstLine(0, 400);
    for (int round = 0; round < 50; ++round) {
        QProcess p;
        p.start(VORN_CLI, GetArgs({"--json", "--connections", "4"}));
        ASSERT_TRUE(p.waitForStarted(10000));
        // From its first line the run has begun; the kill comes some milliseconds after.
        ASSERT_TRUE(
            WaitUntil([&] { return p.canReadLine() || p.state() != QProcess::Running; }, 60s));
        std::this_thread::sleep_for(std::chrono::milliseconds(afterFirstLine(random)));
        p.kill();
        // Once the batch is complete a run may end on its own before the kill.
        ASSERT_TRUE(p.waitForFinished(30000) || p.state() == QProcess::NotRunning);
        checkWhatIsThere(round);
        if (HasFatalFailure() || HasNonfatalFailure())
            return;
    }
    EXPECT_GT(partialsSeen, 0) << "no kill fell inside a transfer";
    EXPECT_GT(piecesSeen, 0) << "no kill fell while pieces came";
    server.ClearFaults();
    const Result last = Vorn(GetArgs());
    EXPECT_EQ(last.Exit, 0) << last.Out.toStdString() << last.Err.toStdString();
    for (const auto& [name, bytes] : files)
        EXPECT_TRUE(Saved(QString::fromLatin1(name)) == bytes) << name.toStdString();
    EXPECT_EQ(
        QDir(save).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                             QDir::Name),
        listed)
        << "nothing but the files is left once they are complete";
    checkWhatIsThere(50);
}

// A publisher's second version, published with indexes into the folder the first came from:
// `vorn get` updates each changed file in place in one run, fetching about what changed;
// a byte flipped in the local copy is repaired in the same run; a run killed at any moment
// of an update loses nothing, and the next ends byte-exact.
using CliUpdateTest = CliTest;

TEST_F(CliUpdateTest, AnUpdateAndARepairFetchOnlyWhatDiffersInOneRun) {
    constexpr qsizetype MiB = 1024 * 1024;
    const QByteArray a1 = RandomBytes(16 * MiB, 121), b1 = RandomBytes(6 * MiB, 122);
    PublishSite({{"a.pak", a1}, {"b.pak", b1}, {"small.txt", "small"}});
    ASSERT_EQ(Get().first.Exit, 0);
    // Version 2: 1 MiB changed in a.pak (same length); 64 KiB changed in b.pak and 1 MiB
    // appended to it; small.txt (no index) changed whole.
    const QByteArray a2 = QByteArray(a1).replace(7 * MiB, MiB, RandomBytes(MiB, 123));
    const QByteArray b2 = QByteArray(b1).replace(3 * MiB, 64 * 1024, RandomBytes(64 * 1024, 124)) +
                          RandomBytes(MiB, 125);
    PublishSite({{"a.pak", a2}, {"b.pak", b2}, {"small.txt", "SMALL"}});
    const auto [update, served] = Get();
    EXPECT_EQ(update.Exit, 0) << update.Out.toStdString() << update.Err.toStdString();
    EXPECT_TRUE(Saved("a.pak") == a2);
    EXPECT_TRUE(Saved("b.pak") == b2);
    EXPECT_EQ(Saved("small.txt"), "SMALL");
    const qint64 changed = MiB + 64 * 1024 + MiB;
    EXPECT_LE(served, changed + 8 * vorn::MaxChunkLength) << "served " << served;
    qint64 kept = 0;
    for (const QJsonObject& e : JsonLines(update))
        if (e["event"] == "attempt" && e.contains("kept"))
            kept += e["kept"].toInteger();
    EXPECT_GE(kept, a2.size() + b2.size() - changed - 8 * vorn::MaxChunkLength);
    std::cout << "version 2: " << served << " bytes served for " << changed << " changed, " << kept
              << " kept\n";

    // One byte flipped in the player's copy: the run's check finds it, repairs it, checks again.
    QByteArray damaged = a2;
    damaged[11 * MiB + 5] = char(damaged[11 * MiB + 5] ^ 0x10);
    ASSERT_TRUE(WriteFile(save + "/a.pak", damaged));
    const auto [repair, repaired] = Get();
    EXPECT_EQ(repair.Exit, 0) << repair.Out.toStdString() << repair.Err.toStdString();
    EXPECT_TRUE(Saved("a.pak") == a2);
    EXPECT_LE(repaired, 2 * vorn::MaxChunkLength) << "served " << repaired;
    bool sawRepair = false;
    for (const QJsonObject& e : JsonLines(repair))
        sawRepair = sawRepair || (e["event"] == "checked" && e["repairing"].toBool());
    EXPECT_TRUE(sawRepair);
    std::cout << "one flipped byte: " << repaired << " bytes served\n";
}

TEST_F(CliUpdateTest, RunsKilledAtAnyMomentOfAnUpdateEndByteExact) {
    constexpr qsizetype MiB = 1024 * 1024;
    const QByteArray v1 = RandomBytes(12 * MiB, 131);
    PublishSite({{"a.pak", v1}});
    ASSERT_EQ(Get().first.Exit, 0);
    const QByteArray v2 = v1.left(MiB) + RandomBytes(MiB, 132) + v1.mid(MiB, 6 * MiB) +
                          RandomBytes(300000, 133) + v1.mid(8 * MiB);
    PublishSite({{"a.pak", v2}});
    // What one uninterrupted update sends, measured on a copy.
    const QString copy = dir.filePath("copy");
    ASSERT_TRUE(QDir().mkpath(copy));
    ASSERT_TRUE(QFile::copy(save + "/a.pak", copy + "/a.pak"));
    const qint64 before = server.BodyBytesSent();
    const Result once = Vorn({"get", "--server", server.BaseUrl(), "--dir", copy});
    ASSERT_EQ(once.Exit, 0) << once.Err.toStdString();
    const qint64 oneUpdate = server.BodyBytesSent() - before;
    ASSERT_TRUE(ReadFile(copy + "/a.pak") == v2);

    // Slow enough that the kills fall across the scan, the moves, the fetch and the check.
    server.SetFault("/files/a.pak", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::Trickle(16 * 1024, 10ms) : ServerFault{};
    });
    const qint64 start = server.BodyBytesSent();
    std::mt19937 random(2027);
    std::uniform_int_distribution<int> afterStart(0, 600);
    for (int round = 0; round < 20; ++round) {
        QProcess p;
        p.start(VORN_CLI, GetArgs({"--json"}));
        ASSERT_TRUE(p.waitForStarted(10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(afterStart(random)));
        p.kill();
        ASSERT_TRUE(p.waitForFinished(30000) || p.state() == QProcess::NotRunning);
        const QByteArray there = Saved("a.pak");
        // Each byte is the old version's or the new one's until the update ends.
        ASSERT_LE(there.size(), std::max(v1.size(), v2.size()));
    }
    server.ClearFaults();
    const Result last = Vorn(GetArgs());
    EXPECT_EQ(last.Exit, 0) << last.Out.toStdString() << last.Err.toStdString();
    EXPECT_TRUE(Saved("a.pak") == v2);
    EXPECT_FALSE(QFileInfo::exists(save + "/a.pak" + vorn::UpdateStateSuffix));
    const qint64 all = server.BodyBytesSent() - start;
    std::cout << "20 kills: " << all << " bytes served, one update " << oneUpdate << "\n";
    // Each killed run may fetch its index head and the chunk in flight again.
    EXPECT_LE(all, oneUpdate + oneUpdate / 4 + 20 * (vorn::MaxChunkLength + 64 * 1024));
}

// The installer is opened with its path as one argument (no shell between), only when
// asked and only once its digest matched: by xdg-open on POSIX (here a stand-in on PATH
// that writes what it was given), by the shell on Windows (here the installer is a copy
// of this program, which writes where it runs: see StartedAsInstaller).
TEST_F(CliTest, GetOpensTheInstallerOnlyWhenAskedAndVerified) {
    save = dir.filePath("saves $HOME; `x`"); // a shell would expand or split this
    const QString opened = dir.filePath("opened.txt");
    const QString installer = save + "/setup.exe";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
#ifdef Q_OS_WIN
    const QByteArray exe = ReadFile(QCoreApplication::applicationFilePath());
    ASSERT_FALSE(exe.isEmpty());
    env.insert("VORN_TEST_OPENED", opened);
    QProcessEnvironment noOpener = env;
    // No opener is missing on Windows; a file that is not a program cannot be opened.
    const QByteArray notOpenable = RandomBytes(40'000, 16);
    const QString cannotOpen = "done: cannot open " + QDir::toNativeSeparators(installer) + ": ";
#else
    const QString bin = dir.filePath("bin");
    const QString empty = dir.filePath("empty");
    ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(empty));
    ASSERT_TRUE(WriteFile(bin + "/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' "
                                             "\"$a\"; done > '" +
                                                 opened.toUtf8() + "'\n"));
    ASSERT_TRUE(QFile::setPermissions(bin + "/xdg-open", QFile::ReadOwner | QFile::ExeOwner));
    const QByteArray exe = RandomBytes(40'000, 16);
    env.insert("PATH", bin);
    QProcessEnvironment noOpener = env;
    noOpener.insert("PATH", empty);
    const QByteArray notOpenable = exe;
    const QString cannotOpen = "done: cannot start xdg-open to open " + installer;
#endif
    const struct {
        const char* name;
        QByteArray content; // of setup.exe
        QProcessEnvironment env;
        QStringList args;
        bool badDigest;
        int exit;
        bool expectOpened;
        QString last; // the end's line, or how it starts
    } cases[] = {
        {"asked", exe, env, {"--open"}, false, 0, true, "done: 1 file complete and verified"},
        {"not asked", exe, env, {}, false, 0, false, "done: 1 file complete and verified"},
        {"asked, unchecked but verified alone",
         exe,
         env,
         {"--open", "--no-check"},
         false,
         0,
         true,
         "done: 1 file complete (not checked)"},
        {"asked, bad installer",
         exe,
         env,
         {"--open", "--no-check"},
         true,
         1,
         false,
         "done: setup.exe: the installer failed its digest check and was deleted; run vorn get "
         "again to fetch it"},
        {"asked, cannot be opened", notOpenable, noOpener, {"--open"}, false, 1, false, cannotOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(opened);
        QDir(save).removeRecursively();
        Publish({{"setup.exe", c.content}},
                c.badDigest ? QList<QByteArray>{"setup.exe"} : QList<QByteArray>{});
        const Result r = Vorn(GetArgs(c.args), c.env);
        EXPECT_EQ(r.Exit, c.exit) << r.Out.toStdString();
        // Success ends on standard output, a failure on standard error.
        const QStringList ends = (c.exit == 0 ? r.Lines() : r.ErrLines())
                                     .filter(QRegularExpression(QStringLiteral("^done: ")));
        ASSERT_EQ(ends.size(), 1) << r.Out.toStdString() << r.Err.toStdString();
        EXPECT_TRUE(ends[0].startsWith(c.last)) << ends[0].toStdString();
        if (c.expectOpened) {
            // Started detached: it may still be writing.
            EXPECT_TRUE(WaitUntil([&] { return ReadFile(opened).endsWith('\n'); }, 10s));
#ifdef Q_OS_WIN
            const QString ran = QString::fromUtf8(ReadFile(opened)).trimmed();
            EXPECT_EQ(QFileInfo(ran).canonicalFilePath(), QFileInfo(installer).canonicalFilePath())
                << ran.toStdString();
#else
            EXPECT_EQ(ReadFile(opened), (installer + "\n").toUtf8());
#endif
        } else {
            vorn::Wait(200ms);
            EXPECT_FALSE(QFileInfo::exists(opened));
        }
        EXPECT_EQ(QFileInfo::exists(installer), !c.badDigest);
    }
}

// Without --dir: the SavePath of the settings file next to the program, else the
// current folder.
TEST_F(CliTest, GetSavesWhereTheSettingsFileSaysElseInTheCurrentFolder) {
    const QByteArray data = RandomBytes(10'000, 17);
    Publish({{"a.pak", data}});
    const QString bin = dir.filePath("bin");
    const QString here = dir.filePath("here");
    const QString fromIni = dir.filePath("from ini");
    ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(here));
    const QString copy = bin + "/" + QFileInfo(VORN_CLI).fileName(); // vorn.exe on Windows
    ASSERT_TRUE(QFile::copy(VORN_CLI, copy));
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));
    const QStringList args{"get", "--server", server.BaseUrl()};

    const Result inHere = Vorn(args, QProcessEnvironment::systemEnvironment(), here, copy);
    EXPECT_EQ(inHere.Exit, 0) << inHere.Out.toStdString();
    EXPECT_EQ(ReadFile(here + "/a.pak"), data);
    EXPECT_TRUE(inHere.Lines().contains("folder: " + QDir::toNativeSeparators(here + "/")));

    ASSERT_TRUE(
        WriteFile(bin + "/DownloadVorn.ini", "[Setting]\nSavePath=" + fromIni.toUtf8() + "/\n"));
    const Result inIni = Vorn(args, QProcessEnvironment::systemEnvironment(), here, copy);
    EXPECT_EQ(inIni.Exit, 0) << inIni.Out.toStdString();
    EXPECT_EQ(ReadFile(fromIni + "/a.pak"), data);
    EXPECT_TRUE(inIni.Lines().contains("folder: " + QDir::toNativeSeparators(fromIni + "/")));

    // --dir comes first.
    const Result inDir = Vorn(args + QStringList{"--dir", save},
                              QProcessEnvironment::systemEnvironment(), here, copy);
    EXPECT_EQ(inDir.Exit, 0);
    EXPECT_EQ(Saved("a.pak"), data);
}

// A settings file saved as "ANSI" on Chinese Windows (GBK, with CRLF): the files go into
// its Chinese SavePath under the folder's right name. A SavePath that is text in no
// encoding stops the run before anything is fetched, naming the file.
TEST_F(CliTest, GetSavesWhereAGbkSettingsFileSays) {
    const QByteArray data = RandomBytes(10'000, 23);
    Publish({{"a.pak", data}});
    const QString bin = dir.filePath("bin");
    const QString here = dir.filePath("here");
    ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(here));
    const QString copy = bin + "/" + QFileInfo(VORN_CLI).fileName();
    ASSERT_TRUE(QFile::copy(VORN_CLI, copy));
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));
    const QString ini = bin + "/DownloadVorn.ini";
    const QString base = dir.path();
    ASSERT_TRUE(std::all_of(base.cbegin(), base.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        << "the temporary folder's own name must be the same in GBK and UTF-8";
#ifdef Q_OS_WIN
    // vorn reads an "ANSI" file in the system's code page: 936 (GBK) on Chinese Windows.
    // Wine starts vorn in this program's locale, whatever its environment says: ctest runs
    // this case again in a Chinese one (test_cli_gbk_settings in tests/CMakeLists.txt).
    if (::GetACP() != 936)
        GTEST_SKIP() << "GBK is the ANSI encoding of a Chinese system only";
#endif

    struct {
        const char* Name;
        QByteArray SavePath;
        int Exit;
        QString Folder; // where a.pak lands
    } const cases[] = {
        {"GBK", base.toLatin1() + "/\xB4\xE6\xB5\xB5 \xD2\xBB/", 0,
         base + QStringLiteral("/存档 一/")},
        {"no text", base.toLatin1() + "/\x81\x20/", 2, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QByteArray settings = "[Setting]\r\nSavePath=" + c.SavePath + "\r\n";
        ASSERT_TRUE(WriteFile(ini, settings));
        const std::size_t asked = server.Requests().size();
        const Result r = Vorn({"get", "--server", server.BaseUrl()},
                              QProcessEnvironment::systemEnvironment(), here, copy);
        EXPECT_EQ(r.Exit, c.Exit) << r.Out.toStdString() << r.Err.toStdString();
        if (c.Exit == 0) {
            EXPECT_EQ(ReadFile(c.Folder + "a.pak"), data);
        } else {
            EXPECT_TRUE(QString::fromUtf8(r.Err).contains(QDir::toNativeSeparators(ini)))
                << r.Err.toStdString();
            EXPECT_EQ(server.Requests().size(), asked) << "fetched despite the error";
        }
        EXPECT_TRUE(QDir(here).isEmpty()) << "nothing goes to the current folder";
        EXPECT_EQ(ReadFile(ini), settings) << "vorn get never rewrites the settings";
    }
}

// A signal while the list is still on its way ends the run at once, with nothing made.
TEST_F(CliTest, GetInterruptedWhileTheListLoads) {
    server.SetFault(DownloadListPath, [](const ServerRequest&) {
        return ServerFault::Just(ServerFault::Kind::NeverAnswer);
    });
    QProcess p;
    StartStoppable(p, GetArgs());
    ASSERT_TRUE(p.waitForStarted(10000));
    ASSERT_TRUE(WaitUntil([&] { return server.CountRequests("GET", DownloadListPath) > 0; }));
    VORN_ASK_TO_STOP(p, CtrlC);
    ASSERT_TRUE(p.waitForFinished(15000)) << "waited for the list";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 130);
    EXPECT_TRUE(p.readAllStandardError().endsWith("done: interrupted while loading the list\n"));
    EXPECT_FALSE(QFileInfo::exists(save));
}

#ifndef Q_OS_WIN
// The bytes a program writes to a terminal of `columns` columns, and its exit code.
// `onOutput` hears what has been written so far after each read, with the terminal's end
// (to resize it, say).
Result
RunInTerminal(const QStringList& args, int columns,
              const std::function<void(int master, const QByteArray& soFar)>& onOutput = {}) {
    std::vector<QByteArray> words{QByteArray(VORN_CLI)};
    for (const QString& a : args)
        words.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    Result r;
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return r;
    }
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // The terminal's end reads until the program has closed its side.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fd{master, POLLIN, 0};
        const int ready = ::poll(&fd, 1, 200);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            continue;
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            r.Out.append(buffer, n);
            if (onOutput)
                onOutput(master, r.Out);
        } else if (!(n < 0 && errno == EINTR)) {
            break;
        }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "vorn did not end in the terminal";
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// `text` without the terminal's control sequences (clearing, moving the cursor up).
QString WithoutEscapes(QString text) {
    static const QRegularExpression Escape(QStringLiteral("\x1b\\[[0-9]*[A-Za-z]"));
    return text.remove(Escape);
}

// Columns taken by text vorn draws: its wide characters are all CJK.
int Columns(const QString& text) {
    int width = 0;
    for (const char32_t c : text.toUcs4())
        width += c >= 0x1100 ? 2 : 1;
    return width;
}
#endif

TEST_F(CliTest, GetOnATerminalRedrawsOneLiveLineAndWritesProblemsAbove) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << NoPseudoTerminal;
#else
    const QByteArray data = RandomBytes(600'000, 9);
    Publish({{"a.pak", data}});
    auto getsOfA = std::make_shared<std::atomic<int>>(0);
    server.SetFault("/dl/a.pak", [getsOfA](const ServerRequest& r) {
        if (r.Method != "GET")
            return ServerFault{};
        return (*getsOfA)++ == 0 ? ServerFault::Answer(503) : ServerFault::Trickle(16 * 1024, 20ms);
    });
    const int columns = 72;
    const Result r = RunInTerminal(GetArgs(), columns);
    EXPECT_EQ(r.Exit, 0) << r.Out.toStdString();
    EXPECT_EQ(Saved("a.pak"), data);

    // Everything between carriage returns is one drawing of a line.
    const QString text = WithoutEscapes(QString::fromUtf8(r.Out));
    QStringList drawings;
    for (const QString& line : text.split(QLatin1Char('\n')))
        for (const QString& part : line.split(QLatin1Char('\r')))
            if (!part.isEmpty())
                drawings.append(part);
    QStringList live, others;
    static const QRegularExpression Bar(QStringLiteral(R"(^\[[#.]+\] +\d+%  )"));
    for (const QString& d : drawings)
        (Bar.match(d).hasMatch() ? live : others).append(d);
    EXPECT_GE(live.size(), 3) << "the live line was redrawn while bytes arrived";
    for (const QString& d : live)
        EXPECT_LT(Columns(d), columns) << d.toStdString() << ": wider than the terminal";
    EXPECT_TRUE(std::any_of(live.begin(), live.end(), [](const QString& d) {
        return d.contains(QStringLiteral("100%  ")) && d.contains(QStringLiteral("1/1 file"));
    })) << "the full bar is drawn";
    EXPECT_TRUE(std::any_of(live.begin(), live.end(), [](const QString& d) {
        return d.contains(QStringLiteral("checking 1/1 file"));
    }));

    // The problem has a line of its own, with the retry's countdown.
    const auto problem = std::find_if(others.begin(), others.end(), [](const QString& d) {
        return d.startsWith(QStringLiteral("a.pak: failed: the server answered 503; retry in "));
    });
    ASSERT_NE(problem, others.end()) << text.toStdString();
    EXPECT_TRUE(problem->endsWith(QStringLiteral(" s (failure 1)"))) << problem->toStdString();
    EXPECT_EQ(others.back(), "done: 1 file complete and verified");
#endif
}

// The words of runs that are easy to misread: sizes still being asked for, a run stopped
// before any file began, a name too long to read twice, a file's address given as the
// list's.
TEST_F(CliTest, GetSaysWhatIsHappeningInWordsThatFitIt) {
#ifndef Q_OS_WIN
    {
        SCOPED_TRACE("sizes being asked for");
        const QByteArray data = RandomBytes(300'000, 84);
        Publish({{"a.pak", data}});
        auto heads = std::make_shared<std::atomic<int>>(0);
        server.SetFault("/dl/a.pak", [heads](const ServerRequest& r) {
            // The first HEAD (the size probe) is never answered: its 3 s pass.
            return r.Method == "HEAD" && (*heads)++ == 0
                       ? ServerFault::Just(ServerFault::Kind::NeverAnswer)
                       : ServerFault{};
        });
        const Result r = RunInTerminal(GetArgs({"--no-check"}), 100);
        EXPECT_EQ(r.Exit, 0) << r.Out.toStdString();
        const QString text = WithoutEscapes(QString::fromUtf8(r.Out));
        EXPECT_TRUE(text.contains("asking for the sizes")) << text.toStdString();
        EXPECT_FALSE(text.contains("0 bytes / 0 bytes")) << text.toStdString();
        server.ClearFaults();
    }
#endif
    {
        SCOPED_TRACE("stopped before any byte");
        QDir(save).removeRecursively();
        Publish({{"mute.bin", RandomBytes(5000, 85)}});
        server.SetFault("/dl/mute.bin", [](const ServerRequest& r) {
            return r.Method == "GET" ? ServerFault::Just(ServerFault::Kind::NeverAnswer)
                                     : ServerFault{};
        });
        const Result r = Vorn(GetArgs({"--max-time", "1"}));
        EXPECT_EQ(r.Exit, 124);
        EXPECT_TRUE(r.Err.contains("--max-time 1 s passed; no partial file is left in"))
            << r.Err.toStdString();
        server.ClearFaults();
    }
    {
        SCOPED_TRACE("a name of 10 000 characters");
        QDir(save).removeRecursively();
        const QString name = QString(10'000, QLatin1Char('n')) + ".bin";
        server.SetContent(DownloadListPath,
                          (server.BaseUrl() + "/dl/" + name + ";" + Md5Of("x")).toUtf8());
        const Result r = Vorn(GetArgs({"--retries", "0"}));
        EXPECT_EQ(r.Exit, 1);
        const QString shortened =
            QString(49, QLatin1Char('n')) + QChar(0x2026) + QString(45, QLatin1Char('n')) + ".bin";
        const QStringList lines =
            QString::fromUtf8(r.Out + r.Err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        int naming = 0;
        for (const QString& line : lines) {
            EXPECT_LT(line.size(), 400) << line.left(200).toStdString();
            naming += line.contains(shortened);
        }
        EXPECT_GE(naming, 2) << "the attempt's line and the end's: "
                             << QString::fromUtf8(r.Out + r.Err).left(3000).toStdString();
    }
    {
        SCOPED_TRACE("a file's address as the list's");
        Publish({{"a.pak", "bytes"}});
        const QString file = server.BaseUrl() + "/dl/a.pak";
        const Result r = Vorn({"get", file, "--dir", save});
        EXPECT_EQ(r.Exit, 3);
        EXPECT_TRUE(
            r.Err.contains((file + " names a file, not a list page or its server").toUtf8()))
            << r.Err.toStdString();
        // A server's address whose list is missing names no file.
        const Result server404 = Vorn({"get", server.BaseUrl() + "/nothing", "--dir", save});
        EXPECT_EQ(server404.Exit, 3);
        EXPECT_FALSE(server404.Err.contains("names a file")) << server404.Err.toStdString();
    }
}

// ---------------------------------------------------------------------------------------
// vorn publish

// Of `names` (paths below a folder), those a publisher on this system can have: Windows
// stores no control character, no |"?*<>: and no backslash in a name, takes "con.pak" for
// a device and "Save.dat" and "save.DAT" for one file.
QStringList StorableHere(const QStringList& names) {
#ifdef Q_OS_WIN
    static const QRegularExpression Unstorable(QStringLiteral(R"([\x00-\x1f\\|"?*<>:])"));
    static const QRegularExpression Device(
        QStringLiteral(R"(^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\..*)?$)"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList storable;
    for (const QString& name : names) {
        const QString last = name.section(QLatin1Char('/'), -1);
        const bool twin = std::count_if(names.begin(), names.end(), [&](const QString& other) {
                              return other.compare(name, Qt::CaseInsensitive) == 0;
                          }) > 1;
        if (!name.contains(Unstorable) && !Device.match(last).hasMatch() && !twin)
            storable.append(name);
    }
    return storable;
#else
    return names;
#endif
}

TEST_F(CliTest, PublishWritesAListThatReadsBackAsWritten) {
    const QString root = dir.filePath("site");
    const std::vector<std::pair<QString, QByteArray>> files = {
        {"setup.exe", RandomBytes(70'000, 10)},
        {"data 1.pak", RandomBytes(90'000, 11)},
        {"b;c#d|e.pak", "separators in a name"},
        {"sub/level.pak", RandomBytes(20'000, 12)},
        {"x/dup.bin", "one"},
        {"y/dup.bin", "two"},
        {"DownloadVorn.ini", "[Setting]"},
        {".hidden", "not published"},
        {"back\\slash.pak", "a path on Windows"},
        {"tab\tname.pak", "a control character"},
        {"con.pak", "a device on Windows"},
        {"Save.dat", "one file on Windows"},
        {"save.DAT", "with this one"},
    };
    QStringList names;
    for (const auto& [name, content] : files)
        names.append(name);
    const QStringList storable = StorableHere(names);
    for (const auto& [name, content] : files) {
        if (!storable.contains(name))
            continue;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(root + "/" + name).path()));
        ASSERT_TRUE(WriteFile(root + "/" + name, content));
    }
    auto contentOf = [&](const QString& name) {
        for (const auto& [n, content] : files)
            if (n == name)
                return content;
        return QByteArray();
    };
    const QString base = QStringLiteral("https://cdn.example.com/game");
    const struct {
        const char* name;
        QStringList args;
        QStringList listed;  // in the list's order
        QStringList leftOut; // named on standard error
    } cases[] = {
        {"this folder",
         {},
         {"data 1.pak", "setup.exe"},
         {"DownloadVorn.ini", "back\\slash.pak", "tab\tname.pak", "b;c#d|e.pak", "con.pak",
          "Save.dat", "save.DAT"}},
        {"with subfolders",
         {"--recursive"},
         {"data 1.pak", "setup.exe", "sub/level.pak"},
         {"DownloadVorn.ini", "back\\slash.pak", "tab\tname.pak", "b;c#d|e.pak", "con.pak",
          "x/dup.bin", "y/dup.bin", "Save.dat", "save.DAT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = dir.filePath("list.html");
        const Result r =
            Vorn(QStringList{"publish", root, "--base", base + "/", "--out", out} + c.args);
        EXPECT_EQ(r.Exit, 1) << "something was left out: " << r.Err.toStdString();
        EXPECT_TRUE(r.Out.isEmpty());
        const QString err = QString::fromUtf8(r.Err);
        // A control character is named, never written: the tab as \x09.
        for (const QString& name : c.leftOut)
            if (storable.contains(name)) {
                const QString shown = QString(name).replace("\t", "\\x09");
                EXPECT_TRUE(err.contains("left out: " + shown + ":")) << err.toStdString();
            }
        ExpectPlainText(r.Err);
        EXPECT_FALSE(err.contains(".hidden"));

        std::vector<DownloadListEntry> expected;
        for (const QString& name : c.listed) {
            QStringList segments;
            for (const QString& s : name.split('/'))
                segments.append(QString::fromLatin1(QUrl::toPercentEncoding(s)));
            expected.push_back({base + "/" + segments.join('/'), Md5Of(contentOf(name))});
        }
        const auto list = ParseDownloadList(QString::fromUtf8(ReadFile(out)));
        EXPECT_TRUE(list.Malformed.empty()) << ReadFile(out).toStdString();
        const auto& parsed = list.Entries;
        ASSERT_EQ(parsed.size(), expected.size()) << ReadFile(out).toStdString();
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            EXPECT_EQ(parsed[i].Url, expected[i].Url);
            EXPECT_EQ(parsed[i].MD5, expected[i].MD5);
        }
    }
}

// What publish cannot list does not vanish: a name that is not UTF-8, a FIFO, a socket, a
// link to nothing are each named on standard error (control characters as \xNN) and the
// exit code is 1; the file beside them is listed.
TEST_F(CliTest, PublishNamesWhatItCannotList) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "FIFOs, sockets and names of bytes that are not UTF-8 are POSIX's";
#else
    const struct {
        const char* name;
        std::function<bool(const QByteArray& folder)> make; // false: could not be made
        QString said; // on standard error; empty: nothing is left out
    } cases[] = {
        {"nothing odd", [](const QByteArray&) { return true; }, {}},
        {"a FIFO", [](const QByteArray& f) { return ::mkfifo(f + "/pipe", 0600) == 0; },
         "left out: pipe: a FIFO, not a file"},
        {"a socket",
         [](const QByteArray& f) {
             const QByteArray path = f + "/sock";
             sockaddr_un a{};
             if (std::size_t(path.size()) >= sizeof a.sun_path)
                 return false;
             a.sun_family = AF_UNIX;
             std::memcpy(a.sun_path, path.constData(), std::size_t(path.size()));
             const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             const bool bound =
                 s >= 0 && ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
             if (s >= 0)
                 ::close(s);
             return bound;
         },
         "left out: sock: a socket, not a file"},
        {"a link to nothing",
         [](const QByteArray& f) { return ::symlink("/no/such/file", f + "/dangling") == 0; },
         "left out: dangling: a link to nothing"},
        {"a name that is not UTF-8, with a line break",
         [](const QByteArray& f) {
             const int fd = ::open(f + "/bad\xff\n.bin", O_CREAT | O_WRONLY, 0600);
             return fd >= 0 && ::close(fd) == 0;
         },
         "left out: bad\\xff\\x0a.bin: a name that is not UTF-8"},
        // Without --recursive no subfolder is published, whatever its name.
        {"a folder whose name is not UTF-8",
         [](const QByteArray& f) { return ::mkdir(f + "/dir\xff", 0700) == 0; },
         {}},
    };
    const QString base = QStringLiteral("https://cdn.example.com/game");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = dir.filePath(QStringLiteral("odd-%1").arg(&c - cases));
        ASSERT_TRUE(QDir().mkpath(root));
        ASSERT_TRUE(WriteFile(root + "/good.bin", "good"));
        ASSERT_TRUE(c.make(QFile::encodeName(root))) << std::strerror(errno);
        const Result r = Vorn({"publish", root, "--base", base});
        EXPECT_EQ(r.Exit, c.said.isEmpty() ? 0 : 1) << r.Err.toStdString();
        EXPECT_EQ(QString::fromUtf8(r.Out).trimmed(), base + "/good.bin;" + Md5Of("good"));
        QStringList said = Result::LinesOf(r.Err);
        said.removeAll("files listed: 1");
        EXPECT_EQ(said, c.said.isEmpty() ? QStringList() : QStringList{c.said});
        ExpectPlainText(r.Err);
        // Qt cannot name it, so the folder's removal would leave it behind.
        ::unlink(QFile::encodeName(root) + "/bad\xff\n.bin");
        ::rmdir(QFile::encodeName(root) + "/dir\xff");
    }
#endif
}

// A clean folder published, served and fetched: every file arrives as it is.
TEST_F(CliTest, PublishedFolderDownloadsByteExact) {
    const QString root = dir.filePath("site");
    ASSERT_TRUE(QDir().mkpath(root + "/files/more"));
    const QByteArray one = RandomBytes(120'000, 13);
    const QByteArray two = RandomBytes(80'000, 14);
    ASSERT_TRUE(WriteFile(root + "/files/one.pak", one));
    ASSERT_TRUE(WriteFile(root + "/files/more/two.pak", two));
    const Result published =
        Vorn({"publish", root + "/files", "--base", server.BaseUrl() + "/files", "--recursive"});
    ASSERT_EQ(published.Exit, 0) << published.Err.toStdString();
    EXPECT_EQ(published.Out, (server.BaseUrl() + "/files/more/two.pak;" + Md5Of(two) + "|" +
                              server.BaseUrl() + "/files/one.pak;" + Md5Of(one) + "\n")
                                 .toUtf8());
    server.SetFileRoot(root);
    server.SetContent(DownloadListPath, published.Out, "text/html");
    const Result got = Vorn(GetArgs());
    EXPECT_EQ(got.Exit, 0) << got.Out.toStdString();
    EXPECT_EQ(Saved("one.pak"), one);
    EXPECT_EQ(Saved("two.pak"), two);
}

// Names a URL carries only encoded (spaces, "+", "%", Chinese) are published encoded and
// saved decoded: every file arrives under the name it has in the publisher's folder.
TEST_F(CliTest, PublishedNamesRoundTripThroughTheUrl) {
    const QString root = dir.filePath("site/files");
    ASSERT_TRUE(QDir().mkpath(root));
    const QStringList names = {"big file+200.bin", "中文 名字.pak", "100%.bin", "a;b&c'd.bin",
                               "#hash=.bin"};
    std::map<QString, QByteArray> contents;
    unsigned seed = 60;
    for (const QString& name : names) {
        contents[name] = RandomBytes(5'000, seed++);
        ASSERT_TRUE(WriteFile(root + "/" + name, contents[name]));
    }
    const Result published = Vorn({"publish", root, "--base", server.BaseUrl() + "/files"});
    ASSERT_EQ(published.Exit, 0) << published.Err.toStdString();
    EXPECT_TRUE(published.Out.contains("/files/%E4%B8%AD%E6%96%87%20%E5%90%8D%E5%AD%97.pak;"))
        << published.Out.toStdString();
    EXPECT_TRUE(published.Out.contains("/files/big%20file%2B200.bin;"));
    server.SetFileRoot(dir.filePath("site"));
    server.SetContent(DownloadListPath, published.Out, "text/html");
    const Result got = Vorn(GetArgs({"--retries", "0"}));
    EXPECT_EQ(got.Exit, 0) << got.Out.toStdString();
    for (const QString& name : names)
        EXPECT_EQ(Saved(name), contents[name]) << name.toStdString();
    EXPECT_EQ(QDir(save).entryList(QDir::Files).size(), names.size());
}

// The names of a list are decoded before any rule is applied: an encoded separator or
// ".." is refused like a plain one, once, without a request, and nothing is written
// outside the folder; the other files arrive under their decoded names.
TEST_F(CliTest, GetSavesDecodedNamesAndRefusesEncodedPaths) {
    const QByteArray chinese = RandomBytes(7'000, 70);
    server.SetContent("/dl/%E4%B8%AD%E6%96%87%20%E5%90%8D%E5%AD%97.pak", chinese);
    const QStringList refused = {"..%2Fescape.bin",    "%2E%2E",   "a%5Cb.bin", "%FF.bin",
                                 "DownloadVorn%2Eini", "a%0Ab.bin"};
    QStringList entries{server.BaseUrl() + "/dl/%E4%B8%AD%E6%96%87%20%E5%90%8D%E5%AD%97.pak;" +
                        Md5Of(chinese)};
    for (const QString& name : refused) {
        server.SetContent("/dl/" + name.toUtf8(), "must not be fetched");
        entries.append(server.BaseUrl() + "/dl/" + name + ";" + Md5Of("must not be fetched"));
    }
    server.SetContent(DownloadListPath, entries.join('|').toUtf8(), "text/html");
    const Result r = Vorn(GetArgs({"--json"}));
    EXPECT_EQ(r.Exit, 1) << r.Out.toStdString();
    EXPECT_EQ(Saved("中文 名字.pak"), chinese);
    EXPECT_EQ(QDir(save).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{"中文 名字.pak"});
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("escape.bin")));
    for (const QString& name : refused)
        EXPECT_EQ(server.CountRequests("GET", "/dl/" + name.toUtf8()) +
                      server.CountRequests("HEAD", "/dl/" + name.toUtf8()),
                  0)
            << name.toStdString();
    int refusals = 0;
    for (const QJsonObject& e : JsonLines(r))
        if (e["event"] == "attempt" && e["result"] == "failed") {
            ++refusals;
            EXPECT_FALSE(e.contains("retryInSeconds")) << "a refused name is never retried";
        }
    EXPECT_EQ(refusals, refused.size());
}

// The downloaders' limit on a list, lowered for the test by VORN_LIST_LIMITS: publish
// writes no list over it, and get and doctor refuse a served one in words, never in the
// network library's; a list within it loads.
TEST_F(CliTest, AListOverTheLimitIsNeitherPublishedNorLoaded) {
    const QString root = dir.filePath("site/files");
    ASSERT_TRUE(QDir().mkpath(root));
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(WriteFile(root + QStringLiteral("/f%1.bin").arg(i), RandomBytes(100, 80 + i)));
    const QString base = server.BaseUrl() + "/files";
    const QStringList publish{"publish", root, "--base", base, "--out", dir.filePath("list.html")};
    const Result within = Vorn(publish);
    ASSERT_EQ(within.Exit, 0) << within.Err.toStdString();
    const QByteArray list = ReadFile(dir.filePath("list.html"));
    server.SetFileRoot(dir.filePath("site"));
    server.SetContent(DownloadListPath, list, "text/plain");
    server.SetContent(NoticePagePath, "<html><body>notice</body></html>", "text/html");
    const auto limited = [](const QByteArray& limits) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VORN_LIST_LIMITS", limits);
        env.insert("LANG", "zh_CN.UTF-8");
        return env;
    };
    const QByteArray bytes = QByteArray::number(list.size());
    const struct {
        const char* name;
        QByteArray limits;
        bool over;
    } cases[] = {
        {"at the limits", bytes + ",6", false},
        {"one entry too many", bytes + ",5", true},
        {"one byte too many", QByteArray::number(list.size() - 1) + ",6", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dir.filePath("again.html"));
        const Result again =
            Vorn({"publish", root, "--base", base, "--out", dir.filePath("again.html")},
                 limited(c.limits));
        EXPECT_EQ(again.Exit, c.over ? 1 : 0) << again.Err.toStdString();
        EXPECT_EQ(QFileInfo::exists(dir.filePath("again.html")), !c.over);
        EXPECT_EQ(QString::fromUtf8(again.Err).contains("超出下载器的上限"), c.over)
            << again.Err.toStdString();

        QDir(save).removeRecursively();
        const Result got = Vorn(GetArgs({"-q"}), limited(c.limits));
        EXPECT_EQ(got.Exit, c.over ? 3 : 0) << got.Err.toStdString();
        const Result doctor =
            Vorn({"doctor", "--server", server.BaseUrl(), "-q"}, limited(c.limits));
        EXPECT_EQ(doctor.Exit, c.over ? 3 : 0)
            << doctor.Err.toStdString() << doctor.Out.toStdString();
        for (const Result* r : {&got, &doctor}) {
            EXPECT_EQ(QString::fromUtf8(r->Err).contains("超出下载器的上限"), c.over)
                << r->Err.toStdString();
            EXPECT_FALSE(r->Err.contains("Maximum")) << r->Err.toStdString();
        }
    }
}

// A name with a space, listed raw by hand, is one entry: fetched as a browser asks for it
// and saved under its name. An entry without a scheme is refused, with its place, and no
// request goes anywhere for it.
TEST_F(CliTest, GetTakesASpaceInAnAddressAndRefusesAnEntryWithoutAScheme) {
    const QByteArray a = RandomBytes(9'000, 90);
    const QByteArray b = RandomBytes(9'000, 91);
    server.SetContent("/f/a%20b.bin", a);
    server.SetContent("/f/c.bin", b);
    server.SetContent(NoticePagePath, "<html><body>notice</body></html>", "text/html");
    const QByteArray host = server.BaseUrl().mid(7).toUtf8(); // 127.0.0.1:PORT
    server.SetContent(DownloadListPath,
                      "http://" + host + "/f/a b.bin;" + Md5Of(a).toUtf8() + "|" + host +
                          "/f/c.bin;" + Md5Of(b).toUtf8() + "|",
                      "text/plain");
    const Result r = Vorn(GetArgs({"-q"}));
    EXPECT_EQ(r.Exit, 1) << r.Err.toStdString();
    EXPECT_EQ(Saved("a b.bin"), a);
    EXPECT_FALSE(QFileInfo::exists(save + "/c.bin"));
    EXPECT_TRUE(r.Err.contains("list: entry 2 \"" + host + "/f/c.bin;" + Md5Of(b).toUtf8() +
                               "\" is not a file's address (http:// or https:// and a server); "
                               "skipped"))
        << r.Err.toStdString();
    EXPECT_EQ(server.CountRequests("GET", "/f/c.bin") + server.CountRequests("HEAD", "/f/c.bin"),
              0);
}

// On a terminal the hashing is counted file by file, every file once, and the list still
// comes out whole.
TEST_F(CliTest, PublishOnATerminalCountsEachFileHashed) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << NoPseudoTerminal;
#else
    const QString root = dir.filePath("site");
    ASSERT_TRUE(QDir().mkpath(root));
    const int files = 7;
    QStringList expected;
    for (int i = 0; i < files; ++i) {
        const QByteArray content = RandomBytes(200'000 + 1000 * i, 30 + unsigned(i));
        const QString name = QStringLiteral("f%1.bin").arg(i);
        ASSERT_TRUE(WriteFile(root + "/" + name, content));
        expected.append("https://cdn.example.com/" + name + ";" + Md5Of(content));
    }
    const Result r = RunInTerminal({"publish", root, "--base", "https://cdn.example.com"}, 100);
    EXPECT_EQ(r.Exit, 0) << r.Out.toStdString();

    QStringList drawings;
    for (const QString& line : QString::fromUtf8(r.Out).split(QStringLiteral("\r\n")))
        for (const QString& part : line.split(QLatin1Char('\r')))
            if (!part.isEmpty())
                drawings.append(QString(part).remove(QStringLiteral("\x1b[K")));
    static const QRegularExpression Counting(QStringLiteral(R"(^hashing (\d+)/(\d+) files, )"));
    QList<int> counted;
    for (const QString& d : drawings)
        if (const auto m = Counting.match(d); m.hasMatch()) {
            EXPECT_EQ(m.captured(2).toInt(), files) << d.toStdString();
            counted.append(m.captured(1).toInt());
        }
    QList<int> eachFile;
    for (int i = 0; i < files; ++i)
        eachFile.append(i);
    EXPECT_EQ(counted, eachFile) << drawings.join(" | ").toStdString();
    EXPECT_TRUE(std::any_of(drawings.begin(), drawings.end(), [&](const QString& d) {
        return d.startsWith(QStringLiteral("hashed %1 files, ").arg(files));
    })) << drawings.join(" | ").toStdString();
    EXPECT_TRUE(drawings.contains(expected.join('|'))) << drawings.join(" | ").toStdString();
#endif
}

// ---------------------------------------------------------------------------------------
// vorn doctor

TEST_F(CliTest, DoctorFindsEveryFaultTheDownloadersCannotLiveWith) {
    const QByteArray content = RandomBytes(5000, 15);
    const auto onGet = [](ServerFault fault) {
        return
            [fault](const ServerRequest& r) { return r.Method == "GET" ? fault : ServerFault{}; };
    };
    const struct {
        const char* name;
        std::function<ServerFault(const ServerRequest&)> fault; // on the file
        bool badDigest;
        bool deep;
        int exit;
        QString row; // in the file's row of the table
    } cases[] = {
        {"correct", {}, false, false, 0, "5000  206    -       ok"},
        {"correct, downloaded", {}, false, true, 0, "5000  206    match   ok"},
        {"range ignored", onGet(ServerFault::Just(ServerFault::Kind::IgnoreRange)), false, false, 1,
         "range: the server ignored it (200 with the whole file)"},
        {"range shifted", onGet(ServerFault::ShiftedRange(100)), false, false, 1,
         "range: 206 with Content-Range \"bytes 4076-"},
        {"body compressed", onGet(ServerFault::Encoding("gzip")), false, false, 1,
         "range: the body is encoded (gzip)"},
        // Without a length from HEAD the downloaders take it from the ranged GET.
        {"HEAD refused",
         [](const ServerRequest& r) {
             return r.Method == "HEAD" ? ServerFault::Answer(405) : ServerFault{};
         },
         false, true, 0,
         "5000  206    match   ok (note: HEAD: HTTP 405; the size comes from the ranged GET)"},
        {"HEAD without a length",
         [](const ServerRequest& r) {
             return ServerFault::Just(r.Method == "HEAD" ? ServerFault::Kind::HeadWithoutLength
                                                         : ServerFault::Kind::None);
         },
         false, false, 0, "ok (note: HEAD: no Content-Length; the size comes from the ranged GET)"},
        {"no length from HEAD or GET",
         [](const ServerRequest& r) {
             return ServerFault::Just(r.Method == "HEAD" ? ServerFault::Kind::HeadWithoutLength
                                                         : ServerFault::Kind::UnknownTotal);
         },
         false, false, 1, "HEAD: no Content-Length, and the ranged GET states no length either"},
        {"HEAD not found",
         [](const ServerRequest& r) {
             return r.Method == "HEAD" ? ServerFault::Answer(404) : ServerFault{};
         },
         false, false, 1, "HEAD: HTTP 404"},
        {"redirect within http",
         [](const ServerRequest&) { return ServerFault::Redirect("/dl/g.bin"); }, false, true, 0,
         "5000  206    match   ok"},
        {"redirect off http and https",
         [](const ServerRequest&) { return ServerFault::Redirect("ftp://127.0.0.1/f.bin"); }, false,
         false, 1, "HEAD: refused: the address is not http or https"},
        {"wrong digest, downloaded", {}, true, true, 1, "MISMATCH"},
        // Only the download can tell a wrong digest.
        {"wrong digest, not downloaded", {}, true, false, 0, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.ClearFaults();
        Publish({{"f.bin", content}},
                c.badDigest ? QList<QByteArray>{"f.bin"} : QList<QByteArray>{});
        server.SetContent("/dl/g.bin", content); // where a redirect may lead
        if (c.fault)
            server.SetFault("/dl/f.bin", c.fault);
        QStringList args{"doctor", "--server", server.BaseUrl()};
        if (c.deep)
            args.append("--deep");
        const Result r = Vorn(args);
        EXPECT_EQ(r.Exit, c.exit) << r.Out.toStdString();
        const QStringList lines = r.Lines();
        const auto row = std::find_if(lines.begin(), lines.end(),
                                      [](const QString& l) { return l.startsWith("f.bin "); });
        ASSERT_NE(row, lines.end()) << r.Out.toStdString();
        EXPECT_TRUE(row->contains(c.row)) << row->toStdString();
        EXPECT_EQ(row->contains("FAIL"), c.exit != 0) << row->toStdString();
    }

    // -q leaves out the passing rows, never the verdict: its last line is the full run's.
    for (const bool bad : {false, true}) {
        SCOPED_TRACE(bad ? "a failing entry" : "all pass");
        server.ClearFaults();
        Publish({{"f.bin", content}, {"g.bin", content}});
        if (bad)
            server.SetFault("/dl/f.bin",
                            [](const ServerRequest&) { return ServerFault::Answer(404); });
        const Result full = Vorn({"doctor", "--server", server.BaseUrl()});
        const Result quiet = Vorn({"doctor", "--server", server.BaseUrl(), "-q"});
        EXPECT_EQ(quiet.Exit, full.Exit);
        ASSERT_FALSE(full.Lines().isEmpty());
        ASSERT_FALSE(quiet.Lines().isEmpty()) << "-q said nothing";
        EXPECT_EQ(quiet.Lines().back(), full.Lines().back()) << quiet.Out.toStdString();
        EXPECT_LT(quiet.Lines().size(), full.Lines().size()) << quiet.Out.toStdString();
    }

    // Without the notice page, or without the list.
    server.ClearFaults();
    Publish({{"f.bin", content}});
    server.RemoveContent(NoticePagePath);
    const Result noNotice = Vorn({"doctor", "--server", server.BaseUrl()});
    EXPECT_EQ(noNotice.Exit, 1);
    EXPECT_TRUE(noNotice.Out.contains("download.html: FAIL: HTTP 404"))
        << noNotice.Out.toStdString();
    server.RemoveContent(DownloadListPath);
    EXPECT_EQ(Vorn({"doctor", "--server", server.BaseUrl()}).Exit, 3);
}

#ifndef Q_OS_WIN
// Drawings of the live line in what a terminal received: the text between carriage
// returns and line ends that starts with the bar or the percentage.
QStringList LiveDrawings(const QByteArray& out) {
    static const QRegularExpression Live(QStringLiteral(R"(^(\[[#.]+\] +)?\d+%)"));
    QStringList live;
    for (const QString& line : WithoutEscapes(QString::fromUtf8(out)).split(QLatin1Char('\n')))
        for (const QString& part : line.split(QLatin1Char('\r')))
            if (Live.match(part).hasMatch())
                live.append(part);
    return live;
}
#endif

// On a narrow terminal the live line leaves out whole parts, never half a unit; when the
// terminal becomes narrower than the line on screen, the rows it wrapped into are cleared.
TEST_F(CliTest, GetOnANarrowOrResizedTerminalFitsTheLineWithoutCuttingAUnit) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << NoPseudoTerminal;
#else
    const QByteArray data = RandomBytes(800'000, 91);
    Publish({{"a.pak", data}});
    server.SetFault("/dl/a.pak", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::Trickle(16 * 1024, 20ms) : ServerFault{};
    });
    // Whole parts only: each drawing is the bar (or not), the percentage, then whole words.
    static const QRegularExpression Whole(
        QStringLiteral(R"(^(\[[#.]+\] +)?\d+%(  [\d.]+ ([kMG]?B|bytes) / [\d.]+ ([kMG]?B|bytes))?)"
                       R"((  \d+/\d+ files?( · [\d.]+ ([kMG]?B|bytes)/s)?( · .+ left)?)?$)"));
    for (const int columns : {20, 34, 60}) {
        SCOPED_TRACE(columns);
        QDir(save).removeRecursively();
        const Result r = RunInTerminal(GetArgs({"--no-check"}), columns);
        EXPECT_EQ(r.Exit, 0) << r.Out.toStdString();
        const QStringList live = LiveDrawings(r.Out);
        ASSERT_FALSE(live.isEmpty()) << r.Out.toStdString();
        for (const QString& d : live) {
            EXPECT_LT(Columns(d), columns) << d.toStdString();
            EXPECT_TRUE(Whole.match(d).hasMatch()) << d.toStdString();
        }
    }

    QDir(save).removeRecursively();
    bool resized = false;
    qsizetype resizedAt = -1;
    const Result r =
        RunInTerminal(GetArgs({"--no-check"}), 100, [&](int master, const QByteArray& soFar) {
            // Once a wide line is on screen, the terminal becomes narrower than it.
            if (resized || LiveDrawings(soFar).size() < 3)
                return;
            winsize size{};
            size.ws_row = 24;
            size.ws_col = 30;
            ::ioctl(master, TIOCSWINSZ, &size);
            resized = true;
            resizedAt = soFar.size();
        });
    EXPECT_EQ(r.Exit, 0);
    ASSERT_TRUE(resized);
    const QByteArray after = r.Out.mid(resizedAt);
    EXPECT_TRUE(after.contains("\x1b[1A") || after.contains("\x1b[2A"))
        << "the rows of the wrapped line are cleared";
    const QStringList live = LiveDrawings(after);
    ASSERT_FALSE(live.isEmpty());
    EXPECT_LT(Columns(live.back()), 30) << live.back().toStdString();
#endif
}

// Into a pipe a progress line comes every few seconds while bytes arrive (the served
// file takes longer than that: its pieces are spaced out).
TEST_F(CliTest, GetInAPipeSaysTheProgressEveryFewSeconds) {
    Publish({{"a.pak", RandomBytes(7'000'000, 92)}});
    server.SetFault("/dl/a.pak", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::Trickle(64 * 1024, 70ms) : ServerFault{};
    });
    const Result r = Vorn(GetArgs({"--no-check"}));
    EXPECT_EQ(r.Exit, 0) << r.Out.toStdString();
    ExpectPlainText(r.Out);
    const QStringList progress =
        r.Lines().filter(QRegularExpression(QStringLiteral("^progress: ")));
    ASSERT_FALSE(progress.isEmpty()) << r.Out.toStdString();
    static const QRegularExpression Line(
        QStringLiteral(R"(^progress: \d+%, .+ / .+, 0/1 file(, .+)*$)"));
    for (const QString& line : progress)
        EXPECT_TRUE(Line.match(line).hasMatch()) << line.toStdString();
}

// With --retries, the file that gives up is reported when it does and the others go on;
// the run ends with 1 and names it. The slow file's body waits until the give-up has been
// reported, so the order is the program's, not the clock's.
TEST_F(CliTest, GetGivesUpOneFileAndTheOthersGoOn) {
    const QByteArray slow = RandomBytes(400'000, 93);
    Publish({{"gone.bin", "never served"}, {"slow.bin", slow}});
    server.SetFault("/dl/gone.bin", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::Answer(404) : ServerFault{};
    });
    auto reported = std::make_shared<std::atomic<bool>>(false);
    server.SetFault("/dl/slow.bin", [reported](const ServerRequest& r) {
        if (r.Method != "GET")
            return ServerFault{};
        for (int i = 0; i < 600 && !*reported; ++i)
            std::this_thread::sleep_for(50ms);
        return ServerFault::Trickle(32 * 1024, 5ms);
    });
    QProcess p;
    p.start(QStringLiteral(VORN_CLI), GetArgs({"--retries", "1", "--json"}));
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray out;
    while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
        p.waitForReadyRead(200);
        out += p.readAllStandardOutput();
        if (out.contains("\"gaveUp\":true"))
            *reported = true;
    }
    p.waitForFinished();
    Result r;
    r.Exit = p.exitCode();
    r.Out = out;
    EXPECT_EQ(r.Exit, 1) << out.toStdString();
    EXPECT_EQ(Saved("slow.bin"), slow) << "the healthy file went on";

    QStringList order;
    QJsonObject done;
    for (const QJsonObject& e : JsonLines(r)) {
        if (e["event"] == "attempt") {
            order.append(e["file"].toString() + " " + e["result"].toString());
            if (e["file"] == "gone.bin") {
                EXPECT_EQ(e["code"].toString(), "http-404");
                // A retry is announced only when one will come.
                EXPECT_EQ(e["retrying"].toBool(), e.contains("retryInSeconds"));
                EXPECT_NE(e["retrying"].toBool(), e["gaveUp"].toBool());
            }
        }
        if (e["event"] == "verified")
            order.append(e["file"].toString() + " verified");
        if (e["event"] == "done")
            done = e;
    }
    EXPECT_EQ(order, QStringList({"gone.bin failed", "gone.bin failed", "slow.bin completed",
                                  "slow.bin verified"}));
    EXPECT_EQ(done["exit"].toInt(), 1);
    EXPECT_EQ(done["verified"].toArray(), QJsonArray({"slow.bin"}));
    EXPECT_EQ(done["code"].toString(), "files-failed");
    const QJsonArray failures = done["failures"].toArray();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0]["file"].toString(), "gone.bin");
    EXPECT_EQ(failures[0]["code"].toString(), "http-404");
    EXPECT_TRUE(failures[0]["reason"].toString().contains("gave up after 1 retry"));
}

// Ctrl-C while a digest is being computed stops it at once: the run ends as interrupted,
// the file is kept, and no verdict is given for it. (The file is 2 GiB, already complete
// on disk and sparse: its digest alone takes seconds, and begins as its attempt ends.)
TEST_F(CliTest, GetInterruptedDuringTheCheckStopsAtOnce) {
    constexpr qint64 size = 2LL << 30;
    server.SetPatternContent("/dl/big.bin", size);
    server.SetContent(DownloadListPath,
                      (server.BaseUrl() + "/dl/big.bin;" + QString(32, '0')).toUtf8(), "text/html");
    ASSERT_TRUE(QDir().mkpath(save));
    {
        QFile file(save + "/big.bin");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
    }
    QProcess p;
    StartStoppable(p, GetArgs({"--json"}));
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray out;
    bool signalled = false;
    while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
        if (!signalled && out.contains("\"result\":\"already-complete\"")) {
            VORN_ASK_TO_STOP(p, CtrlC);
            signalled = true;
        }
    }
    p.waitForFinished();
    ASSERT_TRUE(signalled) << out.toStdString();
    EXPECT_EQ(p.exitCode(), 130) << out.toStdString();
    EXPECT_FALSE(out.contains("\"event\":\"checked\"")) << "the check was stopped, not finished";
    EXPECT_FALSE(out.contains("\"event\":\"verified\"")) << "the check was stopped, not finished";
    EXPECT_EQ(QFileInfo(save + "/big.bin").size(), size) << "a file not checked is kept";
}

// A run the system gives no thread says so on standard error at once (it would otherwise
// say nothing until interrupted), waits, and goes on by itself once threads can be made.
TEST_F(CliTest, GetWithoutAnyThreadSaysSoAndGoesOnOnceThreadsAreBack) {
#ifndef VORN_CAN_STARVE_THREADS
    GTEST_SKIP() << "starves vorn of threads through POSIX resource limits, which a "
                    "sanitizer's reserved address space does not fit";
#else
    const QByteArray content = RandomBytes(300'000, 98);
    Publish({{"t.bin", content}});
    QProcess p;
    StarveThreads(p);
    p.start(QStringLiteral(VORN_CLI), GetArgs());
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray err;
    bool restored = false;
    for (int i = 0; i < 600 && p.state() != QProcess::NotRunning && !restored; ++i) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
        if (err.contains("no-thread")) {
            EXPECT_EQ(server.CountRequests("GET", DownloadListPath), 0) << "nothing ran yet";
            ASSERT_TRUE(RestoreThreads(p)) << std::strerror(errno);
            restored = true;
        }
    }
    if (!restored) {
        p.kill();
        p.waitForFinished();
        FAIL() << "the stall was never said: " << err.toStdString();
    }
    ASSERT_TRUE(p.waitForFinished(120000));
    err += p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(Saved("t.bin"), content);
    EXPECT_EQ(QString::fromUtf8(err).count("no-thread"), 1) << "said once: " << err.toStdString();
#endif
}

// curl's and wget's habits: the list page as the first argument, --cacert, --user-agent,
// and --max-time for the whole run (it stops as Ctrl-C does, with an exit code of its own).
TEST_F(CliTest, GetTakesCurlAndWgetHabits) {
    const QByteArray data = RandomBytes(40'000, 99);
    const QByteArray slow = RandomBytes(1'000'000, 100);
    const QString page = server.BaseUrl() + DownloadListPath;
    const struct {
        const char* name;
        QStringList args;
        bool slowFile; // the file comes at 10 KB/s: a run of it lasts 100 s
        int exit;
        QString err; // on standard error
        QByteArray agent;
    } cases[] = {
        {"the list page as the argument", {page}, false, 0, {}, "DownloadVorn/"},
        {"the page once too often",
         {page, "--server", server.BaseUrl()},
         false,
         2,
         "as URL or with --server, not both",
         {}},
        {"two addresses", {page, page}, false, 2, "unexpected argument", {}},
        {"--cacert is --ca-file",
         {page, "--cacert", "/no/such/file"},
         false,
         2,
         "is not a file",
         {}},
        {"--user-agent",
         {page, "--user-agent", "mirror-check/1.0 (ops)"},
         false,
         0,
         {},
         "mirror-check/1.0 (ops)"},
        {"--user-agent with a line break",
         {page, "--user-agent", "a\nX-Evil: 1"},
         false,
         2,
         "--user-agent",
         {}},
        {"--max-time passes",
         {page, "--max-time", "1"},
         true,
         124,
         "done: --max-time 1 s passed; the partial files stay",
         {}},
        {"--max-time of nothing", {page, "--max-time", "0"}, false, 2, "--max-time", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(save).removeRecursively();
        server.ClearFaults();
        Publish({{"a.bin", c.slowFile ? slow : data}});
        if (c.slowFile)
            server.SetFault("/dl/a.bin", [](const ServerRequest& r) {
                return r.Method == "GET" ? ServerFault::Trickle(1024, 100ms) : ServerFault{};
            });
        const std::size_t before = server.Requests().size();
        // No --server: the argument names the list.
        const Result r =
            Vorn(QStringList{"get", "--dir", save, "--retry-interval", "0.2"} + c.args);
        EXPECT_EQ(r.Exit, c.exit) << r.Out.toStdString() << r.Err.toStdString();
        EXPECT_TRUE(QString::fromUtf8(r.Err).contains(c.err)) << r.Err.toStdString();
        if (c.exit == 0) {
            EXPECT_EQ(Saved("a.bin"), data);
        }
        const auto requests = server.Requests();
        if (c.exit == 2) {
            EXPECT_EQ(requests.size(), before) << "a usage error asks for nothing";
        }
        for (std::size_t i = before; i < requests.size() && !c.agent.isEmpty(); ++i) {
            EXPECT_TRUE(requests[i].UserAgent.startsWith(c.agent))
                << requests[i].Path.toStdString() << ": " << requests[i].UserAgent.toStdString();
        }
        if (c.exit == 124) { // stopped as by Ctrl-C: the next run resumes what is there
            server.ClearFaults();
            const Result next = Vorn(QStringList{"get", page, "--dir", save});
            EXPECT_EQ(next.Exit, 0) << next.Err.toStdString();
            EXPECT_EQ(Saved("a.bin"), slow);
        }
    }
}

// Help in any spelling, and --version, print and do nothing else: no request, no file.
TEST_F(CliTest, HelpAndVersionNeverAct) {
    const QString here = dir.filePath("here");
    ASSERT_TRUE(QDir().mkpath(here));
    Publish({{"a.pak", "bytes"}});
    const QString out = dir.filePath("list.html");
    const QString s = server.BaseUrl();
    const struct {
        QStringList args;
        QString first; // the first line printed
    } cases[] = {
        {{"get", "--server", s, "--help-all"}, "Usage: vorn get [options] [URL]"},
        {{"get", "--server", s, "--help"}, "Usage: vorn get [options] [URL]"},
        {{"get", "--server", s, "-h"}, "Usage: vorn get [options] [URL]"},
        {{"help", "get"}, "Usage: vorn get [options] [URL]"},
        {{"doctor", "--server", s, "--help-all"}, "Usage: vorn doctor [options]"},
        {{"help", "doctor"}, "Usage: vorn doctor [options]"},
        {{"publish", here, "--base", s, "--out", out, "--help-all"},
         "Usage: vorn publish [options] DIR"},
        {{"help", "publish"}, "Usage: vorn publish [options] DIR"},
        {{"get", "--server", s, "--version"},
         QStringLiteral("vorn ") + QLatin1String(vorn::Version)},
        {{"doctor", "--server", s, "--version"},
         QStringLiteral("vorn ") + QLatin1String(vorn::Version)},
        {{"publish", here, "--base", s, "--out", out, "--version"},
         QStringLiteral("vorn ") + QLatin1String(vorn::Version)},
        {{"--version"}, QStringLiteral("vorn ") + QLatin1String(vorn::Version)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Result r = Vorn(c.args, QProcessEnvironment::systemEnvironment(), here);
        EXPECT_EQ(r.Exit, 0) << r.Err.toStdString();
        EXPECT_EQ(r.Lines().value(0), c.first);
        EXPECT_TRUE(server.Requests().empty()) << "a request was sent";
        EXPECT_TRUE(QDir(here).isEmpty()) << "something was written";
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

// Where a failure happened is said: the list's address, and the proxy when one was used;
// the message comes once. A --server that already names the list page is taken as it is.
TEST_F(CliTest, ListFailuresNameTheAddressAndTheProxy) {
    LoopbackServer gone;
    ASSERT_TRUE(gone.Start());
    const QString dead = gone.BaseUrl();
    gone.Stop();
    const QString list = server.BaseUrl() + DownloadListPath;
    QProcessEnvironment withProxy = QProcessEnvironment::systemEnvironment();
    withProxy.insert("http_proxy", dead);
    withProxy.remove("no_proxy");
    withProxy.remove("NO_PROXY");
    // Any key makes the downloader ask for the list's signature file.
    QProcessEnvironment withKey = QProcessEnvironment::systemEnvironment();
    withKey.insert("VORN_PUBLISHER_KEYS", QByteArray(32, 'k').toBase64());
    const struct {
        const char* name;
        QStringList args;
        QProcessEnvironment env;
        QString said; // on standard error, once
        QString code; // the JSON problem's
        bool listAsked;
    } cases[] = {
        // The proxy refused the connection: the publisher was never asked.
        {"--proxy",
         {"--proxy", dead},
         QProcessEnvironment::systemEnvironment(),
         "cannot load the list " + list + ": cannot connect to the proxy " + dead,
         "no-list:proxy-failed",
         false},
        {"the environment's proxy",
         {},
         withProxy,
         "cannot load the list " + list + ": cannot connect to the proxy " + dead,
         "no-list:proxy-failed",
         false},
        // The page came; its signature file did not.
        {"a signature file that answers 503",
         {},
         withKey,
         "cannot load the list's signature " + list + ".sig: the server answered 503",
         "no-signature:http-503",
         true},
    };
    Publish({{"a.pak", "bytes"}});
    server.SetFault(QByteArray(DownloadListPath) + ".sig",
                    [](const ServerRequest&) { return ServerFault::Answer(503); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t mark = server.Requests().size();
        const QStringList args =
            QStringList{"get", "--server", server.BaseUrl(), "--dir", save} + c.args;
        const Result r = Vorn(args, c.env);
        EXPECT_EQ(r.Exit, 3);
        EXPECT_EQ(QString::fromUtf8(r.Err), c.said + "\n");
        EXPECT_TRUE(r.Out.isEmpty()) << r.Out.toStdString();
        EXPECT_EQ(int(Gets(DownloadListPath, mark).size()), c.listAsked ? 1 : 0);
        const Result json = Vorn(args + QStringList{"--json"}, c.env);
        EXPECT_EQ(json.Exit, 3);
        const auto events = JsonLines(json);
        ASSERT_EQ(events.size(), 2u) << json.Out.toStdString();
        EXPECT_EQ(events[0]["reason"].toString(), c.said);
        EXPECT_EQ(events[0]["code"].toString(), c.code);
        EXPECT_EQ(events[1]["code"].toString(), c.code);
    }
    server.ClearFaults();

    // The list page itself as --server: asked for as it is, and its files come.
    const std::size_t before = server.Requests().size();
    const Result named = Vorn({"get", "--server", list, "--dir", save});
    EXPECT_EQ(named.Exit, 0) << named.Out.toStdString() << named.Err.toStdString();
    EXPECT_EQ(Gets(DownloadListPath, before).size(), 1u);
    EXPECT_TRUE(named.Lines().contains("list: 1 file from " + list)) << named.Out.toStdString();
    EXPECT_EQ(Saved("a.pak"), "bytes");
    const Result doctor = Vorn({"doctor", "--server", list});
    EXPECT_EQ(doctor.Exit, 0) << doctor.Out.toStdString() << doctor.Err.toStdString();
}

// --proxy sends every request through the proxy (this one answers from its own content,
// as a proxy in front of the publisher would; the publisher's own address is dead);
// --noproxy reaches the hosts it names directly; -v shows the exchange; -q says nothing
// when all is well.
TEST_F(CliTest, GetThroughAProxyVerboseAndQuiet) {
    LoopbackServer gone;
    ASSERT_TRUE(gone.Start());
    const QString origin = gone.BaseUrl();
    gone.Stop();
    const QByteArray data = RandomBytes(50'000, 94);
    server.SetContent("/dl/a.pak", data);
    server.SetContent(DownloadListPath, (origin + "/dl/a.pak;" + Md5Of(data)).toUtf8(),
                      "text/html");
    const QString proxy = server.BaseUrl();

    const Result through = Vorn({"get", "--server", origin, "--dir", save, "--proxy", proxy});
    EXPECT_EQ(through.Exit, 0) << through.Out.toStdString() << through.Err.toStdString();
    EXPECT_EQ(Saved("a.pak"), data);
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests)
        EXPECT_EQ(r.ProxiedHost, QUrl(origin).authority().toUtf8()) << r.Path.toStdString();

    // The proxy is dead, but the publisher is not behind it.
    Publish({{"b.pak", "direct"}});
    const Result direct = Vorn({"get", "--server", server.BaseUrl(), "--dir", save, "--proxy",
                                origin, "--noproxy", "127.0.0.1", "-v", "-q"});
    EXPECT_EQ(direct.Exit, 0) << direct.Err.toStdString();
    EXPECT_EQ(Saved("b.pak"), "direct");
    EXPECT_TRUE(direct.Out.isEmpty()) << "-q: " << direct.Out.toStdString();
    const QString exchange = QString::fromUtf8(direct.Err);
    EXPECT_TRUE(exchange.contains("> GET " + QString(DownloadListPath) + " HTTP/1.1"))
        << direct.Err.toStdString();
    EXPECT_TRUE(exchange.contains("< HTTP/1.1 206 Partial Content")) << direct.Err.toStdString();
}

// --ca-file on get (and doctor) trusts a staging server's own certificate authority; the
// system's alone refuse it. The list comes over TLS from openssl's test server; the file
// from the loopback server.
TEST_F(CliTest, CaFileTrustsAStagingServersCertificate) {
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        GTEST_SKIP() << "openssl is not on PATH (it makes the certificate and serves TLS)";
    const QString tls = dir.filePath("tls");
    ASSERT_TRUE(QDir().mkpath(tls + "/activity/ahtml/download"));
    QProcess req;
    req.setWorkingDirectory(tls);
    req.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem",
                          "-out", "cert.pem", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                          "subjectAltName=IP:127.0.0.1"});
    ASSERT_TRUE(req.waitForFinished(60'000) && req.exitCode() == 0);
    const QByteArray data = RandomBytes(20'000, 95);
    server.SetContent("/dl/a.pak", data);
    auto answer = [](const QByteArray& body) {
        return "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    ASSERT_TRUE(WriteFile(tls + DownloadListPath,
                          answer((server.BaseUrl() + "/dl/a.pak;" + Md5Of(data)).toUtf8())));
    ASSERT_TRUE(WriteFile(tls + NoticePagePath, answer("<html>notice</html>")));
    LoopbackServer probe; // a free port for the TLS server
    ASSERT_TRUE(probe.Start());
    const quint16 port = probe.Port();
    probe.Stop();
    QProcess httpsd;
    httpsd.setWorkingDirectory(tls);
    httpsd.start("openssl", {"s_server", "-quiet", "-accept", QString::number(port), "-cert",
                             "cert.pem", "-key", "key.pem", "-HTTP"});
    ASSERT_TRUE(httpsd.waitForStarted());
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(port);
    vorn::HttpSettings trusting;
    trusting.CaBundle = QFile::encodeName(tls + "/cert.pem");
    ASSERT_TRUE(WaitUntil(
        [&] { return vorn::HttpClient(trusting).Get(base + DownloadListPath).Outcome.Ok(); }, 20s));

    const Result refused = Vorn({"get", "--server", base, "--dir", save, "--json"});
    EXPECT_EQ(refused.Exit, 3);
    const auto events = JsonLines(refused);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["code"].toString(), "no-list:tls-failed");
    // --cacert as curl spells it.
    const Result got =
        Vorn({"get", "--server", base, "--dir", save, "--cacert", tls + "/cert.pem"});
    EXPECT_EQ(got.Exit, 0) << got.Out.toStdString() << got.Err.toStdString();
    EXPECT_EQ(Saved("a.pak"), data);
    const Result doctor = Vorn({"doctor", "--server", base, "--ca-file", tls + "/cert.pem"});
    EXPECT_EQ(doctor.Exit, 0) << doctor.Out.toStdString() << doctor.Err.toStdString();

    httpsd.kill();
    httpsd.waitForFinished();
}

// The --json output of runs that retry and give up, check good and bad digests, cannot
// open the installer, and cannot load the list, kept line for line in VORN_JSON_EVENTS:
// the ctest step json_events_schema then checks every line against
// docs/vorn-get-events.schema.json with jsonschema, and that every documented event and
// field shows up (tests/check_json_events.py).
TEST_F(CliTest, JsonOutputOfEveryKindOfRunIsKeptForItsSchemaCheck) {
    QFile kept(QStringLiteral(VORN_JSON_EVENTS));
    kept.remove(); // a failed run leaves nothing for the check to pass on
    QByteArray lines;

    const QString empty = dir.filePath("empty");
    ASSERT_TRUE(QDir().mkpath(empty));
    QProcessEnvironment noOpener = QProcessEnvironment::systemEnvironment();
    noOpener.insert("PATH", empty);
    QProcessEnvironment withKey = QProcessEnvironment::systemEnvironment();
    withKey.insert("VORN_PUBLISHER_KEYS", QByteArray(32, 'k').toBase64());
    const vorn::KeyPair key = vorn::GenerateKeyPair();
    QProcessEnvironment withRealKey = QProcessEnvironment::systemEnvironment();
    withRealKey.insert("VORN_PUBLISHER_KEYS", QString::fromLatin1(key.Public.toBase64()));
    LoopbackServer gone;
    ASSERT_TRUE(gone.Start());
    const QString deadProxy = gone.BaseUrl();
    gone.Stop();
    LoopbackServer mirror;
    ASSERT_TRUE(mirror.Start());
    const QByteArray mirrorsPath = QByteArray(DownloadListPath) + ".mirrors";
    const struct {
        const char* name;
        std::function<void()> serve;
        QStringList args;
        QProcessEnvironment env;
        int exit;
    } runs[] = {
        {"a slow file, and one that gives up",
         [&] {
             Publish({{"slow.bin", RandomBytes(1'500'000, 96)}, {"gone.bin", "x"}});
             server.SetFault("/dl/slow.bin", [](const ServerRequest& r) {
                 return r.Method == "GET" ? ServerFault::Trickle(16 * 1024, 20ms) : ServerFault{};
             });
             server.SetFault("/dl/gone.bin", [](const ServerRequest& r) {
                 return r.Method == "GET" ? ServerFault::Answer(404) : ServerFault{};
             });
         },
         {"--retries", "1"},
         QProcessEnvironment::systemEnvironment(),
         1},
        {"a good and a bad digest",
         [&] {
             Publish({{"good.bin", "good"}, {"bad.bin", "bad"}}, {"bad.bin"});
         },
         {},
         QProcessEnvironment::systemEnvironment(),
         1},
        {"an installer without an opener",
         [&] {
             Publish({{"setup.exe", RandomBytes(10'000, 97)}});
         },
         {"--open"},
         noOpener,
         1},
        {"a malformed entry beside a good one",
         [&] {
             Publish({{"good.bin", "good"}});
             server.SetContent(DownloadListPath,
                               (server.BaseUrl() + "/dl/good.bin;" + Md5Of("good") + "|" +
                                server.BaseUrl() + "/dl/none.bin")
                                   .toUtf8());
         },
         {},
         QProcessEnvironment::systemEnvironment(),
         1},
        {"no list",
         [&] { server.RemoveContent(DownloadListPath); },
         {},
         QProcessEnvironment::systemEnvironment(),
         3},
        {"a dead proxy",
         [&] {
             Publish({{"a.bin", "a"}});
         },
         {"--proxy", deadProxy},
         QProcessEnvironment::systemEnvironment(),
         3},
        {"a signature file that answers 503",
         [&] {
             Publish({{"a.bin", "a"}});
             server.SetFault(QByteArray(DownloadListPath) + ".sig",
                             [](const ServerRequest&) { return ServerFault::Answer(503); });
         },
         {},
         withKey,
         3},
        {"an older list served again",
         [&] {
             Publish({{"a.bin", "a"}});
             const QByteArray list = (server.BaseUrl() + "/dl/a.bin;" + Md5Of("a")).toUtf8();
             server.SetContent(DownloadListPath, list);
             const QByteArray sig = QByteArray(DownloadListPath) + ".sig";
             server.SetContent(sig, vorn::SignList(list, key, std::nullopt, {{2, "game"}}));
             ASSERT_EQ(Vorn(GetArgs(), withRealKey).Exit, 0);
             QDir(save).removeRecursively();
             server.SetContent(sig, vorn::SignList(list, key, std::nullopt, {{1, "game"}}));
         },
         {},
         withRealKey,
         3},
        {"the list's server fails and a mirror serves",
         [&] {
             Publish({{"m.bin", RandomBytes(20'000, 98)}});
             vorn::test::PublishFiles(mirror, {{"m.bin", RandomBytes(20'000, 98)}});
             server.SetContent(mirrorsPath, vorn::WriteMirrorsFile({server.BaseUrl() + "/dl",
                                                                    {mirror.BaseUrl() + "/dl"}}));
             server.SetFault("/dl/m.bin",
                             [](const ServerRequest&) { return ServerFault::Answer(503); });
             // The mirror drops its first body: a failed attempt from it, then it serves.
             auto gets = std::make_shared<std::atomic<int>>(0);
             mirror.SetFault("/dl/m.bin", [gets](const ServerRequest& r) {
                 return r.Method == "GET" && (*gets)++ == 0 ? ServerFault::DropAfter(5'000)
                                                            : ServerFault{};
             });
         },
         {},
         QProcessEnvironment::systemEnvironment(),
         0},
        {"pieces answered wrongly, then one stream cut once or not",
         [&] {
             Publish({{"big.bin", RandomBytes(9 * 1024 * 1024, 99)},
                      {"whole.bin", RandomBytes(9 * 1024 * 1024, 100)}});
             server.SetFault("/dl/whole.bin", [](const ServerRequest& r) {
                 return r.Method == "GET" ? ServerFault::Just(ServerFault::Kind::IgnoreRange)
                                          : ServerFault{};
             });
             auto streams = std::make_shared<std::atomic<int>>(0);
             server.SetFault("/dl/big.bin", [streams](const ServerRequest& r) {
                 if (r.Method != "GET")
                     return ServerFault{};
                 if (!r.Range.endsWith('-'))
                     return ServerFault::Just(ServerFault::Kind::ClosedToEnd);
                 return (*streams)++ == 0 ? ServerFault::DropAfter(100'000) : ServerFault{};
             });
         },
         {"--connections", "4"},
         QProcessEnvironment::systemEnvironment(),
         0},
        {"an older version updated from its index, and a damaged copy repaired",
         [&] {
             const QByteArray u1 = RandomBytes(3 * 1024 * 1024, 101);
             const QByteArray r = RandomBytes(2 * 1024 * 1024, 102);
             PublishSite({{"u.pak", u1}, {"r.pak", r}});
             ASSERT_EQ(Vorn(GetArgs()).Exit, 0);
             PublishSite(
                 {{"u.pak", QByteArray(u1).replace(100'000, 5'000, RandomBytes(5'000, 103))},
                  {"r.pak", r}});
             QByteArray damaged = r;
             damaged[1'000'000] = char(damaged[1'000'000] ^ 1);
             ASSERT_TRUE(WriteFile(save + "/r.pak", damaged));
         },
         {},
         QProcessEnvironment::systemEnvironment(),
         0},
        {"a damaged mirrors file",
         [&] {
             Publish({{"a.bin", "a"}});
             server.SetContent(mirrorsPath, "vorn-mirrors 1\nmirror: http://m/dl\n");
         },
         {},
         QProcessEnvironment::systemEnvironment(),
         0},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        server.ClearFaults();
        QDir(save).removeRecursively();
        run.serve();
        const Result r = Vorn(GetArgs(QStringList{"--json"} + run.args), run.env);
        EXPECT_EQ(r.Exit, run.exit) << r.Out.toStdString();
        EXPECT_FALSE(JsonLines(r).empty()) << "no events";
        for (const QString& line : r.Lines())
            lines += line.toUtf8() + '\n';
    }
    server.RemoveContent(mirrorsPath);
#ifdef VORN_CAN_STARVE_THREADS
    {
        SCOPED_TRACE("no thread, until the time limit");
        server.ClearFaults();
        Publish({{"a.bin", "a"}});
        const Result r =
            Vorn(GetArgs({"--json", "--max-time", "1"}), QProcessEnvironment::systemEnvironment(),
                 {}, VORN_CLI, StarveThreads);
        EXPECT_EQ(r.Exit, 124) << r.Out.toStdString();
        const auto events = JsonLines(r);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front()["code"].toString(), "no-thread");
        EXPECT_EQ(events.back()["code"].toString(), "time-limit");
        for (const QString& line : r.Lines())
            lines += line.toUtf8() + '\n';
    }
#endif
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly)) << kept.errorString().toStdString();
    ASSERT_EQ(kept.write(lines), lines.size()) << kept.errorString().toStdString();
}

// ---------------------------------------------------------------------------------------
// Serials of signed lists

// Everything in `folder`, below it too; empty when it does not exist.
QStringList Contents(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

// Publish counts the serial on from the signature it replaces; a list older than one a
// downloader took is refused by every later run, until its key's serials are forgotten.
TEST_F(CliTest, AReplayedOlderListIsRefusedByANewProcessUntilForgotten) {
    const QString keyFile = dir.filePath("publisher.key");
    const vorn::KeyPair key = vorn::GenerateKeyPair();
    QString error;
    ASSERT_TRUE(vorn::WriteSecretKeyFile(keyFile, key, &error)) << error.toStdString();
    const QString publicKey = QString::fromLatin1(key.Public.toBase64());
    const QString keyId = vorn::KeyIdOf(key.Public);
    QProcessEnvironment withKey = QProcessEnvironment::systemEnvironment();
    withKey.insert("VORN_PUBLISHER_KEYS", publicKey);
    const QString root = dir.filePath("site");
    const QString page = dir.filePath("list.html");
    const QString base = server.BaseUrl() + "/files";
    ASSERT_TRUE(QDir().mkpath(root + "/files"));
    server.SetFileRoot(root);
    server.SetContent(NoticePagePath, "<html><body>notice</body></html>", "text/html");
#ifdef Q_OS_WIN
    const QString config = qEnvironmentVariable("APPDATA");
#else
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
#endif
    const QString recordPath = vorn::DefaultListSerialsPath();
    ASSERT_TRUE(QDir::cleanPath(QDir::fromNativeSeparators(config)) ==
                QFileInfo(recordPath).dir().path().section(QLatin1Char('/'), 0, -2))
        << "the test would touch the user's own record: " << recordPath.toStdString();

    // Each publication adds a file, so every list's files stay served.
    struct Published {
        QByteArray List;
        QByteArray Signature;
    };
    std::vector<Published> published;
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(WriteFile(root + QStringLiteral("/files/f%1.pak").arg(i),
                              RandomBytes(5000 + i, 40 + unsigned(i))));
        const Result r =
            Vorn({"publish", root + "/files", "--base", base, "--out", page, "--sign", keyFile});
        ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(QStringLiteral("serial %1 of %2").arg(i).arg(base).toUtf8()))
            << r.Err.toStdString();
        published.push_back({ReadFile(page), ReadFile(page + ".sig")});
        const auto claimed = vorn::ClaimedSerial(published.back().Signature);
        ASSERT_TRUE(claimed.has_value());
        EXPECT_EQ(claimed->Serial, quint64(i)) << "publish counts on from the signature at --out";
        EXPECT_EQ(claimed->Product, base);
    }
    auto serve = [&](const Published& p) {
        server.SetContent(DownloadListPath, p.List, "text/html");
        server.SetContent(QByteArray(DownloadListPath) + ".sig", p.Signature);
    };

    // The newest is taken; then, run by run (each a new process), the older are refused.
    serve(published[2]);
    const Result newest = Vorn(GetArgs({"--json"}), withKey);
    ASSERT_EQ(newest.Exit, 0) << newest.Out.toStdString();
    const QByteArray record = ReadFile(recordPath);
    ASSERT_FALSE(record.isEmpty()) << "no record at " << recordPath.toStdString();
    const struct {
        const char* name;
        QByteArray list;
        QByteArray signature;
    } replays[] = {
        {"serial 2", published[1].List, published[1].Signature},
        {"serial 1", published[0].List, published[0].Signature},
        {"serial 3 with another list's bytes", published[1].List,
         vorn::SignList(published[1].List, key, std::nullopt, vorn::ListSerial{3, base})},
        {"no serial", published[1].List, vorn::SignList(published[1].List, key, std::nullopt)},
    };
    for (const auto& replay : replays) {
        SCOPED_TRACE(replay.name);
        QDir(save).removeRecursively();
        serve({replay.list, replay.signature});
        const Result json = Vorn(GetArgs({"--json"}), withKey);
        EXPECT_EQ(json.Exit, 3) << json.Out.toStdString();
        const auto events = JsonLines(json);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["code"].toString(), "list-signature:rollback");
        const Result plain = Vorn(GetArgs(), withKey);
        EXPECT_EQ(plain.Exit, 3);
        EXPECT_TRUE(plain.Err.contains("the list is older than one already used"))
            << plain.Err.toStdString();
        EXPECT_EQ(Contents(save), QStringList()) << "a refused list wrote files";
        EXPECT_EQ(ReadFile(recordPath), record) << "a refused list changed the record";
    }
    // The same list again is no rollback.
    serve(published[2]);
    EXPECT_EQ(Vorn(GetArgs(), withKey).Exit, 0);

    // What is remembered, and forgetting it after a botched rotation.
    const Result listed = Vorn({"serials"});
    EXPECT_EQ(listed.Exit, 0);
    EXPECT_TRUE(listed.Out.contains(
        QStringLiteral("key %1, product %2: serial 3").arg(keyId, base).toUtf8()))
        << listed.Out.toStdString();
    EXPECT_EQ(Vorn({"serials", "--forget", "not-a-key"}).Exit, 2);
    const Result forgot = Vorn({"serials", "--forget", publicKey});
    EXPECT_EQ(forgot.Exit, 0) << forgot.Err.toStdString();
    EXPECT_TRUE(forgot.Out.contains("1 serial")) << forgot.Out.toStdString();
    QDir(save).removeRecursively();
    serve(published[0]);
    const Result again = Vorn(GetArgs(), withKey);
    EXPECT_EQ(again.Exit, 0) << again.Err.toStdString();
    EXPECT_EQ(Saved("f1.pak"), ReadFile(root + "/files/f1.pak"));

    // Doctor says the serial and the product.
    serve(published[2]);
    const Result doctor = Vorn({"doctor", "--server", server.BaseUrl(), "--key", publicKey});
    EXPECT_TRUE(doctor.Out.contains(
        QStringLiteral(": ok, expires never, serial 3, product %1\n").arg(base).toUtf8()))
        << doctor.Out.toStdString();
}

// Publish's own serial and product, and a signature at --out it cannot count on from.
// A publisher's copy made without a compiler asks its own server with no option and no
// variable, takes only lists its keys signed, and still yields to the variable.
TEST_F(CliTest, ABrandedCopyAsksItsOwnServerAndTrustsItsOwnKeys) {
    const QByteArray a = RandomBytes(40'000, 61);
    Publish({{"a.pak", a}});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("VORN_SERVER_BASE_URL");
    env.remove("VORN_PUBLISHER_KEYS");
    const QString suffix = QFileInfo(QStringLiteral(VORN_CLI)).suffix();
    const auto copyNamed = [&](const QString& name) {
        return dir.filePath(suffix.isEmpty() ? name : name + "." + suffix);
    };

    const QString branded = copyNamed("branded");
    const Result made = Vorn({"brand", VORN_CLI, branded, "--server", server.BaseUrl()}, env);
    ASSERT_EQ(made.Exit, 0) << made.Err.toStdString();
    EXPECT_TRUE(QFileInfo(branded).isExecutable());
    const QStringList get{"get", "--dir", save, "--retry-interval", "0.2", "--json"};
    const Result got = Vorn(get, env, {}, branded);
    EXPECT_EQ(got.Exit, 0) << got.Out.toStdString() << got.Err.toStdString();
    EXPECT_EQ(Saved("a.pak"), a);
    EXPECT_EQ(Gets(DownloadListPath).size(), 1u);

    QProcessEnvironment elsewhere = env;
    LoopbackServer gone;
    ASSERT_TRUE(gone.Start());
    elsewhere.insert("VORN_SERVER_BASE_URL", gone.BaseUrl());
    gone.Stop();
    EXPECT_EQ(Vorn(get, elsewhere, {}, branded).Exit, 3) << "the variable wins over the brand";
    EXPECT_EQ(Gets(DownloadListPath).size(), 1u);

    // With the publisher's keys in it, the copy refuses the same list unsigned.
    const QString signedOnly = copyNamed("signed-only");
    const QString key = QString::fromLatin1(vorn::GenerateKeyPair().Public.toBase64());
    ASSERT_EQ(
        Vorn({"brand", branded, signedOnly, "--server", server.BaseUrl(), "--publisher-keys", key},
             env)
            .Exit,
        0);
    QDir(save).removeRecursively();
    const Result refused = Vorn(get, env, {}, signedOnly);
    EXPECT_EQ(refused.Exit, 3);
    const auto events = JsonLines(refused);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back()["code"].toString().startsWith("list-signature:"))
        << events.back()["code"].toString().toStdString();
    EXPECT_FALSE(QFileInfo::exists(save + "/a.pak"));

    // Refused before anything is written: a value that cannot be, or a file that is not
    // the program.
    const QString notMade = copyNamed("not-made");
    const QString text = dir.filePath("text.txt");
    ASSERT_TRUE(WriteFile(text, QByteArray(10'000, 'x')));
    const struct {
        const char* what;
        QStringList args;
        int exit;
    } refusals[] = {
        {"no server", {"brand", VORN_CLI, notMade, "--title", "T"}, 2},
        {"not an address", {"brand", VORN_CLI, notMade, "--server", "dl.example.com"}, 2},
        {"a password in it", {"brand", VORN_CLI, notMade, "--server", "https://u:p@a.example"}, 2},
        {"not a key",
         {"brand", VORN_CLI, notMade, "--server", "https://a.example", "--publisher-keys", "abc"},
         2},
        {"a title of two lines",
         {"brand", VORN_CLI, notMade, "--server", "https://a.example", "--title", "a\nb"},
         2},
        {"not the program", {"brand", text, notMade, "--server", "https://a.example"}, 1},
        {"no such file",
         {"brand", dir.filePath("nothing"), notMade, "--server", "https://a.example"},
         1},
        {"over itself", {"brand", branded, branded, "--server", "https://a.example"}, 2},
    };
    for (const auto& c : refusals) {
        const Result r = Vorn(c.args, env);
        EXPECT_EQ(r.Exit, c.exit) << c.what;
        EXPECT_FALSE(r.Err.isEmpty()) << c.what;
        EXPECT_FALSE(QFileInfo::exists(notMade)) << c.what;
    }
    EXPECT_EQ(Vorn(get, env, {}, branded).Exit, 0) << "the copy brand refused to overwrite works";
}

TEST_F(CliTest, PublishTakesASerialAndAProductOrRefusesToGuess) {
    const QString keyFile = dir.filePath("publisher.key");
    QString error;
    ASSERT_TRUE(vorn::WriteSecretKeyFile(keyFile, vorn::GenerateKeyPair(), &error));
    const QString files = dir.filePath("files");
    ASSERT_TRUE(QDir().mkpath(files));
    ASSERT_TRUE(WriteFile(files + "/a.pak", "a"));
    const QString page = dir.filePath("list.html");
    const QString base = server.BaseUrl() + "/files";
    const QStringList publish{"publish", files, "--base", base, "--out", page, "--sign", keyFile};
    const struct {
        const char* name;
        QByteArray oldSignature; // empty: none
        QStringList more;
        int exit;
        quint64 serial; // of the signature written; 0: none written
        QString product;
    } cases[] = {
        {"none before", {}, {}, 0, 1, base},
        {"--serial", {}, {"--serial", "41"}, 0, 41, base},
        {"--product", {}, {"--product", "游戏 one"}, 0, 1, "游戏 one"},
        {"after a first-form signature",
         "vorn-list-signature 1\nkey: 0\nexpires: never\n"
         "signature: " +
             QByteArray(64, 'A').toBase64() + "\n",
         {},
         0,
         1,
         base},
        {"after serial 7",
         "vorn-list-signature 2\nkey: 0\nexpires: never\nserial: 7\n"
         "product: x\nsignature: " +
             QByteArray(64, 'A').toBase64() + "\n",
         {},
         0,
         8,
         base},
        {"after a garbled signature", "<html>oops</html>", {}, 1, 0, {}},
        {"after a garbled signature, with --serial",
         "<html>oops</html>",
         {"--serial", "9"},
         0,
         9,
         base},
        {"serial 0", {}, {"--serial", "0"}, 2, 0, {}},
        {"a serial that is not a number", {}, {"--serial", "x"}, 2, 0, {}},
        {"a product of two lines", {}, {"--product", "a\nb"}, 2, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(page);
        QFile::remove(page + ".sig");
        if (!c.oldSignature.isEmpty()) {
            ASSERT_TRUE(WriteFile(page + ".sig", c.oldSignature));
        }
        const Result r = Vorn(publish + c.more);
        EXPECT_EQ(r.Exit, c.exit) << r.Err.toStdString();
        const auto claimed = vorn::ClaimedSerial(ReadFile(page + ".sig"));
        if (c.serial == 0) {
            EXPECT_EQ(ReadFile(page + ".sig"), c.oldSignature) << "the signature was replaced";
            continue;
        }
        ASSERT_TRUE(claimed.has_value());
        EXPECT_EQ(claimed->Serial, c.serial);
        EXPECT_EQ(claimed->Product, c.product);
    }
    EXPECT_EQ(Vorn({"publish", files, "--base", base, "--serial", "3"}).Exit, 2)
        << "--serial without --sign";
}

// publish --mirror writes the mirrors beside the list and signs them with it; a player's
// get with the publisher's key then takes every file from the mirror while the list's own
// server fails, says so, and refuses a mirror added on the way while the list still works.
TEST_F(CliTest, PublishedMirrorsAreSignedAndServeWhenTheListsServerFails) {
    const QString keyFile = dir.filePath("publisher.key");
    const vorn::KeyPair key = vorn::GenerateKeyPair();
    QString error;
    ASSERT_TRUE(vorn::WriteSecretKeyFile(keyFile, key, &error));
    const QString root = dir.filePath("site");
    ASSERT_TRUE(QDir().mkpath(root + "/files"));
    const QByteArray a = RandomBytes(150'000, 61);
    const QByteArray b = RandomBytes(70'000, 62);
    ASSERT_TRUE(WriteFile(root + "/files/a.pak", a));
    ASSERT_TRUE(WriteFile(root + "/files/b.pak", b));
    LoopbackServer mirror, evil;
    ASSERT_TRUE(mirror.Start());
    ASSERT_TRUE(evil.Start());
    mirror.SetFileRoot(root);
    evil.SetFileRoot(root);
    server.SetFileRoot(root);
    const QString base = server.BaseUrl() + "/files";
    const QString mirrorBase = mirror.BaseUrl() + "/files";
    const QString page = dir.filePath("list.html");
    const Result published =
        Vorn({"publish", root + "/files", "--base", base, "--out", page, "--sign", keyFile,
              "--mirror", mirrorBase + "/", "--mirror", mirrorBase, "--mirror", base});
    ASSERT_EQ(published.Exit, 0) << published.Err.toStdString();
    // Written whole, read back as given (a repeat and the base itself dropped), and signed.
    const QByteArray mirrorsFile = ReadFile(page + ".mirrors");
    const auto set = vorn::ParseMirrorsFile(mirrorsFile);
    ASSERT_TRUE(set.has_value()) << mirrorsFile.toStdString();
    EXPECT_EQ(set->Base, base);
    EXPECT_EQ(set->Mirrors, QStringList{mirrorBase});
    QByteArray covered;
    EXPECT_EQ(vorn::VerifyList(ReadFile(page), ReadFile(page + ".sig"),
                               {{key.Public, vorn::KeyIdOf(key.Public)}},
                               QDateTime::currentDateTimeUtc(), nullptr, nullptr, &covered),
              vorn::SignatureVerdict::Valid);
    EXPECT_EQ(covered, vorn::MirrorsFileDigest(mirrorsFile));

    const QByteArray listPath = DownloadListPath;
    server.SetContent(listPath, ReadFile(page), "text/html");
    server.SetContent(listPath + ".sig", ReadFile(page + ".sig"));
    QProcessEnvironment withKey = QProcessEnvironment::systemEnvironment();
    withKey.insert("VORN_PUBLISHER_KEYS", QString::fromLatin1(key.Public.toBase64()));
    const QByteArray added = mirrorsFile + "mirror: " + evil.BaseUrl().toUtf8() + "/files\n";
    const struct {
        const char* name;
        QByteArray mirrors;        // served beside the list
        std::optional<int> status; // the list's server for the files; none: it serves them
        QStringList more;
        bool fromMirror;
        const char* said; // on standard error, or in a "mirrors" event's code
    } runs[] = {
        {"503, json", mirrorsFile, 503, {"--json"}, true, ""},
        {"403", mirrorsFile, 403, {}, true, "now from"},
        {"404", mirrorsFile, 404, {}, true, "now from"},
        {"a mirror added on the way", added, std::nullopt, {"--json"}, false, "mirrors:differs"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        server.ClearFaults();
        QDir(save).removeRecursively();
        server.SetContent(listPath + ".mirrors", run.mirrors);
        if (run.status)
            for (const QByteArray path : {"/files/a.pak", "/files/b.pak"})
                server.SetFault(path, [status = *run.status](const ServerRequest&) {
                    return ServerFault::Answer(status);
                });
        const int evilAsked = int(evil.Requests().size());
        const Result r = Vorn(GetArgs(run.more), withKey);
        EXPECT_EQ(r.Exit, 0) << r.Out.toStdString() << r.Err.toStdString();
        EXPECT_EQ(Saved("a.pak"), a);
        EXPECT_EQ(Saved("b.pak"), b);
        EXPECT_EQ(int(evil.Requests().size()), evilAsked) << "the added mirror was asked";
        if (!run.more.contains("--json")) {
            // Plain lines: each move on standard error, each file's source with its end.
            EXPECT_TRUE(r.Err.contains(run.said)) << r.Err.toStdString();
            EXPECT_TRUE(r.Err.contains(mirrorBase.toUtf8())) << r.Err.toStdString();
            EXPECT_FALSE(r.Err.contains("retry in 0 s")) << "a move said as a failure";
            EXPECT_TRUE(r.Out.contains("completed (from " + mirrorBase.toUtf8() + "/a.pak)"))
                << r.Out.toStdString();
            continue;
        }
        QStringList sources, moves, mirrorsCodes;
        for (const QJsonObject& e : JsonLines(r)) {
            if (e["event"] == "attempt" && e["result"] == "completed")
                sources.append(e["file"].toString() + " " + e["source"].toString());
            else if (e["event"] == "server")
                moves.append(e["file"].toString() + " " + e["to"].toString() + " " +
                             e["code"].toString());
            else if (e["event"] == "mirrors")
                mirrorsCodes.append(e["code"].toString());
        }
        sources.sort();
        if (run.fromMirror) {
            EXPECT_EQ(sources, QStringList({"a.pak " + mirrorBase + "/a.pak",
                                            "b.pak " + mirrorBase + "/b.pak"}));
            EXPECT_TRUE(moves.contains("a.pak " + mirrorBase + " http-503"))
                << moves.join(", ").toStdString();
            EXPECT_EQ(mirrorsCodes, QStringList{""});
        } else {
            EXPECT_EQ(sources, QStringList({"a.pak ", "b.pak "})) << "not from the list's server";
            EXPECT_TRUE(moves.isEmpty()) << moves.join(", ").toStdString();
            EXPECT_EQ(mirrorsCodes, QStringList{QString::fromLatin1(run.said)});
        }
    }

    // Published again without --mirror, the old mirrors go: no player fails over to them.
    const Result again = Vorn({"publish", root + "/files", "--base", base, "--out", page});
    EXPECT_EQ(again.Exit, 0) << again.Err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(page + ".mirrors"));
    EXPECT_EQ(Vorn({"publish", root + "/files", "--base", base, "--mirror", "ftp://x/y"}).Exit, 2);
    EXPECT_EQ(Vorn({"publish", root + "/files", "--base", base, "--mirror", mirrorBase}).Exit, 2)
        << "--mirror without --out";
}

// The publisher's cap on connections goes beside the list, signed, and a downloader that
// asks for more keeps to it (and says so).
TEST_F(CliTest, ThePublishersConnectionCapIsSignedAndObeyed) {
    const QString keyFile = dir.filePath("publisher.key");
    const vorn::KeyPair key = vorn::GenerateKeyPair();
    QString error;
    ASSERT_TRUE(vorn::WriteSecretKeyFile(keyFile, key, &error));
    const QString root = dir.filePath("site");
    ASSERT_TRUE(QDir().mkpath(root + "/files"));
    const QByteArray big = RandomBytes(20 * 1024 * 1024, 63);
    ASSERT_TRUE(WriteFile(root + "/files/big.pak", big));
    server.SetFileRoot(root);
    const QString base = server.BaseUrl() + "/files";
    const QString page = dir.filePath("list.html");
    EXPECT_EQ(
        Vorn({"publish", root + "/files", "--base", base, "--max-connections", "0", "--out", page})
            .Exit,
        2);
    EXPECT_EQ(Vorn({"publish", root + "/files", "--base", base, "--max-connections", "2"}).Exit, 2)
        << "--max-connections without --out";
    const Result published = Vorn({"publish", root + "/files", "--base", base, "--out", page,
                                   "--sign", keyFile, "--max-connections", "1"});
    ASSERT_EQ(published.Exit, 0) << published.Err.toStdString();
    const QByteArray mirrorsFile = ReadFile(page + ".mirrors");
    const auto set = vorn::ParseMirrorsFile(mirrorsFile);
    ASSERT_TRUE(set.has_value()) << mirrorsFile.toStdString();
    EXPECT_EQ(set->MaxConnections, 1);
    EXPECT_TRUE(set->Mirrors.isEmpty());

    const QByteArray listPath = DownloadListPath;
    server.SetContent(listPath, ReadFile(page), "text/html");
    server.SetContent(listPath + ".sig", ReadFile(page + ".sig"));
    server.SetContent(listPath + ".mirrors", mirrorsFile);
    QProcessEnvironment withKey = QProcessEnvironment::systemEnvironment();
    withKey.insert("VORN_PUBLISHER_KEYS", QString::fromLatin1(key.Public.toBase64()));
    const Result r = Vorn(GetArgs({"--connections", "8"}), withKey);
    ASSERT_EQ(r.Exit, 0) << r.Out.toStdString() << r.Err.toStdString();
    EXPECT_EQ(Saved("big.pak"), big);
    EXPECT_TRUE(r.Err.contains("at most 1 connections")) << r.Err.toStdString();
    QList<QByteArray> ranges;
    for (const ServerRequest& q : server.Requests())
        if (q.Method == "GET" && q.Path == "/files/big.pak")
            ranges.append(q.Range);
    EXPECT_EQ(ranges, QList<QByteArray>{"bytes=0-"}) << "one stream, as the publisher allows";
}

// Doctor checks each mirror as it checks the list's server, and that it serves the same
// sizes; with --deep, the same digests.
// Each file of 1 MiB or more gets its index beside it, named with its head's digest in the
// manifest beside the list, which the mirrors file names under the signature.
TEST_F(CliTest, PublishWritesEachLargeFilesIndexAndSignsIt) {
    const QString keyFile = dir.filePath("publisher.key");
    const vorn::KeyPair key = vorn::GenerateKeyPair();
    QString error;
    ASSERT_TRUE(vorn::WriteSecretKeyFile(keyFile, key, &error));
    const QString files = dir.filePath("site/files");
    ASSERT_TRUE(QDir().mkpath(files));
    const std::map<QString, QByteArray> content{
        {"big.pak", RandomBytes(2'500'000, 81)},
        {"mid.pak", RandomBytes(vorn::MinIndexedFileSize, 82)},
        {"small.pak", RandomBytes(vorn::MinIndexedFileSize - 1, 83)}};
    for (const auto& [name, bytes] : content)
        ASSERT_TRUE(WriteFile(files + "/" + name, bytes));
    // An index left from when small.pak was larger: it would describe another file.
    ASSERT_TRUE(WriteFile(files + "/small.pak.vornidx", "old"));
    const QString page = dir.filePath("list.html");
    const QString base = server.BaseUrl() + "/files";
    const QStringList args{"publish", files, "--base", base, "--out", page, "--sign", keyFile};
    const Result r = Vorn(args);
    ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(files + "/small.pak.vornidx"));
    EXPECT_FALSE(ReadFile(page).contains(".vornidx")) << "indexes are never listed";
    EXPECT_TRUE(r.Err.contains("indexes: 2 files")) << r.Err.toStdString();

    const QByteArray manifestText = ReadFile(page + ".indexes");
    const auto manifest = vorn::ParseIndexManifest(manifestText);
    ASSERT_TRUE(manifest.has_value()) << manifestText.toStdString();
    ASSERT_EQ(manifest->size(), 2u);
    for (const vorn::IndexManifestEntry& e : *manifest) {
        const QString name = e.FileUrl.section('/', -1);
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(name == "big.pak" || name == "mid.pak");
        const QByteArray indexBytes = ReadFile(files + "/" + name + ".vornidx");
        const vorn::IndexResult index = vorn::ParseChunkIndex(indexBytes);
        ASSERT_TRUE(index.Ok()) << index.Detail.toStdString();
        EXPECT_EQ(DigestToHex(index.Index->FileMD5).toLower(), Md5Of(content.at(name)));
        EXPECT_EQ(vorn::IndexHeadDigest(indexBytes, *index.Index), e.HeadDigest);
        EXPECT_EQ(index.Index->HeadSize(), e.HeadSize);
        // The chunks are the file's: chunked again here, they give the same index.
        TMD5Digest md5{};
        auto chunks = vorn::ChunkFile(files + "/" + name, &md5);
        ASSERT_TRUE(chunks.has_value());
        EXPECT_EQ(vorn::WriteChunkIndex(*chunks), indexBytes);
        // Named by the list's own URL for the file, as the downloaders look it up.
        EXPECT_TRUE(ReadFile(page).contains((e.FileUrl + ";" + Md5Of(content.at(name))).toUtf8()));
    }
    const QByteArray mirrorsFile = ReadFile(page + ".mirrors");
    const auto set = vorn::ParseMirrorsFile(mirrorsFile);
    ASSERT_TRUE(set.has_value()) << mirrorsFile.toStdString();
    EXPECT_TRUE(set->Mirrors.isEmpty());
    EXPECT_EQ(set->IndexesDigest, vorn::IndexManifestDigest(manifestText));
    QByteArray covered;
    const std::vector<vorn::PublisherKey> keys{{key.Public, vorn::KeyIdOf(key.Public)}};
    EXPECT_EQ(vorn::VerifyList(ReadFile(page), ReadFile(page + ".sig"), keys,
                               QDateTime::currentDateTimeUtc(), nullptr, nullptr, &covered),
              vorn::SignatureVerdict::Valid);
    EXPECT_EQ(covered, vorn::MirrorsFileDigest(mirrorsFile));

    // Published again, the same bytes give the same indexes; without indexes the manifest
    // goes, and with it the mirrors file that only named it.
    const QByteArray bigIndex = ReadFile(files + "/big.pak.vornidx");
    ASSERT_EQ(Vorn(args).Exit, 0);
    EXPECT_EQ(ReadFile(files + "/big.pak.vornidx"), bigIndex);
    EXPECT_EQ(ReadFile(page + ".indexes"), manifestText);
    const Result without = Vorn(args + QStringList{"--no-indexes"});
    ASSERT_EQ(without.Exit, 0) << without.Err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(page + ".indexes"));
    EXPECT_FALSE(QFileInfo::exists(page + ".mirrors"));
    EXPECT_EQ(vorn::VerifyList(ReadFile(page), ReadFile(page + ".sig"), keys,
                               QDateTime::currentDateTimeUtc(), nullptr, nullptr, &covered),
              vorn::SignatureVerdict::Valid);
    EXPECT_TRUE(covered.isEmpty());
}

// Doctor fetches every index the manifest names and says which is missing, damaged or
// made for another version of its file; with --deep, whether its chunks are the file's.
TEST_F(CliTest, DoctorFindsAMissingDamagedOrStaleIndex) {
    const QString files = dir.filePath("site/files");
    ASSERT_TRUE(QDir().mkpath(files));
    const QByteArray big = RandomBytes(2'200'000, 91);
    const QByteArray small = RandomBytes(5000, 92);
    ASSERT_TRUE(WriteFile(files + "/big.pak", big));
    ASSERT_TRUE(WriteFile(files + "/small.pak", small));
    const QString page = dir.filePath("list.html");
    ASSERT_EQ(Vorn({"publish", files, "--base", server.BaseUrl() + "/files", "--out", page}).Exit,
              0);
    server.SetFileRoot(dir.filePath("site"));
    server.SetContent(NoticePagePath, "<html><body>notice</body></html>", "text/html");
    const QByteArray listPath = DownloadListPath;
    const QByteArray list = ReadFile(page);
    const QByteArray manifest = ReadFile(page + ".indexes");
    const QByteArray mirrors = ReadFile(page + ".mirrors");
    const QByteArray index = ReadFile(files + "/big.pak.vornidx");

    // A newer big.pak listed, its index not made again.
    QByteArray newer = big;
    newer[1'000'000] = char(~newer[1'000'000]);
    const QByteArray newerList =
        QByteArray(list).replace(Md5Of(big).toUtf8(), Md5Of(newer).toUtf8());
    // An index of other bytes claiming to be big.pak's, named by the manifest: only its
    // chunks tell.
    vorn::ChunkIndexBuilder builder;
    const QByteArray other = RandomBytes(big.size(), 93);
    builder.Add(other.constData(), std::size_t(other.size()));
    vorn::ChunkIndex forged = builder.Finish();
    const auto md5 = MD5OfFile(files + "/big.pak");
    ASSERT_TRUE(md5.has_value());
    forged.FileMD5 = *md5;
    const QByteArray forgedIndex = vorn::WriteChunkIndex(forged);
    const QByteArray forgedManifest =
        vorn::WriteIndexManifest({{server.BaseUrl() + "/files/big.pak",
                                   vorn::IndexHeadDigest(forgedIndex, forged), forged.HeadSize()}});
    auto mirrorsNaming = [&](const QByteArray& m) {
        return vorn::WriteMirrorsFile(
            {server.BaseUrl() + "/files", {}, std::nullopt, vorn::IndexManifestDigest(m)});
    };

    const struct {
        const char* name;
        QByteArray list, manifest, mirrors, index, file;
        bool deep;
        int exit;
        const char* said;
    } cases[] = {
        {"as published", list, manifest, mirrors, index, big, false, 0, "indexes "},
        {"as published, downloaded", list, manifest, mirrors, index, big, true, 0,
         "all 2 entries pass"},
        {"the index gone", list, manifest, mirrors, {}, big, false, 1, "index: missing (HTTP 404"},
        {"the index cut short", list, manifest, mirrors, index.left(index.size() / 2), big, false,
         1, "index: damaged: truncated"},
        {"the file and list newer than the index", newerList, manifest, mirrors, index, newer,
         false, 1, "index: stale: made for another version of the file"},
        {"an index of other chunks", list, forgedManifest, mirrorsNaming(forgedManifest),
         forgedIndex, big, false, 0, "all 2 entries pass"},
        {"an index of other chunks, downloaded", list, forgedManifest,
         mirrorsNaming(forgedManifest), forgedIndex, big, true, 1,
         "index: stale: its chunks are not the file's"},
        {"another manifest than the mirrors file names", list, forgedManifest, mirrors, index, big,
         false, 1, "FAIL: not the one the mirrors file names"},
        {"the manifest gone",
         list,
         {},
         mirrors,
         index,
         big,
         false,
         1,
         "FAIL: the mirrors file names an index manifest, and it is not served"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetContent(listPath, c.list, "text/html");
        server.SetContent(listPath + ".mirrors", c.mirrors);
        if (c.manifest.isEmpty())
            server.RemoveContent(listPath + ".indexes");
        else
            server.SetContent(listPath + ".indexes", c.manifest);
        QFile::remove(files + "/big.pak.vornidx");
        if (!c.index.isEmpty()) {
            ASSERT_TRUE(WriteFile(files + "/big.pak.vornidx", c.index));
        }
        ASSERT_TRUE(WriteFile(files + "/big.pak", c.file));
        QStringList args{"doctor", "--server", server.BaseUrl()};
        if (c.deep)
            args.append("--deep");
        const Result r = Vorn(args);
        EXPECT_EQ(r.Exit, c.exit) << r.Out.toStdString() << r.Err.toStdString();
        EXPECT_TRUE(r.Out.contains(c.said)) << r.Out.toStdString();
    }
}

TEST_F(CliTest, DoctorChecksEachMirrorForTheSameSizesAndDigests) {
    const QByteArray a = RandomBytes(4000, 71);
    const QByteArray b = RandomBytes(3000, 72);
    Publish({{"a.pak", a}, {"b.pak", b}});
    LoopbackServer mirror;
    ASSERT_TRUE(mirror.Start());
    server.SetContent(
        QByteArray(DownloadListPath) + ".mirrors",
        vorn::WriteMirrorsFile({server.BaseUrl() + "/dl", {mirror.BaseUrl() + "/dl"}}));
    QByteArray forged = b;
    forged[10] = char(~forged[10]);
    const struct {
        const char* name;
        QByteArray a, b; // what the mirror serves
        bool deep;
        int exit;
        const char* said;
    } cases[] = {
        {"the same files", a, b, false, 0, "all 2 entries pass"},
        {"the same files, downloaded", a, b, true, 0, "all 2 entries pass"},
        {"another size", a + "x", b, false, 1, "size: 4001 bytes here, 4000 on the list's server"},
        {"other bytes of the same size", a, forged, false, 0, "all 2 entries pass"},
        {"other bytes, downloaded", a, forged, true, 1, "MISMATCH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mirror.SetContent("/dl/a.pak", c.a);
        mirror.SetContent("/dl/b.pak", c.b);
        QStringList args{"doctor", "--server", server.BaseUrl()};
        if (c.deep)
            args.append("--deep");
        const Result r = Vorn(args);
        EXPECT_EQ(r.Exit, c.exit) << r.Out.toStdString() << r.Err.toStdString();
        const QString mirrorLine = r.Lines().filter("mirror " + mirror.BaseUrl()).join("\n");
        EXPECT_FALSE(mirrorLine.isEmpty()) << r.Out.toStdString();
        EXPECT_TRUE(r.Out.contains(c.said)) << r.Out.toStdString();
    }
    // With the publisher's key, a mirrors file its signature does not cover fails.
    const vorn::KeyPair key = vorn::GenerateKeyPair();
    const QByteArray listPath = DownloadListPath;
    vorn::HttpClient http;
    const QByteArray page = http.Get(server.BaseUrl() + listPath).Body;
    server.SetContent(listPath + ".sig",
                      vorn::SignList(page, key, std::nullopt, vorn::ListSerial{1, "p"}));
    const Result unsigned_ = Vorn({"doctor", "--server", server.BaseUrl(), "--key",
                                   QString::fromLatin1(key.Public.toBase64())});
    EXPECT_EQ(unsigned_.Exit, 1) << unsigned_.Out.toStdString();
    EXPECT_TRUE(unsigned_.Out.contains("FAIL: mirrors not used: the list's signature does not "
                                       "cover the mirrors file"))
        << unsigned_.Out.toStdString();

    server.SetContent(QByteArray(DownloadListPath) + ".mirrors", "vorn-mirrors 1\n");
    const Result broken = Vorn({"doctor", "--server", server.BaseUrl()});
    EXPECT_EQ(broken.Exit, 1) << broken.Out.toStdString();
    EXPECT_TRUE(broken.Out.contains("FAIL: mirrors not used: the mirrors file is damaged"))
        << broken.Out.toStdString();
}

// Doctor judges the names as the downloaders save them: decoded, and by the same rules.
TEST_F(CliTest, DoctorChecksTheDecodedNames) {
    const QByteArray content = RandomBytes(3'000, 80);
    const struct {
        QString path;    // as listed, below /dl/
        QString entry;   // the table's first column: a refused name as listed
        QString verdict; // at the end of the row
    } cases[] = {
        {"%E4%B8%AD%E6%96%87%20%E5%90%8D%E5%AD%97.pak", "中文 名字.pak", "ok"},
        {"..%2Fup.bin", "..%2Fup.bin",
         "FAIL: the downloaders refuse to save it: the name holds a "
         "path separator"},
        {"%FF.bin", "%FF.bin",
         "FAIL: the downloaders refuse to save it: the name does not "
         "decode to UTF-8"},
        {"a%09b.bin", "a%09b.bin",
         "FAIL: the downloaders refuse to save it: the name holds a "
         "control character"},
#ifdef Q_OS_WIN
        // There it is the running program's own name too, which is refused first.
        {"vorn%2Eexe", "vorn%2Eexe",
         "FAIL: the downloaders refuse to save it: the name of their settings file or of "
         "the program"},
#else
        {"vorn%2Eexe", "vorn.exe",
         "FAIL: the downloaders refuse to save it: the name of the "
         "downloaders themselves"},
#endif
    };
    QStringList entries;
    for (const auto& c : cases) {
        server.SetContent("/dl/" + c.path.toUtf8(), content);
        entries.append(server.BaseUrl() + "/dl/" + c.path + ";" + Md5Of(content));
    }
    server.SetContent(DownloadListPath, entries.join('|').toUtf8(), "text/html");
    server.SetContent(NoticePagePath, "<html>notice</html>", "text/html; charset=utf-8");
    const Result r = Vorn({"doctor", "--server", server.BaseUrl()});
    EXPECT_EQ(r.Exit, 1) << r.Out.toStdString();
    const QStringList lines = r.Lines();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto row = std::find_if(lines.begin(), lines.end(), [&](const QString& l) {
            return l.startsWith(c.entry + "  ");
        });
        ASSERT_NE(row, lines.end()) << r.Out.toStdString();
        EXPECT_TRUE(row->endsWith(c.verdict)) << row->toStdString();
    }
}

// A real Apache 2.4 (the Debian package's binary, with a configuration of its own on
// loopback): it answers the HEAD of an empty file without a Content-Length, and the
// ranged GET with a 200 of length 0. vorn get completes it and doctor passes it with a
// note.
TEST_F(CliTest, GetAndDoctorAgainstApacheServingAnEmptyFile) {
    const QString apache = QStandardPaths::findExecutable(
        QStringLiteral("apache2"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    const QString modules = QStringLiteral("/usr/lib/apache2/modules");
    if (apache.isEmpty() || !QFileInfo::exists(modules + "/mod_mpm_event.so"))
        GTEST_SKIP() << "apache2 is not installed (scripts/install-deps.sh installs apache2-bin)";

    // Apache may serve as another user: its folders must be readable by all.
    const QString root = dir.filePath("apache");
    const QString www = root + "/www";
    ASSERT_TRUE(QDir().mkpath(www + "/files") && QDir().mkpath(www + "/activity/ahtml/download"));
    const QByteArray data = RandomBytes(20'000, 50);
    ASSERT_TRUE(WriteFile(www + "/files/empty.bin", {}));
    ASSERT_TRUE(WriteFile(www + "/files/data.bin", data));
    ASSERT_TRUE(WriteFile(www + "/activity/ahtml/download/download.html", "<html>notice</html>"));
    for (QString folder = www; folder.startsWith(dir.path()); folder = QFileInfo(folder).path())
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                          QFile::ExeGroup);
    for (const QString& sub : {www + "/files", www + "/activity", www + "/activity/ahtml",
                               www + "/activity/ahtml/download"})
        QFile::setPermissions(sub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                       QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                       QFile::ExeGroup);

    LoopbackServer probe; // a free port for Apache
    ASSERT_TRUE(probe.Start());
    const quint16 port = probe.Port();
    probe.Stop();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    ASSERT_TRUE(WriteFile(www + DownloadListPath, (base + "/files/empty.bin;" + Md5Of({}) + "|" +
                                                   base + "/files/data.bin;" + Md5Of(data))
                                                      .toUtf8()));
    const QString config = root + "/httpd.conf";
    ASSERT_TRUE(
        WriteFile(config, QStringLiteral("ServerRoot %1\n"
                                         "DefaultRuntimeDir %1\n"
                                         "PidFile %1/httpd.pid\n"
                                         "ErrorLog %1/error.log\n"
                                         "Listen 127.0.0.1:%2\n"
                                         "ServerName 127.0.0.1\n"
                                         "LoadModule mpm_event_module %3/mod_mpm_event.so\n"
                                         "LoadModule authz_core_module %3/mod_authz_core.so\n"
                                         "DocumentRoot %1/www\n"
                                         "<Directory %1/www>\n"
                                         "  Require all granted\n"
                                         "</Directory>\n")
                              .arg(root)
                              .arg(port)
                              .arg(modules)
                              .toUtf8()));
    QProcess httpd;
    httpd.start(apache, {"-f", config, "-DFOREGROUND"});
    ASSERT_TRUE(httpd.waitForStarted(10000));
    const bool up = WaitUntil(
        [&] { return vorn::HttpClient().Get(base + DownloadListPath).Outcome.Ok(); }, 20s);
    if (!up) {
        httpd.kill();
        httpd.waitForFinished();
        FAIL() << "Apache did not answer: " << ReadFile(root + "/error.log").toStdString();
    }

    const Result got = Vorn({"get", "--server", base, "--dir", save});
    EXPECT_EQ(got.Exit, 0) << got.Out.toStdString() << got.Err.toStdString();
    EXPECT_TRUE(QFileInfo(save + "/empty.bin").isFile());
    EXPECT_EQ(QFileInfo(save + "/empty.bin").size(), 0);
    EXPECT_EQ(Saved("data.bin"), data);

    const Result doctor = Vorn({"doctor", "--server", base});
    EXPECT_EQ(doctor.Exit, 0) << doctor.Out.toStdString();
    // The pattern matches a whole line.
    EXPECT_TRUE(doctor.Lines().contains(QRegularExpression(
        QStringLiteral("empty.bin +0 +empty +- +ok \\(note: HEAD: no Content-Length.*"))))
        << doctor.Out.toStdString();

    httpd.terminate();
    if (!httpd.waitForFinished(10000)) {
        httpd.kill();
        httpd.waitForFinished();
    }
}

// One language per run: the locale decides (LC_ALL, else LC_MESSAGES, else LANG): any
// zh* is Chinese, everything else English, and nothing of the other language slips in.
TEST_F(CliTest, TheLocaleChoosesOneLanguageForTheWholeRun) {
    Publish({{"a.pak", RandomBytes(5'000, 98)}});
    LoopbackServer gone;
    ASSERT_TRUE(gone.Start());
    const QString dead = gone.BaseUrl();
    gone.Stop();
    const QString list = server.BaseUrl() + DownloadListPath;
    const QString deadList = dead + DownloadListPath;
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> env;
        QStringList lines;   // of a run that completes, after the folder's line
        QString listFailure; // on standard error
        QString usage;       // the help's first line
    } cases[] = {
        {"zh_CN",
         {{"LANG", "zh_CN.UTF-8"}},
         {"a.pak：已完成", "a.pak：校验通过", "结束：1 个文件已完整并通过校验"},
         "无法获取下载列表 " + deadList + "：无法连接服务器",
         "用法：vorn get [选项] [URL]"},
        {"zh_TW through LC_ALL",
         {{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "zh_TW.UTF-8"}},
         {"a.pak：已完成", "a.pak：校验通过", "结束：1 个文件已完整并通过校验"},
         "无法获取下载列表 " + deadList + "：无法连接服务器",
         "用法：vorn get [选项] [URL]"},
        {"C over zh_CN",
         {{"LANG", "zh_CN.UTF-8"}, {"LC_ALL", "C"}},
         {"a.pak: completed", "a.pak: digest ok", "done: 1 file complete and verified"},
         "cannot load the list " + deadList + ": cannot connect to the server",
         "Usage: vorn get [options] [URL]"},
        {"de_DE",
         {{"LANG", "de_DE.UTF-8"}},
         {"a.pak: completed", "a.pak: digest ok", "done: 1 file complete and verified"},
         "cannot load the list " + deadList + ": cannot connect to the server",
         "Usage: vorn get [options] [URL]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("LC_ALL");
        env.remove("LC_MESSAGES");
        for (const auto& [name, value] : c.env)
            env.insert(name, value);
        QDir(save).removeRecursively();
        const Result r = Vorn({"get", "--server", server.BaseUrl(), "--dir", save}, env);
        EXPECT_EQ(r.Exit, 0) << r.Out.toStdString();
        EXPECT_EQ(r.Lines().mid(2), c.lines);
        // Nothing but the address, the folder and the names is in another alphabet.
        QString rest = QString::fromUtf8(r.Out)
                           .remove(list)
                           .remove(QDir::toNativeSeparators(save))
                           .remove("a.pak");
        if (c.lines.front().contains(QStringLiteral("："))) {
            EXPECT_FALSE(rest.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}"))))
                << rest.toStdString();
        }
        const Result failed = Vorn({"get", "--server", dead, "--dir", save}, env);
        EXPECT_EQ(failed.Exit, 3);
        EXPECT_EQ(QString::fromUtf8(failed.Err), c.listFailure + "\n");
        const Result help = Vorn({"help", "get"}, env);
        EXPECT_EQ(help.Lines().value(0), c.usage);
    }
}

// ---------------------------------------------------------------------------------------
// Arguments

TEST(CliArguments, HelpAndUsageErrors) {
    EnglishLocale();
    const struct {
        QStringList args;
        int exit;
        const char* text; // on standard output for 0, standard error otherwise
    } cases[] = {
        {{"--help"}, 0, "publish"},
        {{"get", "--help"}, 0, "--retry-interval"},
        {{"publish", "--help"}, 0, "--recursive"},
        {{"doctor", "--help"}, 0, "--deep"},
        {{}, 2, "Commands:"},
        {{"fetch"}, 2, "unknown command 'fetch'"},
        {{"get", "--bogus"}, 2, "bogus"},
        {{"get", "--retries", "many"}, 2, "--retries"},
        {{"get", "--retry-interval", "0"}, 2, "--retry-interval"},
        {{"get", "--server", "ftp://example.com"}, 2, "http or https"},
        {{"get", "extra"}, 2, "http or https"}, // the list's address, and no address
        {{"get", "https://example.com", "extra"}, 2, "unexpected argument 'extra'"},
        {{"publish", "--base", "https://example.com"}, 2, "name one folder"},
        {{"publish", "."}, 2, "--base is required"},
        {{"publish", ".", "--base", "https://example.com/a b"}, 2, "--base must be"},
        {{"doctor", "--server", "not a url"}, 2, "http or https"},
        {{"doctor", "--ca-file", "/no/such/file"}, 2, "is not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Result r = Vorn(c.args);
        EXPECT_EQ(r.Exit, c.exit);
        EXPECT_TRUE((c.exit == 0 ? r.Out : r.Err).contains(c.text))
            << r.Out.toStdString() << r.Err.toStdString();
    }
}

// A publisher's patch that keeps a file's size: the next run knows the file from what the
// last one verified, fetches it anew at once and succeeds in one run; the file that did
// not change is neither asked for nor read.
TEST_F(CliTest, GetFetchesAFileChangedOnTheServerAtItsSizeInOneRun) {
    const QByteArray v1 = RandomBytes(120'000, 81);
    const QByteArray kept = RandomBytes(60'000, 82);
    QByteArray v2 = v1;
    v2[60'000] = char(v2[60'000] ^ 0x42);
    Publish({{"patched.pak", v1}, {"kept.pak", kept}});
    const Result first = Vorn(GetArgs());
    ASSERT_EQ(first.Exit, 0) << first.Out.toStdString() << first.Err.toStdString();

    Publish({{"patched.pak", v2}, {"kept.pak", kept}});
    const int keptRequests =
        server.CountRequests("GET", "/dl/kept.pak") + server.CountRequests("HEAD", "/dl/kept.pak");
    const Result again = Vorn(GetArgs());
    EXPECT_EQ(again.Exit, 0) << again.Out.toStdString() << again.Err.toStdString();
    EXPECT_EQ(Saved("patched.pak"), v2);
    EXPECT_EQ(Saved("kept.pak"), kept);
    EXPECT_TRUE(again.Lines().contains("patched.pak: completed")) << again.Out.toStdString();
    EXPECT_TRUE(again.Lines().contains("kept.pak: already complete")) << again.Out.toStdString();
    EXPECT_TRUE(again.Lines().contains("done: 2 files complete and verified"))
        << again.Out.toStdString();
    EXPECT_EQ(server.CountRequests("GET", "/dl/kept.pak") +
                  server.CountRequests("HEAD", "/dl/kept.pak"),
              keptRequests)
        << "a file verified by the last run was asked for";
}

} // namespace
