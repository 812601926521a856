// The downloader window: the task list, the action button that starts, pauses and
// continues the batch, the combined progress, the digest check, the save folder and the
// publisher's notice page.
//
// The window shows at once: the list and the notice page are fetched in the background,
// each within its limit, and the view that shows the notice (a web view, or a plain text
// browser where there is no web engine) is made once the window's first frame is on the
// screen.
//
// Threads: the window and all its members run on the UI thread. Download attempts, digest
// checks and the notice's fetch run on worker threads; their results reach the UI thread
// with queued calls and never touch a widget from there.
#pragma once

#include "uBoxQueue.h"
#include "uCheckFailures.h"
#include "uDesktop.h"
#include "uDownloadBatch.h"
#include "uHttpClient.h"
#include "uImageButton.h"
#include "uOpenInstaller.h"
#include "uPathBox.h"
#include "uStatusLine.h"
#include "uThreadSet.h"
#include "uWindowOptions.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class DFile;
class QTimer;
class QWindow;
class TNoticeView;

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    // Creates the window: reads the settings, starts fetching the list and the notice page
    // (each request limited, see TfrmMainOptions) and sets the pictures. Returns at once;
    // shown by the caller.
    explicit TfrmMain(TfrmMainOptions options = {}, QWidget* parent = nullptr);
    // Stops and waits for every worker, then frees the tasks.
    ~TfrmMain() override;

    // For tests and the demo driver.
    const std::vector<std::unique_ptr<DFile>>& Tasks() const { return Batch->DownloadFiles(); }
    const TDownloadBatch& DownloadBatch() const { return *Batch; }
    int ProgressRedraws() const { return progressRedraws_; }
    // The list's first fetch has not ended yet.
    bool LoadingList() const { return listLoading_; }
    // The notice page as fetched, decoded: with the web engine by its header's charset
    // (else as UTF-8), with the plain text browser as that browser shows it (its charset
    // from the header, the page's mark or its <meta>); empty while it is missing.
    QString NoticeHtml() const;
    QString StatusText() const;

    // The percentage drawn over the bar for a share of 0 to 1: two decimals, rounded down,
    // so it reads "100.00 %" only when the share is whole.
    static QString ProgressText(double share);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Start-up and close.
    void FormCreate();
    void FormCloseQuery();
    void FormClose();
    void LoadDownloadList(const QString& saveFolder, const QString& listUrl);
    void ListLoaded();
    // A link of the notice page: to the system browser.
    void OpenNoticeLink(const QUrl& url);

    // Skin.
    void SwapImage(TImage* image);
    void SetDownloading(bool downloading);
    // Before its first start the batch continues what earlier runs left in the folder:
    // the button then offers 继续下载 (ShowRestingAction puts it up once the list is there).
    bool ContinuesEarlier() const;
    void ShowRestingAction();
    void ShowProgressBar(bool visible);
    void imgMouseEnter(TImage* image);
    void imgMouseLeave(TImage* image);
    void imgSmallClick();
    void imgCloseClick();
    void imgBackgroundMouseDown(Qt::MouseButton button, QPoint globalPos);

    // Batch download: the batch decides, these draw what it reports.
    void imgOPClick();
    void BatchStateChanged(TBatchState state);
    void DownloadWorking();
    void DownloadWorkEnd(DFile* curFile);
    void DownloadsComplete();
    void SumSizes();
    void ShowSizeProgress();
    void DrawProgress(int max, int position, double share);
    void FinishAll();
    void BatchFinished();
    void InstallerRejected(DFile* installer);
    void CannotProgress(TBatchProblem problem);
    // The batch ended without the files refused for good: the player is told which, and
    // asked whether to check the complete ones.
    void EndedWithoutRefused();
    // The installer passed its check; with files missing the player decides first.
    void OpenInstaller(const QString& file);
    // The status line along the lower edge of the notice area.
    void RefreshStatus();
    // Runs `redraw` now, or, within a frame of the last one, once the frame is up (only
    // the latest asked for): small files end hundreds a second, and a repaint for each
    // would hold the batch back, which waits for the UI thread between files.
    void RedrawSoon(std::function<void()> redraw);
    void DropPendingRedraw();
    // A desktop notification, when the window is not the active one.
    void Notify(const QString& text);

    // Batch verification.
    void CalcMD5Value();
    void MD5Checked(DFile* curFile, int checked, int total);
    void ChecksDone(int failed);
    void ReportFailedChecks();

    // Save folder.
    void lblSelectSavePathClick();
    void ChangeFolder(const QString& dir);

    TfrmMainOptions options_;

    // The widgets keep the names they have always had; what each one is:
    TImage* imgBackground = nullptr; // the skin; dragging it moves the window
    TImage* imgSmall = nullptr;      // the caption's minimise button
    TImage* imgClose = nullptr;      // the caption's close button
    TImage* imgOP = nullptr; // the action: start, pause, continue; checking (Tag picks the picture)
    QLabel* Label1 = nullptr;                 // the caption's title
    TPathButton* lblSelectSavePath = nullptr; // a push button, drawn as the skin's label
    // The notice area: its placeholder, then the publisher's page in the view named
    // "wbMain" (a web view, or a text browser where there is no web engine).
    std::unique_ptr<TNoticeView> wbMain;
    TProgressBar* pbMain = nullptr; // the bar of the download and of the check
    TPathBox* txtCurDir = nullptr;  // the save folder, read-only

    TStatusLine* lblStatus = nullptr;

    // The tasks, the sums, the counters and the save folder live in the batch; these are
    // the sums as last drawn.
    std::unique_ptr<TDownloadBatch> Batch;
    qint64 TotalFileSize = 0;
    qint64 CurrentFileSize = 0;
    QString INIFile;

    bool listLoading_ = false;
    int listFailures_ = 0;   // the list's fetches that failed in a row
    bool noThread_ = false;  // the batch's jobs wait for a thread the system refused
    bool fullCheck_ = false; // the player asked for the check of every file
    bool repairing_ = false; // files that failed it are repaired, then checked again
    int progressRedraws_ = 0;
    QTimer* redrawTimer_ = nullptr;
    std::function<void()> pendingRedraw_;
    std::chrono::steady_clock::time_point lastRedraw_;
    vorn::DesktopSession desktop_;

    bool noticeViewAsked_ = false; // the notice's view is made after the first frame

    TCheckFailures checks_;  // the files the checks found wrong
    QStringList mismatched_; // said on the status line until the next start
    QStringList refused_;    // the files the last batch ended without, as listed

    // Information and questions, one box at a time.
    TBoxQueue boxes_{this};
    // The end of a batch: the installer opened, or the last file shown, or a box says why not.
    TInstallerOpener opener_{
        this, boxes_, {options_.OpenFile, options_.ShowInFileManager, options_.Opener}};

    bool closing_ = false;
    bool drag_ = false;
    QPoint dragOffset_;
};
