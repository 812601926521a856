// Loading a big list page, as a downloader does at its start: bench_list URL [FOLDER]
// fetches and parses the page, with FOLDER makes its tasks there, and prints "entries
// malformed tasks" with the seconds each step took. Exits 0 when the page loaded.
#include "uBatchTasks.h"
#include "uDFile.h"
#include "uDownloadList.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: bench_list URL [FOLDER]\n");
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    const DownloadListResult list = FetchDownloadList(QString::fromLocal8Bit(argv[1]));
    const qint64 loaded = clock.nsecsElapsed();
    if (!list.Outcome.Ok()) {
        std::fprintf(stderr, "bench_list: %s\n", qPrintable(list.Outcome.Message));
        return 1;
    }
    const auto tasks =
        argc == 3
            ? MakeDownloadTasks(list.Entries, QDir(QString::fromLocal8Bit(argv[2])).absolutePath() +
                                                  QLatin1Char('/'))
            : std::vector<std::unique_ptr<DFile>>();
    const qint64 made = clock.nsecsElapsed();
    std::printf("%zu %zu %zu %.3f %.3f\n", list.Entries.size(), list.Malformed.size(), tasks.size(),
                double(loaded) / 1e9, double(made - loaded) / 1e9);
    return 0;
}
