/*
 * Adds up the files in one pass, then estimates the lengths still missing from the mean of the
 * known ones.
 */
#include "uBatchTypes.h"

#include <algorithm>
#include <cmath>

TProgressSums SumProgress(const std::vector<TFileProgress>& files) {
    qint64 known = 0;
    int knownFiles = 0;
    int unknownFiles = 0;
    int askingFiles = 0;
    bool unfinished = false;
    qint64 current = 0;
    for (const TFileProgress& f : files) {
        unfinished = unfinished || !f.Finished;
        if (f.Size >= 0) {
            known += f.Size;
            ++knownFiles;
            current += f.Finished ? f.Size : std::clamp<qint64>(f.Have, 0, f.Size);
        } else if (!f.Finished) {
            // A finished file of no stated length is complete as it is.
            ++(f.Asking ? askingFiles : unknownFiles);
        }
    }
    TProgressSums sums;
    // Known lengths 100 and 300, one unknown file and one being asked about: the mean is 200,
    // Total 600 and shareTotal 800. With no known length the mean is 0 and Share stays 0.
    const qint64 mean = knownFiles > 0 ? known / knownFiles : 0;
    sums.Total = known + mean * unknownFiles;
    sums.Current = current;
    const qint64 shareTotal = sums.Total + mean * askingFiles;
    if (shareTotal > 0)
        sums.Share = std::min(double(current) / double(shareTotal), 1.0);
    if (unfinished)
        sums.Share = std::min(sums.Share, std::nextafter(1.0, 0.0));
    // All 400 of 400 bytes there but a file unfinished: Current says 399.
    if (unfinished && sums.Total > 0 && sums.Current >= sums.Total)
        sums.Current = sums.Total - 1;
    return sums;
}
