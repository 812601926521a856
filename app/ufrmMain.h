// The downloader window: the task list, the action button that starts, pauses and
// continues the batch, the combined progress, the digest check, the save folder and the
// publisher's notice page.
//
// Threads: the window and all its members run on the UI thread. Download attempts and
// digest checks run on worker threads; their handlers only hand work to the UI thread
// with queued calls and never touch a widget.
#pragma once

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
    const std::vector<std::unique_ptr<DFile>>& Tasks() const { return DownloadFiles; }
    int ProgressRedraws() const { return progressRedraws_; }
    QString NoticeHtml() const { return noticeHtml_; }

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
    void LoadDownloadList(const std::vector<DownloadListEntry>& entries);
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

    // Batch download.
    void imgOPClick();
    void StartNextWorker();
    void KeepStarting();
    void DownloadWorkBegin(DFile* curFile);
    void DownloadWorking(DFile* curFile);
    void DownloadWorkEnd(DFile* curFile);
    void DownloadWorkErr(DFile* curFile);
    void SumSizes();
    void ShowSizeProgress();
    void DrawProgress(int max, int position);
    void RedrawTick();
    void FinishAll(bool digestsJustMatched);
    void StartInstallerCheck();
    void OpenOrShow();

    // Batch verification.
    void CalcMD5Value();
    void StartNextCheck();
    void MD5Checked(DFile* curFile);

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

    std::mutex critical;
    std::vector<std::unique_ptr<DFile>> DownloadFiles;
    std::vector<QString> listedMD5_; // each task's digest as listed, in task order
    qint64 TotalFileSize = 0;
    qint64 CurrentFileSize = 0;
    bool HasAlertFinished = false;
    int FinishedMD5FileCount = 0;
    int ErrorMD5FileCount = 0;
    QString INIFile;

    QTimer* startTimer_ = nullptr;     // spaces the starts of workers
    std::deque<DFile*> pendingStarts_; // tasks still to get a download worker
    std::deque<DFile*> pendingChecks_; // tasks still to get a check worker
    // The installer's own check, still to get a worker: the path and digest it checks.
    struct InstallerCheck {
        QString Path;
        QString MD5;
        bool SafeName = false;
    };
    std::optional<InstallerCheck> pendingInstaller_;
    QTimer* redrawTimer_ = nullptr; // coalesces progress redraws
    std::atomic<bool> progressDirty_{false};
    int progressRedraws_ = 0;
    QString noticeHtml_;

    vorn::ThreadSet workers_; // download attempts and checks
    bool closing_ = false;
    bool drag_ = false;
    QPoint dragOffset_;
};
