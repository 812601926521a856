// The batch's mirrors: which server each file comes from, and the move to another when
// one fails it. Every move is said (ServerChanged): a silent fail-over would hide a
// publisher's broken server from the player and from the publisher.
#include "uDownloadBatch.h"

#include <algorithm>

namespace {

// A sample asks for this many of the file's last bytes, for this long at most on the
// batch's clock; its time counts as this much at least (a clock that did not move, a
// sample that came at once).
constexpr qint64 SampleBytes = 1024 * 1024;
constexpr std::chrono::milliseconds SampleTime{5000};
constexpr std::chrono::milliseconds SampleFloor{100};
// Paces are noted this often; one sample runs at a time in a batch.
constexpr std::chrono::milliseconds PaceStep{500};
constexpr std::size_t SamplesAtOnce = 1;
// A file smaller than this is not worth a move.
constexpr qint64 MoveWorth = 4 * 1024 * 1024;

// Counts a sample's bytes, and ends it once it has enough or its time is out.
class SampleTarget final : public vorn::RangeTarget {
public:
    SampleTarget(vorn::Clock& clock, vorn::TimePoint start) : clock_(clock), start_(start) {}
    qint64 Bytes() const { return bytes_; }
    bool BodyBegins(const vorn::BodyPlacement&) override { return true; }
    bool BodyData(const char*, std::size_t size, qint64) override {
        bytes_ += qint64(size);
        return bytes_ < SampleBytes && clock_.Now() - start_ < SampleTime;
    }

private:
    vorn::Clock& clock_;
    const vorn::TimePoint start_;
    qint64 bytes_ = 0;
};

// The pace of `url` by the bytes [from, to] of it, on a worker; `stop` ends it early.
vorn::PaceReading TakeSample(const QString& url, qint64 from, qint64 to,
                             const vorn::HttpSettings& settings, vorn::Clock& clock,
                             const std::function<bool()>& stop) {
    const vorn::TimePoint start = clock.Now();
    SampleTarget target(clock, start);
    vorn::HttpClient http(settings, [&] { return stop() || clock.Now() - start >= SampleTime; });
    const vorn::HttpOutcome got = http.GetPiece(url, from, to, QByteArray(), target);
    vorn::PaceReading r;
    r.At = clock.Now();
    r.Bytes = target.Bytes();
    r.Over =
        std::max(SampleFloor, std::chrono::duration_cast<std::chrono::milliseconds>(r.At - start));
    r.BytesPerSecond = double(r.Bytes) * 1000.0 / double(r.Over.count());
    // Ended by its own limits, it measured; any other end is a server that does not give.
    r.Down = !got.Ok() && got.Status != vorn::HttpStatus::Stopped &&
             got.Status != vorn::HttpStatus::WriteFailed;
    return r;
}

} // namespace

void TDownloadBatch::ResetServers(const vorn::MirrorSet& set) {
    mirrors_ = set;
    servers_.Reset(set);
    serverOf_.clear();
    failedServers_.clear();
    movedOn_.clear();
    fasterMove_.reset();
    DropPaces();
}

QString TDownloadBatch::ServerOf(const DFile* task) const {
    AssertOwnerThread();
    const auto it = serverOf_.find(task);
    return it == serverOf_.end() || it->second == 0 ? QString() : servers_.Base(it->second);
}

void TDownloadBatch::AimAtServer(DFile* task, bool attempt) {
    if (servers_.Count() < 2 || !servers_.Movable(task->Url()))
        return;
    auto it = serverOf_.find(task);
    const int next = servers_.First();
    // A file's first request goes where the files before it moved for their pace, else
    // where files have failed least lately; so does the first attempt of a file whose
    // server was chosen for its probe, when files moved for their pace since.
    const bool unattempted = it != serverOf_.end() && attempt && it->second != next &&
                             servers_.Faster() == next && !failedServers_.count(task) &&
                             task->LastAttempt().Result == TAttemptResult::NotRun;
    if (it == serverOf_.end() || unattempted) {
        const int from = it == serverOf_.end() ? 0 : it->second;
        serverOf_[task] = next;
        it = serverOf_.find(task);
        if (next != from && fasterMove_ && servers_.Faster() == next) {
            TServerMove move = *fasterMove_;
            move.From = servers_.Base(from);
            move.To = servers_.Base(next);
            move.Why = TServerMoveWhy::FasterForOthers;
            SayMove(task, move);
        } else if (next != 0) {
            SayMove(task,
                    TServerMove{servers_.Base(0), servers_.Base(next), TServerMoveWhy::TriedLess});
        }
    }
    task->SetSourceUrl(it->second == 0 ? QString() : servers_.UrlOn(task->Url(), it->second));
    // Its pace there is measured anew from this attempt on; a small file is not worth it.
    if (!attempt || (task->SizeKnown && task->TotalSize < MoveWorth))
        return;
    paces_.try_emplace(task, servers_.Count(), it->second)
        .first->second.Started(it->second, Clock().Now());
}

