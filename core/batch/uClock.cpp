/*
 * Implements two clocks behind one interface: the steady clock, whose timers wait on a Qt event
 * loop, and one moved by hand. A manual timer keeps its address in its clock's timers_ for as long
 * as it lives, and Advance searches that list for what is due. Each timer must therefore be
 * destroyed before its clock.
 */
#include "uClock.h"

#include <QTimer>

#include <algorithm>

namespace vorn {
namespace {

class QtClockTimer final : public ClockTimer {
public:
    explicit QtClockTimer(std::function<void()> fire) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(fire));
    }
    void Start(std::chrono::milliseconds delay) override { timer_.start(delay); }
    void Stop() override { timer_.stop(); }
    bool IsActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

class QtSteadyClock final : public Clock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    std::unique_ptr<ClockTimer> MakeTimer(std::function<void()> fire) override {
        return std::make_unique<QtClockTimer>(std::move(fire));
    }
};

} // namespace

Clock& SteadyClock() {
    // Built on the first call; the language makes that initialisation thread-safe.
    static QtSteadyClock clock;
    return clock;
}

class ManualClock::Timer final : public ClockTimer {
public:
    Timer(ManualClock& clock, std::function<void()> fire) : clock_(clock), fire_(std::move(fire)) {
        clock_.timers_.push_back(this);
    }
    ~Timer() override { std::erase(clock_.timers_, this); }
    void Start(std::chrono::milliseconds delay) override {
        // A negative delay counts as 0. Even then nothing fires here: the timer waits for the next
        // Advance, for which a span of 0 is enough.
        due_ = clock_.Now() + std::max(delay, std::chrono::milliseconds(0));
        active_ = true;
    }
    void Stop() override { active_ = false; }
    bool IsActive() const override { return active_; }

    bool active_ = false;
    TimePoint due_;
    ManualClock& clock_;
    std::function<void()> fire_;
};

// Starts at an arbitrary point well past the steady clock's epoch, as real time does.
ManualClock::ManualClock()
    : now_(std::chrono::duration_cast<TimePoint::duration>(std::chrono::hours(1000)).count()) {}

ManualClock::~ManualClock() {
    Q_ASSERT_X(timers_.empty(), "ManualClock", "a timer outlives its clock");
}

TimePoint ManualClock::Now() const {
    return TimePoint(TimePoint::duration(now_.load()));
}

std::unique_ptr<ClockTimer> ManualClock::MakeTimer(std::function<void()> fire) {
    return std::make_unique<Timer>(*this, std::move(fire));
}

void ManualClock::Advance(std::chrono::milliseconds span) {
    const TimePoint end = Now() + span;
    // The list is searched afresh each round, since a callback may have changed it. Of timers due
    // at the same moment the one made first goes first. A timer of 30 ms that restarts itself
    // fires at 30, 60 and 90 in an Advance of 100, and the clock ends at 100.
    for (;;) {
        Timer* next = nullptr;
        for (Timer* t : timers_)
            if (t->active_ && t->due_ <= end && (!next || t->due_ < next->due_))
                next = t;
        if (!next)
            break;
        now_ = std::max(Now(), next->due_).time_since_epoch().count();
        // Cleared before the call, so that a Start made inside the callback stays in force.
        next->active_ = false;
        next->fire_(); // may start, stop or destroy timers, this one too
    }
    now_ = end.time_since_epoch().count();
}

} // namespace vorn
