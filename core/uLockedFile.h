// An open file that holds an advisory lock for as long as it is open: the download
// attempt writes its file under an exclusive lock, the digest check reads under a
// shared one, so neither can run on a file the other holds.
//
// Threads: one object belongs to one thread at a time; separate objects may be used on
// separate threads at once.
#pragma once

#include <QString>

#include <cstddef>

namespace vorn {

class LockedFile {
public:
    enum class Mode {
        WriteExclusive, // read and write, created when missing, no other holder
        ReadShared,     // read only, other readers allowed, no writer
    };

    LockedFile() = default;
    ~LockedFile();
    LockedFile(LockedFile&& other) noexcept;
    LockedFile& operator=(LockedFile&& other) noexcept;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    // ErrorCode() of a path that holds something other than a regular file.
    static constexpr int ENotRegular = -1;

    // Opens and locks without waiting, never following a link at the path and never
    // blocking on a FIFO; false (with ErrorString and ErrorCode set) when the file cannot
    // be opened, is not a regular file, or another holder's lock conflicts.
    bool Open(const QString& path, Mode mode);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Handle() const { return fd_; }
    const QString& ErrorString() const { return error_; }
    // The errno of the last failure, or ENotRegular.
    int ErrorCode() const { return errorCode_; }

    // Current length in bytes, or -1 on error.
    qint64 Size() const;
    // Writes all `size` bytes at `offset`; false on any shortfall (a full disk, say).
    bool WriteAt(qint64 offset, const char* data, std::size_t size);
    // Reads exactly `size` bytes at `offset`; false when the file is shorter or on error.
    bool ReadAt(qint64 offset, char* data, std::size_t size);
    bool Truncate(qint64 length);
    // Puts the file's bytes on the disk (fsync).
    bool Sync();
    // Starts writing `length` bytes from `offset` to the disk without waiting, so a later
    // Sync has less left to do. Only a hint: nothing happens where the system has no
    // such call.
    void StartWriteback(qint64 offset, qint64 length);
    // True while `path` names this very file (same device and inode): false once it was
    // removed, renamed, or its folder vanished.
    bool IsStillAt(const QString& path) const;

private:
    bool Fail(int code, QString message);

    int fd_ = -1;
    quint64 device_ = 0;
    quint64 inode_ = 0;
    int errorCode_ = 0;
    QString error_;
};

} // namespace vorn
