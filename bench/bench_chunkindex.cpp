// The chunk index, measured: `bench_chunkindex chunk FILE OUT` chunks FILE as vorn publish
// does (its MD5 in the same read) and writes its index to OUT; `bench_chunkindex cost
// LOCAL INDEX` says what a downloader holding LOCAL fetches of INDEX: the head, then the
// records of the groups it does not hold. Figures on standard output, one "name value"
// per line.
#include "MD5.h"
#include "uChunkIndex.h"

#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstring>

using namespace vorn;

namespace {

int Chunk(const QString& path, const QString& out) {
    const auto start = std::chrono::steady_clock::now();
    TMD5Digest md5{};
    const auto index = ChunkFile(path, &md5);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!index) {
        std::fprintf(stderr, "bench_chunkindex: cannot read %s\n", qPrintable(path));
        return 1;
    }
    const QByteArray bytes = WriteChunkIndex(*index);
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return 1;
    std::printf("seconds %.3f\nfile_bytes %llu\nchunks %zu\ngroups %zu\nindex_bytes %lld\n"
                "head_bytes %lld\n",
                seconds, static_cast<unsigned long long>(index->FileSize), index->Chunks.size(),
                index->Groups.size(), static_cast<long long>(bytes.size()),
                static_cast<long long>(index->HeadSize()));
    return 0;
}

int Cost(const QString& localPath, const QString& indexPath) {
    QFile file(indexPath);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = file.readAll();
    IndexResult head = ParseIndexHead(bytes);
    if (!head.Ok()) {
        std::fprintf(stderr, "bench_chunkindex: %s\n", qPrintable(head.Detail));
        return 1;
    }
    const auto local = ChunkFile(localPath);
    if (!local)
        return 1;
    ChunkIndex& wanted = *head.Index;
    qint64 fetched = wanted.HeadSize();
    const std::vector<std::size_t> groups = GroupsToFetch(wanted, *local);
    for (const std::size_t g : groups) {
        fetched += wanted.RecordsSize(g);
        if (AddGroupRecords(wanted, g, bytes.mid(wanted.RecordsOffset(g), wanted.RecordsSize(g))) !=
            IndexError::None)
            return 1;
    }
    const ChunkReuse reuse = FindLocalChunks(wanted, *local);
    std::printf("head_bytes %lld\ngroups_fetched %zu\ngroups %zu\nindex_fetched_bytes %lld\n"
                "kept_bytes %llu\nmissing_bytes %llu\n",
                static_cast<long long>(wanted.HeadSize()), groups.size(), wanted.Groups.size(),
                static_cast<long long>(fetched), static_cast<unsigned long long>(reuse.BytesFound),
                static_cast<unsigned long long>(reuse.BytesMissing));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "chunk") == 0)
        return Chunk(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "cost") == 0)
        return Cost(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    std::fprintf(stderr, "usage: bench_chunkindex chunk FILE OUT | cost LOCAL INDEX\n");
    return 2;
}
