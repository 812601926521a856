// A request from outside to stop (Ctrl-C and the like) brought to the Qt event loop, so
// the run can pause its batch and wait for it there instead of dying mid-write. On POSIX:
// SIGINT, SIGHUP (the terminal closed) and SIGTERM; the handler only writes a byte into a pipe
// (async-signal-safe) and a socket notifier on the pipe's other end wakes the loop. On Windows:
// Ctrl-C, Ctrl-Break, the console window's close, log-off and shut-down; the system calls the
// handler on a thread of its own, which posts the stop to the loop (a queued call, thread-safe)
// and, for a close, holds the process until the stop has been made.
//
// Threads: created, used and destroyed on the main thread, which runs the event loop;
// `onStop` runs there too.
#pragma once

#include <functional>
#include <memory>

namespace vorn::cli {

class StopSignals {
public:
    // Calls `onStop` once per request received, with the exit code a process stopped by
    // it ends with, as shells count them: 128 + the signal's number on POSIX (130 Ctrl-C,
    // 129 SIGHUP, 143 SIGTERM); on Windows 129 for the console's close, 143 for log-off
    // and shut-down, 130 for Ctrl-C and Ctrl-Break. After the first one the system's
    // default action is back, so a second request ends the process at once if the clean
    // stop hangs.
    explicit StopSignals(std::function<void(int exitCode)> onStop);
    // Puts the default actions back (on Windows, first lets a close waiting for the stop
    // go on).
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // False when the handlers could not be set up.
    bool Ok() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vorn::cli
