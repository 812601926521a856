#include "uDFile.h"

#include "MD5.h"
#include "uFileNames.h"
#include "uFilePlan.h"
#include "uIniFile.h"
#include "uLockedFile.h"
#include "uPieceMap.h"
#include "uPieceTransfer.h"
#include "uRangeWriter.h"
#include "uRunningDigest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace {

// A finished file's digest may finish beside the next transfer while at most this many
// helpers hash (its own included): beyond, the attempt finishes it before it ends.
constexpr int HashersInTheBackground = 2;

// The extension starts at the last "." that comes after the last separator.
bool HasExeExtension(const QString& fileName) {
#ifdef Q_OS_WIN
    static const QString Stops = QStringLiteral(".\\/:");
#else
    static const QString Stops = QStringLiteral("./");
#endif
    for (qsizetype i = fileName.size() - 1; i >= 0; --i) {
        if (Stops.contains(fileName[i])) {
            return fileName[i] == QLatin1Char('.') &&
                   fileName.mid(i).toLower() == QLatin1String(".exe");
        }
    }
    return false;
}

TTaskError LocalErrorOf(const vorn::LockedFile& file, bool opening) {
    using Fault = vorn::LockedFile::Fault;
    switch (file.ErrorFault()) {
    case Fault::NotRegular:
        return TTaskError::NotRegularFile;
    case Fault::InUse:
        return TTaskError::FileBusy;
    case Fault::DiskFull:
        return TTaskError::DiskFull;
    case Fault::NoAccess:
        return opening ? TTaskError::FolderNotWritable : TTaskError::WriteFailed;
    case Fault::BadName:
        // No retry can shorten the name or change its characters: given up at once.
        return opening ? TTaskError::NameRefused : TTaskError::WriteFailed;
    default:
        return opening ? TTaskError::CannotOpen : TTaskError::WriteFailed;
    }
}

// The form a list's digest takes: 32 lower-case hexadecimal digits.
bool IsLowerHexDigest(const QString& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                      (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
           });
}

TAttemptEnd Ended(TAttemptResult result) {
    TAttemptEnd end;
    end.Result = result;
    return end;
}

TAttemptEnd Failed(TTaskError error, QString detail = {}) {
    TAttemptEnd end = Ended(TAttemptResult::Failed);
    end.Error = error;
    end.Detail = std::move(detail);
    return end;
}

TAttemptEnd FailedHttp(vorn::HttpOutcome outcome) {
    TAttemptEnd end = Failed(TTaskError::Http);
    end.Http = std::move(outcome);
    return end;
}

TAttemptEnd FailedLocal(const vorn::LockedFile& file, bool opening) {
    return Failed(LocalErrorOf(file, opening), file.ErrorString());
}

} // namespace

// Stores the body of the attempt's GET in the task's file and reports progress. It
// never writes past the file's length (the HEAD's, else the one the answer states), and
// it compares the re-fetched overlap with the bytes on disk before overwriting them.
class DFile::AttemptTarget final : public vorn::RangeTarget {
public:
    enum class Problem { None, Stale, Resized, NoLength, Overrun, Local };

    // `total`: the file's length as known before the request; -1 when the answer must
    // tell it.
    AttemptTarget(DFile& task, const Handlers& handlers, vorn::LockedFile& file,
                  vorn::RunningDigest& digest, qint64 requestedFrom, qint64 onDisk, qint64 total)
        : task_(task), handlers_(handlers), file_(file), digest_(digest),
          requestedFrom_(requestedFrom), compareUntil_(onDisk), total_(total),
          writer_(file, requestedFrom, onDisk) {}

    Problem Trouble() const { return problem_; }
    // The file's length: the one given, or the one the answer stated; -1 when unknown.
    qint64 Total() const { return total_; }
    // The length the server gave in its answer, when it differs from what was known
    // (Resized), or when a 416 stated it; -1 otherwise.
    qint64 StatedTotal() const { return statedTotal_; }

    bool BodyBegins(const vorn::BodyPlacement& placement) override {
        task_.NoteValidator(placement.Validator);
        const qint64 offset = placement.Offset;
        if (total_ < 0) {
            // Without a length from HEAD the answer states it: a 206's total, or a whole
            // file's length. A body of unknown end could be cut anywhere unnoticed.
            if (placement.FileSize < 0)
                return Stop(Problem::NoLength);
            total_ = placement.FileSize;
            task_.NoteTotal(total_);
        } else if (placement.Ranged && placement.FileSize >= 0 && placement.FileSize != total_) {
            // The file changed on the server since its length was asked for: the bytes
            // on disk belong to the old one. From 0 they are simply overwritten.
            statedTotal_ = placement.FileSize;
            if (requestedFrom_ > 0)
                return Stop(Problem::Resized);
            digest_.StartAt(0);
            if (!file_.Truncate(0))
                return Stop(Problem::Local);
            compareUntil_ = 0;
            total_ = placement.FileSize;
            task_.NoteTotal(total_);
        }
        if (offset != requestedFrom_) {
            // The server sent the whole file instead of the range: start the file over,
            // so no byte lands at the wrong place.
            digest_.StartAt(0);
            if (!file_.Truncate(0))
                return Stop(Problem::Local);
            compareUntil_ = 0;
            task_.StartSize = offset;
            task_.KeptSize = 0;
            task_.Current = offset;
        }
        if (placement.Length >= 0 && offset + placement.Length > total_)
            return Stop(Problem::Overrun);
        writer_.Restart(offset, compareUntil_);
        task_.HttpWorkBegin(handlers_);
        return true;
    }

