// Digest of one file: bench_md5 FILE prints the 32 hexadecimal digits.
#include "MD5.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_md5 FILE\n");
        return 2;
    }
    const auto hex = MD5HexOfFile(QString::fromLocal8Bit(argv[1]));
    if (!hex)
        return 1;
    std::printf("%s\n", qPrintable(hex->toLower()));
    return 0;
}
