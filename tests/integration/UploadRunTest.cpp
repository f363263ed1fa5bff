#include "TestPaths.h"
#include "../peers/client/ClientFixture.h"
#include "../peers/sockets/RawPeer.h"
#include "LoopbackCapture.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestPageCache.h"
#include "TestTools.h"
#include "TestWait.h"
#include "integration/OvrixProcess.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
constexpr uint8_t ED2K = 0xE3;
constexpr uint8_t EXT = 0xC5;
constexpr uint64_t PART = 9728000;
const char* const MOD_NAME = "Tesk+ Public";

struct SDownload
{
    int exitCode = -1;
    QJsonObject result;
    QString error;
};

// The hello of a peer: with the mod version between the two option words it greets as one of ours.
QByteArray Hello(bool community)
{
    std::vector<SHelloTag> tags{TextTag(0x01, "raw peer"), IntTag(0x11, 60),
                                IntTag(0xFA, (1u << 29) | (1u << 28) | (2u << 8))};
    if (community)
        tags.push_back(TextTag(0x55, MOD_NAME));
    tags.push_back(IntTag(0xFE, 1u << 4));
    tags.push_back(IntTag(0xFB, 0xC500));
    return QByteArray(1, char(16)) + HelloBody(PeerHash(1, 2), 0, 4662, tags);
}

// One running program sharing a file of two parts (incompressible) and a small compressible one.
class UploadRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        shared = QDir(program.Home()).filePath("shared") + "/";
        ASSERT_TRUE(QDir().mkpath(shared));
        ASSERT_TRUE(QDir().mkpath(program.ConfigFolder()));
        WriteFile(program.ConfigFile("shareddir.dat"), Utf16WithMark(shared + "\r\n"));
        WritePseudoRandomFile(shared + RANDOM_NAME, RANDOM_SIZE, 91);
        // A packed head does not make the rest of its block go out plain.
        QByteArray text = PseudoRandomBytes(1024, 92);
        for (int i = 0; text.size() < TEXT_SIZE; ++i)
            text += QByteArray::number(i) + " compresses well\n";
        text.truncate(TEXT_SIZE);
        WriteFile(shared + TEXT_NAME, text);
        program.SetPreference("Ovrix", "Verbose", "1");
        program.SetPreference("Ovrix", "SaveDebugToDisk", "1");
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitUntilReady());
        ASSERT_TRUE(WaitUntil([&] { return program.ReadConfigFile("known.met").size() > 5 + 2 * 40; }, 120000));
        for (const QString& name : {RANDOM_NAME, TEXT_NAME})
            hashes[name] = RunTool("rhash", {"--printf=%{ed2k}", shared + name}).trimmed();
        // Shared once both are in the index: a status request for each is answered.
        for (const QString& name : {RANDOM_NAME, TEXT_NAME})
            ASSERT_TRUE(WaitUntil([&] { return FileRequestAnswered(QByteArray::fromHex(hashes[name])); }, 60000));
    }
    void TearDown() override
    {
        ASSERT_TRUE(program.Stop(SIGTERM));
        EXPECT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();
    }

    // Debug lines go to the verbose log only.
    bool WaitForVerboseLine(const QString& text, qsizetype count = 1)
    {
        return WaitUntil([&] { return program.ReadLog(true).count(text) >= count; }, 30000);
    }

    bool FileRequestAnswered(const QByteArray& hash)
    {
        CRawPeer probe(program.TcpPort());
        CRawPeer::SPacket answer;
        return probe.Send(ED2K, 0x01, Hello(false)) && probe.ReceiveOpcode(0x4C, answer) &&
               probe.Send(ED2K, 0x4F, hash) && probe.Receive(answer) && answer.opcode == 0x50;
    }

    // The outside downloader, started; Finish waits for its end.
    std::unique_ptr<QProcess> StartDownload(const QString& name, uint64_t size, const QStringList& extra)
    {
        auto process = std::make_unique<QProcess>();
        QStringList arguments{QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/downloader.py"),
                              "--connect",
                              QStringLiteral("127.0.0.1:%1").arg(program.TcpPort()),
                              "--hash",
                              QString::fromLatin1(hashes[name]),
                              "--size",
                              QString::number(size),
                              "--timeout",
                              "30",
                              "--separate"};
        process->start("python3", arguments + extra);
        return process;
    }
    static SDownload Finish(QProcess& process)
    {
        SDownload outcome;
        if (!process.waitForFinished(180000))
        {
            process.kill();
            process.waitForFinished();
            outcome.error = "the downloader did not finish";
            return outcome;
        }
        outcome.exitCode = process.exitCode();
        outcome.result = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        outcome.error = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }
    SDownload Download(const QString& name, uint64_t size, const QStringList& extra)
    {
        return Finish(*StartDownload(name, size, extra));
    }

    // A raw peer that greeted and asked for a slot for the file, with the answer that settles it: the accept, or
    // for a peer outside the community its rank. One of ours may be queued first while a slot opened just before.
    std::unique_ptr<CRawPeer> AskForSlot(bool community, const QString& name, CRawPeer::SPacket& answer)
    {
        auto peer = std::make_unique<CRawPeer>(program.TcpPort());
        EXPECT_TRUE(peer->IsConnected());
        EXPECT_TRUE(peer->Send(ED2K, 0x01, Hello(community)));
        EXPECT_TRUE(peer->ReceiveOpcode(0x4C, answer));
        EXPECT_TRUE(peer->Send(ED2K, 0x54, QByteArray::fromHex(hashes[name])));
        while (peer->Receive(answer))
            if ((answer.protocol == ED2K && answer.opcode == 0x55) ||
                (!community && answer.protocol == EXT && answer.opcode == 0x60))
                break;
        return peer;
    }

    QByteArray BlockRequest(const QString& name, uint32_t start, uint32_t end) const
    {
        return CFixtureBytes()
            .Raw(QByteArray::fromHex(hashes.at(name)))
            .U32(start)
            .U32(0)
            .U32(0)
            .U32(end)
            .U32(0)
            .U32(0)
            .data;
    }

    const QString RANDOM_NAME = QStringLiteral("two parts.bin");
    const QString TEXT_NAME = QStringLiteral("notes.txt");
    static constexpr uint64_t RANDOM_SIZE = PART + 4321;
    static constexpr int TEXT_SIZE = 300000;
    COvrixProcess program;
    QString shared;
    std::map<QString, QByteArray> hashes;
};

