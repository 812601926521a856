// Program entry.
#include "uApplication.h"
#include "uEntry.h"
#include "uVersion.h"

#include <QMessageBox>

#ifdef VORN_NOTICE_WEBENGINE
#include <unistd.h>
#endif

int main(int argc, char** argv) {
#ifdef VORN_NOTICE_WEBENGINE
    // The web engine's sandbox cannot run as root; a normal user keeps it.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("DownloadVorn"));
    QApplication::setApplicationVersion(QLatin1String(vorn::Version));
    return RunDownloadVorn([](const QString& text, const QString& caption) {
        QMessageBox::information(nullptr, caption, text);
    });
}
