// The values a batch reports to its front ends: its state, what stops it, its progress, a
// file's move to another server.
#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <optional>
#include <vector>

enum class TBatchState {
    Ready,       // nothing runs; a start begins a batch
    Downloading, // attempts run or wait to retry
    Paused,      // stopped by the player with files unfinished
    Prompting,   // every file is complete, or those left are refused for good; the owner
                 // asks whether to check the complete ones
    Checking,    // the digests are being checked
};

// What a job on one of the batch's workers does.
enum class TBatchJob {
    List,           // fetches the list page
    Probe,          // asks for a file's size
    Attempt,        // transfers a file (a first attempt or a retry)
    Check,          // checks a file's digest
    InstallerCheck, // checks the installer's digest before it opens
    Flush,          // puts a completed file on the disk, beside the next transfer
    Sample,         // measures another server's pace for a file by a few of its bytes
};

// What stops the whole batch rather than one file.
enum class TBatchProblem {
    None,
    NoList,            // the list could not be loaded (see ListOutcome)
    FolderNotWritable, // the save folder cannot be created
    DiskFull,          // the remaining bytes do not fit (see BytesShort)
    ListSignature,     // the list's signature does not hold (see ListSignature)
};

// The files a start updates in place from their chunk indexes: what they keep of the
// versions on disk and what comes over the network.
struct TUpdateWork {
    int Files = 0;
    qint64 Kept = 0;
    qint64 Fetch = 0;
    friend bool operator==(const TUpdateWork&, const TUpdateWork&) = default;
};

struct TBatchProgress {
    // The batch's bytes: each known length, and for each file of unknown length the mean
    // of the known ones (see SumProgress); below the total while a file is unfinished.
    qint64 TotalFileSize = 0;
    qint64 CurrentFileSize = 0; // bytes of those already there
    // The share to draw, 0 to 1: it never falls during a start (sizes learnt late can
    // lower the byte ratio), and it stays below 1 while a file is unfinished.
    double Done = 0;
    int FilesDone = 0;
    // FilesDone as a status line shows it while files transfer: it follows the count at
    // most twice a second, so a row that 16 files ending each second would turn over stays
    // readable. Empty: FilesDone (not transferring).
    std::optional<int> FilesShown;
    int Files = 0;
    bool AllSizesKnown = false;
    int SizesAsked = 0; // files whose size is being asked for (their probe queued or running)
    double BytesPerSecond = 0; // smoothed over the last few seconds; 0 when unknown
    // Time left at that speed; empty when unknown.
    std::optional<std::chrono::seconds> Remaining;
    // The files being updated in place from their indexes (TDownloadBatch::Updates).
    std::optional<TUpdateWork> Updates;
};

// What earlier runs left in the save folder for the files of the list: how many of them
// hold bytes there, and how many bytes (complete files included: only the server knows).
struct TKeptWork {
    int Files = 0;
    qint64 Bytes = 0;
};

// One file as the progress rule sees it.
struct TFileProgress {
    qint64 Size = -1; // negative: not known (yet); 0 is an empty file
    qint64 Have = 0;  // bytes already there
    bool Finished = false;
    bool Asking = false; // its size is being asked for right now
};

// The batch's byte sums. A file whose server did not tell its length weighs as much as the
// mean of the known lengths, so a missing or silent file keeps a visible share of the bar;
// one whose length is still being asked for weighs nothing in Total until the answer, so
// the total never counts more than there is. While any file is unfinished, Current stays
// below Total. Any thread.
struct TProgressSums {
    qint64 Total = 0;
    qint64 Current = 0;
    // The share done, below 1 while any file is unfinished. It weighs the files still
    // being asked about at the mean too, so a quick small file does not fill the bar ahead
    // of a slow answer (the bar never goes back, so such a lead would stay).
    double Share = 0;
};
TProgressSums SumProgress(const std::vector<TFileProgress>& files);

// Why a file's next attempt comes from another server.
enum class TServerMoveWhy {
    AttemptFailed,  // its last attempt failed there (LastAttempt says how)
    DigestMismatch, // the file fetched whole from there failed its digest and was deleted
    TriedLess,      // its first attempt: the list's own server has failed other files lately
    // The file failed its digest and was deleted after its server named it by another
    // validator while it came (it was replaced there): fetched once more from the same one.
    ChangedOnServer,
    // The file goes on from a server that gives it clearly faster (FromPace, ToPace): not
    // a failure, and none is counted.
    Faster,
    // Its first attempt: a file before it moved to that server for its pace (the paces of
    // that move).
    FasterForOthers,
};

// A file moving from one server to another: their base addresses.
struct TServerMove {
    QString From;
    QString To;
    TServerMoveWhy Why = TServerMoveWhy::AttemptFailed;
    // Faster: the paces measured, bytes a second.
    double FromPace = 0;
    double ToPace = 0;
};
