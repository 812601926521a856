#include "uFolderChange.h"

#include "uDFile.h"
#include "uPlayerWords.h"

#include <QFileInfo>

TWorkLeftBehind WorkLeftBehind(const TDownloadBatch& batch) {
    TWorkLeftBehind left;
    for (const auto& task : batch.DownloadFiles()) {
        if (!task->HasSafeFileName() || task->HasFinished())
            continue;
        const QFileInfo onDisk(task->FileName);
        if (!onDisk.isFile() || onDisk.isSymLink() || onDisk.size() == 0)
            continue;
        // A file known to be whole is no work lost: the check or a start there finds it.
        if (task->SizeKnown && onDisk.size() >= task->TotalSize)
            continue;
        ++left.Files;
        left.Bytes += onDisk.size();
    }
    return left;
}

QString DescribeWorkLeftBehind(const TWorkLeftBehind& left) {
    if (left.Files == 0)
        return {};
    return QStringLiteral("原文件夹中有 %1 个未下载完的文件（已下载 %2），更换后它们留在原处，"
                          "新文件夹将从头下载。确定要更换保存路径吗？")
        .arg(left.Files)
        .arg(vorn::FormatBytes(left.Bytes));
}
