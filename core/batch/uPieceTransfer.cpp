#include "uPieceTransfer.h"

#include "uLockedFile.h"
#include "uRangeWriter.h"
#include "uRunningDigest.h"
#include "uTransferEngine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace vorn {
namespace {

// What the connections of one job share.
struct PieceRun {
    explicit PieceRun(const PieceJob& job) : Job(job), Map(job.Total, job.Stored, job.Overlap) {}

    // Why the connections stopped before the file was complete, the first that said.
    enum class Trouble { None, Http, Local, Stalled, Unranged, Changed };

    const PieceJob& Job;
    std::mutex Lock; // guards the fields below up to WriteLock
    std::condition_variable Wake;
    PieceMap Map;
    int Running = 0;      // connections not yet ended
    bool Brought = false; // a piece has stored bytes
    Trouble Why = Trouble::None;
    HttpOutcome Http;
    qint64 StatedTotal = -1; // Changed: the length the server now states
    // The first connection that failed while others went on, which took over its range.
    std::optional<HttpOutcome> Lost;

    // One write or read of the file at a time: the file records its errors in itself.
    std::mutex WriteLock;
    std::atomic<bool> Abort{false}; // every connection stops

    // Records the first trouble and stops every connection. Under Lock.
    void Stop(Trouble why, HttpOutcome http = {}) {
        if (Why == Trouble::None) {
            Why = why;
            Http = std::move(http);
        }
        Abort = true;
    }

    PieceState Snapshot() const { return {Job.Total, Job.Validator, Map.KeptRanges(), Job.Url}; }
};

// Stores one piece's body at its offsets, never past where the piece stops now.
class PieceTarget final : public RangeTarget {
public:
    PieceTarget(PieceRun& run, const PieceMap::Piece& piece)
        : run_(run), id_(piece.Id), writer_(*run.Job.File, piece.From, piece.CompareTo) {}

    // The piece reached where it stops (its end, or a split moved it closer).
    bool Reached() const { return reached_; }
    // Where the next byte of the piece goes: it is stored up to here.
    qint64 Offset() const { return writer_.Offset(); }
    PieceRun::Trouble Why() const { return why_; }
    qint64 StatedTotal() const { return statedTotal_; }

    bool BodyBegins(const BodyPlacement& placement) override {
        if (!placement.Ranged) {
            // The whole file instead of the piece: a file that changed (its answer names
            // another version), else a server that ignores ranges.
            const QByteArray& mine = run_.Job.Validator;
            const bool changed =
                !mine.isEmpty() && !placement.Validator.isEmpty() && placement.Validator != mine;
            statedTotal_ = placement.FileSize;
            return Stop(changed ? PieceRun::Trouble::Changed : PieceRun::Trouble::Unranged);
        }
        if (placement.FileSize >= 0 && placement.FileSize != run_.Job.Total) {
            statedTotal_ = placement.FileSize;
            return Stop(PieceRun::Trouble::Changed);
        }
        return true;
    }

    bool BodyData(const char* data, std::size_t size, qint64) override {
        qint64 end = 0;
        {
            std::lock_guard lock(run_.Lock);
            end = run_.Map.EndOf(id_);
        }
        // A split moves the end at least MinPiece past what is stored, far beyond one
        // block: the bytes written here never reach another piece's.
        const std::size_t kept =
            std::size_t(std::clamp<qint64>(end - writer_.Offset(), 0, qint64(size)));
        {
            std::lock_guard lock(run_.WriteLock);
            switch (writer_.Compare(data, kept)) {
            case RangeWriter::Overlap::Unreadable:
                return Stop(PieceRun::Trouble::Local);
            case RangeWriter::Overlap::Differs:
                return Stop(PieceRun::Trouble::Changed);
            case RangeWriter::Overlap::Same:
                break;
            }
            if (!writer_.Write(data, kept))
                return Stop(PieceRun::Trouble::Local);
        }
        writer_.HandToDisk();
        const qint64 offset = writer_.Offset();
        {
            std::lock_guard lock(run_.Lock);
            run_.Map.Stored(id_, offset);
            if (!run_.Brought && kept > 0) {
                run_.Brought = true;
                run_.Wake.notify_all(); // the state names the first bytes at once
            }
            // Under the lock, so the count never goes back between two connections.
            if (run_.Job.Progress)
                run_.Job.Progress(run_.Map.CountedBytes());
        }
        if (offset >= end) {
            reached_ = true;
            return false;
        }
        return true;
    }

private:
    bool Stop(PieceRun::Trouble why) {
        why_ = why;
        return false;
    }

