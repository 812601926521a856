// The window driven as a player would: clicks on its controls and answers to its message
// boxes, against a loopback publisher.
#include "LoopbackServer.h"
#include "MD5.h"
#include "WindowDriver.h"
#include "uApplication.h"
#include "uChunkIndex.h"
#include "uDFile.h"
#include "uEntry.h"
#include "uIndexManifest.h"
#include "uIniFile.h"
#include "uListSignature.h"
#include "uMirrors.h"
#include "uPieceMap.h"
#include "uPlayerWords.h"
#include "uServerConfig.h"
#include "uSingleInstance.h"
#include "uStatusLine.h"
#include "ufrmMain.h"

#include "support/TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#ifndef Q_OS_WIN
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#endif

#ifdef VORN_NOTICE_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineView>
#else
#include "uNoticeBrowser.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QImage>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <random>
#include <system_error>
#include <thread>

#ifdef VORN_NOTICE_WEBENGINE
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

// Readable window positions in GoogleTest's messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QPoint& p, std::ostream* os) {
    *os << '(' << p.x() << ", " << p.y() << ')';
}
QT_END_NAMESPACE

using namespace std::chrono_literals;
using vorn::LoopbackServer;
using vorn::ServerFault;
using vorn::ServerRequest;

using vorn::test::Md5Of;

namespace {

// A folder as the window writes it: native separators, and one at the end.
QString AsShown(const QString& folder) {
    return QDir::toNativeSeparators(folder) + QDir::separator();
}

struct ServedFile {
    QByteArray Name;
    QByteArray Content;
    bool ListWrongDigest = false;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(dir.isValid());
        save = dir.filePath("save") + "/";
        ASSERT_TRUE(QDir().mkpath(save));
        options.IniFile = dir.filePath("DownloadVorn.ini");
        WriteIniString(options.IniFile, "Setting", "SavePath", save);
        options.ServerUrl = server.BaseUrl();
        options.StartSpacing = 50ms;
        options.StartupFetchLimit = 3s;
        options.ConfigureTask = [this](DFile& task) {
            vorn::HttpSettings s;
            s.ConnectTimeout = 2s;
            s.ReadTimeout = 2s;
            task.SetHttpSettings(s);
        };
        options.OpenFile = [this](const QString& file) {
            opened.append(file);
            return true;
        };
        options.ShowInFileManager = [this](const QString& file) {
            shown.append(file);
            return true;
        };
        options.PickFolder = [this](QWidget*, const QString& caption, const QString&) {
            pickerCaptions.append(caption);
            return nextPick;
        };
    }

    void Serve(const std::vector<ServedFile>& files) {
        QByteArray list;
        for (const auto& f : files) {
            server.SetContent("/files/" + f.Name, f.Content);
            const QString digest = f.ListWrongDigest ? QString(32, '0') : Md5Of(f.Content);
            list += (server.BaseUrl() + "/files/" + f.Name + ";" + digest + "|\r\n").toUtf8();
        }
        server.SetContent(DownloadListPath, list, "text/html");
    }

    // Makes and shows the window; it returns at once, the list still on its way.
    void OpenNoWait() {
        options.RetryInterval = retryInterval;
        window = std::make_unique<TfrmMain>(options);
        window->show();
        op = window->findChild<TImage*>("imgOP");
        bar = window->findChild<TProgressBar*>("pbMain");
        ASSERT_TRUE(op && bar);
    }

    // Makes and shows the window, then waits until its list has come (or failed).
    void Open() {
        ASSERT_NO_FATAL_FAILURE(OpenNoWait());
        ASSERT_TRUE(vorn::WaitUntil([&] { return !window->LoadingList(); }, 30s));
    }

    bool WaitMessage(const QString& text, std::chrono::milliseconds limit = 30s) {
        return vorn::WaitUntil([&] { return answerer.Texts().contains(text); }, limit);
    }

    int Gets(const QByteArray& name) { return server.CountRequests("GET", "/files/" + name); }

#ifdef VORN_NOTICE_WEBENGINE
    // The web view of the notice page, made once the window is on the screen.
    QWebEngineView* NoticeView() {
        QWebEngineView* view = nullptr;
        EXPECT_TRUE(vorn::WaitUntil(
            [&] { return (view = window->findChild<QWebEngineView*>("wbMain")) != nullptr; }, 20s));
        return view;
    }

    // Runs a script in the notice page as the view holds it and returns its value.
    QVariant RunScript(const QString& script) {
        QWebEngineView* view = NoticeView();
        if (!view)
            return {};
        QVariant result;
        bool done = false;
        view->page()->runJavaScript(script, [&](const QVariant& v) {
            result = v;
            done = true;
        });
        EXPECT_TRUE(vorn::WaitUntil([&] { return done; }, 10s)) << script.toStdString();
        return result;
    }

    // The notice's text as the view shows it.
    QString NoticeText() {
        return RunScript("document.body ? document.body.innerText : ''").toString();
    }
#else
    // The text browser of the notice page, made once the window is on the screen.
    TNoticeBrowser* NoticeView() {
        TNoticeBrowser* view = nullptr;
        EXPECT_TRUE(vorn::WaitUntil(
            [&] { return (view = window->findChild<TNoticeBrowser*>("wbMain")) != nullptr; }, 20s));
        return view;
    }

    // The notice's text as the view shows it; empty while it shows none.
    QString NoticeText() {
        TNoticeBrowser* view = NoticeView();
        return view && view->isVisible() ? view->toPlainText() : QString();
    }
#endif

    LoopbackServer server;
    QTemporaryDir dir;
    QString save;
    TfrmMainOptions options;
    // The window's time, for tests that set options.Clock to it: spacings and retries
    // then happen only when the test moves it.
    vorn::ManualClock clock;
    std::chrono::milliseconds retryInterval{10s};
    QStringList opened, shown, pickerCaptions;
    QString nextPick;
    vorn::MessageBoxAnswerer answerer;
    std::unique_ptr<TfrmMain> window;
    TImage* op = nullptr;
    TProgressBar* bar = nullptr;
};

const QString AskCheck = QStringLiteral("下载完成！是否进行MD5校验？");
const QString CheckOk = QStringLiteral("MD5校验成功！");
const QString CheckFailed = QStringLiteral("有些文件MD5校验失败，需重新下载！");

