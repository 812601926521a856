// Waiting on the event loop, for the tests and the drivers: the loop keeps running
// (timers fire, queued calls arrive) while the caller waits.
//
// Threads: a thread with an event loop (the UI thread).
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace vorn {

// Runs the event loop for `span`.
inline void Wait(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds or `limit` passes; returns whether it held.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limit.count())
            return false;
        Wait(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace vorn
