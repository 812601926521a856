/*
 * Builds one DFile per list entry in a single pass, remembering folded file names in a set to spot
 * a later entry that would write the same file.
 */
#include "uBatchTasks.h"

#include "uFileNames.h"

#include <QSet>

std::vector<std::unique_ptr<DFile>> MakeDownloadTasks(const std::vector<DownloadListEntry>& entries,
                                                      const QString& folder) {
    std::vector<std::unique_ptr<DFile>> tasks;
    tasks.reserve(entries.size());
    // Two tasks on one file would take turns writing it: the first entry keeps the name.
    QSet<QString> taken;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto task = std::make_unique<DFile>(folder);
        task->InitializeAll(int(i), entries[i].Url, entries[i].MD5);
        // A name that fails this test is not remembered, so it cannot get a later entry refused.
        if (task->HasSafeFileName()) {
            const QString key = vorn::FoldedName(task->FileName);
            if (taken.contains(key))
                task->RefuseNameAsTaken();
            taken.insert(key);
        }
        // Refused entries are kept too, so tasks[i] always belongs to entries[i].
        tasks.push_back(std::move(task));
    }
    return tasks;
}
