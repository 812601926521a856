// The desktop's facilities the window uses at the end of a batch and for the notice
// page's links. None of them goes through a command shell.
//
// Threads: UI thread.
#pragma once

#include <QString>
#include <QUrl>

#include <memory>

namespace vorn {

// Shows a file selected in the file manager (freedesktop FileManager1.ShowItems, or
// Explorer through SHOpenFolderAndSelectItems); false when there is none that answers.
bool SelectInFileManager(const QString& file);
// The same, or opens its folder where that fails. (Opening files: uOpenInstaller.h.)
bool ShowInFileManager(const QString& file);
// True for http and https addresses: the only ones handed to the browser.
bool IsWebUrl(const QUrl& url);
// Opens a web address in the system browser; false for any other address.
bool OpenUrlInBrowser(const QUrl& url);

// The session around a batch: asks it not to sleep while files transfer, and tells the
// player when something ends while the window is in the background. On freedesktop
// sessions these are the screen saver's and power manager's inhibitions and a
// notification, optional services on the session bus; where they are missing nothing else
// changes, and the calls never wait for an answer. On Windows the system is kept awake
// with SetThreadExecutionState and the window's taskbar button flashes.
class DesktopSession {
public:
    DesktopSession();
    ~DesktopSession(); // releases a held request
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // On: asks the system not to sleep; off: lets it.
    void SetTransferring(bool on);
    // Tells the player, with a notification or the taskbar.
    void Notify(const QString& title, const QString& text);

private:
    struct State; // the platform's part
    std::unique_ptr<State> state_;
};

} // namespace vorn