    void RangeBeyondEnd(qint64 fileSize) override { statedTotal_ = fileSize; }

    bool BodyData(const char* data, std::size_t size, qint64 countSoFar) override {
        // The overlap is bytes the previous attempt stored: they differ only when the
        // server's file changed since, and then the whole partial file is stale.
        switch (writer_.Compare(data, size)) {
        case vorn::RangeWriter::Overlap::Unreadable:
            return Stop(Problem::Local);
        case vorn::RangeWriter::Overlap::Differs:
            return Stop(Problem::Stale);
        case vorn::RangeWriter::Overlap::Same:
            break;
        }
        const qint64 at = writer_.Offset();
        const std::size_t kept = std::size_t(std::clamp<qint64>(total_ - at, 0, qint64(size)));
        if (!writer_.Write(data, kept))
            return Stop(Problem::Local);
        digest_.Written(at, data, kept);
        writer_.HandToDisk();
        if (kept < size) {
            task_.HttpWork(handlers_, countSoFar - qint64(size - kept));
            return Stop(Problem::Overrun);
        }
        task_.HttpWork(handlers_, countSoFar);
        return true;
    }

private:
    bool Stop(Problem problem) {
        problem_ = problem;
        return false;
    }

    DFile& task_;
    const Handlers& handlers_;
    vorn::LockedFile& file_;
    vorn::RunningDigest& digest_;
    qint64 requestedFrom_;
    qint64 compareUntil_;
    qint64 total_;
    qint64 statedTotal_ = -1;
    vorn::RangeWriter writer_;
    Problem problem_ = Problem::None;
};

DFile::DFile(QString saveFolder)
    : Owner(QThread::currentThread()), TaskClock(&vorn::SteadyClock()),
      Folder(vorn::SaveFolderPath(saveFolder)) {}

DFile::~DFile() {
    ShuttingDown = true;
    ++PauseRequests;
    DropHashing();
    FlushKept(); // a file said to be complete is on the disk
}

void DFile::NoteTotal(qint64 total) {
    TotalSize = total;
    SizeKnown = total >= 0; // after the size, so a reader that sees it sees the size
}

void DFile::AssertTaskThread() const {
    Q_ASSERT_X(QThread::currentThread() == Owner, "DFile",
               "called off the thread that owns the task");
}

QString DFile::BuildFileName(const QString& folder, const QString& url) const {
    // A URL carries a space or a Chinese character only percent-encoded: the name the
    // publisher meant is the decoded one. One that does not decode keeps its text (and
    // is refused).
    const auto name = vorn::SavedFileName(url);
    const QString& last = name ? *name : vorn::LastUrlSegment(url);
    // Exactly as long as it is: a big list holds one per file.
    QString path;
    path.reserve(folder.size() + last.size());
    return path.append(folder).append(last);
}

void DFile::InitializeAll(int downloadIndex, const QString& downloadFilePath,
                          const QString& downloadFileMD5) {
    DownloadInd = downloadIndex;
    DownloadUrl = downloadFilePath.toUtf8();
    // Kept as its 16 bytes: a big list holds one per file.
    ListedDigestValid = IsLowerHexDigest(downloadFileMD5);
    if (ListedDigestValid) {
        const QByteArray bytes = QByteArray::fromHex(downloadFileMD5.toLatin1());
        std::copy(bytes.begin(), bytes.end(), ListedDigest.begin());
    }
    FileName = BuildFileName(Folder, downloadFilePath);
    vorn::NameFault fault = vorn::NameFault::None;
    vorn::SavedFileName(downloadFilePath, &fault);
    NameProblem = fault == vorn::NameFault::None ? TTaskError::None : TTaskError::NameRefused;
    IsExecutableFile = HasExeExtension(FileName);
    Finished = false;
    IsDownloading = false;
    TotalSize = 0;
    SizeKnown = false;
    Current = 0;
    StartSize = 0;
    KeptSize = 0;
}

void DFile::ResetSaveFilePath(const QString& folder) {
    AssertTaskThread();
    Finished = false;
    Current = 0; // what the old folder holds counts for nothing here
    Folder = vorn::SaveFolderPath(folder);
    FileName = BuildFileName(Folder, Url());
    DropHashing();
    std::lock_guard lock(HandlersLock);
    Kept.reset();
}

void DFile::Unfinish(std::optional<qint64> have) {
    AssertTaskThread();
    Finished = false;
    if (have)
        Current = *have;
}

TAttemptEnd DFile::LastAttempt() const {
    std::lock_guard lock(HandlersLock);
    return LastDetail ? *LastDetail : Ended(LastResult);
}

void DFile::KeepEnd(const TAttemptEnd& end) {
    LastResult = end.Result;
    const vorn::HttpOutcome none;
    const bool plain = end.Error == TTaskError::None && end.Http.Status == none.Status &&
                       end.Http.ResponseCode == none.ResponseCode && end.Http.Message.isEmpty() &&
                       end.Http.Cause == none.Cause && end.Detail.isEmpty() && !end.WorthRetrying &&
                       !end.OneStream;
    if (plain)
        LastDetail.reset();
    else
        LastDetail = std::make_unique<TAttemptEnd>(end);
}

DFile::Aside& DFile::MakeAside() {
    if (!Extra)
        Extra = std::make_unique<Aside>();
    return *Extra;
}

bool DFile::IsListedDigest(const TMD5Digest& digest) const {
    return ListedDigestValid && digest == ListedDigest;
}

QString DFile::ListedHex() const {
    return ListedDigestValid ? DigestToHex(ListedDigest).toLower() : QString();
}

