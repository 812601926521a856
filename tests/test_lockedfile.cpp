// The locked file every download and check goes through, as each system gives it: who
// may hold a file at once, that anyone may still read it (the running digest reads the
// attempt's file through an opening of its own), what is refused at the path, long paths,
// and the positioned reads and writes.
#include "uFileSystemFlush.h"
#include "uLockedFile.h"
#include "uRunningDigest.h"

#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using vorn::LockedFile;
using Mode = LockedFile::Mode;
using Fault = LockedFile::Fault;
using vorn::test::MakeHardLink;
using vorn::test::MakeSymlink;
using vorn::test::ReadFile;
using vorn::test::WriteFile;

namespace {

const char* NameOf(Mode mode) {
    switch (mode) {
    case Mode::WriteExclusive:
        return "exclusive";
    case Mode::ReadShared:
        return "shared";
    case Mode::ReadBeside:
        return "beside";
    }
    return "?";
}

class LockedFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    QTemporaryDir dir;
};

// A second holder is refused while its mode conflicts with the first one's, with the
// words the player sees; once the first closes it gets the file. A reading beside holds
// no lock: it neither waits for a holder nor keeps one out.
TEST_F(LockedFileTest, HoldersExcludeEachOtherAsTheirModesSay) {
    const struct {
        Mode first;
        Mode second;
        bool together;
    } cases[] = {
        {Mode::WriteExclusive, Mode::WriteExclusive, false},
        {Mode::WriteExclusive, Mode::ReadShared, false},
        {Mode::ReadShared, Mode::WriteExclusive, false},
        {Mode::ReadShared, Mode::ReadShared, true},
        {Mode::WriteExclusive, Mode::ReadBeside, true},
        {Mode::ReadShared, Mode::ReadBeside, true},
        {Mode::ReadBeside, Mode::WriteExclusive, true},
    };
    const QString path = Path("held.bin");
    ASSERT_TRUE(WriteFile(path, "bytes"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(NameOf(c.first)) + " then " + NameOf(c.second));
        LockedFile first;
        ASSERT_TRUE(first.Open(path, c.first)) << first.ErrorString().toStdString();
        LockedFile second;
        EXPECT_EQ(second.Open(path, c.second), c.together);
        EXPECT_EQ(second.IsOpen(), c.together);
        if (!c.together) {
            EXPECT_EQ(second.ErrorFault(), Fault::InUse);
            EXPECT_EQ(second.ErrorString(), QStringLiteral("file is in use"));
        }
        first.Close();
        EXPECT_TRUE(second.Open(path, c.second)) << second.ErrorString().toStdString();
        EXPECT_EQ(second.ErrorFault(), Fault::None);
    }
    EXPECT_EQ(ReadFile(path), QByteArray("bytes")) << "no holder changed the file";
}

// The lock moves with the object: the moved-to file holds it, the moved-from one is
// closed, and the lock ends with the last holder.
TEST_F(LockedFileTest, TheLockMovesWithTheObject) {
    const QString path = Path("moved.bin");
    LockedFile first;
    ASSERT_TRUE(first.Open(path, Mode::WriteExclusive));
    LockedFile moved(std::move(first));
    EXPECT_FALSE(first.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    LockedFile other;
    EXPECT_FALSE(other.Open(path, Mode::ReadShared));
    LockedFile assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.IsOpen());
    EXPECT_FALSE(other.Open(path, Mode::ReadShared));
    assigned.Close();
    EXPECT_TRUE(other.Open(path, Mode::ReadShared));
}

// The lock keeps out other holders, never readers: the bytes the attempt writes under
// its exclusive lock can be read through another opening, and the running digest of a
// large file reads them so, on its own thread, while the lock is held.
TEST_F(LockedFileTest, AnOpeningOfItsOwnReadsWhatTheHolderWrote) {
    const QString path = Path("written.bin");
    const QByteArray data =
        vorn::test::RandomBytes(vorn::RunningDigest::PipelineFrom * 2 + 12345, 5);
    LockedFile writer;
    ASSERT_TRUE(writer.Open(path, Mode::WriteExclusive));
    vorn::RunningDigest digest(writer, path);
    digest.StartAt(0);
    const qint64 piece = 256 * 1024;
    for (qint64 at = 0; at < data.size(); at += piece) {
        const std::size_t n = std::size_t(std::min(piece, data.size() - at));
        ASSERT_TRUE(writer.WriteAt(at, data.constData() + at, n))
            << writer.ErrorString().toStdString();
        digest.Written(at, data.constData() + at, n);
    }
    EXPECT_TRUE(digest.Pipelined()) << "the digest did not read through its own opening";

    QFile reader(path);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly)) << reader.errorString().toStdString();
    EXPECT_EQ(reader.readAll(), data);

    const auto hashed = digest.Finish(data.size(), {});
    ASSERT_TRUE(hashed.has_value()) << "the digest could not read the locked file";
    EXPECT_EQ(DigestToHex(*hashed).toLower(),
              QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()));
    const auto read = digest.ReadIdentity();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read, vorn::FileIdentity::Of(writer.Handle())) << "it read another file";
}

