// One download attempt of one file, as the window runs it: bench_download URL FOLDER.
// Exits 0 when the file is complete.
#include "uDFile.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_download URL FOLDER\n");
        return 2;
    }
    DFile task;
    task.InitializeAll(0, QString::fromLocal8Bit(argv[1]), QString());
    task.ResetSaveFilePath(QDir(QString::fromLocal8Bit(argv[2])).absolutePath() + QLatin1Char('/'));
    // Without a retry runner the task arms no retry: one attempt is what is measured.
    std::thread worker([&] { task.StartDownloading({}, {}, {}, {}); });
    worker.join();
    return task.HasFinished() ? 0 : 1;
}
