#include "uDownloadBatch.h"

#include "uBatchTasks.h"
#include "uFileNames.h"
#include "uTransferEngine.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QStorageInfo>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace {

// The free space is asked of the system again after this long (a query reads the mount
// table); sooner when the rest to fetch comes near what was free.
constexpr std::chrono::seconds SpaceAnswerFresh{1};

// A group of this many finished files is put on the disk by one flush of their file system
// where it can say whether every write reached the disk, instead of a flush per file
// (which, for small files, costs more than their transfer).
constexpr std::size_t FlushTogetherFrom = 4;

// Without new bytes the owner still hears this often, for its countdowns.
constexpr std::chrono::seconds QuietReport{1};

// The batch joins names to its folder as a folder, however the folder was written.
TBatchOptions WithSaveFolderPath(TBatchOptions options) {
    options.SaveFolder = vorn::SaveFolderPath(options.SaveFolder);
    return options;
}

} // namespace

void vorn::ApplyTransferSettings(const vorn::TransferSettings& settings, TBatchOptions& options) {
    if (settings.MaxBytesPerSecond)
        options.MaxBytesPerSecond = *settings.MaxBytesPerSecond;
    if (settings.MaxTransfers)
        options.MaxTransfers = *settings.MaxTransfers;
    if (settings.MaxConnections)
        options.MaxConnections = *settings.MaxConnections;
    if (settings.StallTime)
        options.StallTime = *settings.StallTime;
    if (settings.StallBytes)
        options.StallBytes = *settings.StallBytes;
}

TDownloadBatch::TDownloadBatch(TBatchOptions options, TBatchEvents events)
    : TDownloadBatch({}, {}, std::move(options), std::move(events)) {}

TDownloadBatch::TDownloadBatch(std::vector<DownloadListEntry> entries,
                               vorn::HttpOutcome listOutcome, TBatchOptions options,
                               TBatchEvents events)
    : options_(WithSaveFolderPath(std::move(options))), events_(std::move(events)),
      owner_(QThread::currentThread()), context_(std::make_unique<QObject>()),
      listOutcome_(std::move(listOutcome)),
      workers_(TransferCap() + std::max(1, options_.ProbesAtOnce) + 2, options_.StartThread) {
    downloads_ = std::make_unique<Schedule>();
    downloads_->RunsIn = Phase::Transferring;
    checks_ = std::make_unique<Schedule>();
    checks_->RunsIn = Phase::Checking;
    for (Schedule* s : {downloads_.get(), checks_.get()})
        s->Timer = Clock().MakeTimer([this, s] {
            if (s == downloads_.get()) { // the ramp lets one more request out
                StartPendingRetry();
                ProbeNext();
            }
            StartNext(*s);
        });
    // Jobs queued while the system gave the pool no thread at all wait for this.
    poolKick_ = Clock().MakeTimer([this] {
        if (workers_.Grow())
            NoteNoThread(false);
        else
            poolKick_->Start(options_.StartSpacing);
    });
    // One share for the whole batch: its small files reuse a few connections instead of
    // opening one each, and each probe's connection serves the transfer after it.
    group_.Share = std::make_shared<vorn::HttpShare>();
    if (options_.MaxBytesPerSecond > 0)
        group_.Limit = std::make_shared<vorn::RateLimit>(double(options_.MaxBytesPerSecond));
    group_.StallTime = options_.StallTime;
    group_.StallBytes = options_.StallBytes;
    // The stall guard goes by the batch's clock, as its retries and spacing do.
    group_.Now = [clock = options_.Clock] { return clock->Now(); };
    // Every request of the batch runs on one engine: one pool of connections, so a
    // transfer reuses the ones its probe and the others opened, and HTTP/2 multiplexes.
    vorn::EngineOptions engine;
    engine.MaxHostConnections = std::max(engine.MaxHostConnections, Connections());
    group_.Engine = std::make_shared<vorn::TransferEngine>(
        vorn::MakeMediator(group_.Now, group_.Limit), engine);
    downloads_->MakeJob = [this](DFile* task, quint64) {
        return vorn::WorkerPool::Job([this, attempt = AttemptJob(task), task](bool run) {
            const bool ended = run && attempt();
            Post([this, task, ended] {
                if (takenOver_.erase(task) && unprobed_.erase(task))
                    progressDirty_ = true; // its attempt asked for its size
                if (ended)
                    OnAttemptEnded(task);
                TransferEnded(); // its place goes to the next file at once
            });
        });
    };
    checks_->MakeJob = [this](DFile* task, quint64 number) {
        const quint64 ticket = task->PauseTicket(); // as for a transfer
        return vorn::WorkerPool::Job([this, task, number, ticket](bool run) {
            if (run)
                task->CheckMD5([this](DFile* f) { Post([this, f] { OnFileChecked(f); }); }, ticket);
            Post([this, number] { WorkerEnded(*checks_, number); });
        });
    };
    ticker_ = Clock().MakeTimer([this] { Tick(); });
    flushTimer_ = Clock().MakeTimer([this] { StartFlushes(); });
    LoadTasks(entries);
}

