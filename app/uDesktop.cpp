#include "uDesktop.h"

#include <QDesktopServices>

namespace vorn {

// What both platforms share; the rest is in uDesktopPosix.cpp and uDesktopWin.cpp.

bool IsWebUrl(const QUrl& url) {
    return url.isValid() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

bool OpenUrlInBrowser(const QUrl& url) {
    if (!IsWebUrl(url))
        return false; // the notice page may link to web pages only
    return QDesktopServices::openUrl(url);
}

} // namespace vorn
