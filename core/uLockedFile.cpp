/*
 * Ties a POSIX descriptor to an advisory flock: Open gains the file and its lock together or keeps
 * neither, and Close gives up both. Open also records the device and inode, which IsStillAt later
 * compares with what the path names. Reads and writes take explicit offsets, so they depend on no
 * current file position. When Open, a read, a write, a truncate or a sync fails, Fail stores the
 * code and text for the caller.
 */
#include "uLockedFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

LockedFile::~LockedFile() {
    Close();
}

// The source is left with -1, so only one of the two objects closes the descriptor.
LockedFile::LockedFile(LockedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), device_(other.device_), inode_(other.inode_),
      errorCode_(other.errorCode_), error_(std::move(other.error_)) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
    if (this != &other) {
        // Without this the descriptor held so far, and its lock, would leak.
        Close();
        fd_ = std::exchange(other.fd_, -1);
        device_ = other.device_;
        inode_ = other.inode_;
        errorCode_ = other.errorCode_;
        error_ = std::move(other.error_);
    }
    return *this;
}

bool LockedFile::Open(const QString& path, Mode mode) {
    // A reused object gives up its old file first, even if the new open then fails.
    Close();
    const QByteArray native = QFile::encodeName(path);
    const int flags = mode == Mode::WriteExclusive ? (O_RDWR | O_CREAT) : O_RDONLY;
    // A link placed under the name is not followed, and a FIFO or device does not hold
    // the open: both are then refused by the test below.
    const int fd = ::open(native.constData(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP)
            return Fail(ENotRegular, QStringLiteral("a link, not a regular file"));
        if (err == EISDIR)
            return Fail(ENotRegular, QStringLiteral("a folder, not a regular file"));
        return Fail(err, QString::fromLocal8Bit(std::strerror(err)));
    }
    struct stat st {};
    // Tests the open descriptor rather than the path, so the file checked is the one locked next.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail(ENotRegular, QStringLiteral("not a regular file"));
    }
    const int lock = mode == Mode::WriteExclusive ? LOCK_EX : LOCK_SH;
    if (::flock(fd, lock | LOCK_NB) != 0) {
        // Saved at once, because close may change errno.
        const int err = errno;
        ::close(fd);
        return Fail(err, err == EWOULDBLOCK ? QStringLiteral("file is in use")
                                            : QString::fromLocal8Bit(std::strerror(err)));
    }
    fd_ = fd;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    error_.clear();
    errorCode_ = 0;
    return true;
}

bool LockedFile::Fail(int code, QString message) {
    errorCode_ = code;
    error_ = std::move(message);
    return false;
}

void LockedFile::Close() {
    if (fd_ >= 0) {
        ::close(fd_); // closing the last descriptor releases the lock
        fd_ = -1;
    }
}

qint64 LockedFile::Size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return -1;
    return st.st_size;
}

bool LockedFile::WriteAt(qint64 offset, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so it is reported as a full disk.
            const int err = n < 0 ? errno : ENOSPC;
            return Fail(err, QString::fromLocal8Bit(std::strerror(err)));
        }
        // A write may be short: if 60 of 100 bytes at offset 1000 are taken, the next round writes
        // 40 at 1060.
        data += n;
        size -= std::size_t(n);
        offset += n;
    }
    return true;
}

bool LockedFile::ReadAt(qint64 offset, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::pread(fd_, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means the end of the file came before size bytes were read.
        if (n <= 0)
            return Fail(n < 0 ? errno : EIO, n < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                                   : QStringLiteral("the file is shorter"));
        data += n;
        size -= std::size_t(n);
        offset += n;
    }
    return true;
}

bool LockedFile::Truncate(qint64 length) {
    if (::ftruncate(fd_, length) != 0)
        return Fail(errno, QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}

bool LockedFile::Sync() {
    if (::fsync(fd_) != 0)
        return Fail(errno, QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}

void LockedFile::StartWriteback(qint64 offset, qint64 length) {
#ifdef __linux__
    if (fd_ >= 0)
        ::sync_file_range(fd_, offset, length, SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)length;
#endif
}

bool LockedFile::IsStillAt(const QString& path) const {
    struct stat st {};
    // lstat does not follow a link, so a link put in the file's place fails the test even if it
    // leads to the same file.
    if (fd_ < 0 || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISREG(st.st_mode) && st.st_dev == device_ && st.st_ino == inode_;
}

} // namespace vorn
