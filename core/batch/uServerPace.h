// How fast each server gives one file, on the batch's clock, and the rule that moves the
// file to a server that is clearly faster: the server it comes from is measured by its own
// transfer, the others by a short sample of the file's bytes. A move needs a pace twice as
// fast, over a window of seconds with bytes enough, and holds for a while after it, so a
// file never goes back and forth; when the servers are alike the file stays where it is,
// and the list's own server (0) is the one a file starts from.
//
// Threads: plain values; the batch keeps them on its owner's thread.
#pragma once

#include "uClock.h"

#include <QtGlobal>

#include <chrono>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace vorn {

// What one server showed of its pace for a file, and when.
struct PaceReading {
    double BytesPerSecond = 0;
    qint64 Bytes = 0; // over the time measured
    std::chrono::milliseconds Over{0};
    TimePoint At;      // when it was taken
    bool Down = false; // the sample failed: no pace, measured as down
};

// The bytes a transfer has brought, over the last Window of the clock.
class PaceWindow {
public:
    static constexpr std::chrono::seconds Window{8};

    // A new transfer: nothing measured yet.
    void Restart() { points_.clear(); }
    // The transfer's bytes so far (never fewer than before within one transfer), at `now`.
    void Note(TimePoint now, qint64 bytes);
    // The pace over the time noted, once that spans `span` at least; empty before.
    std::optional<PaceReading> Reading(std::chrono::milliseconds span) const;

private:
    std::deque<std::pair<TimePoint, qint64>> points_;
};

// The thresholds of a move.
struct PaceRule {
    double Ratio = 2.0; // the other server gives at least this many times the pace
    // The file's own server is judged over this much of its transfer at least.
    std::chrono::milliseconds Span{5000};
    qint64 MinBytes = 64 * 1024; // a sample smaller than this measures nothing
    // A sample stands this long; then the server is sampled again (a server that was down
    // or slow may have come back).
    std::chrono::milliseconds Fresh{30000};
    // After a move, the file stays this long at least (and a new window of its server).
    std::chrono::milliseconds Hold{20000};
    // A file whose rest would come within this at its pace now is not worth a move.
    std::chrono::milliseconds LeftAtLeast{10000};
};

// One file's paces on the servers of its batch: its own server's transfer and the last
// sample of each other one.
class FilePaces {
public:
    FilePaces(int servers, int current) : server_(current), samples_(std::size_t(servers)) {}

    int Server() const { return server_; }
    // An attempt starts from `server` (at a start, a retry, a fail-over or a move).
    void Started(int server, TimePoint now);
    // The running attempt's bytes so far.
    void Note(TimePoint now, qint64 bytes) { window_.Note(now, bytes); }
    std::optional<PaceReading> Current(const PaceRule& rule) const {
        return window_.Reading(rule.Span);
    }
    // A sample of `server` ended.
    void Sampled(int server, const PaceReading& reading);
    std::optional<PaceReading> SampleOf(int server) const;

    // The servers to sample now: the file's own is measured over its span, and each other
    // has no sample that still stands (none at all, or one older than Fresh).
    std::vector<int> ToSample(TimePoint now, const PaceRule& rule) const;
    // The server the file should move to now, `left` bytes still to come: one whose
    // sample still stands with a pace Ratio times the file's own at least, the fastest of
    // them, or the list's own server (0) among them unless another is Ratio times faster
    // still. Empty while the file holds after a move, when its rest comes soon anyway, or
    // when nothing is clearly faster.
    std::optional<int> MoveTo(TimePoint now, qint64 left, const PaceRule& rule) const;
    // The file moves to `server` now: it holds there, measured anew.
    void Moved(int server, TimePoint now);

private:
    int server_;
    PaceWindow window_;
    std::vector<std::optional<PaceReading>> samples_; // per server
    std::optional<TimePoint> movedAt_;
};

} // namespace vorn