TEST_F(UploadRunTest, OneOfOursGetsTheFilePlainOrCompressedAsItAnnounced)
{
    struct
    {
        const char* what;
        QString name;
        uint64_t size;
        QStringList options;
        const char* packets;     // the block packets that must carry the data
        const char* messageType; // their opcode as the capture shows it
    } const cases[] = {
        {"incompressible, two parts", RANDOM_NAME, RANDOM_SIZE, {}, "OP_SENDINGPART", "0x46"},
        {"compressible", TEXT_NAME, TEXT_SIZE, {}, "OP_COMPRESSEDPART", "0x40"},
        {"compressible, to a peer without compression",
         TEXT_NAME,
         TEXT_SIZE,
         {"--opt", "data_compression_version=0"},
         "OP_SENDINGPART",
         "0x46"},
        // Most of the network names its pending blocks again with each request: each is sent once all the same.
        {"incompressible, pending blocks named again", RANDOM_NAME, RANDOM_SIZE, {"--name-pending"},
         "OP_SENDINGPART", "0x46"},
    };
    const QString sessionEnd = QStringLiteral("Removing client from upload list: Remote client ended transfer.");
    qsizetype sessions = 0;
    for (const auto& c : cases)
    {
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        const QString received = out.filePath("received");
        CLoopbackCapture capture(program.TcpPort(), out.filePath("upload.pcapng"));
        ASSERT_TRUE(capture.IsStarted()) << c.what;
        const SDownload run =
            Download(c.name, c.size, QStringList{"--mod-version", MOD_NAME, "--out", received} + c.options);
        ASSERT_EQ(run.exitCode, 0) << c.what << ": " << run.error.toStdString();
        EXPECT_EQ(run.result["upload"].toString(), "OP_ACCEPTUPLOADREQ") << c.what;
        const QJsonObject packets = run.result["packets"].toObject();
        EXPECT_EQ(packets.keys(), QStringList{c.packets}) << c.what;
        EXPECT_EQ(RunTool("rhash", {"--printf=%{ed2k}", received}).trimmed(), hashes[c.name]) << c.what;
        // The dissector, on its own, finds every block packet the downloader counted, whole and well formed.
        const QStringList types = capture.StopAndReadField(QStringLiteral("edonkey.message.type"));
        EXPECT_EQ(types.count(QString::fromLatin1(c.messageType)), packets[c.packets].toInt()) << c.what;
        EXPECT_EQ(capture.MalformedFrames(), QStringList()) << c.what;
        // Each session ends when the downloader said it had the file; only then is the slot free for the next one,
        // which a busy program may take a while to see after the downloader went.
        ASSERT_TRUE(WaitForVerboseLine(sessionEnd, ++sessions)) << c.what;
    }
    // Each session began with a slot of its own.
    EXPECT_EQ(program.ReadLog(true).count("Adding client to upload list: Direct add with empty queue."), sessions);
}

