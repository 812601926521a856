#include "ufrmMain.h"

#include "uAccessible.h"
#include "uBatchStatus.h"
#include "uBrand.h"
#include "uCheckFailures.h"
#include "uDFile.h"
#include "uDesktop.h"
#include "uDownloadBatch.h"
#include "uDownloadList.h"
#include "uFailureCodes.h"
#include "uFileNames.h"
#include "uFolderChange.h"
#include "uIniFile.h"
#include "uNoticeView.h"
#include "uPlayerWords.h"
#include "uServerConfig.h"
#include "uWindowLog.h"
#include "uWindowLook.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cmath>

// The window's log, shared with its parts (uWindowLog.h).
Q_LOGGING_CATEGORY(lcWindow, "vorn.window")

TfrmMain::TfrmMain(TfrmMainOptions options, QWidget* parent)
    : QWidget(parent), options_(WithDesktopDefaults(std::move(options))) {
    FormCreate();
}

TfrmMain::~TfrmMain() {
    FormClose();
}

// ---------------------------------------------------------------------------------------
// Start-up and close.

void TfrmMain::FormCreate() {
    InstallAccessibleFactory();
    setObjectName(QStringLiteral("frmMain"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setFixedSize(490, 230);
    // A publisher's branded copy carries its own title (uBrand.h).
    const QString& brandedTitle = vorn::ThisProgramsBrand().Title;
    setWindowTitle(brandedTitle.isEmpty() ? QStringLiteral("Vorn下载器") : brandedTitle);
    setFont(WindowFont(12));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    auto place = [](QWidget* widget, const char* name, QRect where) {
        widget->setObjectName(QLatin1String(name));
        widget->setGeometry(where);
    };

    imgBackground = new TImage(this);
    place(imgBackground, "imgBackground", {0, 0, 490, 230});
    imgBackground->setScaledContents(true);
    imgBackground->SetPicture(SkinPicture(QStringLiteral("background.png")));
    connect(imgBackground, &TImage::MouseDown, this, &TfrmMain::imgBackgroundMouseDown);
    imgBackground->installEventFilter(this);

    // The caption's two buttons and the action: pictures whose Tag picks the bitmap
    // ("img" + Tag), swapped as the mouse comes and goes.
    struct PictureButton {
        TImage* TfrmMain::*Member;
        const char* Name;
        QRect Place;
        int Tag;
        bool Stretch; // the bitmap fills the place
        QString AccessibleName;
        qreal RingRadius; // of the focus ring
        void (TfrmMain::*Click)();
    };
    const PictureButton buttons[] = {
        {&TfrmMain::imgSmall, "imgSmall", QRect(422, 2, 28, 20), 3, true, QStringLiteral("最小化"),
         0, &TfrmMain::imgSmallClick},
        {&TfrmMain::imgClose, "imgClose", QRect(455, 2, 32, 20), 1, true, QStringLiteral("关闭"), 0,
         &TfrmMain::imgCloseClick},
        {&TfrmMain::imgOP, "imgOP", QRect(379, 189, 107, 35), 11, false, ActionName(11), 6,
         &TfrmMain::imgOPClick},
    };
    for (const PictureButton& button : buttons) {
        auto* image = new TImage(this);
        place(image, button.Name, button.Place);
        image->Tag = button.Tag;
        image->setScaledContents(button.Stretch);
        image->MakeButton(button.AccessibleName, button.RingRadius);
        connect(image, &TImage::MouseEnter, this, [this, image] { imgMouseEnter(image); });
        connect(image, &TImage::MouseLeave, this, [this, image] { imgMouseLeave(image); });
        connect(image, &TImage::Clicked, this, button.Click);
        this->*button.Member = image;
    }

    Label1 = new QLabel(QStringLiteral("Vorn 高速下载器"), this); // the caption's title
    place(Label1, "Label1", {8, 7, 120, 12});
    Label1->setFont(WindowFont(12));
    Label1->setStyleSheet(QStringLiteral("color: white; background: transparent;"));

    // A push button, so the keyboard and screen readers reach it; drawn as the skin's
    // white label.
    lblSelectSavePath = new TPathButton(QStringLiteral("选择路径"), this);
    place(lblSelectSavePath, "lblSelectSavePath", {309, 189, 66, 18});
    lblSelectSavePath->setFont(WindowFont(14));
    lblSelectSavePath->setPalette(pal);
    lblSelectSavePath->setAccessibleDescription(QStringLiteral("选择保存下载文件的文件夹"));
    connect(lblSelectSavePath, &QPushButton::clicked, this, &TfrmMain::lblSelectSavePathClick);

    // The notice area: its placeholder now, the page's view (wbMain) after the first frame
    // (paintEvent).
    TNoticeView::TOptions notice;
    notice.Window = this;
    notice.Place = {5, 22, 482, 160};
    notice.Font = WindowFont(13);
    notice.Url = options_.ServerUrl + QLatin1String(NoticePagePath);
    notice.Fetch = StartupFetch(options_);
    notice.OpenLink = [this](const QUrl& url) { OpenNoticeLink(url); };
    wbMain = MakeNoticeView(std::move(notice));

    pbMain = new TProgressBar(this);
    place(pbMain, "pbMain", {5, 208, 370, 16});
    pbMain->setVisible(false);
    pbMain->setAccessibleName(QStringLiteral("下载进度"));
    pbMain->SetClock(*options_.Clock);

    txtCurDir = new TPathBox(this); // the save folder, shortened in its middle
    place(txtCurDir, "txtCurDir", {5, 189, 304, 18});
    // Read by screen readers and selectable with the mouse; Tab passes it by.
    txtCurDir->setFocusPolicy(Qt::ClickFocus);
    txtCurDir->setAccessibleName(QStringLiteral("保存路径"));

    // The keyboard goes from the action to the folder, then to the caption's buttons.
    setTabOrder(imgOP, lblSelectSavePath);
    setTabOrder(lblSelectSavePath, imgSmall);
    setTabOrder(imgSmall, imgClose);

    lblStatus = new TStatusLine(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setFont(WindowFont(12));
    // Along the lower edge of the notice area, opaque in the skin's colours (TStatusLine);
    // it grows upwards, and the notice ends where it begins.
    connect(lblStatus, &TStatusLine::TopChanged, this, [this](int top) { wbMain->SetBottom(top); });
    lblStatus->SetArea(5, 182, 482, 160);

    // Settings.
    const TWindowPlaces places =
        DefaultPlaces(QCoreApplication::applicationDirPath() + QDir::separator());
    INIFile = options_.IniFile.isEmpty() ? places.IniFile : options_.IniFile;
    // A folder written by hand or by a publisher may lack its last separator: it is still
    // the folder its files go into.
    const QString saveFolder = vorn::SaveFolderPath(ReadIniString(
        INIFile, QStringLiteral("Setting"), QStringLiteral("SavePath"), places.SaveFolder));
    txtCurDir->SetPath(saveFolder);
    lblSelectSavePath->raise();

    // The list and the notice page are fetched side by side in the background, each
    // within the start-up limit; the window does not wait for either.
    LoadDownloadList(saveFolder, options_.ServerUrl + QLatin1String(DownloadListPath));

    SetDownloading(false);
    SwapImage(imgSmall);
    SwapImage(imgClose);
    SwapImage(imgOP);

    wbMain->Load();
    RefreshStatus();

    const QRect screen = QGuiApplication::primaryScreen()
                             ? QGuiApplication::primaryScreen()->availableGeometry()
                             : QRect(0, 0, 490, 230);
    move(screen.center() - rect().center());
}

// The batch loads the list on a worker; ListLoaded reports it.
void TfrmMain::LoadDownloadList(const QString& saveFolder, const QString& listUrl) {
    TBatchOptions batch = BatchOptionsFor(options_, saveFolder, listUrl, INIFile);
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
    // Files with an index that failed are repaired now, then checked again: the check the
    // player asked for goes on, and says only what that second check finds.
    events.Repairing = [this](int files) {
        qCInfo(lcWindow).noquote() << "repairing:" << files << "files";
        repairing_ = true;
        checks_.Start();
    };
    events.CannotProgress = [this](TBatchProblem problem) { CannotProgress(problem); };
    events.OpenInstaller = [this](const QString& file) { OpenInstaller(file); };
    events.ShowFile = [this](const QString& file) { opener_.Show(file); };
    events.InstallerRejected = [this](DFile* f) { InstallerRejected(f); };
    events.Finished = [this] { BatchFinished(); };
    events.ListLoaded = [this] { ListLoaded(); };
    // The status line names the mirror while files come from it; the log keeps each move.
    events.ServerChanged = [this](DFile* f, const TServerMove& move) {
        qCWarning(lcWindow).noquote()
            << "server:" << QFileInfo(f->FileName).fileName() << move.From << "->" << move.To
            << vorn::ServerMoveCode(move, f->LastAttempt());
        RedrawSoon([this] { RefreshStatus(); });
    };
    events.NoThread = [this](bool waiting) {
        noThread_ = waiting;
        RefreshStatus();
    };
    Batch = std::make_unique<TDownloadBatch>(std::move(batch), std::move(events));
    listLoading_ = true;
    Batch->LoadList();
}

void TfrmMain::ListLoaded() {
    listLoading_ = false;
    const vorn::HttpOutcome& outcome = Batch->ListOutcome();
    listFailures_ = outcome.Ok() ? 0 : listFailures_ + 1;
    if (outcome.Ok()) {
        qCInfo(lcWindow).noquote() << "list:" << Batch->DownloadFiles().size() << "files";
        if (!Batch->DigestMemoryProblem().isEmpty())
            qCWarning(lcWindow).noquote() << "remembered digests:" << Batch->DigestMemoryProblem();
        // The player hears of every entry that names no file; the others download.
        const auto& malformed = Batch->MalformedEntries();
        QStringList lines;
        for (const MalformedListEntry& entry : malformed)
            lines.append(vorn::DescribeMalformedEntry(entry));
        if (!lines.isEmpty())
            boxes_.Warn(vorn::DescribeMalformedCount(int(lines.size())) + lines.constFirst(),
                        QStringLiteral("下载列表有误"),
                        lines.size() > 1 ? lines.join(QLatin1Char('\n')) : QString());
    } else
        qCWarning(lcWindow).noquote()
            << "list:" << vorn::FailureCode(outcome) << vorn::SignatureCode(Batch->ListSignature())
            << outcome.Message;
    if (Batch->State() == TBatchState::Ready)
        ShowRestingAction(); // 继续下载 where earlier runs left files
    RefreshStatus();
}

void TfrmMain::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The web view costs more to make than the rest of the window: it is made once the
    // window's first frame is on the screen.
    if (!noticeViewAsked_) {
        noticeViewAsked_ = true;
        QTimer::singleShot(0, this, [this] { wbMain->CreateView(); });
    }
}

void TfrmMain::OpenNoticeLink(const QUrl& url) {
    // Web pages only: a script or file address from the page never reaches the desktop.
    if (vorn::IsWebUrl(url))
        options_.OpenUrl(url);
}

void TfrmMain::FormCloseQuery() {
    if (boxes_.IsOpen())
        return; // the open box is answered first
    for (const auto& task : Batch->DownloadFiles()) {
        if (task->IsDownloading) {
            boxes_.Refuse(QStringLiteral("正在下载，无法退出，请先暂停下载！"));
            return;
        }
    }
    boxes_.Ask(QStringLiteral("请确认退出下载程序！"), QStringLiteral("确认"), [this](bool ok) {
        if (!ok)
            return;
        closing_ = true;
        close();
    });
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (closing_) {
        event->accept();
        return;
    }
    // Asked in a box of its own; an OK there closes the window.
    event->ignore();
    FormCloseQuery();
}

void TfrmMain::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close(); // asks, as the close button does
        return;
    }
    QWidget::keyPressEvent(event);
}

