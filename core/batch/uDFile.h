// One download task: where a file comes from, where it is stored, the digest it must
// have, and the flags and byte counts the window reads to draw progress.
//
// Threads. A task belongs to the thread that creates it (the UI thread). Its public
// fields that change during an attempt are atomics, so any thread may read them. The
// other operations say who may call them. Whether and when a failed attempt is tried
// again is its owner's business (the batch); the task only runs the attempts it is given.
#pragma once

#include "uChunkUpdate.h"
#include "uClock.h"
#include "uFileNames.h"
#include "uFilePlan.h"
#include "uFileSystemFlush.h"
#include "uHttpClient.h"
#include "uRunningDigest.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QThread;
class DFile;

// A notification from a task, with the task that raises it.
using TDownloadEvent = std::function<void(DFile* curFile)>;

// How an attempt ended.
enum class TAttemptResult {
    NotRun,         // no attempt has ended yet
    Completed,      // the file is complete
    NothingToFetch, // the file on disk was already as long as the server's
    Paused,         // a pause stopped it; the bytes written so far stay
    Failed,         // see TTaskError
};

// Why an attempt failed.
enum class TTaskError {
    None,
    // The name cannot be saved: unsafe, the program's own files, or one the file system
    // will never take (too long, characters it does not store; Detail says which).
    NameRefused,
    NameTaken,         // an earlier entry of the list saves to the same file
    Http,              // the server or the network: see TAttemptEnd::Http
    NotRegularFile,    // a link, folder, FIFO ... stands under the name; it is kept
    FileBusy,          // another download holds the file
    FolderNotWritable, // the file cannot be created (folder missing or read-only)
    CannotOpen,        // the file cannot be opened for another reason
    DiskFull,
    WriteFailed,
    FileMoved, // the file left its path during the transfer (its folder was removed, say)
};

// The last attempt of a task: how it ended, why, and when it runs again.
struct TAttemptEnd {
    TAttemptResult Result = TAttemptResult::NotRun;
    TTaskError Error = TTaskError::None;
    vorn::HttpOutcome Http; // the request that failed, when Error is Http
    QString Detail;         // the system's words for a local error
    // A failure that may heal (not a name that can never be saved, not a pause): worth
    // another attempt later (whether and when it comes is the owner's: the batch's
    // RetryDue).
    bool WorthRetrying = false;
    // Set by the attempt that found the server cannot give this file by pieces, though
    // several connections were allowed: it fetched it over one stream, as the later
    // attempts from that server do. Ok for a server that ignores ranges, else the answer
    // that was wrong (BadAnswer, cause WrongRange).
    std::optional<vorn::HttpOutcome> OneStream;
};

class DFile {
public:
    // A resumed range fetches this many bytes before it again, in case the attempt that
    // stored them ended with a block half written.
    static constexpr qint64 ResumeOverlap = 4096;

    // `saveFolder`: where the file is saved, a full path; a folder with or without a
    // separator at its end (vorn::SaveFolderPath), empty for the current folder.
    explicit DFile(QString saveFolder = QString());
    // An attempt that another thread runs through StartDownloading must have returned
    // first.
    ~DFile();
    DFile(const DFile&) = delete;
    DFile& operator=(const DFile&) = delete;

    // Compares the file's digest with the listed one and deletes the file when they
    // differ; a file that cannot be read, is not there, or has other links (a hard link),
    // counts as a failed check (and is kept; CheckFoundNoFile says which is not there).
    // Then calls getResult on this thread. A pause (PauseDownloading) or the task's end
    // stops a running check between two blocks of the file: then nothing changes, the file
    // is kept, and getResult is not called. Any thread; not during an attempt on this task.
    // `pauseTicket`: as for StartDownloading, PauseTicket() taken when the worker that runs
    // this check was started, so a pause before it first runs stops it too.
    void CheckMD5(const TDownloadEvent& getResult, std::optional<quint64> pauseTicket = {});

    // Runs one download attempt on the calling thread (a worker, never the UI thread)
    // and returns when it has ended. The handlers are called on this thread; WorkEnd
    // exactly once, as the last thing the attempt does; they must not wait for the UI
    // thread (hand work to it with a queued call). LastAttempt() then says how it ended,
    // and whether it is worth retrying; nothing runs again by itself.
    // `pauseTicket`: PauseTicket() taken by the thread that started this worker, when it
    // started it, so a pause that comes before the worker runs still stops the attempt.
    // Without it the ticket is taken here.
    void StartDownloading(TDownloadEvent WorkBegin, TDownloadEvent Working, TDownloadEvent WorkEnd,
                          TDownloadEvent WorkErr, std::optional<quint64> pauseTicket = {});

