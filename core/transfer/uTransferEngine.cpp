#include "uTransferEngine.h"

#include <curl/curl.h>

#include <algorithm>
#include <optional>
#include <system_error>

namespace vorn {
namespace {

class PlainMediator final : public EngineMediator {
public:
    PlainMediator(StallWatch::NowFunction now, std::shared_ptr<RateLimit> budget)
        : now_(std::move(now)), budget_(std::move(budget)) {}
    TimePoint Now() const override { return now_ ? now_() : std::chrono::steady_clock::now(); }
    RateLimit* Budget() const override { return budget_.get(); }

private:
    StallWatch::NowFunction now_;
    std::shared_ptr<RateLimit> budget_;
};

// Whether the transfer's request has gone out on a connection.
bool RequestOut(CURL* h) {
    curl_off_t sentAt = 0;
    long requestBytes = 0;
    curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &sentAt);
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestBytes);
    return sentAt > 0 || requestBytes > 0;
}

// Whether the transfer still waits for a connection to be free: no request out, and not yet
// connecting (its name not looked up).
bool WaitsForConnection(CURL* h) {
    curl_off_t lookedUp = 0;
    curl_easy_getinfo(h, CURLINFO_NAMELOOKUP_TIME_T, &lookedUp);
    return lookedUp == 0 && !RequestOut(h);
}

} // namespace

std::unique_ptr<EngineMediator> MakeMediator(StallWatch::NowFunction now,
                                             std::shared_ptr<RateLimit> budget) {
    return std::make_unique<PlainMediator>(std::move(now), std::move(budget));
}

// A transfer in flight, as the loop keeps it.
struct TransferEngine::Record {
    EngineTransfer Transfer;
    RateLimit* Budget = nullptr; // when paced
    std::optional<StallWatch> Stall;
    bool Paused = false; // held back by the budget, waiting for it to refill
    bool Sent = false;   // the request has gone out: from here on the guard judges

    // The body passes here first: while the budget is spent the block is left with
    // libcurl (it hands it again once the transfer goes on) and the transfer pauses.
    static std::size_t OnWrite(char* data, std::size_t size, std::size_t n, void* self) {
        auto& r = *static_cast<Record*>(self);
        if (r.Budget && r.Budget->Ahead() > RateLimit::Clock::duration::zero()) {
            r.Paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        const std::size_t took = r.Transfer.Write(data, size, n, r.Transfer.WriteData);
        if (r.Budget && took == size * n)
            r.Budget->Charge(qint64(took));
        return took;
    }
};

TransferEngine::TransferEngine(std::unique_ptr<EngineMediator> mediator, EngineOptions options)
    : mediator_(mediator ? std::move(mediator) : MakeMediator()), options_(options),
      hostConnections_(std::max(1, options.MaxHostConnections)) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLM* multi = curl_multi_init();
    if (!multi)
        return;
    appliedHostConnections_ = hostConnections_;
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(appliedHostConnections_));
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    // Connections kept open between transfers, whatever the number in flight (libcurl's
    // default follows that number, and would close them when few run).
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS,
                      long(std::max(32, 4 * options_.MaxHostConnections)));
    multi_ = multi;
    try {
        thread_ = std::thread([this] { Loop(); });
        running_ = true;
    } catch (const std::system_error&) {
        // No thread: every request is refused and its client performs it by itself.
    }
}

TransferEngine::~TransferEngine() {
    {
        std::lock_guard lock(lock_);
        quit_ = true;
    }
    if (running_) {
        curl_multi_wakeup(static_cast<CURLM*>(multi_));
        thread_.join();
    }
    if (multi_)
        curl_multi_cleanup(static_cast<CURLM*>(multi_));
    curl_global_cleanup();
}

bool TransferEngine::Start(EngineTransfer transfer) {
    if (!running_ || !transfer.Handle)
        return false;
    {
        std::lock_guard lock(lock_);
        if (quit_)
            return false;
        queue_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
    return true;
}

EngineEnd TransferEngine::Perform(EngineTransfer transfer) {
    if (OnEngineThread())
        return {EngineEnd::By::Refused, 0};
    struct Wait {
        std::mutex Lock;
        std::condition_variable Ended;
        std::optional<EngineEnd> End;
    };
    auto wait = std::make_shared<Wait>();
    auto done = std::move(transfer.Done);
    transfer.Done = [wait, done](EngineEnd end) {
        if (done)
            done(end);
        std::lock_guard lock(wait->Lock);
        wait->End = end;
        wait->Ended.notify_all();
    };
    if (!Start(std::move(transfer)))
        return {EngineEnd::By::Refused, 0};
    std::unique_lock lock(wait->Lock);
    wait->Ended.wait(lock, [&] { return wait->End.has_value(); });
    return *wait->End;
}

void TransferEngine::Nudge() {
    if (running_)
        curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void TransferEngine::SetMaxHostConnections(int connections) {
    if (hostConnections_.exchange(std::max(1, connections)) != std::max(1, connections))
        Nudge();
}

void TransferEngine::TakeQueued(std::vector<std::unique_ptr<Record>>& live) {
    std::vector<EngineTransfer> arrived;
    {
        std::lock_guard lock(lock_);
        arrived.swap(queue_);
    }
    auto* multi = static_cast<CURLM*>(multi_);
    for (EngineTransfer& t : arrived) {
        auto record = std::make_unique<Record>();
        record->Transfer = std::move(t);
        CURL* h = static_cast<CURL*>(record->Transfer.Handle);
        if (record->Transfer.Paced)
            record->Budget = mediator_->Budget();
        if (record->Transfer.StallTime.count() > 0)
            record->Stall.emplace(record->Transfer.StallTime, record->Transfer.StallBytes,
                                  [m = mediator_.get()] { return m->Now(); });
        curl_easy_setopt(h, CURLOPT_PIPEWAIT, record->Transfer.MayMultiplex ? 1L : 0L);
        if (record->Transfer.Write) {
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Record::OnWrite);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, record.get());
        }
        live.push_back(std::move(record));
        if (const CURLMcode rc = curl_multi_add_handle(multi, h); rc != CURLM_OK) {
            live.back()->Transfer.Handle = nullptr; // never added: nothing to remove
            Finish(live, live.size() - 1, {EngineEnd::By::Refused, int(rc)});
            continue;
        }
    }
}

