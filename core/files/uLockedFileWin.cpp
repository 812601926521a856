// The Windows side of LockedFile (uLockedFile.cpp holds the POSIX side).
#include "uLockedFile.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN

#include "uWinApi.h"

#include <algorithm>

#include <windows.h>

namespace vorn {
namespace {

// Windows byte-range locks are mandatory: a locked range cannot be read by anyone else,
// not even through another handle of this process, and the running digest reads the
// file through an opening of its own while the attempt holds its lock. So the lock is
// one byte far past any real data, where it keeps out other lockers only and behaves
// like the advisory flock of the POSIX side.
constexpr quint64 LockOffset = 0x7FFFFFFFFFFFFFFEull;

// Every opening lets others read, write, rename and remove the file, as on POSIX; only
// the lock keeps out a second holder.
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ReadFile and WriteFile take a 32-bit count.
constexpr std::size_t MaxStep = std::size_t(1) << 30;

OVERLAPPED At(quint64 offset) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(offset >> 32);
    return at;
}

quint64 FileIndex(const BY_HANDLE_FILE_INFORMATION& info) {
    return (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

bool IsPlainFile(DWORD attributes) {
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Windows counts 100 ns steps from 1601; these are the steps up to 1970.
constexpr qint64 EpochSteps = 116444736000000000;

qint64 Nanoseconds(const LARGE_INTEGER& time) {
    return (time.QuadPart - EpochSteps) * 100;
}

// The identity of an open file and its attributes.
std::optional<FileIdentity> IdentityOf(HANDLE handle, DWORD* attributes) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (handle == LockedFile::NoFile || handle == INVALID_HANDLE_VALUE ||
        !GetFileInformationByHandle(handle, &info) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return std::nullopt;
    FileIdentity id;
    id.Device = info.dwVolumeSerialNumber;
    id.Inode = FileIndex(info);
    id.Size = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    id.ModifiedNs = Nanoseconds(basic.LastWriteTime);
    id.ChangedNs = Nanoseconds(basic.ChangeTime);
    id.Links = info.nNumberOfLinks;
    if (attributes)
        *attributes = info.dwFileAttributes;
    return id;
}

} // namespace

LockedFile::Fault LockedFile::FaultOf(int code) {
    switch (DWORD(code)) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return Fault::InUse;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return Fault::DiskFull;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return Fault::NoAccess;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_NO_UNICODE_TRANSLATION:
        return Fault::BadName;
    default:
        return Fault::Other;
    }
}

bool LockedFile::Open(const QString& path, Mode mode) {
    Close();
    const std::wstring native = LongPathW(path);
    const bool writing = mode == Mode::WriteExclusive;
    const bool locking = mode != Mode::ReadBeside;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of what it points to; it
    // is then refused below, as O_NOFOLLOW refuses one on POSIX. A reading beside the
    // writer goes front to back: the system may read ahead.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT |
                        (locking ? 0 : FILE_FLAG_SEQUENTIAL_SCAN);
    HANDLE handle =
        CreateFileW(native.c_str(), writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, ShareAll,
                    nullptr, writing ? OPEN_ALWAYS : OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // A folder cannot be opened as a file at all: the system says "access denied".
        const DWORD attributes = GetFileAttributesW(native.c_str());
        if (err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return Fail(ENotRegular, QStringLiteral("a folder, not a regular file"));
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
            return Fail(int(err), QStringLiteral("file is in use"));
        // Creating a file in a folder that is there, "not found" can only mean the name
        // itself: longer than any name the volume stores (Wine says it so, as "path" or
        // "file not found" depending on its version).
        if (writing && (err == ERROR_PATH_NOT_FOUND || err == ERROR_FILE_NOT_FOUND) &&
            QFileInfo(path).dir().exists())
            return Fail(int(ERROR_FILENAME_EXCED_RANGE), SystemMessage(ERROR_FILENAME_EXCED_RANGE));
        return Fail(int(err), SystemMessage(err));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info) || !IsPlainFile(info.dwFileAttributes) ||
        GetFileType(handle) != FILE_TYPE_DISK) {
        const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        CloseHandle(handle);
        return Fail(ENotRegular, link ? QStringLiteral("a link, not a regular file")
                                      : QStringLiteral("not a regular file"));
    }
    // Another name of the same file (a hard link to a file outside the folder, say) would
    // receive every byte written here: refused as a symbolic link is.
    if (writing && info.nNumberOfLinks > 1) {
        CloseHandle(handle);
        return Fail(ENotRegular, QStringLiteral("a hard link, the file has other names"));
    }
    OVERLAPPED at = At(LockOffset);
    const DWORD lock = LOCKFILE_FAIL_IMMEDIATELY | (writing ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (locking && !LockFileEx(handle, lock, 0, 1, 0, &at)) {
        const DWORD err = GetLastError();
        CloseHandle(handle);
        return Fail(int(err), err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING
                                  ? QStringLiteral("file is in use")
                                  : SystemMessage(err));
    }
    file_ = handle;
    locked_ = locking;
    device_ = info.dwVolumeSerialNumber;
    inode_ = FileIndex(info);
    error_.clear();
    errorCode_ = 0;
    fault_ = Fault::None;
    return true;
}

void LockedFile::Close() {
    if (file_ != NoFile) {
        // Released at once rather than whenever the system gets round to it after the
        // close, so the next holder is not refused.
        if (locked_) {
            OVERLAPPED at = At(LockOffset);
            UnlockFileEx(file_, 0, 1, 0, &at);
        }
        CloseHandle(file_);
        file_ = NoFile;
        locked_ = false;
    }
}

qint64 LockedFile::Size() const {
    LARGE_INTEGER size{};
    if (file_ == NoFile || !GetFileSizeEx(file_, &size))
        return -1;
    return size.QuadPart;
}

bool LockedFile::WriteAt(qint64 offset, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD want = DWORD(std::min(size, MaxStep));
        OVERLAPPED at = At(quint64(offset));
        DWORD written = 0;
        if (!WriteFile(file_, data, want, &written, &at)) {
            const DWORD err = GetLastError();
            return Fail(int(err), SystemMessage(err));
        }
        if (written == 0)
            return Fail(int(ERROR_DISK_FULL), SystemMessage(ERROR_DISK_FULL));
        data += written;
        size -= written;
        offset += written;
    }
    return true;
}

bool LockedFile::ReadAt(qint64 offset, char* data, std::size_t size) {
    while (size > 0) {
        const DWORD want = DWORD(std::min(size, MaxStep));
        OVERLAPPED at = At(quint64(offset));
        DWORD got = 0;
        if (!ReadFile(file_, data, want, &got, &at)) {
            const DWORD err = GetLastError();
            if (err != ERROR_HANDLE_EOF)
                return Fail(int(err), SystemMessage(err));
        }
        if (got == 0)
            return Fail(int(ERROR_HANDLE_EOF), QStringLiteral("the file is shorter"));
        data += got;
        size -= got;
        offset += got;
    }
    return true;
}

qint64 LockedFile::ReadSome(qint64 offset, char* data, std::size_t size) const {
    OVERLAPPED at = At(quint64(offset));
    DWORD got = 0;
    if (!ReadFile(file_, data, DWORD(std::min(size, MaxStep)), &got, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

bool LockedFile::Truncate(qint64 length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    if (!SetFileInformationByHandle(file_, FileEndOfFileInfo, &end, sizeof end)) {
        const DWORD err = GetLastError();
        return Fail(int(err), SystemMessage(err));
    }
    return true;
}

bool LockedFile::Sync() {
    if (!FlushFileBuffers(file_)) {
        const DWORD err = GetLastError();
        return Fail(int(err), SystemMessage(err));
    }
    return true;
}

bool LockedFile::SyncQuietly() const {
    return FlushFileBuffers(file_) != 0;
}

void LockedFile::StartWriteback(qint64 offset, qint64 length) {
    // Windows has no call to start the writing early: Sync does all of it.
    (void)offset;
    (void)length;
}

bool LockedFile::IsStillAt(const QString& path) const {
    if (file_ == NoFile)
        return false;
    // An opening for the attributes alone: it needs no share mode and follows no link.
    HANDLE handle =
        CreateFileW(LongPathW(path).c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    return known && IsPlainFile(info.dwFileAttributes) && info.dwVolumeSerialNumber == device_ &&
           FileIndex(info) == inode_;
}

bool LockedFile::RemoveIfEmpty(const QString& path) {
    // Every opening shares deletion, so the name goes now and the file once it is closed;
    // under the lock no other writer can have put a byte in meanwhile.
    return Size() == 0 && IsStillAt(path) && DeleteFileW(LongPathW(path).c_str()) != 0;
}

std::optional<FileIdentity> FileIdentity::Of(LockedFile::NativeFile file) {
    return IdentityOf(file, nullptr);
}

std::optional<FileIdentity> FileIdentity::At(const QString& path) {
    // An opening for the attributes alone: it needs no share mode and follows no link.
    HANDLE handle =
        CreateFileW(LongPathW(path).c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    DWORD attributes = 0;
    const auto id = IdentityOf(handle, &attributes);
    CloseHandle(handle);
    if (!id || !IsPlainFile(attributes))
        return std::nullopt;
    return id;
}

} // namespace vorn

#endif // Q_OS_WIN
