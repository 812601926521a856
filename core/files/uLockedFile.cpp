/*
 * Keeps one descriptor together with the flock taken on it, and does all input and output through
 * that pair on POSIX systems. Open checks what it opened, takes the lock and only then stores the
 * descriptor with its device and inode numbers; IsStillAt and RemoveIfEmpty later compare a path
 * with those numbers. Reads and writes carry their own offset, so no shared file position exists.
 * Failures in Open, WriteAt, ReadAt, Truncate and Sync go through Fail, which sets code, kind and
 * message together. The FileIdentity functions work from stat data alone and take no lock.
 */
#include "uLockedFile.h"

#include <QFile>

#include <utility>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// The system's own calls are below for POSIX and in uLockedFileWin.cpp for Windows.

namespace vorn {

LockedFile::~LockedFile() {
    Close();
}

// The source is left with NoFile, so its destructor closes nothing and the lock passes on without
// a gap. Its device, inode and error code stay behind as plain copies.
LockedFile::LockedFile(LockedFile&& other) noexcept
    : file_(std::exchange(other.file_, NoFile)), locked_(std::exchange(other.locked_, false)),
      device_(other.device_), inode_(other.inode_), errorCode_(other.errorCode_),
      fault_(other.fault_), error_(std::move(other.error_)) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
    // Without this test a self-move would close the file and drop the lock before taking them
    // over.
    if (this != &other) {
        Close();
        file_ = std::exchange(other.file_, NoFile);
        locked_ = std::exchange(other.locked_, false);
        device_ = other.device_;
        inode_ = other.inode_;
        errorCode_ = other.errorCode_;
        fault_ = other.fault_;
        error_ = std::move(other.error_);
    }
    return *this;
}

// ENotRegular is -1, which no errno value equals, so it is sorted out before FaultOf sees the
// code. The constant false result lets callers fail and return in one statement.
bool LockedFile::Fail(int code, QString message) {
    errorCode_ = code;
    fault_ = code == ENotRegular ? Fault::NotRegular : FaultOf(code);
    error_ = std::move(message);
    return false;
}

#ifndef Q_OS_WIN

LockedFile::Fault LockedFile::FaultOf(int code) {
    switch (code) {
    case EWOULDBLOCK:
        // flock with LOCK_NB gives this code when another opening holds a conflicting lock.
        return Fault::InUse;
    case ENOSPC:
    case EDQUOT:
        return Fault::DiskFull;
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case EROFS:
        return Fault::NoAccess;
    case ENAMETOOLONG:
    case EILSEQ:
    case EINVAL:
        return Fault::BadName;
    default:
        return Fault::Other;
    }
}

bool LockedFile::Open(const QString& path, Mode mode) {
    // An object that is opened again lets go of its old file first, so a failed Open leaves it
    // closed, not on the previous file.
    Close();
    const QByteArray native = QFile::encodeName(path);
    // No O_TRUNC here: the lock is not held yet, and truncating now would wipe a file that another
    // holder is writing.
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
    // The tests look at the descriptor, not the path, so the file tested is the one that gets
    // locked even if the name is changed meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail(ENotRegular, QStringLiteral("not a regular file"));
    }
    // Another name of the same file (a hard link to a file outside the folder, say) would
    // receive every byte written here: refused as a symbolic link is.
    if (mode == Mode::WriteExclusive && st.st_nlink > 1) {
        ::close(fd);
        return Fail(ENotRegular, QStringLiteral("a hard link, the file has other names"));
    }
    const bool locking = mode != Mode::ReadBeside;
    const int lock = mode == Mode::WriteExclusive ? LOCK_EX : LOCK_SH;
    if (locking && ::flock(fd, lock | LOCK_NB) != 0) {
        // Saved before close, which may overwrite errno.
        const int err = errno;
        ::close(fd);
        return Fail(err, err == EWOULDBLOCK ? QStringLiteral("file is in use")
                                            : QString::fromLocal8Bit(std::strerror(err)));
    }
    // Reached only after every test has passed; until here the descriptor is a local that each
    // failing branch closes itself.
    file_ = fd;
    locked_ = locking;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    error_.clear();
    errorCode_ = 0;
    fault_ = Fault::None;
    return true;
}

