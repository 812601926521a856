#include "ufrmMain.h"

#include "MD5.h"
#include "uDFile.h"
#include "uDesktop.h"
#include "uDownloadBatch.h"
#include "uDownloadList.h"
#include "uIniFile.h"
#include "uPlayerWords.h"
#include "uServerConfig.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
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

#include <algorithm>
#include <future>

namespace {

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
        options_.PickFolder = [](QWidget* owner, const QString& caption, const QString& start) {
            return QFileDialog::getExistingDirectory(owner, caption, start);
        };
    }
    if (options_.ServerUrl.isEmpty())
        options_.ServerUrl = ServerBaseUrl();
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

    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    // Along the lower edge of the notice area, in the skin's dark grey.
    lblStatus->setGeometry(5, 164, 482, 18);
    lblStatus->setFont(WindowFont(12));
    lblStatus->setStyleSheet(
        QStringLiteral("color: white; background: rgba(40, 40, 40, 215); padding-left: 4px;"));
    lblStatus->setVisible(false);

    // Settings.
    const QString exeFolder = QCoreApplication::applicationDirPath() + QDir::separator();
    INIFile =
        options_.IniFile.isEmpty() ? exeFolder + QLatin1String(SettingsFileName) : options_.IniFile;
    const QString saveFolder =
        ReadIniString(INIFile, QStringLiteral("Setting"), QStringLiteral("SavePath"), exeFolder);
    txtCurDir->setText(saveFolder);
    lblSelectSavePath->raise();

    // The list and the notice page are fetched side by side, each within the start-up
    // limit, so a server that never answers holds the window back that long at most.
    vorn::HttpSettings fetch = DownloadListHttpSettings();
    fetch.TotalTimeout = options_.StartupFetchLimit;
    fetch.ConnectTimeout = std::min(fetch.ConnectTimeout, options_.StartupFetchLimit);
    fetch.ReadTimeout = std::min(fetch.ReadTimeout, options_.StartupFetchLimit);
    const QString listUrl = options_.ServerUrl + QLatin1String(DownloadListPath);
    const QString noticeUrl = options_.ServerUrl + QLatin1String(NoticePagePath);
    auto notice = std::async(std::launch::async, [=] {
        vorn::HttpClient http(fetch);
        return http.Get(noticeUrl);
    });
    LoadDownloadList(saveFolder, listUrl, fetch);

    SetDownloading(false);
    SwapImage(imgSmall);
    SwapImage(imgClose);
    SwapImage(imgOP);

    LoadNotice(notice.get(), noticeUrl);
    RefreshStatus();

    const QRect screen = QGuiApplication::primaryScreen()
                             ? QGuiApplication::primaryScreen()->availableGeometry()
                             : QRect(0, 0, 490, 230);
    move(screen.center() - rect().center());
}

