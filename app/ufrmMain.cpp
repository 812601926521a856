#include "ufrmMain.h"

#include "MD5.h"
#include "uDFile.h"
#include "uDesktop.h"
#include "uDownloadList.h"
#include "uIniFile.h"
#include "uServerConfig.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>

#include <future>

namespace {

// Redraws of the progress bar are coalesced to this pace, however fast bytes arrive.
constexpr std::chrono::milliseconds RedrawInterval{40};

QFont WindowFont(int pixelSize) {
    QFont font;
    // "宋体" where it exists; a CJK font from the system elsewhere.
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"),
                      QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(pixelSize);
    return font;
}

// A page asked for by a link or script that wants a new window. Nothing is shown in it:
// the first address it is sent to goes to the opener, and the page goes away.
class HandOffPage : public QWebEnginePage {
public:
    HandOffPage(std::function<void(const QUrl&)> open, QWebEngineProfile* profile, QObject* parent)
        : QWebEnginePage(profile, parent), open_(std::move(open)) {
        // A load that ends without asking for an address (a script address, for one)
        // leaves nothing to hand off.
        connect(this, &QWebEnginePage::loadFinished, this, &QObject::deleteLater);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (!handedOff_) {
            handedOff_ = true;
            open_(url);
            deleteLater();
        }
        return false;
    }

private:
    std::function<void(const QUrl&)> open_;
    bool handedOff_ = false;
};

// The notice page's links open in the system browser, never inside the window, whether
// they would replace the page or open a window of their own.
class NoticePage : public QWebEnginePage {
public:
    NoticePage(std::function<void(const QUrl&)> open, QObject* parent)
        : QWebEnginePage(parent), open_(std::move(open)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (type == NavigationTypeLinkClicked) {
            open_(url);
            return false;
        }
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }

    QWebEnginePage* createWindow(WebWindowType) override {
        return new HandOffPage(open_, profile(), this);
    }

private:
    std::function<void(const QUrl&)> open_;
};

// The rule of a task's own check, for a path fixed by the caller: a file that cannot be
// read fails and is kept; a file that reads to another digest fails and is deleted.
// Any thread.
bool CheckFileAt(const QString& path, const QString& listedMD5) {
    const std::optional<QString> hex = MD5HexOfFile(path);
    if (!hex)
        return false;
    if (hex->toLower() == listedMD5)
        return true;
    QFile::remove(path);
    return false;
}

} // namespace

TfrmMain::TfrmMain(TfrmMainOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    if (!options_.OpenFile)
        options_.OpenFile = vorn::OpenWithDesktop;
    if (!options_.ShowInFileManager)
        options_.ShowInFileManager = vorn::ShowInFileManager;
    if (!options_.OpenUrl)
        options_.OpenUrl = vorn::OpenUrlInBrowser;
    if (!options_.StartSystemMove)
        options_.StartSystemMove = [](QWindow* window) {
            return window && window->startSystemMove();
        };
    if (!options_.PickFolder) {
        options_.PickFolder = [](QWidget* parent, const QString& caption, const QString& start) {
            return QFileDialog::getExistingDirectory(parent, caption, start);
        };
    }
    if (options_.ServerUrl.isEmpty())
        options_.ServerUrl = ServerBaseUrl();
    if (options_.StartThread)
        workers_.SetThreadStarter(options_.StartThread);
    FormCreate();
}

TfrmMain::~TfrmMain() {
    FormClose();
}

// ---------------------------------------------------------------------------------------
// Start-up and close.

