// The values a batch reports to its front ends: its state, what stops it, its progress.
#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

enum class TBatchState {
    Ready,       // nothing runs; a start begins a batch
    Downloading, // attempts run or wait to retry
    Paused,      // stopped by the player with files unfinished
    Prompting,   // every file is complete; the owner asks whether to check them
    Checking,    // the digests are being checked
};

// What stops the whole batch rather than one file.
enum class TBatchProblem {
    None,
    NoList,            // the list could not be loaded (see ListOutcome)
    FolderNotWritable, // the save folder cannot be created
    DiskFull,          // the remaining bytes do not fit (see BytesShort)
};

struct TBatchProgress {
    qint64 TotalFileSize = 0;   // sum of the known lengths
    qint64 CurrentFileSize = 0; // bytes of those already there
    int FilesDone = 0;
    int Files = 0;
    bool AllSizesKnown = false;
    double BytesPerSecond = 0; // smoothed over the last few seconds; 0 when unknown
    // Time left at that speed; empty when unknown.
    std::optional<std::chrono::seconds> Remaining;
};