void DFile::SetSourceUrl(const QString& url) {
    std::lock_guard lock(HandlersLock);
    if (Extra || !url.isEmpty())
        MakeAside().Source = url;
}

QString DFile::SourceUrl() const {
    std::lock_guard lock(HandlersLock);
    return !Extra || Extra->Source.isEmpty() ? Url() : Extra->Source;
}

void DFile::NoteValidator(const QByteArray& validator) {
    if (validator.isEmpty())
        return;
    std::lock_guard lock(HandlersLock);
    // Only ever compared: its hash stands for it (0 is none), as a big list holds one per file.
    const std::size_t hash = qHash(validator, 0) | 1;
    if (SeenValidator == 0)
        SeenValidator = hash;
    else if (hash != SeenValidator)
        ValidatorMoved = true;
}

void DFile::ForgetValidators() {
    std::lock_guard lock(HandlersLock);
    SeenValidator = 0;
    ValidatorMoved = false;
}

void DFile::SetClock(vorn::Clock& clock) {
    AssertTaskThread();
    TaskClock = &clock;
}

void DFile::SetHttpSettings(const vorn::HttpSettings& settings) {
    SetHttpSettings(std::make_shared<const vorn::HttpSettings>(settings));
}

void DFile::SetHttpSettings(std::shared_ptr<const vorn::HttpSettings> settings) {
    std::lock_guard lock(HandlersLock);
    HttpSettings = std::move(settings);
}

std::shared_ptr<const vorn::HttpSettings> DFile::SharedHttpSettings() const {
    std::lock_guard lock(HandlersLock);
    return HttpSettings ? HttpSettings : std::make_shared<const vorn::HttpSettings>();
}

void DFile::SetTransferGroup(const vorn::TransferGroup& group) {
    SetTransferGroup(std::make_shared<const vorn::TransferGroup>(group));
}

void DFile::SetTransferGroup(std::shared_ptr<const vorn::TransferGroup> group) {
    std::lock_guard lock(HandlersLock);
    Group = std::move(group);
}

std::optional<QString> DFile::KeptDigestHex() const {
    SettleDigest({});
    std::lock_guard lock(HandlersLock);
    if (!Kept)
        return std::nullopt;
    return DigestToHex(Kept->Digest);
}

std::optional<QString> DFile::UnchangedDigestHex(const std::function<bool()>& stop) const {
    SettleDigest(stop);
    std::optional<vorn::KeptDigest> kept;
    {
        std::lock_guard lock(HandlersLock);
        kept = Kept;
    }
    if (!kept || vorn::FileIdentity::At(FileName) != kept->Identity)
        return std::nullopt;
    return DigestToHex(kept->Digest);
}

void DFile::RememberDigest(const vorn::KeptDigest& kept) {
    AssertTaskThread();
    std::lock_guard lock(HandlersLock);
    Kept = kept;
}

std::optional<vorn::KeptDigest> DFile::VerifiedDigest() const {
    std::optional<vorn::KeptDigest> kept;
    {
        std::lock_guard lock(HandlersLock);
        kept = Kept;
    }
    if (!kept || !HasSafeFileName() || !IsListedDigest(kept->Digest) ||
        vorn::FileIdentity::At(FileName) != kept->Identity)
        return std::nullopt;
    return kept;
}

DFile::TKeptVerdict DFile::JudgeKept() const {
    std::optional<vorn::KeptDigest> kept;
    {
        std::lock_guard lock(HandlersLock);
        kept = Kept;
    }
    if (!kept || !HasSafeFileName() || vorn::FileIdentity::At(FileName) != kept->Identity)
        return TKeptVerdict::Unknown;
    return IsListedDigest(kept->Digest) ? TKeptVerdict::Complete : TKeptVerdict::Changed;
}

void DFile::TakeKeptVerdict(TKeptVerdict verdict) {
    AssertTaskThread();
    if (verdict == TKeptVerdict::Complete) {
        const qint64 size = QFileInfo(FileName).size();
        TotalSize = size;
        SizeKnown = true;
        Current = size;
        Finished = true;
        std::lock_guard lock(HandlersLock);
        KeepEnd(Ended(TAttemptResult::NothingToFetch)); // as a HEAD would have found it
    } else if (verdict == TKeptVerdict::Changed) {
        // As a failed check does: the bytes are another version's; only an update from the
        // index keeps those the new version shares.
        // The space check counts what the file may still grow by, not its whole length.
        qint64 kept = 0;
        if (HasChunkIndex()) {
            UpdateWanted = true;
            kept = std::max<qint64>(0, QFileInfo(FileName).size());
        } else {
            QFile::remove(FileName);
            vorn::RemovePieceState(FileName);
        }
        DropHashing();
        Finished = false;
        Current = kept;
        std::lock_guard lock(HandlersLock);
        Kept.reset();
    }
}

void DFile::SettleDigest(const std::function<bool()>& stop) const {
    std::lock_guard lock(DiskLock);
    if (!Hashed)
        return;
    const auto hash = Hashed->Digest->Finish(Hashed->Length, stop);
    // The helper read the file as the attempt left it, or the digest is not kept.
    if (hash && Hashed->Digest->ReadIdentity() == Hashed->Identity) {
        std::lock_guard kept(HandlersLock);
        Kept = vorn::KeptDigest{*hash, Hashed->Identity};
    }
    Hashed.reset();
}

void DFile::DropHashing() {
    std::lock_guard lock(DiskLock);
    Hashed.reset();
}