TEST_F(UploadRunTest, FiveDownloadersAtOnceEachGetTheWholeFile)
{
    // Five peers, each from its own loopback address with its own identity: the queue takes at most a few
    // entries from one address.
    constexpr int DOWNLOADERS = 5;
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    std::vector<std::unique_ptr<QProcess>> running;
    for (int i = 0; i < DOWNLOADERS; ++i)
        running.push_back(
            StartDownload(RANDOM_NAME, RANDOM_SIZE,
                          {"--mod-version", MOD_NAME, "--bind", QStringLiteral("127.0.0.%1").arg(2 + i), "--port",
                           QString::number(4700 + i), "--out", out.filePath(QStringLiteral("received%1").arg(i))}));
    for (int i = 0; i < DOWNLOADERS; ++i)
    {
        const SDownload run = Finish(*running[size_t(i)]);
        ASSERT_EQ(run.exitCode, 0) << "downloader " << i << ": " << run.error.toStdString();
        EXPECT_EQ(RunTool("rhash", {"--printf=%{ed2k}", out.filePath(QStringLiteral("received%1").arg(i))}).trimmed(),
                  hashes[RANDOM_NAME])
            << "downloader " << i;
    }
    EXPECT_TRUE(WaitForVerboseLine("Removing client from upload list: Remote client ended transfer.", DOWNLOADERS));
}

TEST_F(UploadRunTest, AFileOnlyOnTheDiskIsSentWhole)
{
    // Every block is first fetched from the disk before it is packed; both files, so that packed and plain
    // blocks wait alike.
    for (const QString& name : {RANDOM_NAME, TEXT_NAME})
    {
        if (!DropFromPageCache(shared + name))
            GTEST_SKIP() << "this file system keeps the shared files in memory";
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        const QString received = out.filePath("received");
        const uint64_t size = name == RANDOM_NAME ? RANDOM_SIZE : uint64_t(TEXT_SIZE);
        const SDownload run = Download(name, size, {"--mod-version", MOD_NAME, "--out", received});
        ASSERT_EQ(run.exitCode, 0) << name.toStdString() << ": " << run.error.toStdString();
        EXPECT_EQ(RunTool("rhash", {"--printf=%{ed2k}", received}).trimmed(), hashes[name]) << name.toStdString();
    }
}

