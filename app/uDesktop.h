// The desktop's facilities the window uses at the end of a batch and for the notice
// page's links. None of them goes through a shell.
//
// Threads: UI thread.
#pragma once

#include <QString>
#include <QUrl>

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

} // namespace vorn
