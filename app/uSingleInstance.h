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
    explicit SingleInstance(const QString& name);
    // True when this process now holds the lock; false when another copy holds it.
    bool Acquire();

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
};

} // namespace vorn
