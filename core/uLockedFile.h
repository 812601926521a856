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

    // Opens and locks without waiting; false (with ErrorString set) when the file cannot
    // be opened, is not a regular file, or another holder's lock conflicts.
    bool Open(const QString& path, Mode mode);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Handle() const { return fd_; }
    const QString& ErrorString() const { return error_; }

    // Current length in bytes, or -1 on error.
    qint64 Size() const;
    // Writes all `size` bytes at `offset`; false on any shortfall (a full disk, say).
    bool WriteAt(qint64 offset, const char* data, std::size_t size);
    bool Truncate(qint64 length);

private:
    int fd_ = -1;
    QString error_;
};

} // namespace vorn