void DFile::StartDownloading(TDownloadEvent WorkBegin, TDownloadEvent Working,
                             TDownloadEvent WorkEnd, TDownloadEvent WorkErr,
                             std::optional<quint64> pauseTicket) {
    const quint64 ticket = pauseTicket.value_or(PauseRequests.load());
    RunAttempt(ticket,
               {std::move(WorkBegin), std::move(Working), std::move(WorkEnd), std::move(WorkErr)});
}

bool DFile::WillPauseDownloading(quint64 pauseTicket) const {
    return PauseRequests.load() != pauseTicket || ShuttingDown.load();
}

void DFile::PauseDownloading() {
    AssertTaskThread();
    ++PauseRequests;
}

// What one attempt carries from one step to the next: the server's word on the file, the
// open file and what it holds, its digest, and how the transfer ended so far.
struct DFile::AttemptRun {
    AttemptRun(quint64 pauseTicket, const Handlers& events, const vorn::HttpSettings& settings,
               vorn::HttpClient& http, QString url)
        : PauseTicket(pauseTicket), Events(events), Settings(settings), Http(http),
          Url(std::move(url)) {}

    quint64 PauseTicket;
    const Handlers& Events;
    const vorn::HttpSettings& Settings;
    vorn::HttpClient& Http;
    QString Url;
    qint64 Total = -1;
    QByteArray Validator; // what the answer about the length named the file's version by
    vorn::LockedFile File;
    qint64 OnDisk = 0;
    std::unique_ptr<vorn::RunningDigest> Digest;
    std::optional<vorn::HttpOutcome>* OneStreamFound = nullptr; // what the attempt found
    TAttemptEnd End = Ended(TAttemptResult::NothingToFetch);
    bool OneStream = true; // the one stream still has to run
    bool ByPieces = false; // the pieces completed the file
};

TAttemptEnd DFile::Attempt(quint64 pauseTicket, const Handlers& handlers,
                           const vorn::HttpSettings& settings,
                           std::optional<vorn::HttpOutcome>& oneStream) {
    if (NameProblem != TTaskError::None)
        return Failed(NameProblem);
    FlushKept(); // the last attempt's file, still open and locked, is let go first
    {
        std::lock_guard lock(HandlersLock);
        if (Extra)
            Extra->UpdatePlan.reset(); // said anew by this attempt's update, if it makes one
    }

    vorn::HttpClient http(settings,
                          [this, pauseTicket] { return WillPauseDownloading(pauseTicket); });
    AttemptRun run(pauseTicket, handlers, settings, http, SourceUrl());
    run.OneStreamFound = &oneStream;
    if (auto failed = AskLength(run))
        return *failed;

    // A file this attempt creates must receive a byte (or be the whole, empty file) to
    // stay: a failure or a pause before that leaves no empty file under the real name.
    // One that was already there is kept whatever happens.
    const bool creating = !vorn::FileIdentity::At(FileName).has_value();
    vorn::LockedFile& file = run.File;
    if (!file.Open(FileName, vorn::LockedFile::Mode::WriteExclusive))
        return FailedLocal(file, true);
    struct EmptyFileGuard {
        AttemptRun& Run;
        const QString& Name;
        bool Armed;
        ~EmptyFileGuard() {
            Run.Digest.reset(); // done with the file before it may go
            if (Armed && Run.File.RemoveIfEmpty(Name))
                vorn::RemovePieceState(Name);
        }
    } emptyFile{run, FileName, creating};
    run.OnDisk = file.Size();
    if (run.OnDisk < 0)
        return FailedLocal(file, true);
    if (auto updated = UpdateFromIndex(run))
        return *updated;
    // A state file says which ranges of the file are stored; without one, its bytes are
    // its first ones, as one stream writes them.
    vorn::FileOnDisk disk;
    disk.Size = run.OnDisk;
    disk.State = vorn::ReadPieceState(FileName, &disk.StateUnreadable);
    vorn::ServerWord server{run.Total, run.Validator, run.Url, true};
    {
        std::lock_guard lock(HandlersLock);
        server.RangesHonoured = !Extra || Extra->OneStreamSource != run.Url;
    }
    const vorn::FilePlan plan = vorn::PlanFile(disk, server, Connections, ResumeOverlap);
    if (plan.CutTo) {
        run.OnDisk = *plan.CutTo;
        if (!file.Truncate(run.OnDisk))
            return FailedLocal(file, false);
        vorn::RemovePieceState(FileName);
    }
    StartSize = run.OnDisk;
    KeptSize = run.OnDisk;
    Current = run.OnDisk;

    // The digest follows the bytes as they are written, so the check need not read the
    // file again; a kept part of the file is hashed from the disk once, beside the GET.
    run.Digest = std::make_unique<vorn::RunningDigest>(file, FileName, DigestWhileWriting);
    if (plan.ByPieces)
        if (auto ended = FetchByPieces(run, plan))
            return *ended;
    if (auto ended = FetchOneStream(run))
        return *ended;
    return EndAttempt(run, emptyFile.Armed);
}

void DFile::SetChunkIndex(std::optional<vorn::IndexSource> index) {
    AssertTaskThread();
    IndexRefused = false;
    std::lock_guard lock(HandlersLock);
    if (!index && !Extra)
        return;
    Aside& aside = MakeAside();
    aside.Index = std::move(index);
    aside.UpdatePlan.reset();
    if (aside.Empty())
        Extra.reset();
}

void DFile::ForgoUpdate() {
    AssertTaskThread();
    if (!UpdateWanted.exchange(false))
        return;
    QFile::remove(FileName);
    vorn::RemovePieceState(FileName);
    QFile::remove(vorn::UpdateStatePath(FileName));
    Current = 0;
}

bool DFile::HasChunkIndex() const {
    std::lock_guard lock(HandlersLock);
    return Extra && Extra->Index.has_value();
}

