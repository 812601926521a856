#include "uRunningDigest.h"

#include "uLockedFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {
namespace {

// Bytes read back per step: a few steps a millisecond, and memory that stays flat.
constexpr std::size_t ReadBlock = 256 * 1024;

std::atomic<int> helpersRunning{0};

std::optional<FileIdentity> IdentityOf(const struct stat& st) {
    FileIdentity id;
    id.Device = quint64(st.st_dev);
    id.Inode = quint64(st.st_ino);
    id.Size = qint64(st.st_size);
    id.ModifiedNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    id.ChangedNs = qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return id;
}

} // namespace

std::optional<FileIdentity> FileIdentity::Of(int fd) {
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

RunningDigest::RunningDigest(LockedFile& file, const QString& path, bool on)
    : file_(file), path_(path), on_(on) {
    MD5Init(ctx_);
}

RunningDigest::~RunningDigest() {
    StopHelper();
    if (readFd_ >= 0)
        ::close(readFd_);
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
    return readFd_ >= 0 ? FileIdentity::Of(readFd_) : std::nullopt;
}

bool RunningDigest::HashFromDisk(int fd, qint64 until, const std::function<bool()>& stop) {
    if (buffer_.empty())
        buffer_.resize(ReadBlock);
    while (hashed_ < until) {
        const std::size_t want = std::size_t(std::min<qint64>(until - hashed_, qint64(ReadBlock)));
        // pread, not the file's own reads: those record their errors in the file object,
        // which the writing thread uses meanwhile.
        const ssize_t n = ::pread(fd, buffer_.data(), want, hashed_);
        if (n < 0 && errno == EINTR)
            continue;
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
    if (readFd_ < 0) {
        const int fd = ::open(QFile::encodeName(path_).constData(),
                              O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        const auto mine = FileIdentity::Of(fd);
        const auto attempts = FileIdentity::Of(file_.Handle());
        if (fd >= 0 && (!mine || !attempts || mine->Device != attempts->Device ||
                        mine->Inode != attempts->Inode)) {
            ::close(fd);
            return; // not the same file: hashed on the writing thread instead
        }
        if (fd < 0)
            return;
        readFd_ = fd;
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
            if (!HashFromDisk(readFd_, target, quit)) {
                failed_ = !quit_;
                return;
            }
        } else if (finishing) {
            return;
        }
    }
}

} // namespace vorn
