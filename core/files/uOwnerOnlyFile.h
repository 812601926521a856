// A new file only its owner may read or write, for secrets (the list-signing key), and
// the flush that puts what was written to it on the disk. The calls differ by system:
// uOwnerOnlyFilePosix.cpp and uOwnerOnlyFileWin.cpp, chosen by the build.
//
// Threads: any thread, each with its own QFile.
#pragma once

#include <QFile>
#include <QString>

namespace vorn {

// Opens `file` (named already) for writing as a new file, never over one that is there,
// readable and writable by this user alone from its first byte: mode 0600 on POSIX, an
// access list with one entry, for the user, that takes nothing from the folder on
// Windows. False, with the reason in `error`, when it cannot be made.
bool CreateOwnerOnly(QFile& file, QString* error);
// Puts the bytes written to `file` (open, flushed) on the disk; false, with the reason in
// `error`, when the system cannot.
bool SyncToDisk(QFile& file, QString* error);

} // namespace vorn