std::optional<vorn::UpdateFigures> DFile::PlannedUpdate() const {
    std::lock_guard lock(HandlersLock);
    return Extra ? Extra->UpdatePlan : std::nullopt;
}

std::optional<TAttemptEnd> DFile::UpdateFromIndex(AttemptRun& run) {
    std::optional<vorn::IndexSource> index;
    {
        std::lock_guard lock(HandlersLock);
        if (Extra)
            index = Extra->Index;
    }
    const bool unfinished = QFileInfo::exists(vorn::UpdateStatePath(FileName));
    if (unfinished && (!index || IndexRefused)) {
        // An update left unfinished that no index goes on with: the file is neither
        // version, so none of its bytes is kept.
        if (!run.File.Truncate(0))
            return FailedLocal(run.File, false);
        QFile::remove(vorn::UpdateStatePath(FileName));
        run.OnDisk = 0;
        return std::nullopt;
    }
    // A file fetched by pieces goes on by its state file; a file as long as the list's is
    // updated only when it is known to be another version.
    if (!index || IndexRefused || run.Total <= 0 || run.OnDisk == 0 ||
        QFileInfo::exists(vorn::PieceStatePath(FileName)) ||
        !(UpdateWanted || unfinished || run.OnDisk != run.Total))
        return std::nullopt;
    const Handlers& handlers = run.Events;
    vorn::LockedFile& file = run.File;
    if (WillPauseDownloading(run.PauseTicket))
        return Ended(TAttemptResult::Paused);
    IsDownloading = true;
    DropHashing(); // the file changes now
    {
        std::lock_guard lock(HandlersLock);
        Kept.reset();
    }
    vorn::UpdateJob job;
    job.FileUrl = run.Url;
    job.FilePath = FileName;
    job.File = &file;
    job.Index = *index;
    job.Total = run.Total;
    job.ListedMD5 = ListedHex();
    job.Stopping = [this, ticket = run.PauseTicket] { return WillPauseDownloading(ticket); };
    job.Planned = [this](const vorn::UpdateFigures& figures) {
        std::lock_guard lock(HandlersLock);
        MakeAside().UpdatePlan = figures;
    };
    job.Progress = [this, &handlers](qint64 done) {
        Current = done;
        if (handlers.WorkingHandler)
            handlers.WorkingHandler(this);
    };
    StartSize = 0;
    KeptSize = 0;
    Current = 0;
    HttpWorkBegin(handlers);
    const vorn::UpdateEnd got = vorn::UpdateInPlace(job, run.Http);
    switch (got.Next) {
    case vorn::UpdateEnd::Then::Completed: {
        UpdateWanted = false;
        Current = run.Total;
        if (!file.IsStillAt(FileName))
            return Failed(TTaskError::FileMoved);
        // The update read the whole file for its digest: it is kept with what the file is.
        if (const auto identity = vorn::FileIdentity::Of(file.Handle())) {
            std::lock_guard lock(HandlersLock);
            Kept = vorn::KeptDigest{got.MD5, *identity};
        }
        return Ended(TAttemptResult::Completed);
    }
    case vorn::UpdateEnd::Then::Paused:
        return Ended(TAttemptResult::Paused);
    case vorn::UpdateEnd::Then::Failed:
        switch (got.Why) {
        case vorn::UpdateEnd::Fault::Http:
            return FailedHttp(got.Http);
        case vorn::UpdateEnd::Fault::File:
            return FailedLocal(file, false);
        case vorn::UpdateEnd::Fault::DiskFull:
            return Failed(TTaskError::DiskFull, got.Detail);
        case vorn::UpdateEnd::Fault::State:
        case vorn::UpdateEnd::Fault::None:
            return Failed(TTaskError::WriteFailed, got.Detail);
        }
        return Failed(TTaskError::WriteFailed, got.Detail);
    case vorn::UpdateEnd::Then::WholeFile:
        break;
    }
    // The index cannot make this file: it is fetched whole, as without one, and its bytes
    // are checked against the list's digest as ever.
    IndexRefused = true;
    UpdateWanted = false;
    {
        std::lock_guard lock(HandlersLock);
        if (Extra)
            Extra->UpdatePlan.reset();
    }
    if (!file.Truncate(0))
        return FailedLocal(file, false);
    QFile::remove(vorn::UpdateStatePath(FileName));
    run.OnDisk = 0;
    Current = 0;
    return std::nullopt;
}

std::optional<TAttemptEnd> DFile::AskLength(AttemptRun& run) {
    std::optional<qint64> probed;
    {
        std::lock_guard lock(HandlersLock);
        // However old, the probe's answer stands for its start: a file that changed on
        // the server since then is caught by the resume's overlap, the validator and the
        // digest, and a second HEAD would only cost a round trip. Another server (a
        // mirror's URL) names its own version.
        if (Probed && (Probed->Url.isEmpty() ? Url() : Probed->Url) == run.Url) {
            probed = Probed->Length;
            run.Validator = Probed->Validator;
        }
    }
    if (probed) {
        run.Total = *probed;
    } else {
        const auto head = run.Http.Head(run.Url);
        if (!head.Outcome.Ok() && !vorn::LengthLeftToGet(head.Outcome))
            return FailedHttp(head.Outcome);
        run.Total = head.Outcome.Ok() ? head.ContentLength : -1;
        run.Validator = head.Validator;
    }
    NoteTotal(run.Total);
    NoteValidator(run.Validator);
    return std::nullopt;
}