void TransferEngine::Finish(std::vector<std::unique_ptr<Record>>& live, std::size_t index,
                            EngineEnd end) {
    std::unique_ptr<Record> record = std::move(live[index]);
    live.erase(live.begin() + std::ptrdiff_t(index));
    if (record->Transfer.Handle)
        curl_multi_remove_handle(static_cast<CURLM*>(multi_),
                                 static_cast<CURL*>(record->Transfer.Handle));
    if (record->Transfer.Done)
        mediator_->Hand([&] { record->Transfer.Done(end); });
}

std::chrono::milliseconds TransferEngine::Watch(std::vector<std::unique_ptr<Record>>& live) {
    std::chrono::milliseconds sleep = options_.Tick;
    for (std::size_t i = 0; i < live.size();) {
        Record& r = *live[i];
        CURL* h = static_cast<CURL*>(r.Transfer.Handle);
        if (r.Transfer.Stop && r.Transfer.Stop()) {
            Finish(live, i, {EngineEnd::By::Stopped, 0});
            continue;
        }
        if (r.Paused) {
            // Held back by the budget, so not stalled; it goes on once the budget is back
            // within its rate (unpausing hands it its block at once, which may pause it
            // again).
            if (r.Stall)
                r.Stall->Restart();
            const auto ahead = r.Budget ? r.Budget->Ahead() : RateLimit::Clock::duration::zero();
            if (ahead <= RateLimit::Clock::duration::zero()) {
                r.Paused = false;
                curl_easy_pause(h, CURLPAUSE_CONT);
            } else {
                sleep =
                    std::min(sleep, std::max(std::chrono::milliseconds(1),
                                             std::chrono::ceil<std::chrono::milliseconds>(ahead)));
            }
        } else if (r.Stall) {
            // Waiting for a connection is not a stall: the guard starts with the request.
            r.Sent = r.Sent || RequestOut(h);
            curl_off_t received = 0;
            curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &received);
            if (r.Sent && r.Stall->Stalled(qint64(received))) {
                Finish(live, i, {EngineEnd::By::Stalled, 0});
                continue;
            }
        }
        ++i;
    }
    return sleep;
}

void TransferEngine::Requeue(std::vector<std::unique_ptr<Record>>& live) {
    // libcurl (7.88) looks at its transfers waiting for a connection again only as others
    // end: those still without one are handed to it anew, and take the new connections.
    auto* multi = static_cast<CURLM*>(multi_);
    for (std::size_t i = 0; i < live.size();) {
        CURL* h = static_cast<CURL*>(live[i]->Transfer.Handle);
        if (WaitsForConnection(h)) {
            curl_multi_remove_handle(multi, h);
            if (const CURLMcode rc = curl_multi_add_handle(multi, h); rc != CURLM_OK) {
                live[i]->Transfer.Handle = nullptr; // removed already
                Finish(live, i, {EngineEnd::By::Refused, int(rc)});
                continue;
            }
        }
        ++i;
    }
}

void TransferEngine::Loop() {
    auto* multi = static_cast<CURLM*>(multi_);
    std::vector<std::unique_ptr<Record>> live;
    for (;;) {
        if (const int wanted = hostConnections_; wanted != appliedHostConnections_) {
            const bool raised = wanted > appliedHostConnections_;
            appliedHostConnections_ = wanted;
            curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(wanted));
            if (raised)
                Requeue(live);
        }
        TakeQueued(live);
        {
            std::lock_guard lock(lock_);
            if (quit_)
                break;
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        while (CURLMsg* msg = curl_multi_info_read(multi, &running)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            const auto at = std::find_if(live.begin(), live.end(), [&](const auto& r) {
                return r->Transfer.Handle == msg->easy_handle;
            });
            const CURLcode result = msg->data.result; // before the handle is removed
            if (at != live.end())
                Finish(live, std::size_t(at - live.begin()), {EngineEnd::By::Library, result});
        }
        // With nothing in flight only a request (or the end) wakes the loop.
        std::chrono::milliseconds sleep =
            live.empty() ? std::chrono::milliseconds(1000) : Watch(live);
        long curlWants = -1;
        curl_multi_timeout(multi, &curlWants);
        if (curlWants >= 0)
            sleep = std::min(sleep, std::chrono::milliseconds(curlWants));
        curl_multi_poll(multi, nullptr, 0, int(sleep.count()), nullptr);
    }
    // Ending with transfers in flight: each hears so, and its handle is its owner's again.
    while (!live.empty())
        Finish(live, live.size() - 1, {EngineEnd::By::ShutDown, 0});
    // Requests that arrived too late to start.
    std::vector<EngineTransfer> late;
    {
        std::lock_guard lock(lock_);
        late.swap(queue_);
    }
    for (EngineTransfer& t : late)
        if (t.Done)
            mediator_->Hand([&] { t.Done({EngineEnd::By::ShutDown, 0}); });
}

} // namespace vorn
