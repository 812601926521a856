#include "uWindowOptions.h"

#include "uDesktop.h"
#include "uServerConfig.h"

#include <QFileDialog>
#include <QWindow>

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
