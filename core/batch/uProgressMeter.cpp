#include "uProgressMeter.h"

#include <algorithm>
#include <cmath>

namespace {

// The speed is the bytes of the last few seconds over their time.
constexpr std::chrono::seconds SpeedWindow{4};

// The count of complete files shown moves on at most this often.
constexpr std::chrono::milliseconds FilesShownPace{500};

} // namespace

void TProgressMeter::StartOver() {
    samples_.clear();
    speed_ = 0;
    done_ = 0;
    shownFiles_ = -1;
}

void TProgressMeter::Sum(const std::vector<TFileProgress>& files, bool allComplete) {
    const TProgressSums sums = SumProgress(files);
    total_ = sums.Total;
    current_ = sums.Current;
    files_ = int(std::count_if(files.begin(), files.end(),
                               [](const TFileProgress& f) { return f.Finished; }));
    if (allComplete) {
        done_ = 1;
        return;
    }
    // Below 1 until the batch says all is complete, and never back: a size learnt late may
    // lower the byte ratio, and the bar then waits for the bytes to catch up.
    done_ = std::max(done_, std::min(sums.Share, std::nextafter(1.0, 0.0)));
}

bool TProgressMeter::Sample(vorn::TimePoint now) {
    // A count that falls (a file taken back) is shown at once; one that grows, once the
    // last change has stood for its while.
    const bool moved = files_ != shownFiles_ && (shownFiles_ < 0 || files_ < shownFiles_ ||
                                                 now - shownAt_ >= FilesShownPace);
    if (moved) {
        shownFiles_ = files_;
        shownAt_ = now;
    }
    samples_.emplace_back(now, current_);
    while (samples_.size() > 2 && now - samples_.front().first > SpeedWindow)
        samples_.pop_front();
    const double seconds =
        std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
    if (seconds >= 0.5)
        speed_ =
            std::max<double>(0, double(samples_.back().second - samples_.front().second) / seconds);
    return moved;
}

void TProgressMeter::Fill(TBatchProgress& p, bool downloading) const {
    p.TotalFileSize = total_;
    p.CurrentFileSize = current_;
    p.Done = done_;
    if (!downloading)
        return;
    if (shownFiles_ >= 0)
        p.FilesShown = std::min(shownFiles_, p.FilesDone);
    p.BytesPerSecond = speed_;
    // Rounded up: never "0 s left" while a byte is missing.
    if (speed_ > 0 && p.AllSizesKnown)
        p.Remaining = std::chrono::seconds(qint64(std::ceil(double(total_ - current_) / speed_)));
}
