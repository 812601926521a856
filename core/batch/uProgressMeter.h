// What a batch's bar and status line show of its bytes: the sums, a share that never
// goes back during a start, the speed over the last few seconds and the time left.
//
// Threads: a meter belongs to its batch's owner's thread.
#pragma once

#include "uBatchTypes.h"
#include "uClock.h"

#include <deque>
#include <utility>
#include <vector>

class TProgressMeter {
public:
    // A new start: no share, no speed. Owner's thread.
    void StartOver();
    // The files as they stand now; `allComplete` when every one is, for good (the only
    // way to a full bar). Owner's thread.
    void Sum(const std::vector<TFileProgress>& files, bool allComplete);
    // The bytes counted by the last Sum, at `now`, for the speed, and its complete files
    // for the count shown (TBatchProgress::FilesShown): true when that count moved.
    // Owner's thread.
    bool Sample(vorn::TimePoint now);
    // Fills the sums, the share and, while `downloading`, the speed and the time left.
    // Owner's thread.
    void Fill(TBatchProgress& progress, bool downloading) const;
    // The share to draw after a folder change: nothing yet. Owner's thread.
    void ForgetShare() { done_ = 0; }

private:
    qint64 total_ = 0;
    qint64 current_ = 0;
    double done_ = 0;
    std::deque<std::pair<vorn::TimePoint, qint64>> samples_;
    double speed_ = 0;
    int files_ = 0;       // complete at the last Sum
    int shownFiles_ = -1; // the count shown since shownAt_; -1: none yet in this start
    vorn::TimePoint shownAt_;
};
