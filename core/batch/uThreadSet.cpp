#include "uThreadSet.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace vorn {

ThreadStarter DefaultThreadStarter() {
    return [](std::function<void()> job) { return std::thread(std::move(job)); };
}

ThreadSet::ThreadSet(ThreadStarter starter) : starter_(std::move(starter)) {}

void ThreadSet::SetThreadStarter(ThreadStarter starter) {
    starter_ = std::move(starter);
}

bool ThreadSet::Run(std::function<void()> job) {
    JoinFinished();
    // Room first: once the thread runs, keeping it must not fail.
    if (entries_.size() == entries_.capacity())
        entries_.reserve(std::max<std::size_t>(8, entries_.capacity() * 2));
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
    try {
        thread = starter_([job = std::move(job), done] {
            job();
            *done = true;
        });
    } catch (const std::system_error&) {
        return false; // never run; the job is freed with the starter's argument
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!thread.joinable())
        return false; // a starter that hands back no thread started nothing
    entries_.push_back({std::move(thread), std::move(done)});
    return true;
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
