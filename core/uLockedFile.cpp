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

LockedFile::LockedFile(LockedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(std::move(other.error_)) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool LockedFile::Open(const QString& path, Mode mode) {
    Close();
    const QByteArray native = QFile::encodeName(path);
    const int flags = mode == Mode::WriteExclusive ? (O_RDWR | O_CREAT) : O_RDONLY;
    const int fd = ::open(native.constData(), flags | O_CLOEXEC, 0644);
    if (fd < 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = QStringLiteral("not a regular file");
        ::close(fd);
        return false;
    }
    const int lock = mode == Mode::WriteExclusive ? LOCK_EX : LOCK_SH;
    if (::flock(fd, lock | LOCK_NB) != 0) {
        error_ = errno == EWOULDBLOCK ? QStringLiteral("file is in use")
                                      : QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    fd_ = fd;
    error_.clear();
    return true;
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
            error_ = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
            return false;
        }
        data += n;
        size -= std::size_t(n);
        offset += n;
    }
    return true;
}

bool LockedFile::Truncate(qint64 length) {
    if (::ftruncate(fd_, length) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace vorn
