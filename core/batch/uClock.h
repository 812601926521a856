// Time as the batch and its tasks see it: what time it is, and timers that fire later on
// the thread that made them. The real clock is the steady clock with Qt timers; a test
// drives a ManualClock instead, so intervals, retries and speeds need no real waiting.
#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace vorn {

using TimePoint = std::chrono::steady_clock::time_point;

// A one-shot timer. It belongs to the thread that made it: start, stop, ask and destroy
// it there; it fires there.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
    // Fires once, `delay` from now; a running wait is replaced.
    virtual void Start(std::chrono::milliseconds delay) = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Any thread.
    virtual TimePoint Now() const = 0;
    // A stopped timer that calls `fire` on this thread when it runs out. A thread that
    // runs a Qt event loop.
    virtual std::unique_ptr<ClockTimer> MakeTimer(std::function<void()> fire) = 0;
};

// The steady clock; its timers are Qt timers. Any thread.
Clock& SteadyClock();

// A clock that stands still until a test moves it. Now() may be read from any thread;
// the timers and Advance belong to the thread that made the clock.
class ManualClock final : public Clock {
public:
    ManualClock();
    ~ManualClock() override;
    TimePoint Now() const override;
    std::unique_ptr<ClockTimer> MakeTimer(std::function<void()> fire) override;
    // Moves time on by `span`, firing every timer that runs out on the way, each at its
    // own time and in order (timers they start fire too when their time comes within
    // the span).
    void Advance(std::chrono::milliseconds span);

private:
    class Timer;
    std::atomic<TimePoint::rep> now_;
    std::vector<Timer*> timers_;
};

} // namespace vorn
