// A file fetched over several connections at once, each writing its pieces into the one
// file at their offsets, while the attempt's own thread keeps the state file, the stall
// guard over all of them, and the digest of the stored prefix.
#include "uDFile.h"

#include "uLockedFile.h"
#include "uPieceMap.h"
#include "uRunningDigest.h"

#include <condition_variable>
#include <system_error>
#include <thread>

namespace {

// How often the state file is written while pieces arrive: a kill at any moment fetches
// again at most this long's worth.
constexpr std::chrono::milliseconds StateInterval{200};

// Written bytes are handed to the disk in pieces of this size, as one stream does.
constexpr qint64 WritebackChunk = 16 * 1024 * 1024;

TAttemptEnd Ended(TAttemptResult result) {
    TAttemptEnd end;
    end.Result = result;
    return end;
}

TAttemptEnd Failed(TTaskError error, vorn::HttpOutcome http, QString detail = {}) {
    TAttemptEnd end = Ended(TAttemptResult::Failed);
    end.Error = error;
    end.Http = std::move(http);
    end.Detail = std::move(detail);
    return end;
}

} // namespace

// What the connections of one attempt share.
struct DFile::PieceRun {
    PieceRun(vorn::PieceMap map, qint64 total, QByteArray validator)
        : Map(std::move(map)), Total(total), Validator(std::move(validator)) {}

    // Why the connections stopped before the file was complete, the first that said.
    enum class Trouble { None, Http, Local, Stalled, Unranged, Changed };

    std::mutex Lock; // guards the fields below up to WriteLock
    std::condition_variable Wake;
    vorn::PieceMap Map;
    int Running = 0; // connections not yet ended
    Trouble Why = Trouble::None;
    vorn::HttpOutcome Http;
    qint64 StatedTotal = -1; // Changed: the length the server now states
    // The first connection that failed while others went on, which took over its range.
    std::optional<vorn::HttpOutcome> Lost;

    // One write or read of the file at a time: the file records its errors in itself.
    std::mutex WriteLock;
    const qint64 Total;
    const QByteArray Validator;
    std::atomic<bool> Abort{false}; // every connection stops

    // Records the first trouble and stops every connection. Under Lock.
    void Stop(Trouble why, vorn::HttpOutcome http = {}) {
        if (Why == Trouble::None) {
            Why = why;
            Http = std::move(http);
        }
        Abort = true;
    }
};

// Stores one piece's body at its offsets, never past where the piece stops now.
class DFile::PieceTarget final : public vorn::RangeTarget {
public:
    PieceTarget(DFile& task, PieceRun& run, const vorn::PieceMap::Piece& piece,
                vorn::LockedFile& file, const Handlers& handlers)
        : task_(task), run_(run), id_(piece.Id), offset_(piece.From), compareTo_(piece.CompareTo),
          writebackFrom_(piece.From), file_(file), handlers_(handlers) {}

    // The piece reached where it stops (its end, or a split moved it closer).
    bool Reached() const { return reached_; }
    PieceRun::Trouble Why() const { return why_; }
    qint64 StatedTotal() const { return statedTotal_; }

