#include "uBatchTypes.h"

#include <algorithm>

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
    const qint64 mean = knownFiles > 0 ? known / knownFiles : 0;
    sums.Total = known + mean * unknownFiles;
    sums.ShareTotal = sums.Total + mean * askingFiles;
    sums.Current = current;
    if (unfinished && sums.Total > 0 && sums.Current >= sums.Total)
        sums.Current = sums.Total - 1;
    return sums;
}