// Whatever stands at the path that is not a regular file is refused in either mode and
// left as it was; a link is not followed, even to create what it names.
TEST_F(LockedFileTest, WhatIsNotARegularFileIsRefused) {
    const QString victim = Path("victim.txt");
    ASSERT_TRUE(WriteFile(victim, "precious"));
    const struct {
        const char* name;
        std::function<bool(const QString& at)> make;
    } cases[] = {
        {"folder", [](const QString& at) { return QDir().mkdir(at); }},
        {"link to a file", [&](const QString& at) { return MakeSymlink(victim, at); }},
        {"dangling link", [&](const QString& at) { return MakeSymlink(Path("new.txt"), at); }},
        {"link to a folder", [&](const QString& at) { return MakeSymlink(dir.path(), at); }},
    };
    int n = 0;
    std::string notMade;
    for (const auto& c : cases) {
        const QString at = Path("thing") + QString::number(n++);
        if (!c.make(at)) {
#ifdef Q_OS_WIN
            notMade += std::string(notMade.empty() ? "" : ", ") + c.name;
#else
            ADD_FAILURE() << c.name << ": could not be made here";
#endif
            continue;
        }
        for (const Mode mode : {Mode::WriteExclusive, Mode::ReadShared, Mode::ReadBeside}) {
            SCOPED_TRACE(std::string(c.name) + ", " + NameOf(mode));
            LockedFile file;
            EXPECT_FALSE(file.Open(at, mode));
            EXPECT_FALSE(file.IsOpen());
            EXPECT_EQ(file.ErrorFault(), Fault::NotRegular);
            EXPECT_EQ(file.ErrorCode(), LockedFile::ENotRegular);
            EXPECT_FALSE(file.ErrorString().isEmpty());
        }
        EXPECT_FALSE(vorn::FileIdentity::At(at).has_value()) << c.name;
    }
    EXPECT_EQ(ReadFile(victim), QByteArray("precious"));
    EXPECT_FALSE(QFileInfo::exists(Path("new.txt"))) << "a dangling link was followed";
    if (!notMade.empty())
        GTEST_SKIP() << "could not be made here (links need the right to create them; Wine "
                        "makes none): "
                     << notMade;
}

// A hard link is refused for writing as a symbolic link is: the bytes would reach the
// file under its other name too. Reading it (a publisher hashing a folder) is allowed.
TEST_F(LockedFileTest, AHardLinkIsNeverOpenedForWriting) {
    QTemporaryDir outside;
    const QString victim = outside.filePath("victim.txt");
    ASSERT_TRUE(WriteFile(victim, "precious"));
    const QString at = Path("linked.bin");
    if (!MakeHardLink(victim, at))
        GTEST_SKIP() << "no hard link could be made here";
    LockedFile writer;
    EXPECT_FALSE(writer.Open(at, Mode::WriteExclusive));
    EXPECT_EQ(writer.ErrorFault(), Fault::NotRegular);
    EXPECT_EQ(writer.ErrorCode(), LockedFile::ENotRegular);
    EXPECT_FALSE(writer.ErrorString().isEmpty());
    for (const Mode mode : {Mode::ReadShared, Mode::ReadBeside}) {
        LockedFile reader;
        EXPECT_TRUE(reader.Open(at, mode)) << NameOf(mode);
    }
    const auto identity = vorn::FileIdentity::At(at);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->Links, 2u);
    EXPECT_EQ(ReadFile(victim), QByteArray("precious"));

    // Once the other name is gone the file is an ordinary one again.
    ASSERT_TRUE(QFile::remove(victim));
    EXPECT_TRUE(writer.Open(at, Mode::WriteExclusive)) << writer.ErrorString().toStdString();
}

// A missing folder or file is a failure of access (the attempt says the folder cannot
// be written), not a conflict or another kind.
TEST_F(LockedFileTest, AMissingFolderOrFileIsNoAccess) {
    LockedFile file;
    EXPECT_FALSE(file.Open(Path("missing/f.bin"), Mode::WriteExclusive));
    EXPECT_EQ(file.ErrorFault(), Fault::NoAccess) << file.ErrorString().toStdString();
    EXPECT_FALSE(file.ErrorString().isEmpty());
    EXPECT_FALSE(file.Open(Path("missing.bin"), Mode::ReadShared));
    EXPECT_EQ(file.ErrorFault(), Fault::NoAccess) << file.ErrorString().toStdString();
    EXPECT_FALSE(QFileInfo::exists(Path("missing.bin"))) << "a shared opening created it";
}

