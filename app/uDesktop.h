// The desktop's facilities the window uses at the end of a batch and for the notice
// page's links. None of them goes through a shell.
//
// Threads: UI thread.
#pragma once

#include <QString>
#include <QUrl>

#include <memory>
#include <utility>
#include <vector>

namespace vorn {

// Opens a file with the desktop's opener for its type.
bool OpenWithDesktop(const QString& file);
// Shows a file selected in the file manager (freedesktop FileManager1.ShowItems), or
// opens its folder where no file manager answers that call.
bool ShowInFileManager(const QString& file);
// True for http and https addresses: the only ones handed to the browser.
bool IsWebUrl(const QUrl& url);
// Opens a web address in the system browser; false for any other address.
bool OpenUrlInBrowser(const QUrl& url);

// The session around a batch: asks it not to sleep while files transfer, and posts
// notifications. Both are optional freedesktop services on the session bus; where they
// are missing nothing else changes. The calls never wait for an answer.
class DesktopSession {
public:
    DesktopSession() = default;
    ~DesktopSession(); // releases a held inhibition
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // On: asks the screen saver and the power manager not to sleep; off: lets them.
    void SetTransferring(bool on);
    // Posts a notification.
    void Notify(const QString& title, const QString& text);

private:
    struct Inhibitor;
    void Release();
    bool on_ = false;
    // Cookies of the inhibitions granted, by service; shared with pending answers.
    std::shared_ptr<std::vector<std::pair<int, uint>>> cookies_ =
        std::make_shared<std::vector<std::pair<int, uint>>>();
    std::shared_ptr<bool> wanted_ = std::make_shared<bool>(false);
};

} // namespace vorn