std::optional<TAttemptEnd> DFile::FetchByPieces(AttemptRun& run, const vorn::FilePlan& plan) {
    const quint64 pauseTicket = run.PauseTicket;
    const Handlers& handlers = run.Events;
    vorn::LockedFile& file = run.File;
    if (WillPauseDownloading(pauseTicket))
        return Ended(TAttemptResult::Paused);
    IsDownloading = true;
    DropHashing(); // the file changes now
    {
        std::lock_guard lock(HandlersLock);
        Kept.reset();
    }
    vorn::PieceJob job;
    job.Url = run.Url;
    job.FilePath = FileName;
    job.File = &file;
    job.Digest = run.Digest.get();
    job.Total = run.Total;
    job.Validator = run.Validator;
    job.Stored = plan.Present;
    job.Overlap = ResumeOverlap;
    job.Connections = plan.Connections;
    job.Settings = run.Settings;
    job.Stopping = [this, pauseTicket] { return WillPauseDownloading(pauseTicket); };
    job.Progress = [this, &handlers](qint64 counted) {
        Current = counted;
        if (handlers.WorkingHandler)
            handlers.WorkingHandler(this);
    };
    // What a resume counts as there from the start: the overlaps it fetches again too.
    const qint64 counted = vorn::PieceMap(run.Total, job.Stored, ResumeOverlap).CountedBytes();
    StartSize = 0;
    KeptSize = counted;
    Current = counted;
    HttpWorkBegin(handlers);
    const vorn::PieceEnd got = vorn::FetchPieces(job);
    Current = got.Counted;
    switch (got.Next) {
    case vorn::PieceEnd::Then::Completed:
        run.End = Ended(TAttemptResult::Completed);
        run.OneStream = false;
        run.ByPieces = true;
        break;
    case vorn::PieceEnd::Then::Paused:
        return Ended(TAttemptResult::Paused);
    case vorn::PieceEnd::Then::Failed:
        if (got.Why == vorn::PieceEnd::Fault::File)
            return FailedLocal(file, false);
        if (got.Why == vorn::PieceEnd::Fault::State)
            return Failed(TTaskError::WriteFailed, got.Detail);
        return FailedHttp(got.Http);
    case vorn::PieceEnd::Then::OneStream: {
        run.OnDisk = got.From;
        *run.OneStreamFound = got.Http;
        std::lock_guard lock(HandlersLock);
        MakeAside().OneStreamSource = run.Url;
        break;
    }
    case vorn::PieceEnd::Then::StartOver:
        ValidatorMoved = true; // the server answered for another version of the file
        if (!file.Truncate(0))
            return FailedLocal(file, false);
        vorn::RemovePieceState(FileName);
        run.OnDisk = 0;
        if (got.Total >= 0) { // else the length asked for still stands
            run.Total = got.Total;
            NoteTotal(run.Total);
        }
        break;
    }
    return std::nullopt;
}

std::optional<TAttemptEnd> DFile::FetchOneStream(AttemptRun& run) {
    const quint64 pauseTicket = run.PauseTicket;
    const Handlers& handlers = run.Events;
    vorn::LockedFile& file = run.File;
    // A second pass starts the file over, once the first has shown that the server's
    // file is not the one on disk.
    for (int pass = 0; run.OneStream && (run.Total < 0 || run.OnDisk < run.Total); ++pass) {
        const qint64 from = run.OnDisk >= ResumeOverlap ? run.OnDisk - ResumeOverlap : 0;
        StartSize = from;
        KeptSize = run.OnDisk;
        Current = run.OnDisk;
        if (WillPauseDownloading(pauseTicket))
            return Ended(TAttemptResult::Paused); // paused while probing

        IsDownloading = true;
        DropHashing(); // the file changes now
        {
            std::lock_guard lock(HandlersLock);
            Kept.reset();
        }
        run.Digest->StartAt(from);
        AttemptTarget target(*this, handlers, file, *run.Digest, from, run.OnDisk, run.Total);
        const vorn::HttpOutcome got = run.Http.GetRange(run.Url, from, target);
        run.Total = target.Total();
        std::optional<qint64> startOver; // with this length, -1 when unknown
        switch (target.Trouble()) {
        case AttemptTarget::Problem::Stale:
            startOver = run.Total;
            break;
        case AttemptTarget::Problem::Resized:
            startOver = target.StatedTotal();
            break;
        default:
            break;
        }
        const qint64 stated = target.StatedTotal();
        if (got.ResponseCode == 416 && stated >= 0 && stated <= from) {
            // The range starts at or past the end of the server's file.
            if (run.Total < 0 || stated == run.Total) {
                run.Total = stated; // the file on disk already holds all of it
                NoteTotal(run.Total);
                StartSize = run.OnDisk;
                Current = run.OnDisk;
                break;
            }
            startOver = stated; // the file shrank on the server
        }
        if (startOver && pass == 0) {
            if (!file.Truncate(0))
                return FailedLocal(file, false);
            run.OnDisk = 0;
            run.Total = *startOver;
            NoteTotal(run.Total);
            continue;
        }
        switch (target.Trouble()) {
        case AttemptTarget::Problem::Local:
            return FailedLocal(file, false);
        case AttemptTarget::Problem::Overrun:
            return FailedHttp(
                {vorn::HttpStatus::BadAnswer, got.ResponseCode,
                 QStringLiteral("the body runs past the announced %1 bytes").arg(run.Total)});
        case AttemptTarget::Problem::Stale:
        case AttemptTarget::Problem::Resized:
            return FailedHttp({vorn::HttpStatus::BadAnswer, got.ResponseCode,
                               QStringLiteral("the file changed while it was fetched")});
        case AttemptTarget::Problem::NoLength:
            return FailedHttp({vorn::HttpStatus::BadAnswer, got.ResponseCode,
                               QStringLiteral("the server states no length for the file")});
        case AttemptTarget::Problem::None:
            break;
        }
        if (got.Status == vorn::HttpStatus::Stopped)
            run.End = Ended(TAttemptResult::Paused);
        else if (!got.Ok())
            return FailedHttp(got);
        else
            run.End = Ended(TAttemptResult::Completed);
        break;
    }
    return std::nullopt;
}