TDownloadBatch::~TDownloadBatch() {
    AssertOwnerThread();
    ticker_->Stop();
    poolKick_->Stop();
    downloads_->Timer->Stop();
    checks_->Timer->Stop();
    downloads_->Queue.clear();
    checks_->Queue.clear();
    stopListFetch_ = true;
    ++sampleEra_; // a pace sample running ends
    for (auto& task : tasks_)
        task->PauseDownloading();
    DropRetries();
    workers_.JoinAll();
    // A big list's record is read and written again only when something ran since the
    // end of the batch wrote it.
    if (!memoryWritten_)
        RememberVerified();
    tasks_.clear();
    context_.reset(); // reports still queued die here
}

void TDownloadBatch::LoadTasks(const std::vector<DownloadListEntry>& entries) {
    DropRetries();
    retryTimers_.clear();
    serverOf_.clear();
    failedServers_.clear();
    movedOn_.clear();
    DropPaces();
    troubled_.clear();
    tasks_ = MakeDownloadTasks(entries, options_.SaveFolder);
    endedThisStart_.assign(tasks_.size(), false);
    const auto group = std::make_shared<const vorn::TransferGroup>(group_); // one for all
    for (auto& task : tasks_) {
        task->SetClock(Clock());
        task->SetTransferGroup(group);
        task->SetDigestWhileWriting(options_.DigestWhileWriting);
        task->SetFlushLater(unflushed_, options_.MaxUnflushedFiles);
        task->SetConnections(Connections());
        const auto index = indexes_.find(task->Url());
        task->SetChunkIndex(index == indexes_.end()
                                ? std::nullopt
                                : std::optional(vorn::IndexSource{
                                      vorn::IndexUrlFor(index->second.FileUrl),
                                      index->second.HeadDigest, index->second.HeadSize}));
        if (options_.ConfigureTask)
            options_.ConfigureTask(*task);
    }
    RecallDigests();
    NoteKeptFromEarlier();
}

void TDownloadBatch::NoteKeptFromEarlier() {
    TKeptWork kept;
    for (const auto& task : tasks_) {
        // An older version of a file is not continued: it is fetched anew.
        const qint64 bytes =
            task->HasFinished() || changedOnServer_.count(task.get()) ? 0 : task->KeptOnDisk();
        kept.Files += bytes > 0 ? 1 : 0;
        kept.Bytes += bytes;
    }
    keptFromEarlier_ = kept.Files > 0 ? std::optional(kept) : std::nullopt;
}

// Every move between two phases the batch makes, by the event that makes it. A folder
// that cannot be made or a disk without room stops a start at once: Ready when every
// file is complete, else Paused.
constexpr bool TDownloadBatch::IsLegalMove(Phase from, Phase to) {
    using P = Phase;
    constexpr std::pair<P, P> moves[] = {
        {P::Ready, P::LoadingList},           // LoadList
        {P::Ready, P::StartingList},          // start, no list
        {P::Ready, P::Transferring},          // start
        {P::Ready, P::Prompting},             // start, every file complete
        {P::Ready, P::Paused},                // start, no folder or no room
        {P::LoadingList, P::StartingList},    // start
        {P::LoadingList, P::Ready},           // the list arrives
        {P::StartingList, P::LoadingList},    // pause, the fetch goes on
        {P::StartingList, P::Ready},          // pause before a fetch began; no list
        {P::StartingList, P::Transferring},   // the list arrives
        {P::StartingList, P::Prompting},      // the list arrives, every file complete
        {P::StartingList, P::Paused},         // the list arrives, no folder or no room
        {P::Transferring, P::Prompting},      // every file complete, or the rest refused
        {P::Transferring, P::Paused},         // pause; no room
        {P::Transferring, P::Ready},          // pause, every file complete
        {P::Paused, P::Transferring},         // continue
        {P::Paused, P::Prompting},            // continue, every file complete
        {P::Paused, P::Ready},                // another folder; continue, no folder
        {P::Prompting, P::Checking},          // CheckDigests
        {P::Prompting, P::CheckingInstaller}, // SkipCheck, with an installer
        {P::Prompting, P::Ready},             // SkipCheck, without one
        {P::Checking, P::Ready},              // the last check
        {P::CheckingInstaller, P::Ready},     // its check
    };
    if (from == to)
        return true;
    for (const auto& [a, b] : moves)
        if (a == from && b == to)
            return true;
    return false;
}

void TDownloadBatch::EnterPhase(Phase phase) {
    Q_ASSERT_X(IsLegalMove(phase_, phase), "TDownloadBatch",
               "a move between phases that the table lacks");
    const TBatchState before = State();
    phase_ = phase;
    const TBatchState state = State();
    if (state == TBatchState::Downloading || state == TBatchState::Checking) {
        if (!ticker_->IsActive())
            ticker_->Start(options_.ProgressInterval);
    } else {
        ticker_->Stop();
    }
    if (state != before && events_.StateChanged)
        events_.StateChanged(state);
}

