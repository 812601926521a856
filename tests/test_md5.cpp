// The digest module against RFC 1321's own test suite and against OpenSSL (Windows' own
// MD5 on Windows).
#include "MD5.h"
#include "uLockedFile.h"

#include "support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>

#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace {

// A second MD5, written by others, to check this one against.
class Oracle {
public:
#ifdef Q_OS_WIN
    Oracle() {
        BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_MD5_ALGORITHM, nullptr, 0);
        BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0);
    }
    ~Oracle() {
        BCryptDestroyHash(hash_);
        BCryptCloseAlgorithmProvider(algorithm_, 0);
    }
    void Update(const char* data, std::size_t size) {
        BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), ULONG(size), 0);
    }
    QString Hex() {
        unsigned char out[16];
        BCryptFinishHash(hash_, out, sizeof out, 0);
        return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(out), 16).toHex().toUpper());
    }

private:
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
#else
    Oracle() : ctx_(EVP_MD_CTX_new()) {
        EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr);
    }
    ~Oracle() {
        EVP_MD_CTX_free(ctx_);
    }
    void Update(const char* data, std::size_t size) {
        EVP_DigestUpdate(ctx_, data, size);
    }
    QString Hex() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx_, out, &len);
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<char*>(out), int(len)).toHex().toUpper());
    }

private:
    EVP_MD_CTX* ctx_;
#endif
    Oracle(const Oracle&) = delete;
    Oracle& operator=(const Oracle&) = delete;
};

QString Hex(const QByteArray& data) {
    TMD5Context ctx;
    MD5Init(ctx);
    MD5Update(ctx, data.constData(), std::size_t(data.size()));
    return DigestToHex(MD5Final(ctx));
}

QString OracleHex(const QByteArray& data) {
    Oracle oracle;
    oracle.Update(data.constData(), std::size_t(data.size()));
    return oracle.Hex();
}

// RFC 1321, A.5: the test suite.
const struct {
    const char* input;
    const char* digest;
} Rfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5, Rfc1321TestSuite) {
    for (const auto& c : Rfc1321Suite)
        EXPECT_EQ(Hex(c.input), QString::fromLatin1(c.digest).toUpper()) << "input: " << c.input;
}

// Sizes around the padding boundary (55/56/64) and the read block, each hashed whole
// and fed in uneven pieces, so the buffering in MD5Update is exercised at every offset.
TEST(MD5, MatchesOpenSslAtBoundarySizesWholeAndInPieces) {
    const qint64 sizes[] = {1,   55,  56,   57,   63,   64,    65,    119,   120,
                            127, 128, 4095, 4096, 4097, 65535, 65536, 65537, 1000003};
    const std::size_t pieces[] = {1, 3, 63, 64, 65, 1000};
    for (qint64 size : sizes) {
        const QByteArray data = vorn::test::RandomBytes(size, unsigned(size));
        const QString expected = OracleHex(data);
        EXPECT_EQ(Hex(data), expected) << "size " << size;
        for (std::size_t piece : pieces) {
            TMD5Context ctx;
            MD5Init(ctx);
            for (qint64 at = 0; at < size; at += qint64(piece))
                MD5Update(ctx, data.constData() + at, std::min<std::size_t>(piece, size - at));
            EXPECT_EQ(DigestToHex(MD5Final(ctx)), expected)
                << "size " << size << " piece " << piece;
        }
    }
}

// Past 2^32 bits (512 MiB) the length that closes the message needs its high word: the
// count carries into it from pieces that add up, and from one call's own length. However
// the bytes are fed, the digest is the oracle's. The zeros come from calloc: a block that
// large costs no memory until it is written.
TEST(MD5, MessagesPast2To32BitsMatchTheOracleHoweverTheyAreFed) {
    const std::size_t size = (std::size_t(1) << 29) + 3;
    const std::unique_ptr<char, decltype(&std::free)> zeros(
        static_cast<char*>(std::calloc(size, 1)), &std::free);
    ASSERT_TRUE(zeros) << "no room for " << size << " bytes";
    Oracle oracle;
    const std::size_t step = std::size_t(1) << 20;
    for (std::size_t at = 0; at < size; at += step)
        oracle.Update(zeros.get() + at, std::min(step, size - at));
    const QString expected = oracle.Hex();
    const struct {
        const char* name;
        std::size_t first; // bytes in the first call
        std::size_t piece; // then the rest in pieces of this size
    } cases[] = {
        {"in one call", size, 1},
        {"a byte short of 2^32 bits, then a byte at a time", (std::size_t(1) << 29) - 1, 1},
        {"in pieces of an odd size", 0, 1000003},
    };
    for (const auto& c : cases) {
        TMD5Context ctx;
        MD5Init(ctx);
        MD5Update(ctx, zeros.get(), c.first);
        for (std::size_t at = c.first; at < size; at += c.piece)
            MD5Update(ctx, zeros.get() + at, std::min(c.piece, size - at));
        EXPECT_EQ(DigestToHex(MD5Final(ctx)), expected) << c.name;
    }
}

