/*
 * Ranks servers by a running penalty: Failed raises it, Served lowers it by one, and Pick takes
 * the lowest. Server numbers index bases_ and scores_ alike, so Reset rebuilds both and drops
 * faster_, a number from the old list.
 */
#include "uServerChoice.h"

#include <algorithm>

namespace vorn {

void ServerChoice::Reset(const MirrorSet& set) {
    bases_.clear();
    if (!set.Empty()) {
        bases_.append(set.Base);
        bases_.append(set.Mirrors);
    }
    // Sized after bases_ is filled, because Count() reads it; without mirrors there is still one
    // score.
    scores_.assign(std::size_t(Count()), 0);
    faster_.reset();
}

int ServerChoice::First() const {
    const int best = Pick({}).value_or(0);
    // A tie goes to the faster server: with scores {1, 1} and faster_ 1 this gives 1, with {0, 1}
    // it gives 0.
    return faster_ && *faster_ < Count() && Score(*faster_) <= Score(best) ? *faster_ : best;
}

QString ServerChoice::Base(int server) const {
    return server >= 0 && server < bases_.size() ? bases_[server] : QString();
}

bool ServerChoice::Movable(const QString& url) const {
    return !bases_.empty() && !UrlOnServer(url, bases_[0], bases_[0]).isEmpty();
}

QString ServerChoice::UrlOn(const QString& url, int server) const {
    if (server <= 0 || server >= bases_.size())
        return url;
    const QString moved = UrlOnServer(url, bases_[0], bases_[server]);
    return moved.isEmpty() ? url : moved;
}

std::optional<int> ServerChoice::Pick(const std::set<int>& tried) const {
    std::optional<int> best;
    for (int s = 0; s < Count(); ++s)
        if (!tried.count(s) && (!best || Score(s) < Score(*best)))
            best = s;
    return best;
}

void ServerChoice::Failed(int server, int weight) {
    if (server >= 0 && server < int(scores_.size()))
        scores_[std::size_t(server)] += weight;
}

void ServerChoice::Served(int server) {
    // Stops at 0, so earlier successes never offset a later failure.
    if (server >= 0 && server < int(scores_.size()))
        scores_[std::size_t(server)] = std::max(0, scores_[std::size_t(server)] - 1);
}

int ServerChoice::Score(int server) const {
    return server >= 0 && server < int(scores_.size()) ? scores_[std::size_t(server)] : 0;
}

} // namespace vorn
