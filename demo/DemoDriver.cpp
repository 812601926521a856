// Runs one whole batch in the real window, as a player would, and saves a screenshot of
// each stage: ready, downloading, paused, checking, and the success message; then the
// window against a publisher that cannot be reached and, with --failing-server, against
// one where two files are missing.
//   VornDemoDriver --out SCREENSHOT_DIR --save DOWNLOAD_DIR [--server URL]
//                  [--failing-server URL]
// The installer is not opened: the driver prints which file the window asked to open.
#include "WindowDriver.h"
#include "uApplication.h"
#include "uDFile.h"
#include "uIniFile.h"
#include "ufrmMain.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLabel>
#include <QScreen>

#include <cstdio>
#include <thread>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace std::chrono_literals;

namespace {

int Fail(const char* stage) {
    std::fprintf(stderr, "demo driver: stuck at %s\n", stage);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
#ifndef Q_OS_WIN
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
    TApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("out"), QStringLiteral("Folder for the screenshots."),
                      QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("save"), QStringLiteral("Folder the files are downloaded to."),
                      QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("server"),
                      QStringLiteral("Publisher (default: the built-in one)."),
                      QStringLiteral("URL")});
    parser.addOption({QStringLiteral("failing-server"),
                      QStringLiteral("A publisher whose list names files it does not have."),
                      QStringLiteral("URL")});
    parser.process(app);
    const QDir out(parser.value(QStringLiteral("out")));
    const QString save =
        QDir(parser.value(QStringLiteral("save"))).absolutePath() + QDir::separator();
    if (!QDir().mkpath(out.path()) || !QDir().mkpath(save))
        return Fail("making the folders");

    TfrmMainOptions options;
    options.IniFile = QDir(save).filePath(QStringLiteral("DownloadVorn.ini"));
    WriteIniString(options.IniFile, QStringLiteral("Setting"), QStringLiteral("SavePath"), save);
    options.ServerUrl = parser.value(QStringLiteral("server"));
    QString opened;
    options.OpenFile = [&](const QString& file) {
        opened = file;
        return true;
    };
    options.ShowInFileManager = options.OpenFile;
    // The demo's files are checked in a blink: each check waits a little on its worker
    // before it starts, so the screenshot finds the check under way, as it is with a
    // game's files.
    options.JobStarting = [](TBatchJob job) {
        if (job == TBatchJob::Check)
            std::this_thread::sleep_for(700ms);
    };

    vorn::MessageBoxAnswerer answerer;
    TfrmMain window(options);
    window.show();
    vorn::WaitUntil([&] { return !window.LoadingList(); }, 30s);
    if (window.Tasks().empty())
        return Fail("loading the list (is the publisher running?)");
    auto* op = window.findChild<TImage*>(QStringLiteral("imgOP"));
    auto shot = [&](const char* name) {
        vorn::Screenshot(&window, out.filePath(QLatin1String(name)));
        std::printf("  %s\n", qPrintable(out.filePath(QLatin1String(name))));
    };
    int messages = 0;
    answerer.OnShown = [&](QWidget*) {
        // A message box is a window of its own: the whole screen shows it with the window.
        vorn::Wait(400ms); // let the box paint
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QString name = QStringLiteral("message-%1.png").arg(++messages);
            screen->grabWindow(0).save(out.filePath(name));
            std::printf("  %s\n", qPrintable(out.filePath(name)));
        }
    };

    // The notice page is shown once the web view has loaded it.
    auto noticeShown = [](TfrmMain& w) {
        auto* placeholder = w.findChild<QLabel*>(QStringLiteral("lblNotice"));
        return placeholder && !placeholder->isVisible();
    };
    std::printf("screenshots:\n");
    vorn::WaitUntil([&] { return noticeShown(window); }, 20s);
    vorn::Wait(500ms); // its picture
    shot("1-ready.png");

    auto progress = [&] {
        const TBatchProgress p = window.DownloadBatch().Progress();
        return p.TotalFileSize > 0 ? double(p.CurrentFileSize) / double(p.TotalFileSize) : 0.0;
    };
    vorn::Click(op);
    if (!vorn::WaitUntil([&] { return progress() > 0.3; }, 120s))
        return Fail("downloading");
    vorn::Wait(200ms);
    shot("2-downloading.png");

    vorn::Click(op); // pause
    vorn::Wait(500ms);
    shot("3-paused.png");

    vorn::Click(op); // continue; the prompt to check is answered OK
    if (!vorn::WaitUntil([&] { return op->Tag == 16 || op->Tag == 17; }, 180s))
        return Fail("finishing the downloads");
    // Half of the files checked, as the bar counts them.
    vorn::WaitUntil([&] { return window.DownloadBatch().FinishedMD5FileCount() >= 2; }, 60s);
    vorn::Wait(150ms);
    shot("4-checking.png");

    if (!vorn::WaitUntil([&] { return !opened.isEmpty(); }, 120s))
        return Fail("checking the files");
    // Boxes wait their turn: the success box may come just after the installer opens.
    const bool success = vorn::WaitUntil(
        [&] { return answerer.Texts().contains(QStringLiteral("MD5校验成功！")); }, 10s);

    // A failure as the player sees it: a publisher that cannot be reached. Nothing
    // listens on port 1 of the loopback address.
    TfrmMainOptions unreachable = options;
    unreachable.ServerUrl = QStringLiteral("http://127.0.0.1:1");
    unreachable.StartupFetchLimit = 2s;
    {
        TfrmMain failing(unreachable);
        failing.show();
        vorn::WaitUntil([&] { return !failing.LoadingList(); }, 10s);
        vorn::Wait(300ms); // the placeholder takes the notice's reason
        vorn::Screenshot(&failing, out.filePath(QStringLiteral("5-failure.png")));
        std::printf("  %s\n", qPrintable(out.filePath(QStringLiteral("5-failure.png"))));
    }

    // Files in trouble while another one transfers: the publisher's list names files it
    // does not have.
    if (parser.isSet(QStringLiteral("failing-server"))) {
        TfrmMainOptions broken = options;
        broken.ServerUrl = parser.value(QStringLiteral("failing-server"));
        const QString brokenSave = save + QStringLiteral("broken") + QDir::separator();
        QDir().mkpath(brokenSave);
        broken.IniFile = brokenSave + QStringLiteral("DownloadVorn.ini");
        WriteIniString(broken.IniFile, QStringLiteral("Setting"), QStringLiteral("SavePath"),
                       brokenSave);
        TfrmMain trouble(broken);
        trouble.show();
        vorn::WaitUntil([&] { return !trouble.LoadingList(); }, 30s);
        vorn::WaitUntil([&] { return noticeShown(trouble); }, 20s);
        vorn::Click(trouble.findChild<TImage*>(QStringLiteral("imgOP")));
        const bool troubled = vorn::WaitUntil(
            [&] {
                return trouble.StatusText().contains(QStringLiteral("2 个文件出错")) &&
                       trouble.StatusText().contains(QStringLiteral("/s"));
            },
            60s);
        vorn::Wait(1200ms); // a countdown that has moved on
        vorn::Screenshot(&trouble, out.filePath(QStringLiteral("6-files-in-trouble.png")));
        std::printf("  %s\n", qPrintable(out.filePath(QStringLiteral("6-files-in-trouble.png"))));
        if (!troubled)
            return Fail("showing two files in trouble");
    }
    std::printf("messages: %s\n", qPrintable(answerer.Texts().join(QStringLiteral(" / "))));
    std::printf("the window asked to open: %s\n", qPrintable(opened));
    return success ? 0 : 1;
}
