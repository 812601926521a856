// What the downloader remembers of the files it verified, across runs: each file's MD5
// with the identity it had then (uLockedFile.h), so a later run with a new list knows,
// without reading a byte, whether the file on disk is the list's, an older version, or
// something it cannot vouch for (the identity moved). One small text file in the user's
// own configuration folder, beside the list serials' record, never among the game's files:
//   vorn-digests 1
//   <md5, hex> <size> <mtime ns> <ctime ns> <device> <inode> <path, percent-encoded>
//
// Only a hint: a record that is missing, damaged or cut short costs a read of the file,
// never a wrong file, since each line is taken only when it parses whole and a file is
// trusted only while its identity is the one recorded.
//
// Threads: every function may be called from any thread, and from several processes at
// once (the window and `vorn` share the record); errors are returned, never thrown.
#pragma once

#include "uRunningDigest.h"

#include <QString>

#include <map>

namespace vorn {

// The record's file: "DownloadVorn/digests" in $XDG_CONFIG_HOME (else ~/.config) on Linux,
// in %APPDATA% on Windows.
QString DefaultDigestMemoryPath();

// The remembered digests, by the file's full path (as a task names it).
using DigestMemory = std::map<QString, KeptDigest>;

struct DigestMemoryRead {
    DigestMemory Files;
    // Why some or all of the record was not taken, in English for the log; empty when it
    // was read whole (or there was none).
    QString Problem;
};

// The record at `path`, read under its lock: the lines that parse whole; none when the file
// does not exist or cannot be read.
DigestMemoryRead ReadDigestMemory(const QString& path);

// Replaces what the record says of each path in `changes` (an empty digest forgets the
// path) and keeps the rest, except records of files that are gone; under the record's
// lock, the new record written whole beside it and renamed over it. False with `error` set
// when it cannot be written (the old record then stands).
struct DigestMemoryChange {
    QString Path;
    std::optional<KeptDigest> Kept; // empty: forget it
};
bool UpdateDigestMemory(const QString& path, const std::vector<DigestMemoryChange>& changes,
                        QString* error = nullptr);

} // namespace vorn