// The batch loads the list; the window appears once it has arrived (or failed).
void TfrmMain::LoadDownloadList(const QString& saveFolder, const QString& listUrl,
                                const vorn::HttpSettings& fetch) {
    TBatchOptions batch;
    batch.SaveFolder = saveFolder;
    batch.ListUrl = listUrl;
    batch.Clock = options_.Clock;
    batch.ListSettings = fetch; // a start with no list tries again within the same limit
    batch.StartSpacing = options_.StartSpacing;
    batch.ConfigureTask = options_.ConfigureTask;
    if (options_.StartThread)
        batch.StartThread = options_.StartThread;
    // Every event reaches the window on the UI thread, where the batch lives.
    TBatchEvents events;
    events.StateChanged = [this](TBatchState state) { BatchStateChanged(state); };
    events.ProgressChanged = [this] { DownloadWorking(); };
    events.AttemptEnded = [this](DFile* f) { DownloadWorkEnd(f); };
    events.DownloadsComplete = [this] { DownloadsComplete(); };
    events.FileChecked = [this](DFile* f, int checked, int total) {
        MD5Checked(f, checked, total);
    };
    events.ChecksDone = [this](int failed) { ChecksDone(failed); };
    events.CannotProgress = [this](TBatchProblem problem) { CannotProgress(problem); };
    events.OpenInstaller = [this](const QString& file) { options_.OpenFile(file); };
    events.ShowFile = [this](const QString& file) { options_.ShowInFileManager(file); };
    events.InstallerRejected = [this](DFile* f) { InstallerRejected(f); };
    events.Finished = [this] { BatchFinished(); };
    events.ListLoaded = [this] {
        if (listArrived_)
            listArrived_();
        RefreshStatus();
    };
    Batch = std::make_unique<TDownloadBatch>(std::move(batch), std::move(events));
    bool arrived = false;
    QEventLoop loading;
    listArrived_ = [&] {
        arrived = true;
        loading.quit();
    };
    Batch->LoadList();
    if (!arrived)
        loading.exec(QEventLoop::ExcludeUserInputEvents);
    listArrived_ = nullptr;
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
    for (const auto& task : Batch->DownloadFiles()) {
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
    desktop_.SetTransferring(false);
    // Attempts still probing, retried attempts and checks may hold tasks: the batch
    // stops them and waits once, then frees the tasks. Their queued reports die with it.
    Batch.reset();
}

// ---------------------------------------------------------------------------------------
// Skin.

void TfrmMain::SwapImage(TImage* image) {
    image->clear();
    image->Tag += image->Tag % 2 == 0 ? 1 : -1;
    image->setPixmap(ButtonBitmap(image->Tag));
}

void TfrmMain::SetDownloading(bool downloading) {
    // Paused means files are unfinished, whatever the sums say so far.
    const bool paused = !downloading && Batch && Batch->State() == TBatchState::Paused;
    lblSelectSavePath->setEnabled(!downloading);
    ShowProgressBar(downloading || paused);
    imgOP->Tag = downloading ? 13 : paused ? 15 : 11;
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
// Batch download. The batch decides; the window draws what it reports.

void TfrmMain::imgOPClick() {
    switch (imgOP->Tag) {
    case 10:
    case 11:
    case 14:
    case 15:
        batchProblem_ = TBatchProblem::None;
        ShowStatus(QString());
        Batch->StartDownloading();
        break;
    case 12:
    case 13:
        Batch->PauseDownloading();
        break;
    default:
        break; // checking: the button does nothing
    }
}

void TfrmMain::BatchStateChanged(TBatchState state) {
    const bool downloading = state == TBatchState::Downloading;
    SetDownloading(downloading);
    if (state == TBatchState::Checking) {
        imgOP->Tag = 17;
        SwapImage(imgOP);
    }
    imgOP->setEnabled(state != TBatchState::Prompting && state != TBatchState::Checking);
    lblSelectSavePath->setEnabled(!Batch->FolderLocked());
    desktop_.SetTransferring(downloading);
    RefreshStatus();
}

void TfrmMain::DownloadWorking() {
    if (Batch->State() == TBatchState::Downloading || Batch->State() == TBatchState::Paused) {
        SumSizes();
        ShowSizeProgress();
    }
    RefreshStatus();
}

void TfrmMain::DownloadWorkEnd(DFile*) {
    RefreshStatus();
}

void TfrmMain::DownloadsComplete() {
    SumSizes();
    ShowSizeProgress();
    SetDownloading(false);
    imgOP->setEnabled(false);
    if (Ask(QStringLiteral("下载完成！是否进行MD5校验？"), QStringLiteral("完成")))
        CalcMD5Value();
    else
        FinishAll();
}

void TfrmMain::SumSizes() {
    const TBatchProgress progress = Batch->Progress();
    TotalFileSize = progress.TotalFileSize;
    CurrentFileSize = progress.CurrentFileSize;
}

void TfrmMain::ShowSizeProgress() {
    int max = int(TotalFileSize / 1024);
    int position = int(CurrentFileSize / 1024);
    // A file not yet complete keeps the bar short of full, whatever the rounding.
    if (CurrentFileSize < TotalFileSize && max > 0)
        position = std::min(position, max - 1);
    DrawProgress(max, position);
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

void TfrmMain::FinishAll() {
    Batch->SkipCheck();
}

void TfrmMain::BatchFinished() {
    imgOP->setEnabled(true);
    lblSelectSavePath->setEnabled(true);
    ShowProgressBar(false);
    Notify(QStringLiteral("下载完成"));
}

void TfrmMain::InstallerRejected(DFile*) {
    Inform(QStringLiteral("有些文件MD5校验失败，需重新下载！"), QStringLiteral("完成"));
}

void TfrmMain::CannotProgress(TBatchProblem problem) {
    // Files that gave up keep their own reasons on the status line.
    if (problem != TBatchProblem::None)
        batchProblem_ = problem;
    RefreshStatus();
    if (problem != TBatchProblem::None)
        Notify(vorn::DescribeBatchProblem(problem, Batch->ListOutcome(), Batch->BytesShort(),
                                          Batch->SaveFolder()));
}

QString TfrmMain::StatusText() const {
    return lblStatus->text();
}

void TfrmMain::ShowStatus(const QString& text) {
    lblStatus->setText(text);
    lblStatus->setVisible(!text.isEmpty());
}

void TfrmMain::RefreshStatus() {
    using vorn::DescribeBatchProblem;
    const TBatchState state = Batch->State();
    if (batchProblem_ != TBatchProblem::None) {
        ShowStatus(DescribeBatchProblem(batchProblem_, Batch->ListOutcome(), Batch->BytesShort(),
                                        Batch->SaveFolder()));
        return;
    }
    const TBatchProgress progress = Batch->Progress();
    if (state == TBatchState::Downloading || state == TBatchState::Paused) {
        // The first file in trouble is named, with its reason and the time to its retry.
        const auto now = Batch->Clock().Now();
        for (const auto& task : Batch->DownloadFiles()) {
            if (task->HasFinished || task->LastAttempt().Result != TAttemptResult::Failed)
                continue;
            ShowStatus(vorn::DescribeTaskProblem(*task, Batch->Failures(task.get()), now));
            return;
        }
        ShowStatus(state == TBatchState::Paused ? vorn::DescribePaused(progress)
                                                : vorn::DescribeProgress(progress));
        return;
    }
    if (state == TBatchState::Checking) {
        ShowStatus(vorn::DescribeChecking(Batch->FinishedMD5FileCount(), progress.Files));
        return;
    }
    if (state == TBatchState::Prompting) {
        ShowStatus(vorn::DescribeAllDownloaded(progress.Files));
        return;
    }
    ShowStatus(Batch->DownloadFiles().empty() && !Batch->ListOutcome().Ok()
                   ? DescribeBatchProblem(TBatchProblem::NoList, Batch->ListOutcome(), 0,
                                          Batch->SaveFolder())
                   : QString());
}

void TfrmMain::Notify(const QString& text) {
    if (!isActiveWindow())
        desktop_.Notify(windowTitle(), text);
}

// ---------------------------------------------------------------------------------------
// Batch verification.

void TfrmMain::CalcMD5Value() {
    ShowProgressBar(true);
    DrawProgress(int(Batch->DownloadFiles().size()), 0);
    Batch->CheckDigests();
}

void TfrmMain::MD5Checked(DFile*, int checked, int total) {
    DrawProgress(total, checked);
    RefreshStatus();
}

void TfrmMain::ChecksDone(int failed) {
    ShowProgressBar(false);
    imgOP->Tag = 11;
    lblSelectSavePath->setEnabled(true);
    SwapImage(imgOP);
    if (failed > 0) {
        Notify(QStringLiteral("有些文件MD5校验失败，需重新下载！"));
        Inform(QStringLiteral("有些文件MD5校验失败，需重新下载！"), QStringLiteral("完成"));
        imgOP->setEnabled(true);
    } else {
        Inform(QStringLiteral("MD5校验成功！"), QStringLiteral("完成"));
    }
}

// ---------------------------------------------------------------------------------------
// Save folder.

void TfrmMain::lblSelectSavePathClick() {
    // Not while a worker still uses the tasks' names (an attempt ending after a pause, a
    // check): the player can pick again a moment later.
    auto locked = [this] { return Batch->FolderLocked() || Batch->IsBusy(); };
    if (locked())
        return;
    QString dir = options_.PickFolder(this, QStringLiteral("下载路径"), txtCurDir->text());
    if (dir.isEmpty() || locked())
        return;
    dir = QDir::toNativeSeparators(dir);
    if (!dir.endsWith(QDir::separator()))
        dir += QDir::separator();
    if (dir == Batch->SaveFolder() || !Batch->SaveFolderChanged(dir))
        return;
    txtCurDir->setText(dir);
    batchProblem_ = TBatchProblem::None;
    RefreshStatus();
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
