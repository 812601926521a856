// What the window needs from outside, so tests can stand in for the desktop, and the
// desktop's own where the caller leaves one empty.
//
// Threads: the UI thread.
#pragma once

#include "uBatchTypes.h"
#include "uClock.h"
#include "uDownloadBatch.h"
#include "uHttpClient.h"
#include "uThreadSet.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

class DFile;
class QWidget;
class QWindow;

// What the window needs from outside, so tests can stand in for the desktop.
struct TfrmMainOptions {
    // The settings file; empty: "DownloadVorn.ini" where DefaultPlaces says.
    QString IniFile;
    // The publisher's server; empty: ServerBaseUrl().
    QString ServerUrl;
    // Spacing between the starts of workers (downloads and checks).
    std::chrono::milliseconds StartSpacing{1000};
    // How long after a failure a file is tried again.
    std::chrono::milliseconds RetryInterval{10000};
    // Limit on each start-up request (list and notice run side by side, in the
    // background).
    std::chrono::milliseconds StartupFetchLimit{20000};
    // Called for every task after the list is loaded (tests shorten time-outs here).
    std::function<void(DFile&)> ConfigureTask;
    // Opens a file with the desktop's opener; false when it could not. Empty: the
    // desktop's, watched until it is known whether it worked (uOpenInstaller.h).
    std::function<bool(const QString& file)> OpenFile;
    // The program that opens it outside Windows, run with the path as its one argument
    // (tests put a stand-in here); empty: xdg-open.
    QString Opener;
    // Shows a file selected in the file manager; false when it could not. Empty: the
    // desktop's file manager, else its folder through the opener.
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
    // Makes the batch's worker threads; empty: std::thread. Jobs that get no thread wait
    // in the batch's queue, and a thread is asked for again one spacing later.
    vorn::ThreadStarter StartThread;
    // Called on a worker as each of the batch's jobs begins (tests hold a job here).
    std::function<void(TBatchJob)> JobStarting;
    // What times the spacing, the retries and the speed (tests move it by hand); it must
    // outlive the window.
    vorn::Clock* Clock = &vorn::SteadyClock();
};

// Where the settings file and the downloads go when nothing else says: next to the
// executable, as a program unpacked from its archive keeps them, unless the player cannot
// write there (installed by a package): then the player's own config and download folders.
struct TWindowPlaces {
    QString IniFile;
    QString SaveFolder; // ending with a separator
};
// `exeFolder`: the program's folder, with or without a separator at its end.
TWindowPlaces DefaultPlaces(const QString& exeFolder);

// `options` with the desktop's own in place of what is left empty (the browser, the
// window system's move, the folder picker, the built-in server).
TfrmMainOptions WithDesktopDefaults(TfrmMainOptions options);

// The start-up fetches' settings (the list's and the notice's), within StartupFetchLimit.
vorn::HttpSettings StartupFetch(const TfrmMainOptions& options);

// The batch's options for the list at `listUrl` saved into `saveFolder`: the window's
// clock, pace and test seams, and the player's pace from `iniFile` (MaxSpeed,
// MaxTransfers, StallTime, StallBytes; what cannot be read is logged and left out).
TBatchOptions BatchOptionsFor(const TfrmMainOptions& options, const QString& saveFolder,
                              const QString& listUrl, const QString& iniFile);
