// Lets one copy of the program run per user: a lock file in the user's runtime folder.
// A copy that crashed leaves no lock behind that counts (its process is gone).
//
// Threads: one thread; the lock is held until the object is destroyed.
#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace vorn {

class SingleInstance {
public:
    // The lock in the user's runtime folder (the temp folder where there is none).
    explicit SingleInstance(const QString& name);
    // The lock in `folder`, for tests.
    SingleInstance(const QString& name, const QString& folder);
    // False only when another live copy holds the lock. True when this process now holds
    // it, and also when no lock can be made at all (the folder is unusable): the guard
    // then lets this copy run rather than keep every copy out.
    bool Acquire();

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
};

} // namespace vorn