// Writes and reads at any offset (past 4 GiB too: the file is sparse where the system
// allows), truncation, the flush, and the size.
TEST_F(LockedFileTest, WritesReadsTruncatesAndSyncsAtTheirOffsets) {
    const QString path = Path("round.bin");
    LockedFile file;
    EXPECT_EQ(file.Size(), -1) << "a closed file has no size";
    ASSERT_TRUE(file.Open(path, Mode::WriteExclusive));
    EXPECT_EQ(file.Size(), 0);
    ASSERT_TRUE(file.WriteAt(0, "hello", 5));
    ASSERT_TRUE(file.WriteAt(10, "world", 5));
    EXPECT_EQ(file.Size(), 15);
    char buffer[15];
    ASSERT_TRUE(file.ReadAt(0, buffer, sizeof buffer));
    EXPECT_EQ(QByteArray(buffer, 15), QByteArray("hello\0\0\0\0\0world", 15));
    EXPECT_FALSE(file.ReadAt(10, buffer, 6)) << "read past the end";
    EXPECT_FALSE(file.ErrorString().isEmpty());

    // A reading beside the holder: as many bytes as there are, then none, and no writing.
    LockedFile beside;
    ASSERT_TRUE(beside.Open(path, Mode::ReadBeside)) << beside.ErrorString().toStdString();
    EXPECT_EQ(beside.ReadSome(10, buffer, sizeof buffer), 5);
    EXPECT_EQ(QByteArray(buffer, 5), QByteArray("world"));
    EXPECT_EQ(beside.ReadSome(15, buffer, sizeof buffer), 0) << "at the end";
    EXPECT_FALSE(beside.WriteAt(0, "x", 1)) << "a reading opening wrote";
    // It records nothing in the object, which another thread may be using.
    LockedFile closed;
    EXPECT_EQ(closed.ReadSome(0, buffer, 1), -1) << "a closed file read";
    EXPECT_TRUE(closed.ErrorString().isEmpty());
    EXPECT_EQ(closed.ErrorFault(), Fault::None);

    ASSERT_TRUE(file.Truncate(7));
    EXPECT_EQ(file.Size(), 7);
    ASSERT_TRUE(file.ReadAt(0, buffer, 7));
    EXPECT_EQ(QByteArray(buffer, 7), QByteArray("hello\0\0", 7));
    EXPECT_FALSE(file.ReadAt(5, buffer, 3));

    const qint64 past4GiB = (qint64(1) << 32) + 3;
    ASSERT_TRUE(file.WriteAt(past4GiB, "tail", 4)) << file.ErrorString().toStdString();
    EXPECT_EQ(file.Size(), past4GiB + 4);
    ASSERT_TRUE(file.ReadAt(past4GiB - 1, buffer, 5));
    EXPECT_EQ(QByteArray(buffer, 5), QByteArray("\0tail", 5));
    ASSERT_TRUE(file.Truncate(5));
    EXPECT_TRUE(file.Sync()) << file.ErrorString().toStdString();
    file.StartWriteback(0, 5);
    file.Close();
    EXPECT_EQ(ReadFile(path), QByteArray("hello"));

    LockedFile reader;
    ASSERT_TRUE(reader.Open(path, Mode::ReadShared));
    EXPECT_EQ(reader.Size(), 5);
    ASSERT_TRUE(reader.ReadAt(1, buffer, 4));
    EXPECT_EQ(QByteArray(buffer, 4), QByteArray("ello"));
    EXPECT_FALSE(reader.WriteAt(0, "x", 1)) << "a shared opening wrote";
    EXPECT_EQ(ReadFile(path), QByteArray("hello"));
}

// The file knows whether its path still names it: not after a rename or a removal; and
// its identity is the one the path shows, changed by a write.
TEST_F(LockedFileTest, ItKnowsWhetherThePathStillNamesIt) {
    const QString path = Path("here.bin");
    const QString elsewhere = Path("there.bin");
    LockedFile file;
    ASSERT_TRUE(file.Open(path, Mode::WriteExclusive));
    ASSERT_TRUE(file.WriteAt(0, "abc", 3));
    EXPECT_TRUE(file.IsStillAt(path));
    const auto before = vorn::FileIdentity::Of(file.Handle());
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->Size, 3);
    EXPECT_EQ(vorn::FileIdentity::At(path), before);

    ASSERT_TRUE(QFile::rename(path, elsewhere));
    EXPECT_FALSE(file.IsStillAt(path));
    EXPECT_TRUE(file.IsStillAt(elsewhere));
    ASSERT_TRUE(WriteFile(path, "abc"));
    EXPECT_FALSE(file.IsStillAt(path)) << "another file with the same bytes";
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(elsewhere, path));
    EXPECT_TRUE(file.IsStillAt(path));

    ASSERT_TRUE(file.WriteAt(3, "d", 1));
    const auto after = vorn::FileIdentity::Of(file.Handle());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->Size, 4);
    EXPECT_EQ(after->Inode, before->Inode);
    EXPECT_EQ(after->Device, before->Device);
    EXPECT_NE(after, before);

    ASSERT_TRUE(QFile::remove(path));
    // Wine removes the name only once the last opening closes (Windows at once, or it
    // refuses every opening meanwhile): until then the path still names this file.
    const bool nameKept = vorn::test::UnderWine() && QFileInfo::exists(path);
    EXPECT_EQ(file.IsStillAt(path), nameKept);
    EXPECT_EQ(vorn::FileIdentity::At(path).has_value(), nameKept);
}