TAttemptEnd DFile::EndAttempt(AttemptRun& run, bool& removeIfEmpty) {
    const quint64 pauseTicket = run.PauseTicket;
    vorn::LockedFile& file = run.File;
    const qint64 current = Current;
    // A length of 0 describes an empty file, which is complete once it exists.
    const bool complete = run.End.Result != TAttemptResult::Paused &&
                          ((run.Total > 0 && current >= run.Total) || run.Total == 0);
    if (complete) {
        removeIfEmpty = false; // an empty file of length 0 is the whole file
        // The file must still be where the player will look for it, and on the disk.
        if (!file.IsStillAt(FileName))
            return Failed(TTaskError::FileMoved);
        // Flushed here, or by FlushKept beside the next transfer (a batch says nothing is
        // on the disk before every flush has ended); here when the disk lags behind so
        // far that the files left open would run the process out of handles.
        const bool later = FlushHeld && FlushHeld->fetch_add(1) < FlushHeldMost;
        if (FlushHeld && !later)
            --*FlushHeld;
        if (!later && !file.Sync())
            return FailedLocal(file, false);
        // Kept with what the file is now: a later change to it makes the check read it.
        const auto identity = vorn::FileIdentity::Of(file.Handle());
        if (run.End.Result == TAttemptResult::Completed && identity) {
            if (run.Digest->Pipelined() &&
                vorn::RunningDigest::HelpersRunning() <= HashersInTheBackground) {
                // The helper finishes beside the next file's transfer; the check waits
                // for it if it comes first.
                run.Digest->Close(run.Total);
                auto hashing = std::make_unique<Hashing>();
                hashing->Digest = std::move(run.Digest);
                hashing->Identity = *identity;
                hashing->Length = run.Total;
                std::lock_guard lock(DiskLock);
                Hashed = std::move(hashing);
            } else if (const auto hash = run.Digest->Finish(run.Total, [this, pauseTicket] {
                           return WillPauseDownloading(pauseTicket);
                       })) {
                std::lock_guard lock(HandlersLock);
                Kept = vorn::KeptDigest{*hash, *identity};
            }
        }
        if (run.ByPieces)
            vorn::RemovePieceState(FileName); // every range is stored
        if (later) {
            auto open = std::make_unique<vorn::LockedFile>(std::move(file));
            std::lock_guard lock(DiskLock);
            KeptOpen = std::move(open);
            Unflushed = true;
        }
        return run.End;
    }
    if (run.End.Result == TAttemptResult::Paused) {
        file.Sync(); // the bytes kept for the next attempt survive a power loss
        return run.End;
    }
    if (run.Total < 0)
        return FailedHttp({vorn::HttpStatus::BadAnswer, 0,
                           QStringLiteral("the server states no length for the file")});
    return FailedHttp(
        {vorn::HttpStatus::Failed, 0,
         QStringLiteral("the connection ended after %1 of %2 bytes").arg(current).arg(run.Total),
         vorn::HttpCause::ShortBody});
}

qint64 DFile::StoredOnDisk(qint64 total, const QByteArray& validator) const {
    const QFileInfo info(FileName);
    if (!info.isFile() || info.isSymLink() || info.size() == 0)
        return 0;
    bool unreadable = false;
    const auto state = vorn::ReadPieceState(FileName, &unreadable);
    qint64 onDisk = 0;
    for (const vorn::ByteRange& r :
         vorn::StoredByState(state, unreadable, info.size(), total, validator, SourceUrl()))
        onDisk += r.To - r.From;
    return onDisk;
}

qint64 DFile::KeptOnDisk() const {
    // Without an answer from the server any length and version will do: the attempt
    // compares them when it asks.
    return NameProblem == TTaskError::None ? StoredOnDisk(-1, QByteArray()) : 0;
}

vorn::HttpOutcome DFile::ProbeSize(std::chrono::milliseconds limit) {
    if (NameProblem != TTaskError::None)
        return {vorn::HttpStatus::Failed, 0, QStringLiteral("the name is refused")};
    vorn::HttpSettings settings;
    {
        std::lock_guard lock(HandlersLock);
        if (HttpSettings)
            settings = *HttpSettings;
        if (Group)
            settings.Group = *Group;
    }
    settings.TotalTimeout = limit;
    settings.ConnectTimeout = std::min(settings.ConnectTimeout, limit);
    settings.ReadTimeout = std::min(settings.ReadTimeout, limit);
    const quint64 ticket = PauseRequests.load();
    ForgetProbe(); // a probe that fails leaves no older answer behind
    vorn::HttpClient http(settings, [this, ticket] { return WillPauseDownloading(ticket); });
    const QString url = SourceUrl();
    const auto head = http.Head(url);
    if (!head.Outcome.Ok())
        return head.Outcome;
    const qint64 total = head.ContentLength;
    NoteTotal(total);
    NoteValidator(head.Validator);
    // What the first attempt will count as already there: all of the file on disk that
    // is stored (the overlap it fetches again is compared, not counted twice).
    const qint64 onDisk = StoredOnDisk(total, head.Validator);
    StartSize = onDisk;
    KeptSize = onDisk;
    Current = onDisk;
    std::lock_guard lock(HandlersLock);
    if (!Probed)
        Probed = std::make_unique<Probe>();
    Probed->Length = total;
    Probed->Validator = head.Validator;
    Probed->Url = url == Url() ? QString() : url;
    return head.Outcome;
}

