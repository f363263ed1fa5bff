#include "../peers/client/ClientFixture.h"
#include "../peers/sockets/RawPeer.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestTools.h"
#include "TestWait.h"
#include "integration/OvrixProcess.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
constexpr uint8_t ED2K = 0xE3;
constexpr uint8_t EXT = 0xC5;
constexpr uint64_t PART = 9728000;

// A peer with UTF-8 strings, hash-tree version 1 and large-file support, as its hello's option words say.
QByteArray Hello()
{
    const std::vector<SHelloTag> tags{TextTag(0x01, "asking peer"), IntTag(0x11, 60),
                                      IntTag(0xFA, (1u << 29) | (1u << 28) | (2u << 8)), IntTag(0xFE, 1u << 4),
                                      IntTag(0xFB, 0xC500)};
    return QByteArray(1, char(16)) + HelloBody(PeerHash(1, 2), 0, 4662, tags);
}

// One running program sharing one file of three parts; the test speaks to it as a peer.
class FileRequestRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        shared = QDir(program.Home()).filePath("shared") + "/";
        ASSERT_TRUE(QDir().mkpath(shared));
        program.WriteConfigFile("shareddir.dat", Utf16WithMark(shared + "\r\n"));
        WritePseudoRandomFile(shared + NAME, SIZE, 77);
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitUntilReady());
        // Shared once its record is in known.met.
        ASSERT_TRUE(WaitUntil([&] { return program.ReadConfigFile("known.met").size() > 5; }, 120000));
        hash = QByteArray::fromHex(RunTool("rhash", {"--printf=%{ed2k}", shared + NAME}).trimmed());
        ASSERT_EQ(hash.size(), 16);
    }
    void TearDown() override
    {
        peer.reset();
        ASSERT_TRUE(program.Stop(SIGTERM));
        EXPECT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();
    }
    void Greet()
    {
        peer = std::make_unique<CRawPeer>(program.TcpPort());
        ASSERT_TRUE(peer->IsConnected());
        ASSERT_TRUE(peer->Send(ED2K, 0x01, Hello()));
        CRawPeer::SPacket answer;
        ASSERT_TRUE(peer->ReceiveOpcode(0x4C, answer));
    }

    const QString NAME = QStringLiteral("three parts – ü.bin");
    static constexpr uint64_t SIZE = 2 * PART + 4321;
    COvrixProcess program;
    QString shared;
    QByteArray hash;
    std::unique_ptr<CRawPeer> peer;
};

TEST_F(FileRequestRunTest, StatusNameAndHashSetOfASharedFile)
{
    Greet();
    CRawPeer::SPacket answer;
    ASSERT_TRUE(peer->Send(ED2K, 0x4F, hash));
    ASSERT_TRUE(peer->ReceiveOpcode(0x50, answer));
    EXPECT_EQ(answer.protocol, ED2K);
    EXPECT_EQ(answer.payload, hash + CFixtureBytes().U16(0).data) << "a complete file has no part map";

    // Name request with our part map (three parts, none present) and the complete sources we know of.
    ASSERT_TRUE(peer->Send(ED2K, 0x58, hash + CFixtureBytes().U16(3).U8(0).U16(1).data));
    ASSERT_TRUE(peer->ReceiveOpcode(0x59, answer));
    const QByteArray name = NAME.toUtf8();
    EXPECT_EQ(answer.payload, hash + CFixtureBytes().U16(uint16_t(name.size())).Raw(name).data);

    ASSERT_TRUE(peer->Send(ED2K, 0x51, hash));
    ASSERT_TRUE(peer->ReceiveOpcode(0x52, answer));
    // The part hashes are the MD4 of each 9,728,000-byte piece of the file.
    QTemporaryDir pieces;
    ASSERT_TRUE(pieces.isValid());
    RunTool("split", {"-b", QString::number(PART), shared + NAME, pieces.filePath("piece.")});
    const QStringList files = QDir(pieces.path()).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 3);
    CFixtureBytes expected;
    expected.Raw(hash).U16(3);
    for (const QString& file : files)
        expected.Raw(QByteArray::fromHex(RunTool("rhash", {"--printf=%{md4}", pieces.filePath(file)}).trimmed()));
    EXPECT_EQ(answer.payload.toHex(), expected.data.toHex());
    EXPECT_FALSE(peer->IsClosed());
}

TEST_F(FileRequestRunTest, HashTreeRootAloneAndInAMultiPacket)
{
    const QByteArray root = QByteArray::fromHex(RunTool("rhash", {"--printf=%x{aich}", shared + NAME}).trimmed());
    ASSERT_EQ(root.size(), 20);
    Greet();
    CRawPeer::SPacket answer;
    ASSERT_TRUE(peer->Send(EXT, 0x9E, hash));
    ASSERT_TRUE(peer->ReceiveOpcode(0x9D, answer));
    EXPECT_EQ(answer.protocol, EXT);
    EXPECT_EQ(answer.payload.toHex(), (hash + root).toHex());

    // Name (with part map and complete sources), status and root in one request, answered in that order; the
    // extended form carries the file's size.
    const QByteArray request = CFixtureBytes()
                                   .Raw(hash)
                                   .U32(uint32_t(SIZE))
                                   .U32(uint32_t(SIZE >> 32))
                                   .U8(0x58)
                                   .U16(3)
                                   .U8(0x05)
                                   .U16(2)
                                   .U8(0x4F)
                                   .U8(0x9E)
                                   .data;
    ASSERT_TRUE(peer->Send(EXT, 0xA4, request));
    ASSERT_TRUE(peer->ReceiveOpcode(0x93, answer));
    const QByteArray name = NAME.toUtf8();
    const QByteArray expected =
        CFixtureBytes().Raw(hash).U8(0x59).U16(uint16_t(name.size())).Raw(name).U8(0x50).U16(0).U8(0x9D).Raw(root).data;
    EXPECT_EQ(answer.payload.toHex(), expected.toHex());

    // A size that is not the file's is told the file is not here.
    QByteArray wrongSize = request;
    wrongSize[16] = char(wrongSize[16] + 1);
    ASSERT_TRUE(peer->Send(EXT, 0xA4, wrongSize));
    ASSERT_TRUE(peer->ReceiveOpcode(0x48, answer));
    EXPECT_EQ(answer.payload, hash);

    // A sub-request nobody knows ends the connection.
    ASSERT_TRUE(peer->Send(EXT, 0x92, hash + QByteArray(1, char(0x77))));
    EXPECT_TRUE(peer->WaitForClose());
}
} // namespace
