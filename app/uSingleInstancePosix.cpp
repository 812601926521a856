#include "uSingleInstance.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include <unistd.h>

namespace vorn {

namespace {

QString DefaultLockFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder.isEmpty() ? QDir::tempPath() : folder;
}

} // namespace

struct SingleInstance::Guard {
    explicit Guard(const QString& path) : Lock(path) {}
    QLockFile Lock;
};

SingleInstance::SingleInstance(const QString& name) : SingleInstance(name, DefaultLockFolder()) {}

SingleInstance::SingleInstance(const QString& name, const QString& folder) {
    // The user id keeps users apart where the folder is shared (the temp folder).
    guard_ = std::make_unique<Guard>(
        QDir(folder).filePath(QStringLiteral("%1-%2.lock").arg(name).arg(::getuid())));
    // Held for the program's whole life: only a dead owner makes it stale.
    guard_->Lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;

bool SingleInstance::Acquire() {
    QLockFile& lock = guard_->Lock;
    if (lock.isLocked())
        return true;
    // A lock left by a copy that crashed names a process that is gone: remove it once.
    if (lock.tryLock(0))
        return true;
    if (lock.error() == QLockFile::LockFailedError && lock.removeStaleLockFile() && lock.tryLock(0))
        return true;
    // Only a live holder keeps this copy out; a lock that cannot be created at all
    // (permission or any other failure) says nothing about other copies.
    return lock.error() != QLockFile::LockFailedError;
}

} // namespace vorn
