/*
 * Reaches the desktop's services over the D-Bus session bus. Selecting a file waits for the reply,
 * since the result decides whether the folder is opened instead. Keeping the session awake is
 * asynchronous: SetTransferring asks each inhibit service, the answers file their cookies in
 * shared state, and Release hands those cookies back. Notifications are sent without reading a
 * reply.
 */
#include "uDesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLoggingCategory>

#include <utility>
#include <vector>

namespace vorn {

namespace {
Q_LOGGING_CATEGORY(lcDesktop, "vorn.desktop")
} // namespace

bool SelectInFileManager(const QString& file) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    // Blocks the calling thread for up to 5000 ms. A timeout comes back as an error message, so it
    // counts as a failure like a missing service.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    qCWarning(lcDesktop).noquote()
        << "no file manager selects" << file << ":" << reply.errorMessage();
    return false;
}

bool ShowInFileManager(const QString& file) {
    // The fallback shows the folder without selecting the file: for /a/b.exe it opens /a.
    return SelectInFileManager(file) ||
           QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
}

namespace {

// The two services that keep a session awake, with the same call shape.
struct InhibitService {
    const char* Service;
    const char* Path;
    const char* Interface;
};
// A cookie is stored with its service's index in this table, because it has to go back to the
// service that granted it.
constexpr InhibitService InhibitServices[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.freedesktop.PowerManagement", "/org/freedesktop/PowerManagement/Inhibit",
     "org.freedesktop.PowerManagement.Inhibit"},
};

QDBusMessage Call(const InhibitService& s, const char* method) {
    return QDBusMessage::createMethodCall(QLatin1String(s.Service), QLatin1String(s.Path),
                                          QLatin1String(s.Interface), QLatin1String(method));
}

} // namespace

struct DesktopSession::State {
    // Gives back every inhibition granted so far.
    void Release();
    bool On = false;
    // Cookies of the inhibitions granted, by service; shared with pending answers.
    std::shared_ptr<std::vector<std::pair<int, uint>>> Cookies =
        std::make_shared<std::vector<std::pair<int, uint>>>();
    // Holds the same value as On, but on the heap: a pending answer keeps its own reference and
    // can read it after the State is gone.
    std::shared_ptr<bool> Wanted = std::make_shared<bool>(false);
};

DesktopSession::DesktopSession() : state_(std::make_unique<State>()) {}

DesktopSession::~DesktopSession() {
    SetTransferring(false);
}

void DesktopSession::SetTransferring(bool on) {
    // A repeated call stops here; otherwise each one would collect another set of cookies.
    if (on == state_->On)
        return;
    // Both flags change before anything is sent, so a grant still on its way is judged by the
    // latest wish.
    state_->On = on;
    *state_->Wanted = on;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    if (!on) {
        state_->Release();
        return;
    }
    for (int i = 0; i < int(std::size(InhibitServices)); ++i) {
        QDBusMessage call = Call(InhibitServices[i], "Inhibit");
        call << QStringLiteral("DownloadVorn") << QStringLiteral("正在下载游戏文件");
        // The watcher has no parent and is its own context, so the answer is handled even after
        // the DesktopSession is destroyed. That is why the lambda captures the shared pointers and
        // not `this`, and why the watcher deletes itself.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        QObject::connect(
            watcher, &QDBusPendingCallWatcher::finished, watcher,
            [i, cookies = state_->Cookies, wanted = state_->Wanted](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<uint> reply = *w;
                w->deleteLater();
                if (reply.isError())
                    return; // no such service here
                // With on, off, on before any answer, both grants of a service arrive while this
                // is true. Both are kept, and Release returns each.
                if (*wanted) {
                    cookies->emplace_back(i, reply.value());
                    return;
                }
                // Released before the grant arrived: give it back at once.
                QDBusMessage un = Call(InhibitServices[i], "UnInhibit");
                un << reply.value();
                QDBusConnection::sessionBus().call(un, QDBus::NoBlock);
            });
    }
}

void DesktopSession::State::Release() {
    // Covers only grants that have arrived; later ones are returned by their own answer handler,
    // which finds Wanted false.
    for (const auto& [service, cookie] : *Cookies) {
        QDBusMessage un = Call(InhibitServices[service], "UnInhibit");
        un << cookie;
        QDBusConnection::sessionBus().call(un, QDBus::NoBlock);
    }
    // Emptied so that the next release does not return the same cookies again.
    Cookies->clear();
}

void DesktopSession::Notify(const QString& title, const QString& text) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || text.isEmpty())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The order and types form the call's signature, hence the explicit uint. The title serves as
    // both application name and summary, 0 replaces no earlier notification, and -1 leaves the
    // display time to the server.
    call << title << uint(0) << QString() << title << text << QStringList() << QVariantMap()
         << int(-1);
    bus.call(call, QDBus::NoBlock);
}

} // namespace vorn
