/*
 * Keeps libcurl handles alive between requests, spaces out received bytes so a batch holds its
 * rate, and tells when a transfer has gone quiet. Borrow and Return move handles through an idle
 * stack, while the share object's callbacks lock one mutex per kind of data. Take and Charge push
 * the same due time forward; Take then waits in its caller, whereas Ahead only reports the debt.
 * StallWatch takes no lock and compares received counts across a sliding window.
 */
#include "uTransferGroup.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <thread>

namespace vorn {

struct HttpShare::Locks {
    std::array<std::mutex, CURL_LOCK_DATA_LAST> ForData;

    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Locks*>(self)->ForData[std::size_t(data)].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Locks*>(self)->ForData[std::size_t(data)].unlock();
    }
};

// curl_global_init counts its calls, so the destructor's cleanup undoes just this one. share_ is
// set only once every option has taken; while it is null, Borrow hands out handles that share
// nothing.
HttpShare::HttpShare() : locks_(std::make_unique<Locks>()) {
    // Handles made from here on need libcurl initialised; the clients do that first.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLSH* share = curl_share_init();
    if (!share)
        return;
    // The lock functions and their data go in before any kind of data is shared, since handles on
    // several threads use the share at once.
    bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Locks::Lock) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Locks::Unlock) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_USERDATA, locks_.get()) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ok) {
        curl_share_cleanup(share); // the handles then work alone, as without a share
        return;
    }
    share_ = share;
}

HttpShare::~HttpShare() {
    // Handles go first: libcurl refuses to free a share object while an easy handle is still
    // attached to it.
    for (void* handle : idle_)
        curl_easy_cleanup(static_cast<CURL*>(handle));
    idle_.clear();
    if (share_)
        curl_share_cleanup(static_cast<CURLSH*>(share_));
    curl_global_cleanup();
}

void* HttpShare::Borrow() {
    {
        std::lock_guard lock(idleLock_);
        if (!idle_.empty()) {
            void* handle = idle_.back();
            idle_.pop_back();
            return handle;
        }
    }
    CURL* handle = curl_easy_init();
    if (handle && share_ && curl_easy_setopt(handle, CURLOPT_SHARE, share_) != CURLE_OK) {
        curl_easy_cleanup(handle);
        return nullptr;
    }
    return handle;
}

void HttpShare::Return(void* handle) {
    if (!handle)
        return;
    {
        std::lock_guard lock(idleLock_);
        if (idle_.size() < MaxIdle) {
            idle_.push_back(handle);
            return;
        }
    }
    // Freed outside the lock, as closing connections can take time and would hold up other
    // borrowers.
    curl_easy_cleanup(static_cast<CURL*>(handle));
}

// ---------------------------------------------------------------------------------------

namespace {
// The burst a batch may take at once after a quiet spell.
constexpr std::chrono::milliseconds Burst{100};
// A waiting transfer asks whether to stop at least this often, so a pause gets through.
constexpr std::chrono::milliseconds WaitSlice{100};
} // namespace

// The floor of 1 byte a second keeps the cost divisions away from a zero or negative rate.
RateLimit::RateLimit(double bytesPerSecond, NowFunction now, SleepFunction sleep)
    : rate_(std::max(1.0, bytesPerSecond)),
      burst_(std::chrono::duration_cast<Clock::duration>(Burst)),
      now_(now ? std::move(now) : NowFunction([] { return Clock::now(); })),
      sleep_(sleep ? std::move(sleep)
                   : SleepFunction([](Clock::duration d) { std::this_thread::sleep_for(d); })) {}

bool RateLimit::Take(qint64 bytes, const std::function<bool()>& stop, bool* waited) {
    if (waited)
        *waited = false;
    Clock::time_point until;
    {
        // The bytes are paid for one after the other at the rate, starting now at the
        // earliest: a quiet spell earns no credit beyond the burst.
        std::lock_guard lock(lock_);
        const Clock::time_point now = now_();
        // At 1000 bytes a second, 500 bytes cost 500 ms. With nothing owed, due_ becomes now + 500
        // ms and until now + 400 ms, so this caller waits 400 ms; 100 bytes would pass at once.
        const auto cost = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(bytes) / rate_));
        due_ = std::max(due_, now) + cost;
        until = due_ - burst_;
    }
    for (;;) {
        const Clock::duration left = until - now_();
        if (left <= Clock::duration::zero())
            return true;
        if (stop && stop())
            return false;
        if (waited)
            *waited = true;
        sleep_(std::min<Clock::duration>(left, WaitSlice));
    }
}

RateLimit::Clock::duration RateLimit::Ahead() {
    std::lock_guard lock(lock_);
    return due_ - burst_ - now_();
}

void RateLimit::Charge(qint64 bytes) {
    std::lock_guard lock(lock_);
    const auto cost = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(bytes) / rate_));
    due_ = std::max(due_, now_()) + cost;
}

// ---------------------------------------------------------------------------------------

StallWatch::StallWatch(std::chrono::milliseconds time, qint64 bytes, NowFunction now)
    : time_(time), bytes_(bytes),
      now_(now ? std::move(now) : NowFunction([] { return Clock::now(); })) {}

bool StallWatch::Stalled(qint64 received) {
    if (!Enabled())
        return false;
    const Clock::time_point now = now_();
    // With a 32 s window, samples are at least 1 s apart, which keeps the deque short however
    // often this is called.
    if (samples_.empty() || now - samples_.back().first >= time_ / 32)
        samples_.emplace_back(now, received);
    // Keep one sample at or before the window's start, the rest inside it.
    const Clock::time_point start = now - time_;
    // With now at 40 s and a 32 s window, start is 8 s: of samples at 7, 8 and 9 s the first is
    // dropped, and the count at 8 s becomes the base.
    while (samples_.size() > 1 && samples_[1].first <= start)
        samples_.pop_front();
    const auto& [since, then] = samples_.front();
    return since <= start && received - then < bytes_;
}

} // namespace vorn