void TDownloadBatch::Stop(TBatchProblem problem, Phase phase) {
    problem_ = problem;
    EnterPhase(phase);
    if (events_.CannotProgress)
        events_.CannotProgress(problem);
}

// ---------------------------------------------------------------------------------------
// Progress: the meter's sums, and the ticker that reports them to the front ends.

void TDownloadBatch::ComputeSums() {
    // Kept from one sum to the next: a big list's would be allocated, and its pages mapped,
    // a few times a second.
    std::vector<TFileProgress>& files = sums_;
    files.clear();
    files.reserve(tasks_.size());
    for (const auto& task : tasks_)
        files.push_back({task->SizeKnown ? task->TotalSize.load() : -1, task->CurrentSize(),
                         task->HasFinished(), unprobed_.count(task.get()) > 0});
    // Full only once nothing can still take a file back: a check as it arrived may delete
    // it, a flush may fail.
    meter_.Sum(files, !tasks_.empty() && AllFinished() && !WorkOwed());
}

void TDownloadBatch::Tick() {
    ticker_->Start(options_.ProgressInterval);
    const bool dirty = progressDirty_.exchange(false);
    const vorn::TimePoint now = Clock().Now();
    if (dirty)
        ComputeSums();
    const bool countMoved = State() == TBatchState::Downloading && meter_.Sample(now);
    if (phase_ == Phase::Transferring)
        WatchPaces(now);
    if (phase_ == Phase::StartingList)
        return; // no list yet, nothing to count
    if (dirty || countMoved || now - lastReport_ >= QuietReport) {
        lastReport_ = now;
        if (events_.ProgressChanged)
            events_.ProgressChanged();
    }
}

// ---------------------------------------------------------------------------------------
// The list.

void TDownloadBatch::LoadList() {
    AssertOwnerThread();
    if (phase_ != Phase::Ready || !tasks_.empty())
        return;
    EnterPhase(Phase::LoadingList);
    FetchList();
}

void TDownloadBatch::FetchList() {
    const QString url = options_.ListUrl;
    vorn::HttpSettings settings = options_.ListSettings;
    settings.Group.Share = group_.Share; // the probes after it reuse its connection
    settings.Group.Engine = group_.Engine;
    const auto keys = options_.PublisherKeys;
    const QString serials = options_.ListSerialsPath;
    if (url.isEmpty()) {
        DownloadListResult none;
        none.Outcome = {vorn::HttpStatus::Failed, 0, QStringLiteral("no list address")};
        ListArrived(std::move(none));
        return;
    }
    // Dropped before it ran (a pause while it waited for a worker), the fetch never
    // happened: nothing arrives.
    RunWorker(TBatchJob::List, [this, url, settings, keys, serials](bool run) {
        if (!run)
            return;
        DownloadListResult result = FetchDownloadList(
            url, settings, [this] { return stopListFetch_.load(); }, keys, serials);
        Post([this, result = std::move(result)]() mutable { ListArrived(std::move(result)); });
    });
}

void TDownloadBatch::ListArrived(DownloadListResult result) {
    const bool start = phase_ == Phase::StartingList;
    listOutcome_ = result.Outcome;
    listSignature_ = result.Signature;
    listSignatureUnanswered_ = result.SignatureUnanswered;
    listMalformed_ = std::move(result.Malformed);
    mirrorsRefused_ = result.MirrorsRefused;
    mirrorsProblem_ = result.MirrorsProblem;
    ResetServers(result.Mirrors);
    indexes_.clear();
    for (const vorn::IndexManifestEntry& e : result.Indexes)
        indexes_.emplace(e.FileUrl, e);
    indexesProblem_ = result.IndexesProblem;
    if (result.Outcome.Ok())
        LoadTasks(result.Entries);
    if (!start) {
        EnterPhase(Phase::Ready);
        if (events_.ListLoaded)
            events_.ListLoaded();
        return;
    }
    if (events_.ListLoaded)
        events_.ListLoaded();
    const bool refused = result.Signature != vorn::SignatureVerdict::NotChecked &&
                         result.Signature != vorn::SignatureVerdict::Valid;
    if (!result.Outcome.Ok())
        Stop(refused ? TBatchProblem::ListSignature : TBatchProblem::NoList, Phase::Ready);
    else
        BeginTransfers();
}

// ---------------------------------------------------------------------------------------
// Downloads.

void TDownloadBatch::StartDownloading() {
    AssertOwnerThread();
    switch (phase_) {
    case Phase::LoadingList:
        problem_ = TBatchProblem::None;
        EnterPhase(Phase::StartingList); // the fetch under way serves this start
        return;
    case Phase::Ready:
    case Phase::Paused:
        break;
    default:
        return;
    }
    problem_ = TBatchProblem::None;
    bytesShort_ = 0;
    givenUp_.clear();
    endedThisStart_.assign(tasks_.size(), false);
    fetchedAgain_.clear();
    if (tasks_.empty()) {
        EnterPhase(Phase::StartingList);
        FetchList();
    } else {
        BeginTransfers();
    }
}

