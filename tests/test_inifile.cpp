// The settings file: reading with defaults, the encodings Windows editors save it in, and
// writes that keep the rest of the file, its encoding and its line ends.
#include "uIniFile.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include "uWinApi.h"

#include <windows.h>
#endif

namespace {

#ifdef Q_OS_WIN
constexpr const char* NewFileEol = "\r\n";
#else
constexpr const char* NewFileEol = "\n";
#endif

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
#ifdef Q_OS_WIN
        // The "ANSI" cases are GBK: ctest runs this suite in a Chinese locale under Wine
        // (LANG, LOCPATH in tests/CMakeLists.txt), as a Chinese Windows would.
        ASSERT_EQ(vorn::SystemAnsiCodePage(), 936u) << "the system's ANSI code page is not GBK's";
        // This program carries the shipped programs' manifest, so its own code page is
        // UTF-8 as theirs is: the "ANSI" file must still be read in the system's.
        ASSERT_EQ(::GetACP(), UINT(CP_UTF8)) << "the manifest's UTF-8 code page is not in force";
#endif
    }
    QString Path() const {
        return dir.filePath("DownloadVorn.ini");
    }
    QTemporaryDir dir;
};

TEST_F(IniFileTest, ReadsTheKeyOfItsSectionOnly) {
    ASSERT_TRUE(vorn::test::WriteFile(Path(), "[Other]\r\nSavePath=/wrong/\r\n"
                                              "[Setting]\r\nSavePath=/home/p/游戏/\r\n"));
    EXPECT_EQ(ReadIniString(Path(), "Setting", "SavePath", "x"), QStringLiteral("/home/p/游戏/"));
    EXPECT_EQ(ReadIniString(Path(), "Setting", "Missing", "x"), QStringLiteral("x"));
    EXPECT_EQ(ReadIniString(dir.filePath("none.ini"), "Setting", "SavePath", "dflt"),
              QStringLiteral("dflt"));
}

TEST_F(IniFileTest, EmptyValueIsReadAsEmptyNotAsTheDefault) {
    ASSERT_TRUE(vorn::test::WriteFile(Path(), "[Setting]\nSavePath=\n"));
    EXPECT_EQ(ReadIniString(Path(), "Setting", "SavePath", "dflt"), QString(""));
}

TEST_F(IniFileTest, WriteCreatesReplacesAndKeepsOtherLines) {
    ASSERT_TRUE(WriteIniString(Path(), "Setting", "SavePath", "/a/"));
    EXPECT_EQ(vorn::test::ReadFile(Path()),
              QByteArray("[Setting]") + NewFileEol + "SavePath=/a/" + NewFileEol);
    ASSERT_TRUE(QFile::remove(Path()));

    ASSERT_TRUE(
        vorn::test::WriteFile(Path(), "; note\n[Setting]\nOther=1\nSavePath=/a/\n[More]\nX=2\n"));
    ASSERT_TRUE(WriteIniString(Path(), "Setting", "SavePath", "/数据/"));
    EXPECT_EQ(vorn::test::ReadFile(Path()),
              QString("; note\n[Setting]\nOther=1\nSavePath=/数据/\n[More]\nX=2\n").toUtf8());

    ASSERT_TRUE(vorn::test::WriteFile(Path(), "[Setting]\nOther=1\n\n[More]\nX=2\n"));
    ASSERT_TRUE(WriteIniString(Path(), "Setting", "SavePath", "/b/"));
    EXPECT_EQ(vorn::test::ReadFile(Path()),
              QByteArray("[Setting]\nOther=1\nSavePath=/b/\n\n[More]\nX=2\n"));
}

TEST_F(IniFileTest, WriteThatCannotLandReportsFailure) {
    const QString blocked = dir.filePath("blocked.ini");
    ASSERT_TRUE(QDir().mkpath(blocked)); // a folder stands where the file should go
    EXPECT_FALSE(WriteIniString(blocked, "Setting", "SavePath", "/new/"));
    EXPECT_FALSE(WriteIniString(dir.filePath("no/such/folder.ini"), "Setting", "SavePath", "/n/"));
}

using State = IniValue::State;

struct EncodingCase {
    const char* Name;
    QByteArray File;
    State Status;
    QString SavePath; // what is read when Found
    IniEncoding Encoding;
    int Line;          // where SavePath was found
    QByteArray Backup; // the file after SavePath is set to /新的/
};

// GB18030's four-byte characters are not in Windows' code page 936 (GBK), the one Chinese
// Windows reads "ANSI" files in: there that line is not text, and is replaced whole.
#ifdef Q_OS_WIN
constexpr State FourByteStatus = State::NotText;
#else
constexpr State FourByteStatus = State::Found;
#endif

