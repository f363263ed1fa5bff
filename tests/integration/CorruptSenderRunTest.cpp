#include "ServerRunHelpers.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "UploaderProcess.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
constexpr qsizetype SIZE = 12000000;
constexpr int UPLOADER_HOST = 2;
constexpr int DOWNLOADER_HOST = 3;

// The only source of a download serves one byte of its first part inverted. No hash tree can tell which block is
// bad, but the part came whole from that peer: it is banned and no longer read, instead of being asked for the
// same part again and again.
TEST(CorruptSenderRun, TheSoleSenderOfACorruptPartIsBannedAndNoLongerRead)
{
    CTestNetwork network;
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("spoilt.bin"));
    WritePseudoRandomFile(file, SIZE, 53);
    const QString hash = Ed2kHash(file);
    ASSERT_FALSE(hash.isEmpty());
    CUploaderProcess uploader(folder.path(), file,
                              {QStringLiteral("--bind"), CTestNetwork::Address(UPLOADER_HOST), QStringLiteral("--hasher"),
                               QStringLiteral("rhash"), QStringLiteral("--corrupt-data"), QStringLiteral("5000000")},
                              network.Launcher());
    const uint16_t uploaderPort = uploader.WaitForPort();
    ASSERT_NE(uploaderPort, 0) << uploader.Errors();
    CScriptedServer server({}, 300, network.Launcher(), CTestNetwork::Address(1));

    COvrixProcess downloader;
    JoinTestNetwork(downloader, network, server.Port(), DOWNLOADER_HOST);
    const QString link = QStringLiteral("ed2k://|file|spoilt.bin|%1|%2|/|sources,%3:%4|/")
                             .arg(SIZE)
                             .arg(hash, CTestNetwork::Address(UPLOADER_HOST))
                             .arg(uploaderPort);
    ASSERT_TRUE(downloader.Start({link}));
    ASSERT_TRUE(downloader.WaitUntilReady());
    const QString corrupt = QStringLiteral("Downloaded part 0 is corrupt");
    ASSERT_TRUE(downloader.WaitForLogLine(corrupt, 120000)) << uploader.Errors();
    ASSERT_TRUE(WaitUntil(
        [&] { return downloader.ReadLog(true).contains(QStringLiteral("Banned: Identified as sender of corrupt data")); },
        30000))
        << downloader.ReadLog(true).right(4000).toStdString();

    // A part is fetched in a fraction of a second over loopback: had the peer still been read, the part would
    // have failed many more times meanwhile.
    const qsizetype failuresAtTheBan = downloader.ReadLog().count(corrupt);
    RunEventsFor(5000);
    EXPECT_LE(downloader.ReadLog().count(corrupt), failuresAtTheBan + 1) << downloader.ReadLog().toStdString();
    EXPECT_TRUE(downloader.Stop());
    EXPECT_EQ(downloader.ExitCode(), 0);
}
} // namespace
