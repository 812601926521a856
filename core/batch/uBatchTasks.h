// The batch's tasks made from the list's entries: the list parses, the batch turns what it
// parsed into tasks, so the list's room knows nothing of tasks.
#pragma once

#include "uDFile.h"
#include "uDownloadList.h"

#include <QString>

#include <memory>
#include <vector>

// One task per entry, DownloadInd in page order, file names under `folder` (a full path
// ending with a separator). An entry whose file name an earlier entry already uses is
// refused (NameTaken). On the thread that will own the tasks (the UI thread).
std::vector<std::unique_ptr<DFile>> MakeDownloadTasks(const std::vector<DownloadListEntry>& entries,
                                                      const QString& folder);
