// The MD5 digest of a file that a download attempt writes front to back, computed while
// the bytes arrive, so the check after the download need not read the file again; kept
// with the identity of the file (uLockedFile.h), which says whether the file is still the
// one that was hashed.
//
// Threads: a RunningDigest belongs to the attempt's thread, then to whichever thread it
// is handed to (under a lock); for a large file it runs a helper thread of its own, which
// reads back from the file what was written (through a reading of its own, so it may go
// on after the attempt has closed the file) and is joined before the digest is handed out
// or dropped.
#pragma once

#include "MD5.h"
#include "uLockedFile.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vorn {

// A digest kept with the identity of the file it was computed from.
struct KeptDigest {
    TMD5Digest Digest{};
    FileIdentity Identity;

    bool operator==(const KeptDigest&) const = default;
};

class RunningDigest {
public:
    // Bytes waiting to be hashed beyond this are read back on a helper thread, which
    // hashes while the network and the disk work: for a large file that is faster than
    // hashing on the writing thread (which would add the hashing to each block).
    static constexpr qint64 PipelineFrom = 4 * 1024 * 1024;

    // `file` is the attempt's open file at `path`; it stays open until Close. A digest
    // that is off (nobody will check the file) hashes nothing and finishes empty.
    RunningDigest(LockedFile& file, const QString& path, bool on = true);
    ~RunningDigest(); // stops and joins the helper
    RunningDigest(const RunningDigest&) = delete;
    RunningDigest& operator=(const RunningDigest&) = delete;

    // Starts over: the file's first `from` bytes are on disk and stay as they are; the
    // rest will be written from `from` on. A large kept part is hashed by the helper
    // while the transfer runs.
    void StartAt(qint64 from);
    // `size` bytes were just written at `offset`, the end of what was written so far.
    void Written(qint64 offset, const char* data, std::size_t size);
    // The file's first `end` bytes are written and stay as they are, by writers that need
    // not go front to back (pieces): the helper reads them back and hashes them. Without
    // a helper, Finish reads them.
    void Reached(qint64 end);

    // Whether a helper thread hashes: then the digest can be finished after the attempt
    // has closed its file, from the helper's own reading of it.
    bool Pipelined() const { return helper_.joinable(); }
    // The file is `length` bytes and nothing more will be written: the helper hashes the
    // rest by itself, and the attempt's file may close. Pipelined digests only.
    void Close(qint64 length);
    // The digest of the file's first `length` bytes once each of them is hashed; empty
    // when the file could not be read or `stop` said so (asked every 100 ms while the
    // helper works). Without a helper it reads what was missed from the attempt's file,
    // which must still be open. The thread that owns the digest now.
    std::optional<TMD5Digest> Finish(qint64 length, const std::function<bool()>& stop);
    // What the helper read, as it is now; empty without a helper.
    std::optional<FileIdentity> ReadIdentity() const;

    // Helpers running in this process (a finished attempt leaves its digest to finish in
    // the background only while few do). Any thread.
    static int HelpersRunning();

private:
    bool HashFromDisk(const LockedFile& file, qint64 until, const std::function<bool()>& stop);
    void StartHelper();
    void StopHelper();
    void HelperLoop();

    LockedFile& file_;
    const QString path_;
    const bool on_;
    TMD5Context ctx_{};
    qint64 hashed_ = 0;  // bytes of the file in ctx_; the helper's while it runs
    qint64 written_ = 0; // the end of what was written so far (the attempt's own copy)
    bool failed_ = false;
    std::unique_ptr<char[]> buffer_;
    std::size_t bufferSize_ = 0;
    // The helper's own reading of the file, apart from the attempt's.
    LockedFile readFile_;

    std::thread helper_;
    std::mutex lock_; // guards the four below, between the attempt and the helper
    std::condition_variable wake_;
    qint64 published_ = 0; // written_ as the helper may read it
    bool finishing_ = false;
    bool helperDone_ = false;
    std::atomic<bool> quit_{false};
};

} // namespace vorn
