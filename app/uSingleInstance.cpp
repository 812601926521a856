#include "uSingleInstance.h"

#include <QDir>
#include <QStandardPaths>

#include <unistd.h>

namespace vorn {

namespace {

QString DefaultLockFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder.isEmpty() ? QDir::tempPath() : folder;
}

} // namespace

SingleInstance::SingleInstance(const QString& name) : SingleInstance(name, DefaultLockFolder()) {}

SingleInstance::SingleInstance(const QString& name, const QString& folder) {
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
    if (lock_->error() == QLockFile::LockFailedError && lock_->removeStaleLockFile() &&
        lock_->tryLock(0))
        return true;
    // Only a live holder keeps this copy out; a lock that cannot be created at all
    // (permission or any other failure) says nothing about other copies.
    return lock_->error() != QLockFile::LockFailedError;
}

} // namespace vorn
