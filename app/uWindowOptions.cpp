#include "uWindowOptions.h"

#include "uDesktop.h"
#include "uDownloadList.h"
#include "uServerConfig.h"
#include "uTransferSettings.h"
#include "uWindowLog.h"

#include <QFileDialog>
#include <QWindow>

#include <algorithm>

TfrmMainOptions WithDesktopDefaults(TfrmMainOptions options) {
    if (!options.OpenUrl)
        options.OpenUrl = vorn::OpenUrlInBrowser;
    if (!options.StartSystemMove)
        options.StartSystemMove = [](QWindow* window) {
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
    if (options.StartThread)
        batch.StartThread = options.StartThread;
    batch.JobStarting = options.JobStarting;
    return batch;
}
