#include "uWorkerPool.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace vorn {

WorkerPool::WorkerPool(int size, ThreadStarter starter)
    : size_(std::max(1, size)), starter_(std::move(starter)) {
    threads_.reserve(std::size_t(size_));
}

WorkerPool::~WorkerPool() {
    JoinAll();
}

bool WorkerPool::Run(Job job) {
    {
        std::lock_guard lock(lock_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    MakeWorkerIfNeeded();
    return !threads_.empty();
}

bool WorkerPool::Grow() {
    MakeWorkerIfNeeded();
    std::lock_guard lock(lock_);
    return queue_.empty() || !threads_.empty();
}

void WorkerPool::MakeWorkerIfNeeded() {
    {
        std::lock_guard lock(lock_);
        if (int(queue_.size()) <= idle_ || int(threads_.size()) >= size_)
            return;
    }
    // Room was reserved up to the size, so keeping a thread that runs cannot fail.
    try {
        std::thread thread = starter_([this] { Work(); });
        if (thread.joinable())
            threads_.push_back(std::move(thread));
    } catch (const std::system_error&) {
        // No thread now: the job waits for a busy worker, or for Grow.
    } catch (const std::bad_alloc&) {
    }
}

void WorkerPool::Work() {
    std::unique_lock lock(lock_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty())
            return; // stopping, and nothing left that was handed to a worker
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job(true);
        job = nullptr; // what it holds is freed on the worker, before the next wait
        lock.lock();
    }
}

void WorkerPool::DropQueued() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(lock_);
        dropped.swap(queue_);
    }
    for (Job& job : dropped)
        job(false);
}

void WorkerPool::JoinAll() {
    DropQueued();
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
    threads_.clear();
    std::lock_guard lock(lock_);
    stopping_ = false;
    idle_ = 0;
}

} // namespace vorn