    PieceRun& run_;
    const int id_;
    RangeWriter writer_;
    bool reached_ = false;
    PieceRun::Trouble why_ = PieceRun::Trouble::None;
    qint64 statedTotal_ = -1;
};

// A connection that broke after bringing this much is taken up again at once: the
// server still gives, and only the connection failed (a proxy that cuts long ones).
constexpr qint64 FruitfulBytes = 64 * 1024;
// A connection whose tries bring nothing tries again this often, waiting longer each
// time, before it leaves its range to the others (or, the last, ends the attempt).
constexpr int FruitlessTries = 3;
constexpr std::chrono::milliseconds FruitlessWait{250};

// Whether a try that broke may go better on a new connection: the network's faults and
// a server that is busy for now, not an answer that is wrong or refuses the file.
bool WorthAnotherTry(const HttpOutcome& got) {
    switch (got.Status) {
    case HttpStatus::ConnectFailed:
    case HttpStatus::TimedOut:
    case HttpStatus::Failed:
        return MayHeal(got);
    case HttpStatus::HttpError:
        return got.ResponseCode >= 500 || got.ResponseCode == 429;
    default:
        return false;
    }
}

// Where the next request of a piece stops, from `from` where its piece stops now at
// `end`: no further than a split of its range would (PieceMap::Take halves what is left),
// so a connection that frees up and takes half of it never finds its bytes already on
// the way to this one.
qint64 AskUpTo(qint64 from, qint64 end) {
    return end - from >= 2 * PieceMap::MinPiece ? from + (end - from) / 2 : end;
}

using SteadyTime = std::chrono::steady_clock;
// How soon a state that failed to name the first bytes is written again.
constexpr std::chrono::milliseconds NameAgainAfter{20};

// One connection of the file: its requests run on the engine, one at a time; what it does
// between them is decided on the attempt's thread, under the run's lock.
struct Connection {
    explicit Connection(const HttpSettings& settings, const std::function<bool()>& stop)
        : Http(std::make_unique<HttpClient>(settings, stop)) {}

    std::unique_ptr<HttpClient> Http;
    std::optional<PieceMap::Piece> Piece;
    std::optional<PieceTarget> Target;
    HttpOutcome Got;   // how its last request of the piece ended
    int Fruitless = 0; // tries in a row that brought less than FruitfulBytes
    bool InFlight = false;
    bool Landed = false; // the request in flight ended (set on the engine's thread)
    bool Ended = false;
    std::optional<SteadyTime::time_point> RetryAt; // a new try waits until then
};

// The connections of one file, driven from the attempt's thread.
class Connections {
public:
    Connections(PieceRun& run, const HttpSettings& settings) : run_(run), settings_(settings) {}

    bool AnyStarted() const { return anyStarted_; }

    // Splits off every connection's first piece before any request goes out, so none asks
    // for more than it will fetch, and sends their first requests. Under the run's lock.
    void Open() {
        const std::function<bool()> stop = [this] { return Stopping(); };
        for (int i = 0; i < run_.Job.Connections; ++i) {
            const auto piece = run_.Map.Take();
            if (!piece)
                break;
            auto c = std::make_unique<Connection>(settings_, stop);
            Begin(*c, *piece);
            ++run_.Running;
            all_.push_back(std::move(c));
        }
        Turn();
    }

    // Takes the requests that ended and moves every connection on that can. Under the
    // run's lock.
    void Turn() {
        for (auto& c : all_)
            if (c->Landed) {
                c->Landed = false;
                c->InFlight = false;
            }
        for (auto& c : all_)
            if (!c->Ended && !c->InFlight)
                Advance(*c);
        if (run_.Abort && settings_.Group.Engine)
            settings_.Group.Engine->Nudge(); // the requests in flight hear of it now
    }