void TfrmMain::FormCreate() {
    setObjectName(QStringLiteral("frmMain"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setFixedSize(490, 230);
    setWindowTitle(QStringLiteral("Vorn下载器"));
    setFont(WindowFont(12));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto makeImage = [this](const char* name, QRect place, int tag, bool stretch) {
        auto* image = new TImage(this);
        image->setObjectName(QLatin1String(name));
        image->setGeometry(place);
        image->Tag = tag;
        image->setScaledContents(stretch);
        return image;
    };
    imgBackground = makeImage("imgBackground", {0, 0, 490, 230}, 0, true);
    imgBackground->setPixmap(QPixmap(QStringLiteral(":/img/background.png")));
    imgSmall = makeImage("imgSmall", {422, 2, 28, 20}, 3, true);
    imgClose = makeImage("imgClose", {455, 2, 32, 20}, 1, true);
    imgOP = makeImage("imgOP", {379, 189, 107, 35}, 11, false);

    Label1 = new QLabel(QStringLiteral("Vorn 高速下载器"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(8, 7, 120, 12);
    Label1->setFont(WindowFont(12));
    Label1->setStyleSheet(QStringLiteral("color: white; background: transparent;"));

    lblSelectSavePath = new TClickLabel(QStringLiteral("选择路径"), this);
    lblSelectSavePath->setObjectName(QStringLiteral("lblSelectSavePath"));
    lblSelectSavePath->setGeometry(309, 189, 66, 18);
    lblSelectSavePath->setAlignment(Qt::AlignCenter);
    lblSelectSavePath->setCursor(Qt::PointingHandCursor);
    lblSelectSavePath->setFont(WindowFont(14));
    lblSelectSavePath->setAutoFillBackground(true);
    lblSelectSavePath->setPalette(pal);

    wbMain = new QWebEngineView(this);
    wbMain->setObjectName(QStringLiteral("wbMain"));
    wbMain->setPage(new NoticePage([this](const QUrl& url) { OpenNoticeLink(url); }, wbMain));
    wbMain->setGeometry(5, 22, 482, 160);
    wbMain->setFocusPolicy(Qt::NoFocus);
    wbMain->setContextMenuPolicy(Qt::NoContextMenu);

    pbMain = new TProgressBar(this);
    pbMain->setObjectName(QStringLiteral("pbMain"));
    pbMain->setGeometry(5, 208, 370, 16);
    pbMain->setVisible(false);

    txtCurDir = new QLineEdit(this);
    txtCurDir->setObjectName(QStringLiteral("txtCurDir"));
    txtCurDir->setGeometry(5, 189, 304, 18);
    txtCurDir->setFrame(false);
    txtCurDir->setReadOnly(true);

    connect(imgBackground, &TImage::MouseDown, this, &TfrmMain::imgBackgroundMouseDown);
    for (TImage* image : {imgSmall, imgClose, imgOP}) {
        connect(image, &TImage::MouseEnter, this, [this, image] { imgMouseEnter(image); });
        connect(image, &TImage::MouseLeave, this, [this, image] { imgMouseLeave(image); });
    }
    connect(imgSmall, &TImage::Clicked, this, &TfrmMain::imgSmallClick);
    connect(imgClose, &TImage::Clicked, this, &TfrmMain::imgCloseClick);
    connect(imgOP, &TImage::Clicked, this, &TfrmMain::imgOPClick);
    connect(lblSelectSavePath, &TClickLabel::Clicked, this, &TfrmMain::lblSelectSavePathClick);
    imgBackground->installEventFilter(this);

    startTimer_ = new QTimer(this);
    startTimer_->setInterval(options_.StartSpacing);
    connect(startTimer_, &QTimer::timeout, this, [this] {
        if (!pendingStarts_.empty())
            StartNextWorker();
        else if (!pendingChecks_.empty())
            StartNextCheck();
        else if (pendingInstaller_)
            StartInstallerCheck();
        if (pendingStarts_.empty() && pendingChecks_.empty() && !pendingInstaller_)
            startTimer_->stop();
    });
    redrawTimer_ = new QTimer(this);
    redrawTimer_->setInterval(RedrawInterval);
    connect(redrawTimer_, &QTimer::timeout, this, &TfrmMain::RedrawTick);

    // Settings.
    const QString exeFolder = QCoreApplication::applicationDirPath() + QDir::separator();
    INIFile = options_.IniFile.isEmpty() ? exeFolder + QStringLiteral("DownloadVorn.ini")
                                         : options_.IniFile;
    SavePath =
        ReadIniString(INIFile, QStringLiteral("Setting"), QStringLiteral("SavePath"), exeFolder);
    txtCurDir->setText(SavePath);
    lblSelectSavePath->raise();

    // The list and the notice page are fetched side by side, each within the start-up
    // limit, so a server that never answers holds the window back that long at most.
    vorn::HttpSettings fetch = DownloadListHttpSettings();
    fetch.TotalTimeout = options_.StartupFetchLimit;
    fetch.ConnectTimeout = std::min(fetch.ConnectTimeout, options_.StartupFetchLimit);
    fetch.ReadTimeout = std::min(fetch.ReadTimeout, options_.StartupFetchLimit);
    const QString listUrl = options_.ServerUrl + QLatin1String(DownloadListPath);
    const QString noticeUrl = options_.ServerUrl + QLatin1String(NoticePagePath);
    auto list = std::async(std::launch::async, [=] { return FetchDownloadList(listUrl, fetch); });
    auto notice = std::async(std::launch::async, [=] {
        vorn::HttpClient http(fetch);
        return http.Get(noticeUrl);
    });
    LoadDownloadList(list.get().Entries);

    SetDownloading(false);
    SwapImage(imgSmall);
    SwapImage(imgClose);
    SwapImage(imgOP);

    LoadNotice(notice.get(), noticeUrl);

    const QRect screen = QGuiApplication::primaryScreen()
                             ? QGuiApplication::primaryScreen()->availableGeometry()
                             : QRect(0, 0, 490, 230);
    move(screen.center() - rect().center());
}

void TfrmMain::LoadDownloadList(const std::vector<DownloadListEntry>& entries) {
    DownloadFiles = MakeDownloadTasks(entries);
    // A task keeps its digest to itself; the installer's own check needs it here too.
    listedMD5_.clear();
    for (const auto& entry : entries)
        listedMD5_.push_back(entry.MD5);
    for (auto& task : DownloadFiles)
        if (options_.ConfigureTask)
            options_.ConfigureTask(*task);
}

void TfrmMain::LoadNotice(const vorn::HttpClient::BytesResult& page, const QString& url) {
    wbMain->setUrl(QUrl(QStringLiteral("about:blank")));
    if (!page.Outcome.Ok())
        return;
    QString text = vorn::DecodeBody(page.Body, page.ContentType);
    if (text.isEmpty())
        return;
    if (text[0] != QLatin1Char('<'))
        text.remove(0, 1); // a byte-order mark, for instance
    noticeHtml_ = text;
    // The page's own address is the base, so its relative pictures and links work.
    const QString base = page.EffectiveUrl.isEmpty() ? url : page.EffectiveUrl;
    wbMain->setHtml(text, QUrl(base));
}

void TfrmMain::OpenNoticeLink(const QUrl& url) {
    // Web pages only: a script or file address from the page never reaches the desktop.
    if (vorn::IsWebUrl(url))
        options_.OpenUrl(url);
}

bool TfrmMain::FormCloseQuery() {
    for (const auto& task : DownloadFiles) {
        if (task->IsDownloading) {
            Inform(QStringLiteral("正在下载，无法退出，请先暂停下载！"), QString());
            return false;
        }
    }
    return Ask(QStringLiteral("请确认退出下载程序！"), QStringLiteral("确认"));
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (closing_ || FormCloseQuery()) {
        closing_ = true;
        event->accept();
    } else {
        event->ignore();
    }
}

void TfrmMain::FormClose() {
    startTimer_->stop();
    redrawTimer_->stop();
    pendingStarts_.clear();
    pendingChecks_.clear();
    pendingInstaller_.reset();
    // Attempts still probing, retried attempts and checks may hold tasks: stop them and
    // wait, then free the tasks. Their queued reports die with this window.
    for (auto& task : DownloadFiles)
        task->PauseDownloading();
    workers_.JoinAll();
    DownloadFiles.clear();
}

// ---------------------------------------------------------------------------------------
// Skin.

void TfrmMain::SwapImage(TImage* image) {
    image->clear();
    image->Tag += image->Tag % 2 == 0 ? 1 : -1;
    image->setPixmap(ButtonBitmap(image->Tag));
}

void TfrmMain::SetDownloading(bool downloading) {
    lblSelectSavePath->setEnabled(!downloading);
    ShowProgressBar(downloading || CurrentFileSize < TotalFileSize);
    imgOP->Tag = downloading ? 13 : CurrentFileSize < TotalFileSize ? 15 : 11;
    SwapImage(imgOP);
}

void TfrmMain::ShowProgressBar(bool visible) {
    pbMain->setVisible(visible);
}

void TfrmMain::imgMouseEnter(TImage* image) {
    SwapImage(image);
}

void TfrmMain::imgMouseLeave(TImage* image) {
    SwapImage(image);
}

void TfrmMain::imgSmallClick() {
    showMinimized();
}

void TfrmMain::imgCloseClick() {
    close();
}

void TfrmMain::imgBackgroundMouseDown(Qt::MouseButton, QPoint globalPos) {
    // Any button drags the window: the window system's own move where it offers one.
    if (options_.StartSystemMove(windowHandle()))
        return;
    drag_ = true;
    dragOffset_ = globalPos - frameGeometry().topLeft();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == imgBackground && drag_) {
        if (event->type() == QEvent::MouseMove) {
            move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - dragOffset_);
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease)
            drag_ = false;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------
// Batch download.

void TfrmMain::imgOPClick() {
    switch (imgOP->Tag) {
    case 10:
    case 11:
    case 14:
    case 15:
        SetDownloading(true);
        TotalFileSize = 0;
        CurrentFileSize = 0;
        HasAlertFinished = false;
        DrawProgress(0, 0);
        pendingStarts_.clear();
        for (auto& task : DownloadFiles)
            if (!task->HasFinished)
                pendingStarts_.push_back(task.get());
        redrawTimer_->start();
        // The first worker starts now, the others one spacing apart, from a timer: the
        // window stays responsive meanwhile, and a pause cancels the starts not made.
        if (!pendingStarts_.empty()) {
            StartNextWorker();
            if (!pendingStarts_.empty())
                startTimer_->start();
        }
        break;
    case 12:
    case 13:
        pendingStarts_.clear();
        startTimer_->stop();
        for (auto& task : DownloadFiles)
            task->PauseDownloading();
        redrawTimer_->stop();
        SumSizes();
        ShowSizeProgress();
        SetDownloading(false);
        break;
    default:
        break; // checking: the button does nothing
    }
}

void TfrmMain::StartNextWorker() {
    DFile* task = pendingStarts_.front();
    pendingStarts_.pop_front();
    const bool started = workers_.Run([this, task] {
        task->StartDownloading(
            [this](DFile* f) { DownloadWorkBegin(f); }, [this](DFile* f) { DownloadWorking(f); },
            [this](DFile* f) { DownloadWorkEnd(f); }, [this](DFile* f) { DownloadWorkErr(f); });
    });
    if (!started) {
        // The system gave no thread this time: the task keeps its turn.
        pendingStarts_.push_front(task);
        KeepStarting();
    }
}

void TfrmMain::KeepStarting() {
    if (!startTimer_->isActive())
        startTimer_->start();
}

// The three handlers below run on the attempt's thread.

void TfrmMain::DownloadWorkBegin(DFile*) {
    progressDirty_ = true;
}

void TfrmMain::DownloadWorking(DFile*) {
    progressDirty_ = true;
}

void TfrmMain::DownloadWorkErr(DFile*) {}

void TfrmMain::DownloadWorkEnd(DFile*) {
    progressDirty_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (HasAlertFinished)
                return;
            {
                std::lock_guard lock(critical);
                if (HasAlertFinished)
                    return;
                int finished = 0;
                for (const auto& task : DownloadFiles)
                    finished += task->HasFinished ? 1 : 0;
                if (finished < int(DownloadFiles.size()))
                    return;
                HasAlertFinished = true;
            }
            imgOP->setEnabled(false);
            redrawTimer_->stop();
            SumSizes();
            ShowSizeProgress();
            SetDownloading(false);
            if (Ask(QStringLiteral("下载完成！是否进行MD5校验？"), QStringLiteral("完成")))
                CalcMD5Value();
            else
                FinishAll(false);
        },
        Qt::QueuedConnection);
}

void TfrmMain::SumSizes() {
    TotalFileSize = 0;
    CurrentFileSize = 0;
    for (const auto& task : DownloadFiles) {
        TotalFileSize += task->TotalSize;
        CurrentFileSize += task->CurrentSize;
    }
}

void TfrmMain::ShowSizeProgress() {
    DrawProgress(int(TotalFileSize / 1024), int(CurrentFileSize / 1024));
}

TfrmMain::ProgressOverlay TfrmMain::ProgressOverlayFor(int max, int position) {
    // Before any size is known there is nothing to divide by: show 0.00 %.
    const double p = max > 0 ? position * 100.0 / max : 0.0;
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return {locale.toString(p, 'f', 2) + QStringLiteral(" %"), p > 44};
}

void TfrmMain::DrawProgress(int max, int position) {
    ++progressRedraws_;
    // A bar with a maximum of 0 would show a busy indicator: keep it at 1 then.
    pbMain->setMaximum(std::max(max, 1));
    pbMain->setValue(std::clamp(position, 0, std::max(max, 1)));
    const ProgressOverlay overlay = ProgressOverlayFor(max, position);
    pbMain->SetOverlay(overlay.Text, overlay.White);
}

void TfrmMain::RedrawTick() {
    if (!progressDirty_.exchange(false))
        return;
    SumSizes();
    ShowSizeProgress();
}

void TfrmMain::FinishAll(bool digestsJustMatched) {
    for (auto& task : DownloadFiles)
        task->HasFinished = false;

    std::size_t exe = DownloadFiles.size();
    for (std::size_t i = 0; i < DownloadFiles.size(); ++i) {
        if (DownloadFiles[i]->IsExecutableFile) {
            exe = i;
            break;
        }
    }
    if (exe == DownloadFiles.size() || digestsJustMatched) {
        imgOP->setEnabled(true);
        OpenOrShow();
        return;
    }
    // The installer is downloaded code: it is opened only once its digest has matched.
    // The player declined the check, so this one file is checked first. The folder stays
    // as it is until the check has reported, and the worker gets its own copy of the path:
    // the file opened is the file checked.
    lblSelectSavePath->setEnabled(false);
    const DFile& task = *DownloadFiles[exe];
    pendingInstaller_ = InstallerCheck{task.FileName, listedMD5_.at(exe), task.HasSafeFileName()};
    StartInstallerCheck();
}

void TfrmMain::StartInstallerCheck() {
    const InstallerCheck check = *pendingInstaller_;
    const bool started = workers_.Run([this, check] {
        const bool good = check.SafeName && CheckFileAt(check.Path, check.MD5);
        QMetaObject::invokeMethod(
            this,
            [this, good, path = check.Path] {
                lblSelectSavePath->setEnabled(true);
                imgOP->setEnabled(true);
                if (good) {
                    options_.OpenFile(path);
                } else {
                    Inform(QStringLiteral("有些文件MD5校验失败，需重新下载！"),
                           QStringLiteral("完成"));
                }
            },
            Qt::QueuedConnection);
    });
    if (started)
        pendingInstaller_.reset();
    else
        KeepStarting();
}

void TfrmMain::OpenOrShow() {
    for (auto& task : DownloadFiles) {
        if (task->IsExecutableFile) {
            options_.OpenFile(task->FileName);
            return;
        }
    }
    if (!DownloadFiles.empty())
        options_.ShowInFileManager(DownloadFiles.back()->FileName);
}

// ---------------------------------------------------------------------------------------
// Batch verification.

void TfrmMain::CalcMD5Value() {
    FinishedMD5FileCount = 0;
    ErrorMD5FileCount = 0;
    imgOP->Tag = 17;
    lblSelectSavePath->setEnabled(false);
    SwapImage(imgOP);
    ShowProgressBar(true);
    DrawProgress(int(DownloadFiles.size()), 0);
    pendingChecks_.clear();
    for (auto& task : DownloadFiles)
        pendingChecks_.push_back(task.get());
    if (!pendingChecks_.empty()) {
        StartNextCheck();
        if (!pendingChecks_.empty())
            startTimer_->start();
    }
}

void TfrmMain::StartNextCheck() {
    DFile* task = pendingChecks_.front();
    pendingChecks_.pop_front();
    if (!workers_.Run([this, task] { task->CheckMD5([this](DFile* f) { MD5Checked(f); }); })) {
        pendingChecks_.push_front(task);
        KeepStarting();
    }
}

// Runs on the check's worker: the counting and everything after go to the UI thread.
void TfrmMain::MD5Checked(DFile* curFile) {
    const bool good = curFile->CheckMD5Result;
    QMetaObject::invokeMethod(
        this,
        [this, good] {
            const int total = int(DownloadFiles.size());
            int n = 0;
            {
                std::lock_guard lock(critical);
                n = ++FinishedMD5FileCount;
                if (!good)
                    ++ErrorMD5FileCount;
            }
            DrawProgress(total, n);
            if (n < total)
                return;
            ShowProgressBar(false);
            imgOP->Tag = 11;
            lblSelectSavePath->setEnabled(true);
            SwapImage(imgOP);
            if (ErrorMD5FileCount > 0) {
                Inform(QStringLiteral("有些文件MD5校验失败，需重新下载！"), QStringLiteral("完成"));
                imgOP->setEnabled(true);
            } else {
                Inform(QStringLiteral("MD5校验成功！"), QStringLiteral("完成"));
                FinishAll(true);
            }
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------
// Save folder.

void TfrmMain::lblSelectSavePathClick() {
    QString dir = options_.PickFolder(this, QStringLiteral("下载路径"), txtCurDir->text());
    if (dir.isEmpty())
        return;
    dir = QDir::toNativeSeparators(dir);
    if (!dir.endsWith(QDir::separator()))
        dir += QDir::separator();
    if (dir == SavePath)
        return;
    txtCurDir->setText(dir);
    SavePath = dir;
    for (auto& task : DownloadFiles) {
        task->HasFinished = false;
        task->ResetSaveFilePath();
    }
    // A failed write leaves the new folder in use for this run, not remembered.
    WriteIniString(INIFile, QStringLiteral("Setting"), QStringLiteral("SavePath"), dir);
}

// ---------------------------------------------------------------------------------------
// Message boxes.

void TfrmMain::Inform(const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, this);
    box.exec();
}

bool TfrmMain::Ask(const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Ok | QMessageBox::Cancel,
                    this);
    return box.exec() != QMessageBox::Cancel;
}
