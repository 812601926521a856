#include "uDesktop.h"

#include "uWinApi.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QWidget>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <string>

namespace vorn {

namespace {

Q_LOGGING_CATEGORY(lcDesktop, "vorn.desktop")

// An item list of the shell, freed with it.
class ItemList {
public:
    explicit ItemList(const std::wstring& path) : list_(::ILCreateFromPathW(path.c_str())) {}
    ~ItemList() {
        if (list_)
            ::ILFree(list_);
    }
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    PCIDLIST_ABSOLUTE get() const { return list_; }

private:
    PIDLIST_ABSOLUTE list_;
};

// The shell takes the plain form of a path: absolute, native separators, no \\?\ prefix.
std::wstring ShellPath(const QString& file) {
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(file).absoluteFilePath()))
        .toStdWString();
}

} // namespace

bool SelectInFileManager(const QString& file) {
    const ComScope com;
    const ItemList item(ShellPath(file));
    return item.get() && SUCCEEDED(::SHOpenFolderAndSelectItems(item.get(), 0, nullptr, 0));
}

bool ShowInFileManager(const QString& file) {
    if (SelectInFileManager(file))
        return true;
    qCWarning(lcDesktop).noquote() << "cannot select" << file << "in Explorer; opening its folder";
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
}

// The request not to sleep belongs to the thread that made it: the UI thread, here.
struct DesktopSession::State {
    bool On = false;
};

DesktopSession::DesktopSession() : state_(std::make_unique<State>()) {}

DesktopSession::~DesktopSession() {
    SetTransferring(false);
}

void DesktopSession::SetTransferring(bool on) {
    if (on == state_->On)
        return;
    state_->On = on;
    // The display may still turn off; the system stays awake while files transfer.
    ::SetThreadExecutionState(on ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS);
}

void DesktopSession::Notify(const QString& title, const QString& text) {
    Q_UNUSED(title);
    if (text.isEmpty())
        return;
    // The taskbar button of each window flashes until the player comes back to it.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible())
            QApplication::alert(window);
}

} // namespace vorn