    // Whether a request ended since the last turn. Under the run's lock.
    bool AnyLanded() const {
        return std::any_of(all_.begin(), all_.end(), [](const auto& c) { return c->Landed; });
    }
    // The earliest retry a connection waits for, if any. Under the run's lock.
    std::optional<SteadyTime::time_point> NextRetry() const {
        std::optional<SteadyTime::time_point> next;
        for (const auto& c : all_)
            if (!c->Ended && c->RetryAt && (!next || *c->RetryAt < *next))
                next = c->RetryAt;
        return next;
    }

private:
    bool Stopping() const { return run_.Abort || (run_.Job.Stopping && run_.Job.Stopping()); }

    void Begin(Connection& c, const PieceMap::Piece& piece) {
        c.Piece = piece;
        c.Target.emplace(run_, piece);
        c.Got = {};
    }

    void End(Connection& c) {
        c.Ended = true;
        --run_.Running;
    }

    // Sends the connection's next request, takes its next piece, or ends it.
    void Advance(Connection& c) {
        for (;;) {
            if (c.RetryAt) {
                if (SteadyTime::now() < *c.RetryAt && !Stopping() && !run_.Map.Complete())
                    return;
                c.RetryAt.reset();
            }
            if (!c.Piece) {
                const auto piece = Stopping() ? std::nullopt : run_.Map.Take();
                if (!piece) {
                    // Nothing to take while others fetch: stay, to take over the range of
                    // one that fails.
                    if (!Stopping() && run_.Map.Busy())
                        return;
                    End(c);
                    return;
                }
                Begin(c, *piece);
            }
            // Closed ranges one after the other on the one connection, up to where the
            // piece stops now.
            const qint64 end = run_.Map.EndOf(c.Piece->Id);
            const qint64 from = c.Target->Offset();
            if (from < end && !c.Target->Reached() && c.Got.Ok() &&
                c.Target->Why() == PieceRun::Trouble::None) {
                Connection* self = &c;
                if (c.Http->StartPiece(run_.Job.Url, from, AskUpTo(from, end) - 1,
                                       run_.Job.Validator, *c.Target,
                                       [this, self](HttpOutcome got) { Land(*self, got); })) {
                    anyStarted_ = true;
                    c.InFlight = true;
                    return;
                }
                c.Got = {HttpStatus::Failed, 0, QStringLiteral("the request could not start")};
            }
            if (!AfterPiece(c))
                return;
        }
    }

    // The engine's thread: the request ended.
    void Land(Connection& c, const HttpOutcome& got) {
        std::lock_guard lock(run_.Lock);
        c.Got = got;
        c.Landed = true;
        run_.Wake.notify_all();
    }

    // The piece's requests are over (it reached its end, or one failed): true when the
    // connection goes on, with another piece or after a wait.
    bool AfterPiece(Connection& c) {
        const HttpOutcome got = c.Got;
        const PieceTarget& target = *c.Target;
        const qint64 brought = target.Offset() - c.Piece->From;
        const bool reached = target.Offset() >= run_.Map.EndOf(c.Piece->Id) || target.Reached();
        const PieceRun::Trouble why = target.Why();
        const qint64 stated = target.StatedTotal();
        run_.Map.Release(c.Piece->Id); // what it leaves is free to take
        c.Piece.reset();
        c.Target.reset();
        if (reached) {
            c.Fruitless = 0;
            return true;
        }
        if (why == PieceRun::Trouble::Unranged) {
            run_.Stop(PieceRun::Trouble::Unranged); // the server ignores ranges
            run_.StatedTotal = stated;
            End(c);
            return false;
        }
        if (why != PieceRun::Trouble::None) {
            run_.Stop(why, got);
            if (run_.Why == why)
                run_.StatedTotal = stated;
            End(c);
            return false;
        }
        if (got.Status == HttpStatus::Stopped) {
            End(c); // a pause, or another connection's trouble
            return false;
        }
        if (got.Status == HttpStatus::BadAnswer && got.Cause == HttpCause::WrongRange) {
            // It serves the file, only not by pieces: one stream takes over.
            run_.Stop(PieceRun::Trouble::Unranged, got);
            End(c);
            return false;
        }
        const HttpOutcome failure =
            got.Ok() ? HttpOutcome{HttpStatus::Failed, got.ResponseCode,
                                   QStringLiteral("a piece ended early"), HttpCause::ShortBody}
                     : got;
        if (WorthAnotherTry(failure)) {
            c.Fruitless = brought >= FruitfulBytes ? 0 : c.Fruitless + 1;
            if (c.Fruitless <= FruitlessTries) {
                // A new connection at once after one that brought something, else after a
                // short wait; the file being complete, or a stop, ends the wait.
                c.RetryAt = SteadyTime::now() + FruitlessWait * c.Fruitless;
                return true;
            }
        }
        // A server that cannot give another connection (503, refused, reset) leaves the
        // range to the connections that work; a lying answer ends them all. The last one
        // to fail ends the attempt.
        if (failure.Status != HttpStatus::BadAnswer && run_.Running > 1) {
            if (!run_.Lost)
                run_.Lost = failure;
        } else {
            run_.Stop(PieceRun::Trouble::Http, failure);
        }
        End(c);
        return false;
    }

