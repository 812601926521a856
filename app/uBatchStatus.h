// What the window's status line says of the batch: why it stopped, that the list is
// loading, the list's malformed entries, the files in trouble with the whole batch's speed and time
// left, the pause, the check, or the files that differ from the publisher's list.
//
// Threads: UI thread, where the batch lives.
#pragma once

#include "uDownloadBatch.h"
#include "uStatusLine.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the window knows beside the batch.
struct TWindowStatus {
    TBatchProblem Problem = TBatchProblem::None; // why the last start or run could not go on
    bool ListLoading = false;                    // the list's first fetch has not ended
    bool FullCheck = false;                      // the player asked for the check of every file
    QStringList Mismatched;                      // files found again with the same wrong digest
    int ListFailures = 0;  // fetches of the list that failed in a row (a start asks again)
    QStringList Refused;   // files refused for good when the batch last ended without them
    bool NoThread = false; // the batch's jobs wait for a thread the system refused
};

struct TBatchStatus {
    QList<TStatusRow> Rows;
    // Each file in trouble and its reason, a line each, when there are two or more (for
    // the tooltip and screen readers); else empty.
    QString Details;
};

TBatchStatus DescribeBatchStatus(const TDownloadBatch& batch, const TWindowStatus& window);
