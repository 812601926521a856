#include "uPieceTransfer.h"

#include "uLockedFile.h"
#include "uRangeWriter.h"
#include "uRunningDigest.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace vorn {
namespace {

// How long a connection with nothing to take waits before it looks again (a connection
// ending wakes it sooner).
constexpr std::chrono::milliseconds StateInterval{200};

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

// One connection's pieces, `piece` first, on its own thread.
void RunConnection(PieceRun& run, std::optional<PieceMap::Piece> piece) {
    const PieceJob& job = run.Job;
    HttpClient http(job.Settings, [&run] {
        return run.Abort.load() || (run.Job.Stopping && run.Job.Stopping());
    });
    const auto stopping = [&run, &job] { return run.Abort || (job.Stopping && job.Stopping()); };
    int fruitless = 0; // tries in a row that brought less than FruitfulBytes
    for (;;) {
        {
            std::unique_lock lock(run.Lock);
            while (!piece && !stopping()) {
                piece = run.Map.Take();
                if (piece || !run.Map.Busy())
                    break;
                // Nothing to take while others fetch: stay, to take over the range of one
                // that fails (a connection ending wakes the others).
                run.Wake.wait_for(lock, StateInterval);
            }
        }
        if (!piece)
            break;
        PieceTarget target(run, *piece);
        HttpOutcome got;
        // Closed ranges one after the other on the one connection, up to where the piece
        // stops now.
        for (;;) {
            qint64 end = 0;
            {
                std::lock_guard lock(run.Lock);
                end = run.Map.EndOf(piece->Id);
            }
            const qint64 from = target.Offset();
            if (from >= end || target.Reached())
                break;
            got = http.GetPiece(job.Url, from, AskUpTo(from, end) - 1, job.Validator, target);
            if (!got.Ok() || target.Why() != PieceRun::Trouble::None)
                break;
        }
        const qint64 brought = target.Offset() - piece->From;
        std::unique_lock lock(run.Lock);
        const bool reached = target.Offset() >= run.Map.EndOf(piece->Id) || target.Reached();
        run.Map.Release(piece->Id);
        piece.reset();
        run.Wake.notify_all(); // what it leaves is free to take
        if (reached) {
            fruitless = 0;
            continue;
        }
        if (target.Why() == PieceRun::Trouble::Unranged) {
            run.Stop(PieceRun::Trouble::Unranged); // the server ignores ranges
            run.StatedTotal = target.StatedTotal();
            break;
        }
        if (target.Why() != PieceRun::Trouble::None) {
            run.Stop(target.Why(), got);
            if (run.Why == target.Why())
                run.StatedTotal = target.StatedTotal();
            break;
        }
        if (got.Status == HttpStatus::Stopped)
            break; // a pause, or another connection's trouble
        if (got.Status == HttpStatus::BadAnswer && got.Cause == HttpCause::WrongRange) {
            // It serves the file, only not by pieces: one stream takes over.
            run.Stop(PieceRun::Trouble::Unranged, got);
            break;
        }
        const HttpOutcome failure =
            got.Ok() ? HttpOutcome{HttpStatus::Failed, got.ResponseCode,
                                   QStringLiteral("a piece ended early"), HttpCause::ShortBody}
                     : got;
        if (WorthAnotherTry(failure)) {
            fruitless = brought >= FruitfulBytes ? 0 : fruitless + 1;
            if (fruitless <= FruitlessTries) {
                // A new connection at once after one that brought something, else after a
                // short wait; the file being complete, or a stop, ends the wait.
                run.Wake.wait_for(lock, FruitlessWait * fruitless,
                                  [&] { return stopping() || run.Map.Complete(); });
                continue;
            }
        }
        // A server that cannot give another connection (503, refused, reset) leaves the
        // range to the connections that work; a lying answer ends them all. The last one
        // to fail ends the attempt.
        if (failure.Status != HttpStatus::BadAnswer && run.Running > 1) {
            if (!run.Lost)
                run.Lost = failure;
        } else {
            run.Stop(PieceRun::Trouble::Http, failure);
        }
        break;
    }
    std::lock_guard lock(run.Lock);
    --run.Running;
    run.Wake.notify_all();
}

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

// Splits off every connection's first piece before any request goes out, so none asks for
// more than it will fetch, and starts the connections, as many as the system gives threads.
std::vector<std::thread> StartConnections(PieceRun& run) {
    std::vector<PieceMap::Piece> first;
    {
        std::lock_guard lock(run.Lock);
        for (int i = 0; i < run.Job.Connections; ++i)
            if (const auto piece = run.Map.Take())
                first.push_back(*piece);
    }
    std::vector<std::thread> connections;
    for (const PieceMap::Piece& piece : first) {
        {
            std::lock_guard lock(run.Lock);
            ++run.Running;
        }
        try {
            connections.emplace_back([&run, piece] { RunConnection(run, piece); });
        } catch (const std::system_error&) {
            std::lock_guard lock(run.Lock);
            --run.Running; // fewer connections, as many as the system gives
            run.Map.Release(piece.Id);
        }
    }
    return connections;
}

// Until the last connection ends: the state file is written anew as soon as the first
// piece has bytes, then every StateInterval; the digest follows the stored prefix, and the
// stall guard judges all the connections together.
void WatchConnections(PieceRun& run, std::optional<StallWatch>& stall, QString& error) {
    const PieceJob& job = run.Job;
    LockedFile& file = *job.File;
    RunningDigest& digest = *job.Digest;
    std::unique_lock lock(run.Lock);
    bool firstNamed = false; // a state naming the first bytes was written
    while (run.Running > 0) {
        // The first bytes are named at once, so a kill soon after the start costs no more
        // than what the pieces brought.
        run.Wake.wait_for(lock, job.StateInterval,
                          [&] { return run.Running == 0 || (run.Brought && !firstNamed); });
        if (run.Running == 0)
            break;
        const bool naming = run.Brought;
        const qint64 received = run.Map.StoredBytes();
        const qint64 prefix = run.Map.StoredPrefix();
        const PieceState now = run.Snapshot();
        lock.unlock();
        digest.Reached(prefix);
        const bool stalled = stall && stall->Stalled(received);
        // The state names only bytes that are on the disk: what was stored when it was
        // taken, flushed before it is written. A failed flush leaves the older state.
        if (file.SyncQuietly())
            WritePieceState(job.FilePath, now, &error);
        firstNamed = firstNamed || naming; // a failed write is tried again on time
        lock.lock();
        if (stalled) {
            run.Stop(
                PieceRun::Trouble::Stalled,
                {HttpStatus::TimedOut, 0, QStringLiteral("the body stalled"), HttpCause::Stalled});
            run.Wake.notify_all(); // the connections waiting for a range end too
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
        run.Why = PieceRun::Trouble::Unranged; // no thread to run a connection: one stream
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

    std::vector<std::thread> connections = StartConnections(run);
    WatchConnections(run, stall, error);
    for (std::thread& t : connections)
        t.join();
    // Every connection has ended: the map and the file are this thread's alone.
    digest.Reached(run.Map.StoredPrefix());
    return EndOfPieces(run, !connections.empty(), error);
}

} // namespace vorn
