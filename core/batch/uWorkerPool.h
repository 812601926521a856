// A bounded pool of worker threads and one queue of jobs: a batch's list fetch, size
// probes, attempts and checks all run here, on at most `size` threads that are made when
// the queue needs them and kept until the pool ends.
//
// Threads: the pool belongs to one thread (the owner's); Run, Grow, DropQueued and
// JoinAll are called there. The jobs run on the workers.
#pragma once

#include "uThreadSet.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn {

class WorkerPool {
public:
    // A job is called once: with true on a worker, or with false on the owner's thread
    // when it is dropped before it ran (so what it owes, such as a report, is still paid).
    using Job = std::function<void(bool run)>;

    // At most `size` (at least 1) workers, each made by `starter`.
    explicit WorkerPool(int size, ThreadStarter starter = DefaultThreadStarter());
    // Drops the queued jobs, waits for the running ones and joins every worker.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `job` for the next free worker, making a worker when every one is busy and
    // fewer than the size run. False when no worker runs and none could be made: the job
    // waits in the queue until Grow makes one. Owner's thread.
    bool Run(Job job);
    // Makes a worker for jobs that wait without one; false when they still have none.
    // Owner's thread.
    bool Grow();
    // Calls every job that has not started yet with false, in queue order. Owner's
    // thread.
    void DropQueued();
    // Drops the queued jobs, waits for the running ones, ends every worker; the pool
    // may be used again. Owner's thread.
    void JoinAll();
    // Workers made so far and running. Owner's thread.
    std::size_t Workers() const { return threads_.size(); }
    int Size() const { return size_; }

private:
    void Work();
    // Makes one worker when the queue holds more jobs than idle workers can take.
    void MakeWorkerIfNeeded();

    const int size_;
    ThreadStarter starter_;
    std::vector<std::thread> threads_;
    std::mutex lock_; // guards the members below
    std::condition_variable wake_;
    std::deque<Job> queue_;
    int idle_ = 0;
    bool stopping_ = false;
};

} // namespace vorn
