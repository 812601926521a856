// Time from launching a process to its window's first frame on the screen: DownloadVorn's
// window against a publisher that answers, one that is down and one that accepts and never
// answers, beside two peers measured in the same run: a bare Qt window of the same size (the
// toolkit's own floor) and the same window holding a web view (what a web engine costs).
//   bench_startup [ROUNDS]                 runs every case ROUNDS times (default 5), prints
//                                          the medians
//   bench_startup --child CASE [URL]       one launch; prints its seconds (used by the above)
// The launcher serves the publisher itself on loopback. Each launch is a new process, so
// every case pays for loading the libraries, as a player's launch does.
#include "LoopbackServer.h"
#include "uApplication.h"
#include "uIniFile.h"
#include "uServerConfig.h"
#include "ufrmMain.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A clock that every process on the machine shares.
qint64 MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Reports the time since the launch once the watched window has painted its first frame,
// then ends the process at once (a window still waiting for its publisher is not closed).
class FirstFrame : public QObject {
public:
    explicit FirstFrame(qint64 launchedNs) : launchedNs_(launchedNs) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // Runs once this paint has been handed to the window system.
            QTimer::singleShot(0, this, [this] {
                std::printf("%.4f\n", double(MonotonicNs() - launchedNs_) / 1e9);
                std::fflush(stdout);
                std::_Exit(0);
            });
        }
        return false;
    }

private:
    qint64 launchedNs_;
    bool seen_ = false;
};

int RunChild(int argc, char** argv, const std::string& kind, const QString& url) {
    const qint64 launched = qEnvironmentVariableIntValue("VORN_BENCH_LAUNCHED_MS") * 1'000'000LL +
                            qEnvironmentVariableIntValue("VORN_BENCH_LAUNCHED_NS");
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    TApplication app(argc, argv);
    FirstFrame watch(launched);
    QTemporaryDir dir;
    std::unique_ptr<QWidget> window;
    if (kind == "window") {
        TfrmMainOptions options;
        options.ServerUrl = url;
        options.IniFile = dir.filePath(QStringLiteral("DownloadVorn.ini"));
        WriteIniString(options.IniFile, QStringLiteral("Setting"), QStringLiteral("SavePath"),
                       dir.path() + QLatin1Char('/'));
        window = std::make_unique<TfrmMain>(options);
    } else {
        window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
        window->setFixedSize(490, 230);
        if (kind == "webview") {
            auto* view = new QWebEngineView(window.get());
            view->setGeometry(5, 22, 482, 160);
            view->setHtml(QStringLiteral("<p>notice</p>"));
        }
    }
    window->installEventFilter(&watch);
    window->show();
    return app.exec();
}

// A loopback port where nothing listens.
quint16 ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    quint16 port = 1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

struct Case {
    const char* label;
    const char* kind;
    QString url;
    bool limited; // DownloadVorn's own cases, held to the limit
    std::vector<double> seconds;
};

bool Launch(Case& c) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const qint64 now = MonotonicNs();
    env.insert(QStringLiteral("VORN_BENCH_LAUNCHED_MS"), QString::number(now / 1'000'000));
    env.insert(QStringLiteral("VORN_BENCH_LAUNCHED_NS"), QString::number(now % 1'000'000));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), QLatin1String(c.kind), c.url});
    if (!child.waitForFinished(60'000)) {
        child.kill();
        child.waitForFinished();
        std::fprintf(stderr, "%s: no window within 60 s\n%s", c.label,
                     child.readAllStandardError().constData());
        return false;
    }
    bool ok = false;
    const double s = QString::fromLatin1(child.readAllStandardOutput()).trimmed().toDouble(&ok);
    if (!ok || child.exitCode() != 0) {
        std::fprintf(stderr, "%s: the launch failed\n%s", c.label,
                     child.readAllStandardError().constData());
        return false;
    }
    c.seconds.push_back(s);
    return true;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--child")
        return RunChild(argc, argv, argv[2],
                        argc >= 4 ? QString::fromLocal8Bit(argv[3]) : QString());
    QCoreApplication app(argc, argv);
    const int rounds = argc >= 2 ? std::atoi(argv[1]) : 5;
    const double limit = qEnvironmentVariableIsSet("VORN_BENCH_STARTUP_LIMIT")
                             ? qEnvironmentVariable("VORN_BENCH_STARTUP_LIMIT").toDouble()
                             : 0.3;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: bench_startup [ROUNDS]\n");
        return 2;
    }

    // The publisher: a list of four files and a notice page, as the demo publisher serves.
    vorn::LoopbackServer up, silent;
    if (!up.Start() || !silent.Start()) {
        std::fprintf(stderr, "no loopback port\n");
        return 1;
    }
    QByteArray list;
    for (const char* name : {"setup.exe", "data1.pak", "data2.pak", "readme.txt"}) {
        up.SetContent(QByteArray("/files/") + name, QByteArray(4096, 'x'));
        list += up.BaseUrl().toUtf8() + "/files/" + name + ";" + QByteArray(32, '0') + "|";
    }
    list.chop(1);
    up.SetContent(DownloadListPath, list, "text/html");
    up.SetContent(NoticePagePath,
                  QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
                                 "<body><h1>欢迎来到 Vorn 世界</h1><p>本次更新包含新的地图。</p>"
                                 "</body></html>")
                      .toUtf8(),
                  "text/html; charset=utf-8");
    for (const char* path : {DownloadListPath, NoticePagePath})
        silent.SetFault(path, [](const vorn::ServerRequest&) {
            return vorn::ServerFault::Just(vorn::ServerFault::Kind::NeverAnswer);
        });

    std::vector<Case> cases = {
        {"DownloadVorn, publisher up", "window", up.BaseUrl(), true, {}},
        {"DownloadVorn, publisher down",
         "window",
         QStringLiteral("http://127.0.0.1:%1").arg(ClosedPort()),
         true,
         {}},
        {"DownloadVorn, publisher silent", "window", silent.BaseUrl(), true, {}},
        {"peer: bare Qt window", "plain", QString(), false, {}},
        {"peer: Qt window with a web view", "webview", QString(), false, {}},
    };
    // Round by round, so a slow moment of the machine falls on every case alike.
    for (int r = 0; r < rounds; ++r)
        for (Case& c : cases)
            if (!Launch(c))
                return 1;

    std::printf("launch to first frame of the window, median of %d rounds\n", rounds);
    bool within = true;
    for (const Case& c : cases) {
        const double m = Median(c.seconds);
        std::printf("  %-34s %6.3f s\n", c.label, m);
        within &= !c.limited || limit <= 0 || m < limit;
    }
    if (limit > 0)
        std::printf("DownloadVorn %s %.2f s in every case\n",
                    within ? "stays under" : "is NOT under", limit);
    return within ? 0 : 1;
}
