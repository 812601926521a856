// What the transfers of one batch have in common: the connections, DNS answers and TLS
// sessions they reuse (HttpShare), the bandwidth they split (RateLimit), and the rule that
// ends a transfer that has stalled (StallWatch).
//
// Threads: HttpShare and RateLimit are shared by the batch's workers, and every function
// of theirs may be called from any thread, several at once. A StallWatch belongs to the
// thread of the request it watches.
#pragma once

#include <QtGlobal>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vorn {

class TransferEngine;

// A pool of libcurl easy handles over one share object. A handle keeps its open
// connections between requests, so a request that borrows one reuses a connection to the
// same server instead of opening its own; the share object holds the DNS answers and TLS
// sessions of every handle. (libcurl's shared connection cache is not safe across threads;
// a handle is only ever used by the thread that borrowed it.)
class HttpShare {
public:
    HttpShare();
    // Frees the idle handles, closing their connections. Every client that borrowed a
    // handle holds the share, so none is out when this runs.
    ~HttpShare();
    HttpShare(const HttpShare&) = delete;
    HttpShare& operator=(const HttpShare&) = delete;

    // An idle handle, the most recently returned first (its connection is the likeliest
    // to be alive), else a new one attached to the share; null when libcurl cannot make
    // one. Any thread.
    void* Borrow();
    // Takes back a handle from Borrow once its request is over. Any thread.
    void Return(void* handle);

    // At most this many idle handles are kept; more are freed when returned. As many as a
    // batch has requests out at once (its transfers, its probes, a large file's pieces),
    // so that none of the connections it ramped up to is closed only to be opened again.
    static constexpr std::size_t MaxIdle = 40;

private:
    struct Locks; // one mutex for each kind of data the share object holds

    std::unique_ptr<Locks> locks_;
    void* share_ = nullptr;
    std::mutex idleLock_;     // guards idle_
    std::vector<void*> idle_; // handles not in use, the last returned at the back
};

// A bandwidth shared by the transfers of a batch, whatever their number: each transfer
// takes the bytes it has received, and waits when the batch is ahead of its rate. Over
// any stretch of time the batch receives at most its rate times that time, plus one
// short burst (a tenth of a second's worth) and the block each transfer has in hand.
class RateLimit {
public:
    using Clock = std::chrono::steady_clock;
    // A seam for tests: what tells the time, and what waits.
    using NowFunction = std::function<Clock::time_point()>;
    using SleepFunction = std::function<void(Clock::duration)>;

    explicit RateLimit(double bytesPerSecond, NowFunction now = {}, SleepFunction sleep = {});

    // Counts `bytes` just received and waits until the batch is back within its rate,
    // asking `stop` at least every 100 ms: false when it said stop before the wait was
    // over. `waited`, when given, tells whether it had to wait. Any thread.
    bool Take(qint64 bytes, const std::function<bool()>& stop, bool* waited = nullptr);
    // The same rule without waiting, for a transfer that is paused rather than held in its
    // callback: Ahead says how long the batch is ahead of its rate now (zero or less: the
    // next block may be taken), Charge counts `bytes` just received. Any thread.
    Clock::duration Ahead();
    void Charge(qint64 bytes);
    double BytesPerSecond() const { return rate_; }

private:
    const double rate_;
    const Clock::duration burst_;
    NowFunction now_;
    SleepFunction sleep_;
    std::mutex lock_;         // guards due_
    Clock::time_point due_{}; // when the bytes taken so far are paid for at the rate
};

// Says when a transfer has received fewer than `bytes` body bytes over the last `time`.
// It judges only once the transfer has been watched for `time`; Restart forgets what it
// saw (a transfer held back by the rate limit is not stalled).
class StallWatch {
public:
    using Clock = std::chrono::steady_clock;
    // What tells the time: the batch's clock, so a test drives the guard without waiting;
    // empty: the steady clock.
    using NowFunction = std::function<Clock::time_point()>;

    StallWatch(std::chrono::milliseconds time, qint64 bytes, NowFunction now = {});
    // True when the transfer, at `received` body bytes now, has stalled. The request's
    // thread.
    bool Stalled(qint64 received);
    void Restart() { samples_.clear(); }
    bool Enabled() const { return time_.count() > 0; }

private:
    std::chrono::milliseconds time_;
    qint64 bytes_;
    NowFunction now_;
    // Received counts, at least 1/32 of `time_` apart; the first one is at or before
    // the start of the window that is judged.
    std::deque<std::pair<Clock::time_point, qint64>> samples_;
};

// What a batch hands every request of its tasks, whatever settings a task has of its own.
struct TransferGroup {
    std::shared_ptr<HttpShare> Share; // empty: each client opens its own connections
    std::shared_ptr<RateLimit> Limit; // empty: no limit
    // Where the requests run: one thread and one pool of connections for all of them.
    // Empty: each request runs on its caller's thread. With an engine, Limit is the one its
    // mediator hands out, and the stall guard goes by the mediator's clock.
    std::shared_ptr<TransferEngine> Engine;
    // A file's transfer that receives fewer than StallBytes in StallTime ends (a stall,
    // retried like any failure); a zero time turns the guard off.
    std::chrono::milliseconds StallTime{0};
    qint64 StallBytes = 0;
    // What the stall guard tells the time by (the batch's clock); empty: the steady clock.
    StallWatch::NowFunction Now;
};

} // namespace vorn
