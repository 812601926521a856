// The POSIX side of uOwnerOnlyFile.h (uOwnerOnlyFileWin.cpp holds the Windows side).
#include "uOwnerOnlyFile.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace vorn {

bool CreateOwnerOnly(QFile& file, QString* error) {
    // O_CREAT | O_EXCL with mode 0600: Qt gives exactly what an owner-only file needs.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
        return true;
    *error = file.errorString();
    return false;
}

bool SyncToDisk(QFile& file, QString* error) {
    if (::fsync(file.handle()) == 0)
        return true;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

} // namespace vorn