// Paths longer than Windows' old limit of 260 characters are opened like any other.
TEST_F(LockedFileTest, LongPathsWork) {
    QString folder = dir.path();
    while (folder.size() < 300)
        folder += QStringLiteral("/a-folder-name-of-forty-characters-long-x");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/数据 file.bin");
    ASSERT_GT(path.size(), 300);
    {
        LockedFile file;
        ASSERT_TRUE(file.Open(path, Mode::WriteExclusive)) << file.ErrorString().toStdString();
        ASSERT_TRUE(file.WriteAt(0, "long", 4));
        EXPECT_TRUE(file.Sync());
        EXPECT_TRUE(file.IsStillAt(path));
        EXPECT_EQ(vorn::FileIdentity::At(path), vorn::FileIdentity::Of(file.Handle()));
        LockedFile second;
        EXPECT_FALSE(second.Open(path, Mode::ReadShared));
        EXPECT_EQ(second.ErrorFault(), Fault::InUse);
    }
    LockedFile reader;
    ASSERT_TRUE(reader.Open(path, Mode::ReadShared)) << reader.ErrorString().toStdString();
    char buffer[4];
    ASSERT_TRUE(reader.ReadAt(0, buffer, 4));
    EXPECT_EQ(QByteArray(buffer, 4), QByteArray("long"));
    EXPECT_EQ(ReadFile(path), QByteArray("long"));
}

// A whole file system's flush stands for the flush of a file only where it can say whether
// every write reached the disk (Linux), and only for files on that file system: one on
// another is still flushed on its own.
TEST_F(LockedFileTest, AFileSystemFlushCoversOnlyTheFilesOnIt) {
    LockedFile here;
    ASSERT_TRUE(here.Open(Path("here.bin"), Mode::WriteExclusive));
    ASSERT_TRUE(here.WriteAt(0, "data", 4));
    vorn::FileSystemFlush flush(dir.path());
#ifdef __linux__
    ASSERT_TRUE(flush.Usable());
    EXPECT_TRUE(flush.Flush());
    EXPECT_TRUE(flush.Covers(here));
    LockedFile closed;
    EXPECT_FALSE(flush.Covers(closed));
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/vorn-flush-XXXXXX"));
    if (elsewhere.isValid()) {
        LockedFile there;
        ASSERT_TRUE(
            there.Open(elsewhere.filePath(QStringLiteral("there.bin")), Mode::WriteExclusive));
        EXPECT_FALSE(flush.Covers(there)) << "a file on another file system counted as flushed";
    }
#else
    EXPECT_FALSE(flush.Usable());
    EXPECT_FALSE(flush.Flush());
    EXPECT_FALSE(flush.Covers(here));
#endif
    vorn::FileSystemFlush missing(Path("no such folder"));
    EXPECT_FALSE(missing.Usable());
    EXPECT_FALSE(missing.Flush());
    EXPECT_FALSE(missing.Covers(here));
}

#ifdef Q_OS_WIN
// Windows' own spellings of a path reach the same file: backslashes, forward slashes
// and the long-path prefix given by the caller.
TEST_F(LockedFileTest, WindowsSpellingsOfAPathAreOneFile) {
    const QString path = Path("spelled.bin");
    LockedFile file;
    ASSERT_TRUE(file.Open(path, Mode::WriteExclusive));
    const QString spellings[] = {
        QDir::toNativeSeparators(path),
        path,
        QStringLiteral("\\\\?\\") + QDir::toNativeSeparators(path),
        QDir::toNativeSeparators(dir.path() + QStringLiteral("/sub/../spelled.bin")),
    };
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    for (const QString& spelling : spellings) {
        SCOPED_TRACE(spelling.toStdString());
        EXPECT_TRUE(file.IsStillAt(spelling));
        LockedFile second;
        EXPECT_FALSE(second.Open(spelling, Mode::ReadShared));
        EXPECT_EQ(second.ErrorFault(), Fault::InUse);
    }
}
#endif

} // namespace
