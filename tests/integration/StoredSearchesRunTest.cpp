#include "ServerRunHelpers.h"
#include "TestBytes.h"
#include "TestWait.h"
#include "WebRunHelpers.h"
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

// A search started after a restart takes an ID after the restored ones: the stored file then holds the new search
// under its own ID with its own expression. A result marked as spam from the page is learned.
TEST(StoredSearchesRun, AWebSearchAfterARestartTakesTheNextIDAndItsSpamMarkIsLearned)
{
    CScriptedServer server(
        {QStringLiteral("--catalog"), QStringLiteral("video clip.avi|2000000|%1|3|1|Video").arg(QString(32, u'c'))},
        120);
    COvrixProcess program;
    program.WriteConfigFile(QStringLiteral("StoredSearches.met"), StoredSearches());
    WriteStaticServer(program, QStringLiteral("localhost"), server.Port());
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Autoconnect"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Verbose"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("SaveDebugToDisk"), QStringLiteral("1"));
    EnableWebInterface(program);
    SetWebLogins(program, QStringLiteral("admin"), QStringLiteral("guest"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(
        WaitUntil([&] { return program.ReadLog(true).contains(QStringLiteral("Restored 1 open searches")); }, 20000));
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Connection established on:")))
        << program.ReadLog().right(3000).toStdString();
    CWebSession web;
    ASSERT_TRUE(web.Connect(program));
    const QString session = web.Login(QStringLiteral("admin"));
    ASSERT_FALSE(session.isEmpty());
    web.Page(session, QStringLiteral("search"), QStringLiteral("&tosearch=clip&method=server"));
    ASSERT_TRUE(WaitUntil(
        [&] { return web.Page(session, QStringLiteral("search")).contains(QStringLiteral("video clip.avi")); }, 20000));
    web.Page(session, QStringLiteral("search"), QStringLiteral("&spam=") + QString(32, u'c'));
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_TRUE(program.ReadConfigFile(QStringLiteral("SearchSpam.met")).contains(QByteArray(16, '\xCC')))
        << "the marked file's hash is learned as spam";
    ASSERT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();

    // The one open search: 0x80000002, "clip", with the server's result.
    const QByteArray stored = program.ReadConfigFile(QStringLiteral("StoredSearches.met"));
    ASSERT_GE(stored.size(), 8);
    EXPECT_EQ(stored.mid(0, 8).toHex(), QByteArray("0f01010002000080"));
    EXPECT_TRUE(stored.contains(QByteArray::fromHex("0400") + "clip"));
    EXPECT_TRUE(stored.contains("video clip.avi"));
    EXPECT_FALSE(stored.contains(QByteArray::fromHex("0100") + "x")) << "nor the old search's expression";
}
