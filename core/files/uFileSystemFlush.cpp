/*
 * Holds one folder open on Linux and uses that descriptor both to flush its file system and to
 * recognise the files on it. The object must exist before the writes it is to answer for, and
 * Covers tells which files a successful Flush speaks for. A `folder_` of -1 means unusable, the
 * permanent state on other systems.
 */
#include "uFileSystemFlush.h"

#ifdef __linux__
#include <QFile>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace vorn {

#ifdef __linux__

namespace {

// Before 5.8, syncfs said nothing of a failed write to a file.
bool SyncfsReportsWriteErrors() {
    utsname name{};
    int major = 0;
    int minor = 0;
    // "5.15.0-generic" reads as 5 and 15 and passes; a release that does not parse counts as too
    // old.
    return uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
           (major > 5 || (major == 5 && minor >= 8));
}

} // namespace

FileSystemFlush::FileSystemFlush(const QString& folder) {
    if (!SyncfsReportsWriteErrors())
        return;
    const QByteArray path = QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder);
    folder_ = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (folder_ >= 0 && ::fstat(folder_, &st) == 0) {
        device_ = st.st_dev;
        return;
    }
    if (folder_ >= 0)
        ::close(folder_);
    folder_ = -1;
}

FileSystemFlush::~FileSystemFlush() {
    if (folder_ >= 0)
        ::close(folder_);
}

bool FileSystemFlush::Usable() const {
    return folder_ >= 0;
}

bool FileSystemFlush::Flush() {
    if (folder_ < 0)
        return false;
    if (::syncfs(folder_) == 0)
        return true;
    // A failure is said once to this opening: later flushes through it would miss it.
    ::close(folder_);
    // Marks the object unusable for good and keeps the destructor from closing the descriptor
    // twice.
    folder_ = -1;
    return false;
}

bool FileSystemFlush::Covers(const LockedFile& file) const {
    // Asks the open handle, not a path, so a rename cannot mislead it.
    struct stat st {};
    return folder_ >= 0 && file.IsOpen() && ::fstat(file.Handle(), &st) == 0 &&
           st.st_dev == device_;
}

#else

FileSystemFlush::FileSystemFlush(const QString&) {}
FileSystemFlush::~FileSystemFlush() = default;
bool FileSystemFlush::Usable() const {
    return false;
}
bool FileSystemFlush::Flush() {
    return false;
}
bool FileSystemFlush::Covers(const LockedFile&) const {
    return false;
}

#endif

} // namespace vorn
