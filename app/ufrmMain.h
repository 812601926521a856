// The downloader window: the task list, the action button that starts, pauses and
// continues the batch, the combined progress, the digest check, the save folder and the
// publisher's notice page.
//
// Threads: the window and all its members run on the UI thread. Download attempts and
// digest checks run on worker threads; their handlers only hand work to the UI thread
// with queued calls and never touch a widget.
#pragma once

#include "uDesktop.h"
#include "uDownloadBatch.h"
#include "uHttpClient.h"
#include "uImageButton.h"
#include "uThreadSet.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class DFile;
struct DownloadListEntry;
class QLineEdit;
class QTimer;
class QWindow;
class QWebEngineView;

// What the window needs from outside, so tests can stand in for the desktop.
struct TfrmMainOptions {
    // The settings file; empty: "DownloadVorn.ini" next to the executable.
    QString IniFile;
    // The publisher's server; empty: ServerBaseUrl().
    QString ServerUrl;
    // Spacing between the starts of workers (downloads and checks).
    std::chrono::milliseconds StartSpacing{1000};
    // Limit on each start-up request (list and notice run side by side).
    std::chrono::milliseconds StartupFetchLimit{20000};
    // Called for every task after the list is loaded (tests shorten time-outs here).
    std::function<void(DFile&)> ConfigureTask;
    // Opens a file with the desktop's opener; false when it could not.
    std::function<bool(const QString& file)> OpenFile;
    // Shows a file selected in the file manager; false when it could not.
    std::function<bool(const QString& file)> ShowInFileManager;
    // Opens a web address of the notice page in the system browser; false when it could
    // not. Only http and https addresses are passed to it.
    std::function<bool(const QUrl& url)> OpenUrl;
    // Asks for a folder; empty when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& start)>
        PickFolder;
    // Asks the window system to move the window with the mouse; false when it does not
    // (the window then follows the mouse itself). Empty: QWindow::startSystemMove.
    std::function<bool(QWindow* window)> StartSystemMove;
    // Creates the threads of downloads and checks; empty: std::thread. A start that gets
    // no thread keeps its turn and is tried again one spacing later.
    vorn::ThreadStarter StartThread;
    // What times the spacing, the retries and the speed (tests move it by hand); it must
    // outlive the window.
    vorn::Clock* Clock = &vorn::SteadyClock();
};

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    // Creates the window: reads the settings, loads the list and the notice page (each
    // request limited, see TfrmMainOptions), and sets the pictures. Shown by the caller.
    explicit TfrmMain(TfrmMainOptions options = {}, QWidget* parent = nullptr);
    // Stops and waits for every worker, then frees the tasks.
    ~TfrmMain() override;

    // For tests and the demo driver.
    const std::vector<std::unique_ptr<DFile>>& Tasks() const { return Batch->DownloadFiles(); }
    const TDownloadBatch& DownloadBatch() const { return *Batch; }
    int ProgressRedraws() const { return progressRedraws_; }
    QString NoticeHtml() const { return noticeHtml_; }
    QString StatusText() const;

    // What the bar shows for a position of a maximum: the percentage with two decimals
    // then " %", drawn in white above 44 %.
    struct ProgressOverlay {
        QString Text;
        bool White = false;
    };
    static ProgressOverlay ProgressOverlayFor(int max, int position);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Start-up and close.
    void FormCreate();
    bool FormCloseQuery();
    void FormClose();
    void LoadDownloadList(const QString& saveFolder, const QString& listUrl,
                          const vorn::HttpSettings& fetch);
    void LoadNotice(const vorn::HttpClient::BytesResult& page, const QString& url);
    void OpenNoticeLink(const QUrl& url);

    // Skin.
    void SwapImage(TImage* image);
    void SetDownloading(bool downloading);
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
    void DrawProgress(int max, int position);
    void FinishAll();
    void BatchFinished();
    void InstallerRejected(DFile* installer);
    void CannotProgress(TBatchProblem problem);
    // The status line along the lower edge of the notice area.
    void RefreshStatus();
    void ShowStatus(const QString& text);
    // A desktop notification, when the window is not the active one.
    void Notify(const QString& text);

    // Batch verification.
    void CalcMD5Value();
    void MD5Checked(DFile* curFile, int checked, int total);
    void ChecksDone(int failed);

    // Save folder.
    void lblSelectSavePathClick();

    // Message boxes: information with OK, or a question with OK and Cancel.
    void Inform(const QString& text, const QString& caption);
    bool Ask(const QString& text, const QString& caption);

    TfrmMainOptions options_;

    TImage* imgBackground = nullptr;
    TImage* imgSmall = nullptr;
    TImage* imgClose = nullptr;
    TImage* imgOP = nullptr;
    QLabel* Label1 = nullptr;
    TClickLabel* lblSelectSavePath = nullptr;
    QWebEngineView* wbMain = nullptr;
    TProgressBar* pbMain = nullptr;
    QLineEdit* txtCurDir = nullptr;

    QLabel* lblStatus = nullptr;

    // The tasks, the sums, the counters and the save folder live in the batch; these are
    // the sums as last drawn.
    std::unique_ptr<TDownloadBatch> Batch;
    qint64 TotalFileSize = 0;
    qint64 CurrentFileSize = 0;
    QString INIFile;

    TBatchProblem batchProblem_ = TBatchProblem::None;
    std::function<void()> listArrived_; // while the window waits for its list at start-up
    int progressRedraws_ = 0;
    QString noticeHtml_;
    vorn::DesktopSession desktop_;

    bool closing_ = false;
    bool drag_ = false;
    QPoint dragOffset_;
};
