// The settings file: reading with defaults, and writes that keep the rest of the file.
#include "uIniFile.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path() const { return dir.filePath("DownloadVorn.ini"); }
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
    EXPECT_EQ(vorn::test::ReadFile(Path()), QByteArray("[Setting]\nSavePath=/a/\n"));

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

} // namespace
