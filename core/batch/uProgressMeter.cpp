#include "uProgressMeter.h"

#include <algorithm>
#include <cmath>

namespace {

// The speed is the bytes of the last few seconds over their time.
constexpr std::chrono::seconds SpeedWindow{4};

} // namespace

void TProgressMeter::StartOver() {
    samples_.clear();
    speed_ = 0;
    done_ = 0;
}

void TProgressMeter::Sum(const std::vector<TFileProgress>& files, bool allComplete) {
    const TProgressSums sums = SumProgress(files);
    total_ = sums.Total;
    current_ = sums.Current;
    if (allComplete) {
        done_ = 1;
        return;
    }
    // Below 1 until the batch says all is complete, and never back: a size learnt late may
    // lower the byte ratio, and the bar then waits for the bytes to catch up.
    done_ = std::max(done_, std::min(sums.Share, std::nextafter(1.0, 0.0)));
}

void TProgressMeter::Sample(vorn::TimePoint now) {
    samples_.emplace_back(now, current_);
    while (samples_.size() > 2 && now - samples_.front().first > SpeedWindow)
        samples_.pop_front();
    const double seconds =
        std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
    if (seconds >= 0.5)
        speed_ =
            std::max<double>(0, double(samples_.back().second - samples_.front().second) / seconds);
}

void TProgressMeter::Fill(TBatchProgress& p, bool downloading) const {
    p.TotalFileSize = total_;
    p.CurrentFileSize = current_;
    p.Done = done_;
    if (!downloading)
        return;
    p.BytesPerSecond = speed_;
    // Rounded up: never "0 s left" while a byte is missing.
    if (speed_ > 0 && p.AllSizesKnown)
        p.Remaining = std::chrono::seconds(qint64(std::ceil(double(total_ - current_) / speed_)));
}
