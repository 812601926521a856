/*
 * Runs the main window's event loop only once the single-instance lock is acquired.
 */
#include "uEntry.h"

#include "uSingleInstance.h"
#include "ufrmMain.h"

#include <QApplication>

int RunDownloadVorn(const std::function<void(const QString& text, const QString& caption)>& alert) {
    // Declared before the window, so it is destroyed after it.
    vorn::SingleInstance instance(SingleInstanceName);
    if (!instance.Acquire()) {
        alert(QStringLiteral("程序已经运行，按确定关闭此窗口！"), QStringLiteral("提示"));
        return 0;
    }
    TfrmMain frmMain;
    frmMain.show();
    QApplication::exec();
    return 0;
}