    // Asks the running attempt or check to stop (at its next block, or within a second
    // while it waits). Returns at once. UI thread.
    void PauseDownloading();

    // The pause count that an attempt started now compares against. UI thread.
    quint64 PauseTicket() const { return PauseRequests.load(); }

    // How the last attempt ended. Any thread.
    TAttemptEnd LastAttempt() const;

    // Asks the server for the file's length before any attempt, so a batch knows its
    // whole size from the start: sets TotalSize, and CurrentSize to the offset the first
    // attempt will start from. The attempts after it use this answer instead of sending
    // a HEAD of their own, however long after it they start, until ForgetProbe or an
    // attempt that fails on the server's answer; an attempt from another server (a
    // mirror's URL) asks that one. The whole request takes `limit` at most. Creates
    // nothing on disk. A worker thread, not during an attempt on this task.
    vorn::HttpOutcome ProbeSize(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Drops the last probe's answer: the next attempt asks the server itself (a new start
    // asks afresh). Any thread.
    void ForgetProbe();

    // The bytes of the file already on disk, as the next attempt would count them before
    // the server tells its length: the file's size, or the ranges its state file names
    // when it was fetched by pieces; 0 without a file, for a link or a refused name. Asks
    // no server. Any thread, not during an attempt on this task.
    qint64 KeptOnDisk() const;

    // Moves the task to `folder` (a full path, with or without a separator at its end)
    // and rebuilds FileName there; nothing there is counted yet (unfinished, no bytes).
    // UI thread, while no attempt runs on this task.
    void ResetSaveFilePath(const QString& folder);
    // The folder the task saves into. UI thread.
    const QString& SaveFolder() const { return Folder; }

    // Fills a new task; FileName is the URL's name in the task's folder. UI thread,
    // before any attempt.
    void InitializeAll(int downloadIndex, const QString& downloadFilePath,
                       const QString& downloadFileMD5);

    // False when the URL's last segment, percent-decoded, cannot name a file inside the
    // save folder (not UTF-8, empty, "." or "..", holding a path separator or a control
    // character, or naming the settings file or the program itself), or when an earlier
    // task saves to the same name: attempts on such
    // a task fail without a request and without creating or writing anything, and its
    // check fails.
    bool HasSafeFileName() const { return NameProblem == TTaskError::None; }
    // The file's URL, as listed. Any thread.
    QString Url() const { return QString::fromUtf8(DownloadUrl); }
    // Where the next attempts and probes fetch the file from (a mirror's URL for it);
    // empty: its listed URL. The saved name still comes from the listed URL. Owner's
    // thread, between attempts; SourceUrl() any thread.
    void SetSourceUrl(const QString& url);
    QString SourceUrl() const;
    // NameRefused or NameTaken when HasSafeFileName() is false.
    TTaskError NameError() const { return NameProblem; }
    // Marks the name as taken by an earlier task of the list. UI thread, before any
    // attempt.
    void RefuseNameAsTaken() { NameProblem = TTaskError::NameTaken; }

    // The HTTP settings of attempts and the clock the task goes by (the steady clock unless
    // set). UI thread, before any attempt.
    void SetHttpSettings(const vorn::HttpSettings& settings);
    // The same, shared with other tasks: a big list's tasks keep one copy.
    void SetHttpSettings(std::shared_ptr<const vorn::HttpSettings> settings);
    // What SetHttpSettings gave (the defaults when nothing did), for the batch's own
    // requests about this file. Any thread.
    std::shared_ptr<const vorn::HttpSettings> SharedHttpSettings() const;
    void SetClock(vorn::Clock& clock);
    // What this task's requests share with the rest of its batch (connections, the
    // bandwidth, the stall guard); it stands whatever SetHttpSettings says. UI thread,
    // before any attempt.
    void SetTransferGroup(const vorn::TransferGroup& group);
    // The same, shared with the batch's other tasks.
    void SetTransferGroup(std::shared_ptr<const vorn::TransferGroup> group);
    // How many connections may fetch one file at once; a file with less than two pieces'
    // worth to fetch (PieceMap::MinPiece) stays on one. Several connections keep the
    // stored ranges in a state file beside the file until it is complete, so any later
    // attempt fetches only what is missing; with them, WorkingHandler runs on the
    // connections' threads. UI thread, before any attempt.
    void SetConnections(int n) { Connections = std::max(1, n); }
    // The chunk index of the file's listed version (the list's manifest names it): an
    // attempt that finds another version of the file on disk (another length, a digest
    // remembered or checked that is not the list's, an update left unfinished) updates it
    // in place from the index, fetching only the chunks it lacks; an index that cannot make
    // the file makes the attempt fetch it whole, as without one. A failed check keeps such a
    // file for that update instead of deleting it. UI thread, before any attempt.
    void SetChunkIndex(std::optional<vorn::IndexSource> index);
    bool HasChunkIndex() const;
    // What the last update planned of the file: kept and fetched bytes; empty when no update
    // was planned since the index was set. Any thread.
    std::optional<vorn::UpdateFigures> PlannedUpdate() const;
    // Whether the next attempt will update the file from its index: the file on disk is known
    // to be another version of it. Any thread.
    bool UpdatePending() const { return UpdateWanted.load(); }
    // Gives the pending update up: the file is deleted as a failed check without an index
    // deletes it (a file repaired that fails again is fetched whole). UI thread, not during
    // an attempt or check on this task.
    void ForgoUpdate();

    // Whether attempts compute the file's digest as they write it (on by default); off
    // when no check will come, which spares the hashing. UI thread, before any attempt.
    void SetDigestWhileWriting(bool on) { DigestWhileWriting = on; }

    // Whether a completed attempt leaves its file open and unflushed for FlushKept, so the
    // next transfer need not wait for the disk: while fewer than `most` files counted in
    // `held` (shared by a batch's tasks) are left so; the attempt flushes otherwise, and
    // by default. UI thread, before any attempt.
    void SetFlushLater(std::shared_ptr<std::atomic<int>> held, int most) {
        FlushHeld = std::move(held);
        FlushHeldMost = most;
    }
    // Whether the last attempt completed the file and left it for FlushKept. Any thread.
    bool FlushPending() const { return Unflushed.load(); }
    // Puts the file that the last attempt completed and left open on the disk, and closes
    // it. Empty when it is on the disk, or nothing was left to flush; else how the attempt
    // ended after all (the system's words, worth retrying), which the task's owner applies
    // to it (the batch: the file is then no longer finished); the digest kept of the file
    // is dropped at once, as what the disk holds is unknown. With `flushed`, whose Flush
    // said true after the attempt ended, a file it covers is on the disk already and is
    // only closed. A worker thread (any thread when dropped), never during an attempt on
    // this task.
    std::optional<TAttemptEnd> FlushKept(vorn::FileSystemFlush* flushed = nullptr);

    // Whether the server has named the file by another validator (ETag, Last-Modified) in
    // an answer since the task was made or since ForgetValidators: the file changed there
    // while it was fetched. Probes and attempts note what they see. Any thread.
    bool ValidatorChanged() const { return ValidatorMoved.load(); }
    // Judges the next answers afresh, by the first of them. Any thread, not during an
    // attempt or a probe on this task.
    void ForgetValidators();

    // The digest computed while the last completed transfer wrote the file (32 upper-case
    // hexadecimal digits), kept with the file's identity; CheckMD5 takes it instead of
    // reading the file while that identity holds. Empty when no transfer completed the
    // file since the task was made or moved. Any thread; it waits for a digest that is
    // still being finished beside the next transfer (a check usually has settled it).
    std::optional<QString> KeptDigestHex() const;

    // What an earlier run verified of the file (uDigestMemory.h): kept as the transfer's own
    // digest is, so it stands for the file only while the file's identity is the one
    // recorded. UI thread, before any attempt.
    void RememberDigest(const vorn::KeptDigest& kept);
    // The kept digest when it is the listed one and the file at FileName is still the one
    // it was taken from: a file verified, by its check or by the digest its transfer took.
    // Waits for nothing (a digest still being finished is not there yet). Any thread, not
    // during an attempt on this task.
    std::optional<vorn::KeptDigest> VerifiedDigest() const;
    // What the kept digest says of the file now, before a start fetches it. UI thread, not
    // during an attempt or check on this task.
    enum class TKeptVerdict {
        Unknown,  // no digest, or the file is not the one it was taken from: as ever
        Complete, // the listed digest: the file is complete, unread
        Changed,  // another digest: an older version (or other bytes), to fetch anew
    };
    TKeptVerdict JudgeKept() const;
    // Takes the verdict: a Complete file is finished at its size, its last attempt said to
    // have found nothing to fetch, though none ran; a Changed one is deleted
    // (with a piece state beside it) and its digest forgotten, so the start fetches it
    // anew. UI thread, not during an attempt or check on this task.
    void TakeKeptVerdict(TKeptVerdict verdict);

    // Whether the file is complete, and the bytes accounted for by the running or last
    // attempt: written by the task's attempt and check as they end (or by its owner, the
    // batch, when it takes a file back), read by anyone. Any thread.
    bool HasFinished() const { return Finished.load(); }
    qint64 CurrentSize() const { return Current.load(); }

    QString FileName; // full path of the local file: the URL's last segment, decoded
    int DownloadInd = 0;
    std::atomic<bool> IsDownloading{false}; // a GET of the file is in progress
    std::atomic<bool> CheckMD5Result{false};
    // The last check found no file at the name to read (it was deleted or moved after it
    // completed): a failed check that deleted nothing.
    std::atomic<bool> CheckFoundNoFile{false};
    std::atomic<qint64> TotalSize{0}; // expected length, from the HEAD answer
    // Whether TotalSize is the server's word (an empty file's 0 included) rather than
    // not asked yet or not stated.
    std::atomic<bool> SizeKnown{false};
    bool IsExecutableFile = false;

private:
    friend class TDownloadBatch; // Unfinish
    // The owner takes back a file it counted complete (gone from disk, or the batch's end,
    // after which every file is checked again): unfinished, with `have` bytes counted when
    // given. UI thread, not during an attempt on this task.
    void Unfinish(std::optional<qint64> have = {});
    // The owner applies the end a failed flush (FlushKept) gave the last attempt: the file
    // is fetched again, and checked by reading. UI thread, not during an attempt.
    void FailAfterAll(const TAttemptEnd& end);

    struct Handlers {
        TDownloadEvent WorkBeginHandler, WorkingHandler, WorkEndHandler, WorkErrHandler;
    };
    class AttemptTarget;
    void AssertTaskThread() const; // debug builds: the thread the task belongs to
    // The file's length as the server stated it; negative when it stated none.
    void NoteTotal(qint64 total);
    // A validator an answer named the file by (empty: none).
    void NoteValidator(const QByteArray& validator);
    // The stored bytes on disk for a file of `total` bytes (negative: not known) that the
    // server names by `validator`.
    qint64 StoredOnDisk(qint64 total, const QByteArray& validator) const;
    QString BuildFileName(const QString& folder, const QString& url) const;
    void RunAttempt(quint64 pauseTicket, const Handlers& handlers);
    // `oneStream`: set when the attempt found the server cannot give the file by pieces.
    TAttemptEnd Attempt(quint64 pauseTicket, const Handlers& handlers,
                        const vorn::HttpSettings& settings,
                        std::optional<vorn::HttpOutcome>& oneStream);
    // The steps of an attempt, on its thread: the file's length, the transfer by pieces or
    // by one stream, and its end. A step that ends the attempt early says how.
    struct AttemptRun;
    std::optional<TAttemptEnd> AskLength(AttemptRun& run);
    std::optional<TAttemptEnd> FetchByPieces(AttemptRun& run, const vorn::FilePlan& plan);
    // The update in place from the chunk index, when it applies; empty when it does not (or
    // the index could not make the file: then the file is cut to nothing first).
    std::optional<TAttemptEnd> UpdateFromIndex(AttemptRun& run);
    std::optional<TAttemptEnd> FetchOneStream(AttemptRun& run);
    TAttemptEnd EndAttempt(AttemptRun& run, bool& removeIfEmpty);
    bool WillPauseDownloading(quint64 pauseTicket) const;
    // The kept digest when the file at FileName is still the one it was computed from.
    std::optional<QString> UnchangedDigestHex(const std::function<bool()>& stop) const;
    // Waits for a digest left to finish after its attempt (`stop` ends the wait and drops
    // it) and keeps it; DropHashing drops it unfinished.
    void SettleDigest(const std::function<bool()>& stop) const;
    void DropHashing();
    // The HTTP client's work events, on the attempt's thread.
    void HttpWorkBegin(const Handlers& handlers);
    void HttpWork(const Handlers& handlers, qint64 workCount);

    // The end kept for LastAttempt: its result alone, and the rest of it only when there is
    // more to say (a failure, a server left to one stream), as a big list's files mostly
    // have nothing more. Guarded by HandlersLock.
    void KeepEnd(const TAttemptEnd& end);
    // What is made only when first needed (a mirror, a server without pieces, a probe's
    // answer waiting for its attempt), so a list of many files does not carry it for each;
    // guarded by HandlersLock.
    struct Aside {
        QString Source; // empty: DownloadUrl
        // The server that cannot give this file by pieces (its URL for it).
        QString OneStreamSource;
        // The file's chunk index, for an update in place, and what its last plan found.
        std::optional<vorn::IndexSource> Index;
        std::optional<vorn::UpdateFigures> UpdatePlan;

        bool Empty() const {
            return Source.isEmpty() && OneStreamSource.isEmpty() && !Index && !UpdatePlan;
        }
    };
    Aside& MakeAside(); // HandlersLock held
    // A length from ProbeSize for the next attempts (negative: none stated), with the
    // probe's validator for If-Range and the URL it was asked at (empty: the listed one).
    // Kept for every file probed, so apart from the rarer state.
    struct Probe {
        qint64 Length = -1;
        QByteArray Validator;
        QString Url;
    };
    bool IsListedDigest(const TMD5Digest& digest) const;
    QString ListedHex() const; // the list's digest as it wrote it; empty when malformed
    // A finished attempt's digest that its helper still computes.
    struct Hashing {
        std::unique_ptr<vorn::RunningDigest> Digest;
        vorn::FileIdentity Identity;
        qint64 Length = 0;
    };

    QThread* const Owner; // the thread the task belongs to
    vorn::Clock* TaskClock;
    // Guarded by HandlersLock; none: the defaults. Shared, as a batch's tasks have the same.
    std::shared_ptr<const vorn::HttpSettings> HttpSettings;
    std::shared_ptr<const vorn::TransferGroup> Group; // guarded by HandlersLock
    std::shared_ptr<std::atomic<int>> FlushHeld;      // UI thread, before any attempt
    // Where the attempt's thread meets the UI thread and the readers of LastAttempt.
    mutable std::mutex HandlersLock;
    // Each pause request moves this on; an attempt is paused once it differs from the
    // value the attempt started with, so a pause is never lost, whenever it comes.
    std::atomic<quint64> PauseRequests{0};
    QString Folder;         // UI thread
    QByteArray DownloadUrl; // in UTF-8: a big list holds one per file, mostly ASCII
    std::atomic<bool> Finished{false};
    std::atomic<qint64> Current{0};
    std::atomic<qint64> StartSize{0};
    // Bytes already on disk that a resumed pass fetches again only to compare: they
    // count as there, so a resume never moves the bytes back.
    std::atomic<qint64> KeptSize{0};
    TMD5Digest ListedDigest{}; // the list's digest of the file
    // False when the list's digest is not 32 lower-case hexadecimal digits: no file has it.
    bool ListedDigestValid = false;
    std::atomic<bool> ShuttingDown{false};
    std::atomic<bool> ValidatorMoved{false};
    std::atomic<bool> DigestWhileWriting{true};
    std::atomic<bool> UpdateWanted{false}; // the file on disk is another version's
    std::atomic<bool> IndexRefused{false}; // the index could not make it: fetched whole
    std::atomic<bool> Unflushed{false};
    TAttemptResult LastResult = TAttemptResult::NotRun; // guarded by HandlersLock
    TTaskError NameProblem = TTaskError::NameRefused;
    int Connections = 1; // UI thread, before any attempt
    int FlushHeldMost = 0;
    std::size_t SeenValidator = 0;           // the first one noted, hashed; guarded by HandlersLock
    std::unique_ptr<TAttemptEnd> LastDetail; // guarded by HandlersLock; see KeepEnd
    std::unique_ptr<Aside> Extra;            // guarded by HandlersLock
    std::unique_ptr<Probe> Probed;           // guarded by HandlersLock
    mutable std::optional<vorn::KeptDigest> Kept; // guarded by HandlersLock
    // The disk work a finished attempt leaves: the completed file it left open for
    // FlushKept, and its digest, which the attempt hands over and a check or the task's
    // end takes. Settling the digest only finishes what the attempt started: the readers
    // of the digest may do it. Guarded by DiskLock, held while the disk works.
    mutable std::mutex DiskLock;
    std::unique_ptr<vorn::LockedFile> KeptOpen;
    mutable std::unique_ptr<Hashing> Hashed;
};