const EncodingCase EncodingCases[] = {
    {"UTF-8 with LF", "; 注释\n[Setting]\nSavePath=/home/p/游戏 目录/\nOther=1\n", State::Found,
     QStringLiteral("/home/p/游戏 目录/"), IniEncoding::Utf8, 3,
     "; 注释\n[Setting]\nSavePath=/新的/\nOther=1\n"},
    {"UTF-8 with a byte-order mark and CRLF",
     "\xEF\xBB\xBF[Setting]\r\nSavePath=C:\\游戏 目录\\\r\n", State::Found,
     QStringLiteral("C:\\游戏 目录\\"), IniEncoding::Utf8WithBom, 2,
     "\xEF\xBB\xBF[Setting]\r\nSavePath=/新的/\r\n"},
    {"GBK (Notepad's ANSI on Chinese Windows) with CRLF",
     "; \xBC\xD7\r\n[Setting]\r\nSavePath=C:\\\xD3\xCE\xCF\xB7 "
     "\xC4\xBF\xC2\xBC\\\xCF\xC2\xD4\xD8\\\r\n",
     State::Found, QStringLiteral("C:\\游戏 目录\\下载\\"), IniEncoding::Ansi, 3,
     "; \xBC\xD7\r\n[Setting]\r\nSavePath=/\xD0\xC2\xB5\xC4/\r\n"},
    {"GB18030 with a four-byte character",
     "[Setting]\nSavePath=/\xCA\xFD\xBE\xDD/\x95\x32\x82\x36/\n", FourByteStatus,
     QStringLiteral("/数据/\U00020000/"), IniEncoding::Ansi, 2,
     "[Setting]\nSavePath=/\xD0\xC2\xB5\xC4/\n"},
    {"bytes that are text in no encoding",
     "[Setting]\n; \x81/ note\nSavePath=/a\x81/b/\nOther=\xBC\xD7\n", State::NotText, QString(),
     IniEncoding::Ansi, 3,
     "[Setting]\n; \x81/ note\nSavePath=/\xD0\xC2\xB5\xC4/\nOther=\xBC\xD7\n"},
    {"CRLF without a last line end, the key missing", "[Setting]\r\nOther=1", State::Missing,
     QString(), IniEncoding::Utf8, 0, "[Setting]\r\nOther=1\r\nSavePath=/新的/\r\n"},
};

// Each encoding is read as the file was saved, and a folder change writes the file back
// in that encoding with its line ends, every other line byte for byte.
TEST_F(IniFileTest, ReadsEachEncodingAndWritesItBackAsItWas) {
    for (const EncodingCase& c : EncodingCases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(vorn::test::WriteFile(Path(), c.File));
        const IniValue read = ReadIniValue(Path(), "Setting", "SavePath");
        EXPECT_EQ(read.Status, c.Status);
        EXPECT_EQ(read.Encoding, c.Encoding);
        EXPECT_EQ(read.Line, c.Line);
        if (c.Status == State::Found) {
            EXPECT_EQ(read.Value, c.SavePath);
        }
        EXPECT_EQ(ReadIniString(Path(), "Setting", "SavePath", "dflt"),
                  c.Status == State::Found ? c.SavePath : QStringLiteral("dflt"));

        ASSERT_TRUE(WriteIniString(Path(), "Setting", "SavePath", QStringLiteral("/新的/")));
        EXPECT_EQ(vorn::test::ReadFile(Path()), c.Backup);
        EXPECT_EQ(ReadIniString(Path(), "Setting", "SavePath", "dflt"), QStringLiteral("/新的/"));
    }
}

// A line that is no text loses nothing when another key is written; the rest is read.
TEST_F(IniFileTest, LinesThatAreNotTextAreKeptByteForByte) {
    const QByteArray file("[Setting]\r\nSavePath=/a\x81/b/\r\nOther=\xBC\xD7\r\n");
    ASSERT_TRUE(vorn::test::WriteFile(Path(), file));
    EXPECT_EQ(ReadIniString(Path(), "Setting", "Other", ""), QStringLiteral("甲"));
    ASSERT_TRUE(WriteIniString(Path(), "Setting", "Other", QStringLiteral("乙")));
    EXPECT_EQ(vorn::test::ReadFile(Path()),
              QByteArray("[Setting]\r\nSavePath=/a\x81/b/\r\nOther=\xD2\xD2\r\n"));
    EXPECT_EQ(ReadIniValue(Path(), "Setting", "SavePath").Status, State::NotText);
}

