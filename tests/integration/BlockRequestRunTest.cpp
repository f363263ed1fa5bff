#include "LoopbackCapture.h"
#include "ServerRunHelpers.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "UploaderProcess.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <set>

namespace
{
// The data bytes of the block packets the uploader sent, from its packet log.
uint64_t SentDataBytes(const QString& log)
{
    constexpr uint64_t HEADER = 16 + 4 + 4;
    uint64_t bytes = 0;
    for (const QByteArray& line : ReadFile(log).split('\n'))
    {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry["dir"].toString() == u"out" && entry["opcode_name"].toString() == u"OP_SENDINGPART")
            bytes += uint64_t(entry["size"].toInteger()) - HEADER;
    }
    return bytes;
}

// A download of two parts from an uploader that serves each range once, as the upload side does: our requests name
// the pending blocks again as they go, and what comes over the wire is the file once.
TEST(BlockRequestRun, PendingBlocksAreNamedAgainAndTheFileComesOverTheWireOnce)
{
    constexpr qsizetype SIZE = 12000000;
    CTestNetwork network;
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("served.bin"));
    WritePseudoRandomFile(file, SIZE, 89);
    const QString hash = Ed2kHash(file);
    ASSERT_FALSE(hash.isEmpty());
    CUploaderProcess uploader(folder.path(), file, {QStringLiteral("--bind"), CTestNetwork::Address(2)},
                              network.Launcher());
    const uint16_t uploaderPort = uploader.WaitForPort();
    ASSERT_NE(uploaderPort, 0) << uploader.Errors();
    CScriptedServer server({}, 300, network.Launcher(), CTestNetwork::Address(1));
    CLoopbackCapture capture(uploaderPort, folder.filePath(QStringLiteral("blocks.pcapng")), false,
                             network.Launcher());
    ASSERT_TRUE(capture.IsStarted());

    COvrixProcess downloader;
    JoinTestNetwork(downloader, network, server.Port(), 3);
    const QString link = QStringLiteral("ed2k://|file|served.bin|%1|%2|/|sources,%3:%4|/")
                             .arg(SIZE)
                             .arg(hash, CTestNetwork::Address(2))
                             .arg(uploaderPort);
    ASSERT_TRUE(downloader.Start({link}));
    ASSERT_TRUE(downloader.WaitUntilReady());
    ASSERT_TRUE(downloader.WaitForLogLine(QStringLiteral("Finished downloading served.bin :-)"), 180000))
        << downloader.ReadLog(true).right(3000).toStdString() << uploader.Errors();
    // The connection ends with the program, so the capture holds both of its ends.
    ASSERT_TRUE(downloader.Stop(SIGTERM));

    // Blocks named more than once, together the whole file, each sent once.
    const std::vector<std::pair<uint64_t, uint64_t>> blocks = uploader.RequestedBlocks();
    const std::set<std::pair<uint64_t, uint64_t>> distinct(blocks.begin(), blocks.end());
    EXPECT_LT(distinct.size(), blocks.size()) << "no pending block was named again";
    uint64_t requested = 0;
    for (const auto& [start, end] : distinct)
        requested += end - start;
    EXPECT_EQ(requested, uint64_t(SIZE));
    EXPECT_EQ(SentDataBytes(folder.filePath(QStringLiteral("uploader.jsonl"))), uint64_t(SIZE));

    // The wire shows the same: each request the uploader read, whole, and from the uploader the file's bytes plus
    // the packets' headers, a few per mille.
    const QStringList types = capture.StopAndReadField(QStringLiteral("edonkey.message.type"));
    EXPECT_EQ(types.count(QStringLiteral("0x47")), qsizetype(uploader.Received(QStringLiteral("OP_REQUESTPARTS")).size()));
    EXPECT_EQ(capture.MalformedFrames(), QStringList());
    uint64_t fromUploader = 0;
    for (const QString& length :
         capture.ReadField(QStringLiteral("tcp.len"), QStringLiteral("tcp.srcport==%1").arg(uploaderPort)))
        fromUploader += length.toULongLong();
    EXPECT_GE(fromUploader, uint64_t(SIZE));
    EXPECT_LE(fromUploader, uint64_t(SIZE) * 101 / 100);
}
} // namespace