// One context serves message after message, each fed in pieces of an odd size: MD5Init
// starts afresh, so the suite's digests come out in turn, and MD5Final leaves nothing of a
// message behind (MD5.h promises a context of zeros).
TEST(MD5, OneContextGivesTheSuitesDigestsInTurnAndKeepsNothingOfThem) {
    TMD5Context ctx;
    const QByteArray zeros(sizeof ctx, '\0');
    for (const auto& c : Rfc1321Suite) {
        const std::size_t length = std::strlen(c.input);
        MD5Init(ctx);
        for (std::size_t at = 0; at < length; at += 7)
            MD5Update(ctx, c.input + at, std::min<std::size_t>(7, length - at));
        EXPECT_EQ(DigestToHex(MD5Final(ctx)), QString::fromLatin1(c.digest).toUpper())
            << "input: " << c.input;
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&ctx), sizeof ctx), zeros)
            << "left behind by: " << c.input;
    }
}

TEST(MD5, StreamIsHashedFromItsStartAndItsPositionKept) {
    QByteArray data = vorn::test::RandomBytes(10000, 7);
    QBuffer buffer(&data);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    ASSERT_TRUE(buffer.seek(1234));
    const auto digest = MD5OfStream(buffer);
    ASSERT_TRUE(digest);
    EXPECT_EQ(DigestToHex(*digest), OracleHex(data));
    EXPECT_EQ(buffer.pos(), 1234);
}

// A stream of exactly one read block is read once: the loop stops when the count read
// reaches the size, without a second read to find the end.
TEST(MD5, StreamIsReadUntilItsSizeWithoutAnExtraRead) {
    class CountingBuffer : public QBuffer {
    public:
        using QBuffer::QBuffer;
        int Reads = 0;

    protected:
        qint64 readData(char* data, qint64 maxSize) override {
            ++Reads;
            return QBuffer::readData(data, maxSize);
        }
    };
    for (qint64 size : {0, 4096, 65536}) {
        QByteArray data = vorn::test::RandomBytes(size, 9);
        CountingBuffer buffer(&data);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        const auto digest = MD5OfStream(buffer);
        ASSERT_TRUE(digest);
        EXPECT_EQ(DigestToHex(*digest), OracleHex(data));
        EXPECT_EQ(buffer.Reads, size == 0 ? 0 : 1) << "size " << size;
    }
}

TEST(MD5, FilesOfBoundarySizesMatchOpenSsl) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (qint64 size : {0, 64, 4095, 4096, 4097, 65536, 65537, 300001}) {
        const QByteArray data = vorn::test::RandomBytes(size, unsigned(size) + 11);
        const QString path = dir.filePath(QString::number(size));
        ASSERT_TRUE(vorn::test::WriteFile(path, data));
        EXPECT_EQ(MD5HexOfFile(path).value_or(QString()), OracleHex(data)) << "size " << size;
    }
    EXPECT_EQ(MD5HexOfFile(dir.filePath("0")).value_or(QString()).toLower(),
              QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
}

TEST(MD5, FileThatCannotBeOpenedHasNoDigest) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(MD5HexOfFile(dir.filePath("missing")));
    EXPECT_FALSE(MD5HexOfFile(dir.path())) << "a folder is not a file";

    // A file held for writing (as a running download holds it) cannot be checked.
    const QString path = dir.filePath("busy");
    ASSERT_TRUE(vorn::test::WriteFile(path, "partial"));
    vorn::LockedFile writer;
    ASSERT_TRUE(writer.Open(path, vorn::LockedFile::Mode::WriteExclusive));
    EXPECT_FALSE(MD5HexOfFile(path));
    writer.Close();
    EXPECT_TRUE(MD5HexOfFile(path));
}

// Past 4 GiB every 32-bit count wraps: the size, the running total and the low word
// of the bit count. A sparse file of zeros keeps the disk cost nil.
TEST(MD5, FileLargerThan4GiBMatchesOpenSsl) {
    if (qEnvironmentVariableIsSet("VORN_SKIP_HUGE"))
        GTEST_SKIP() << "VORN_SKIP_HUGE is set (sanitizer builds hash 4 GiB too slowly)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const qint64 size = (qint64(1) << 32) + 4097;
    const QString path = dir.filePath("sparse");
    {
        QFile sparse(path);
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize(size));
    }
    Oracle oracle;
    const QByteArray zeros(1 << 20, '\0');
    for (qint64 left = size; left > 0; left -= zeros.size())
        oracle.Update(zeros.constData(), std::size_t(std::min<qint64>(left, zeros.size())));
    EXPECT_EQ(MD5HexOfFile(path).value_or(QString()), oracle.Hex());
}

} // namespace
