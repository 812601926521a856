// Threads that run one job each. Finished ones are joined when new ones start; the rest
// when JoinAll is called or the set is destroyed.
//
// Threads: the set belongs to one thread at a time (or is guarded by its owner's lock);
// the jobs run on their own threads.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace vorn {

class ThreadSet {
public:
    ThreadSet() = default;
    ThreadSet(ThreadSet&&) = default;
    ThreadSet& operator=(ThreadSet&&) = delete;
    ~ThreadSet() { JoinAll(); }

    void Run(std::function<void()> job);
    void JoinFinished();
    void JoinAll();

private:
    struct Entry {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };
    std::vector<Entry> entries_;
};

} // namespace vorn