    PieceRun& run_;
    const HttpSettings& settings_;
    std::vector<std::unique_ptr<Connection>> all_;
    bool anyStarted_ = false;
};

PieceEnd Finish(PieceEnd::Then next, PieceEnd::Fault why = PieceEnd::Fault::None) {
    PieceEnd end;
    end.Next = next;
    end.Why = why;
    return end;
}

PieceEnd StateFailed(const QString& error) {
    PieceEnd end = Finish(PieceEnd::Then::Failed, PieceEnd::Fault::State);
    end.Detail = error;
    return end;
}

// Until the last connection ends: their requests' ends are taken as they come, the state
// file is written anew as soon as the first piece has bytes, then every StateInterval; the
// digest follows the stored prefix, and the stall guard judges all the connections
// together.
void WatchConnections(PieceRun& run, Connections& connections, std::optional<StallWatch>& stall,
                      QString& error) {
    const PieceJob& job = run.Job;
    LockedFile& file = *job.File;
    RunningDigest& digest = *job.Digest;
    std::unique_lock lock(run.Lock);
    connections.Open();
    bool firstNamed = false; // a state naming the first bytes was written
    // A write naming them that failed (a reader holding the file on Windows, say) is tried
    // again soon after, not at the next round.
    std::optional<SteadyTime::time_point> nameAgainAt;
    const auto namingDue = [&] {
        return run.Brought && !firstNamed && (!nameAgainAt || SteadyTime::now() >= *nameAgainAt);
    };
    SteadyTime::time_point nextState = SteadyTime::now() + job.StateInterval;
    while (run.Running > 0) {
        SteadyTime::time_point until = nextState;
        if (const auto retry = connections.NextRetry())
            until = std::min(until, *retry);
        if (nameAgainAt && !firstNamed)
            until = std::min(until, *nameAgainAt);
        // The first bytes are named at once, so a kill soon after the start costs no more
        // than what the pieces brought.
        run.Wake.wait_until(lock, until, [&] { return connections.AnyLanded() || namingDue(); });
        connections.Turn();
        if (run.Running == 0)
            break;
        const bool naming = namingDue();
        if (!naming && SteadyTime::now() < nextState)
            continue;
        nextState = SteadyTime::now() + job.StateInterval;
        const qint64 received = run.Map.StoredBytes();
        const qint64 prefix = run.Map.StoredPrefix();
        const PieceState now = run.Snapshot();
        lock.unlock();
        digest.Reached(prefix);
        const bool stalled = stall && stall->Stalled(received);
        // The state names only bytes that are on the disk: what was stored when it was
        // taken, flushed before it is written. A failed flush leaves the older state.
        const bool written = file.SyncQuietly() && WritePieceState(job.FilePath, now, &error);
        if (naming && written)
            firstNamed = true;
        else if (naming)
            nameAgainAt = SteadyTime::now() + NameAgainAfter;
        lock.lock();
        if (stalled) {
            run.Stop(
                PieceRun::Trouble::Stalled,
                {HttpStatus::TimedOut, 0, QStringLiteral("the body stalled"), HttpCause::Stalled});
            connections.Turn(); // the connections waiting for a range end too
        }
    }
}

// How the pieces ended, once every connection has: the map and the file are this thread's
// alone.
PieceEnd EndOfPieces(PieceRun& run, bool anyConnection, QString& error) {
    using Then = PieceEnd::Then;
    using Fault = PieceEnd::Fault;
    const PieceJob& job = run.Job;
    LockedFile& file = *job.File;
    const auto counted = [&run](PieceEnd end) {
        end.Counted = run.Map.CountedBytes();
        return end;
    };
    if (!anyConnection)
        run.Why = PieceRun::Trouble::Unranged; // no connection could start: one stream
    switch (run.Why) {
    case PieceRun::Trouble::Unranged: {
        // One stream takes over from the stored prefix; past it the file may have gaps.
        PieceEnd end = Finish(Then::OneStream);
        end.Http = run.Http;
        end.From = run.Map.StoredPrefix();
        if (!file.Truncate(end.From))
            return counted(Finish(Then::Failed, Fault::File));
        RemovePieceState(job.FilePath);
        end.Counted = end.From;
        return end;
    }
    case PieceRun::Trouble::Changed: {
        PieceEnd end = Finish(Then::StartOver);
        end.Total = run.StatedTotal;
        return end;
    }
    default:
        break;
    }
    if (run.Map.Complete() && run.Why == PieceRun::Trouble::None)
        return counted(Finish(Then::Completed));
    // What is stored stays for the next attempt, on the disk and in the state file.
    if (run.Why == PieceRun::Trouble::Local || !file.Sync())
        return counted(Finish(Then::Failed, Fault::File));
    if (!WritePieceState(job.FilePath, run.Snapshot(), &error))
        return counted(StateFailed(error));
    PieceEnd end = Finish(Then::Failed, Fault::Http);
    if (run.Why == PieceRun::Trouble::Http || run.Why == PieceRun::Trouble::Stalled) {
        end.Http = run.Http;
        return counted(end);
    }
    if (!(job.Stopping && job.Stopping()) && run.Lost) {
        end.Http = *run.Lost; // every connection failed
        return counted(end);
    }
    return counted(Finish(Then::Paused));
}

} // namespace

