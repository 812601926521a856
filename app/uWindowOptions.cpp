/*
 * Works out what the window and its batch run on from the caller's options, the desktop's services
 * and the settings file. The window fills the gaps in its options first, then asks for the default
 * places, and builds the batch's options last, since they need the chosen save folder and settings
 * file. The list and the notice page share one set of fetch limits. No state is kept between
 * calls.
 */
#include "uWindowOptions.h"

#include "uDesktop.h"
#include "uDownloadList.h"
#include "uFileNames.h"
#include "uIniFile.h"
#include "uServerConfig.h"
#include "uTransferSettings.h"
#include "uWindowLog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWindow>

#include <algorithm>

// A folder that does not exist counts as not writable, so it too leads to the player's own
// folders.
TWindowPlaces DefaultPlaces(const QString& exeFolder) {
    const QString folder = vorn::SaveFolderPath(exeFolder);
    if (QFileInfo(folder).isWritable())
        return {folder + QLatin1String(SettingsFileName), folder};
    // The same folder as the list serials' record, shared by the window and vorn.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QLatin1String("/DownloadVorn/");
    // Only the settings folder is made here; the downloads folder is just named.
    QDir().mkpath(config);
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) +
                              QLatin1String("/DownloadVorn/");
    return {QDir::toNativeSeparators(config + QLatin1String(SettingsFileName)),
            QDir::toNativeSeparators(downloads)};
}

TfrmMainOptions WithDesktopDefaults(TfrmMainOptions options) {
    if (!options.OpenUrl)
        options.OpenUrl = vorn::OpenUrlInBrowser;
    if (!options.StartSystemMove)
        options.StartSystemMove = [](QWindow* window) {
            // A null window, one with no native handle yet, gives false, and the caller then drags
            // the window itself.
            return window && window->startSystemMove();
        };
    if (!options.PickFolder) {
        options.PickFolder = [](QWidget* owner, const QString& caption, const QString& start) {
            return QFileDialog::getExistingDirectory(owner, caption, start);
        };
    }
    if (options.ServerUrl.isEmpty())
        options.ServerUrl = ServerBaseUrl();
    return options;
}

vorn::HttpSettings StartupFetch(const TfrmMainOptions& options) {
    vorn::HttpSettings fetch = DownloadListHttpSettings();
    fetch.TotalTimeout = options.StartupFetchLimit;
    // Shorter limits stay: with 20 s allowed, a 30 s time-out becomes 20 s and a 5 s one is kept.
    fetch.ConnectTimeout = std::min(fetch.ConnectTimeout, options.StartupFetchLimit);
    fetch.ReadTimeout = std::min(fetch.ReadTimeout, options.StartupFetchLimit);
    return fetch;
}

TBatchOptions BatchOptionsFor(const TfrmMainOptions& options, const QString& saveFolder,
                              const QString& listUrl, const QString& iniFile) {
    TBatchOptions batch;
    batch.SaveFolder = saveFolder;
    batch.ListUrl = listUrl;
    batch.Clock = options.Clock;
    batch.ListSettings = StartupFetch(options); // a start with no list tries again within it
    batch.StartSpacing = options.StartSpacing;
    batch.RetryInterval = options.RetryInterval;
    QStringList paceProblems;
    vorn::ApplyTransferSettings(vorn::ReadTransferSettings(iniFile, &paceProblems), batch);
    for (const QString& problem : paceProblems)
        qCWarning(lcWindow).noquote() << "settings:" << problem;
    batch.ConfigureTask = options.ConfigureTask;
    // Copied only when set, so an empty starter does not replace the batch's own default.
    if (options.StartThread)
        batch.StartThread = options.StartThread;
    batch.JobStarting = options.JobStarting;
    return batch;
}