bool TDownloadBatch::PrepareFolder() const {
    const QString& folder = options_.SaveFolder;
    if (folder.isEmpty())
        return true; // names are relative to the current folder
    return QDir().mkpath(folder) && QFileInfo(folder).isWritable();
}

void TDownloadBatch::BeginTransfers() {
    keptFromEarlier_.reset(); // a start counts them in its progress
    if (!PrepareFolder()) {
        Stop(TBatchProblem::FolderNotWritable, AllFinished() ? Phase::Ready : Phase::Paused);
        return;
    }
    // A check that the last pause stopped may still be ending, and it may have deleted its
    // file: what is left to fetch is known once it has said so.
    if (WorkOwed()) {
        EnterPhase(Phase::Transferring);
        beginAfterChecks_ = true;
        return;
    }
    meter_.StartOver();
    JudgeRememberedDigests();
    downloads_->Queue.clear();
    for (auto& task : tasks_) {
        if (!task->HasFinished()) {
            task->ForgetProbe(); // this start asks the server anew, once
            downloads_->Queue.push_back(task.get());
            arrivalChecks_.erase(task.get()); // a failed check is fetched again
        }
    }
    if (downloads_->Queue.empty()) {
        CompleteDownloads(); // nothing left to fetch
        return;
    }
    if (!RoomForTheRest())
        return;
    // Made before any file of this start is opened, so its word covers their writes.
    fileSystemFlush_ = std::make_shared<vorn::FileSystemFlush>(options_.SaveFolder);
    EnterPhase(Phase::Transferring);
    rampFrom_ = Clock().Now();
    ProbeSizes();
    StartTransfers();
}

// The sizes of the unfinished files are asked for at the start, a few at a time beside the
// transfers, so the bar knows the batch early; each attempt then uses its task's answer
// instead of a HEAD of its own. A transfer waits for its own probe only while that probe
// is out, and that for a few seconds at most: a silent server holds up that file, not
// the others. One whose probe has not gone out yet asks for itself.
void TDownloadBatch::ProbeSizes() {
    probeQueue_.clear();
    unprobed_.clear();
    takenOver_.clear();
    for (auto& task : tasks_) {
        if (!task->HasFinished() && task->HasSafeFileName()) {
            probeQueue_.push_back(task.get());
            unprobed_.insert(task.get());
        }
    }
    ProbeNext();
}

// Probes go out first within the requests allowed, up to ProbesAtOnce: a size learnt
// early serves the bar, and spares its transfer the round trip.
void TDownloadBatch::ProbeNext() {
    while (phase_ == Phase::Transferring && !probeQueue_.empty() &&
           probesOut_ < std::max(1, options_.ProbesAtOnce) &&
           probesOut_ + transfers_ < RequestsAllowed(probeQueue_.front())) {
        DFile* task = probeQueue_.front();
        probeQueue_.pop_front();
        if (!unprobed_.count(task) || takenOver_.count(task))
            continue; // its transfer asks for itself
        ++probesOut_;
        probing_.insert(task);
        AimAtServer(task, false);
        const auto limit = options_.ProbeTimeLimit;
        RunWorker(TBatchJob::Probe, [this, task, limit](bool run) {
            if (run) {
                task->ProbeSize(limit);
                progressDirty_ = true;
            }
            Post([this, task] { ProbeEnded(task); });
        });
    }
    if (!probeQueue_.empty() && probesOut_ < std::max(1, options_.ProbesAtOnce))
        AwaitRamp();
}

void TDownloadBatch::ProbeEnded(DFile* task) {
    --probesOut_;
    if (const auto it = probing_.find(task); it != probing_.end())
        probing_.erase(it);
    // A file no longer asked about counts in the sums from now on; the worker's own mark
    // may have been taken by a tick that ran before this.
    if (unprobed_.erase(task))
        progressDirty_ = true;
    if (phase_ != Phase::Transferring)
        return;
    if (!RoomForTheRest(task))
        return;
    ProbeNext();
    if (downloads_->TurnWaiting)
        StartTransfers();
}

// Is there room for the rest of the files whose sizes are known? Said before their first
// byte, and again as sizes come in; without room the batch pauses.
bool TDownloadBatch::RoomForTheRest(const DFile* sized) {
    const vorn::TimePoint now = Clock().Now();
    const auto plenty = [&](qint64 remaining) {
        return knownAvailable_ >= 0 && remaining <= knownAvailable_ / 2 &&
               now - availableAsked_ < SpaceAnswerFresh;
    };
    // What is left only shrinks as files arrive: the last sum and the size just learned
    // bound it, so a probe's end need not sum a big list's every file again.
    if (sized && remainingBound_ >= 0) {
        if (!sized->HasFinished() && sized->TotalSize > 0)
            remainingBound_ += std::max<qint64>(0, sized->TotalSize - sized->CurrentSize());
        if (plenty(remainingBound_))
            return true;
    }
    qint64 remaining = 0;
    for (const auto& task : tasks_)
        if (!task->HasFinished() && task->TotalSize > 0)
            remaining += std::max<qint64>(0, task->TotalSize - task->CurrentSize());
    remainingBound_ = remaining;
    if (plenty(remaining))
        return true;
    const QString& folder = options_.SaveFolder;
    const QStorageInfo storage(folder.isEmpty() ? QDir::currentPath() : folder);
    const qint64 available = storage.isValid() ? storage.bytesAvailable() : -1;
    knownAvailable_ = available;
    availableAsked_ = now;
    if (available < 0 || remaining <= available)
        return true;
    bytesShort_ = remaining - available;
    HaltTransfers();
    Stop(TBatchProblem::DiskFull, Phase::Paused);
    return false;
}

