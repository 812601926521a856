/*
 * Decides how one attempt resumes a file. PlanFile() learns from StoredByState() which ranges
 * still count, then chooses pieces or one stream. Pieces keep those ranges and fetch what Gaps()
 * finds between them; one stream keeps only a run from byte 0.
 */
#include "uFilePlan.h"

namespace vorn {

namespace {

// Needs the ranges sorted by From, ends exclusive. Present [0, 10) and [20, 30) of 40 give [10,
// 20) and [30, 40).
std::vector<ByteRange> Gaps(const std::vector<ByteRange>& present, qint64 total) {
    std::vector<ByteRange> gaps;
    qint64 at = 0;
    for (const ByteRange& r : present) {
        if (r.From > at)
            gaps.push_back({at, r.From});
        at = std::max(at, r.To);
    }
    if (at < total)
        gaps.push_back({at, total});
    return gaps;
}

} // namespace

FilePlan PlanFile(const FileOnDisk& disk, const ServerWord& server, int connections,
                  qint64 overlap) {
    const qint64 total = server.Total;
    const bool hadState = disk.State || disk.StateUnreadable;
    std::vector<ByteRange> stored = StoredByState(disk.State, disk.StateUnreadable, disk.Size,
                                                  total, server.Validator, server.Url);
    qint64 storedBytes = 0;
    for (const ByteRange& r : stored)
        storedBytes += r.To - r.From;
    const qint64 prefix = !stored.empty() && stored.front().From == 0 ? stored.front().To : 0;
    FilePlan plan;
    plan.ByPieces = total > 0 && disk.Size <= total && server.RangesHonoured &&
                    ((connections > 1 && total - storedBytes >= 2 * PieceMap::MinPiece) ||
                     (hadState && storedBytes > prefix));
    qint64 kept = disk.Size;
    if (hadState && (!plan.ByPieces || storedBytes == 0)) {
        // One stream goes on from the stored prefix: what lies past it may have gaps. A
        // state of another version of the file leaves none of its bytes known.
        kept = prefix;
        plan.CutTo = kept;
        stored = {{0, kept}};
    }
    if (plan.ByPieces) {
        plan.Connections = connections;
        // A cut to 0 left the empty range [0, 0) in stored, which must not count as present.
        for (const ByteRange& r : stored)
            if (r.To > r.From)
                plan.Present.push_back(r);
        plan.ToFetch = Gaps(plan.Present, total);
        return plan;
    }
    if (kept > 0)
        plan.Present.push_back({0, kept});
    // With 100 bytes kept and an overlap of 30 the request starts at 70; with 20 kept, at 0.
    if (total < 0 || kept < total)
        plan.ToFetch.push_back({kept >= overlap ? kept - overlap : 0, total});
    return plan;
}

} // namespace vorn