TEST_F(WindowTest, WholeBatchEndsWithSuccessAndOpensTheInstaller) {
    const std::vector<ServedFile> files = {{"data.pak", vorn::test::RandomBytes(700'000, 1)},
                                           {"setup.exe", vorn::test::RandomBytes(300'000, 2)},
                                           {"readme.txt", "read me"}};
    Serve(files);
    Open();
    ASSERT_EQ(window->Tasks().size(), 3u);
    EXPECT_EQ(op->Tag, 11);
    vorn::Click(op);
    EXPECT_EQ(op->Tag, 12) << "the button shows pause";
    ASSERT_TRUE(WaitMessage(CheckOk));
    ASSERT_TRUE(vorn::WaitUntil([&] { return !opened.isEmpty(); }, 5s));

    EXPECT_EQ(answerer.Texts(), QStringList({AskCheck, CheckOk}));
    EXPECT_EQ(answerer.Captions(), QStringList({"完成", "完成"}));
    EXPECT_EQ(opened, QStringList({save + "setup.exe"}));
    EXPECT_TRUE(shown.isEmpty());
    for (const auto& f : files)
        EXPECT_EQ(vorn::test::ReadFile(save + f.Name), f.Content) << f.Name.toStdString();
    EXPECT_EQ(op->Tag, 10);
    EXPECT_TRUE(op->isEnabled());
    for (const auto& t : window->Tasks())
        EXPECT_FALSE(t->HasFinished()) << "a batch's end clears every task";
}

// The system may refuse a thread whenever the batch asks for one: the jobs wait in its
// queue, and the batch still ends with every file whole.
TEST_F(WindowTest, StartsThatGetNoThreadAreTriedAgainAndTheBatchCompletes) {
    const struct {
        const char* name;
        std::function<bool(int creation)> refuse;
        bool acceptCheck;
        int leastRefused; // the first asks, before any thread runs
    } cases[] = {
        {"the first three", [](int n) { return n <= 3; }, true, 3},
        {"every other, with the check", [](int n) { return n % 2 == 1; }, true, 1},
        {"every other, the installer alone", [](int n) { return n % 2 == 1; }, false, 1},
    };
    const std::vector<ServedFile> files = {{"data.pak", vorn::test::RandomBytes(500'000, 31)},
                                           {"setup.exe", vorn::test::RandomBytes(200'000, 32)},
                                           {"readme.txt", "read me"}};
    Serve(files);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(save).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(save));
        opened.clear();
        int creations = 0, refused = 0;
        options.StartThread = [&](std::function<void()> job) {
            if (c.refuse(++creations)) {
                ++refused;
                throw std::system_error(EAGAIN, std::generic_category(), "no thread");
            }
            return std::thread(std::move(job));
        };
        Open();
        answerer.Queue(c.acceptCheck);
        vorn::Click(op);
        EXPECT_EQ(op->Tag, 12) << "the button shows pause";
        if (c.acceptCheck) {
            ASSERT_TRUE(WaitMessage(CheckOk));
        }
        ASSERT_TRUE(vorn::WaitUntil([&] { return !opened.isEmpty(); }, 30s));
        EXPECT_EQ(opened, QStringList({save + "setup.exe"}));
        for (const auto& f : files)
            EXPECT_EQ(vorn::test::ReadFile(save + f.Name), f.Content) << f.Name.toStdString();
        EXPECT_GE(refused, c.leastRefused);
        EXPECT_GE(creations - refused, 1);
        window.reset();
        answerer.Reset();
    }
}

// While no thread can be had the window stays usable: the list waits for one, a start
// can be paused, no request goes out, and a later start completes.
TEST_F(WindowTest, WithoutThreadsTheButtonStillPausesAndALaterStartCompletes) {
    const QByteArray content = vorn::test::RandomBytes(300'000, 33);
    Serve({{"a.pak", content}});
    bool refuseAll = true;
    int refused = 0;
    options.StartThread = [&](std::function<void()> job) {
        if (refuseAll) {
            ++refused;
            throw std::system_error(EAGAIN, std::generic_category(), "no thread");
        }
        return std::thread(std::move(job));
    };
    options.Clock = &clock;
    ASSERT_NO_FATAL_FAILURE(OpenNoWait());
    EXPECT_TRUE(window->LoadingList()) << "the list waits for a thread";
    vorn::Click(op); // the list on its way serves the start
    EXPECT_EQ(op->Tag, 12);
    const int refusedAtStart = refused;
    EXPECT_GE(refusedAtStart, 1);
    const QString stalled = QStringLiteral("系统无法创建新线程，正在等待并自动重试");
    EXPECT_EQ(window->StatusText(), stalled) << "a start that cannot move says why";
    clock.Advance(49ms);
    EXPECT_EQ(refused, refusedAtStart) << "asked again before the spacing";
    clock.Advance(1ms);
    clock.Advance(100ms);
    EXPECT_EQ(refused, refusedAtStart + 3) << "a thread is asked for at each spacing";
    vorn::Click(op); // pause: the list itself waits for a thread, so nothing is half done
    EXPECT_EQ(op->Tag, 10);
    const int refusedAtPause = refused;
    clock.Advance(300ms); // six spacings
    EXPECT_EQ(refused, refusedAtPause) << "a pause ends the tries";
    EXPECT_NE(window->StatusText(), stalled) << "nothing waits for a thread any more";
    EXPECT_EQ(server.CountRequests("GET", DownloadListPath), 0);
    EXPECT_EQ(server.CountRequests("HEAD", "/files/a.pak"), 0);

    refuseAll = false;
    vorn::Click(op);
    ASSERT_TRUE(WaitMessage(CheckOk));
    EXPECT_EQ(vorn::test::ReadFile(save + "a.pak"), content);
}

TEST_F(WindowTest, BadDigestDeletesTheFileAndTheNextStartFetchesOnlyIt) {
    Serve({{"setup.exe", vorn::test::RandomBytes(200'000, 3)},
           {"data.pak", vorn::test::RandomBytes(400'000, 4), true},
           {"more.pak", vorn::test::RandomBytes(100'000, 5)}});
    Open();
    vorn::Click(op);
    ASSERT_TRUE(WaitMessage(CheckFailed));
    ASSERT_TRUE(vorn::WaitUntil([&] { return op->isEnabled(); }, 5s));
    EXPECT_FALSE(QFileInfo::exists(save + "data.pak"));
    EXPECT_TRUE(QFileInfo::exists(save + "setup.exe"));
    EXPECT_EQ(op->Tag, 10);
    EXPECT_TRUE(opened.isEmpty());

    const int setupGets = Gets("setup.exe"), moreGets = Gets("more.pak"),
              dataGets = Gets("data.pak");
    answerer.Queue(false); // decline the check this time
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil([&] { return answerer.Texts().size() >= 3; }, 30s));
    EXPECT_EQ(answerer.Texts()[2], AskCheck);
    EXPECT_EQ(Gets("data.pak"), dataGets + 1);
    EXPECT_EQ(server.CountRequests("HEAD", "/files/setup.exe"), 1)
        << "finished files get no worker";
    EXPECT_EQ(Gets("setup.exe"), setupGets);
    EXPECT_EQ(Gets("more.pak"), moreGets);
    // Declined: the installer is still checked before it is opened, and it is good.
    ASSERT_TRUE(vorn::WaitUntil([&] { return !opened.isEmpty(); }, 10s));
    EXPECT_EQ(opened, QStringList({save + "setup.exe"}));
}

TEST_F(WindowTest, InstallerWithABadDigestIsNeverOpened) {
    Serve({{"setup.exe", vorn::test::RandomBytes(100'000, 6), true}});
    Open();
    answerer.Queue(false); // no check: the installer is checked on its own
    vorn::Click(op);
    ASSERT_TRUE(WaitMessage(CheckFailed));
    ASSERT_TRUE(vorn::WaitUntil([&] { return op->isEnabled(); })) << "the batch ended";
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(save + "setup.exe"));
    EXPECT_TRUE(op->isEnabled());
    EXPECT_EQ(op->Tag, 10);
}

// The installer checked on its own (the player declined the check): while that check
// runs the folder cannot change, and the file opened is the file that was checked.
TEST_F(WindowTest, FolderStaysWhileTheInstallerAloneIsChecked) {
    Serve({{"setup.exe", vorn::test::RandomBytes(200'000, 34)}});
    // The installer's check waits until the test lets it go.
    auto checkWaiting = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    struct Release {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Release() { *flag = true; }
    } releaseOnExit{release};
    options.JobStarting = [checkWaiting, release](TBatchJob job) {
        if (job != TBatchJob::InstallerCheck)
            return;
        *checkWaiting = true;
        while (!*release)
            std::this_thread::sleep_for(5ms);
    };
    Open();
    auto* label = window->findChild<TPathButton*>("lblSelectSavePath");
    auto* box = window->findChild<QLineEdit*>("txtCurDir");
    answerer.Queue(false);
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil([&] { return checkWaiting->load(); }, 30s));

    EXPECT_FALSE(label->isEnabled()) << "no folder change while the installer is checked";
    nextPick = dir.filePath("Other");
    vorn::Click(label);
    EXPECT_TRUE(pickerCaptions.isEmpty()) << "the folder picker cannot open";
    EXPECT_EQ(box->text(), QDir::toNativeSeparators(save)); // shown as the system writes it
    EXPECT_EQ(window->Tasks()[0]->FileName, save + "setup.exe");
    EXPECT_TRUE(opened.isEmpty()) << "not opened before its check";

    *release = true;
    ASSERT_TRUE(vorn::WaitUntil([&] { return !opened.isEmpty(); }, 10s))
        << answerer.Texts().join(" / ").toStdString();
    EXPECT_EQ(opened, QStringList({save + "setup.exe"}));
    EXPECT_EQ(answerer.Texts(), QStringList({AskCheck}));
    EXPECT_TRUE(label->isEnabled()) << "the check has reported";
    // The check's worker may still be on its way out just after its report.
    ASSERT_TRUE(vorn::WaitUntil([&] { return !window->DownloadBatch().IsBusy(); }, 10s));
    vorn::Click(label);
    EXPECT_EQ(pickerCaptions, QStringList({"下载路径"}));
    EXPECT_EQ(box->text(), AsShown(dir.filePath("Other")));
}

TEST_F(WindowTest, WithoutAnInstallerTheLastFileIsShownInTheFileManager) {
    Serve({{"a.pak", "aaaa"}, {"b.pak", "bbbb"}});
    Open();
    answerer.Queue(false);
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil([&] { return !shown.isEmpty(); }, 30s));
    EXPECT_EQ(shown, QStringList({save + "b.pak"}));
    EXPECT_TRUE(opened.isEmpty());
}

// The installer goes to the desktop's opener (here a stand-in that writes its arguments
// and exits with a code the case gives) as its one argument. When the opener is missing or
// fails, a box after the success box names the file and its folder; its buttons show the
// folder and copy the path.
TEST_F(WindowTest, AnInstallerTheOpenerCannotOpenIsNamedInABox) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "the stand-in opener is a shell script; Windows opens through the shell";
#endif
    const QString opener = dir.filePath("opener.sh");
    ASSERT_TRUE(vorn::test::WriteFile(
        opener, "#!/bin/sh\n"
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
                "exit $(cat \"$0.code\")\n"));
    ASSERT_TRUE(QFile::setPermissions(opener, QFile::ReadOwner | QFile::ExeOwner));
    const struct {
        const char* name;
        QString program;
        QByteArray code;
        QString failure; // empty: it opens
        QString button;
    } cases[] = {
        {"the opener opens it", opener, "0", "", ""},
        {"the opener fails", opener, "4", "打开它的程序报告失败（代码 4）", "复制路径"},
        {"no opener", dir.filePath("no-such-opener"), "0", "系统中没有可以打开它的程序",
         "打开所在文件夹"},
    };
    save = dir.filePath("my games; $(x)") + "/"; // the path is one argument, never a command
    WriteIniString(options.IniFile, "Setting", "SavePath", save);
    Serve({{"setup.exe", vorn::test::RandomBytes(50'000, 75)}});
    options.OpenFile = nullptr;
    const QString installer = save + "setup.exe";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(opener + ".args");
        ASSERT_TRUE(vorn::test::WriteFile(opener + ".code", c.code));
        options.Opener = c.program;
        shown.clear();
        Open();
        answerer.Queue(true);      // the check
        answerer.Queue(true);      // its success
        answerer.QueueLeaveOpen(); // the failure, answered below
        vorn::Click(op);
        ASSERT_TRUE(WaitMessage(CheckOk));
        if (c.failure.isEmpty()) {
            // The shell makes the file before it writes the line.
            ASSERT_TRUE(vorn::WaitUntil(
                [&] { return vorn::test::ReadFile(opener + ".args").endsWith('\n'); }, 10s));
            EXPECT_EQ(vorn::test::ReadFile(opener + ".args"), (installer + "\n").toUtf8());
        } else {
            const QString text = QStringLiteral("无法打开安装程序 setup.exe：") + c.failure;
            ASSERT_TRUE(WaitMessage(text)) << answerer.Texts().join(" / ").toStdString();
            EXPECT_EQ(answerer.Texts(), QStringList({AskCheck, CheckOk, text}));
            EXPECT_TRUE(
                answerer.InformativeTexts().last().contains(dir.filePath("my games; $(x)")));
            EXPECT_TRUE(answerer.InformativeTexts().last().contains(installer));
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            QAbstractButton* button = nullptr;
            for (QAbstractButton* b : box->buttons())
                if (b->text() == c.button)
                    button = b;
            ASSERT_TRUE(button) << c.button.toStdString();
            QGuiApplication::clipboard()->clear();
            button->click();
            if (c.button == "复制路径")
                EXPECT_EQ(QGuiApplication::clipboard()->text(), installer);
            else
                EXPECT_EQ(shown, QStringList({installer}));
        }
        window.reset();
        answerer.Reset();
    }
}

#ifdef Q_OS_WIN
// Windows opens the installer through its shell, here from a folder with Chinese and spaces
// in its name: a file the shell cannot run is said in the same box, with its reason.
TEST_F(WindowTest, AnInstallerWindowsCannotRunIsNamedInABox) {
    save = dir.filePath("我的 游戏 2") + "/";
    WriteIniString(options.IniFile, "Setting", "SavePath", save);
    const QByteArray notAProgram = vorn::test::RandomBytes(50'000, 78);
    Serve({{"setup.exe", notAProgram}});
    options.OpenFile = nullptr;
    Open();
    answerer.Queue(true);      // the check
    answerer.Queue(true);      // its success
    answerer.QueueLeaveOpen(); // the failure
    vorn::Click(op);
    ASSERT_TRUE(WaitMessage(CheckOk));
    const QString said = QStringLiteral("无法打开安装程序 setup.exe：");
    ASSERT_TRUE(vorn::WaitUntil(
        [&] { return answerer.Texts().size() == 3 && answerer.Texts().last().startsWith(said); },
        30s))
        << answerer.Texts().join(" / ").toStdString();
    EXPECT_GT(answerer.Texts().last().size(), said.size()) << "the reason is said";
    EXPECT_TRUE(
        answerer.InformativeTexts().last().contains(QDir::toNativeSeparators(save + "setup.exe")))
        << answerer.InformativeTexts().last().toStdString();
    EXPECT_EQ(vorn::test::ReadFile(save + "setup.exe"), notAProgram) << "the file stays";
}
#endif

// The window's own process, for TheWindowKilledTenTimesLosesNothing: started by it with
// the settings file and the server in the environment, it opens the window, starts the
// batch, says so on standard output and runs until every file is there (or it is killed).
TEST(WindowChild, DownloadsUntilKilledOrComplete) {
    const QString ini = qEnvironmentVariable("VORN_TEST_WINDOW_CHILD_INI");
    if (ini.isEmpty())
        GTEST_SKIP() << "runs only as the process TheWindowKilledTenTimesLosesNothing starts";
    TfrmMainOptions options;
    options.IniFile = ini;
    options.ServerUrl = qEnvironmentVariable("VORN_TEST_WINDOW_CHILD_SERVER");
    options.StartSpacing = 50ms;
    options.RetryInterval = 200ms;
    options.OpenFile = [](const QString&) { return true; };
    options.ShowInFileManager = [](const QString&) { return true; };
    TfrmMain window(options);
    window.show();
    ASSERT_TRUE(vorn::WaitUntil([&] { return !window.LoadingList(); }, 60s));
    ASSERT_FALSE(window.Tasks().empty());
    vorn::Click(window.findChild<TImage*>("imgOP"));
    std::fputs("window started\n", stdout);
    std::fflush(stdout);
    // Every file is there once the batch asks whether to check them.
    ASSERT_TRUE(vorn::WaitUntil(
        [&] { return window.DownloadBatch().State() == TBatchState::Prompting; }, 120s));
}

// A crash at any moment loses nothing in the window either: its process killed outright
// ten times while it downloads, each time started again, then let run to the end, leaves
// every file byte-exact and nothing but the listed files in the folder (and the state file
// beside the one fetched by pieces, naming only its bytes).
TEST_F(WindowTest, TheWindowKilledTenTimesLosesNothing) {
    const std::vector<ServedFile> files = {{"a.pak", vorn::test::RandomBytes(300'000, 91)},
                                           {"b.pak", vorn::test::RandomBytes(800'000, 92)},
                                           {"c.pak", vorn::test::RandomBytes(1'500'000, 93)},
                                           {"d.pak", vorn::test::RandomBytes(10'000'000, 94)}};
    Serve(files);
    WriteIniString(options.IniFile, "Setting", "MaxConnections", "4");
    for (const auto& f : files)
        server.SetFault(
            "/files/" + f.Name, [big = f.Content.size() > 4'000'000](const ServerRequest& r) {
                return r.Method == "GET" ? ServerFault::Trickle(big ? 32 * 1024 : 16 * 1024, 20ms)
                                         : ServerFault{};
            });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VORN_TEST_WINDOW_CHILD_INI", options.IniFile);
    env.insert("VORN_TEST_WINDOW_CHILD_SERVER", server.BaseUrl());
    const QStringList args{"--gtest_filter=WindowChild.DownloadsUntilKilledOrComplete"};
    int partialsSeen = 0; // kills that fell inside a transfer
    int piecesSeen = 0;   // kills that fell while pieces came
    const auto checkFolder = [&](int round) {
        SCOPED_TRACE(round);
        // Where the system has no unnamed temporary files (Windows), a kill while the pieces'
        // state was written leaves the writer's temporary beside it: its name and six
        // characters. Only a killed run may leave one; the file's end removes it.
        const QString stateName = "d.pak" + QString(vorn::PieceStateSuffix);
        const auto writersTemporary = [&](const QString& name) {
            return round < 10 && name.size() == stateName.size() + 7 &&
                   name.startsWith(stateName + '.');
        };
        for (const QString& name : QDir(save).entryList(QDir::Files | QDir::Dirs | QDir::Hidden |
                                                        QDir::System | QDir::NoDotAndDotDot))
            EXPECT_TRUE(name == "a.pak" || name == "b.pak" || name == "c.pak" || name == "d.pak" ||
                        name == stateName || writersTemporary(name))
                << name.toStdString();
        for (const auto& f : files) {
            const QByteArray kept = vorn::test::ReadFile(save + f.Name);
            bool unreadable = false;
            if (const auto state = vorn::ReadPieceState(save + f.Name, &unreadable)) {
                for (const vorn::ByteRange& r : state->Stored)
                    EXPECT_TRUE(kept.mid(r.From, r.To - r.From) ==
                                f.Content.mid(r.From, r.To - r.From))
                        << f.Name.toStdString() << " damaged in " << r.From << "-" << r.To;
                ++piecesSeen;
                continue;
            }
            EXPECT_FALSE(unreadable) << f.Name.toStdString();
            EXPECT_TRUE(kept == f.Content.left(kept.size())) << f.Name.toStdString() << " damaged";
            if (kept.size() > 0 && kept.size() < f.Content.size())
                ++partialsSeen;
        }
    };

    std::mt19937 random(7);
    std::uniform_int_distribution<int> afterStart(0, 600);
    for (int round = 0; round < 10; ++round) {
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), args);
        ASSERT_TRUE(child.waitForStarted(30000));
        QByteArray out;
        ASSERT_TRUE(vorn::WaitUntil(
            [&] {
                out += child.readAllStandardOutput();
                return out.contains("window started") || child.state() != QProcess::Running;
            },
            60s));
        ASSERT_TRUE(out.contains("window started")) << out.toStdString();
        std::this_thread::sleep_for(std::chrono::milliseconds(afterStart(random)));
        child.kill();
        ASSERT_TRUE(child.waitForFinished(30000) || child.state() == QProcess::NotRunning);
        checkFolder(round);
        if (HasFailure())
            return;
    }
    EXPECT_GT(partialsSeen, 0) << "no kill fell inside a transfer";
    EXPECT_GT(piecesSeen, 0) << "no kill fell while pieces came";
    server.ClearFaults();
    QProcess last;
    last.setProcessEnvironment(env);
    last.start(QCoreApplication::applicationFilePath(), args);
    ASSERT_TRUE(last.waitForStarted(30000));
    ASSERT_TRUE(last.waitForFinished(180000));
    EXPECT_EQ(last.exitCode(), 0) << last.readAllStandardOutput().toStdString();
    for (const auto& f : files)
        EXPECT_TRUE(vorn::test::ReadFile(save + f.Name) == f.Content) << f.Name.toStdString();
    checkFolder(10);
}

// A window started again after a crash says at once, before any request, that the files
// begun earlier will be continued and how much of them is on disk, and its button offers
// to continue; the start then resumes them. A folder picked later with begun files in it
// says the same of that folder.
TEST_F(WindowTest, ARestartedWindowSaysAtOnceWhatItWillContinue) {
    const std::vector<ServedFile> files = {{"a.pak", vorn::test::RandomBytes(300'000, 41)},
                                           {"b.pak", vorn::test::RandomBytes(200'000, 42)},
                                           {"c.pak", vorn::test::RandomBytes(100'000, 43)}};
    Serve(files);
    ASSERT_TRUE(vorn::test::WriteFile(save + "a.pak", files[0].Content.left(120'000)));
    ASSERT_TRUE(vorn::test::WriteFile(save + "b.pak", files[1].Content)); // complete
    Open();
    EXPECT_EQ(window->StatusText(),
              QStringLiteral("将继续上次的下载 · 已下载 320.0 kB（2 个文件）"));
    EXPECT_EQ(op->Tag / 2, 7) << "the button shows 继续下载";
    EXPECT_EQ(op->accessibleName(), QStringLiteral("继续下载"));
    for (const auto& f : files) {
        EXPECT_EQ(server.CountRequests("HEAD", "/files/" + f.Name), 0) << f.Name.toStdString();
        EXPECT_EQ(Gets(f.Name), 0) << f.Name.toStdString();
    }

    vorn::Click(op);
    EXPECT_EQ(op->Tag / 2, 6) << "the button shows pause";
    ASSERT_TRUE(WaitMessage(CheckOk));
    ASSERT_TRUE(vorn::WaitUntil([&] {
        return window->DownloadBatch().State() == TBatchState::Ready &&
               !window->DownloadBatch().IsBusy();
    }));
    for (const auto& f : files)
        EXPECT_EQ(vorn::test::ReadFile(save + f.Name), f.Content) << f.Name.toStdString();
    EXPECT_EQ(Gets("b.pak"), 0) << "a complete file is not fetched again";
    bool resumed = false;
    for (const ServerRequest& r : server.Requests())
        resumed |= r.Method == "GET" && r.Path == "/files/a.pak" && r.Range.startsWith("bytes=1");
    EXPECT_TRUE(resumed) << "a.pak continued from its kept bytes";
    EXPECT_FALSE(window->StatusText().contains(QStringLiteral("继续"))) << "said only before";
    EXPECT_EQ(op->Tag / 2, 5) << "the button shows 开始下载";

    const QString other = dir.filePath("other");
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_TRUE(vorn::test::WriteFile(other + "/c.pak", files[2].Content.left(700)));
    nextPick = other;
    vorn::Click(window->findChild<TPathButton*>("lblSelectSavePath"));
    EXPECT_EQ(window->StatusText(),
              QStringLiteral("将继续上次的下载 · 已下载 700 字节（1 个文件）"));
    EXPECT_EQ(op->accessibleName(), QStringLiteral("继续下载"));
    // The begun c.pak stays behind: the window asks first, and the answer is yes.
    answerer.Reset();
    nextPick = dir.filePath("empty");
    vorn::Click(window->findChild<TPathButton*>("lblSelectSavePath"));
    ASSERT_TRUE(vorn::WaitUntil(
        [&] { return answerer.Texts().size() == 1 && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(window->DownloadBatch().SaveFolder(), AsShown(dir.filePath("empty")));
    EXPECT_EQ(window->StatusText(), QString());
    EXPECT_EQ(op->accessibleName(), QStringLiteral("开始下载"));
}

// A double click on 开始下载 is one press: it starts the batch and its second press does
// not pause; a click once the double-click interval has passed does.
TEST_F(WindowTest, ADoubleClickStartsOnceAndALaterClickPauses) {
    Serve({{"a.pak", vorn::test::RandomBytes(2'000'000, 76)}});
    server.SetFault("/files/a.pak", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::Trickle(4096, 20ms) : ServerFault{};
    });
    Open();
    // As the desktop delivers a double click: a click, then a press it calls a double click.
    vorn::Click(op);
    QTest::mouseDClick(op, Qt::LeftButton);
    QTest::mouseRelease(op, Qt::LeftButton);
    EXPECT_EQ(window->DownloadBatch().State(), TBatchState::Downloading);
    EXPECT_EQ(op->Tag / 2, 6) << "the button shows pause";
    vorn::Click(op); // a click of its own
    EXPECT_EQ(window->DownloadBatch().State(), TBatchState::Paused);
}

// "All downloaded" comes only when every file is on disk: a file deleted after it
// completed is fetched again before the check is offered. One deleted before its check is
// said to be missing, never to have been deleted by the check.
TEST_F(WindowTest, AFileThatVanishesAfterCompletingIsFetchedAgain) {
    const QByteArray a = vorn::test::RandomBytes(100'000, 77),
                     b = vorn::test::RandomBytes(90'000, 78);
    Serve({{"a.pak", a}, {"b.pak", b}});
    server.SetFault("/files/b.pak", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::Answer(503) : ServerFault{};
    });
    retryInterval = 1s;
    options.Clock = &clock;
    Open();
    answerer.QueueLeaveOpen(); // the check's question, answered below
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil(
        [&] {
            return window->Tasks()[0]->HasFinished() &&
                   window->DownloadBatch().IsRetryPending(window->Tasks()[1].get());
        },
        20s));
    ASSERT_TRUE(QFile::remove(save + "a.pak"));
    server.ClearFaults();
    clock.Advance(1s); // b's retry
    ASSERT_TRUE(WaitMessage(AskCheck));
    EXPECT_EQ(Gets("a.pak"), 2) << "the vanished file was fetched again";
    EXPECT_EQ(vorn::test::ReadFile(save + "a.pak"), a);
    EXPECT_EQ(window->StatusText(), QStringLiteral("全部 2 个文件已下载"));

    ASSERT_TRUE(QFile::remove(save + "a.pak"));
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_TRUE(box);
    box->button(QMessageBox::Ok)->click(); // check
    ASSERT_TRUE(WaitMessage(CheckFailed));
    EXPECT_EQ(answerer.InformativeTexts().last(), QStringLiteral("文件缺失，需重新下载：a.pak"));
}

// A folder change while a file is begun asks first, saying how much stays in the old
// folder: 取消 changes nothing, 确定 changes the folder.
TEST_F(WindowTest, AFolderChangeWithBegunFilesAsksFirst) {
    retryInterval = 10min; // the dropped file stays where it dropped
    Serve({{"a.pak", vorn::test::RandomBytes(800'000, 79)}, {"b.pak", "b"}});
    server.SetFault("/files/a.pak", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::DropAfter(300'000) : ServerFault{};
    });
    Open();
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil(
        [&] {
            return window->DownloadBatch().IsRetryPending(window->Tasks()[0].get()) &&
                   window->Tasks()[1]->HasFinished();
        },
        20s));
    vorn::Click(op); // pause
    // The default bound: on a loaded disk the finished file's flush may take seconds.
    ASSERT_TRUE(vorn::WaitUntil([&] { return !window->DownloadBatch().IsBusy(); }));
    ASSERT_EQ(window->DownloadBatch().State(), TBatchState::Paused);
    const QString left = vorn::FormatBytes(QFileInfo(save + "a.pak").size());
    auto* label = window->findChild<TPathButton*>("lblSelectSavePath");
    const QString other = dir.filePath("Other");
    nextPick = other;
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "确定" : "取消");
        answerer.Reset();
        answerer.Queue(ok);
        vorn::Click(label);
        ASSERT_TRUE(vorn::WaitUntil(
            [&] { return answerer.Texts().size() == 1 && !QApplication::activeModalWidget(); }));
        EXPECT_EQ(answerer.Captions().last(), QStringLiteral("更换保存路径"));
        EXPECT_TRUE(answerer.Texts().last().contains(QStringLiteral("1 个未下载完的文件")))
            << answerer.Texts().last().toStdString();
        EXPECT_TRUE(answerer.Texts().last().contains(left)) << left.toStdString();
        const QString folder = ok ? AsShown(other) : save;
        EXPECT_EQ(window->DownloadBatch().SaveFolder(), folder);
        EXPECT_EQ(window->Tasks()[0]->FileName, folder + "a.pak");
        EXPECT_EQ(ReadIniString(options.IniFile, "Setting", "SavePath", ""), folder);
        EXPECT_EQ(window->DownloadBatch().State(), ok ? TBatchState::Ready : TBatchState::Paused);
    }
    EXPECT_EQ(QFileInfo(save + "a.pak").size(), 300'000) << "the old folder keeps its bytes";
}

TEST_F(WindowTest, PauseStopsEveryTransferKeepsTheBytesAndContinueCompletes) {
    retryInterval = 200ms;
    const QByteArray a = vorn::test::RandomBytes(800'000, 7),
                     b = vorn::test::RandomBytes(600'000, 8);
    Serve({{"a.pak", a}, {"b.pak", b}});
    server.SetFault("/files/a.pak",
                    [](const ServerRequest&) { return ServerFault::Trickle(4096, 20ms); });
    server.SetFault("/files/b.pak",
                    [](const ServerRequest&) { return ServerFault::Trickle(4096, 20ms); });
    options.Clock = &clock;
    std::atomic<int> attempts{0};
    options.JobStarting = [&](TBatchJob job) { attempts += job == TBatchJob::Attempt ? 1 : 0; };
    Open();
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil(
        [&] {
            clock.Advance(10ms); // the second worker's turn comes one spacing later
            return window->Tasks()[1]->CurrentSize() > 50'000 &&
                   window->Tasks()[0]->CurrentSize() > 50'000;
        },
        20s));
    vorn::Click(op); // pause
    EXPECT_EQ(op->Tag, 14) << "bytes are missing: the button shows continue";
    ASSERT_TRUE(vorn::WaitUntil(
        [&] {
            for (const auto& t : window->Tasks())
                if (t->IsDownloading)
                    return false;
            return true;
        },
        5s));
    const qint64 sizeA = QFileInfo(save + "a.pak").size(), sizeB = QFileInfo(save + "b.pak").size();
    QCoreApplication::sendPostedEvents(); // a retry armed by an ending attempt is armed now
    const int attemptsAtPause = attempts;
    clock.Advance(1s); // five retry intervals
    EXPECT_EQ(attempts, attemptsAtPause) << "an attempt was retried after the pause";
    EXPECT_EQ(QFileInfo(save + "a.pak").size(), sizeA);
    EXPECT_EQ(QFileInfo(save + "b.pak").size(), sizeB);
    EXPECT_EQ(vorn::test::ReadFile(save + "a.pak"), a.left(sizeA));
    EXPECT_TRUE(answerer.Texts().isEmpty());

    server.ClearFaults();
    vorn::Click(op); // continue
    EXPECT_EQ(op->Tag, 12);
    ASSERT_TRUE(vorn::WaitUntil([&] {
        clock.Advance(10ms);
        return answerer.Texts().contains(CheckOk);
    }));
    EXPECT_EQ(vorn::test::ReadFile(save + "a.pak"), a);
    EXPECT_EQ(vorn::test::ReadFile(save + "b.pak"), b);
}

TEST_F(WindowTest, PauseBeforeAllWorkersStartedCancelsTheRest) {
    options.StartSpacing = 3000ms;
    options.Clock = &clock;
    // One transfer at a time: b.pak and c.pak wait for a.pak's place.
    WriteIniString(options.IniFile, "Setting", "MaxTransfers", "1");
    std::atomic<int> attempts{0};
    options.JobStarting = [&](TBatchJob job) { attempts += job == TBatchJob::Attempt ? 1 : 0; };
    Serve({{"a.pak", vorn::test::RandomBytes(600'000, 9)}, {"b.pak", "b"}, {"c.pak", "c"}});
    server.SetFault("/files/a.pak",
                    [](const ServerRequest&) { return ServerFault::Trickle(4096, 20ms); });
    // a.pak goes first: the others' sizes come once its GET (after its HEAD) has come.
    for (const QByteArray path : {"/files/b.pak", "/files/c.pak"})
        server.SetFault(path, [this](const ServerRequest& r) {
            if (r.Method == "HEAD")
                server.WaitForAnswers("/files/a.pak", 2, 10s);
            return ServerFault{};
        });
    Open();
    vorn::Click(op);
    ASSERT_TRUE(
        vorn::WaitUntil([&] { return server.CountRequests("GET", "/files/a.pak") == 1; }, 2s));
    vorn::Click(op); // pause before the second worker's turn
    const int attemptsAtPause = attempts;
    EXPECT_EQ(attemptsAtPause, 1);
    clock.Advance(4s); // past the second and the third turn
    EXPECT_EQ(attempts, attemptsAtPause) << "an attempt started after the pause";
    EXPECT_EQ(server.CountRequests("GET", "/files/b.pak"), 0);
    EXPECT_EQ(server.CountRequests("GET", "/files/c.pak"), 0);
}

// 3 000 000 + 1 000 000 bytes: the bar counts KiB (3906); the big file drops at
// 1 000 000 bytes, so 2 000 000 of 4 000 000 are in: 50.00 %.
TEST_F(WindowTest, BarShowsKibAndThePercentageOfAllTasks) {
    retryInterval = 10min; // the dropped file stays where it dropped
    Serve({{"big.pak", vorn::test::RandomBytes(3'000'000, 10)},
           {"small.pak", vorn::test::RandomBytes(1'000'000, 11)}});
    server.SetFault("/files/big.pak", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::DropAfter(1'000'000) : ServerFault{};
    });
    Open();
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil(
        [&] {
            return window->DownloadBatch().IsRetryPending(window->Tasks()[0].get()) &&
                   window->Tasks()[1]->HasFinished();
        },
        20s));
    ASSERT_TRUE(vorn::WaitUntil([&] { return bar->OverlayText() == "50.00 %"; }, 2s))
        << bar->OverlayText().toStdString();
    EXPECT_EQ(bar->Maximum(), 3906);
    EXPECT_EQ(bar->Position(), 1953);
    EXPECT_DOUBLE_EQ(bar->Percent(), 50.0);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->OverlayRect(), QRect(QPoint(165, 0), QPoint(224, 15)));
    vorn::Click(op); // pause, so no retry runs on
}

// The fill and the percentage come from the one value: with a few tiny files the bar
// holds less than a KiB, and the fill once stayed empty under "50.00 %". A file of 3
// bytes is in, the missing one weighs the same: half.
TEST_F(WindowTest, TheBarsFillAndItsTextAgreeForTinyFiles) {
    retryInterval = 60s;
    Serve({{"tiny.pak", "abc"}, {"gone.pak", "xyz"}});
    server.SetFault("/files/gone.pak",
                    [](const ServerRequest&) { return ServerFault::Answer(404); });
    Open();
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil([&] { return bar->OverlayText() == "50.00 %"; }, 10s))
        << bar->OverlayText().toStdString();
    const QImage image = bar->grab().toImage();
    const int middle = image.height() / 2;
    EXPECT_EQ(image.pixelColor(4, middle), TProgressBar::FillColour()) << "the fill is empty";
    EXPECT_EQ(image.pixelColor(image.width() - 5, middle), TProgressBar::TroughColour());
    EXPECT_NEAR(bar->FillEdge(), bar->width() / 2, 1);
    vorn::Click(op); // pause, so no retry runs on
}

// Every picture at 1x and at 2x: 24-bit bitmaps of the button's size, and twice that.
TEST(ButtonBitmaps, EveryTagHasA24BitBitmapOfItsButtonsSizeAndOneOfTwiceIt) {
    for (int tag : {0, 1, 2, 3, 10, 11, 12, 13, 14, 15, 16, 17}) {
        const QSize size = tag < 10 ? QSize(28, 20) : QSize(107, 35);
        EXPECT_EQ(ButtonBitmap(tag).size(), size) << "IMG" << tag;
        const TSkinPicture picture = ButtonPicture(tag);
        EXPECT_EQ(picture.Double.size(), size * 2) << "IMG" << tag << "@2x";
        EXPECT_EQ(picture.Double.devicePixelRatio(), 2.0) << "IMG" << tag << "@2x";
        for (const char* suffix : {"", "@2x"}) {
            QFile file(QStringLiteral(":/img/IMG%1%2.bmp").arg(tag).arg(suffix));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "IMG" << tag << suffix;
            const QByteArray header = file.read(30);
            ASSERT_EQ(header.left(2), QByteArray("BM"));
            EXPECT_EQ(quint8(header[28]) | quint8(header[29]) << 8, 24) << "IMG" << tag << suffix;
        }
    }
    EXPECT_EQ(QPixmap(":/img/background.png").size(), QSize(490, 230));
    EXPECT_EQ(QPixmap(":/img/background@2x.png").size(), QSize(980, 460));
}

// Rounded down to hundredths: only a whole batch reads 100.00 %, however little is
// missing.
TEST(ProgressText, PercentageIsRoundedDownAndWholeOnlyWhenComplete) {
    const struct {
        double share;
        const char* text;
    } cases[] = {
        {0.0, "0.00 %"},
        {0.44, "44.00 %"},
        {0.4401, "44.01 %"},
        {0.5, "50.00 %"},
        {0.25, "25.00 %"},
        {0.29, "29.00 %"},
        {1.0 / 3, "33.33 %"},
        {2.0 / 3, "66.66 %"},
        {0.99999, "99.99 %"},
        {(1e10 - 1) / 1e10, "99.99 %"}, // one byte of ten gigabytes missing
        {std::nextafter(1.0, 0.0), "99.99 %"},
        {1.0, "100.00 %"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TfrmMain::ProgressText(c.share), QString(c.text)) << c.share;
}

TEST_F(WindowTest, ProgressRedrawsAreCoalesced) {
    // At least 1 220 blocks a millisecond or more apart: over a second of transfer.
    Serve({{"a.pak", vorn::test::RandomBytes(20'000'000, 12)}});
    server.SetFault("/files/a.pak",
                    [](const ServerRequest&) { return ServerFault::Trickle(16 * 1024, 1ms); });
    Open();
    QElapsedTimer t;
    t.start();
    const int before = window->ProgressRedraws();
    vorn::Click(op);
    const int afterClick = window->ProgressRedraws(); // the start's own draw
    // The bar as it is seen during the transfer: neither empty nor full; and the status
    // line on the way.
    QSet<int> seen;
    QSet<QString> statuses;
    ASSERT_TRUE(vorn::WaitUntil(
        [&] {
            if (bar->Position() > 0 && bar->Position() < bar->Maximum())
                seen.insert(bar->Position());
            statuses.insert(window->StatusText());
            return answerer.Texts().contains(AskCheck);
        },
        60s));
    const double seconds = t.elapsed() / 1000.0;
    const int redraws = window->ProgressRedraws() - before;
    // The bar follows the transfer: redrawn again and again while the bytes arrive.
    EXPECT_GE(window->ProgressRedraws() - afterClick, 5);
    EXPECT_GE(seen.size(), 3) << "positions shown on the way";
    // The time left shows while bytes are missing, never as nothing left.
    bool timeLeft = false;
    for (const QString& status : statuses) {
        timeLeft = timeLeft || status.contains(QStringLiteral("剩余"));
        EXPECT_FALSE(status.contains(QStringLiteral("剩余 0 秒"))) << status.toStdString();
    }
    EXPECT_TRUE(timeLeft);
    // Thousands of blocks arrived; the bar is redrawn at its own pace (25 a second).
    EXPECT_LE(redraws, int(seconds * 30) + 5) << redraws << " redraws in " << seconds << " s";
}

TEST_F(WindowTest, ButtonPicturesSwapOnHoverAndFollowTheState) {
    Serve({{"a.pak", vorn::test::RandomBytes(300'000, 13)}});
    server.SetFault("/files/a.pak",
                    [](const ServerRequest&) { return ServerFault::Trickle(4096, 20ms); });
    Open();
    auto* close = window->findChild<TImage*>("imgClose");
    auto* small = window->findChild<TImage*>("imgSmall");
    EXPECT_EQ(close->Tag, 0);
    EXPECT_EQ(small->Tag, 2);
    vorn::Enter(close);
    EXPECT_EQ(close->Tag, 1);
    vorn::Leave(close);
    EXPECT_EQ(close->Tag, 0);
    EXPECT_FALSE(close->pixmap().isNull());

    vorn::Enter(op);
    EXPECT_EQ(op->Tag, 10);
    vorn::Click(op); // start while the mouse is over it
    EXPECT_EQ(op->Tag, 12);
    vorn::Leave(op);
    EXPECT_EQ(op->Tag, 13);
    auto* label = window->findChild<QPushButton*>("lblSelectSavePath");
    EXPECT_FALSE(label->isEnabled()) << "no folder change while downloading";
    vorn::Click(op);
    EXPECT_TRUE(label->isEnabled());
}

// Any button drags the window: by the window system's own move where it offers one, else
// the window follows the mouse by itself.
TEST_F(WindowTest, DraggingTheBackgroundWithAnyButtonMovesTheWindow) {
    Serve({});
    for (const bool systemMoves : {false, true}) {
        SCOPED_TRACE(systemMoves ? "the window system moves it" : "the window moves itself");
        int asked = 0;
        options.StartSystemMove = [&](QWindow* handle) {
            EXPECT_EQ(handle, window->windowHandle());
            ++asked;
            return systemMoves;
        };
        Open();
        auto* background = window->findChild<TImage*>("imgBackground");
        for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
            const QPoint before = window->pos();
            QTest::mousePress(background, button, {}, QPoint(100, 100));
            QMouseEvent move(QEvent::MouseMove, QPointF(140, 130),
                             background->mapToGlobal(QPointF(140, 130)), button, button, {});
            QApplication::sendEvent(background, &move);
            QTest::mouseRelease(background, button, {}, QPoint(140, 130));
            // Where the window system moves it, the window leaves the mouse alone.
            EXPECT_EQ(window->pos(), before + (systemMoves ? QPoint() : QPoint(40, 30)))
                << "button " << int(button);
        }
        EXPECT_EQ(asked, 2) << "the window system is asked first, for each button";
        window.reset();
    }
}

TEST(TApplication, ErrorEscapingAnEventHandlerIsDropped) {
    QObject target;
    bool reached = false;
    QObject::connect(&target, &QObject::objectNameChanged,
                     [] { throw std::runtime_error("boom"); });
    QTimer::singleShot(0, &target, [&] {
        reached = true;
        target.setObjectName("x");
    });
    EXPECT_NO_THROW(vorn::WaitUntil([&] { return reached; }, 2s));
    EXPECT_TRUE(reached);
}

// The program's icon is every window's, drawn at each size the system asks for (none of
// them scaled from another), and the main window shows it.
TEST_F(WindowTest, WindowsCarryTheProgramIconAtEverySize) {
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    for (const int size : TApplication::IconSizes) {
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
        const QImage drawn(QStringLiteral(":/img/icon%1.png").arg(size));
        EXPECT_EQ(drawn.size(), QSize(size, size)) << size;
        // Compared premultiplied, as pixmaps keep them: the edges' partial alpha would
        // otherwise differ by a rounding.
        const auto format = QImage::Format_ARGB32_Premultiplied;
        EXPECT_EQ(icon.pixmap(QSize(size, size), 1.0).toImage().convertToFormat(format),
                  drawn.convertToFormat(format))
            << size;
    }
    Open();
    EXPECT_EQ(window->windowIcon().cacheKey(), icon.cacheKey());
}

// A start with no list asks for it again and says why it failed; once the publisher
// has it, the same button downloads.
TEST_F(WindowTest, StartWithoutAListFetchesItAgainAndSaysWhy) {
    Open();
    EXPECT_TRUE(window->Tasks().empty());
    EXPECT_EQ(window->StatusText(), QStringLiteral("无法获取下载列表：服务器返回 404"));
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil([&] { return op->Tag == 10; }, 10s));
    EXPECT_EQ(server.CountRequests("GET", DownloadListPath), 2) << "the start asked again";
    EXPECT_EQ(window->StatusText(),
              QStringLiteral("无法获取下载列表：服务器返回 404（已尝试 2 次）"))
        << "the second try is seen to have been made, and its outcome";
    server.SetFault(DownloadListPath,
                    [](const ServerRequest&) { return ServerFault::Answer(503); });
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil([&] { return op->Tag == 10; }, 10s));
    EXPECT_EQ(window->StatusText(),
              QStringLiteral("无法获取下载列表：服务器返回 503（已尝试 3 次）"));
    server.ClearFaults();

    Serve({{"a.pak", "late but here"}});
    vorn::Click(op);
    ASSERT_TRUE(WaitMessage(CheckOk));
    EXPECT_EQ(vorn::test::ReadFile(save + "a.pak"), QByteArray("late but here"));
}

// A list older than one the window took before (in an earlier run) is refused, and the
// status line says so; the newer list is still taken.
TEST_F(WindowTest, AnOlderSignedListIsRefusedAndTheStatusLineSaysSo) {
    const vorn::KeyPair key = vorn::GenerateKeyPair();
    // The window reads the publisher's keys from the environment as it makes its batch.
    struct KeysGuard {
        QByteArray Saved = qgetenv("VORN_PUBLISHER_KEYS");
        bool WasSet = qEnvironmentVariableIsSet("VORN_PUBLISHER_KEYS");
        ~KeysGuard() {
            if (WasSet)
                qputenv("VORN_PUBLISHER_KEYS", Saved);
            else
                qunsetenv("VORN_PUBLISHER_KEYS");
        }
    } keysGuard;
    qputenv("VORN_PUBLISHER_KEYS", key.Public.toBase64());
    Serve({{"a.pak", "signed"}});
    const QByteArray list =
        (server.BaseUrl() + "/files/a.pak;" + Md5Of("signed") + "|\r\n").toUtf8();
    const QByteArray sig = QByteArray(DownloadListPath) + ".sig";
    const struct {
        const char* name;
        quint64 serial;
        std::size_t tasks;
        QString status; // empty: not a refusal
    } runs[] = {
        {"serial 2", 2, 1, {}},
        {"serial 1, in a later run", 1, 0,
         QStringLiteral("下载列表未通过验证：列表比已使用过的列表旧（可能有人重新提供了旧列表）")},
        {"serial 2 again", 2, 1, {}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        window.reset();
        server.SetContent(sig, vorn::SignList(list, key, std::nullopt, {{run.serial, "game"}}));
        Open();
        EXPECT_EQ(window->Tasks().size(), run.tasks);
        if (!run.status.isEmpty()) {
            EXPECT_EQ(window->StatusText(), run.status);
        }
    }
}

// A malformed entry of the list is named, in the status line and a box, and the files of
// the other entries download.
TEST_F(WindowTest, AMalformedEntryIsNamedAndTheOtherFilesDownload) {
    server.SetContent("/files/ok.pak", "fine");
    const QString bad = server.BaseUrl() + "/files/b.pak";
    server.SetContent(
        DownloadListPath,
        (bad + "|\r\n" + server.BaseUrl() + "/files/ok.pak;" + Md5Of("fine") + "|\r\n").toUtf8(),
        "text/html");
    const QString named = QStringLiteral("下载列表有 1 项格式错误，已跳过：第 1 项“") + bad +
                          "”缺少 MD5 校验值（;md5）";
    Open();
    ASSERT_TRUE(WaitMessage(named));
    EXPECT_TRUE(window->StatusText().startsWith(named)) << window->StatusText().toStdString();
    ASSERT_EQ(window->Tasks().size(), 1u);
    vorn::Click(op);
    ASSERT_TRUE(WaitMessage(CheckOk));
    EXPECT_EQ(vorn::test::ReadFile(save + "ok.pak"), QByteArray("fine"));
}

// Every problem a player meets is said in the status line, with the file and reason.
TEST_F(WindowTest, StatusLineNamesTheFileAndTheReason) {
    retryInterval = 500ms;
    Serve({{"ok.bin", "fine"}, {"data2.pak", "never"}});
    server.SetFault("/files/data2.pak",
                    [](const ServerRequest&) { return ServerFault::Answer(404); });
    Open();
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil(
        [&] { return window->StatusText().contains(QStringLiteral("（第 2 次）")); }, 10s))
        << window->StatusText().toStdString();
    EXPECT_TRUE(window->StatusText().startsWith(QStringLiteral("data2.pak：服务器返回 404，")))
        << window->StatusText().toStdString();
    EXPECT_TRUE(window->StatusText().contains(QStringLiteral("秒后重试")) ||
                window->StatusText().contains(QStringLiteral("正在重试")))
        << window->StatusText().toStdString();
    EXPECT_EQ(op->Tag, 12) << "a failing file keeps the batch going";
    EXPECT_LT(bar->Position(), bar->Maximum()) << "the bar is not full with a file missing";
    vorn::Click(op);
    EXPECT_EQ(op->Tag, 14) << "paused with a file unfinished: continue, not start";
    // Paused: no countdown to a retry that will not come.
    EXPECT_TRUE(window->StatusText().startsWith(QStringLiteral("已暂停 · 1/2 个文件")))
        << window->StatusText().toStdString();
    EXPECT_FALSE(window->StatusText().contains(QStringLiteral("重试")))
        << window->StatusText().toStdString();
    window.reset();

    // A save folder that cannot be made, and one with too little room.
    ASSERT_TRUE(vorn::test::WriteFile(dir.filePath("afile"), "x"));
    const QString blocked = dir.filePath("afile") + "/games/";
    WriteIniString(options.IniFile, "Setting", "SavePath", blocked);
    server.ClearFaults();
    Open();
    vorn::Click(op);
    EXPECT_EQ(window->StatusText(),
              QStringLiteral("无法写入保存目录：") + QDir::toNativeSeparators(blocked));
    // Nothing began: the button offers a start and the bar is not shown.
    EXPECT_EQ(op->Tag, 10);
    EXPECT_FALSE(bar->isVisible());
    window.reset();

    WriteIniString(options.IniFile, "Setting", "SavePath", save);
    server.SetPatternContent("/files/huge.bin", qint64(1) << 50);
    server.SetContent(DownloadListPath,
                      (server.BaseUrl() + "/files/huge.bin;" + QString(32, '0')).toUtf8());
    Open();
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil(
        [&] { return window->StatusText().startsWith(QStringLiteral("磁盘空间不足，还需 ")); },
        10s))
        << window->StatusText().toStdString();
    EXPECT_EQ(server.CountRequests("GET", "/files/huge.bin"), 0);
    EXPECT_EQ(op->Tag, 10);
    EXPECT_FALSE(bar->isVisible());
}

// While files come from a mirror the status line names it; a mirrors file that is not used
// is said, and the files still come from the list's own server.
TEST_F(WindowTest, TheStatusLineNamesTheMirrorAndARefusedMirrorsFile) {
    const QByteArray content = vorn::test::RandomBytes(400'000, 71);
    vorn::LoopbackServer mirror;
    ASSERT_TRUE(mirror.Start());
    mirror.SetContent("/files/big.pak", content);
    mirror.SetFault("/files/big.pak", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::Trickle(8 * 1024, 50ms) : ServerFault{};
    });
    Serve({{"big.pak", content}});
    server.SetFault("/files/big.pak",
                    [](const ServerRequest&) { return ServerFault::Answer(503); });
    const QByteArray mirrorsPath = QByteArray(DownloadListPath) + ".mirrors";
    const QString mirrorBase = mirror.BaseUrl() + "/files";
    server.SetContent(mirrorsPath,
                      vorn::WriteMirrorsFile({server.BaseUrl() + "/files", {mirrorBase}}));
    Open();
    vorn::Click(op);
    const QString said = QStringLiteral("1 个文件来自镜像 ") + mirrorBase;
    QStringList seen;
    ASSERT_TRUE(vorn::WaitUntil(
        [&] {
            if (!seen.contains(window->StatusText()))
                seen.append(window->StatusText());
            return window->StatusText().contains(said);
        },
        20s))
        << seen.join(" / ").toStdString();
    ASSERT_TRUE(WaitMessage(CheckOk));
    EXPECT_EQ(vorn::test::ReadFile(save + "big.pak"), content);
    window.reset();

    QDir(save).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(save));
    server.ClearFaults();
    server.SetContent(mirrorsPath, "vorn-mirrors 1\nbase: ftp://x/files\n");
    Open();
    EXPECT_TRUE(window->StatusText().startsWith(QStringLiteral("未使用镜像：镜像文件已损坏")))
        << window->StatusText().toStdString();
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil([&] { return answerer.Texts().count(CheckOk) == 2; }, 30s));
    EXPECT_EQ(vorn::test::ReadFile(save + "big.pak"), content);
}

// With the list's server down, files on their way from the mirror are said to come from
// there, never as files in trouble; a file that the mirror fails too waits for its retry
// and is said so.
TEST_F(WindowTest, FilesOnTheirWayFromTheMirrorAreNoErrorsAFileThatWaitsIs) {
    const QByteArray m1 = vorn::test::RandomBytes(300'000, 72);
    const QByteArray m2 = vorn::test::RandomBytes(300'000, 73);
    vorn::LoopbackServer mirror;
    ASSERT_TRUE(mirror.Start());
    mirror.SetContent("/files/m1.pak", m1);
    mirror.SetContent("/files/m2.pak", m2); // c.pak is on neither server
    for (const QByteArray path : {"/files/m1.pak", "/files/m2.pak"})
        mirror.SetFault(path, [](const ServerRequest& r) {
            return r.Method == "GET" ? ServerFault::Trickle(16 * 1024, 30ms) : ServerFault{};
        });
    vorn::LoopbackServer gone; // the files' own server, down
    ASSERT_TRUE(gone.Start());
    const QString goneBase = gone.BaseUrl() + "/files";
    gone.Stop();
    QByteArray list;
    for (const auto& [name, content] :
         {std::pair<QByteArray, QByteArray>{"m1.pak", m1}, {"m2.pak", m2}, {"c.pak", "c"}})
        list += (goneBase + "/" + name + ";" + Md5Of(content) + "|\r\n").toUtf8();
    server.SetContent(DownloadListPath, list, "text/html");
    const QString mirrorBase = mirror.BaseUrl() + "/files";
    server.SetContent(QByteArray(DownloadListPath) + ".mirrors",
                      vorn::WriteMirrorsFile({goneBase, {mirrorBase}}));
    Open();
    vorn::Click(op);
    QStringList seen;
    const QString fromMirror = QStringLiteral("2 个文件来自镜像 ") + mirrorBase;
    bool cWaits = false;
    ASSERT_TRUE(vorn::WaitUntil(
        [&] {
            const QString text = window->StatusText();
            if (!seen.contains(text))
                seen.append(text);
            cWaits = cWaits || (text.contains(QStringLiteral("c.pak：")) &&
                                text.contains(QStringLiteral("秒后重试")));
            return window->Tasks()[0]->HasFinished() && window->Tasks()[1]->HasFinished();
        },
        60s))
        << seen.join(" / ").toStdString();
    EXPECT_TRUE(seen.filter(fromMirror).size() > 0) << seen.join(" / ").toStdString();
    for (const QString& text : seen) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(text.contains(QStringLiteral("m1.pak"))) << "named as in trouble";
        EXPECT_FALSE(text.contains(QStringLiteral("m2.pak"))) << "named as in trouble";
        EXPECT_FALSE(text.contains(QStringLiteral("个文件出错"))) << "counted as in trouble";
    }
    EXPECT_TRUE(cWaits) << seen.join(" / ").toStdString();
    EXPECT_EQ(vorn::test::ReadFile(save + "m1.pak"), m1);
    EXPECT_EQ(vorn::test::ReadFile(save + "m2.pak"), m2);
}

#ifndef Q_OS_WIN

// The desktop's services, as a session bus of the test's own offers them: the calls
// each method got, by name.
class FakeDesktop : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        calls.append(message.member());
        args.append(message.arguments());
        QDBusMessage reply = message.createReply();
        if (message.member() == QLatin1String("Inhibit"))
            reply << uint(++cookies);
        else if (message.member() == QLatin1String("Notify"))
            reply << uint(1);
        return connection.send(reply);
    }
    QString introspect(const QString&) const override { return QString(); }
    QStringList calls;
    QList<QVariantList> args;
    uint cookies = 0;
};

// While files transfer the session is asked not to sleep, and let go at a pause; a batch
// that ends while the player looks elsewhere is announced.
TEST_F(WindowTest, SessionStaysAwakeWhileTransferringAndTheEndIsAnnounced) {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake");
    ASSERT_TRUE(bus.isConnected()) << "no session bus";
    FakeDesktop screenSaver, notifications;
    ASSERT_TRUE(bus.registerService("org.freedesktop.ScreenSaver"));
    ASSERT_TRUE(bus.registerVirtualObject("/org/freedesktop/ScreenSaver", &screenSaver));
    ASSERT_TRUE(bus.registerService("org.freedesktop.Notifications"));
    ASSERT_TRUE(bus.registerVirtualObject("/org/freedesktop/Notifications", &notifications));

    const QByteArray content = vorn::test::RandomBytes(600'000, 41);
    Serve({{"a.pak", content}});
    server.SetFault("/files/a.pak", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::Trickle(8 * 1024, 10ms) : ServerFault{};
    });
    Open();
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil([&] { return screenSaver.calls.contains("Inhibit"); }, 10s));
    vorn::Click(op); // pause
    ASSERT_TRUE(vorn::WaitUntil([&] { return screenSaver.calls.contains("UnInhibit"); }, 10s));
    EXPECT_EQ(screenSaver.args.last(), QVariantList{uint(1)}) << "the cookie granted";

    // Another window is active when the batch ends.
    // Asked of the window system too, so a late focus event of its own cannot make the
    // download window active again before the end.
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    server.ClearFaults();
    answerer.Queue(false); // no check
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil([&] { return notifications.calls.contains("Notify"); }, 20s));
    EXPECT_TRUE(notifications.args.last().contains(QStringLiteral("下载完成")))
        << "the notification's text";
    EXPECT_EQ(screenSaver.calls.count("Inhibit"), screenSaver.calls.count("UnInhibit"))
        << "every inhibition was let go";
    window.reset();
    bus.unregisterService("org.freedesktop.ScreenSaver");
    bus.unregisterService("org.freedesktop.Notifications");
    QDBusConnection::disconnectFromBus("fake");
}

#endif

// A save folder that does not exist yet is made at the start.
TEST_F(WindowTest, MissingSaveFolderIsMadeAtTheStart) {
    const QString fresh = dir.filePath("new/deeper") + "/";
    WriteIniString(options.IniFile, "Setting", "SavePath", fresh);
    Serve({{"a.pak", "bytes"}});
    Open();
    vorn::Click(op);
    ASSERT_TRUE(WaitMessage(CheckOk));
    EXPECT_EQ(vorn::test::ReadFile(fresh + "a.pak"), QByteArray("bytes"));
}

// The pixels the percentage changes: the bar drawn with its text against the same bar
// drawn without it, so only the text's own pixels count, whatever font draws them.
struct TOverlayShot {
    QImage Text, Plain;
    bool IsInk(int x, int y) const { return Text.pixel(x, y) != Plain.pixel(x, y); }
};
TOverlayShot ShootOverlay(TProgressBar& bar, double share) {
    bar.SetProgress(1000, int(share * 1000));
    bar.SetOverlay(QString(), share * 100);
    TOverlayShot shot;
    shot.Plain = bar.grab().toImage();
    bar.SetOverlay(TfrmMain::ProgressText(share), share * 100);
    shot.Text = bar.grab().toImage();
    return shot;
}

// Whatever font the system gives (each installed family in turn, and one too large for the
// bar), the percentage is drawn whole inside the bar's border, white over the fill and
// near-black over the unfilled part, so it can be read where the fill's edge crosses it.
TEST(ProgressOverlay, TextIsDarkOverTheUnfilledPartAndWhiteOverTheFill) {
    const QFont system = TProgressBar().font();
    std::vector<QFont> fonts{system};
    QFont large = system;
    large.setPixelSize(28);
    fonts.push_back(large);
    for (const QString& family : QFontDatabase::families()) {
        // A bitmap font has only its own sizes; the desktop does not give one to widgets.
        if (QFontDatabase::isPrivateFamily(family) || !QFontDatabase::isSmoothlyScalable(family))
            continue;
        QFont font = system;
        font.setFamily(family);
        fonts.push_back(font);
    }
    const int fill = TProgressBar::FillColour().lightness();
    const int trough = TProgressBar::TroughColour().lightness();
    const int dark = TProgressBar::TextOnTrough().lightness();
    for (const QFont& font : fonts) {
        SCOPED_TRACE(font.toString().toStdString());
        TProgressBar bar;
        bar.setFont(font);
        bar.resize(370, 16);
        const TOverlayShot shot = ShootOverlay(bar, 0.48);
        const int edge = bar.FillEdge();
        const QRect box = bar.OverlayRect();
        int onFill = 0, onTrough = 0, lightest = 0, darkest = 255, outside = 0;
        for (int y = 0; y < shot.Text.height(); ++y) {
            for (int x = 0; x < shot.Text.width(); ++x) {
                if (!shot.IsInk(x, y))
                    continue;
                const int l = shot.Text.pixelColor(x, y).lightness();
                // On the border, or at the rectangle's right edge that clips it: cut off.
                if (y == 0 || y == shot.Text.height() - 1 || x >= box.right())
                    ++outside;
                if (x < edge) {
                    ++onFill;
                    lightest = std::max(lightest, l);
                    EXPECT_GE(l, fill) << "darker than the fill at " << x << "," << y;
                } else {
                    ++onTrough;
                    darkest = std::min(darkest, l);
                    EXPECT_LE(l, trough) << "lighter than the trough at " << x << "," << y;
                }
            }
        }
        EXPECT_GE(onFill, 4) << "no text over the fill";
        EXPECT_GE(onTrough, 4) << "no text over the unfilled part";
        // Smoothed edges blend into what lies under them; the strokes themselves go most of
        // the way to the text's colour even in a thin font.
        EXPECT_GE(lightest, fill + (255 - fill) / 3) << "no white text over the fill";
        EXPECT_LE(darkest, trough - (trough - dark) / 3) << "no dark text over the unfilled part";
        EXPECT_EQ(outside, 0) << "the digits are cut off by the bar";
        EXPECT_LE(QFontInfo(bar.OverlayFont()).pixelSize(), QFontInfo(font).pixelSize())
            << "the percentage is never drawn larger than the bar's font";
    }
}

// The message boxes and the folder dialog speak Chinese, as the window does.
TEST(ChineseTexts, MessageBoxButtonsSayQueDingAndQuXiao) {
    QMessageBox box(QMessageBox::Question, "确认", "?", QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
}

TEST_F(WindowTest, FolderChangeMovesTheTasksAndIsRemembered) {
    Serve({{"a.pak", "a"}, {"setup.exe", "s"}});
    Open();
    auto* label = window->findChild<TPathButton*>("lblSelectSavePath");
    auto* box = window->findChild<QLineEdit*>("txtCurDir");
    EXPECT_EQ(box->text(), QDir::toNativeSeparators(save)); // shown as the system writes it

    const QString other = dir.filePath("Other");
    nextPick = other; // no trailing separator: one is added
    window->Tasks()[0]->TakeKeptVerdict(DFile::TKeptVerdict::Complete); // counted complete
    vorn::Click(label);
    EXPECT_EQ(pickerCaptions, QStringList({"下载路径"}));
    EXPECT_EQ(box->text(), AsShown(other));
    EXPECT_EQ(window->DownloadBatch().SaveFolder(), AsShown(other));
    EXPECT_EQ(ReadIniString(options.IniFile, "Setting", "SavePath", ""), AsShown(other));
    EXPECT_EQ(window->Tasks()[0]->FileName, AsShown(other) + "a.pak");
    EXPECT_EQ(window->Tasks()[1]->FileName, AsShown(other) + "setup.exe");
    EXPECT_FALSE(window->Tasks()[0]->HasFinished());

    // The same folder again changes nothing and writes nothing.
    QFile::remove(options.IniFile);
    vorn::Click(label);
    EXPECT_FALSE(QFileInfo::exists(options.IniFile));

    // A different letter case is a different folder.
    nextPick = dir.filePath("other");
    vorn::Click(label);
    EXPECT_EQ(ReadIniString(options.IniFile, "Setting", "SavePath", ""),
              AsShown(dir.filePath("other")));

    // Cancel changes nothing.
    nextPick.clear();
    vorn::Click(label);
    EXPECT_EQ(box->text(), AsShown(dir.filePath("other")));
}

// Nothing of the notice shows through the status line: over the dark notice area every
// pixel of it beside its words is the skin's own grey.
// The notice ends where the status line begins, however many rows the line has, so the
// page's last line and its scrollbar can be scrolled into view; at scale 1.5 and 2 too (in a
// process of its own each, since the scale is the process's).
TEST_F(WindowTest, TheNoticeEndsWhereTheStatusLineBeginsAtEveryScale) {
    if (!qEnvironmentVariableIsSet("VORN_TEST_SCALE_CHILD")) {
        for (const char* scale : {"1.5", "2"}) {
            SCOPED_TRACE(scale);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QT_SCALE_FACTOR", scale);
            env.insert("VORN_TEST_SCALE_CHILD", "1");
            QProcess child;
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(
                QCoreApplication::applicationFilePath(),
                {"--gtest_filter=WindowTest.TheNoticeEndsWhereTheStatusLineBeginsAtEveryScale"});
            ASSERT_TRUE(child.waitForStarted(30000));
            ASSERT_TRUE(child.waitForFinished(180000));
            const QByteArray out = child.readAll();
            EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
            EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
        }
    }
    QByteArray page = "<html><body style='margin:0'>";
    for (int i = 1; i <= 40; ++i)
        page += "<p>第 " + QByteArray::number(i) + " 行</p>";
    page += "<p id='last'>最后一行</p></body></html>";
    server.SetContent(NoticePagePath, page, "text/html; charset=utf-8");
    Serve({{"a.pak", "a"}});
    Open();
    ASSERT_TRUE(vorn::WaitUntil([&] { return NoticeText().contains("最后一行"); }, 30s));
    auto* status = window->findChild<TStatusLine*>("lblStatus");
    auto* placeholder = window->findChild<QWidget*>("lblNotice");
    auto* ring = window->findChild<QWidget*>("noticeFocusRing");
    auto view = NoticeView();
    ASSERT_TRUE(status && placeholder && ring && view);
    const TStatusRow row{{QStringLiteral("a.pak：服务器返回 404，8 秒后重试"), false}};
    for (int rows : {0, 1, 2, 3, 1, 0}) {
        SCOPED_TRACE(rows);
        status->SetRows(QList<TStatusRow>(rows, row));
        ASSERT_EQ(status->DrawnLines().size(), rows);
        EXPECT_EQ(status->isVisible(), rows > 0);
        // Where the line begins, or the notice area's own end without it.
        const int end = rows > 0 ? status->geometry().top() : 182;
        for (QWidget* w : {static_cast<QWidget*>(view), placeholder, ring}) {
            SCOPED_TRACE(w->objectName().toStdString());
            EXPECT_EQ(w->geometry().top(), 22);
            EXPECT_EQ(w->geometry().bottom() + 1, end);
        }
#ifdef VORN_NOTICE_WEBENGINE
        // The page's own window is the view's, and its last line scrolls into it.
        ASSERT_TRUE(vorn::WaitUntil(
            [&] { return RunScript("window.innerHeight").toInt() == view->height(); }, 10s))
            << RunScript("window.innerHeight").toInt() << " for " << view->height();
        const double lastBottom =
            RunScript("window.scrollTo(0, document.body.scrollHeight);"
                      "document.getElementById('last').getBoundingClientRect().bottom")
                .toDouble();
        EXPECT_GT(lastBottom, 0);
        EXPECT_LE(view->geometry().top() + lastBottom, end)
            << "the last line under the status line";
#else
        // The scrollbar is whole above the line, and the last line scrolls into view.
        QScrollBar* scroll = view->verticalScrollBar();
        ASSERT_TRUE(scroll->isVisible());
        EXPECT_LE(scroll->mapTo(window.get(), QPoint(0, scroll->height())).y(), end);
        scroll->setValue(scroll->maximum());
        const QTextBlock last = view->document()->lastBlock();
        const QRectF block = view->document()->documentLayout()->blockBoundingRect(last);
        EXPECT_LE(view->viewport()
                      ->mapTo(window.get(), QPoint(0, int(block.bottom()) - scroll->value()))
                      .y(),
                  end)
            << "the last line under the status line";
#endif
    }
}

TEST_F(WindowTest, TheStatusLineIsOpaqueOverADarkNotice) {
    Open(); // no list and no notice: the line says so over the notice's dark placeholder
    auto* status = window->findChild<TStatusLine*>("lblStatus");
    ASSERT_TRUE(status);
    ASSERT_TRUE(vorn::WaitUntil([&] { return status->isVisible(); }, 5s));
    const QRect line = status->geometry();
    const QImage shot = window->grab().toImage();
    ASSERT_LT(shot.pixelColor(line.right() - 2, line.top() - 3).lightness(), 60)
        << "the notice above the line is dark";
    int words = 0;
    for (int y = line.top(); y <= line.bottom(); ++y) {
        for (int x = line.left(); x <= line.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.lightness() > 200) // the white words, smoothed at their edges
                ++words;
            else if (x > line.left() + line.width() / 2) { // right of the words: background only
                ASSERT_EQ(c, TStatusLine::BackgroundColour()) << x << "," << y;
            }
        }
    }
    EXPECT_GT(words, 10) << "the line's words are drawn";
}

// A folder too long for its box is shortened in its middle, whether it comes from the
// settings file or the folder picker; the whole of it is the tooltip and what screen
// readers read as its description.
TEST_F(WindowTest, ALongSaveFolderIsShortenedInItsMiddle) {
    const QString fromSettings = "/srv/" + QString(80, 'x') + QStringLiteral("/游戏/Vorn/");
    const QString picked = dir.filePath(QString(90, 'p') + "/end");
    WriteIniString(options.IniFile, "Setting", "SavePath", fromSettings);
    Serve({{"a.pak", "a"}});
    Open();
    auto* box = window->findChild<QLineEdit*>("txtCurDir");
    ASSERT_TRUE(box);
    auto expectShortened = [&](const QString& whole) {
        const QString text = box->text();
        EXPECT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
        EXPECT_EQ(text.left(4), whole.left(4)) << "its first letters stay";
        EXPECT_EQ(text.right(4), whole.right(4)) << "its last letters stay";
        EXPECT_LE(box->fontMetrics().horizontalAdvance(text), box->contentsRect().width() - 4)
            << "it fits, so it is never scrolled and cut";
        EXPECT_EQ(box->toolTip(), whole);
        EXPECT_EQ(box->accessibleDescription(), whole);
    };
    expectShortened(QDir::toNativeSeparators(fromSettings));
    nextPick = picked;
    vorn::Click(window->findChild<TPathButton*>("lblSelectSavePath"));
    expectShortened(AsShown(picked));
    EXPECT_EQ(window->DownloadBatch().SaveFolder(), AsShown(picked)) << "the batch has it whole";
}

TEST_F(WindowTest, SettingsFileGivesTheSaveFolder) {
    Serve({{"a.pak", "a"}});
    WriteIniString(options.IniFile, "Setting", "SavePath", "/srv/游戏/");
    Open();
    EXPECT_EQ(window->findChild<QLineEdit*>("txtCurDir")->text(),
              QDir::toNativeSeparators(QStringLiteral("/srv/游戏/")));
    EXPECT_EQ(window->Tasks()[0]->FileName, QString("/srv/游戏/a.pak"));
    window.reset();

    QFile::remove(options.IniFile);
    Open();
    EXPECT_EQ(window->DownloadBatch().SaveFolder(),
              QCoreApplication::applicationDirPath() + QDir::separator());
}

// The save folder is a folder wherever it comes from: the settings file with or without
// its last separator ("/" or "\" on Windows), or the folder picker with or without one.
// Every file, the check and the installer that opens are inside it; nothing lands beside
// it under a name that runs on from the folder's.
TEST_F(WindowTest, TheSaveFolderIsAFolderWhereverItComesFrom) {
    const QString folder = dir.filePath("save"); // no separator
    const QString elsewhere = dir.filePath("elsewhere") + "/";
    const struct {
        const char* Source;
        QString Settings; // SavePath in the settings file
        QString Picked;   // then picked with the picker; empty: none
    } cases[] = {
        {"settings file without the separator", folder, {}},
        {"settings file with the separator", folder + "/", {}},
#ifdef Q_OS_WIN
        {"settings file with \\, without the separator", QDir::toNativeSeparators(folder), {}},
        {"settings file with \\, with the separator", QDir::toNativeSeparators(folder) + "\\", {}},
#endif
        {"picker without the separator", elsewhere, folder},
        {"picker with the separator", elsewhere, folder + "/"},
    };
    const std::vector<ServedFile> files = {{"a.pak", vorn::test::RandomBytes(40'000, 31)},
                                           {"setup.exe", vorn::test::RandomBytes(20'000, 32)}};
    Serve(files);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Source);
        window.reset();
        answerer.Reset();
        opened.clear();
        for (const QString& left : QDir(dir.path()).entryList({"save*"}, QDir::AllEntries))
            if (!QFile::remove(dir.filePath(left)))
                QDir(dir.filePath(left)).removeRecursively();
        QFile::remove(options.IniFile);
        WriteIniString(options.IniFile, "Setting", "SavePath", c.Settings);
        Open();
        auto* box = window->findChild<QLineEdit*>("txtCurDir");
        ASSERT_TRUE(box);
        if (!c.Picked.isEmpty()) {
            nextPick = c.Picked;
            vorn::Click(window->findChild<TPathButton*>("lblSelectSavePath"));
            EXPECT_EQ(ReadIniString(options.IniFile, "Setting", "SavePath", ""), AsShown(folder))
                << "remembered as a folder";
        }
        EXPECT_EQ(box->text(), AsShown(folder)) << "shown as the folder it is";
        ASSERT_EQ(window->Tasks().size(), 2u);
        const QString joined = window->DownloadBatch().SaveFolder();
        EXPECT_EQ(window->Tasks()[0]->FileName, joined + "a.pak");
        vorn::Click(op);
        ASSERT_TRUE(WaitMessage(CheckOk));
        ASSERT_TRUE(vorn::WaitUntil([&] { return !opened.isEmpty(); }, 5s));
        for (const auto& f : files)
            EXPECT_EQ(vorn::test::ReadFile(folder + "/" + f.Name), f.Content)
                << f.Name.toStdString();
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(QDir::cleanPath(QDir::fromNativeSeparators(opened[0])),
                  QDir::cleanPath(folder + "/setup.exe"));
        EXPECT_EQ(QDir(dir.path()).entryList({"save*"}, QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{"save"})
            << "nothing beside the folder";
    }
}

TEST_F(WindowTest, NoticePageIsWrittenWithoutItsFirstCharacterUnlessThatIsAnOpeningBracket) {
    const struct {
        QByteArray body;
        QString written;
    } cases[] = {
        {"\xEF\xBB\xBF<p>公告</p>", "<p>公告</p>"},
        {" <p>x</p>", "<p>x</p>"},
        {"<p>kept</p>", "<p>kept</p>"},
        {"x<p>dropped x</p>", "<p>dropped x</p>"},
        {"", ""},
    };
    Serve({});
    for (const auto& c : cases) {
        server.SetContent(NoticePagePath, c.body, "text/html; charset=utf-8");
        Open();
#ifdef VORN_NOTICE_WEBENGINE
        // What the view was given, read back from the page it shows.
        QString readBack;
        EXPECT_TRUE(vorn::WaitUntil(
            [&] {
                readBack = RunScript("document.body ? document.body.innerHTML : null").toString();
                return readBack == c.written;
            },
            20s))
            << c.body.toStdString() << " shown as " << readBack.toStdString();
#else
        // What the browser was given; an empty page leaves the placeholder.
        auto* placeholder = window->findChild<QLabel*>("lblNotice");
        ASSERT_TRUE(vorn::WaitUntil(
            [&] {
                return !window->NoticeHtml().isEmpty() ||
                       placeholder->text() != QStringLiteral("正在加载公告…");
            },
            20s));
        EXPECT_EQ(window->NoticeHtml(), c.written) << c.body.toStdString();
        EXPECT_EQ(NoticeView()->isVisible(), !c.written.isEmpty()) << c.body.toStdString();
#endif
        window.reset();
    }
}

TEST_F(WindowTest, NoticePageShowsInTheBrowser) {
    Serve({});
    server.SetContent(NoticePagePath, "<html><body><p id=n>欢迎</p></body></html>",
                      "text/html; charset=utf-8");
    Open();
#ifdef VORN_NOTICE_WEBENGINE
    QWebEngineView* view = NoticeView();
    ASSERT_TRUE(view);
    QString html;
    ASSERT_TRUE(vorn::WaitUntil(
        [&] {
            view->page()->toHtml([&](const QString& h) { html = h; });
            vorn::Wait(50ms);
            return html.contains(QStringLiteral("欢迎"));
        },
        20s))
        << html.toStdString();
#else
    QString text;
    ASSERT_TRUE(
        vorn::WaitUntil([&] { return (text = NoticeText()) == QStringLiteral("欢迎"); }, 20s))
        << text.toStdString();
    EXPECT_FALSE(window->findChild<QLabel*>("lblNotice")->isVisible());
#endif
}

#ifdef VORN_NOTICE_WEBENGINE

// Links of the notice page go to the browser, whether they would replace the page or
// open a window of their own; only web addresses go, and none is loaded in the window.
TEST_F(WindowTest, NoticeLinksOpenInTheBrowserWebAddressesOnly) {
    Serve({});
    const QString base = server.BaseUrl();
    server.SetContent(NoticePagePath,
                      ("<html><body>"
                       "<a id=plain href='" +
                       base +
                       "/plain'>plain</a>"
                       "<a id=blank target=_blank href='" +
                       base +
                       "/blank?a=1'>blank</a>"
                       "<a id=script target=_blank href='javascript:void(0)'>script</a>"
                       "<a id=file target=_blank href='file:///etc/hosts'>file</a>"
                       "<a id=plainfile href='file:///etc/hosts'>plain file</a>"
                       "<p id=ready>ready</p></body></html>")
                          .toUtf8(),
                      "text/html; charset=utf-8");
    QStringList received;
    options.OpenUrl = [&](const QUrl& url) {
        received.append(url.toString());
        return true;
    };
    Open();
    QWebEngineView* view = NoticeView();
    ASSERT_TRUE(view);
    ASSERT_TRUE(vorn::WaitUntil(
        [&] { return RunScript("document.getElementById('ready') !== null").toBool(); }, 20s));

    const struct {
        const char* name;
        QString script;
        QString opened; // empty: nothing may be opened
    } cases[] = {
        {"a link in a new window", "document.getElementById('blank').click()", base + "/blank?a=1"},
        {"a script's window", "window.open('" + base + "/popup')", base + "/popup"},
        {"a plain link", "document.getElementById('plain').click()", base + "/plain"},
        {"a script address in a new window", "document.getElementById('script').click()", ""},
        {"a file in a new window", "document.getElementById('file').click()", ""},
        {"a plain link to a file", "document.getElementById('plainfile').click()", ""},
        {"a script's window on a file", "window.open('file:///etc/hosts')", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        RunScript(c.script);
        if (!c.opened.isEmpty()) {
            EXPECT_TRUE(vorn::WaitUntil([&] { return !received.isEmpty(); }, 10s));
            EXPECT_EQ(received, QStringList({c.opened}));
        } else {
            vorn::Wait(500ms);
            EXPECT_TRUE(received.isEmpty()) << received.join(' ').toStdString();
        }
    }
    EXPECT_EQ(view->url().toString(), base + NoticePagePath) << "the notice page stays";
    EXPECT_TRUE(vorn::WaitUntil(
        [&] { return view->page()->findChildren<QWebEnginePage*>().isEmpty(); }, 5s))
        << "the pages made for new windows are gone";
    for (const auto& r : server.Requests()) {
        for (const char* link : {"/plain", "/blank", "/popup"})
            EXPECT_FALSE(r.Path.startsWith(link))
                << "loaded in the window: " << r.Path.toStdString();
    }
}

#else

// Clicks the first place in the notice's text that reads `text`.
bool ClickNoticeText(TNoticeBrowser* view, const QString& text) {
    const QTextCursor found = view->document()->find(text);
    if (found.isNull())
        return false;
    QTextCursor middle(view->document());
    middle.setPosition((found.selectionStart() + found.selectionEnd()) / 2);
    const QPoint at = view->cursorRect(middle).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    return true;
}

// Links of the notice page go to the browser, absolute, whatever their target; only web
// addresses go, a link within the page scrolls it, and none is loaded in the window.
TEST_F(WindowTest, NoticeLinksOpenInTheBrowserWebAddressesOnly) {
    Serve({});
    const QString base = server.BaseUrl();
    QString page = "<html><body>"
                   "<p><a href='" +
                   base +
                   "/plain'>plainlink</a></p>"
                   "<p><a target=_blank href='" +
                   base +
                   "/blank?a=1'>blanklink</a></p>"
                   "<p><a href='near/page.html?x=1'>relativelink</a></p>"
                   "<p><a href='javascript:void(0)'>scriptlink</a></p>"
                   "<p><a href='file:///etc/hosts'>filelink</a></p>"
                   "<p><a href='#part'>partlink</a></p>";
    for (int i = 0; i < 60; ++i)
        page += "<p>line</p>";
    page += "<p><a name='part'></a>thepart</p></body></html>";
    server.SetContent(NoticePagePath, page.toUtf8(), "text/html; charset=utf-8");
    QStringList received;
    options.OpenUrl = [&](const QUrl& url) {
        received.append(url.toString());
        return true;
    };
    Open();
    TNoticeBrowser* view = NoticeView();
    ASSERT_TRUE(view);
    ASSERT_TRUE(vorn::WaitUntil([&] { return NoticeText().contains("thepart"); }, 20s));
    const QString noticeDir = base + QString(NoticePagePath).section('/', 0, -2);

    const struct {
        const char* text;
        QString opened; // empty: nothing may be opened
    } cases[] = {
        {"plainlink", base + "/plain"},
        {"blanklink", base + "/blank?a=1"},
        {"relativelink", noticeDir + "/near/page.html?x=1"},
        {"scriptlink", ""},
        {"filelink", ""},
        {"partlink", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        received.clear();
        view->verticalScrollBar()->setValue(0);
        ASSERT_TRUE(ClickNoticeText(view, c.text));
        if (c.opened.isEmpty())
            EXPECT_TRUE(received.isEmpty()) << received.join(' ').toStdString();
        else
            EXPECT_EQ(received, QStringList({c.opened}));
    }
    EXPECT_GT(view->verticalScrollBar()->value(), 0) << "the link within the page scrolled it";
    EXPECT_TRUE(view->toPlainText().contains("plainlink")) << "the notice page stays";
    EXPECT_TRUE(view->source().isEmpty());
    for (const auto& r : server.Requests()) {
        for (const char* link : {"/plain", "/blank", "/activity/ahtml/download/near"})
            EXPECT_FALSE(r.Path.startsWith(link))
                << "loaded in the window: " << r.Path.toStdString();
    }
}

QByteArray PngOf(const QColor& colour, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The text browser reaches neither the network nor the disk: a picture of the web comes
// through the program's own HTTP client, once, and shows; a picture written into the page
// shows at once; a file, a style sheet or a picture of another scheme is never read.
TEST_F(WindowTest, TheNoticeBrowserFetchesPicturesThroughTheProgramAndReadsNoFile) {
    Serve({});
    // The page is held back until the test has looked at the document once: a look before
    // any page is shown asks for nothing.
    auto pageHeld = std::make_shared<std::atomic<bool>>(true);
    server.SetFault(NoticePagePath, [pageHeld](const ServerRequest&) {
        for (int i = 0; i < 3000 && pageHeld->load(); ++i)
            std::this_thread::sleep_for(5ms);
        return ServerFault{};
    });
    options.StartupFetchLimit = 20s; // the page's fetch outlasts the hold, however slow the test
    server.SetContent("/activity/ahtml/download/pic.png", PngOf(Qt::red, {40, 40}), "image/png");
    server.SetContent("/activity/ahtml/download/style.css", "p { color: red }", "text/css");
    server.SetContent("/broken.png", "not a picture", "image/png");
    const QString local = dir.filePath("local.png");
    ASSERT_TRUE(vorn::test::WriteFile(local, PngOf(Qt::blue, {40, 40})));
    const QByteArray inPage = PngOf(Qt::green, {4, 4}).toBase64();
    const QString page = "<html><head><link rel=stylesheet href='style.css'></head><body>"
                         "<p><img src='pic.png'> <img src='" +
                         server.BaseUrl() + "/broken.png'> <img src='data:image/png;base64," +
                         QString::fromLatin1(inPage) + "'> <img src='" +
                         QUrl::fromLocalFile(local).toString() +
                         "'> <img src='ftp://127.0.0.1/x.png'></p></body></html>";
    server.SetContent(NoticePagePath, page.toUtf8(), "text/html; charset=utf-8");
    Open();
    TNoticeBrowser* view = NoticeView();
    ASSERT_TRUE(view);
    const QUrl pic(server.BaseUrl() + "/activity/ahtml/download/pic.png");
    auto picture = [&](const QUrl& url) {
        const QVariant v = view->document()->resource(QTextDocument::ImageResource, url);
        if (v.userType() == QMetaType::QImage)
            return v.value<QImage>();
        if (v.userType() == QMetaType::QPixmap)
            return v.value<QPixmap>().toImage();
        return QImage();
    };
    EXPECT_TRUE(picture(pic).isNull()) << "a picture before its page";
    *pageHeld = false;
    ASSERT_TRUE(vorn::WaitUntil([&] { return !picture(pic).isNull(); }, 20s));
    EXPECT_EQ(picture(pic).size(), QSize(40, 40));
    // Shown: the picture's red is on the screen.
    const QImage shot = view->viewport()->grab().toImage();
    bool red = false;
    for (int y = 0; y < shot.height() && !red; ++y)
        for (int x = 0; x < shot.width() && !red; ++x)
            red = shot.pixelColor(x, y) == QColor(Qt::red);
    EXPECT_TRUE(red) << "the fetched picture is drawn";

    EXPECT_FALSE(picture(QUrl("data:image/png;base64," + QString::fromLatin1(inPage))).isNull())
        << "a picture in the page";
    EXPECT_TRUE(picture(QUrl::fromLocalFile(local)).isNull()) << "a file is never read";
    EXPECT_TRUE(picture(QUrl("ftp://127.0.0.1/x.png")).isNull());
    ASSERT_TRUE(
        vorn::WaitUntil([&] { return server.CountRequests("GET", "/broken.png") == 1; }, 20s));
    EXPECT_TRUE(picture(QUrl(server.BaseUrl() + "/broken.png")).isNull());
    EXPECT_EQ(server.CountRequests("GET", "/activity/ahtml/download/pic.png"), 1)
        << "each picture is fetched once";
    EXPECT_EQ(server.CountRequests("GET", "/activity/ahtml/download/style.css"), 0);
}

#endif

// The window is there before its publisher answers: the list and the notice come in the
// background, each within its limit, and the notice area says why it is empty.
TEST_F(WindowTest, StartUpShowsTheWindowAtOnceAndGivesUpOnAServerThatNeverAnswers) {
    server.SetFault(DownloadListPath, [](const ServerRequest&) {
        return ServerFault::Just(ServerFault::Kind::NeverAnswer);
    });
    server.SetFault(NoticePagePath, [](const ServerRequest&) {
        return ServerFault::Just(ServerFault::Kind::NeverAnswer);
    });
    options.StartupFetchLimit = 2s;
    OpenNoWait();
    // The server holds both requests for the whole limit: the window did not wait for them.
    EXPECT_TRUE(window->LoadingList());
    EXPECT_TRUE(window->isVisible());
    auto* placeholder = window->findChild<QLabel*>("lblNotice");
    ASSERT_TRUE(placeholder);
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_EQ(placeholder->text(), QStringLiteral("正在加载公告…"));
    EXPECT_EQ(window->StatusText(), QStringLiteral("正在获取下载列表…"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    ASSERT_TRUE(vorn::WaitUntil([&] { return !window->LoadingList(); }, 20s));
    EXPECT_TRUE(window->Tasks().empty());
    EXPECT_EQ(window->StatusText(), QStringLiteral("无法获取下载列表：服务器长时间没有响应"));
    ASSERT_TRUE(vorn::WaitUntil(
        [&] { return placeholder->text() != QStringLiteral("正在加载公告…"); }, 20s));
    EXPECT_EQ(placeholder->text(), QStringLiteral("公告无法显示：服务器长时间没有响应"));
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_TRUE(window->NoticeHtml().isEmpty());
}

TEST_F(WindowTest, ClosingIsRefusedWhileTransferringAndNeedsConfirmation) {
    retryInterval = 200ms;
    Serve({{"a.pak", vorn::test::RandomBytes(2'000'000, 14)}});
    server.SetFault("/files/a.pak",
                    [](const ServerRequest&) { return ServerFault::Trickle(4096, 20ms); });
    Open();
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil([&] { return window->Tasks()[0]->IsDownloading.load(); }, 10s));
    auto* close = window->findChild<TImage*>("imgClose");
    vorn::Click(close);
    ASSERT_TRUE(WaitMessage("正在下载，无法退出，请先暂停下载！"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(answerer.Captions().last(), QStringLiteral("Vorn下载器")) << "the window's title";

    vorn::Click(op); // pause
    ASSERT_TRUE(vorn::WaitUntil([&] { return !window->Tasks()[0]->IsDownloading; }, 5s));
    answerer.Queue(false);
    vorn::Click(close);
    ASSERT_TRUE(WaitMessage("请确认退出下载程序！"));
    EXPECT_EQ(answerer.Captions().last(), QString("确认"));
    EXPECT_TRUE(window->isVisible());

    answerer.Queue(true);
    vorn::Click(close);
    ASSERT_TRUE(vorn::WaitUntil([&] { return !window->isVisible(); }, 5s));
}

// Closing while an attempt still probes (its HEAD unanswered) must stop and wait for it
// before the tasks are freed.
TEST_F(WindowTest, ClosingWhileAnAttemptProbesWaitsForIt) {
    Serve({{"a.pak", "a"}});
    server.SetFault("/files/a.pak", [](const ServerRequest& r) {
        return r.Method == "HEAD" ? ServerFault::Just(ServerFault::Kind::NeverAnswer)
                                  : ServerFault{};
    });
    Open();
    vorn::Click(op);
    ASSERT_TRUE(
        vorn::WaitUntil([&] { return server.CountRequests("HEAD", "/files/a.pak") == 1; }, 5s));
    QElapsedTimer t;
    t.start();
    window.reset();
    EXPECT_LT(t.elapsed(), 5000);
}

// ---------------------------------------------------------------------------------------
// The status line.

// However long a name or a reason, every line drawn fits the line's width: names are
// shortened in the middle, other words are wrapped onto another line, never cut.
TEST(StatusLine, ShortensNamesAndWrapsButNeverCutsTheWords) {
    const QString longName = QString(70, 'n') + ".pak";
    const QString retry = QStringLiteral("：服务器返回 404，8 秒后重试（第 3 次）");
    const QString progress = QStringLiteral("3/12 个文件 · 12.4 MB/s · 剩余 2 分 10 秒");
    const struct {
        const char* name;
        QList<TStatusRow> rows;
        int lines;
        bool shortened;
    } cases[] = {
        {"a row that fits", {{{"data2.pak", true}, {retry, false}}}, 1, false},
        {"a long name", {{{longName, true}, {retry, false}}}, 1, true},
        {"a file in trouble and the progress",
         {{{longName, true}, {retry, false}}, {{progress, false}}},
         2,
         true},
        {"a long folder",
         {{{QStringLiteral("无法写入保存目录："), false}, {"/" + longName + "/", true}}},
         1,
         true},
        {"words longer than a line", {{{QStringList(12, retry).join("   "), false}}}, 0, false},
        {"no rows", {}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        parent.resize(490, 230);
        TStatusLine line(&parent);
        QFont font;
        font.setPixelSize(12);
        line.setFont(font);
        line.SetArea(5, 182, 482, 160);
        line.SetRows(c.rows);

        QStringList whole;
        for (const TStatusRow& row : c.rows) {
            QString text;
            for (const TStatusPiece& piece : row)
                text += piece.Text;
            whole.append(text);
        }
        EXPECT_EQ(line.text(), whole.join('\n')) << "what screen readers read is whole";
        const QFontMetrics fm(line.font());
        for (const QString& drawn : line.DrawnLines()) {
            // Spaces at a line's end are where it wraps: they take no room on the screen.
            QString visible = drawn;
            while (visible.endsWith(QChar(' ')))
                visible.chop(1);
            EXPECT_LE(fm.horizontalAdvance(visible), line.TextWidth()) << drawn.toStdString();
        }
        if (c.lines > 0) {
            EXPECT_EQ(line.DrawnLines().size(), c.lines);
        } else if (!c.rows.isEmpty()) {
            EXPECT_GT(line.DrawnLines().size(), 1) << "wrapped";
        }
        EXPECT_EQ(line.isVisibleTo(&parent), !c.rows.isEmpty());
        EXPECT_EQ(line.geometry().bottom(), 181) << "it grows upwards from the notice's edge";
        EXPECT_GE(line.height(), int(line.DrawnLines().size()) * fm.height());
        // The words that may not be shortened are all there, in order.
        const QString drawn = line.DrawnLines().join(QString());
        EXPECT_EQ(drawn.contains(QStringLiteral("…")), c.shortened) << drawn.toStdString();
        int from = 0;
        for (const TStatusRow& row : c.rows) {
            for (const TStatusPiece& piece : row) {
                if (piece.MayShorten)
                    continue;
                const int at = int(drawn.indexOf(piece.Text, from));
                EXPECT_GE(at, from) << "cut: " << piece.Text.toStdString();
                from = std::max(from, at);
            }
        }
    }
}

// Several files failing at once: the line counts them, names the first, says why and
// when the next retry comes, and keeps the whole batch's speed and time left in view.
TEST_F(WindowTest, StatusLineCountsTheFilesInTroubleAndKeepsTheSpeedInView) {
    retryInterval = 60s;
    const struct {
        const char* name;
        bool firstAnswers404;
        QString head; // what the first line starts with
        bool timeLeft;
    } cases[] = {
        {"the same reason", false, "4 个文件出错（", true},
        {"different reasons", true, "4 个文件出错：a.pak（服务器返回 404）等，", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(save).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(save));
        Serve({{"a.pak", vorn::test::RandomBytes(300'000, 51)},
               {"b.pak", vorn::test::RandomBytes(300'000, 52)},
               {"c.pak", vorn::test::RandomBytes(300'000, 53)},
               {"d.pak", vorn::test::RandomBytes(300'000, 54)},
               {"big.pak", vorn::test::RandomBytes(6'000'000, 55)}});
        server.ClearFaults();
        for (const char* name : {"/files/a.pak", "/files/b.pak", "/files/c.pak", "/files/d.pak"})
            server.SetFault(name, [](const ServerRequest& r) {
                return r.Method == "GET" ? ServerFault::DropAfter(10'000) : ServerFault{};
            });
        if (c.firstAnswers404)
            server.SetFault("/files/a.pak",
                            [](const ServerRequest&) { return ServerFault::Answer(404); });
        server.SetFault("/files/big.pak", [](const ServerRequest& r) {
            return r.Method == "GET" ? ServerFault::Trickle(8 * 1024, 10ms) : ServerFault{};
        });
        Open();
        vorn::Click(op);
        QStringList lines;
        ASSERT_TRUE(vorn::WaitUntil(
            [&] {
                lines = window->StatusText().split('\n');
                return lines.size() == 2 && lines[0].startsWith("4 个文件出错") &&
                       lines[1].contains("/s") && (!c.timeLeft || lines[1].contains("剩余"));
            },
            30s))
            << window->StatusText().toStdString();
        EXPECT_TRUE(lines[0].startsWith(c.head)) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("a.pak"))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral(" 等，")) ||
                    lines[0].contains(QStringLiteral("）等，")))
            << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("秒后重试"))) << lines[0].toStdString();
        EXPECT_TRUE(lines[1].startsWith(QStringLiteral("0/5 个文件 · "))) << lines[1].toStdString();
        // Each file and its reason, for the tooltip and screen readers.
        auto* status = window->findChild<QLabel*>("lblStatus");
        const QStringList each = status->toolTip().split('\n');
        ASSERT_EQ(each.size(), 4) << status->toolTip().toStdString();
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(each[i].startsWith(QString("abcd"[i]) + ".pak：")) << each[i].toStdString();
        EXPECT_EQ(status->accessibleDescription(), status->toolTip());
        window.reset();
    }
}

// Files refused for good and files waiting for a retry are said apart, each with its
// count and an example name: a countdown never seems to promise a skipped file a retry.
TEST_F(WindowTest, StatusLineSaysSkippedFilesApartFromThoseThatRetry) {
    retryInterval = 60s;
    const struct {
        const char* name;
        std::vector<QByteArray> files; // gone*.pak answer 404
        QString skipped;               // the first row, whole
        QString retrying;              // what the second row starts with
    } cases[] = {
        {"two refused for one reason, one retrying",
         {"CON", "DownloadVorn.ini", "gone.pak"},
         "2 个文件已跳过（文件名不能保存）：CON 等",
         "gone.pak：服务器返回 404，"},
        {"one refused, two retrying",
         {"CON", "gone1.pak", "gone2.pak"},
         "CON：文件名不能保存（不安全或与程序文件同名），已跳过",
         "2 个文件出错（服务器返回 404）：gone1.pak 等，"},
        {"two refused for different reasons",
         {"CON", "x.pak", "x.pak", "gone.pak"},
         "2 个文件已跳过：CON（文件名不能保存）等",
         "gone.pak：服务器返回 404，"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(save).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(save));
        std::vector<ServedFile> files;
        for (const QByteArray& f : c.files)
            files.push_back({f, "bytes of " + f});
        Serve(files);
        server.ClearFaults();
        for (const QByteArray& f : c.files)
            if (f.startsWith("gone"))
                server.SetFault("/files/" + f,
                                [](const ServerRequest&) { return ServerFault::Answer(404); });
        Open();
        vorn::Click(op);
        QStringList rows;
        ASSERT_TRUE(vorn::WaitUntil(
            [&] {
                // Each failing file has failed once by then (on a slow machine the second
                // 404 comes a while after the first).
                rows = window->StatusText().split('\n');
                return rows.size() == 3 && rows[1].startsWith(c.retrying) &&
                       rows[1].endsWith(QStringLiteral("秒后重试"));
            },
            20s))
            << window->StatusText().toStdString();
        EXPECT_EQ(rows[0], c.skipped);
        EXPECT_TRUE(rows[1].startsWith(c.retrying)) << rows[1].toStdString();
        EXPECT_TRUE(rows[2].contains(QStringLiteral(" 个文件"))) << rows[2].toStdString();
        EXPECT_EQ(op->Tag, 12) << "a file that retries keeps the batch going";
        window.reset();
    }
}

// The network library's own words go to the log, never to the player.
QStringList windowLog;
void KeepWindowLog(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (context.category && QByteArray(context.category) == "vorn.window")
        windowLog.append(text);
}

TEST_F(WindowTest, TheNetworkLibrarysWordsGoToTheLogNotToTheStatusLine) {
    retryInterval = 60s;
    Serve({{"a.pak", vorn::test::RandomBytes(200'000, 56)}});
    server.SetFault("/files/a.pak", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::DropAfter(50'000) : ServerFault{};
    });
    windowLog.clear();
    const QtMessageHandler before = qInstallMessageHandler(KeepWindowLog);
    struct Restore {
        QtMessageHandler handler;
        ~Restore() { qInstallMessageHandler(handler); }
    } restore{before};
    Open();
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil(
        [&] { return window->Tasks()[0]->LastAttempt().Result == TAttemptResult::Failed; }, 20s));
    ASSERT_TRUE(vorn::WaitUntil([&] { return window->StatusText().startsWith("a.pak："); }, 5s));
    const QString libraryWords = window->Tasks()[0]->LastAttempt().Http.Message;
    ASSERT_FALSE(libraryWords.isEmpty());
    EXPECT_TRUE(windowLog.filter(libraryWords).size() == 1) << windowLog.join('\n').toStdString();
    EXPECT_TRUE(windowLog.filter("a.pak").size() >= 1);
    const QString first = window->StatusText().split('\n').first();
    EXPECT_FALSE(first.contains(libraryWords)) << first.toStdString();
    // After the name, the player's words only: no English.
    EXPECT_FALSE(first.mid(6).contains(QRegularExpression("[A-Za-z]"))) << first.toStdString();
}

// ---------------------------------------------------------------------------------------
// The keyboard.

TEST_F(WindowTest, TabReachesTheControlsInOrderAndSpaceReturnAndEscapeWork) {
    Serve({{"a.pak", vorn::test::RandomBytes(2'000'000, 57)}});
    server.SetFault("/files/a.pak", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::Trickle(4096, 20ms) : ServerFault{};
    });
    Open();
    auto* path = window->findChild<TPathButton*>("lblSelectSavePath");
    auto* small = window->findChild<TImage*>("imgSmall");
    auto* close = window->findChild<TImage*>("imgClose");
    ASSERT_TRUE(path && small && close);
    NoticeView(); // made after the first frame: Tab passes it by

    auto focused = [&] { return window->focusWidget(); };
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers mods = {}) {
        QTest::keyClick(focused() ? focused() : static_cast<QWidget*>(window.get()), key, mods);
    };
    // Keys and the focus ring go to the active window.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(window->isActiveWindow());
    // From the last control round to the first, then on.
    close->setFocus(Qt::TabFocusReason);
    for (QWidget* next : std::vector<QWidget*>{op, path, small, close, op}) {
        press(Qt::Key_Tab);
        EXPECT_EQ(focused(), next) << (focused() ? focused()->objectName().toStdString() : "none")
                                   << " " << (focused() ? focused()->metaObject()->className() : "")
                                   << " instead of " << next->objectName().toStdString();
    }
    press(Qt::Key_Backtab);
    EXPECT_EQ(focused(), close);

    // The focused control wears a ring; the same control without focus does not.
    op->setFocus(Qt::TabFocusReason);
    const QImage ringed = op->grab().toImage();
    close->setFocus(Qt::TabFocusReason);
    const QImage plain = op->grab().toImage();
    EXPECT_NE(ringed, plain);
    EXPECT_LT(ringed.pixelColor(1, 17).lightness(), 60) << "the ring's dark line";
    EXPECT_GT(plain.pixelColor(2, 17).lightness(), 100) << "the button's own orange";

    op->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    EXPECT_EQ(op->Tag % 2 == 0 ? op->Tag : op->Tag - 1, 12) << "Space started the batch";
    ASSERT_TRUE(vorn::WaitUntil([&] { return window->Tasks()[0]->IsDownloading.load(); }, 10s));
    press(Qt::Key_Return);
    EXPECT_EQ(op->Tag % 2 == 0 ? op->Tag : op->Tag - 1, 14) << "Return paused it";
    // The picker opens once no worker holds the tasks' names (the attempt's job may end a
    // little after its transfer).
    ASSERT_TRUE(vorn::WaitUntil([&] { return !window->DownloadBatch().IsBusy(); }, 10s));

    path->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    press(Qt::Key_Space);
    EXPECT_EQ(pickerCaptions, QStringList({"下载路径", "下载路径"})) << "the folder picker, twice";

    // Escape asks to close, as the close button does with Space; Cancel keeps the window.
    answerer.Queue(false);
    answerer.Queue(false);
    press(Qt::Key_Escape);
    ASSERT_TRUE(WaitMessage("请确认退出下载程序！"));
    ASSERT_TRUE(vorn::WaitUntil([&] { return !QApplication::activeModalWidget(); }, 5s));
    close->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    ASSERT_TRUE(vorn::WaitUntil([&] { return answerer.Texts().size() == 2; }, 10s));
    EXPECT_EQ(answerer.Texts(), QStringList({"请确认退出下载程序！", "请确认退出下载程序！"}));
    ASSERT_TRUE(vorn::WaitUntil([&] { return !QApplication::activeModalWidget(); }, 5s));
    EXPECT_TRUE(window->isVisible());

    small->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_TRUE(window->isMinimized());
}

// Where Tab reaches the notice page, a ring around the notice area shows it; it goes
// with the focus.
TEST_F(WindowTest, TheNoticeShowsTheFocusWhenTabReachesIt) {
    server.SetContent(
        NoticePagePath,
        "<html><body><p>公告</p><a href='https://example.invalid/'>链接</a></body></html>",
        "text/html; charset=utf-8");
    Serve({{"a.pak", "a"}});
    Open();
    ASSERT_TRUE(vorn::WaitUntil([&] { return !NoticeText().isEmpty(); }, 20s));
    QWidget* view = NoticeView();
    auto* ring = window->findChild<QWidget*>("noticeFocusRing");
    ASSERT_TRUE(view && ring);
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(window->isActiveWindow());
    auto inView = [&] {
        QWidget* f = QApplication::focusWidget();
        return f && (f == view || view->isAncestorOf(f));
    };
    op->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(ring->isVisible());
    for (int i = 0; i < 8 && !inView(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(inView()) << "Tab never reached the notice";
    EXPECT_TRUE(ring->isVisible());
    EXPECT_EQ(ring->geometry(), view->geometry());
    const QImage shot = window->grab(ring->geometry()).toImage();
    EXPECT_LT(shot.pixelColor(1, shot.height() / 2).lightness(), 60) << "the ring's dark line";
    op->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(ring->isVisible());
}

// ---------------------------------------------------------------------------------------
// Screen readers.

// The window keeps its one native window from the first frame through the notice's
// arrival: the web view's surface is the window's from the start, so Qt never makes the
// window anew (it blinked and got a new id once the view came).
TEST_F(WindowTest, TheWindowKeepsItsNativeWindowWhenTheNoticeArrives) {
    server.SetContent(NoticePagePath, "<p>公告</p>", "text/html; charset=utf-8");
    Serve({{"a.pak", "a"}});
    ASSERT_NO_FATAL_FAILURE(OpenNoWait());
    const QWindow* handle = window->windowHandle();
    const WId first = window->internalWinId();
    ASSERT_TRUE(handle && first) << "shown, so made";
    ASSERT_TRUE(vorn::WaitUntil([&] { return !NoticeText().isEmpty(); }, 20s));
    EXPECT_EQ(window->windowHandle(), handle);
    EXPECT_EQ(window->internalWinId(), first);
}

// What screen readers find at the application's top: each top-level window the
// application interface lists, named by its class and title.
QStringList AccessibleTopLevels() {
    QStringList found;
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    for (int i = 0; app && i < app->childCount(); ++i) {
        QAccessibleInterface* child = app->child(i);
        QObject* object = child ? child->object() : nullptr;
        found << QStringLiteral("%1 \"%2\"")
                     .arg(object ? object->metaObject()->className() : "?",
                          child ? child->text(QAccessible::Name) : QString());
    }
    return found;
}

// Screen readers find one window, the main one, also once the notice page is shown: the
// web view renders through a hidden window of its own, which is no window to them.
TEST_F(WindowTest, ScreenReadersFindOnlyTheMainWindowAtTheTop) {
    server.SetContent(NoticePagePath, "<p>公告</p>", "text/html; charset=utf-8");
    Serve({{"a.pak", "a"}});
    Open();
    ASSERT_TRUE(vorn::WaitUntil([&] { return !NoticeText().isEmpty(); }, 20s));
    QStringList windows;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        windows << QStringLiteral("%1 \"%2\" %3")
                       .arg(w->metaObject()->className(), w->title())
                       .arg(w->isVisible() ? "shown" : "hidden");
    const QStringList found = AccessibleTopLevels();
    ASSERT_EQ(found.size(), 1) << found.join(" / ").toStdString() << " of "
                               << windows.join(" / ").toStdString();
    QAccessibleInterface* only = QAccessible::queryAccessibleInterface(qApp)->child(0);
    EXPECT_EQ(only->object(), window.get());
    EXPECT_EQ(only->parent(), QAccessible::queryAccessibleInterface(qApp));
    EXPECT_EQ(only->parent()->indexOfChild(only), 0);
}

TEST_F(WindowTest, ScreenReadersFindEveryControlNamedWithItsRoleAndTheBarsValue) {
    retryInterval = 10min; // the dropped file stays where it dropped
    Serve({{"big.pak", vorn::test::RandomBytes(3'000'000, 10)},
           {"small.pak", vorn::test::RandomBytes(1'000'000, 11)}});
    server.SetFault("/files/big.pak", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::DropAfter(1'000'000) : ServerFault{};
    });
    server.SetContent(NoticePagePath, "<p>欢迎</p>", "text/html; charset=utf-8");
    Open();
    auto iface = [&](const char* name) {
        QObject* object = name ? window->findChild<QObject*>(name) : window.get();
        return object ? QAccessible::queryAccessibleInterface(object) : nullptr;
    };
    const struct {
        const char* object;
        QAccessible::Role role;
        QString name;
    } cases[] = {
        {nullptr, QAccessible::Window, "Vorn下载器"},
        {"imgOP", QAccessible::Button, "开始下载"},
        {"lblSelectSavePath", QAccessible::Button, "选择路径"},
        {"imgSmall", QAccessible::Button, "最小化"},
        {"imgClose", QAccessible::Button, "关闭"},
        {"pbMain", QAccessible::ProgressBar, "下载进度"},
        {"txtCurDir", QAccessible::EditableText, "保存路径"},
        {"Label1", QAccessible::StaticText, "Vorn 高速下载器"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object ? c.object : "the window");
        QAccessibleInterface* i = iface(c.object);
        ASSERT_TRUE(i);
        EXPECT_EQ(i->role(), c.role);
        EXPECT_EQ(i->text(QAccessible::Name), c.name);
        if (c.role == QAccessible::Button) {
            ASSERT_TRUE(i->actionInterface());
            EXPECT_TRUE(i->actionInterface()->actionNames().contains(
                QAccessibleActionInterface::pressAction()));
            EXPECT_TRUE(i->state().focusable);
        }
    }
    EXPECT_TRUE(iface("imgBackground")->state().invisible) << "a picture only, left out";
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(NoticeView());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->text(QAccessible::Name), QStringLiteral("公告"));

    // The start button pressed by a screen reader starts, and says what it does now.
    iface("imgOP")->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(op->Tag, 12);
    EXPECT_EQ(iface("imgOP")->text(QAccessible::Name), QStringLiteral("暂停下载"));
    ASSERT_TRUE(vorn::WaitUntil([&] { return bar->OverlayText() == "50.00 %"; }, 20s))
        << bar->OverlayText().toStdString();
    QAccessibleInterface* progress = iface("pbMain");
    ASSERT_TRUE(progress->valueInterface());
    EXPECT_DOUBLE_EQ(progress->valueInterface()->currentValue().toDouble(), 50.0);
    EXPECT_DOUBLE_EQ(progress->valueInterface()->minimumValue().toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(progress->valueInterface()->maximumValue().toDouble(), 100.0);
    EXPECT_EQ(progress->text(QAccessible::Value), QStringLiteral("50.00 %"));

    QAccessibleInterface* status = iface("lblStatus");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->role(), QAccessible::StatusBar);
    EXPECT_FALSE(window->StatusText().isEmpty());
    EXPECT_EQ(status->text(QAccessible::Name), window->StatusText());
    iface("imgOP")->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(op->Tag, 14) << "paused";
}

// What screen readers find focused, walking down from the application as they do: each
// node whose state says focused, named by its role and name, and whether it lies in the
// notice ("公告" or below it).
struct FocusedNode {
    QString Name;
    bool InNotice;
};
std::vector<FocusedNode> AccessibleFocus() {
    std::vector<FocusedNode> found;
    QSet<QAccessibleInterface*> visited;
    std::function<void(QAccessibleInterface*, int, bool)> walk = [&](QAccessibleInterface* i,
                                                                     int depth, bool inNotice) {
        if (!i || depth > 12 || visited.size() > 3000 || visited.contains(i))
            return;
        visited.insert(i);
        inNotice = inNotice || i->text(QAccessible::Name) == QStringLiteral("公告");
        if (i->state().focused)
            found.push_back(
                {QStringLiteral("%1 \"%2\"").arg(int(i->role())).arg(i->text(QAccessible::Name)),
                 inNotice});
        for (int c = 0; c < i->childCount(); ++c)
            walk(i->child(c), depth + 1, inNotice);
    };
    walk(QAccessible::queryAccessibleInterface(qApp), 0, false);
    return found;
}

// One focus at a time: wherever Tab is (each control, the notice, a box's 确定), screen
// readers find that one focused and nothing else, the notice's document included.
TEST_F(WindowTest, ScreenReadersFindOneFocusAtATime) {
    server.SetContent(
        NoticePagePath,
        "<html><body><p>公告</p><a href='https://example.invalid/'>链接</a></body></html>",
        "text/html; charset=utf-8");
    Serve({{"a.pak", "a"}});
    Open();
    ASSERT_TRUE(vorn::WaitUntil([&] { return !NoticeText().isEmpty(); }, 20s));
    QWidget* view = NoticeView();
    ASSERT_TRUE(view);
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(window->isActiveWindow());
    auto describe = [](const std::vector<FocusedNode>& nodes) {
        QStringList names;
        for (const FocusedNode& n : nodes)
            names << n.Name + (n.InNotice ? " (notice)" : "");
        return names.join(" / ").toStdString();
    };
    auto expectOnly = [&](QWidget* control) {
        QAccessibleInterface* own = QAccessible::queryAccessibleInterface(control);
        const QString name =
            QStringLiteral("%1 \"%2\"").arg(int(own->role())).arg(own->text(QAccessible::Name));
        const std::vector<FocusedNode> focused = AccessibleFocus();
        ASSERT_EQ(focused.size(), 1u) << describe(focused);
        EXPECT_EQ(focused[0].Name, name) << describe(focused);
    };
    auto* path = window->findChild<QWidget*>("lblSelectSavePath");
    auto* small = window->findChild<QWidget*>("imgSmall");
    auto* close = window->findChild<QWidget*>("imgClose");
    for (QWidget* control : {static_cast<QWidget*>(op), path, small, close}) {
        SCOPED_TRACE(control->objectName().toStdString());
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus());
        expectOnly(control);
    }
    // Tab into the notice: what is focused is in it.
    auto inView = [&] {
        QWidget* f = QApplication::focusWidget();
        return f && (f == view || view->isAncestorOf(f));
    };
    for (int i = 0; i < 8 && !inView(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(inView()) << "Tab never reached the notice";
    const std::vector<FocusedNode> inNotice = AccessibleFocus();
    EXPECT_FALSE(inNotice.empty());
    for (const FocusedNode& n : inNotice)
        EXPECT_TRUE(n.InNotice) << describe(inNotice);
    op->setFocus(Qt::TabFocusReason);
    expectOnly(op);

    // A box's 确定 has the focus, and nothing of the window behind it.
    answerer.QueueLeaveOpen();
    QTest::keyClick(op, Qt::Key_Escape);
    ASSERT_TRUE(WaitMessage("请确认退出下载程序！"));
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_TRUE(box);
    QApplication::setActiveWindow(box);
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    ok->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(ok->hasFocus());
    expectOnly(ok);
    box->button(QMessageBox::Cancel)->click();
}

#ifndef Q_OS_WIN

// A session bus's accessibility service, as a screen reader's desktop offers it: once it
// says a screen reader is on, Qt tells the window's changes. It answers on a thread of its
// own, since Qt asks it with blocking calls.
class AccessibilityBus : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QDBusMessage reply = message.createReply();
        if (message.member() == QLatin1String("GetAddress"))
            reply << QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS"));
        else if (message.member() == QLatin1String("Get"))
            reply << QVariant::fromValue(QDBusVariant(true)); // IsEnabled, ScreenReaderEnabled
        return connection.send(reply);
    }
    QString introspect(const QString&) const override { return QString(); }
};

// Turns a screen reader on for the rest of the run, as the desktop's accessibility
// service says it (once; later calls only check it): Qt then tells every change.
void TurnScreenReaderOn() {
    struct Service {
        QThread thread;
        AccessibilityBus bus;
    };
    static Service* service = nullptr;
    if (!service) {
        service = new Service;
        service->thread.start();
        service->bus.moveToThread(&service->thread);
        // Ended while the application still runs, so no bus call outlives it.
        qAddPostRoutine([] {
            QDBusConnection::disconnectFromBus("a11y");
            service->thread.quit();
            service->thread.wait();
            delete service;
            service = nullptr;
        });
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "a11y");
        ASSERT_TRUE(bus.isConnected()) << "no session bus";
        ASSERT_TRUE(bus.registerService("org.a11y.Bus"));
        ASSERT_TRUE(bus.registerVirtualObject("/org/a11y/bus", &service->bus));
    }
    ASSERT_TRUE(vorn::WaitUntil([] { return QAccessible::isActive(); }, 10s))
        << "no screen reader on";
}

std::vector<std::pair<QObject*, QAccessible::Event>> announced;
void KeepAnnouncement(QAccessibleEvent* event) {
    announced.emplace_back(event->object(), event->type());
}

TEST_F(WindowTest, ChangesOfTheStatusTheBarAndTheButtonAreAnnounced) {
    // Once on, Qt speaks to the accessibility bus for the rest of the run; the tests hear
    // every change here instead.
    QAccessible::installUpdateHandler(KeepAnnouncement);
    ASSERT_NO_FATAL_FAILURE(TurnScreenReaderOn());

    retryInterval = 10min;
    Serve({{"big.pak", vorn::test::RandomBytes(3'000'000, 10)},
           {"small.pak", vorn::test::RandomBytes(1'000'000, 11)}});
    server.SetFault("/files/big.pak", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::DropAfter(1'000'000) : ServerFault{};
    });
    Open();
    announced.clear();
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil([&] { return bar->OverlayText() == "50.00 %"; }, 20s));
    auto heard = [&](QObject* object, QAccessible::Event type) {
        return std::count(announced.begin(), announced.end(), std::make_pair(object, type));
    };
    EXPECT_GE(heard(window->findChild<QObject*>("lblStatus"), QAccessible::NameChanged), 1);
    EXPECT_GE(heard(bar, QAccessible::ValueChanged), 1);
    EXPECT_GE(heard(op, QAccessible::NameChanged), 1) << "开始下载 became 暂停下载";
    vorn::Click(op);
    window.reset();
}

#endif

// ---------------------------------------------------------------------------------------
// Message boxes.

// The refusal to close goes away once the transfers it refused are over; no two boxes
// are ever open together, and each has a Chinese title.
TEST_F(WindowTest, TheRefusalToCloseGoesWhenTheTransfersEndAndBoxesComeOneAtATime) {
    Serve({{"a.pak", vorn::test::RandomBytes(400'000, 58)}});
    server.SetFault("/files/a.pak", [](const ServerRequest& r) {
        return r.Method == "GET" ? ServerFault::Trickle(8 * 1024, 10ms) : ServerFault{};
    });
    int mostOpen = 0;
    answerer.OnShown = [&](QWidget*) {
        int open = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            open += qobject_cast<QMessageBox*>(w) && w->isVisible() ? 1 : 0;
        mostOpen = std::max(mostOpen, open);
    };
    Open();
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil([&] { return window->Tasks()[0]->IsDownloading.load(); }, 10s));
    answerer.QueueLeaveOpen();
    vorn::Click(window->findChild<TImage*>("imgClose"));
    ASSERT_TRUE(WaitMessage("正在下载，无法退出，请先暂停下载！"));
    // The transfer ends by itself: the refusal closes, the prompt takes its place.
    ASSERT_TRUE(WaitMessage(CheckOk));
    EXPECT_EQ(answerer.Texts(),
              QStringList({"正在下载，无法退出，请先暂停下载！", AskCheck, CheckOk}));
    EXPECT_EQ(mostOpen, 1);
    for (const QString& caption : answerer.Captions())
        EXPECT_TRUE(caption == "Vorn下载器" || caption == "完成") << caption.toStdString();
    EXPECT_TRUE(window->isVisible());
}

// Each kind of box wears its icon, and every box fits over the window on the window's
// screen: no wider than the window, centred over it, its words wrapped and never cut (a
// list's entry with a long address too), and wholly on the screen when the window is half
// off it.
TEST_F(WindowTest, BoxesFitOverTheWindowOnItsScreenAndWearTheirKindsIcon) {
    struct Seen {
        QString Text;
        QMessageBox::Icon Icon;
        QRect Box, Window, Screen;
        QStringList Cut; // labels whose words do not fit
    };
    std::vector<Seen> seen;
    answerer.OnShown = [&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        ASSERT_TRUE(box);
        Seen s{box->text(),
               box->icon(),
               box->frameGeometry(),
               window->frameGeometry(),
               window->screen()->availableGeometry(),
               {}};
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().isEmpty() || !label->isVisible())
                continue;
            const bool inside =
                box->rect().contains(QRect(label->mapTo(box, QPoint(0, 0)), label->size()));
            const int needed = label->wordWrap() ? label->heightForWidth(label->width())
                                                 : label->sizeHint().height();
            const bool whole = label->height() >= needed &&
                               (label->wordWrap() || label->sizeHint().width() <= label->width());
            if (!inside || !whole)
                s.Cut << label->text();
        }
        seen.push_back(s);
    };
    const QString longName = "/files/" + QString(60, 'x') + QString(60, 'y') + "/b.pak";
    server.SetContent("/files/ok.pak", "fine");
    server.SetContent("/files/bad.pak", "wrong");
    server.SetContent(DownloadListPath,
                      (server.BaseUrl() + longName + "|\r\n" + server.BaseUrl() + "/files/ok.pak;" +
                       Md5Of("fine") + "|\r\n" + server.BaseUrl() + "/files/bad.pak;" +
                       QString(32, '0') + "|\r\n")
                          .toUtf8(),
                      "text/html");
    Open();
    ASSERT_TRUE(vorn::WaitUntil([&] { return seen.size() == 1; }, 20s)) << "the list's box";
    vorn::Click(op);
    ASSERT_TRUE(WaitMessage(CheckFailed));

    // Half off the screen's left edge, a batch that passes its check.
    window.reset();
    Serve({{"a.pak", "a"}});
    Open();
    const QRect screen = window->screen()->availableGeometry();
    window->move(screen.left() - 300, screen.top() + 40);
    vorn::Click(op);
    ASSERT_TRUE(WaitMessage(CheckOk));

    const struct {
        QString text;
        QMessageBox::Icon icon;
    } expected[] = {
        {"下载列表有 1 项格式错误", QMessageBox::Warning},
        {AskCheck, QMessageBox::Question},
        {CheckFailed, QMessageBox::Warning},
        {AskCheck, QMessageBox::Question},
        {CheckOk, QMessageBox::Information},
    };
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < seen.size(); ++i) {
        const Seen& s = seen[i];
        SCOPED_TRACE(s.Text.toStdString());
        EXPECT_TRUE(s.Text.startsWith(expected[i].text));
        EXPECT_EQ(s.Icon, expected[i].icon);
        EXPECT_TRUE(s.Cut.isEmpty()) << s.Cut.join(" / ").toStdString();
        EXPECT_TRUE(s.Screen.contains(s.Box)) << "on the screen";
        EXPECT_LE(s.Box.width(), s.Window.width()) << "no wider than the window";
        if (s.Screen.contains(s.Window)) { // over the window where it is whole on its screen
            EXPECT_GE(s.Box.left(), s.Window.left());
            EXPECT_LE(s.Box.right(), s.Window.right());
            EXPECT_LE(std::abs(s.Box.center().x() - s.Window.center().x()), 1) << "centred";
        }
    }
    EXPECT_FALSE(seen[3].Screen.contains(seen[3].Window)) << "the window was half off its screen";
}

// A failed check names its files: up to three, then how many in all.
TEST_F(WindowTest, AFailedCheckNamesTheFiles) {
    const struct {
        int bad;
        QString named;
    } cases[] = {
        {1, "校验失败，已删除，需重新下载：f0.pak"},
        {3, "校验失败，已删除，需重新下载：f0.pak、f1.pak、f2.pak"},
        {5, "校验失败，已删除，需重新下载：f0.pak、f1.pak、f2.pak 等 5 个文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bad);
        QDir(save).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(save));
        std::vector<ServedFile> files;
        for (int i = 0; i < 6; ++i)
            files.push_back({QByteArray("f") + QByteArray::number(i) + ".pak",
                             vorn::test::RandomBytes(20'000, 60 + i), i < c.bad});
        Serve(files);
        Open();
        vorn::Click(op);
        ASSERT_TRUE(WaitMessage(CheckFailed));
        EXPECT_EQ(answerer.InformativeTexts().last(), c.named);
        EXPECT_EQ(answerer.Captions().last(), QStringLiteral("校验失败")) << "a failure is no 完成";
        window.reset();
        answerer.Reset();
    }
}

// A file fetched afresh that fails its check again with the very same digest: the
// publisher's file does not match its list, and the window says so rather than ask for
// another download. Bytes that differ from one download to the next are fetched again.
TEST_F(WindowTest, AFileFoundWithTheSameWrongDigestTwiceIsThePublishers) {
    const QString mismatch =
        QStringLiteral("服务器上的文件与下载列表不符，重新下载也无法修复，请联系发布者！");
    const struct {
        const char* name;
        bool sameBytes;
        QString text, named, status;
    } cases[] = {
        {"the same bytes again", true, mismatch,
         "连续两次校验失败，服务器上的文件与下载列表不符：bad.pak",
         "与下载列表不符，请联系发布者：bad.pak"},
        {"other bytes this time", false, CheckFailed, "校验失败，已删除，需重新下载：bad.pak", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(save).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(save));
        Serve({{"good.pak", vorn::test::RandomBytes(50'000, 70)},
               {"bad.pak", vorn::test::RandomBytes(50'000, 71), true}});
        Open();
        vorn::Click(op);
        ASSERT_TRUE(WaitMessage(CheckFailed));
        EXPECT_EQ(answerer.InformativeTexts().last(),
                  QStringLiteral("校验失败，已删除，需重新下载：bad.pak"));
        ASSERT_TRUE(vorn::WaitUntil([&] { return op->isEnabled() && op->Tag % 2 == 0; }, 10s));

        if (!c.sameBytes) // still not what the list says, but not the same file either
            server.SetContent("/files/bad.pak", vorn::test::RandomBytes(50'000, 72));
        const int gets = Gets("bad.pak");
        vorn::Click(op); // fetches bad.pak again, and checks it again
        ASSERT_TRUE(vorn::WaitUntil([&] { return answerer.Texts().size() == 4; }, 20s))
            << answerer.Texts().join(" / ").toStdString();
        EXPECT_EQ(answerer.Texts().last(), c.text);
        EXPECT_EQ(Gets("bad.pak"), gets + 1);
        EXPECT_EQ(answerer.InformativeTexts().last(), c.named);
        ASSERT_TRUE(vorn::WaitUntil([&] { return op->isEnabled(); }, 10s));
        EXPECT_EQ(window->StatusText(), c.status);
        window.reset();
        answerer.Reset();
    }
}

// A list whose unfinished files are all refused for good ends once the good ones are
// complete: the button offers a start again, a box names the refused files and asks
// whether to check the complete ones, and the installer opens only if the player agrees
// knowing which files are missing.
TEST_F(WindowTest, ABatchEndsWithoutTheRefusedFilesAndNamesThem) {
    const QString ended = QStringLiteral("1 个文件无法下载，重新下载也无法修复，请联系发布者！");
    const QString named = QStringLiteral("无法下载：CON\n是否校验已下载的 2 个文件？");
    const QString openAnyway = QStringLiteral("缺少文件：CON。仍要打开安装程序吗？");
    const struct {
        const char* name;
        bool check, open;
        QStringList boxes;
    } cases[] = {
        {"checked, the installer opened", true, true, {ended, CheckOk, openAnyway}},
        {"checked, the installer left shut", true, false, {ended, CheckOk, openAnyway}},
        {"check declined, the installer checked alone and opened",
         false,
         true,
         {ended, openAnyway}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(save).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(save));
        opened.clear();
        answerer.Reset();
        Serve({{"data1.pak", vorn::test::RandomBytes(200'000, 90)},
               {"CON", "never saved"},
               {"setup.exe", vorn::test::RandomBytes(100'000, 91)}});
        Open();
        answerer.Queue(c.check); // the end's box
        if (c.check)
            answerer.Queue(true); // the check passed
        answerer.Queue(c.open);   // open the installer anyway?
        vorn::Click(op);
        ASSERT_TRUE(WaitMessage(ended));
        EXPECT_EQ(answerer.InformativeTexts().first(), named);
        EXPECT_EQ(answerer.Captions().first(), QStringLiteral("无法下载"))
            << "an end short of files is no 完成";
        ASSERT_TRUE(vorn::WaitUntil([&] { return answerer.Texts().size() == c.boxes.size(); }, 20s))
            << answerer.Texts().join(" / ").toStdString();
        ASSERT_TRUE(vorn::WaitUntil([&] { return op->isEnabled(); }, 10s));
        EXPECT_EQ(answerer.Texts(), c.boxes);
        EXPECT_EQ(opened, c.open ? QStringList{save + "setup.exe"} : QStringList{});
        EXPECT_EQ(op->Tag, 10) << "the button offers a start again";
        EXPECT_EQ(op->accessibleName(), QStringLiteral("开始下载"));
        EXPECT_EQ(window->StatusText(), QStringLiteral("无法下载，请联系发布者：CON"));
        EXPECT_EQ(vorn::test::ReadFile(save + "setup.exe").size(), 100'000);
        EXPECT_FALSE(QFileInfo::exists(save + "CON"));

        // A start again tries the refused file again, and ends the same way.
        answerer.Reset();
        answerer.Queue(false);
        answerer.Queue(false);
        vorn::Click(op);
        ASSERT_TRUE(WaitMessage(ended));
        ASSERT_TRUE(vorn::WaitUntil([&] { return op->isEnabled(); }, 10s));
        window.reset();
    }
}

// ---------------------------------------------------------------------------------------
// The notice page.

TEST_F(WindowTest, TheNoticeIsFetchedAgainWhenTheListIs) {
    server.SetFault(DownloadListPath,
                    [](const ServerRequest&) { return ServerFault::Answer(503); });
    server.SetFault(NoticePagePath, [](const ServerRequest&) { return ServerFault::Answer(503); });
    Open();
    auto* placeholder = window->findChild<QLabel*>("lblNotice");
    ASSERT_TRUE(vorn::WaitUntil(
        [&] { return placeholder->text() != QStringLiteral("正在加载公告…"); }, 20s));
    EXPECT_EQ(placeholder->text(), QStringLiteral("公告无法显示：服务器返回 503"));
    EXPECT_EQ(window->StatusText(), QStringLiteral("无法获取下载列表：服务器返回 503"));

    server.ClearFaults();
    Serve({{"a.pak", "here now"}});
    server.SetContent(NoticePagePath, "<p>公告</p>", "text/html; charset=utf-8");
    vorn::Click(op);
    ASSERT_TRUE(WaitMessage(CheckOk));
    ASSERT_TRUE(vorn::WaitUntil([&] { return !placeholder->isVisible(); }, 20s))
        << placeholder->text().toStdString();
    EXPECT_EQ(server.CountRequests("GET", NoticePagePath), 2);
    EXPECT_EQ(NoticeText(), QStringLiteral("公告"));
}

// The page's bytes reach the web view as they were served: the header's charset when it
// names one, else the page's own <meta>.
TEST_F(WindowTest, TheNoticeIsReadInItsOwnCharset) {
    const QByteArray gbk = "\xB9\xAB\xB8\xE6"; // 公告
    const struct {
        const char* name;
        QByteArray body;
        QByteArray type;
        QString charset;
    } cases[] = {
        {"GBK named by <meta> only",
         "<html><head><meta charset=\"gbk\"></head><body>" + gbk + "</body></html>", "text/html",
         "GBK"},
        {"GBK named by the header only", "<html><body>" + gbk + "</body></html>",
         "text/html; charset=gbk", "GBK"},
        {"UTF-8 with a mark", "\xEF\xBB\xBF<html><body>公告</body></html>", "text/html", "UTF-8"},
    };
    Serve({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetContent(NoticePagePath, c.body, c.type);
        Open();
        QString text;
        EXPECT_TRUE(vorn::WaitUntil(
            [&] {
                text = NoticeText();
                return text == QStringLiteral("公告");
            },
            20s))
            << text.toStdString();
#ifdef VORN_NOTICE_WEBENGINE
        EXPECT_EQ(RunScript("document.characterSet").toString(), c.charset);
#endif
        window.reset();
    }
}

// ---------------------------------------------------------------------------------------
// Pictures at every scale, and the bar's colours.

// Drawn for a device pixel ratio of 2 a button is its 2x bitmap pixel for pixel; at 1.5
// it is the 2x bitmap made smaller, never the 1x one made larger; the close button's wider
// place is filled with its face colour, not by stretching its cross.
TEST(SkinPictures, ButtonsAreDrawnFromThePictureForTheScreensScale) {
    auto render = [](TImage& image, qreal dpr) {
        QImage canvas(QSize(qRound(image.width() * dpr), qRound(image.height() * dpr)),
                      QImage::Format_RGB32);
        canvas.setDevicePixelRatio(dpr);
        canvas.fill(Qt::black);
        image.render(&canvas);
        canvas.setDevicePixelRatio(1);
        return canvas;
    };
    auto difference = [](const QImage& a, const QImage& b) {
        double sum = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
                sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) +
                       std::abs(p.blue() - q.blue());
            }
        return sum / (a.width() * a.height());
    };
    for (int tag : {0, 3, 10, 17}) {
        SCOPED_TRACE(tag);
        TImage image;
        image.resize(ButtonBitmap(tag).size());
        const TSkinPicture picture = ButtonPicture(tag);
        image.SetPicture(picture);
        EXPECT_EQ(render(image, 1), picture.Normal.toImage().convertToFormat(QImage::Format_RGB32));
        QImage twice = picture.Double.toImage().convertToFormat(QImage::Format_RGB32);
        twice.setDevicePixelRatio(1);
        EXPECT_EQ(render(image, 2), twice);
        if (tag < 10) { // 28 x 20: whole pixels at 1.5
            const QImage drawn = render(image, 1.5);
            const QImage fromDouble =
                twice.scaled(drawn.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            const QImage fromNormal =
                picture.Normal.toImage()
                    .convertToFormat(QImage::Format_RGB32)
                    .scaled(drawn.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            EXPECT_LT(difference(drawn, fromDouble), difference(drawn, fromNormal));
        }
    }
    TImage close;
    close.resize(32, 20);
    close.SetPicture(ButtonPicture(0));
    const QImage drawn = render(close, 1);
    const QImage cross = ButtonBitmap(0).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(drawn.copy(2, 0, 28, 20), cross) << "the cross at its own size, centred";
    for (int y = 0; y < 20; ++y)
        for (int x : {0, 1, 30, 31})
            EXPECT_EQ(drawn.pixelColor(x, y), cross.pixelColor(0, 10)) << x << "," << y;
}

double Luminance(const QColor& c) {
    auto linear = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}
double Contrast(const QColor& a, const QColor& b) {
    const double x = Luminance(a), y = Luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The percentage reads at 4.5:1 or better wherever it lies: over the fill and over the
// rest of the bar, at any share.
std::vector<double> heardValues;
void HearValue(QAccessibleEvent* event) {
    if (event->type() == QAccessible::ValueChanged)
        heardValues.push_back(static_cast<QAccessibleValueChangeEvent*>(event)->value().toDouble());
}

// Screen readers hear the bar's value at most four times a second: the first change at
// once, the latest of a burst a quarter of a second after the last one heard, nothing
// while it stands still; the fill itself is drawn at every change.
TEST(ProgressOverlay, ScreenReadersHearTheValueAtMostFourTimesASecond) {
    vorn::ManualClock clock;
    TProgressBar bar;
    bar.resize(370, 16);
    bar.SetClock(clock);
    bar.show();
    heardValues.clear();
    // Else nothing is announced at all, whichever test ran before.
#ifndef Q_OS_WIN
    ASSERT_NO_FATAL_FAILURE(TurnScreenReaderOn());
#else
    // A screen reader asks the window for its UI Automation root; that turns Qt's on.
    constexpr LPARAM UiaRootObjectId = -25;
    SendMessageW(reinterpret_cast<HWND>(bar.winId()), WM_GETOBJECT, 0, UiaRootObjectId);
    ASSERT_TRUE(QAccessible::isActive()) << "no screen reader on";
#endif
    const auto previous = QAccessible::installUpdateHandler(HearValue);
    for (int i = 1; i <= 100; ++i) {
        bar.SetProgress(100, i);
        bar.SetOverlay(TfrmMain::ProgressText(i / 100.0), i);
    }
    EXPECT_EQ(heardValues, std::vector<double>({1.0})) << "the first at once, the rest wait";
    clock.Advance(249ms);
    EXPECT_EQ(heardValues.size(), 1u);
    clock.Advance(1ms);
    EXPECT_EQ(heardValues, std::vector<double>({1.0, 100.0})) << "then the latest";
    clock.Advance(10s);
    bar.SetOverlay(TfrmMain::ProgressText(1.0), 100);
    EXPECT_EQ(heardValues.size(), 2u) << "nothing while it stands still";
    bar.SetOverlay(TfrmMain::ProgressText(0.5), 50);
    EXPECT_EQ(heardValues, std::vector<double>({1.0, 100.0, 50.0}))
        << "a change after a quiet while is heard at once";
    QAccessible::installUpdateHandler(previous);
    EXPECT_EQ(bar.FillEdge(), 185) << "the fill followed every change, to the text's 50 %";
}

TEST(ProgressOverlay, ThePercentageHasContrastOnBothPartsOfTheBar) {
    EXPECT_GE(Contrast(TProgressBar::TextOnFill(), TProgressBar::FillColour()), 4.5);
    EXPECT_GE(Contrast(TProgressBar::TextOnTrough(), TProgressBar::TroughColour()), 4.5);
    // Heavy strokes cover whole pixels in any family, so the text's own colour shows
    // unblended and its contrast can be read off the drawing.
    QFont heavy = TProgressBar().font();
    heavy.setWeight(QFont::Black);
    for (double share : {0.2, 0.47, 0.5, 0.8}) {
        SCOPED_TRACE(share);
        TProgressBar bar;
        bar.setFont(heavy);
        bar.resize(370, 16);
        const TOverlayShot shot = ShootOverlay(bar, share);
        const int edge = bar.FillEdge();
        const QColor fill = shot.Plain.pixelColor(2, 8), trough = shot.Plain.pixelColor(367, 8);
        double bestOnFill = 0, bestOnTrough = 0;
        int inkOnFill = 0, inkOnTrough = 0;
        for (int y = 1; y < shot.Text.height() - 1; ++y)
            for (int x = 0; x < shot.Text.width(); ++x) {
                if (!shot.IsInk(x, y))
                    continue;
                const QColor c = shot.Text.pixelColor(x, y);
                if (x < edge) {
                    ++inkOnFill;
                    bestOnFill = std::max(bestOnFill, Contrast(c, fill));
                } else {
                    ++inkOnTrough;
                    bestOnTrough = std::max(bestOnTrough, Contrast(c, trough));
                }
            }
        // Where the fill's edge leaves a few pixels of text on one side, those may all be
        // smoothed edges; a part of the text that lies on one side is judged there.
        if (inkOnFill > 20) {
            EXPECT_GE(bestOnFill, 4.5) << "the text over the fill";
        }
        if (inkOnTrough > 20) {
            EXPECT_GE(bestOnTrough, 4.5) << "the text over the rest";
        }
        EXPECT_GT(inkOnFill + inkOnTrough, 20) << "the percentage is drawn";
    }
}

// The check counts its files on the bar: each report moves it a step, and the status
// line says how many have been checked.
TEST_F(WindowTest, TheCheckCountsItsFilesOnTheBar) {
    Serve({{"a.pak", "a"}, {"b.pak", "b"}, {"c.pak", "c"}, {"d.pak", "d"}});
    auto released = std::make_shared<std::atomic<int>>(0);
    struct Release {
        std::shared_ptr<std::atomic<int>> count;
        ~Release() { *count = 1000; }
    } releaseOnExit{released};
    std::atomic<int> checks{0};
    options.JobStarting = [&checks, released](TBatchJob job) {
        if (job != TBatchJob::Check)
            return;
        const int number = ++checks; // each check waits until the test lets it go
        while (*released < number)
            std::this_thread::sleep_for(2ms);
    };
    Open();
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil([&] { return checks == 4; }, 20s));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(op->Tag % 2 == 0 ? op->Tag : op->Tag - 1, 16);
    EXPECT_EQ(bar->OverlayText(), QStringLiteral("0.00 %"));
    const char* steps[] = {"25.00 %", "50.00 %", "75.00 %"};
    for (int n = 1; n <= 3; ++n) {
        *released = n;
        ASSERT_TRUE(vorn::WaitUntil([&] { return bar->OverlayText() == steps[n - 1]; }, 10s))
            << bar->OverlayText().toStdString();
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(window->StatusText(), QStringLiteral("正在校验 %1/4 个文件").arg(n));
    }
    *released = 4;
    ASSERT_TRUE(WaitMessage(CheckOk));
    EXPECT_FALSE(bar->isVisible());
}

// The helper process of the single-instance tests: holds the guard (the lock in the usual
// folder, or in `folder`) until killed.
int HoldLock(const char* name, const char* folder) {
#ifdef Q_OS_WIN
    if (folder)
        return 2; // the guard is a mutex there, in no folder
    vorn::SingleInstance instance(QString::fromUtf8(name));
#else
    vorn::SingleInstance instance =
        folder ? vorn::SingleInstance(QString::fromUtf8(name), QString::fromUtf8(folder))
               : vorn::SingleInstance(QString::fromUtf8(name));
#endif
    if (!instance.Acquire())
        return 3;
    std::printf("locked\n");
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

TEST(SingleInstance, SecondCopyIsToldAndEndsWithZeroAndACrashedCopyLeavesNoLock) {
    QProcess first;
    first.start(QCoreApplication::applicationFilePath(), {"--hold-lock", SingleInstanceName});
    ASSERT_TRUE(first.waitForReadyRead(10000));
    ASSERT_EQ(first.readAll().trimmed(), QByteArray("locked"));

    QStringList alerts;
    const int code = RunDownloadVorn(
        [&](const QString& text, const QString& caption) { alerts << text << caption; });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(alerts, QStringList({"程序已经运行，按确定关闭此窗口！", "提示"}));

    first.kill(); // a crash (SIGKILL, TerminateProcess): the lock file stays behind
    first.waitForFinished();
    vorn::SingleInstance again(SingleInstanceName);
    EXPECT_TRUE(again.Acquire());
}

// A second guard of the same name is refused, in this process or from another, for as
// long as the first lives; once the first is gone the name is free again.
TEST(SingleInstance, ASecondGuardIsRefusedUntilTheFirstGoes) {
    const QString name = QStringLiteral("VornTestGuard-%1").arg(QCoreApplication::applicationPid());
    {
        auto first = std::make_unique<vorn::SingleInstance>(name);
        ASSERT_TRUE(first->Acquire());
        EXPECT_TRUE(first->Acquire()) << "the holder asking again";
        vorn::SingleInstance second(name);
        EXPECT_FALSE(second.Acquire()) << "a second guard in the same process";
        EXPECT_FALSE(second.Acquire()) << "refused each time it asks";
        first.reset();
        EXPECT_TRUE(second.Acquire()) << "the first let go when it went";
        vorn::SingleInstance third(name);
        EXPECT_FALSE(third.Acquire()) << "now the second holds it";
    }

    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(), {"--hold-lock", name});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readAll().trimmed(), QByteArray("locked"));
    {
        vorn::SingleInstance here(name);
        EXPECT_FALSE(here.Acquire()) << "another process holds it";
    }
    holder.kill();
    holder.waitForFinished();
    vorn::SingleInstance after(name);
    EXPECT_TRUE(after.Acquire()) << "a killed holder leaves nothing that counts";
}

#ifndef Q_OS_WIN

// Only another live copy keeps a copy out. Where no lock can be made at all the program
// runs as the only copy rather than tell the player another one is running.
TEST(SingleInstance, OnlyALiveHolderKeepsACopyOut) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(vorn::test::WriteFile(dir.filePath("afile"), "not a folder"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("held")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("free")));
    const QString name = QStringLiteral("VornTest");
    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(),
                 {"--hold-lock", name, dir.filePath("held")});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readAll().trimmed(), QByteArray("locked"));

    const struct {
        const char* folder;
        bool runs;
    } cases[] = {
        {"afile", true},          // under a regular file: the lock cannot be created
        {"missing/deeper", true}, // no such folder
        {"free", true},
        {"held", false},
    };
    for (const auto& c : cases) {
        vorn::SingleInstance instance(name, dir.filePath(c.folder));
        EXPECT_EQ(instance.Acquire(), c.runs) << c.folder;
    }
    holder.kill();
    holder.waitForFinished();
}

#endif

} // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--hold-lock") {
        QCoreApplication app(argc, argv);
        return HoldLock(argv[2], argc == 4 ? argv[3] : nullptr);
    }
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
#ifdef VORN_NOTICE_WEBENGINE
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
    TApplication app(argc, argv);
    // The window keeps the serials of the lists it takes in the user's configuration
    // folder: here, in a folder of the tests' own.
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("APPDATA", QDir::toNativeSeparators(config.path()).toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

// The index of `content` as a publisher writes it, with the file's MD5.
QByteArray IndexOf(const QByteArray& content) {
    vorn::ChunkIndexBuilder builder;
    builder.Add(content.constData(), std::size_t(content.size()));
    TMD5Digest md5{};
    const QByteArray raw = QByteArray::fromHex(Md5Of(content).toLatin1());
    std::copy(raw.begin(), raw.end(), md5.begin());
    return vorn::WriteChunkIndex(builder.Finish(md5));
}

} // namespace

// A damaged copy of a file the list has an index for is repaired in the press that checks
// it: only its differing chunk comes, it is checked again, and the check succeeds. A later
// version of it is updated in the press that starts, the status line saying what it keeps
// and downloads while it runs.
TEST_F(WindowTest, AFileWithAnIndexIsRepairedAndUpdatedInOnePressEach) {
    const QByteArray v1 = vorn::test::RandomBytes(4 * 1024 * 1024, 150);
    const auto serveWithIndex = [&](const QByteArray& content) {
        Serve({{"big.pak", content}});
        const QByteArray index = IndexOf(content);
        const vorn::ChunkIndex head = *vorn::ParseIndexHead(index).Index;
        server.SetContent("/files/big.pak.vornidx", index);
        const QByteArray manifest =
            vorn::WriteIndexManifest({{server.BaseUrl() + "/files/big.pak",
                                       vorn::IndexHeadDigest(index, head), head.HeadSize()}});
        server.SetContent(QByteArray(DownloadListPath) + ".indexes", manifest);
        server.SetContent(QByteArray(DownloadListPath) + ".mirrors",
                          vorn::WriteMirrorsFile({server.BaseUrl() + "/files",
                                                  {},
                                                  std::nullopt,
                                                  vorn::IndexManifestDigest(manifest)}));
    };
    serveWithIndex(v1);
    QByteArray damaged = v1;
    damaged[2'500'000] = char(damaged[2'500'000] ^ 0x04);
    ASSERT_TRUE(vorn::test::WriteFile(save + "big.pak", damaged));
    Open();
    qint64 before = server.BodyBytesSent();
    vorn::Click(op);
    ASSERT_TRUE(WaitMessage(CheckOk)) << "repaired and checked again in the same press";
    EXPECT_FALSE(answerer.Texts().contains(CheckFailed));
    EXPECT_EQ(answerer.Texts().count(AskCheck), 1) << "the repair asks nothing more";
    EXPECT_TRUE(vorn::test::ReadFile(save + "big.pak") == v1);
    EXPECT_LE(server.BodyBytesSent() - before, 2 * qint64(vorn::MaxChunkLength));
    window.reset();
    answerer.Reset();

    // Version 2, the same length: the remembered digest tells it from version 1 at the start.
    const QByteArray v2 =
        QByteArray(v1).replace(1'000'000, 300'000, vorn::test::RandomBytes(300'000, 151));
    serveWithIndex(v2);
    server.SetFault("/files/big.pak", [](const vorn::ServerRequest& r) {
        return r.Method == "GET" ? vorn::ServerFault::Trickle(8 * 1024, 20ms) : vorn::ServerFault{};
    });
    Open();
    EXPECT_TRUE(
        window->StatusText().contains(QStringLiteral("1 个文件已在服务器上更新，只下载变化的部分")))
        << window->StatusText().toStdString();
    before = server.BodyBytesSent();
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil(
        [&] { return window->StatusText().startsWith(QStringLiteral("正在更新 1 个文件：保留 ")); },
        30s))
        << window->StatusText().toStdString();
    server.ClearFaults();
    ASSERT_TRUE(WaitMessage(AskCheck));
    EXPECT_TRUE(vorn::test::ReadFile(save + "big.pak") == v2);
    EXPECT_LE(server.BodyBytesSent() - before, 300'000 + 4 * qint64(vorn::MaxChunkLength));
}