void TDownloadBatch::StartNext(Schedule& s) {
    if (&s == downloads_.get()) {
        StartTransfers();
        return;
    }
    if (phase_ != s.RunsIn || s.Queue.empty())
        return;
    DFile* task = s.Queue.front();
    s.Queue.pop_front();
    const quint64 number = ++s.Started;
    RunWorker(TBatchJob::Check, s.MakeJob(task, number));
    if (!s.Queue.empty())
        s.Timer->Start(options_.StartSpacing);
}

void TDownloadBatch::StartTransfers() {
    Schedule& s = *downloads_;
    s.TurnWaiting = false;
    // The engine opens as many connections to a host as the ramp allows requests (a large
    // file's pieces may take more): past that, transfers share the connections open.
    if (group_.Engine)
        group_.Engine->SetMaxHostConnections(std::max(Connections(), RequestsAllowed(nullptr)));
    while (phase_ == s.RunsIn && !s.Queue.empty()) {
        // The first file whose probe is not out; there are at most ProbesAtOnce of those.
        std::size_t at = 0;
        while (at < s.Queue.size() && probing_.count(s.Queue[at]))
            ++at;
        if (!SlotFree(at < s.Queue.size() ? s.Queue[at] : nullptr)) {
            s.TurnWaiting = true;
            AwaitRamp();
            return;
        }
        if (at == s.Queue.size()) {
            s.TurnWaiting = true; // a probe's end brings the next turn
            return;
        }
        DFile* task = s.Queue[at];
        s.Queue.erase(s.Queue.begin() + std::ptrdiff_t(at));
        // Its probe, if still to go, is its attempt's own HEAD now.
        if (unprobed_.count(task))
            takenOver_.insert(task);
        const quint64 number = ++s.Started;
        ++transfers_;
        RunWorker(TBatchJob::Attempt, s.MakeJob(task, number));
    }
}

int TDownloadBatch::RequestsAllowed(const DFile* next) const {
    const int most = TransferCap() + std::max(1, options_.ProbesAtOnce);
    // Over TLS the engine multiplexes the requests on one connection where the server
    // offers it (ALPN), and otherwise opens no more connections than the ramp allows
    // (SetMaxHostConnections), the others waiting for one: no burst either way.
    if (next && next->SourceUrl().startsWith(QLatin1String("https:"), Qt::CaseInsensitive))
        return most;
    const auto spacing = std::max(options_.StartSpacing, std::chrono::milliseconds(1));
    const auto steps = (Clock().Now() - rampFrom_) / spacing;
    return int(std::min<qint64>(most, std::max(1, options_.FirstRequests) + qint64(steps)));
}

std::optional<vorn::TimePoint> TDownloadBatch::NextRequestAllowed() const {
    if (RequestsAllowed(nullptr) >= TransferCap() + std::max(1, options_.ProbesAtOnce))
        return std::nullopt;
    const auto spacing = std::max(options_.StartSpacing, std::chrono::milliseconds(1));
    const auto steps = (Clock().Now() - rampFrom_) / spacing;
    return rampFrom_ + (steps + 1) * spacing;
}

void TDownloadBatch::AwaitRamp() {
    const auto next = NextRequestAllowed();
    if (!next || downloads_->Timer->IsActive())
        return;
    downloads_->Timer->Start(
        std::max(std::chrono::milliseconds(1),
                 std::chrono::ceil<std::chrono::milliseconds>(*next - Clock().Now())));
}

void TDownloadBatch::WorkerEnded(Schedule& s, quint64 number) {
    // The worker started last has ended: the next one need not wait out the spacing.
    if (number == s.Started && !s.Queue.empty()) {
        s.Timer->Stop();
        StartNext(s);
    }
}

std::function<bool()> TDownloadBatch::AttemptJob(DFile* task) {
    // The pause ticket is taken here, when the worker is started: a pause that comes
    // before the worker first runs still stops its attempt.
    const quint64 ticket = task->PauseTicket();
    AimAtServer(task, true);
    return [this, task, ticket] {
        bool ended = false;
        task->StartDownloading([this](DFile*) { progressDirty_ = true; },
                               [this](DFile*) { progressDirty_ = true; },
                               [this, &ended](DFile*) {
                                   progressDirty_ = true;
                                   ended = true;
                               },
                               {}, ticket);
        return ended;
    };
}

