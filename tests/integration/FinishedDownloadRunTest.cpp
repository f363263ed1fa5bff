/*
 * Downloads a file from a local uploader, kills the program as soon as known.met holds the file's
 * hash and starts it again. The second run must find the file among its known ones, and its share
 * of the log must not speak of hashing. The kill has to come after the hash is on disk, and the
 * log's length has to be taken between the two runs.
 */
#include "ServerRunHelpers.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "UploaderProcess.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
// A download that finished is stored as a known file within seconds: killed then, the program starts again
// without hashing the file anew.
TEST(FinishedDownloadRun, AFinishedDownloadSurvivesAKillWithoutARehash)
{
    constexpr qsizetype SIZE = 3000000;
    CTestNetwork network;
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("served.bin"));
    WritePseudoRandomFile(file, SIZE, 61);
    const QString hash = Ed2kHash(file);
    ASSERT_FALSE(hash.isEmpty());
    CUploaderProcess uploader(folder.path(), file, {QStringLiteral("--bind"), CTestNetwork::Address(2)},
                              network.Launcher());
    const uint16_t uploaderPort = uploader.WaitForPort();
    ASSERT_NE(uploaderPort, 0) << uploader.Errors();
    CScriptedServer server({}, 300, network.Launcher(), CTestNetwork::Address(1));

    COvrixProcess downloader;
    JoinTestNetwork(downloader, network, server.Port(), 3);
    const QString incoming = QDir(downloader.Home()).filePath(QStringLiteral("incoming"));
    ASSERT_TRUE(QDir().mkpath(incoming));
    downloader.SetPreference("Ovrix", "IncomingDir", incoming);
    // The link itself names the uploader as a source, so the download does not depend on the
    // server to supply one.
    const QString link = QStringLiteral("ed2k://|file|served.bin|%1|%2|/|sources,%3:%4|/")
                             .arg(SIZE)
                             .arg(hash, CTestNetwork::Address(2))
                             .arg(uploaderPort);
    ASSERT_TRUE(downloader.Start({link}));
    ASSERT_TRUE(downloader.WaitUntilReady());
    ASSERT_TRUE(downloader.WaitForLogLine(QStringLiteral("Finished downloading served.bin :-)"), 120000))
        << downloader.ReadLog(true).right(3000).toStdString() << uploader.Errors();
    // The regular save comes every eleven minutes; the finished download goes with the next one-second step.
    const QByteArray hashBytes = QByteArray::fromHex(hash.toLatin1());
    // known.met is searched for the 16 raw bytes, not the hex text. The limit of 10 seconds is far
    // shorter than the regular save's interval.
    ASSERT_TRUE(WaitUntil([&] { return downloader.ReadConfigFile("known.met").contains(hashBytes); }, 10000));
    // SIGKILL cannot be handled, so the program gets no chance to save on exit and the next start
    // has only what is already on disk.
    ASSERT_TRUE(downloader.Stop(SIGKILL));
    const qsizetype firstRunLog = downloader.ReadLog().size();

    ASSERT_TRUE(downloader.Start());
    // Shows that the second run did pick the file up; otherwise a log without hashing could simply
    // mean that it was never looked at.
    ASSERT_TRUE(downloader.WaitForLogLine(QStringLiteral("Found 1 known shared files")));
    ASSERT_TRUE(downloader.WaitUntilReady());
    ASSERT_TRUE(downloader.Stop(SIGTERM));
    EXPECT_EQ(downloader.ExitCode(), 0);
    // The log carries on across starts, so the first run's length is cut off: had that run left
    // 5,000 characters, the check would begin at index 5,000.
    const QString log = downloader.ReadLog().mid(firstRunLog);
    EXPECT_FALSE(log.contains(QStringLiteral("going to hash"))) << log.toStdString();
}
} // namespace
