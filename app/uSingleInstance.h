// Lets one copy of the program run per user. On POSIX systems a lock file in the user's
// runtime folder; on Windows a named mutex in the session, named after the user. A copy
// that crashed leaves nothing behind that counts (the system lets go of a dead process's
// lock and handles).
//
// Threads: one thread; the guard is held until the object is destroyed.
#pragma once

#include <QString>

#include <memory>

namespace vorn {

class SingleInstance {
public:
    // The guard for `name`: a lock in the user's runtime folder (the temp folder where
    // there is none), or a mutex on Windows.
    explicit SingleInstance(const QString& name);
#ifndef Q_OS_WIN
    // The lock in `folder`, for tests.
    SingleInstance(const QString& name, const QString& folder);
#endif
    ~SingleInstance(); // lets go of the guard
    SingleInstance(SingleInstance&&) noexcept;
    SingleInstance& operator=(SingleInstance&&) noexcept;

    // False only when another live copy holds the guard (another process, or another
    // guard of the same name in this one). True when this object now holds it, and also
    // when no guard can be made at all (the folder is unusable): the guard then lets this
    // copy run rather than keep every copy out.
    bool Acquire();

private:
    struct Guard; // the platform's part
    std::unique_ptr<Guard> guard_;
};

} // namespace vorn
