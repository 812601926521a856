// What a change of the save folder would leave behind: the files begun and not finished
// in the old folder, which the new folder starts again from nothing. The window asks
// before it throws that work away.
//
// Threads: UI thread, where the batch lives.
#pragma once

#include "uDownloadBatch.h"

#include <QString>

struct TWorkLeftBehind {
    int Files = 0;    // begun and not complete
    qint64 Bytes = 0; // what they hold on disk
};

// The unfinished files of the batch that hold bytes in its folder now.
TWorkLeftBehind WorkLeftBehind(const TDownloadBatch& batch);
// The question before the change: how much stays in the old folder. Empty when nothing does.
QString DescribeWorkLeftBehind(const TWorkLeftBehind& left);
