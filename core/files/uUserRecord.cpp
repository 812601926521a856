#include "uUserRecord.h"

#include <QDir>
#include <QFileInfo>

namespace vorn {

QString UserRecordPath(const QString& name) {
#ifdef Q_OS_WIN
    QString base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/AppData/Roaming");
#else
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) // as the XDG rules say
        base = QDir::homePath() + QStringLiteral("/.config");
#endif
    return QDir::cleanPath(base + QStringLiteral("/DownloadVorn/") + name);
}

RecordLock::RecordLock(const QString& path) : lock_(path + QStringLiteral(".lock")) {
    // A holder that died leaves its lock: it is stale once its process is gone, or after
    // this long (a holder never needs more than a moment).
    lock_.setStaleLockTime(10000);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        error_ = QStringLiteral("cannot make the folder %1").arg(QDir::toNativeSeparators(folder));
    else if (!lock_.tryLock(20000))
        error_ = lock_.error() == QLockFile::LockFailedError
                     ? QStringLiteral("%1 is held by another program")
                           .arg(QDir::toNativeSeparators(path))
                     : QStringLiteral("cannot lock %1").arg(QDir::toNativeSeparators(path));
}

} // namespace vorn
