// One download task: where a file comes from, where it is stored, the digest it must
// have, and the flags and byte counts the window reads to draw progress.
//
// Threads. A task is created and destroyed on a thread that runs a Qt event loop (the UI
// thread): its retry timer lives there. Its public fields that change during an attempt
// are atomics, so any thread may read them. The other operations say who may call them.
#pragma once

#include "uHttpClient.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QTimer;
class DFile;

// A notification from a task, with the task that raises it.
using TDownloadEvent = std::function<void(DFile* curFile)>;

// The save folder shared by all tasks, normally ending with the platform's separator.
// Written on the UI thread only, while no attempt is being started; read when a task
// builds its file name.
extern QString SavePath;

class DFile {
public:
    DFile();
    // Stops and waits for a retried attempt that this task started itself. An attempt
    // that another thread runs through StartDownloading must have returned first.
    ~DFile();
    DFile(const DFile&) = delete;
    DFile& operator=(const DFile&) = delete;

    // Compares the file's digest with the listed one and deletes the file when they
    // differ; a file that cannot be read counts as a failed check (and is kept). Then
    // calls getResult on this thread. Any thread; not during an attempt on this task.
    void CheckMD5(const TDownloadEvent& getResult);

    // Runs one download attempt on the calling thread (a worker, never the UI thread)
    // and returns when it has ended. The handlers are called on this thread; WorkEnd
    // exactly once, as the last thing the attempt does; they must not wait for the UI
    // thread (hand work to it with a queued call). An attempt that fails, or ends
    // with the file incomplete, arms the retry timer: 10 s later a new attempt with the
    // same handlers runs on a worker thread of the task's own.
    void StartDownloading(TDownloadEvent WorkBegin, TDownloadEvent Working, TDownloadEvent WorkEnd,
                          TDownloadEvent WorkErr);

    // Asks the running attempt to stop (at its next block, or within a second while it
    // waits) and cancels a pending retry. Returns at once. UI thread.
    void PauseDownloading();

    // Rebuilds FileName from the URL and the current SavePath. UI thread, while no
    // attempt runs on this task.
    void ResetSaveFilePath();

    // Fills a new task. UI thread, before any attempt.
    void InitializeAll(int downloadIndex, const QString& downloadFilePath,
                       const QString& downloadFileMD5);

    // False when the URL's last segment cannot name a file inside the save folder
    // (empty, "." or "..", or holding a path separator): attempts on such a task fail
    // without creating or writing anything, and its check fails.
    bool HasSafeFileName() const { return SafeFileName; }

    // True while a retry is armed. UI thread.
    bool IsRetryPending() const;

    // Seams for tests: the retry interval (10 s) and the HTTP settings of attempts.
    // UI thread, before any attempt.
    void SetRetryInterval(std::chrono::milliseconds interval);
    void SetHttpSettings(const vorn::HttpSettings& settings);

    QString ErrMsg;
    QString FileName; // full path of the local file
    int DownloadInd = 0;
    std::atomic<bool> IsDownloading{false}; // a GET of the file is in progress
    std::atomic<bool> HasFinished{false};   // the file is complete
    std::atomic<bool> CheckMD5Result{false};
    std::atomic<qint64> TotalSize{0};   // expected length, from the HEAD answer
    std::atomic<qint64> CurrentSize{0}; // bytes accounted for by the running or last attempt
    bool IsExecutableFile = false;

private:
    struct Handlers {
        TDownloadEvent WorkBeginHandler, WorkingHandler, WorkEndHandler, WorkErrHandler;
    };
    class AttemptTarget;

    QString BuildFileName(const QString& url) const;
    void RunAttempt(quint64 pauseTicket);
    bool WillPauseDownloading(quint64 pauseTicket) const;
    void ArmResumeTimer(quint64 pauseTicket);
    void ResumeTimerTimer();
    // The HTTP client's work events, on the attempt's thread.
    void HttpWorkBegin(const Handlers& handlers);
    void HttpWork(const Handlers& handlers, qint64 workCount);

    std::unique_ptr<QTimer> ResumeTimer;
    Handlers StoredHandlers;         // guarded by HandlersLock
    vorn::HttpSettings HttpSettings; // guarded by HandlersLock
    mutable std::mutex HandlersLock;
    // Each pause request moves this on; an attempt is paused once it differs from the
    // value the attempt started with, so a pause is never lost, whenever it comes.
    std::atomic<quint64> PauseRequests{0};
    std::atomic<bool> ShuttingDown{false};
    quint64 ArmedPauseTicket = 0; // UI thread
    std::thread RetryWorker;      // UI thread
    QString DownloadUrl;
    QString FileMD5;
    std::atomic<qint64> StartSize{0};
    bool SafeFileName = false;
};
