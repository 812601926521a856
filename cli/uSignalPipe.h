// SIGINT and SIGTERM brought to the Qt event loop: the handler only writes the signal's
// number into a pipe (async-signal-safe), and a socket notifier on the pipe's other end
// calls back on the loop's thread, where the batch may be paused and waited for.
//
// Threads: created, used and destroyed on the main thread, which runs the event loop.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace vorn::cli {

class SignalPipe {
public:
    // Calls `onSignal` with the signal's number once per signal received. The first
    // SIGINT or SIGTERM puts the default action back, so a second one ends the process
    // at once if the clean stop hangs.
    explicit SignalPipe(std::function<void(int)> onSignal);
    // Puts the default actions back and closes the pipe.
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    // False when the pipe or the handlers could not be set up.
    bool Ok() const { return ok_; }

private:
    std::function<void(int)> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
    int readFd_ = -1;
    bool ok_ = false;
};

} // namespace vorn::cli
