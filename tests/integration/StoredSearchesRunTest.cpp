#include "TestBytes.h"
#include "TestWait.h"
#include "integration/OvrixProcess.h"

#include <gtest/gtest.h>

namespace
{
// One open server search with one result, its tags in the compact form the program writes.
QByteArray StoredSearches()
{
    CFixtureBytes b;
    b.U8(0x0F).U8(1).U16(1);
    b.U32(0x80000001).U8(1).U8(0).U16(0).U16(1).Raw("x").U16(0).U32(1);
    for (uint8_t i = 0; i < 16; ++i)
        b.U8(uint8_t(0x30 + i));
    b.U32(0x04030201).U16(4662).U32(3);
    b.U8(0x95).U8(0x01).Raw("a.avi"); // a string of 5 bytes
    b.U8(0x88).U8(0x02).U16(1000);    // the size in 16 bits
    b.U8(0x89).U8(0x15).U8(2);        // two sources
    return b.data;
}
} // namespace

// The open searches are restored at start and written back when the program closes.
TEST(StoredSearchesRun, OpenSearchesSurviveARestart)
{
    COvrixProcess program;
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Verbose"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("SaveDebugToDisk"), QStringLiteral("1"));
    program.WriteConfigFile(QStringLiteral("StoredSearches.met"), StoredSearches());
    for (int run = 0; run < 2; ++run)
    {
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitUntilReady());
        // The searches are restored a moment after the start-up's ready line.
        ASSERT_TRUE(WaitUntil(
            [&] { return program.ReadLog(true).count(QStringLiteral("Restored 1 open searches")) == run + 1; }, 20000));
        ASSERT_TRUE(program.Stop(SIGTERM));
        EXPECT_EQ(program.ReadLog(true).count(QStringLiteral("Stored 1 open search for restoring on next start")),
                  run + 1)
            << program.ReadLog(true).toStdString();
        ASSERT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();
        EXPECT_EQ(program.ReadConfigFile(QStringLiteral("StoredSearches.met")).toHex(), StoredSearches().toHex())
            << "run " << run;
    }
}
