// The batch's progress: the byte sums, the speed and the time left, and the ticker that
// reports them to the front ends.
#include "uDownloadBatch.h"

#include <algorithm>
#include <cmath>

namespace {

// The speed is the bytes of the last few seconds over their time.
constexpr std::chrono::seconds SpeedWindow{4};

// Without new bytes the owner still hears this often, for its countdowns.
constexpr std::chrono::seconds QuietReport{1};

} // namespace

void TDownloadBatch::ComputeSums() {
    std::vector<TFileProgress> files;
    files.reserve(tasks_.size());
    for (const auto& task : tasks_)
        files.push_back({task->SizeKnown ? task->TotalSize.load() : -1, task->CurrentSize,
                         task->HasFinished, unprobed_.count(task.get()) > 0});
    const TProgressSums sums = SumProgress(files);
    totalFileSize_ = sums.Total;
    currentFileSize_ = sums.Current;
    if (!tasks_.empty() && AllFinished()) {
        done_ = 1;
        return;
    }
    // Below 1 while a file is unfinished, and never back: a size learnt late may lower
    // the byte ratio, and the bar then waits for the bytes to catch up.
    const double ratio = sums.Total > 0 ? double(sums.Current) / double(sums.Total) : 0;
    done_ = std::max(done_, std::min(ratio, std::nextafter(1.0, 0.0)));
}

void TDownloadBatch::Tick() {
    ticker_->Start(options_.ProgressInterval);
    const bool dirty = progressDirty_.exchange(false);
    const vorn::TimePoint now = Clock().Now();
    if (dirty)
        ComputeSums();
    if (State() == TBatchState::Downloading) {
        samples_.emplace_back(now, currentFileSize_);
        while (samples_.size() > 2 && now - samples_.front().first > SpeedWindow)
            samples_.pop_front();
        const double seconds =
            std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
        if (seconds >= 0.5)
            speed_ = std::max<double>(0, double(samples_.back().second - samples_.front().second) /
                                             seconds);
    }
    if (phase_ == Phase::StartingList)
        return; // no list yet, nothing to count
    if (dirty || now - lastReport_ >= QuietReport) {
        lastReport_ = now;
        if (events_.ProgressChanged)
            events_.ProgressChanged();
    }
}

TBatchProgress TDownloadBatch::Progress() const {
    AssertOwnerThread();
    TBatchProgress p;
    p.TotalFileSize = totalFileSize_;
    p.CurrentFileSize = currentFileSize_;
    p.Done = done_;
    p.Files = int(tasks_.size());
    p.AllSizesKnown = true;
    for (const auto& task : tasks_) {
        p.FilesDone += task->HasFinished ? 1 : 0;
        if (!task->HasFinished && !task->SizeKnown)
            p.AllSizesKnown = false;
    }
    if (State() == TBatchState::Downloading) {
        p.BytesPerSecond = speed_;
        // Rounded up: never "0 s left" while a byte is missing.
        if (speed_ > 0 && p.AllSizesKnown)
            p.Remaining = std::chrono::seconds(
                qint64(std::ceil(double(p.TotalFileSize - p.CurrentFileSize) / speed_)));
    }
    return p;
}
