// The small records the downloader keeps for its user, outside any save folder (the list
// serials, the verified digests): where they live, and the lock that keeps two programs
// from writing one at once.
//
// Threads: any thread; a lock is used on the thread that made it.
#pragma once

#include <QLockFile>
#include <QString>

namespace vorn {

// "<the user's settings folder>/DownloadVorn/<name>": %APPDATA% on Windows, else
// $XDG_CONFIG_HOME or ~/.config.
QString UserRecordPath(const QString& name);

// Holds the lock file beside the record at `path` for as long as it lives; makes the
// record's folder first.
class RecordLock {
public:
    explicit RecordLock(const QString& path);
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

    // Empty once the lock is held, else why it is not.
    const QString& Error() const { return error_; }

private:
    QLockFile lock_;
    QString error_;
};

} // namespace vorn