void LockedFile::Close() {
    if (file_ >= 0) {
        ::close(file_); // closing the last descriptor releases the lock
        file_ = NoFile;
        locked_ = false;
    }
}

qint64 LockedFile::Size() const {
    // A failure gives -1 and not 0, so RemoveIfEmpty cannot take it for an empty file.
    struct stat st {};
    if (file_ < 0 || ::fstat(file_, &st) != 0)
        return -1;
    return st.st_size;
}

bool LockedFile::WriteAt(qint64 offset, const char* data, std::size_t size) {
    // pwrite may take fewer bytes than asked: of 10 bytes at offset 100, a first call that writes
    // 4 leaves 6 to write at 104. A size of 0 succeeds without a call.
    while (size > 0) {
        const ssize_t n = ::pwrite(file_, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A result of 0 sets no errno, so ENOSPC stands in and the fault becomes DiskFull.
            const int err = n < 0 ? errno : ENOSPC;
            return Fail(err, QString::fromLocal8Bit(std::strerror(err)));
        }
        data += n;
        size -= std::size_t(n);
        offset += n;
    }
    return true;
}

bool LockedFile::ReadAt(qint64 offset, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::pread(file_, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        // Here 0 means the end of the file came before `size` bytes did; it is reported as EIO,
        // which FaultOf turns into Other. The bytes read so far remain in `data`.
        if (n <= 0)
            return Fail(n < 0 ? errno : EIO, n < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                                   : QStringLiteral("the file is shorter"));
        data += n;
        size -= std::size_t(n);
        offset += n;
    }
    return true;
}

qint64 LockedFile::ReadSome(qint64 offset, char* data, std::size_t size) const {
    for (;;) {
        // A single successful call is enough, so a count below `size` does not by itself mean the
        // end of the file.
        const ssize_t n = ::pread(file_, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

bool LockedFile::Truncate(qint64 length) {
    if (::ftruncate(file_, length) != 0)
        return Fail(errno, QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}

bool LockedFile::Sync() {
    if (::fsync(file_) != 0)
        return Fail(errno, QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}

bool LockedFile::SyncQuietly() const {
    return ::fsync(file_) == 0;
}

void LockedFile::StartWriteback(qint64 offset, qint64 length) {
#ifdef __linux__
    if (file_ >= 0)
        ::sync_file_range(file_, offset, length, SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)length;
#endif
}

bool LockedFile::IsStillAt(const QString& path) const {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link put there fails the S_ISREG test even
    // when it points to this file.
    if (file_ < 0 || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISREG(st.st_mode) && st.st_dev == device_ && st.st_ino == inode_;
}

bool LockedFile::RemoveIfEmpty(const QString& path) {
    // Under the lock no other writer can have put a byte in meanwhile.
    return Size() == 0 && IsStillAt(path) && ::unlink(QFile::encodeName(path).constData()) == 0;
}

namespace {

FileIdentity IdentityOf(const struct stat& st) {
    FileIdentity id;
    id.Device = quint64(st.st_dev);
    id.Inode = quint64(st.st_ino);
    id.Size = qint64(st.st_size);
    // Widened before multiplying, so a 32-bit time_t cannot overflow: 2 s and 5 ns give
    // 2'000'000'005.
    id.ModifiedNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    id.ChangedNs = qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    id.Links = quint64(st.st_nlink);
    return id;
}

} // namespace

std::optional<FileIdentity> FileIdentity::Of(LockedFile::NativeFile fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return std::nullopt;
    return IdentityOf(st);
}

std::optional<FileIdentity> FileIdentity::At(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return IdentityOf(st);
}

#endif // !Q_OS_WIN

} // namespace vorn
