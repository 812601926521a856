#include "uRunningDigest.h"

#include "uLockedFile.h"

#include <QFile>

#include <algorithm>
#include <system_error>

#ifdef Q_OS_WIN
#include "uWinApi.h"

#include <windows.h>
#else
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vorn {
namespace {

using NativeFile = LockedFile::NativeFile;

// Bytes read back per step: a few steps a millisecond, and memory that stays flat.
constexpr std::size_t ReadBlock = 256 * 1024;

std::atomic<int> helpersRunning{0};

#ifdef Q_OS_WIN

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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
    id.Inode = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.Size = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    id.ModifiedNs = Nanoseconds(basic.LastWriteTime);
    id.ChangedNs = Nanoseconds(basic.ChangeTime);
    if (attributes)
        *attributes = info.dwFileAttributes;
    return id;
}

// The helper's reading: a link at the path is opened itself, and then does not match
// the attempt's file.
NativeFile OpenForReading(const QString& path) {
    HANDLE handle =
        CreateFileW(LongPathW(path).c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return handle == INVALID_HANDLE_VALUE ? LockedFile::NoFile : handle;
}

void CloseFile(NativeFile file) {
    CloseHandle(file);
}

// Up to `size` bytes at `offset`: the count read, 0 at the end, -1 on error.
qint64 ReadAt(NativeFile file, char* data, std::size_t size, qint64 offset) {
    OVERLAPPED at{};
    at.Offset = DWORD(quint64(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(quint64(offset) >> 32);
    DWORD got = 0;
    if (!ReadFile(file, data, DWORD(size), &got, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

#else

std::optional<FileIdentity> IdentityOf(const struct stat& st) {
    FileIdentity id;
    id.Device = quint64(st.st_dev);
    id.Inode = quint64(st.st_ino);
    id.Size = qint64(st.st_size);
    id.ModifiedNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    id.ChangedNs = qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return id;
}

NativeFile OpenForReading(const QString& path) {
    return ::open(QFile::encodeName(path).constData(),
                  O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

void CloseFile(NativeFile file) {
    ::close(file);
}

qint64 ReadAt(NativeFile file, char* data, std::size_t size, qint64 offset) {
    for (;;) {
        const ssize_t n = ::pread(file, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

#endif

} // namespace

#ifdef Q_OS_WIN

std::optional<FileIdentity> FileIdentity::Of(NativeFile file) {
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
    if (!id || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return std::nullopt;
    return id;
}

#else

std::optional<FileIdentity> FileIdentity::Of(NativeFile fd) {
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

#endif

RunningDigest::RunningDigest(LockedFile& file, const QString& path, bool on)
    : file_(file), path_(path), on_(on) {
    MD5Init(ctx_);
}

RunningDigest::~RunningDigest() {
    StopHelper();
    if (readFile_ != LockedFile::NoFile)
        CloseFile(readFile_);
}

int RunningDigest::HelpersRunning() {
    return helpersRunning.load();
}

void RunningDigest::StartAt(qint64 from) {
    if (!on_)
        return;
    StopHelper();
    MD5Init(ctx_);
    hashed_ = 0;
    failed_ = false;
    written_ = from;
    published_ = from;
    if (from >= PipelineFrom)
        StartHelper(); // hashes the kept part while the transfer goes on
    if (!helper_.joinable() && from > 0 && !HashFromDisk(file_.Handle(), from, {}))
        failed_ = true;
}

void RunningDigest::Written(qint64 offset, const char* data, std::size_t size) {
    if (!on_)
        return;
    written_ = offset + qint64(size);
    if (helper_.joinable()) {
        {
            std::lock_guard lock(lock_);
            published_ = written_;
        }
        wake_.notify_one();
        return;
    }
    if (failed_ || hashed_ != offset)
        return; // Finish reads what was missed
    MD5Update(ctx_, data, size);
    hashed_ = written_;
    if (hashed_ >= PipelineFrom) {
        published_ = written_;
        StartHelper(); // a large file: the rest is hashed beside the transfer
    }
}

void RunningDigest::Close(qint64 length) {
    if (!helper_.joinable())
        return;
    {
        std::lock_guard lock(lock_);
        published_ = std::min(written_, length);
        finishing_ = true;
    }
    wake_.notify_all();
}

std::optional<TMD5Digest> RunningDigest::Finish(qint64 length, const std::function<bool()>& stop) {
    if (!on_)
        return std::nullopt;
    if (helper_.joinable()) {
        Close(length);
        {
            std::unique_lock lock(lock_);
            while (!wake_.wait_for(lock, std::chrono::milliseconds(100),
                                   [this] { return helperDone_; })) {
                if (stop && stop()) {
                    lock.unlock();
                    StopHelper();
                    return std::nullopt;
                }
            }
        }
        helper_.join();
        // The helper read everything there was: the attempt's file may be closed now.
        if (failed_ || hashed_ != length)
            return std::nullopt;
        return MD5Final(ctx_);
    }
    if (failed_ || hashed_ > length || !HashFromDisk(file_.Handle(), length, stop))
        return std::nullopt;
    return MD5Final(ctx_);
}

std::optional<FileIdentity> RunningDigest::ReadIdentity() const {
    return readFile_ != LockedFile::NoFile ? FileIdentity::Of(readFile_) : std::nullopt;
}

bool RunningDigest::HashFromDisk(NativeFile file, qint64 until, const std::function<bool()>& stop) {
    if (buffer_.empty())
        buffer_.resize(ReadBlock);
    while (hashed_ < until) {
        const std::size_t want = std::size_t(std::min<qint64>(until - hashed_, qint64(ReadBlock)));
        // Not the file's own reads: those record their errors in the file object, which
        // the writing thread uses meanwhile.
        const qint64 n = ReadAt(file, buffer_.data(), want, hashed_);
        if (n <= 0)
            return false;
        MD5Update(ctx_, buffer_.data(), std::size_t(n));
        hashed_ += n;
        if (stop && stop())
            return false;
    }
    return true;
}

void RunningDigest::StartHelper() {
    // The helper reads the file through an opening of its own, checked to be the very
    // file the attempt writes, so it can go on once the attempt has closed its file.
    if (readFile_ == LockedFile::NoFile) {
        const NativeFile reading = OpenForReading(path_);
        if (reading == LockedFile::NoFile)
            return;
        const auto mine = FileIdentity::Of(reading);
        const auto attempts = FileIdentity::Of(file_.Handle());
        if (!mine || !attempts || mine->Device != attempts->Device ||
            mine->Inode != attempts->Inode) {
            CloseFile(reading);
            return; // not the same file: hashed on the writing thread instead
        }
        readFile_ = reading;
    }
    quit_ = false;
    finishing_ = false;
    helperDone_ = false;
    try {
        helper_ = std::thread([this] {
            ++helpersRunning;
            HelperLoop();
            --helpersRunning;
            {
                std::lock_guard lock(lock_);
                helperDone_ = true;
            }
            wake_.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread: hashed on the writing thread, or in Finish, from the disk.
    }
}

void RunningDigest::StopHelper() {
    if (helper_.joinable()) {
        {
            std::lock_guard lock(lock_);
            quit_ = true;
        }
        wake_.notify_all();
        helper_.join();
    }
    quit_ = false;
    finishing_ = false;
    helperDone_ = false;
}

void RunningDigest::HelperLoop() {
    const std::function<bool()> quit = [this] { return quit_.load(); };
    for (;;) {
        qint64 target = 0;
        bool finishing = false;
        {
            std::unique_lock lock(lock_);
            wake_.wait(lock, [&] { return quit_ || finishing_ || published_ > hashed_; });
            if (quit_)
                return;
            target = published_;
            finishing = finishing_;
        }
        if (hashed_ < target) {
            if (!HashFromDisk(readFile_, target, quit)) {
                failed_ = !quit_;
                return;
            }
        } else if (finishing) {
            return;
        }
    }
}

} // namespace vorn