void TfrmMain::FormClose() {
    desktop_.SetTransferring(false);
    boxes_.Clear();
    // Attempts still probing, retried attempts and checks may hold tasks: the batch
    // stops them and waits once, then frees the tasks. Their queued reports die with it.
    Batch.reset();
    wbMain->Stop();
}

// ---------------------------------------------------------------------------------------
// Skin.

void TfrmMain::SwapImage(TImage* image) {
    image->clear();
    image->Tag += image->Tag % 2 == 0 ? 1 : -1;
    image->SetPicture(ButtonPicture(image->Tag));
    if (image == imgOP && image->accessibleName() != ActionName(image->Tag))
        image->setAccessibleName(ActionName(image->Tag));
}

void TfrmMain::SetDownloading(bool downloading) {
    const TBatchState state = Batch ? Batch->State() : TBatchState::Ready;
    // A start that its folder or its disk stopped has not begun: it reads as Ready.
    const TBatchProblem problem = Batch ? Batch->Problem() : TBatchProblem::None;
    const bool stoppedAtStart =
        problem == TBatchProblem::FolderNotWritable || problem == TBatchProblem::DiskFull;
    // Paused means files are unfinished, whatever the sums say so far.
    const bool paused = !downloading && state == TBatchState::Paused && !stoppedAtStart;
    const bool checking = state == TBatchState::Checking && fullCheck_;
    lblSelectSavePath->setEnabled(!downloading);
    ShowProgressBar(downloading || paused || checking);
    imgOP->Tag = downloading ? 13 : paused || ContinuesEarlier() ? 15 : 11;
    SwapImage(imgOP);
}

