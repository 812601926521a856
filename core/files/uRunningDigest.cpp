#include "uRunningDigest.h"

#include "uLockedFile.h"

#include <algorithm>
#include <system_error>

namespace vorn {
namespace {

// Bytes read back per step: a few steps a millisecond, and memory that stays flat.
constexpr std::size_t ReadBlock = 256 * 1024;

std::atomic<int> helpersRunning{0};

} // namespace

RunningDigest::RunningDigest(LockedFile& file, const QString& path, bool on)
    : file_(file), path_(path), on_(on) {
    MD5Init(ctx_);
}

RunningDigest::~RunningDigest() {
    StopHelper();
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
    if (!helper_.joinable() && from > 0 && !HashFromDisk(file_, from, {}))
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

void RunningDigest::Reached(qint64 end) {
    if (!on_ || end <= written_)
        return;
    written_ = end;
    if (!helper_.joinable()) {
        if (failed_)
            return;
        published_ = written_;
        StartHelper();
        return;
    }
    {
        std::lock_guard lock(lock_);
        published_ = written_;
    }
    wake_.notify_one();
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
    if (failed_ || hashed_ > length || !HashFromDisk(file_, length, stop))
        return std::nullopt;
    return MD5Final(ctx_);
}

std::optional<FileIdentity> RunningDigest::ReadIdentity() const {
    return readFile_.IsOpen() ? FileIdentity::Of(readFile_.Handle()) : std::nullopt;
}

bool RunningDigest::HashFromDisk(const LockedFile& file, qint64 until,
                                 const std::function<bool()>& stop) {
    while (hashed_ < until) {
        const std::size_t want = std::size_t(std::min<qint64>(until - hashed_, qint64(ReadBlock)));
        // Sized to the first read, left unfilled: a small file's helper neither zeroes nor
        // maps a block many times its size.
        if (bufferSize_ < want) {
            bufferSize_ = bufferSize_ == 0 ? want : ReadBlock;
            buffer_ = std::make_unique_for_overwrite<char[]>(bufferSize_);
        }
        // Not ReadAt: that records its errors in the file object, which the writing
        // thread uses meanwhile.
        const qint64 n = file.ReadSome(hashed_, buffer_.get(), want);
        if (n <= 0)
            return false;
        MD5Update(ctx_, buffer_.get(), std::size_t(n));
        hashed_ += n;
        if (stop && stop())
            return false;
    }
    return true;
}

void RunningDigest::StartHelper() {
    // The helper reads the file through an opening of its own, checked to be the very
    // file the attempt writes, so it can go on once the attempt has closed its file.
    if (!readFile_.IsOpen()) {
        LockedFile reading;
        if (!reading.Open(path_, LockedFile::Mode::ReadBeside))
            return;
        const auto mine = FileIdentity::Of(reading.Handle());
        const auto attempts = FileIdentity::Of(file_.Handle());
        if (!mine || !attempts || mine->Device != attempts->Device ||
            mine->Inode != attempts->Inode)
            return; // not the same file: hashed on the writing thread instead
        readFile_ = std::move(reading);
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
