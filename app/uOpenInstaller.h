// The last step of a batch: the installer opened, or (a list without one) the last file
// shown in the file manager, and the player told when the desktop could not do it, with
// the file, its folder, a way to that folder and the path to copy.
//
// Threads: UI thread.
#pragma once

#include <QString>

#include <functional>

class QObject;
class QWidget;
class TBoxQueue;

namespace vorn {

// Why the desktop could not open a file, in the player's words; empty when it did.
using OpenEnded = std::function<void(const QString& failure)>;

// Opens `file` as a double click in the file manager would, and calls `ended` on this
// thread once it is known whether that worked (while `context` lives). On Windows the
// shell's default verb (ShellExecuteExW); elsewhere `opener` (empty: xdg-open) is run
// with the path as its only argument, never through a shell, and its exit status says.
void OpenWatched(const QString& file, const QString& opener, QObject* context, OpenEnded ended);

} // namespace vorn

// What the window does with the end of a batch: opens the installer, or shows the last
// file, and says so in a box when the desktop cannot.
class TInstallerOpener {
public:
    struct TSeams {
        // Both may be empty: then the desktop's own ways, watched (OpenWatched above,
        // ShowInFileManager of uDesktop.h).
        std::function<bool(const QString& file)> OpenFile;
        std::function<bool(const QString& file)> ShowInFileManager;
        QString Opener; // for OpenWatched
    };
    TInstallerOpener(QWidget* window, TBoxQueue& boxes, TSeams seams)
        : window_(window), boxes_(boxes), seams_(std::move(seams)) {}

    void Open(const QString& installer);
    void Show(const QString& file);

private:
    void CannotOpen(const QString& file, const QString& failure, bool installer);

    QWidget* window_;
    TBoxQueue& boxes_;
    TSeams seams_;
};
