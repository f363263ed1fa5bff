/*
 * Exercises CLogFile on real files in a temporary folder: settings, encodings, refusal of a second
 * writer, and rotation to a dated name. The fixture freezes the clock and sets the zone to UTC, so
 * time stamps and rotated names can be compared as fixed text. Tests close the log before reading
 * the current file back, and then compare its raw bytes. The last test needs no file and checks
 * the length limit of a formatted line.
 */
#include "TestFiles.h"
#include "core/log/LogFile.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
class LogFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("TZ", "UTC");
        // Makes the C library read the changed TZ; the stamps below are expected in UTC.
        tzset();
        CClock::Freeze(1000, 1700000000); // 2023-11-14 22:13:20 UTC
    }
    // The frozen clock is static state that outlives the fixture, so it has to be let go for the
    // tests that follow.
    void TearDown() override { CClock::Release(); }

    QString Path(const QString& name) const { return QDir(dir.path()).filePath(name); }

    QTemporaryDir dir;
};
} // namespace

TEST(LogFileLimits, MaxFileSize)
{
    const struct
    {
        // A limit below 65536 is raised to it, so 1000 becomes 65536, but 0 stands apart and turns
        // the limit off.
        uint32_t given;
        uint32_t expected;
    } cases[] = {{1000, 65536}, {0, CLogFile::NO_SIZE_LIMIT}, {65536, 65536}, {2000000, 2000000}};
    for (const auto& c : cases)
    {
        CLogFile file;
        file.SetMaxFileSize(c.given);
        EXPECT_EQ(file.GetMaxFileSize(), c.expected) << c.given;
    }
}

TEST_F(LogFileTest, SettingsAreRefusedWhileOpen)
{
    CLogFile file;
    // The value 2 is refused even though the file is still closed; the refusals further down come
    // from the file being open.
    EXPECT_FALSE(file.SetFileFormat(2));
    ASSERT_TRUE(file.SetFilePath(Path("a.log")));
    ASSERT_TRUE(file.Open());
    EXPECT_FALSE(file.SetFilePath(Path("b.log")));
    EXPECT_FALSE(file.SetFileFormat(CLogFile::FormatUtf8));
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.Log(QStringLiteral("closed")));
}

TEST_F(LogFileTest, WritesTimedLinesInBothEncodings)
{
    CLogFile utf16;
    utf16.SetFilePath(Path("u16.log"));
    ASSERT_TRUE(utf16.Open());
    EXPECT_TRUE(utf16.LogTimed("%Y-%m-%d %H:%M:%S", QStringLiteral("h\u00e9")));
    utf16.Close();
    // UTF-16 is the format when none is set, and such a file starts with the mark FF FE. The line
    // has 25 characters: 19 of time, 2 for ": ", 2 of text and 2 for the line end, at two bytes
    // each. The UTF-8 file below gets no mark.
    const QByteArray expected16 =
        QByteArray("\xFF\xFE", 2) +
        QByteArray::fromRawData(reinterpret_cast<const char*>(u"2023-11-14 22:13:20: h\u00e9\r\n"), 25 * 2);
    EXPECT_EQ(ReadFile(Path("u16.log")), expected16);

    CLogFile utf8;
    utf8.SetFilePath(Path("u8.log"));
    utf8.SetFileFormat(CLogFile::FormatUtf8);
    ASSERT_TRUE(utf8.Open());
    EXPECT_TRUE(utf8.LogTimed("%H:%M", QStringLiteral("h\u00e9")));
    utf8.Close();
    EXPECT_EQ(ReadFile(Path("u8.log")), QByteArray("22:13: h\xC3\xA9\r\n"));
}

TEST_F(LogFileTest, SecondWriterIsRefused)
{
    CLogFile first;
    CLogFile second;
    first.SetFilePath(Path("x.log"));
    second.SetFilePath(Path("x.log"));
    ASSERT_TRUE(first.Open());
    EXPECT_FALSE(second.Open());
}

