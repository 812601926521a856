// An open file that holds an advisory lock for as long as it is open: the download
// attempt writes its file under an exclusive lock, the digest check reads under a
// shared one, so neither can run on a file the other holds. The lock keeps out other
// holders only: anyone may still read the file (the running digest does, through an
// opening of its own without a lock, while the attempt writes). Also the identity of a
// file, which says whether it is still the one that was opened or hashed.
//
// The system's own calls are in uLockedFile.cpp (POSIX) and uLockedFileWin.cpp (Windows).
//
// Threads: one object belongs to one thread at a time, except ReadSome; separate objects
// may be used on separate threads at once. FileIdentity is a value; its functions may be
// called from any thread.
#pragma once

#include <QString>

#include <cstddef>
#include <optional>

namespace vorn {

class LockedFile {
public:
#ifdef Q_OS_WIN
    using NativeFile = void*; // a HANDLE
    static constexpr NativeFile NoFile = nullptr;
#else
    using NativeFile = int; // a file descriptor
    static constexpr NativeFile NoFile = -1;
#endif

    enum class Mode {
        WriteExclusive, // read and write, created when missing, no other holder
        ReadShared,     // read only, other readers allowed, no writer
        // Read only and no lock at all: reads a file while its holder writes it (the
        // running digest's own reading of the attempt's file).
        ReadBeside,
    };

    LockedFile() = default;
    ~LockedFile();
    LockedFile(LockedFile&& other) noexcept;
    LockedFile& operator=(LockedFile&& other) noexcept;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    // ErrorCode() of a path that holds something other than a regular file.
    static constexpr int ENotRegular = -1;

    // What kind of failure the last one was, the same on every system.
    enum class Fault {
        None,
        NotRegular, // a link (symbolic or, for writing, hard), folder, FIFO or device
        InUse,      // another holder's lock conflicts
        DiskFull,   // no room left (or over the quota)
        NoAccess,   // missing, not a folder on the way, read-only or not allowed
        // The file system will never take the name: too long, not valid in its encoding,
        // characters it does not store.
        BadName,
        Other,
    };

    // Opens and locks (ReadBeside: only opens) without waiting, never following a link at
    // the path and never blocking on a FIFO; false (with ErrorString and ErrorCode set)
    // when the file cannot be opened, is not a regular file, or another holder's lock
    // conflicts. WriteExclusive also refuses a file with more than one name (a hard
    // link), as NotRegular: writing would change the file under its other names too.
    bool Open(const QString& path, Mode mode);
    void Close();
    bool IsOpen() const {
        return file_ != NoFile;
    }
    NativeFile Handle() const {
        return file_;
    }
    const QString& ErrorString() const {
        return error_;
    }
    // The system's code of the last failure (errno; GetLastError() on Windows), or
    // ENotRegular.
    int ErrorCode() const {
        return errorCode_;
    }
    Fault ErrorFault() const {
        return fault_;
    }

    // Current length in bytes, or -1 on error.
    qint64 Size() const;
    // Writes all `size` bytes at `offset`; false on any shortfall (a full disk, say).
    bool WriteAt(qint64 offset, const char* data, std::size_t size);
    // Reads exactly `size` bytes at `offset`; false when the file is shorter or on error.
    bool ReadAt(qint64 offset, char* data, std::size_t size);
    // Reads up to `size` bytes at `offset`: the count read, 0 at the end of the file, -1
    // on error. It records nothing in the object, so one other thread may read this way
    // while the owner uses the file.
    qint64 ReadSome(qint64 offset, char* data, std::size_t size) const;
    bool Truncate(qint64 length);
    // Puts the file's bytes on the disk (fsync; FlushFileBuffers on Windows).
    bool Sync();
    // Sync that records nothing in the object, so it may run while other threads write
    // through it (whose writes it may or may not cover).
    bool SyncQuietly() const;
    // Starts writing `length` bytes from `offset` to the disk without waiting, so a later
    // Sync has less left to do. Only a hint: nothing happens where the system has no
    // such call.
    void StartWriteback(qint64 offset, qint64 length);
    // True while `path` names this very file (same device and inode; volume and file
    // index on Windows): false once it was removed, renamed, or its folder vanished.
    bool IsStillAt(const QString& path) const;
    // Removes the name `path` while the file is open and locked, when the name still
    // names this file and the file is empty (one that never received a byte); false when
    // nothing was removed. The file stays open.
    bool RemoveIfEmpty(const QString& path);

private:
    bool Fail(int code, QString message);
    // The kind of a system code (the system's own part of the class).
    static Fault FaultOf(int code);

    NativeFile file_ = NoFile;
    bool locked_ = false; // a ReadBeside opening holds no lock
    quint64 device_ = 0;
    quint64 inode_ = 0;
    int errorCode_ = 0;
    Fault fault_ = Fault::None;
    QString error_;
};

// What tells a file apart from any other, and from itself after a change: a write moves
// the modification time, a rewrite of the time by hand still moves the change time.
struct FileIdentity {
    quint64 Device = 0;
    quint64 Inode = 0;
    qint64 Size = 0;
    // Device and Inode are the volume's serial number and the file index on Windows.
    qint64 ModifiedNs = 0; // st_mtim (LastWriteTime), in nanoseconds
    qint64 ChangedNs = 0;  // st_ctim (ChangeTime): no program can set it back
    quint64 Links = 1;     // st_nlink (nNumberOfLinks): the file's names

    bool operator==(const FileIdentity&) const = default;

    // Of an open file; empty when the system cannot say.
    static std::optional<FileIdentity> Of(LockedFile::NativeFile file);
    // Of what stands at `path`, never following a link; empty when nothing does, or
    // something other than a regular file.
    static std::optional<FileIdentity> At(const QString& path);
};

} // namespace vorn