    bool BodyBegins(const vorn::BodyPlacement& placement) override {
        if (!placement.Ranged) {
            // The whole file instead of the piece: a file that changed (its answer names
            // another version), else a server that ignores ranges.
            const bool changed = !run_.Validator.isEmpty() && !placement.Validator.isEmpty() &&
                                 placement.Validator != run_.Validator;
            statedTotal_ = placement.FileSize;
            return Stop(changed ? PieceRun::Trouble::Changed : PieceRun::Trouble::Unranged);
        }
        if (placement.FileSize >= 0 && placement.FileSize != run_.Total) {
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
        const std::size_t kept = std::size_t(std::clamp<qint64>(end - offset_, 0, qint64(size)));
        {
            std::lock_guard lock(run_.WriteLock);
            if (offset_ < compareTo_) {
                const std::size_t n =
                    std::size_t(std::min<qint64>(compareTo_ - offset_, qint64(kept)));
                const auto same = DFile::MatchesDisk(file_, offset_, data, n, buffer_);
                if (!same)
                    return Stop(PieceRun::Trouble::Local);
                if (!*same)
                    return Stop(PieceRun::Trouble::Changed);
            }
            if (kept > 0 && !file_.WriteAt(offset_, data, kept))
                return Stop(PieceRun::Trouble::Local);
        }
        offset_ += qint64(kept);
        if (offset_ - writebackFrom_ >= WritebackChunk) {
            file_.StartWriteback(writebackFrom_, offset_ - writebackFrom_);
            writebackFrom_ = offset_;
        }
        {
            std::lock_guard lock(run_.Lock);
            run_.Map.Stored(id_, offset_);
            // Under the lock, so the count never goes back between two connections.
            task_.CurrentSize = run_.Map.CountedBytes();
        }
        if (handlers_.WorkingHandler)
            handlers_.WorkingHandler(&task_);
        if (offset_ >= end) {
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

    DFile& task_;
    PieceRun& run_;
    const int id_;
    qint64 offset_;
    const qint64 compareTo_;
    qint64 writebackFrom_;
    vorn::LockedFile& file_;
    const Handlers& handlers_;
    QByteArray buffer_;
    bool reached_ = false;
    PieceRun::Trouble why_ = PieceRun::Trouble::None;
    qint64 statedTotal_ = -1;
};

void DFile::RunPieces(PieceRun& run, std::optional<vorn::PieceMap::Piece> piece,
                      quint64 pauseTicket, const Handlers& handlers,
                      const vorn::HttpSettings& settings, const QString& url,
                      vorn::LockedFile& file) {
    vorn::HttpClient http(settings, [this, &run, pauseTicket] {
        return run.Abort.load() || WillPauseDownloading(pauseTicket);
    });
    for (;;) {
        qint64 end = 0;
        {
            std::lock_guard lock(run.Lock);
            if (!piece && !run.Abort)
                piece = run.Map.Take();
            // Asked up to where the piece stops now: the pieces taken at the start were
            // all split off before any request went out.
            if (piece)
                end = run.Map.EndOf(piece->Id);
        }
        if (!piece)
            break;
        PieceTarget target(*this, run, *piece, file, handlers);
        const vorn::HttpOutcome got =
            http.GetPiece(url, piece->From, end - 1, run.Validator, target);
        std::lock_guard lock(run.Lock);
        run.Map.Release(piece->Id);
        piece.reset();
        if (target.Reached())
            continue;
        if (target.Why() != PieceRun::Trouble::None) {
            run.Stop(target.Why(), got);
            if (run.Why == target.Why())
                run.StatedTotal = target.StatedTotal();
            break;
        }
        if (got.Status == vorn::HttpStatus::Stopped)
            break; // a pause, or another connection's trouble
        const vorn::HttpOutcome failure =
            got.Ok() ? vorn::HttpOutcome{vorn::HttpStatus::Failed, got.ResponseCode,
                                         QStringLiteral("a piece ended early"),
                                         vorn::HttpCause::ShortBody}
                     : got;
        // A server that cannot give another connection (503, refused, reset) leaves the
        // range to the connections that work; a lying answer ends them all. The last one
        // to fail ends the attempt.
        if (failure.Status != vorn::HttpStatus::BadAnswer && run.Running > 1) {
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

DFile::PiecesEnd DFile::FetchPieces(quint64 pauseTicket, const Handlers& handlers,
                                    const vorn::HttpSettings& settings, const QString& url,
                                    vorn::LockedFile& file, vorn::RunningDigest& digest,
                                    qint64 total, const QByteArray& validator,
                                    std::vector<vorn::ByteRange> stored) {
    PiecesEnd result;
    const auto ended = [&result](TAttemptEnd end) {
        result.End = std::move(end);
        return result;
    };
    PieceRun run(vorn::PieceMap(total, std::move(stored), ResumeOverlap), total, validator);
    const auto state = [&run, &url] {
        return vorn::PieceState{run.Total, run.Validator, run.Map.KeptRanges(), url};
    };
    KeptSize = run.Map.CountedBytes();
    StartSize = 0;
    CurrentSize = run.Map.CountedBytes();
    if (WillPauseDownloading(pauseTicket))
        return ended(Ended(TAttemptResult::Paused));

    // The state file comes first: from here on the file may grow past its stored prefix,
    // and without it the next run would take every byte for stored.
    QString error;
    if (!vorn::WritePieceState(FileName, state(), &error))
        return ended(Failed(TTaskError::WriteFailed, {}, error));

    IsDownloading = true;
    DropHashing(); // the file changes now
    {
        std::lock_guard lock(HandlersLock);
        Kept.reset();
    }
    digest.StartAt(0);
    digest.Reached(run.Map.StoredPrefix());
    HttpWorkBegin(handlers);

    // The stall guard watches all the connections together: one that stalls while the
    // others flow costs nothing, its range is split off when another frees up.
    std::optional<vorn::StallWatch> stall;
    if (settings.Group.StallTime.count() > 0)
        stall.emplace(settings.Group.StallTime, settings.Group.StallBytes);

    // Every connection's first piece is split off before any request goes out, so none
    // asks for more than it will fetch.
    std::vector<vorn::PieceMap::Piece> first;
    {
        std::lock_guard lock(run.Lock);
        for (int i = 0; i < Connections; ++i)
            if (const auto piece = run.Map.Take())
                first.push_back(*piece);
    }
    std::vector<std::thread> connections;
    for (const vorn::PieceMap::Piece& piece : first) {
        {
            std::lock_guard lock(run.Lock);
            ++run.Running;
        }
        try {
            connections.emplace_back([&, this, piece] {
                RunPieces(run, piece, pauseTicket, handlers, settings, url, file);
            });
        } catch (const std::system_error&) {
            std::lock_guard lock(run.Lock);
            --run.Running; // fewer connections, as many as the system gives
            run.Map.Release(piece.Id);
        }
    }

    {
        std::unique_lock lock(run.Lock);
        while (run.Running > 0) {
            run.Wake.wait_for(lock, StateInterval);
            if (run.Running == 0)
                break;
            const qint64 received = run.Map.StoredBytes();
            const qint64 prefix = run.Map.StoredPrefix();
            const vorn::PieceState now = state();
            lock.unlock();
            digest.Reached(prefix);
            const bool stalled = stall && stall->Stalled(vorn::StallWatch::Clock::now(), received);
            // The state names only bytes that are on the disk: what was stored when it was
            // taken, flushed before it is written. A failed flush leaves the older state.
            if (file.SyncQuietly())
                vorn::WritePieceState(FileName, now, &error);
            lock.lock();
            if (stalled)
                run.Stop(PieceRun::Trouble::Stalled,
                         {vorn::HttpStatus::TimedOut, 0, QStringLiteral("the body stalled"),
                          vorn::HttpCause::Stalled});
        }
    }
    for (std::thread& t : connections)
        t.join();

    // Every connection has ended: the map and the file are this thread's alone.
    digest.Reached(run.Map.StoredPrefix());
    CurrentSize = run.Map.CountedBytes();
    if (connections.empty())
        run.Why = PieceRun::Trouble::Unranged; // no thread to run a connection: one stream
    switch (run.Why) {
    case PieceRun::Trouble::Unranged: {
        // One stream takes over from the stored prefix; past it the file may have gaps.
        result.Next = PiecesEnd::Then::OneStream;
        result.From = run.Map.StoredPrefix();
        if (!file.Truncate(result.From))
            return ended(WriteFailure(file));
        vorn::RemovePieceState(FileName);
        return result;
    }
    case PieceRun::Trouble::Changed:
        result.Next = PiecesEnd::Then::StartOver;
        result.Total = run.StatedTotal;
        return result;
    default:
        break;
    }
    if (run.Map.Complete() && run.Why == PieceRun::Trouble::None)
        return ended(Ended(TAttemptResult::Completed));
    // What is stored stays for the next attempt, on the disk and in the state file.
    if (run.Why == PieceRun::Trouble::Local)
        return ended(WriteFailure(file));
    if (!file.Sync())
        return ended(WriteFailure(file));
    if (!vorn::WritePieceState(FileName, state(), &error))
        return ended(Failed(TTaskError::WriteFailed, {}, error));
    if (run.Why == PieceRun::Trouble::Http || run.Why == PieceRun::Trouble::Stalled)
        return ended(Failed(TTaskError::Http, run.Http));
    if (!WillPauseDownloading(pauseTicket) && run.Lost)
        return ended(Failed(TTaskError::Http, *run.Lost)); // every connection failed
    return ended(Ended(TAttemptResult::Paused));
}