bool TfrmMain::ContinuesEarlier() const {
    return Batch && Batch->State() == TBatchState::Ready && Batch->KeptFromEarlier() &&
           Batch->Problem() == TBatchProblem::None;
}

void TfrmMain::ShowRestingAction() {
    const int rest = ContinuesEarlier() ? 14 : 10; // 继续下载, else 开始下载
    if (imgOP->Tag / 2 == rest / 2)
        return;
    // The picture under the mouse stays the one under the mouse.
    imgOP->Tag = rest + 1 - imgOP->Tag % 2;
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
    // A double click is one press: its second press never pauses what the first started.
    if (imgOP->ClickedTwice())
        return;
    switch (imgOP->Tag) {
    case 10:
    case 11:
    case 14:
    case 15:
        mismatched_.clear();
        refused_.clear();
        // A start without a list asks for it again, and for a notice that did not come.
        if (Batch->DownloadFiles().empty() && !wbMain->HasPage())
            wbMain->Load();
        Batch->StartDownloading();
        RefreshStatus();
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
    DropPendingRedraw();
    const bool downloading = state == TBatchState::Downloading;
    if (state != TBatchState::Downloading)
        boxes_.CloseRefusal();
    if (state == TBatchState::Checking && repairing_) {
        repairing_ = false;
        fullCheck_ = true; // the second check of the player's check
        ShowProgressBar(true);
    } else if (state != TBatchState::Checking) {
        fullCheck_ = false;
    }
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

void TfrmMain::DownloadWorkEnd(DFile* curFile) {
    const TAttemptEnd end = curFile->LastAttempt();
    const QString name = QFileInfo(curFile->FileName).fileName();
    if (end.Result == TAttemptResult::Failed)
        qCWarning(lcWindow).noquote()
            << "attempt:" << name << vorn::FailureCode(end) << end.Http.Message << end.Detail;
    else
        qCInfo(lcWindow).noquote() << "attempt:" << name << int(end.Result);
    RedrawSoon([this] { RefreshStatus(); });
}

void TfrmMain::RedrawSoon(std::function<void()> redraw) {
    // A frame of a 25 Hz display: the eye sees no lag, a burst is drawn once per frame.
    constexpr std::chrono::milliseconds Frame{40};
    if (!redrawTimer_) {
        redrawTimer_ = new QTimer(this);
        redrawTimer_->setSingleShot(true);
        connect(redrawTimer_, &QTimer::timeout, this, [this] {
            lastRedraw_ = std::chrono::steady_clock::now();
            if (const auto pending = std::exchange(pendingRedraw_, {}))
                pending();
        });
    }
    const auto now = std::chrono::steady_clock::now();
    if (!redrawTimer_->isActive() && now - lastRedraw_ >= Frame) {
        lastRedraw_ = now;
        redraw();
        return;
    }
    pendingRedraw_ = std::move(redraw);
    if (!redrawTimer_->isActive())
        redrawTimer_->start(
            std::chrono::ceil<std::chrono::milliseconds>(Frame - (now - lastRedraw_)));
}

// What a state change or the end of the checks draws replaces what was pending.
void TfrmMain::DropPendingRedraw() {
    pendingRedraw_ = {};
    if (redrawTimer_)
        redrawTimer_->stop();
}

void TfrmMain::DownloadsComplete() {
    SumSizes();
    ShowSizeProgress();
    SetDownloading(false);
    imgOP->setEnabled(false);
    boxes_.Ask(QStringLiteral("下载完成！是否进行MD5校验？"), QStringLiteral("完成"),
               [this](bool ok) {
                   if (ok)
                       CalcMD5Value();
                   else
                       FinishAll();
               });
}

void TfrmMain::SumSizes() {
    const TBatchProgress progress = Batch->Progress();
    TotalFileSize = progress.TotalFileSize;
    CurrentFileSize = progress.CurrentFileSize;
}

void TfrmMain::ShowSizeProgress() {
    const TBatchProgress progress = Batch->Progress();
    const bool unfinished = progress.FilesDone < progress.Files;
    const int max = int(std::min<qint64>(TotalFileSize / 1024, INT_MAX));
    // The share the batch draws never falls and stays short of whole while a file is
    // missing; the bar's KiB follow it.
    int position = int(std::floor(progress.Done * max));
    if (unfinished && max > 0)
        position = std::min(position, max - 1);
    DrawProgress(max, position,
                 unfinished ? std::min(progress.Done, std::nextafter(1.0, 0.0)) : progress.Done);
}

QString TfrmMain::ProgressText(double share) {
    return PercentText(share);
}

void TfrmMain::DrawProgress(int max, int position, double share) {
    ++progressRedraws_;
    pbMain->SetProgress(std::max(max, 1), std::clamp(position, 0, std::max(max, 1)));
    // Screen readers hear the percentage as drawn.
    pbMain->SetOverlay(PercentText(share), ShownPercent(share));
}

void TfrmMain::FinishAll() {
    Batch->SkipCheck();
}

void TfrmMain::BatchFinished() {
    imgOP->setEnabled(true);
    lblSelectSavePath->setEnabled(true);
    ShowProgressBar(false);
    if (refused_.isEmpty()) // an end without some files was announced when it came
        Notify(QStringLiteral("下载完成"));
}

void TfrmMain::InstallerRejected(DFile* installer) {
    checks_.Start();
    checks_.Failed(*installer);
    ReportFailedChecks();
}

void TfrmMain::CannotProgress(TBatchProblem problem) {
    if (problem == TBatchProblem::None) {
        EndedWithoutRefused();
        return;
    }
    SetDownloading(Batch->State() == TBatchState::Downloading);
    RefreshStatus();
    Notify(vorn::DescribeBatchProblem(problem, Batch->ListOutcome(), Batch->BytesShort(),
                                      Batch->SaveFolder(), Batch->ListSignature()));
}

void TfrmMain::EndedWithoutRefused() {
    refused_.clear();
    for (const DFile* task : Batch->GivenUp())
        refused_.append(vorn::ShownFileName(task->Url()));
    SumSizes();
    ShowSizeProgress();
    SetDownloading(false); // the button offers a start again once the box is answered
    imgOP->setEnabled(false);
    RefreshStatus();
    const QString headline = vorn::DescribeEndWithoutRefused(int(refused_.size()));
    const QString which = vorn::DescribeRefusedList(refused_);
    Notify(headline);
    const int complete = Batch->Progress().FilesDone;
    if (complete == 0) {
        boxes_.Warn(headline, QStringLiteral("无法下载"), which);
        FinishAll(); // nothing to check, nothing to open
        return;
    }
    boxes_.Ask(
        headline, QStringLiteral("无法下载"),
        [this](bool ok) {
            if (ok)
                CalcMD5Value();
            else
                FinishAll();
        },
        which + QLatin1Char('\n') + vorn::DescribeCheckTheComplete(complete));
}

void TfrmMain::OpenInstaller(const QString& file) {
    if (refused_.isEmpty()) {
        opener_.Open(file);
        return;
    }
    boxes_.Ask(vorn::DescribeOpenInstallerWithout(refused_), QStringLiteral("缺少文件"),
               [this, file](bool ok) {
                   if (ok)
                       opener_.Open(file);
               });
}

QString TfrmMain::NoticeHtml() const {
    return wbMain->Html();
}

QString TfrmMain::StatusText() const {
    return lblStatus->text();
}

void TfrmMain::RefreshStatus() {
    const TBatchStatus status =
        DescribeBatchStatus(*Batch, {Batch->Problem(), listLoading_, fullCheck_, mismatched_,
                                     listFailures_, refused_, noThread_});
    lblStatus->SetRows(status.Rows);
    if (lblStatus->toolTip() != status.Details) {
        lblStatus->setToolTip(status.Details);
        lblStatus->setAccessibleDescription(status.Details);
    }
}

void TfrmMain::Notify(const QString& text) {
    if (!isActiveWindow())
        desktop_.Notify(windowTitle(), text);
}

// ---------------------------------------------------------------------------------------
// Batch verification.

void TfrmMain::CalcMD5Value() {
    fullCheck_ = true;
    checks_.Start();
    ShowProgressBar(true);
    DrawProgress(Batch->Progress().FilesDone, 0, 0); // the complete files are checked
    Batch->CheckDigests();
}

void TfrmMain::MD5Checked(DFile* curFile, int checked, int total) {
    if (curFile->CheckMD5Result)
        checks_.Passed(*curFile);
    else if (curFile->UpdatePending()) // kept for its repair from the index, checked again
        qCWarning(lcWindow).noquote()
            << "check:" << QFileInfo(curFile->FileName).fileName() << "failed, repaired next";
    else
        checks_.Failed(*curFile);
    RedrawSoon([this, checked, total] {
        DrawProgress(total, checked, total > 0 ? double(checked) / total : 1.0);
        RefreshStatus();
    });
}

void TfrmMain::ChecksDone(int failed) {
    DropPendingRedraw();
    fullCheck_ = false;
    ShowProgressBar(false);
    imgOP->Tag = 11;
    lblSelectSavePath->setEnabled(true);
    SwapImage(imgOP);
    if (failed > 0) {
        ReportFailedChecks();
        imgOP->setEnabled(true);
    } else {
        boxes_.Inform(QStringLiteral("MD5校验成功！"), QStringLiteral("完成"));
    }
    RefreshStatus();
}

void TfrmMain::ReportFailedChecks() {
    mismatched_ = checks_.Mismatched();
    Notify(checks_.Headline());
    boxes_.Warn(checks_.Headline(), QStringLiteral("校验失败"), checks_.Details());
    RefreshStatus();
}

// ---------------------------------------------------------------------------------------
// Save folder.

void TfrmMain::lblSelectSavePathClick() {
    // Not while a worker still uses the tasks' names (an attempt ending after a pause, a
    // check): the player can pick again a moment later.
    auto locked = [this] { return Batch->FolderLocked() || Batch->IsBusy(); };
    if (locked())
        return;
    QString dir = options_.PickFolder(this, QStringLiteral("下载路径"), txtCurDir->Path());
    if (dir.isEmpty() || locked())
        return;
    dir = vorn::SaveFolderPath(QDir::toNativeSeparators(dir));
    if (dir == Batch->SaveFolder())
        return;
    // Files begun here would start again from nothing there: the player says first.
    const QString question = DescribeWorkLeftBehind(WorkLeftBehind(*Batch));
    if (question.isEmpty()) {
        ChangeFolder(dir);
        return;
    }
    boxes_.Ask(question, QStringLiteral("更换保存路径"), [this, dir, locked](bool ok) {
        if (ok && !locked())
            ChangeFolder(dir);
    });
}

void TfrmMain::ChangeFolder(const QString& dir) {
    if (!Batch->SaveFolderChanged(dir))
        return;
    txtCurDir->SetPath(dir);
    mismatched_.clear();
    refused_.clear();
    checks_.ForgetDigests(); // other files, another history
    if (Batch->State() == TBatchState::Ready)
        ShowRestingAction(); // what the new folder holds
    RefreshStatus();
    // A failed write leaves the new folder in use for this run, not remembered.
    WriteIniString(INIFile, QStringLiteral("Setting"), QStringLiteral("SavePath"), dir);
}