// What cannot be written as asked fails or changes form without losing a byte.
TEST_F(IniFileTest, WhatTheFileCannotHoldIsRefusedOrSavedInUtf8) {
    // Notepad's "Unicode" (UTF-16) is not read here, and never rewritten.
    const QByteArray utf16("\xFF\xFE[\0S\0]\0\r\0\n\0", 12);
    ASSERT_TRUE(vorn::test::WriteFile(Path(), utf16));
    EXPECT_EQ(ReadIniValue(Path(), "S", "SavePath").Status, State::NotText);
    EXPECT_FALSE(WriteIniString(Path(), "S", "SavePath", "/a/"));
    EXPECT_EQ(vorn::test::ReadFile(Path()), utf16);

    // A line break in a value would make a line of its own.
    const QByteArray plain("[Setting]\nSavePath=/a/\n");
    ASSERT_TRUE(vorn::test::WriteFile(Path(), plain));
    EXPECT_FALSE(WriteIniString(Path(), "Setting", "SavePath", "/a\nOther=1/"));
    EXPECT_EQ(vorn::test::ReadFile(Path()), plain);

    // A character past GBK: GB18030 holds it; Windows' code page 936 does not, so the file
    // becomes UTF-8 with its mark, and still reads the same.
    ASSERT_TRUE(vorn::test::WriteFile(Path(), "; \xBC\xD7\n[Setting]\nSavePath=/a/\n"));
    ASSERT_TRUE(WriteIniString(Path(), "Setting", "SavePath", QStringLiteral("/😀/")));
#ifdef Q_OS_WIN
    EXPECT_EQ(vorn::test::ReadFile(Path()), "\xEF\xBB\xBF; 甲\n[Setting]\nSavePath=/😀/\n");
#else
    EXPECT_EQ(vorn::test::ReadFile(Path()), "; \xBC\xD7\n[Setting]\nSavePath=/\x94\x39\xFC\x36/\n");
#endif
    EXPECT_EQ(ReadIniString(Path(), "Setting", "SavePath", ""), QStringLiteral("/😀/"));

    // The same with a line that is no text: UTF-8 would make it unreadable, so on Windows
    // the write fails and the file stays as it was.
    const QByteArray mixed("; \x81\n[Setting]\nSavePath=/a/\n");
    ASSERT_TRUE(vorn::test::WriteFile(Path(), mixed));
#ifdef Q_OS_WIN
    EXPECT_FALSE(WriteIniString(Path(), "Setting", "SavePath", QStringLiteral("/😀/")));
    EXPECT_EQ(vorn::test::ReadFile(Path()), mixed);
#else
    ASSERT_TRUE(WriteIniString(Path(), "Setting", "SavePath", QStringLiteral("/😀/")));
    EXPECT_EQ(vorn::test::ReadFile(Path()), "; \x81\n[Setting]\nSavePath=/\x94\x39\xFC\x36/\n");
#endif
}

// GBK's "路" (C2 B7) is also UTF-8's "·": an ANSI file whose only line that is not UTF-8 is
// rewritten would read back as UTF-8, as other text, unless it takes UTF-8's mark.
TEST_F(IniFileTest, AnAnsiFileThatWouldReadAsUtf8KeepsItsText) {
    struct Case {
        const char* Name;
        QByteArray File;
        QString SavePath;
        QByteArray Written;
    };
    const Case cases[] = {
        {"the new folder's GBK bytes", "[Setting]\r\nSavePath=C:\\\xD3\xCE\xCF\xB7\r\nOther=1\r\n",
         QStringLiteral("D:\\路"),
         "\xEF\xBB\xBF[Setting]\r\nSavePath=D:\\\xE8\xB7\xAF\r\nOther=1\r\n"},
        {"another line's GBK bytes",
         "[Setting]\r\nSavePath=C:\\\xD3\xCE\xCF\xB7\r\nOther=\xC2\xB7\r\n",
         QStringLiteral("D:\\Games"),
         "\xEF\xBB\xBF[Setting]\r\nSavePath=D:\\Games\r\nOther=\xE8\xB7\xAF\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(vorn::test::WriteFile(Path(), c.File));
        ASSERT_EQ(ReadIniValue(Path(), "Setting", "SavePath").Encoding, IniEncoding::Ansi);
        const QString other = ReadIniString(Path(), "Setting", "Other", "");
        ASSERT_TRUE(WriteIniString(Path(), "Setting", "SavePath", c.SavePath));
        EXPECT_EQ(vorn::test::ReadFile(Path()), c.Written);
        EXPECT_EQ(ReadIniString(Path(), "Setting", "SavePath", ""), c.SavePath);
        EXPECT_EQ(ReadIniString(Path(), "Setting", "Other", ""), other);
    }
}

} // namespace
