// Program entry: one copy per user, then the window.
#include "uSingleInstance.h"
#include "ufrmMain.h"

#include <QApplication>
#include <QMessageBox>

#include <unistd.h>

int main(int argc, char** argv) {
    // The web engine's sandbox cannot run as root; a normal user keeps it.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("DownloadVorn"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));

    vorn::SingleInstance instance(QStringLiteral("DOwnloadVorn"));
    if (!instance.Acquire()) {
        QMessageBox::information(nullptr, QStringLiteral("提示"),
                                 QStringLiteral("程序已经运行，按确定关闭此窗口！"));
        return 0;
    }
    {
        TfrmMain frmMain;
        frmMain.show();
        app.exec();
    }
    return 0;
}
