/*
 * Hands the installer or a downloaded file to the desktop and turns a failure into a box offered
 * to the queue. Open and Show try the caller's seam first, else the desktop's own way, and both
 * report through CannotOpen. The box for a failed installer can call Show, whose own failure
 * offers a second box.
 */
#include "uOpenInstaller.h"

#include "uBoxQueue.h"
#include "uDesktop.h"
#include "uWindowLog.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QWidget>

namespace {

// A seam's plain "no" has no reason of its own.
const QString NoOpener = QStringLiteral("系统中没有可以打开它的程序");

} // namespace

void TInstallerOpener::Open(const QString& installer) {
    // A seam that is set has the last word: its false goes straight to the box, with no second try
    // through OpenWatched.
    if (seams_.OpenFile) {
        if (!seams_.OpenFile(installer))
            CannotOpen(installer, NoOpener, true);
        return;
    }
    // The answer may come after this call returns and is dropped once window_ is gone, so this
    // object must live as long as window_.
    vorn::OpenWatched(installer, seams_.Opener, window_, [this, installer](const QString& failure) {
        if (!failure.isEmpty())
            CannotOpen(installer, failure, true);
    });
}

void TInstallerOpener::Show(const QString& file) {
    if (seams_.ShowInFileManager) {
        if (!seams_.ShowInFileManager(file))
            CannotOpen(file, QStringLiteral("文件管理器无法显示它"), false);
        return;
    }
    if (vorn::SelectInFileManager(file))
        return;
    // No file manager answers: the folder goes to the opener, watched as the installer is.
    vorn::OpenWatched(QFileInfo(file).absolutePath(), seams_.Opener, window_,
                      [this, file](const QString& failure) {
                          if (!failure.isEmpty())
                              CannotOpen(file, failure, false);
                      });
}

void TInstallerOpener::CannotOpen(const QString& file, const QString& failure, bool installer) {
    const QFileInfo info(file);
    const QString path = QDir::toNativeSeparators(info.absoluteFilePath());
    const QString folder = QDir::toNativeSeparators(info.absolutePath());
    qCWarning(lcWindow).noquote() << "desktop: cannot" << (installer ? "open" : "show") << path
                                  << ":" << failure;
    const QString name = info.fileName();
    // Both values go in by one arg call, so a file named "a%2.exe" keeps its "%2"; chained calls
    // would put the failure there.
    const QString text = installer ? QStringLiteral("无法打开安装程序 %1：%2").arg(name, failure)
                                   : QStringLiteral("无法显示下载的文件 %1：%2").arg(name, failure);
    const QString where =
        QStringLiteral("它在文件夹 %1 中，可以到那里手动打开它。\n完整路径：%2").arg(folder, path);
    std::vector<TBoxQueue::TAction> actions;
    // Not offered when Show itself failed, as it would only repeat that attempt.
    if (installer)
        actions.push_back({QStringLiteral("打开所在文件夹"), [this, file] { Show(file); }});
    actions.push_back(
        {QStringLiteral("复制路径"), [path] { QGuiApplication::clipboard()->setText(path); }});
    boxes_.Offer(text,
                 installer ? QStringLiteral("无法打开安装程序") : QStringLiteral("无法显示文件"),
                 where, std::move(actions));
}
