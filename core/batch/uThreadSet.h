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

// Starts a thread running `job`; throws std::system_error when the system refuses, as
// std::thread does. Any thread.
using ThreadStarter = std::function<std::thread(std::function<void()> job)>;

// The real one: std::thread. Any thread.
ThreadStarter DefaultThreadStarter();

class ThreadSet {
public:
    explicit ThreadSet(ThreadStarter starter = DefaultThreadStarter());
    ThreadSet(ThreadSet&&) = default;
    ThreadSet& operator=(ThreadSet&&) = delete;
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;
    ~ThreadSet() { JoinAll(); }

    // Starts `job` on a new thread; false (job not run, nothing leaked) when no thread
    // could be created. Joins the finished threads first. The owner's thread.
    [[nodiscard]] bool Run(std::function<void()> job);
    // Joins the threads whose jobs have returned. The owner's thread.
    void JoinFinished();
    // Waits for every job and joins its thread. The owner's thread.
    void JoinAll();
    // Seam for tests: how threads are created. The owner's thread.
    void SetThreadStarter(ThreadStarter starter);

private:
    struct Entry {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };
    ThreadStarter starter_;
    std::vector<Entry> entries_;
};

} // namespace vorn