void DFile::ForgetProbe() {
    std::lock_guard lock(HandlersLock);
    Probed.reset();
}

std::optional<TAttemptEnd> DFile::FlushKept(vorn::FileSystemFlush* flushed) {
    std::lock_guard lock(DiskLock);
    if (!Unflushed)
        return std::nullopt;
    std::optional<TAttemptEnd> failed;
    if (!(flushed && flushed->Covers(*KeptOpen)) && !KeptOpen->Sync()) {
        // What the disk holds is unknown: no digest vouches for the file any more.
        Hashed.reset();
        {
            std::lock_guard handlers(HandlersLock);
            Kept.reset();
        }
        failed = FailedLocal(*KeptOpen, false);
        failed->WorthRetrying = true;
    }
    KeptOpen.reset();
    Unflushed = false;
    --*FlushHeld;
    return failed;
}

void DFile::FailAfterAll(const TAttemptEnd& end) {
    AssertTaskThread();
    Finished = false;
    std::lock_guard lock(HandlersLock);
    KeepEnd(end);
}

void DFile::RunAttempt(quint64 pauseTicket, const Handlers& handlers) {
    vorn::HttpSettings settings;
    {
        std::lock_guard lock(HandlersLock);
        if (HttpSettings)
            settings = *HttpSettings;
        if (Group)
            settings.Group = *Group;
    }

    // The file is closed and the HTTP client freed before the end is reported.
    std::optional<vorn::HttpOutcome> oneStream;
    TAttemptEnd end = Attempt(pauseTicket, handlers, settings, oneStream);
    end.OneStream = std::move(oneStream);
    // The server's answer was what failed: the next attempt asks it again.
    if (end.Error == TTaskError::Http)
        ForgetProbe();
    const bool paused = WillPauseDownloading(pauseTicket);
    const bool nameRefused =
        end.Error == TTaskError::NameRefused || end.Error == TTaskError::NameTaken;
    if (end.Result == TAttemptResult::Failed && paused && !nameRefused)
        end = Ended(TAttemptResult::Paused); // the pause is why it stopped
    const bool complete =
        end.Result == TAttemptResult::Completed || end.Result == TAttemptResult::NothingToFetch;
    Finished = complete;
    // A name that can never be saved is not worth asking about again, nor a request
    // refused by the client's own rules (a redirect from https to http, say).
    const bool refused = end.Error == TTaskError::Http && !vorn::MayHeal(end.Http);
    end.WorthRetrying = !paused && !complete && !nameRefused && !refused;
    {
        std::lock_guard lock(HandlersLock);
        KeepEnd(end);
    }
    IsDownloading = false;

    if (handlers.WorkEndHandler)
        handlers.WorkEndHandler(this);
}

void DFile::HttpWorkBegin(const Handlers& handlers) {
    Finished = false;
    if (handlers.WorkBeginHandler)
        handlers.WorkBeginHandler(this);
}

void DFile::HttpWork(const Handlers& handlers, qint64 workCount) {
    Current = std::max<qint64>(StartSize + workCount, KeptSize);
    if (handlers.WorkingHandler)
        handlers.WorkingHandler(this);
}

void DFile::CheckMD5(const TDownloadEvent& getResult, std::optional<quint64> pauseTicket) {
    // A gigabyte takes seconds to hash: a pause, or closing, must not wait for it.
    const quint64 ticket = pauseTicket.value_or(PauseRequests.load());
    const auto stop = [this, ticket] { return WillPauseDownloading(ticket); };
    // The digest taken while the file arrived stands for the file while it is unchanged.
    const std::optional<QString> kept = UnchangedDigestHex(stop);
    // A name the attempt refuses to write through (a hard link) is neither vouched for nor
    // deleted: its bytes belong to its other name too.
    const auto at = vorn::FileIdentity::At(FileName);
    const bool shared = at && at->Links > 1;
    const std::optional<QString> hex = !HasSafeFileName() || shared ? std::optional<QString>()
                                       : kept                       ? kept
                                                                    : MD5HexOfFile(FileName, stop);
    if (stop())
        return;
    // A file read whole and unchanged meanwhile is vouched for by its digest from now on.
    if (hex && !kept && at && vorn::FileIdentity::At(FileName) == at) {
        vorn::KeptDigest read{{}, *at};
        const QByteArray bytes = QByteArray::fromHex(hex->toLatin1());
        if (bytes.size() == qsizetype(read.Digest.size())) {
            std::copy(bytes.begin(), bytes.end(), read.Digest.begin());
            std::lock_guard lock(HandlersLock);
            Kept = read;
        }
    }
    CheckFoundNoFile = !hex && !QFileInfo::exists(FileName);
    if (!hex) {
        CheckMD5Result = false;
        Finished = false;
    } else {
        CheckMD5Result = ListedDigestValid && hex->toLower() == ListedHex();
        if (!CheckMD5Result) {
            // With an index the file is repaired in place: only its differing chunks come.
            if (HasChunkIndex() && !IndexRefused) {
                UpdateWanted = true;
                std::lock_guard lock(HandlersLock);
                Kept.reset();
            } else {
                QFile::remove(FileName);
                vorn::RemovePieceState(FileName);
            }
            Finished = false;
        }
    }
    if (getResult)
        getResult(this);
}
