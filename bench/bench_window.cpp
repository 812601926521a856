// One whole download batch through the real window, timed from the click on the start
// button to the end-of-batch prompt, or with CHECK to the end of the digest checks.
//   bench_window SERVER_URL SAVE_DIR SPACING_MS [CHECK]
// Prints: wall seconds, CPU seconds of this process, progress redraws, redraws a second,
// and the longest time in milliseconds the UI thread went without turning its event loop
// (a timer asked for every 5 ms): a pause in drawing as the player would see it.
#include "WindowDriver.h"
#include "uApplication.h"
#include "uIniFile.h"
#include "ufrmMain.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    TApplication app(argc, argv);
    if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "CHECK")) {
        std::fprintf(stderr, "usage: bench_window SERVER_URL SAVE_DIR SPACING_MS [CHECK]\n");
        return 2;
    }
    const bool check = argc == 5;
    const QString save = QDir(QString::fromLocal8Bit(argv[2])).absolutePath() + QDir::separator();
    TfrmMainOptions options;
    options.ServerUrl = QString::fromLocal8Bit(argv[1]);
    options.IniFile = QDir(save).filePath(QStringLiteral("DownloadVorn.ini"));
    options.StartSpacing = std::chrono::milliseconds(std::atoi(argv[3]));
    options.OpenFile = [](const QString&) { return true; };
    options.ShowInFileManager = options.OpenFile;
    WriteIniString(options.IniFile, QStringLiteral("Setting"), QStringLiteral("SavePath"), save);

    vorn::MessageBoxAnswerer answerer;
    answerer.Queue(check); // without the check the batch ends at the prompt
    TfrmMain window(options);
    window.show();
    vorn::WaitUntil([&] { return !window.LoadingList(); }, std::chrono::seconds(30));
    if (window.Tasks().empty())
        return 1;
    auto* op = window.findChild<TImage*>(QStringLiteral("imgOP"));
    vorn::Wait(std::chrono::milliseconds(500));

    QElapsedTimer sinceTick;
    qint64 longestPause = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longestPause = std::max(longestPause, sinceTick.restart()); });
    const int redrawsBefore = window.ProgressRedraws();
    const double cpuBefore = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    vorn::Click(op);
    sinceTick.start();
    ticker.start(5);
    const int messages = check ? 2 : 1; // the prompt, then the check's result
    const bool done = vorn::WaitUntil([&] { return answerer.Texts().size() >= messages; },
                                      std::chrono::minutes(10));
    const double seconds = wall.elapsed() / 1000.0;
    const double cpu = CpuSeconds() - cpuBefore;
    const int redraws = window.ProgressRedraws() - redrawsBefore;
    ticker.stop();
    std::printf("%.3f %.3f %d %.1f %lld\n", seconds, cpu, redraws, redraws / seconds,
                static_cast<long long>(longestPause));
    return done ? 0 : 1;
}
