// The window driven as a player would: clicks on its controls and answers to its message
// boxes, against a loopback publisher.
#include "LoopbackServer.h"
#include "MD5.h"
#include "WindowDriver.h"
#include "uApplication.h"
#include "uDFile.h"
#include "uEntry.h"
#include "uIniFile.h"
#include "uServerConfig.h"
#include "uSingleInstance.h"
#include "ufrmMain.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <system_error>
#include <thread>

#include <unistd.h>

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
            task.SetRetryInterval(retryInterval);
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

    // The web view of the notice page, made once the window is on the screen.
    QWebEngineView* NoticeView() {
        QWebEngineView* view = nullptr;
        EXPECT_TRUE(vorn::WaitUntil(
            [&] { return (view = window->findChild<QWebEngineView*>("wbMain")) != nullptr; }, 20s));
        return view;
    }

    bool WaitMessage(const QString& text, std::chrono::milliseconds limit = 30s) {
        return vorn::WaitUntil([&] { return answerer.Texts().contains(text); }, limit);
    }

    int Gets(const QByteArray& name) { return server.CountRequests("GET", "/files/" + name); }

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
        EXPECT_FALSE(t->HasFinished) << "a batch's end clears every task";
}

// The system may refuse a thread at any start, of a download or of a check: that start
// keeps its turn, and the batch still ends with every file whole.
TEST_F(WindowTest, StartsThatGetNoThreadAreTriedAgainAndTheBatchCompletes) {
    const struct {
        const char* name;
        std::function<bool(int creation)> refuse;
        bool acceptCheck;
    } cases[] = {
        {"the first three", [](int n) { return n <= 3; }, true},
        {"every other, with the check", [](int n) { return n % 2 == 1; }, true},
        {"every other, the installer alone", [](int n) { return n % 2 == 1; }, false},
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
        // The list, three downloads, then three checks or the installer's one; the size
        // probes at the start take threads too, and a refused probe is left to the
        // attempt.
        EXPECT_GE(creations - refused, c.acceptCheck ? 7 : 5);
        EXPECT_LE(creations - refused, c.acceptCheck ? 10 : 8);
        EXPECT_GE(refused, 3);
        window.reset();
        answerer.Reset();
    }
}

