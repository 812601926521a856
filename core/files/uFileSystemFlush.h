// One flush of a whole file system for many files at once, with its word on every write to
// that file system since the flush object was made: where it says they all reached the
// disk, a file opened after it was made needs no flush of its own (each one costs a wait
// for the disk, more than a small file's transfer).
//
// Linux only, from 5.8, whose syncfs reports a failed write to any file of the file system
// as fsync reports one to its file; elsewhere nothing is usable and each file is flushed on
// its own.
//
// Threads: made and destroyed on one thread; Flush and Covers on one thread at a time.
#pragma once

#include "uLockedFile.h"

#include <QString>

namespace vorn {

class FileSystemFlush {
public:
    // For the file system that holds `folder` (an existing folder).
    explicit FileSystemFlush(const QString& folder);
    ~FileSystemFlush();
    FileSystemFlush(const FileSystemFlush&) = delete;
    FileSystemFlush& operator=(const FileSystemFlush&) = delete;

    // Whether Flush can say anything: false on other systems, older kernels, a folder that
    // cannot be opened, and for good once a Flush has said false.
    bool Usable() const;
    // Puts everything waiting for the file system on the disk. True when that, and every
    // write to the file system since this object was made, reached the disk; false when one
    // did not (the failing file is unknown, so each must then be flushed on its own).
    bool Flush();
    // Whether `file` is on this file system (so a true Flush after its last write covers it).
    bool Covers(const LockedFile& file) const;

private:
    int folder_ = -1;
    unsigned long long device_ = 0;
};

} // namespace vorn