TDownloadBatch::ServerTurn TDownloadBatch::FailOver(DFile* task, TServerMoveWhy why) {
    ServerTurn turn;
    if (servers_.Count() < 2 || !servers_.Movable(task->Url()))
        return turn;
    const int from = serverOf_.count(task) ? serverOf_.at(task) : 0;
    // A file that does not match weighs more than a server that could not be reached.
    servers_.Failed(from, why == TServerMoveWhy::DigestMismatch ? 2 : 1);
    std::set<int>& failed = failedServers_[task];
    failed.insert(from);
    std::optional<int> next = servers_.Pick(failed);
    turn.Untried = next.has_value();
    if (!next) {
        // Every server has failed it: the round starts again from the best of them.
        failed.clear();
        next = servers_.Pick({});
    }
    if (next && *next != from) {
        serverOf_[task] = *next;
        turn.Move = TServerMove{servers_.Base(from), servers_.Base(*next), why};
    }
    return turn;
}

void TDownloadBatch::ServedBy(DFile* task) {
    const auto it = serverOf_.find(task);
    if (it != serverOf_.end())
        servers_.Served(it->second);
    failedServers_.erase(task);
    paces_.erase(task);
}

void TDownloadBatch::SayMove(DFile* task, const std::optional<TServerMove>& move) {
    if (move && events_.ServerChanged)
        events_.ServerChanged(task, *move);
}

void TDownloadBatch::DropPaces() {
    ++sampleEra_; // the samples running end, and what they find is not taken
    paces_.clear();
    sampling_.clear();
    movingFaster_.clear();
}

void TDownloadBatch::WatchPaces(vorn::TimePoint now) {
    if (paces_.empty() || now - pacedAt_ < PaceStep)
        return;
    pacedAt_ = now;
    const vorn::PaceRule& rule = options_.Paces;
    for (auto& [task, paces] : paces_) {
        if (!task->IsDownloading || movingFaster_.count(task))
            continue;
        paces.Note(now, task->CurrentSize());
        const qint64 total = task->TotalSize;
        if (!task->SizeKnown || total < MoveWorth)
            continue;
        if (const std::optional<int> to =
                paces.MoveTo(now, std::max<qint64>(0, total - task->CurrentSize()), rule)) {
            // The attempt stops, its bytes kept, and the next goes to the faster server.
            TServerMove move{servers_.Base(paces.Server()), servers_.Base(*to),
                             TServerMoveWhy::Faster};
            move.FromPace = paces.Current(rule)->BytesPerSecond;
            move.ToPace = paces.SampleOf(*to)->BytesPerSecond;
            movingFaster_.emplace(task, std::make_pair(*to, move));
            task->PauseDownloading();
            continue;
        }
        if (sampling_.count(task) || sampling_.size() >= SamplesAtOnce)
            continue;
        const std::vector<int> due = paces.ToSample(now, rule);
        if (!due.empty())
            SamplePace(task, due.front());
    }
}

void TDownloadBatch::SamplePace(DFile* task, int server) {
    sampling_.insert(task);
    const qint64 total = task->TotalSize;
    const qint64 from = std::max<qint64>(0, total - SampleBytes);
    vorn::HttpSettings settings = *task->SharedHttpSettings();
    settings.Group = group_; // the batch's connections and bandwidth
    settings.ReadTimeout =
        std::min<std::chrono::milliseconds>(settings.ReadTimeout, 2 * SampleTime);
    settings.ConnectTimeout =
        std::min<std::chrono::milliseconds>(settings.ConnectTimeout, 2 * SampleTime);
    const quint64 era = sampleEra_;
    RunWorker(TBatchJob::Sample, [this, task, server, url = servers_.UrlOn(task->Url(), server),
                                  from, total, settings, era](bool run) {
        std::optional<vorn::PaceReading> reading;
        if (run)
            reading = TakeSample(url, from, total - 1, settings, Clock(),
                                 [this, era] { return sampleEra_ != era; });
        Post([this, task, server, reading, era] {
            if (era != sampleEra_)
                return; // a halt came meanwhile: what it found is not this start's
            sampling_.erase(task);
            const auto it = paces_.find(task);
            if (reading && it != paces_.end())
                it->second.Sampled(server, *reading);
        });
    });
}

bool TDownloadBatch::TakeFasterMove(DFile* task) {
    const auto it = movingFaster_.find(task);
    if (it == movingFaster_.end())
        return false;
    const auto [to, move] = it->second;
    movingFaster_.erase(it);
    // An attempt that ended otherwise before the stop came (complete, failed) is taken as
    // it ended, where it was.
    if (task->LastAttempt().Result != TAttemptResult::Paused || phase_ != Phase::Transferring)
        return false;
    serverOf_[task] = to;
    servers_.FoundFaster(to);
    fasterMove_ = move;
    // A retry's turn, without its interval: it starts once this attempt's slot is free.
    pendingRetries_.push_back(task);
    SayMove(task, move);
    return true;
}