void TDownloadBatch::ArmRetry(DFile* task, std::optional<std::chrono::milliseconds> after) {
    const auto interval = after.value_or(options_.RetryInterval);
    const vorn::TimePoint at = Clock().Now() + interval;
    // A task's timer is made at its first retry: a big list's files mostly need none.
    std::unique_ptr<vorn::ClockTimer>& timer = retryTimers_[task];
    if (!timer)
        timer = Clock().MakeTimer([this, task] {
            retryTimers_.at(task)->Stop();
            if (phase_ != Phase::Transferring)
                return;
            pendingRetries_.push_back(task);
            StartPendingRetry();
        });
    timer->Start(interval);
    retryDue_[task] = at;
}

// A retry is an attempt like the first: under MaxTransfers it waits for a slot, and
// retries that wait get a slot before the next file's turn does.
void TDownloadBatch::StartPendingRetry() {
    if (phase_ == Phase::Transferring && !pendingRetries_.empty() &&
        !SlotFree(pendingRetries_.front()))
        AwaitRamp();
    while (phase_ == Phase::Transferring && !pendingRetries_.empty() &&
           SlotFree(pendingRetries_.front())) {
        DFile* task = pendingRetries_.front();
        pendingRetries_.pop_front();
        ++transfers_;
        RunWorker(TBatchJob::Attempt, [this, attempt = AttemptJob(task), task](bool run) {
            const bool ended = run && attempt();
            Post([this, task, ended] {
                if (ended)
                    OnAttemptEnded(task);
                TransferEnded();
            });
        });
    }
}

void TDownloadBatch::TransferEnded() {
    --transfers_;
    StartFlushes();
    if (phase_ != Phase::Transferring)
        return;
    StartPendingRetry();
    ProbeNext();
    if (downloads_->TurnWaiting)
        StartTransfers();
    SettleTransfers();
}

// Every retry to come is called off (a halt, the batch's end): the tasks say so too.
void TDownloadBatch::DropRetries() {
    pendingRetries_.clear();
    for (auto& task : tasks_) {
        const auto timer = retryTimers_.find(task.get());
        if (timer != retryTimers_.end())
            timer->second->Stop();
    }
    retryDue_.clear();
}

void TDownloadBatch::PauseDownloading() {
    AssertOwnerThread();
    switch (phase_) {
    case Phase::StartingList:
        // A list under way still arrives, and waits for a start; one that waits for the
        // thread the system refused is not fetched.
        if (workers_.Workers() == 0)
            workers_.DropQueued();
        EnterPhase(IsBusy() ? Phase::LoadingList : Phase::Ready);
        return;
    case Phase::Transferring:
        break;
    default:
        return;
    }
    HaltTransfers();
    ComputeSums();
    EnterPhase(AllFinished() || tasks_.empty() ? Phase::Ready : Phase::Paused);
    StartFlushes(); // no transfer is left to go beside
    if (events_.ProgressChanged)
        events_.ProgressChanged();
}

// Stops every start to come, every probe to come, every attempt and pending retry.
void TDownloadBatch::HaltTransfers() {
    beginAfterChecks_ = false;
    downloads_->Queue.clear();
    downloads_->Timer->Stop();
    downloads_->TurnWaiting = false;
    probeQueue_.clear();
    unprobed_.clear(); // the probes still out are counted until they end
    takenOver_.clear();
    for (auto& task : tasks_)
        task->PauseDownloading();
    workers_.DropQueued(); // attempts and probes that have not begun never will
    DropRetries();
    DropPaces();
}

void TDownloadBatch::OnAttemptEnded(DFile* curFile) {
    // A completed file still to be flushed is checked once it is on the disk.
    const bool flushing = curFile->FlushPending();
    if (flushing)
        QueueFlush(curFile);
    NoteAttemptEnd(curFile);
    if (phase_ != Phase::Transferring)
        return;
    if (options_.CheckEachFile && curFile->HasFinished() && !flushing)
        CheckOnArrival(curFile);
    SettleTransfers();
}

void TDownloadBatch::NoteAttemptEnd(DFile* curFile) {
    if (TakeFasterMove(curFile))
        return; // neither a failure nor a pause: the file goes on, from there
    const TAttemptEnd end = curFile->LastAttempt();
    ServerTurn turn;
    movedOn_.erase(curFile);  // the attempt on the server it moved to has ended
    retryDue_.erase(curFile); // the retry it waited for, if any, has run
    if (end.Result == TAttemptResult::Failed) {
        const int failures = ++failures_[curFile];
        const bool retry = end.WorthRetrying && phase_ == Phase::Transferring;
        if (retry && end.Error == TTaskError::Http)
            turn = FailOver(curFile, TServerMoveWhy::AttemptFailed);
        // A server that has not failed this file is asked at once, whatever the limit:
        // the limit counts the retries once every server has failed it.
        if (turn.Move && turn.Untried) {
            ArmRetry(curFile, std::chrono::milliseconds(0));
            movedOn_.insert(curFile);
        }
        // Its first failure is not a retry: the limit counts the retries after it.
        else if (options_.RetryLimit && failures > *options_.RetryLimit)
            givenUp_.insert(curFile);
        else if (retry)
            ArmRetry(curFile);
    } else {
        failures_.erase(curFile);
        if (curFile->HasFinished())
            ServedBy(curFile);
    }
    EndedThisStart(*curFile) = true;
    if (end.Result == TAttemptResult::Failed && !(turn.Move && turn.Untried))
        troubled_.insert(curFile);
    else
        troubled_.erase(curFile);
    movingAtOnce_ = turn.Move && turn.Untried ? curFile : nullptr;
    if (events_.AttemptEnded)
        events_.AttemptEnded(curFile);
    movingAtOnce_ = nullptr;
    SayMove(curFile, turn.Move);
}

