#include "ServerRunHelpers.h"
#include "TestFiles.h"
#include "TestWait.h"

#include <QDir>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
constexpr qsizetype SIZE = 50 * 1000 * 1000;
constexpr int SERVER_HOST = 1;
constexpr int SHARER_HOST = 2;
constexpr int DOWNLOADER_HOST = 3;

// The sharer logs in first and offers its file; the downloader then starts with the link, asks the server for
// sources and must finish the download.
void DownloadThroughServer(COvrixProcess& sharer, COvrixProcess& downloader, const CScriptedServer& server,
                           const CTestNetwork& network, const QString& name, const QString& hash)
{
    JoinTestNetwork(sharer, network, server.Port(), SHARER_HOST);
    JoinTestNetwork(downloader, network, server.Port(), DOWNLOADER_HOST);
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
        << downloader.ReadLog(true).right(5000).toStdString() << sharer.ReadLog(true).right(5000).toStdString();
    EXPECT_EQ(Ed2kHash(received), hash);
    for (COvrixProcess* program : {&downloader, &sharer})
    {
        ASSERT_TRUE(program->Stop(SIGTERM));
        EXPECT_EQ(program->ExitCode(), 0);
    }
}

TEST(ServerRun, ADownloadWhoseOnlySourceComesFromTheServerCompletes)
{
    // Sources on 127.x are refused as a peer would refuse them, so the programs meet in a network of their own.
    CTestNetwork network;
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here";

    COvrixProcess sharer;
    const QString name = QStringLiteral("big file.bin");
    const QString hash = ShareRandomFile(sharer, name, SIZE, 35);
    ASSERT_FALSE(hash.isEmpty());
    CScriptedServer server(
        {QStringLiteral("--sources"),
         QStringLiteral("%1=%2:%3").arg(hash.toLower(), CTestNetwork::Address(SHARER_HOST)).arg(sharer.TcpPort())},
        300, network.Launcher(), CTestNetwork::Address(SERVER_HOST));
    COvrixProcess downloader;
    DownloadThroughServer(sharer, downloader, server, network, name, hash);
}

// A sharer with a low id cannot be reached: the downloader asks their common server to pass on a callback request,
// and the sharer connects to the downloader.
TEST(ServerRun, ALowIdSourceOnOurServerIsReachedByItsCallback)
{
    CTestNetwork network;
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here";

    COvrixProcess sharer;
    const QString name = QStringLiteral("behind a wall.bin");
    const QString hash = ShareRandomFile(sharer, name, SIZE, 36);
    ASSERT_FALSE(hash.isEmpty());
    // The first login (the sharer's) gets the low id 5, the second its address: 10.77.0.3 read as a little-endian
    // number, a high id. The source list names the sharer by its id, as a server lists a low-id client.
    constexpr uint32_t SHARER_ID = 5;
    const uint32_t downloaderID = 10 | 77 << 8 | 0 << 16 | 3u << 24;
    CScriptedServer server({QStringLiteral("--client-id"), QStringLiteral("%1,%2").arg(SHARER_ID).arg(downloaderID),
                            QStringLiteral("--sources"),
                            QStringLiteral("%1=%2.0.0.0:%3").arg(hash.toLower()).arg(SHARER_ID).arg(sharer.TcpPort())},
                           300, network.Launcher(), CTestNetwork::Address(SERVER_HOST));
    COvrixProcess downloader;
    DownloadThroughServer(sharer, downloader, server, network, name, hash);

    const std::vector<QJsonObject> requests = server.Packets(QStringLiteral("OP_CallbackRequest"));
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front()["fields"].toObject()["client_id"].toInteger(), SHARER_ID);
    EXPECT_TRUE(requests.front()["passed_on"].toBool());
}
} // namespace
