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

// ShellExecuteW's answers at or below 32, in the words the log gives on every system.
QString ShellFailure(INT_PTR code) {
    switch (code) {
    case 0:
    case SE_ERR_OOM:
        return QStringLiteral("out of memory");
    case ERROR_FILE_NOT_FOUND:
        return QStringLiteral("the file is not there");
    case ERROR_PATH_NOT_FOUND:
        return QStringLiteral("its folder is not there");
    case ERROR_BAD_FORMAT:
        return QStringLiteral("it is not a program Windows can run");
    case SE_ERR_ACCESSDENIED:
        return QStringLiteral("access denied");
    case SE_ERR_SHARE:
        return QStringLiteral("it is in use by another program");
    case SE_ERR_NOASSOC:
    case SE_ERR_ASSOCINCOMPLETE:
        return QStringLiteral("no program of the desktop opens it");
    case SE_ERR_DLLNOTFOUND:
        return QStringLiteral("a library of its program is missing");
    default:
        return QStringLiteral("the shell refused it (%1)").arg(qint64(code));
    }
}

} // namespace

bool OpenWithDesktop(const QString& file) {
    const ComScope com;
    const std::wstring path = ShellPath(file);
    const std::wstring folder = ShellPath(QFileInfo(file).absolutePath());
    // The default verb, as a double click in Explorer; the installer starts in its folder.
    const auto code = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, nullptr, path.c_str(), nullptr, folder.c_str(), SW_SHOWNORMAL));
    if (code > 32)
        return true;
    qCWarning(lcDesktop).noquote() << "cannot open" << file << ":" << ShellFailure(code);
    return false;
}

bool ShowInFileManager(const QString& file) {
    {
        const ComScope com;
        const ItemList item(ShellPath(file));
        if (item.get() && SUCCEEDED(::SHOpenFolderAndSelectItems(item.get(), 0, nullptr, 0)))
            return true;
    }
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