void TDownloadBatch::QueueFlush(DFile* task) {
    ++flushesPending_;
    if (flushQueue_.empty())
        flushWaitingSince_ = Clock().Now();
    flushQueue_.push_back(task);
    StartFlushes();
}

// One group at a time, on one worker: every file waiting, once half the files the tasks
// may leave open wait, once no transfer runs (nothing left to go beside, and the end
// waits), or once the first has waited FlushWait (a long transfer must not hold them).
void TDownloadBatch::StartFlushes() {
    if (flushRunning_ || flushQueue_.empty())
        return;
    const auto enough = std::size_t(std::max(1, options_.MaxUnflushedFiles / 2));
    const auto waited = Clock().Now() - flushWaitingSince_;
    if (flushQueue_.size() < enough && transfers_ > 0 && phase_ == Phase::Transferring &&
        waited < options_.FlushWait) {
        if (!flushTimer_->IsActive())
            flushTimer_->Start(
                std::chrono::ceil<std::chrono::milliseconds>(options_.FlushWait - waited));
        return;
    }
    flushTimer_->Stop();
    flushRunning_ = true;
    RunWorker(TBatchJob::Flush, [this, group = std::exchange(flushQueue_, {}),
                                 together = fileSystemFlush_](bool run) {
        if (!run) {
            // Dropped by a pause: they wait again, first (the files wait on the disk's
            // word, not on a start); at the batch's end each task flushes its own.
            Post([this, group] {
                flushRunning_ = false;
                if (flushQueue_.empty())
                    flushWaitingSince_ = Clock().Now();
                flushQueue_.insert(flushQueue_.begin(), group.begin(), group.end());
                StartFlushes();
            });
            return;
        }
        // A failed flush of the whole file system names no file: each is flushed on its
        // own then, and for the rest of the start (that failure is said only once).
        const bool whole = group.size() >= FlushTogetherFrom && together && together->Flush();
        vorn::FileSystemFlush* onDisk = whole ? together.get() : nullptr;
        std::vector<std::optional<TAttemptEnd>> failed;
        for (DFile* task : group)
            failed.push_back(task->FlushKept(onDisk));
        Post([this, group, failed] {
            flushRunning_ = false;
            for (std::size_t i = 0; i < group.size(); ++i)
                FlushEnded(group[i], failed[i]);
            StartFlushes();
        });
    });
}

void TDownloadBatch::FlushEnded(DFile* task, const std::optional<TAttemptEnd>& failed) {
    --flushesPending_;
    if (failed) {
        // It failed after all: taken back here, on the owner's thread, then counted, said
        // and retried like any failure.
        task->FailAfterAll(*failed);
        NoteAttemptEnd(task);
    } else if (phase_ == Phase::Transferring && options_.CheckEachFile && task->HasFinished())
        CheckOnArrival(task);
    AfterOwedWork();
}

void TDownloadBatch::AfterOwedWork() {
    if (beginAfterChecks_ && !WorkOwed() && phase_ == Phase::Transferring) {
        beginAfterChecks_ = false;
        BeginTransfers();
        return;
    }
    SettleTransfers();
}

void TDownloadBatch::SettleTransfers() {
    // A check still running may delete its file, a flush may fail: the end waits for
    // their word. So it does for every attempt's: a worker marks its file finished before
    // its end reaches this thread, and that end queues the file's check.
    if (phase_ != Phase::Transferring || WorkOwed() || transfers_ > 0)
        return;
    const bool allDone = std::all_of(tasks_.begin(), tasks_.end(), [this](const auto& t) {
        return t->HasFinished() || FailedOnArrival(*t);
    });
    if (allDone)
        CompleteDownloads();
    else
        CheckProgressPossible();
}

// The digest kept as the file was written makes this check cheap, and it runs on a worker
// because settling that digest may wait for the bytes a resumed file kept to be read.
void TDownloadBatch::CheckOnArrival(DFile* task) {
    ++arrivalPending_;
    const quint64 ticket = task->PauseTicket(); // a pause stops it, as it stops a transfer
    const bool mayFetchAgain = !fetchedAgain_.count(task);
    const auto limit = options_.ProbeTimeLimit;
    RunWorker(TBatchJob::Check, [this, task, ticket, mayFetchAgain, limit](bool run) {
        bool reported = false;
        if (run)
            task->CheckMD5([&reported](DFile*) { reported = true; }, ticket);
        // Bytes that do not match may be those of a file the server replaced while they
        // came: whether it names the file otherwise now.
        if (reported && mayFetchAgain && !task->CheckMD5Result && !task->CheckFoundNoFile &&
            !task->ValidatorChanged())
            task->ProbeSize(limit);
        Post([this, task, reported] { ArrivalCheckEnded(task, reported); });
    });
}

