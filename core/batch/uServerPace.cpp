#include "uServerPace.h"

#include <algorithm>

namespace vorn {

void PaceWindow::Note(TimePoint now, qint64 bytes) {
    if (!points_.empty() && bytes < points_.back().second)
        points_.clear(); // another transfer's count: measured anew
    points_.emplace_back(now, bytes);
    while (points_.size() > 2 && now - points_[1].first >= Window)
        points_.pop_front();
}

std::optional<PaceReading> PaceWindow::Reading(std::chrono::milliseconds span) const {
    if (points_.size() < 2)
        return std::nullopt;
    const auto over = std::chrono::duration_cast<std::chrono::milliseconds>(points_.back().first -
                                                                            points_.front().first);
    if (over < span || over.count() <= 0)
        return std::nullopt;
    PaceReading r;
    r.Bytes = points_.back().second - points_.front().second;
    r.Over = over;
    r.BytesPerSecond = double(r.Bytes) * 1000.0 / double(over.count());
    r.At = points_.back().first;
    return r;
}

void FilePaces::Started(int server, TimePoint now) {
    if (server != server_)
        Moved(server, now);
    window_.Restart();
}

void FilePaces::Sampled(int server, const PaceReading& reading) {
    if (server >= 0 && server < int(samples_.size()))
        samples_[std::size_t(server)] = reading;
}

std::optional<PaceReading> FilePaces::SampleOf(int server) const {
    return server >= 0 && server < int(samples_.size()) ? samples_[std::size_t(server)]
                                                        : std::nullopt;
}

std::vector<int> FilePaces::ToSample(TimePoint now, const PaceRule& rule) const {
    std::vector<int> due;
    if (!Current(rule))
        return due;
    for (int s = 0; s < int(samples_.size()); ++s) {
        const auto& sample = samples_[std::size_t(s)];
        if (s != server_ && (!sample || now - sample->At >= rule.Fresh))
            due.push_back(s);
    }
    return due;
}

std::optional<int> FilePaces::MoveTo(TimePoint now, qint64 left, const PaceRule& rule) const {
    const std::optional<PaceReading> mine = Current(rule);
    if (!mine || (movedAt_ && now - *movedAt_ < rule.Hold))
        return std::nullopt;
    // The rest would come soon from here anyway: a move costs a new connection for little.
    if (mine->BytesPerSecond > 0 &&
        double(left) / mine->BytesPerSecond * 1000.0 < double(rule.LeftAtLeast.count()))
        return std::nullopt;
    const auto pace = [&](int s) -> std::optional<double> {
        const auto& sample = samples_[std::size_t(s)];
        if (s == server_ || !sample || sample->Down || sample->Bytes < rule.MinBytes ||
            now - sample->At >= rule.Fresh)
            return std::nullopt;
        return sample->BytesPerSecond;
    };
    std::optional<int> best;
    for (int s = 0; s < int(samples_.size()); ++s) {
        const auto p = pace(s);
        if (p && *p >= rule.Ratio * mine->BytesPerSecond && (!best || *p > *pace(*best)))
            best = s;
    }
    // The list's own server stays the one to prefer while the fastest is not clearly
    // faster than it too.
    if (best && *best != 0 && pace(0) && *pace(0) >= rule.Ratio * mine->BytesPerSecond &&
        *pace(*best) < rule.Ratio * *pace(0))
        best = 0;
    return best;
}

void FilePaces::Moved(int server, TimePoint now) {
    // The server it leaves stays measured by its own transfer: going back takes a pace
    // twice the new one's, which a sample taken later may show.
    if (const auto mine = window_.Reading(std::chrono::milliseconds(1)))
        Sampled(server_, *mine);
    server_ = server;
    movedAt_ = now;
    window_.Restart();
}

} // namespace vorn
