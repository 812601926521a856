#include "uSingleInstance.h"

#include <QDir>
#include <QStandardPaths>

#include <unistd.h>

namespace vorn {

SingleInstance::SingleInstance(const QString& name) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    // The user id keeps users apart where the folder is shared (the temp folder).
    path_ = QDir(folder).filePath(QStringLiteral("%1-%2.lock").arg(name).arg(::getuid()));
    lock_ = std::make_unique<QLockFile>(path_);
    // Held for the program's whole life: only a dead owner makes it stale.
    lock_->setStaleLockTime(0);
}

bool SingleInstance::Acquire() {
    if (lock_->isLocked())
        return true;
    // A lock left by a copy that crashed names a process that is gone: remove it once.
    if (lock_->tryLock(0))
        return true;
    if (lock_->error() == QLockFile::LockFailedError && lock_->removeStaleLockFile())
        return lock_->tryLock(0);
    return false;
}

} // namespace vorn
