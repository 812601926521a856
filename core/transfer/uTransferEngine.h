// One libcurl multi handle driven by one thread, for every transfer of a batch: their easy
// handles share one pool of connections (easy handles on different threads cannot), so a
// transfer reuses a connection another one opened, and HTTP/2 multiplexes transfers to one
// host over one connection where the server offers it. The rate limit paces the transfers by
// pausing them (CURL_WRITEFUNC_PAUSE) and letting them go on once the budget has refilled;
// nothing sleeps inside a callback, which would hold up every transfer. The stall guard and
// the stop requests are looked at from the engine's loop, on the engine's clock.
//
// Threads: every public function of TransferEngine may be called from any thread, several
// at once, except where it says otherwise. A transfer's callbacks (its body receiver, the
// headers, its Stop predicate) and its Done run on the engine's thread: they must not block
// on the disk or on another transfer, and must not call Perform.
#pragma once

#include "uTransferGroup.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn {

// What the engine needs from outside: the time its stall guard goes by, the bandwidth its
// paced transfers share, and a way to hand a transfer's end to whoever waits for it.
class EngineMediator {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~EngineMediator() = default;
    // The batch's clock. Engine thread.
    virtual TimePoint Now() const = 0;
    // The budget every paced transfer draws from; null: none. It tells time by its own
    // clock. Engine thread.
    virtual RateLimit* Budget() const = 0;
    // Hands a transfer's end on: `deliver` calls the transfer's Done. Engine thread; the
    // default calls it there and then.
    virtual void Hand(const std::function<void()>& deliver) { deliver(); }
};

// A mediator that tells the time by `now` (empty: the steady clock), hands out `budget`
// (may be null) and calls each Done on the engine's thread. Any thread.
std::unique_ptr<EngineMediator> MakeMediator(StallWatch::NowFunction now = {},
                                             std::shared_ptr<RateLimit> budget = {});

// How a transfer ended, as far as the engine saw it.
struct EngineEnd {
    enum class By {
        Library,  // libcurl ended it: Code says how (CURLE_OK for a success)
        Stopped,  // its Stop predicate said so
        Stalled,  // the stall guard ended it
        ShutDown, // the engine ended before the transfer did
        Refused,  // the engine could not take it (no thread, a handle libcurl refused)
    };
    By Why = By::Library;
    int Code = 0; // a CURLcode, for By::Library
};

// One request handed to the engine: an easy handle set up for it, and what the engine
// watches over it.
struct EngineTransfer {
    void* Handle = nullptr; // a CURL*; the engine uses it from Start until Done
    // Where the body goes; the engine puts its pacing in front of it. Null for a request
    // without a body receiver of its own (a HEAD).
    std::size_t (*Write)(char* data, std::size_t size, std::size_t n, void* self) = nullptr;
    void* WriteData = nullptr;
    bool Paced = false; // draws from the mediator's budget
    // Over TLS, where ALPN says at the handshake whether the server multiplexes: the
    // transfer waits for a connection being opened to the host rather than open one more.
    // (Over plain HTTP/1.1 that connection would say so only with its first answer, and a
    // silent server would hold every transfer behind it.)
    bool MayMultiplex = false;
    // Fewer than StallBytes body bytes over StallTime, once the request has gone out, ends
    // the transfer as Stalled; a time of zero: no guard. A transfer held back by the budget
    // is not stalled.
    std::chrono::milliseconds StallTime{0};
    qint64 StallBytes = 0;
    // Asked on the engine's thread at every turn of its loop (at least every Tick): true
    // ends the transfer as Stopped.
    std::function<bool()> Stop;
    // Called once, on the engine's thread (through the mediator), when the engine is done
    // with the handle.
    std::function<void(EngineEnd)> Done;
};

struct EngineOptions {
    // Connections open at once to one host: as many as a browser opens. Transfers beyond
    // them wait for one to be free (or multiplex over it).
    int MaxHostConnections = 6;
    // How often the loop looks at the stop predicates, the stall guard and the budget when
    // nothing else wakes it.
    std::chrono::milliseconds Tick{50};
};

class TransferEngine {
public:
    // Starts the engine's thread; `mediator` null: the steady clock and no budget.
    explicit TransferEngine(std::unique_ptr<EngineMediator> mediator = {},
                            EngineOptions options = {});
    // Ends every transfer in flight as ShutDown (their Done are called) and joins the
    // thread. Not on the engine's thread (from a Done).
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // Hands `transfer` to the engine's thread. False when the engine cannot take it (its
    // thread did not start, or it is ending): then Done is never called and the handle is
    // the caller's again.
    bool Start(EngineTransfer transfer);
    // Start, then waits for the end. Not on the engine's thread: there it is Refused.
    EngineEnd Perform(EngineTransfer transfer);
    // Makes the loop look at the stop predicates now rather than at its next tick.
    void Nudge();
    // Changes how many connections may be open at once to one host (at least one), from the
    // engine's next turn: a batch ramps its connections up this way. Transfers waiting for
    // a connection take the new ones as they come.
    void SetMaxHostConnections(int connections);
    // Whether the engine's thread runs (false when the system gave none).
    bool Running() const { return running_; }
    // Whether the calling thread is the engine's.
    bool OnEngineThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    struct Record; // one transfer in flight; defined with the loop

private:
    void Loop();
    void TakeQueued(std::vector<std::unique_ptr<Record>>& live);
    void Finish(std::vector<std::unique_ptr<Record>>& live, std::size_t index, EngineEnd end);
    // Hands the transfers still waiting for a connection to libcurl anew (a raised cap).
    void Requeue(std::vector<std::unique_ptr<Record>>& live);
    // Stops, stall and budget for each live transfer; how long the loop may sleep after.
    std::chrono::milliseconds Watch(std::vector<std::unique_ptr<Record>>& live);

    std::unique_ptr<EngineMediator> mediator_;
    const EngineOptions options_;
    void* multi_ = nullptr;            // CURLM*, used on the engine's thread only (wakeup aside)
    std::atomic<int> hostConnections_; // asked for; the engine's thread applies it
    int appliedHostConnections_ = 0;   // engine thread
    std::mutex lock_;                  // guards queue_ and quit_
    std::vector<EngineTransfer> queue_;
    bool quit_ = false;
    bool running_ = false;
    std::thread thread_;
};

} // namespace vorn
