/*
 * Runs each job on a thread of its own; a flag shared with that thread lets finished ones be
 * joined without waiting for a job.
 */
#include "uThreadSet.h"

namespace vorn {

void ThreadSet::Run(std::function<void()> job) {
    JoinFinished();
    // Shared ownership keeps the flag at one address while `entries_` grows or erases.
    auto done = std::make_shared<std::atomic<bool>>(false);
    entries_.push_back({std::thread([job = std::move(job), done] {
                            job();
                            *done = true;
                        }),
                        done});
}

void ThreadSet::JoinFinished() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (*it->Done) {
            it->Thread.join();
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

void ThreadSet::JoinAll() {
    for (auto& e : entries_)
        e.Thread.join();
    entries_.clear();
}

} // namespace vorn
