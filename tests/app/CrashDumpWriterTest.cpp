/*
 * Checks the path a crash dump gets and what ends up in the file. The first two tests call the
 * formatter with fixed seconds and caller-sized buffers, so they touch neither clock nor disk. The
 * last two go through Enable and then WriteDump, the order the writer is used in, with a temporary
 * folder as the target.
 */
#include "app/CrashDumpWriter.h"

#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>

namespace
{
TEST(CrashDumpWriter, DumpPathFromNameAndLocalTime)
{
    struct Case
    {
        const char* folder;
        const char* name;
        int64_t localSeconds;
        const char* path;
    };
    // Each stamp is the seconds since 1970 as a calendar date: 1242388800 is 14379 and a half
    // days, hence 20090515-120000. The value -1 lies before 1970 and must still give the last
    // second of 1969.
    const Case cases[] = {
        {"/dumps/", "Ovrix_1-2", 1242388800, "/dumps/Ovrix_1-2_20090515-120000.dmp"},
        {"/d/", "N", 0, "/d/N_19700101-000000.dmp"},
        {"/d/", "N", 1709251199, "/d/N_20240229-235959.dmp"}, // leap day, last second
        {"/d/", "N", 951782400, "/d/N_20000229-000000.dmp"},
        {"/d/", "N", 4102444800, "/d/N_21000101-000000.dmp"},
        {"/d/", "N", -1, "/d/N_19691231-235959.dmp"},
    };
    for (const Case& c : cases)
    {
        char path[CrashDumpWriter::MAX_PATH_CHARS];
        const size_t length = CrashDumpWriter::FormatDumpPath(path, sizeof path, c.folder, c.name, c.localSeconds);
        EXPECT_STREQ(path, c.path);
        // The returned length leaves out the terminating zero.
        EXPECT_EQ(length, std::string(c.path).size());
    }
}

TEST(CrashDumpWriter, PiecesThatDoNotFitAreLeftOut)
{
    struct Case
    {
        size_t size;
        const char* path;
    };
    // folder 3, name 1, stamp 16, extension 4 characters
    const Case cases[] = {
        {25, "/d/N_19700101-000000.dmp"},
        {24, "/d/N_19700101-000000"},
        {20, "/d/N.dmp"}, // the stamp does not fit, the extension still does
        {5, "/d/N"},
        {4, "/d/"},
        {3, ""}, // no folder, no path
    };
    for (const Case& c : cases)
    {
        char path[64];
        CrashDumpWriter::FormatDumpPath(path, c.size, "/d/", "N", 0);
        EXPECT_STREQ(path, c.path) << c.size;
    }
}

TEST(CrashDumpWriter, WritesADumpWithABacktraceNamedAfterTheProgram)
{
    // The stamp is in local time, so the zone is pinned before the dump is written; tzset makes
    // the C library read the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    QTemporaryDir dir;
    ASSERT_TRUE(CrashDumpWriter::Enable(QStringLiteral("Ovrix 1.2"), dir.path()));
    CClock::Freeze(1000, 1242388800);
    char path[CrashDumpWriter::MAX_PATH_CHARS];
    const bool written = CrashDumpWriter::WriteDump(SIGSEGV, path, sizeof path);
    // Released before the assertion, which would leave the test on failure with the clock still
    // frozen for those that follow.
    CClock::Release();
    ASSERT_TRUE(written);

    EXPECT_EQ(QString::fromUtf8(path), QDir(dir.path()).filePath(QStringLiteral("Ovrix_1-2_20090515-120000.dmp")));
    QFile dump(QString::fromUtf8(path));
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    const QByteArray text = dump.readAll();
    EXPECT_TRUE(text.startsWith("Ovrix_1-2 crashed: SIGSEGV (11)")) << text.left(80).toStdString();
    // The heading's own line break counts as one, so at least two lines must follow it.
    EXPECT_GE(text.mid(text.indexOf("Backtrace:\n")).count('\n'), 3) << text.toStdString();
}

TEST(CrashDumpWriter, AMissingFolderGivesNoDump)
{
    QTemporaryDir dir;
    // Enable accepts a folder that does not exist; the failure only shows when a dump is written.
    ASSERT_TRUE(CrashDumpWriter::Enable(QStringLiteral("Ovrix"), dir.filePath(QStringLiteral("gone"))));
    EXPECT_FALSE(CrashDumpWriter::WriteDump(SIGABRT));
}
} // namespace