PieceEnd FetchPieces(const PieceJob& job) {
    RunningDigest& digest = *job.Digest;
    PieceRun run(job);
    const auto counted = [&run](PieceEnd end) {
        end.Counted = run.Map.CountedBytes();
        return end;
    };

    // The state file comes first: from here on the file may grow past its stored prefix,
    // and without it the next run would take every byte for stored.
    QString error;
    if (!WritePieceState(job.FilePath, run.Snapshot(), &error))
        return counted(StateFailed(error));
    digest.StartAt(0);
    digest.Reached(run.Map.StoredPrefix());

    // The stall guard watches all the connections together: one that stalls while the
    // others flow costs nothing, its range is split off when another frees up.
    std::optional<StallWatch> stall;
    if (job.Settings.Group.StallTime.count() > 0)
        stall.emplace(job.Settings.Group.StallTime, job.Settings.Group.StallBytes,
                      job.Settings.Group.Now);

    // The connections' requests run on the batch's engine, else on one of the file's own.
    HttpSettings settings = job.Settings;
    if (!settings.Group.Engine) {
        EngineOptions options;
        options.MaxHostConnections = std::max(options.MaxHostConnections, job.Connections);
        settings.Group.Engine = std::make_shared<TransferEngine>(
            MakeMediator(settings.Group.Now, settings.Group.Limit), options);
    }
    Connections connections(run, settings);
    WatchConnections(run, connections, stall, error);
    // Every connection has ended: the map and the file are this thread's alone.
    digest.Reached(run.Map.StoredPrefix());
    return EndOfPieces(run, connections.AnyStarted(), error);
}

} // namespace vorn