void TDownloadBatch::ArrivalCheckEnded(DFile* task, bool reported) {
    --arrivalPending_;
    // Stopped by a pause, the file stays unchecked: the end's check reads it.
    if (reported) {
        arrivalChecks_[task] = task->CheckMD5Result;
        // Bytes that fail their digest came from a server that serves other bytes: the
        // file is fetched afresh from one that has not failed it, if there is one.
        ServerTurn turn;
        if (!task->CheckMD5Result && !task->CheckFoundNoFile && phase_ == Phase::Transferring)
            turn = FailOver(task, TServerMoveWhy::DigestMismatch);
        // A file that changed on the server while it came is fetched once more from there
        // before its mismatch counts; a server it can move to has not failed it yet.
        if (!task->CheckMD5Result && !task->CheckFoundNoFile && phase_ == Phase::Transferring &&
            !turn.Move && task->ValidatorChanged() && fetchedAgain_.insert(task).second) {
            task->ForgetValidators();
            const QString server =
                ServerOf(task).isEmpty()
                    ? QUrl(task->SourceUrl())
                          .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                          .toString()
                    : ServerOf(task);
            turn.Move = TServerMove{server, server, TServerMoveWhy::ChangedOnServer};
            turn.Untried = true;
        }
        if (events_.ArrivalChecked)
            events_.ArrivalChecked(task);
        SayMove(task, turn.Move);
        if (turn.Move && turn.Untried) {
            arrivalChecks_.erase(task);
            pendingRetries_.push_back(task);
            StartPendingRetry();
        }
    }
    AfterOwedWork();
}

void TDownloadBatch::CompleteDownloads() {
    // A file may go after it completed (deleted, its folder made anew): it is fetched
    // again, so every file is said to be downloaded only while it is there, whole.
    std::vector<DFile*> gone;
    for (auto& task : tasks_) {
        const QFileInfo onDisk(task->FileName);
        const bool whole =
            onDisk.isFile() && (!task->SizeKnown || onDisk.size() == task->TotalSize);
        if (task->HasFinished() && !whole) {
            task->Unfinish(onDisk.isFile() ? onDisk.size() : 0);
            arrivalChecks_.erase(task.get()); // what was checked is not there any more
            gone.push_back(task.get());
        }
    }
    if (!gone.empty()) {
        if (phase_ != Phase::Transferring) {
            BeginTransfers(); // a start that found nothing left to fetch
            return;
        }
        downloads_->Queue.insert(downloads_->Queue.end(), gone.begin(), gone.end());
        StartNext(*downloads_);
        return;
    }
    ComputeSums();
    EnterPhase(Phase::Prompting);
    if (events_.ProgressChanged)
        events_.ProgressChanged();
    if (repairing_) {
        CheckDigests(); // the player asked for the check this repair is part of
        return;
    }
    if (events_.DownloadsComplete)
        events_.DownloadsComplete();
}

// Every unfinished file is refused for good (its name can never be saved, or it ran out
// of retries): the batch ends without them, and the front end is asked, as for a whole
// batch, whether to check the files that are complete. A file still retrying keeps it going.
void TDownloadBatch::CheckProgressPossible() {
    if (!downloads_->Queue.empty())
        return;
    // Only what this start's attempts said counts: a file refused by the last start is
    // tried again first (a file out of retries may complete this time).
    for (const auto& task : tasks_)
        if (!task->HasFinished() && !FailedOnArrival(*task) &&
            (!EndedThisStart(*task) || !IsGivenUp(*task)))
            return;
    ComputeSums();
    EnterPhase(Phase::Prompting);
    if (events_.ProgressChanged)
        events_.ProgressChanged();
    if (events_.CannotProgress)
        events_.CannotProgress(TBatchProblem::None);
}

bool TDownloadBatch::SaveFolderChanged(const QString& folder) {
    AssertOwnerThread();
    if (FolderLocked() || IsBusy())
        return false;
    options_.SaveFolder = vorn::SaveFolderPath(folder);
    memoryWritten_ = false;
    problem_ = TBatchProblem::None; // the old folder's
    for (auto& task : tasks_)
        task->ResetSaveFilePath(options_.SaveFolder); // unfinished there, nothing counted
    RecallDigests();
    failures_.clear();
    givenUp_.clear();
    endedThisStart_.assign(tasks_.size(), false);
    fetchedAgain_.clear();
    arrivalChecks_.clear();
    meter_.ForgetShare();
    ComputeSums();
    NoteKeptFromEarlier(); // the new folder's
    if (phase_ == Phase::Paused)
        EnterPhase(Phase::Ready);
    return true;
}