TEST_F(LogFileTest, WrongEncodingRotatesOldFileAside)
{
    // The literal is split because "\xFEa" would be read as one longer hex escape, 'a' being a hex
    // digit.
    const QByteArray old16("\xFF\xFE"
                           "a\0",
                           4);
    WriteFile(Path("Ovrix.log"), old16);
    CLogFile file;
    file.SetFilePath(Path("Ovrix.log"));
    file.SetFileFormat(CLogFile::FormatUtf8);
    // Opening finds the UTF-16 mark in a file meant for UTF-8, renames that file with the current
    // time and starts an empty one, so two encodings do not mix in one file.
    ASSERT_TRUE(file.Open());
    file.Log(QStringLiteral("new"));
    file.Close();
    EXPECT_EQ(ReadFile(Path("Ovrix - 2023.11.14 22.13.20.log")), old16);
    EXPECT_EQ(ReadFile(Path("Ovrix.log")), QByteArray("new"));
}

TEST_F(LogFileTest, RotatesRightAfterTheWriteThatReachesTheLimit)
{
    CLogFile file;
    file.SetFilePath(Path("Ovrix.log"));
    file.SetMaxFileSize(65536);
    ASSERT_TRUE(file.Open());
    file.Log(QString(32767, u'x')); // the mark is not counted: 65534 bytes, short of the limit
    EXPECT_FALSE(QFile::exists(Path("Ovrix - 2023.11.14 22.13.20.log")));
    // Two more bytes make 65534 + 2 = 65536, which equals the limit and is enough to rotate. The
    // old file is two bytes larger because of its mark.
    file.Log(QStringLiteral("x")); // reaches it
    EXPECT_EQ(ReadFile(Path("Ovrix - 2023.11.14 22.13.20.log")).size(), 2 + 65536);
    // The new file already has its mark, yet the count starts at 0.
    EXPECT_EQ(file.GetBytesWritten(), 0u);
    file.Log(QStringLiteral("y"));
    file.Close();
    EXPECT_EQ(ReadFile(Path("Ovrix.log")), QByteArray("\xFF\xFEy\0", 4));
}

TEST_F(LogFileTest, TwoRotationsInOneSecondKeepBothOldLogs)
{
    CLogFile file;
    file.SetFilePath(Path("v.log"));
    file.SetFileFormat(CLogFile::FormatUtf8);
    ASSERT_TRUE(file.Open());
    file.Log(QStringLiteral("first"));
    ASSERT_TRUE(file.StartNewLogFile());
    file.Log(QStringLiteral("second"));
    // The clock stands still, so the second rotation wants the name already taken by the first and
    // gets " (2)" instead of overwriting it.
    ASSERT_TRUE(file.StartNewLogFile());
    file.Log(QStringLiteral("third"));
    file.Close();
    EXPECT_EQ(ReadFile(Path("v - 2023.11.14 22.13.20.log")), QByteArray("first"));
    EXPECT_EQ(ReadFile(Path("v - 2023.11.14 22.13.20 (2).log")), QByteArray("second"));
    EXPECT_EQ(ReadFile(Path("v.log")), QByteArray("third"));
}

TEST_F(LogFileTest, MissingFolderLeavesTheFileClosed)
{
    CLogFile file;
    file.SetFilePath(Path("missing/Ovrix.log"));
    // Opening does not create the folder, and logging to the closed file then returns false.
    EXPECT_FALSE(file.Open());
    EXPECT_FALSE(file.LogTimed("%c", QStringLiteral("lost")));
}

TEST(LogLine, TooLongLineIsCutToFitTheBuffer)
{
    // The 6 is two digits of the hour, ": " and the line end.
    EXPECT_EQ(FormatTimedLogLine("%H", QString(1000, u'a'), 0).size(), 1000 + 6);
    // 100 characters of time, ": ", the text and "\r\n" in at most 1,059 characters: the end of the text goes.
    const QString cut = FormatTimedLogLine(QByteArray(100, 'x'), QString(999, u'a'), 0);
    // Uncut, the line would be 100 + 2 + 999 + 2 = 1103 characters. The text loses 44 and keeps
    // 955, while the line end survives.
    EXPECT_EQ(cut.size(), 1059);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("aaa\r\n")));
}
