#include "uDesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace vorn {

bool OpenWithDesktop(const QString& file) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

bool ShowInFileManager(const QString& file) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
}

bool IsWebUrl(const QUrl& url) {
    return url.isValid() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

bool OpenUrlInBrowser(const QUrl& url) {
    if (!IsWebUrl(url))
        return false; // the notice page may link to web pages only
    return QDesktopServices::openUrl(url);
}

namespace {

// The two services that keep a session awake, with the same call shape.
struct InhibitService {
    const char* Service;
    const char* Path;
    const char* Interface;
};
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

DesktopSession::~DesktopSession() {
    SetTransferring(false);
}

void DesktopSession::SetTransferring(bool on) {
    if (on == on_)
        return;
    on_ = on;
    *wanted_ = on;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    if (!on) {
        Release();
        return;
    }
    for (int i = 0; i < int(std::size(InhibitServices)); ++i) {
        QDBusMessage call = Call(InhibitServices[i], "Inhibit");
        call << QStringLiteral("DownloadVorn") << QStringLiteral("正在下载游戏文件");
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [i, cookies = cookies_, wanted = wanted_](QDBusPendingCallWatcher* w) {
                             const QDBusPendingReply<uint> reply = *w;
                             w->deleteLater();
                             if (reply.isError())
                                 return; // no such service here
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

void DesktopSession::Release() {
    for (const auto& [service, cookie] : *cookies_) {
        QDBusMessage un = Call(InhibitServices[service], "UnInhibit");
        un << cookie;
        QDBusConnection::sessionBus().call(un, QDBus::NoBlock);
    }
    cookies_->clear();
}

void DesktopSession::Notify(const QString& title, const QString& text) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || text.isEmpty())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call << title << uint(0) << QString() << title << text << QStringList() << QVariantMap()
         << int(-1);
    bus.call(call, QDBus::NoBlock);
}

} // namespace vorn