// While no thread can be had the window stays usable: the start can be paused, no
// request goes out, and a later start completes.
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
    Open();
    vorn::Click(op);
    EXPECT_EQ(op->Tag, 12);
    const int refusedAtStart = refused;
    clock.Advance(49ms);
    EXPECT_EQ(refused, refusedAtStart) << "tried again before the spacing";
    clock.Advance(1ms);
    clock.Advance(100ms);
    EXPECT_EQ(refused, refusedAtStart + 3) << "the start is tried again at each spacing";
    vorn::Click(op); // pause: the list itself waits for a thread, so nothing is half done
    EXPECT_EQ(op->Tag, 10);
    const int refusedAtPause = refused;
    clock.Advance(300ms); // six spacings
    EXPECT_EQ(refused, refusedAtPause) << "a pause ends the tries";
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
    // The second thread is the installer's check: it waits until the test lets it go.
    auto checkWaiting = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    struct Release {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Release() { *flag = true; }
    } releaseOnExit{release};
    int creations = 0;
    options.StartThread = [&, checkWaiting, release](std::function<void()> job) {
        if (++creations != 2)
            return std::thread(std::move(job));
        return std::thread([job = std::move(job), checkWaiting, release] {
            *checkWaiting = true;
            while (!*release)
                std::this_thread::sleep_for(5ms);
            job();
        });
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
    EXPECT_EQ(box->text(), save);
    EXPECT_EQ(window->Tasks()[0]->FileName, save + "setup.exe");
    EXPECT_TRUE(opened.isEmpty()) << "not opened before its check";

    *release = true;
    ASSERT_TRUE(vorn::WaitUntil([&] { return !opened.isEmpty(); }, 10s))
        << answerer.Texts().join(" / ").toStdString();
    EXPECT_EQ(opened, QStringList({save + "setup.exe"}));
    EXPECT_EQ(answerer.Texts(), QStringList({AskCheck}));
    EXPECT_TRUE(label->isEnabled()) << "the check has reported";
    vorn::Click(label);
    EXPECT_EQ(pickerCaptions, QStringList({"下载路径"}));
    EXPECT_EQ(box->text(), dir.filePath("Other") + "/");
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
    int threads = 0;
    options.StartThread = [&](std::function<void()> job) {
        ++threads;
        return std::thread(std::move(job));
    };
    Open();
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil(
        [&] {
            clock.Advance(10ms); // the second worker's turn comes one spacing later
            return window->Tasks()[1]->CurrentSize > 50'000 &&
                   window->Tasks()[0]->CurrentSize > 50'000;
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
    const int threadsAtPause = threads;
    clock.Advance(1s); // five retry intervals
    EXPECT_EQ(threads, threadsAtPause) << "an attempt was retried after the pause";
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
    int threads = 0;
    options.StartThread = [&](std::function<void()> job) {
        ++threads;
        return std::thread(std::move(job));
    };
    Serve({{"a.pak", vorn::test::RandomBytes(600'000, 9)}, {"b.pak", "b"}, {"c.pak", "c"}});
    server.SetFault("/files/a.pak",
                    [](const ServerRequest&) { return ServerFault::Trickle(4096, 20ms); });
    Open();
    vorn::Click(op);
    ASSERT_TRUE(
        vorn::WaitUntil([&] { return server.CountRequests("GET", "/files/a.pak") == 1; }, 2s));
    vorn::Click(op); // pause before the second worker's turn
    const int threadsAtPause = threads;
    clock.Advance(4s); // past the second and the third turn
    EXPECT_EQ(threads, threadsAtPause) << "a worker started after the pause";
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
        [&] { return window->Tasks()[0]->IsRetryPending() && window->Tasks()[1]->HasFinished; },
        20s));
    ASSERT_TRUE(vorn::WaitUntil([&] { return bar->OverlayText() == "50.00 %"; }, 2s))
        << bar->OverlayText().toStdString();
    EXPECT_EQ(bar->maximum(), 3906);
    EXPECT_EQ(bar->value(), 1953);
    EXPECT_DOUBLE_EQ(bar->Percent(), 50.0);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->OverlayRect(), QRect(QPoint(165, 0), QPoint(224, 15)));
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
    // The bar as it is seen during the transfer: neither empty nor full.
    QSet<int> seen;
    ASSERT_TRUE(vorn::WaitUntil(
        [&] {
            if (bar->value() > 0 && bar->value() < bar->maximum())
                seen.insert(bar->value());
            return answerer.Texts().contains(AskCheck);
        },
        60s));
    const double seconds = t.elapsed() / 1000.0;
    const int redraws = window->ProgressRedraws() - before;
    // The bar follows the transfer: redrawn again and again while the bytes arrive.
    EXPECT_GE(window->ProgressRedraws() - afterClick, 5);
    EXPECT_GE(seen.size(), 3) << "positions shown on the way";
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

// A start with no list asks for it again and says why it failed; once the publisher
// has it, the same button downloads.
TEST_F(WindowTest, StartWithoutAListFetchesItAgainAndSaysWhy) {
    Open();
    EXPECT_TRUE(window->Tasks().empty());
    EXPECT_EQ(window->StatusText(), QStringLiteral("无法获取下载列表：服务器返回 404"));
    vorn::Click(op);
    ASSERT_TRUE(vorn::WaitUntil([&] { return op->Tag == 10; }, 10s));
    EXPECT_EQ(server.CountRequests("GET", DownloadListPath), 2) << "the start asked again";
    EXPECT_EQ(window->StatusText(), QStringLiteral("无法获取下载列表：服务器返回 404"));

    Serve({{"a.pak", "late but here"}});
    vorn::Click(op);
    ASSERT_TRUE(WaitMessage(CheckOk));
    EXPECT_EQ(vorn::test::ReadFile(save + "a.pak"), QByteArray("late but here"));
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
    EXPECT_LT(bar->value(), bar->maximum()) << "the bar is not full with a file missing";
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
    EXPECT_EQ(window->StatusText(), QStringLiteral("无法写入保存目录：") + blocked);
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
    QWidget elsewhere;
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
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

// Where the percentage lies over the unfilled part it is drawn dark, so it can be read
// between 44 % and 60 %; over the filled part it stays white.
TEST(ProgressOverlay, TextIsDarkOverTheUnfilledPartAndWhiteOverTheFill) {
    TProgressBar bar;
    bar.resize(370, 16);
    bar.setMaximum(1000);
    bar.setValue(470);
    bar.SetOverlay(TfrmMain::ProgressText(0.47), 47.0);
    const QImage image = bar.grab().toImage();
    const QRect text = bar.OverlayRect();
    const int edge = bar.FillEdge();
    ASSERT_GT(edge, text.left() + 4);
    ASSERT_LT(edge, text.right() - 4);
    int darkBeyond = 0, whiteBefore = 0;
    for (int y = 2; y < image.height() - 2; ++y) {
        for (int x = text.left(); x <= text.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (x > edge + 1 && c.lightness() < 90)
                ++darkBeyond;
            if (x < edge - 1 && c.lightness() > 235)
                ++whiteBefore;
        }
    }
    EXPECT_GT(darkBeyond, 10) << "no dark text over the unfilled part";
    EXPECT_GT(whiteBefore, 5) << "no white text over the fill";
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
    EXPECT_EQ(box->text(), save);

    const QString other = dir.filePath("Other");
    nextPick = other; // no trailing separator: one is added
    window->Tasks()[0]->HasFinished = true;
    vorn::Click(label);
    EXPECT_EQ(pickerCaptions, QStringList({"下载路径"}));
    EXPECT_EQ(box->text(), other + "/");
    EXPECT_EQ(SavePath, other + "/");
    EXPECT_EQ(ReadIniString(options.IniFile, "Setting", "SavePath", ""), other + "/");
    EXPECT_EQ(window->Tasks()[0]->FileName, other + "/a.pak");
    EXPECT_EQ(window->Tasks()[1]->FileName, other + "/setup.exe");
    EXPECT_FALSE(window->Tasks()[0]->HasFinished);

    // The same folder again changes nothing and writes nothing.
    QFile::remove(options.IniFile);
    vorn::Click(label);
    EXPECT_FALSE(QFileInfo::exists(options.IniFile));

    // A different letter case is a different folder.
    nextPick = dir.filePath("other");
    vorn::Click(label);
    EXPECT_EQ(ReadIniString(options.IniFile, "Setting", "SavePath", ""),
              dir.filePath("other") + "/");

    // Cancel changes nothing.
    nextPick.clear();
    vorn::Click(label);
    EXPECT_EQ(box->text(), dir.filePath("other") + "/");
}

TEST_F(WindowTest, SettingsFileGivesTheSaveFolder) {
    Serve({{"a.pak", "a"}});
    WriteIniString(options.IniFile, "Setting", "SavePath", "/srv/游戏/");
    Open();
    EXPECT_EQ(window->findChild<QLineEdit*>("txtCurDir")->text(), QString("/srv/游戏/"));
    EXPECT_EQ(window->Tasks()[0]->FileName, QString("/srv/游戏/a.pak"));
    window.reset();

    QFile::remove(options.IniFile);
    Open();
    EXPECT_EQ(SavePath, QCoreApplication::applicationDirPath() + "/");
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
        // What the view was given, read back from the page it shows.
        QString readBack;
        EXPECT_TRUE(vorn::WaitUntil(
            [&] {
                readBack = RunScript("document.body ? document.body.innerHTML : null").toString();
                return readBack == c.written;
            },
            20s))
            << c.body.toStdString() << " shown as " << readBack.toStdString();
        window.reset();
    }
}

TEST_F(WindowTest, NoticePageShowsInTheBrowser) {
    Serve({});
    server.SetContent(NoticePagePath, "<html><body><p id=n>欢迎</p></body></html>",
                      "text/html; charset=utf-8");
    Open();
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
}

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

// The helper process of the single-instance tests: holds the lock (in the usual folder,
// or in `folder`) until killed.
int HoldLock(const char* name, const char* folder) {
    vorn::SingleInstance instance =
        folder ? vorn::SingleInstance(QString::fromUtf8(name), QString::fromUtf8(folder))
               : vorn::SingleInstance(QString::fromUtf8(name));
    if (!instance.Acquire())
        return 3;
    std::printf("locked\n");
    std::fflush(stdout);
    for (;;)
        pause();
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

    ::kill(first.processId(), SIGKILL); // a crash: the lock file stays behind
    first.waitForFinished();
    vorn::SingleInstance again(SingleInstanceName);
    EXPECT_TRUE(again.Acquire());
}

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

} // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--hold-lock") {
        QCoreApplication app(argc, argv);
        return HoldLock(argv[2], argc == 4 ? argv[3] : nullptr);
    }
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    TApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
