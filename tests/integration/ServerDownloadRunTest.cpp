#include "ServerRunHelpers.h"
#include "TestFiles.h"
#include "TestWait.h"

#include <QDir>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
TEST(ServerRun, ADownloadWhoseOnlySourceComesFromTheServerCompletes)
{
    constexpr qsizetype SIZE = 50 * 1000 * 1000;
    // Sources on 127.x are refused as a peer would refuse them, so the programs meet in a network of their own.
    CTestNetwork network;
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here";

    COvrixProcess sharer;
    const QString name = QStringLiteral("big file.bin");
    const QString hash = ShareRandomFile(sharer, name, SIZE, 35);
    ASSERT_FALSE(hash.isEmpty());

    CScriptedServer server(
        {QStringLiteral("--sources"), QStringLiteral("%1=10.77.0.2:%2").arg(hash.toLower()).arg(sharer.TcpPort())}, 300,
        network.Launcher(), QStringLiteral("10.77.0.1"));
    COvrixProcess downloader;
    for (COvrixProcess* program : {&sharer, &downloader})
    {
        WriteStaticServer(*program, QStringLiteral("10.77.0.1"), server.Port());
        program->SetLauncher(network.Launcher());
        program->SetPreference("Ovrix", "Autoconnect", "1");
        // The test network's addresses lie in a LAN range.
        program->SetPreference("Ovrix", "FilterBadIPs", "0");
        program->SetPreference("Ovrix", "Verbose", "1");
        program->SetPreference("Ovrix", "SaveDebugToDisk", "1");
    }
    sharer.SetPreference("Ovrix", "BindAddr", "10.77.0.2");
    downloader.SetPreference("Ovrix", "BindAddr", "10.77.0.3");
    const QString incoming = QDir(downloader.Home()).filePath("incoming");
    ASSERT_TRUE(QDir().mkpath(incoming));
    downloader.SetPreference("Ovrix", "IncomingDir", incoming);

    ASSERT_TRUE(sharer.Start());
    ASSERT_TRUE(sharer.WaitUntilReady());
    ASSERT_TRUE(WaitUntil([&] { return OfferedFiles(server).count(hash.toLower()) == 1; }, 120000))
        << "the sharer offered its file";

    const QString link = QStringLiteral("ed2k://|file|%1|%2|%3|/").arg(name).arg(SIZE).arg(hash);
    ASSERT_TRUE(downloader.Start({link}));
    ASSERT_TRUE(downloader.WaitUntilReady());
    ASSERT_TRUE(WaitUntil([&] { return !server.Packets(QStringLiteral("OP_GetSources")).empty(); }, 60000))
        << "the downloader asked the server for sources";
    const QString received = incoming + "/" + name;
    ASSERT_TRUE(downloader.WaitForLogLine(QStringLiteral("Finished downloading %1 :-)").arg(name), 240000))
        << downloader.ReadLog().right(3000).toStdString();
    EXPECT_EQ(Ed2kHash(received), hash);
    for (COvrixProcess* program : {&downloader, &sharer})
    {
        ASSERT_TRUE(program->Stop(SIGTERM));
        EXPECT_EQ(program->ExitCode(), 0);
    }
}
} // namespace