TEST_F(UploadRunTest, APeerOutsideTheCommunityGetsTheMadeUpRankAndNoBlock)
{
    // The outside downloader sees only a rank.
    const SDownload run = Download(TEXT_NAME, TEXT_SIZE, {"--queue-ok"});
    ASSERT_EQ(run.exitCode, 0) << run.error.toStdString();
    EXPECT_EQ(run.result["upload"].toString(), "OP_QUEUERANKING");
    const int rank = run.result["queue_rank"].toInt();
    EXPECT_GE(rank, 2251);
    EXPECT_LE(rank, 2400);

    // Block requests after the rank are refused, and nothing is sent for them.
    CRawPeer::SPacket answer;
    std::unique_ptr<CRawPeer> peer = AskForSlot(false, TEXT_NAME, answer);
    EXPECT_EQ(answer.protocol, EXT);
    EXPECT_EQ(answer.opcode, 0x60);
    EXPECT_EQ(answer.payload, CFixtureBytes().U16(uint16_t(rank)).Raw(QByteArray(10, 0)).data)
        << "one rank for every such peer";
    ASSERT_TRUE(peer->Send(ED2K, 0x47, BlockRequest(TEXT_NAME, 0, 10000)));
    ASSERT_TRUE(WaitForVerboseLine("UploadClient: Client tried to add req block when not in upload slot"));
    // A later answer on the same connection comes after anything the request might have caused.
    ASSERT_TRUE(peer->Send(ED2K, 0x4F, QByteArray::fromHex(hashes[TEXT_NAME])));
    ASSERT_TRUE(peer->ReceiveOpcode(0x50, answer));
    for (const CRawPeer::SPacket& p : peer->Pending())
        EXPECT_NE(p.opcode, 0x46) << "a block went to a peer outside the community";
    EXPECT_FALSE(program.ReadLog(true).contains("Adding client to upload list"));
}

TEST_F(UploadRunTest, AnUnservableBlockEndsTheSessionWithItsReason)
{
    struct
    {
        const char* what;
        QString name;
        uint32_t start;
        uint32_t end;
        const char* reason;
    } const cases[] = {
        {"larger than 540 KB", RANDOM_NAME, 0, 552961, "Client error: Client requested too large of a block."},
        {"past the end of the file", TEXT_NAME, TEXT_SIZE - 100, TEXT_SIZE + 100,
         "Client error: Client requested a block past the end of the file."},
        {"starting at the end of the file", TEXT_NAME, TEXT_SIZE, TEXT_SIZE + 10,
         "Client error: Client requested a block past the end of the file."},
    };
    qsizetype ended = 0;
    for (const auto& c : cases)
    {
        const QString removed = QStringLiteral("Removing client from upload list: ") + c.reason;
        const qsizetype before = program.ReadLog(true).count(removed);
        CRawPeer::SPacket answer;
        std::unique_ptr<CRawPeer> peer = AskForSlot(true, c.name, answer);
        ASSERT_EQ(answer.opcode, 0x55) << c.what;
        ASSERT_TRUE(peer->Send(ED2K, 0x47, BlockRequest(c.name, c.start, c.end)));
        ASSERT_TRUE(WaitForVerboseLine(removed, before + 1)) << c.what;
        for (const CRawPeer::SPacket& p : peer->Pending())
            EXPECT_NE(p.opcode, 0x46) << c.what;
        // The connection ends with the session, long before the 40 s of silence would close it.
        EXPECT_TRUE(peer->WaitForClose(10000)) << c.what;
        // The peer is not banned for it: it may come back and ask again, and is served.
        peer = AskForSlot(true, c.name, answer);
        ASSERT_EQ(answer.opcode, 0x55) << c.what;
        ASSERT_TRUE(peer->Send(ED2K, 0x47, BlockRequest(c.name, 0, 5000)));
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                for (const CRawPeer::SPacket& p : peer->Pending())
                    if ((p.protocol == ED2K && p.opcode == 0x46) || (p.protocol == EXT && p.opcode == 0x40))
                        return true;
                return false;
            }))
            << c.what;
        ASSERT_TRUE(peer->Send(ED2K, 0x49, QByteArray::fromHex(hashes[c.name])));
        ASSERT_TRUE(WaitForVerboseLine(QStringLiteral("Remote client ended transfer."), ++ended)) << c.what;
    }
}
} // namespace
