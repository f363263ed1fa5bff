#include "../peers/client/ClientFixture.h"
#include "../peers/sockets/RawPeer.h"
#include "ServerRunHelpers.h"
#include "TestWait.h"
#include "integration/OvrixProcess.h"

#include <QDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

namespace
{
constexpr uint8_t ED2K = 0xE3;
constexpr uint8_t EXT = 0xC5;
constexpr uint8_t ACCEPT = 0x55;
constexpr uint8_t QUEUE_RANKING = 0x60;
constexpr uint8_t FILE_STATUS = 0x50;
constexpr uint32_t LOOPBACK = 0x0100007F;

enum class EAnswer
{
    Slot,
    Queued,
    Nothing,
};

const char* Name(EAnswer answer)
{
    return answer == EAnswer::Slot ? "slot" : answer == EAnswer::Queued ? "queued" : "nothing";
}

// What a peer's hello tells about it besides being one of ours.
struct SPeerSide
{
    uint32_t serverIP = 0x0A0B0C0D; // another server than the program's
    uint16_t serverPort = 4661;
    uint16_t kadPort = 0;
};

// A program with a low id from its server, sharing one file; community peers ask it for a slot from loopback
// addresses of their own.
class UploadQueueRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        hash = QByteArray::fromHex(ShareRandomFile(program, QStringLiteral("wanted.bin"), 300000, 17).toLatin1());
        ASSERT_EQ(hash.size(), 16);
        WriteStaticServer(program, QStringLiteral("localhost"), server.Port());
        program.SetPreference("Ovrix", "Autoconnect", "1");
        program.SetPreference("Ovrix", "NetworkKademlia", "0");
        // One slot is all the upload limit asks for: every later peer waits.
        program.SetPreference("Ovrix", "MaxUpload", "2");
        program.SetPreference("Ovrix", "Verbose", "1");
        program.SetPreference("Ovrix", "SaveDebugToDisk", "1");
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitUntilReady());
        ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("New client ID is 5")));
        ASSERT_TRUE(WaitUntil([&] { return OfferedFiles(server).size() == 1; }, 60000)) << "the file is shared";
    }
    void TearDown() override
    {
        peers.clear();
        ASSERT_TRUE(program.Stop(SIGTERM));
        EXPECT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();
    }

    // A new peer from the address greets and asks for a slot; the answer that settles it. Admission refuses
    // without a word.
    EAnswer Ask(const char* from, const SPeerSide& side = {})
    {
        ++count;
        auto peer = std::make_unique<CRawPeer>(program.TcpPort(), from);
        EXPECT_TRUE(peer->IsConnected()) << from;
        const std::vector<SHelloTag> tags{TextTag(0x01, "queue peer " + QByteArray::number(count)),
                                          IntTag(0x11, 60),
                                          IntTag(0xF9, uint32_t(side.kadPort) << 16 | 4672),
                                          IntTag(0xFA, (1u << 28) | (2u << 8)),
                                          TextTag(0x55, "Tesk+ Public"),
                                          IntTag(0xFE, 1u << 4),
                                          IntTag(0xFB, 0xC500)};
        const QByteArray body = HelloBody(PeerHash(uint8_t(count), uint8_t(count >> 8), 0x40), 0,
                                          uint16_t(5000 + count), tags, {}, side.serverIP, side.serverPort);
        EXPECT_TRUE(peer->Send(ED2K, 0x01, QByteArray(1, char(16)) + body));
        CRawPeer::SPacket answer;
        EXPECT_TRUE(peer->ReceiveOpcode(0x4C, answer)) << "no hello answer";
        // A status request behind the slot request: its answer comes after whatever the slot request gets.
        EXPECT_TRUE(peer->Send(ED2K, 0x54, hash));
        EXPECT_TRUE(peer->Send(ED2K, 0x4F, hash));
        EAnswer outcome = EAnswer::Nothing;
        while (peer->Receive(answer) && !(answer.protocol == ED2K && answer.opcode == FILE_STATUS))
        {
            if (answer.protocol == ED2K && answer.opcode == ACCEPT)
                outcome = EAnswer::Slot;
            else if (answer.protocol == EXT && answer.opcode == QUEUE_RANKING)
                outcome = EAnswer::Queued;
        }
        EXPECT_EQ(answer.opcode, FILE_STATUS) << "the status request went unanswered";
        peers.push_back(std::move(peer));
        return outcome;
    }

    CScriptedServer server{{QStringLiteral("--client-id"), QStringLiteral("5")}, 300};
    COvrixProcess program;
    QByteArray hash;
    std::vector<std::unique_ptr<CRawPeer>> peers;
    int count = 0;
};

// Three peers may wait from one address, not four. While the program is firewalled, peers it could not reach later
// (another server, no Kademlia port) are taken until more than fifty wait; after that only those behind our own
// server or with a Kademlia port.
TEST_F(UploadQueueRunTest, AddressesShareThreePlacesAndAFirewalledProgramStopsTakingTheUnreachable)
{
    ASSERT_EQ(Ask("127.0.0.2"), EAnswer::Slot) << "the first gets the free slot";
    // Its blocks keep the upload at its limit, so that the queue sees no unused bandwidth to open more slots for.
    const QByteArray blocks =
        hash + CFixtureBytes().U32(0).U32(100000).U32(200000).U32(100000).U32(200000).U32(300000).data;
    ASSERT_TRUE(peers.back()->Send(ED2K, 0x47, blocks));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Ask("127.0.1.1"), EAnswer::Queued) << i;
    EXPECT_EQ(Ask("127.0.1.1"), EAnswer::Nothing) << "a fourth from one address";
    EXPECT_EQ(Ask("127.0.1.2"), EAnswer::Queued);

    // Four wait; 50 more behind our own server (which the firewalled rule lets in) leave more than 50 waiting,
    // even if the queue opened the three further slots its ceiling allows while nothing is measured.
    const SPeerSide ours{LOOPBACK, server.Port(), 0};
    for (int i = 0; i < 50; ++i)
    {
        const QByteArray from = "127.0.2." + QByteArray::number(1 + i / 3);
        ASSERT_EQ(Ask(from.constData(), ours), EAnswer::Queued) << i;
    }
    struct
    {
        const char* what;
        SPeerSide side;
        EAnswer answer;
    } const cases[] = {
        {"another server, no Kademlia port", {}, EAnswer::Nothing},
        {"our server", ours, EAnswer::Queued},
        {"a Kademlia port", {0x0A0B0C0D, 4661, 4673}, EAnswer::Queued},
        {"no server at all", {0, 0, 0}, EAnswer::Nothing},
    };
    int address = 1;
    for (const auto& c : cases)
    {
        const QByteArray from = "127.0.3." + QByteArray::number(address++);
        EXPECT_EQ(Ask(from.constData(), c.side), c.answer) << c.what << ": " << Name(c.answer) << " expected";
    }
}
} // namespace
