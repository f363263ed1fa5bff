#include "../client/ClientFixture.h"
#include "TestServices.h"
#include "LogCapture.h"
#include "LoopbackCapture.h"
#include "LoopbackListener.h"
#include "RawPeer.h"
#include "SmallSharedFile.h"
#include "TestBytes.h"
#include "TestWait.h"
#include "UdpPeer.h"
#include "core/registry/ServiceRegistry.h"
#include "kademlia/KadStartedNode.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ClientUDPSocket.h"
#include "peers/upload/UploadQueue.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <memory>

namespace
{
constexpr uint8_t ED2K = 0xE3;
constexpr uint8_t EXT = 0xC5;
constexpr uint8_t REASKCALLBACKTCP = 0x9A;
constexpr uint16_t BUDDY_TCP_PORT = 4714;
// Marked as tshark's dissector wants it to read the hello's hash-size byte (see tshark_check.py).
const auto BUDDY_HASH = PeerHash(14, 111, 0x60);

QByteArray Bytes(const uint8_t* data, qsizetype size = 16)
{
    return QByteArray(reinterpret_cast<const char*>(data), size);
}

// A peer waiting in our upload queue that re-asks from the test's UDP port with UDP version 3 (hash, then its
// count of complete sources).
class CWaitingPeer final : public CUpDownClient
{
public:
    CWaitingPeer(uint16_t port) : CUpDownClient(nullptr, 4662, 0x0100007F, 0, 0, true)
    {
        udpPort = port;
        udpVersion = 3;
        extendedRequestsVersion = 2;
        SetCommunityMember();
        SetUserHash(PeerHash(9, 9, 0x70).data());
        const QString name = QStringLiteral("waiting");
        SetUserName(&name);
        SetIP(0x0100007F);
    }
};

// Our program's UDP and TCP sides on loopback with a running Kademlia node (TCP-firewalled until a test says
// otherwise), the client list, the upload queue and one shared file.
class ClientCallbackTest : public ClientTest, public KadStartedNode
{
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        CClock::Freeze(500, 1750000000);
        ASSERT_TRUE(config.isValid());
        thePrefs.SetValue(EPref::Verbose, 1);
        thePrefs.SetValue(EPref::UDPPort, CUdpPeer().Port());
        ASSERT_TRUE(listen.Start(CLoopbackListener::Program | CLoopbackListener::InApplication));
        services.Make(&CServiceRegistry::clientudp);
        ASSERT_TRUE(theApp.clientudp->Create());
        services.Make(&CServiceRegistry::uploadqueue);
        ASSERT_TRUE(shared.Share(config.path()));
        services.Swap(&CServiceRegistry::kademlia, node);
        ASSERT_TRUE(theApp.kademlia->GetEngine().IsRunning());
    }
    void TearDown() override
    {
        wires.clear();
        theApp.uploadqueue->ClearLists();
        listen.Stop();
        services.TakeDown();
        shared.Unshare();
        ClientTest::TearDown();
    }

    uint16_t OurUdpPort() const { return theApp.clientudp->GetConnectedPort(); }

    // A connection from 127.0.0.1 that greets with the hash and TCP port given.
    CRawPeer& Greet(const std::array<uint8_t, 16>& hash, uint16_t port)
    {
        wires.push_back(std::make_unique<CRawPeer>(listen.Port()));
        CRawPeer& wire = *wires.back();
        EXPECT_TRUE(wire.IsConnected());
        const QByteArray body =
            HelloBody(hash, 0x0100007F, port,
                      {TextTag(0x01, "peer"), IntTag(0xFA, 3u << 24), IntTag(0xFE, 0), IntTag(0xFB, 0xC500)});
        EXPECT_TRUE(wire.Send(ED2K, 0x01, QByteArray(1, char(16)) + body));
        CRawPeer::SPacket answer;
        EXPECT_TRUE(wire.ReceiveOpcode(0x4C, answer));
        return wire;
    }

    // A node found us through Kademlia and connects to us as its buddy; the client list's next second makes it
    // ours. The buddy ID is the one it told us.
    CRawPeer& ConnectBuddy()
    {
        const Kademlia::CContact contact(context->clock, Kademlia::CKadUInt128(BUDDY_HASH.data()),
                                         Kademlia::CKadUInt128(0u), 0x7F000001, 4672, BUDDY_TCP_PORT, 8,
                                         Kademlia::KadUDPKeyPair{}, false);
        buddyID.SetValueRandom();
        EXPECT_TRUE(theApp.clientlist->IncomingBuddy(contact, buddyID));
        CRawPeer& wire = Greet(BUDDY_HASH, BUDDY_TCP_PORT);
        theApp.clientlist->Process();
        EXPECT_EQ(theApp.clientlist->GetBuddyStatus(), CClientList::BUDDY_CONNECTED);
        EXPECT_NE(theApp.clientlist->GetBuddy(), nullptr);
        return wire;
    }
    QByteArray BuddyID() const
    {
        uint8_t id[16];
        buddyID.ToByteArray(id);
        return Bytes(id);
    }

    QTemporaryDir config;
    CLoopbackListener listen;
    CSmallSharedFile shared;
    CLogCapture log;
    CUdpPeer asker;
    Kademlia::CKadUInt128 buddyID;
    std::vector<std::unique_ptr<CRawPeer>> wires;
};

// We are the buddy of a firewalled node: a re-ask for it that names its buddy ID goes on over our connection to
// it, with the asker's address and UDP port where the ID's last six bytes were. Anything else is dropped.
TEST_F(ClientCallbackTest, ABuddyPassesTheReaskOfItsNodeOnOverTCP)
{
    CLoopbackCapture capture(listen.Port(), config.filePath("relay.pcapng"));
    ASSERT_TRUE(capture.IsStarted());
    CRawPeer& buddy = ConnectBuddy();
    const QByteArray reask = shared.hash + QByteArray::fromHex("0300");
    QByteArray otherID = BuddyID();
    otherID[0] = char(otherID[0] ^ 1);
    // Dropped ones first: the relay that comes is then the first packet after them.
    asker.Send(QByteArray::fromHex("c594") + BuddyID(), OurUdpPort());
    asker.Send(QByteArray::fromHex("c594") + otherID + reask, OurUdpPort());
    asker.Send(QByteArray::fromHex("c594") + BuddyID() + reask, OurUdpPort());

    CRawPeer::SPacket relayed;
    ASSERT_TRUE(buddy.ReceiveOpcode(REASKCALLBACKTCP, relayed));
    EXPECT_EQ(relayed.protocol, EXT);
    CFixtureBytes expected;
    expected.Raw(QByteArray::fromHex("7f000001")).U16(asker.Port()).Raw(reask);
    EXPECT_EQ(relayed.payload.toHex(), expected.data.toHex());
    EXPECT_TRUE(buddy.Pending().empty());
    // tshark, not our code, reads the relayed packet as the client packet it is.
    // The buddy hangs up; our side closes its end while the events run.
    wires.clear();
    RunEventsFor(1000);
    const QStringList types = capture.StopAndReadField(QStringLiteral("edonkey.message.type"));
    EXPECT_TRUE(types.contains(QStringLiteral("0x9a"))) << types.join(u' ').toStdString();
    EXPECT_TRUE(capture.MalformedFrames().isEmpty()) << capture.MalformedFrames().join(u' ').toStdString();
}

// We are the firewalled node: our buddy passes on a re-ask, and we answer the asker by UDP as if it had asked us
// directly. The same packet from a peer that is not our buddy is ignored.
TEST_F(ClientCallbackTest, AReaskOurBuddyPassesOnIsAnsweredByUDP)
{
    auto* waiting = new CWaitingPeer(asker.Port());
    theApp.clientlist->AddClient(waiting);
    waiting->SetUploadFile(shared.file);
    theApp.uploadqueue->AddClientToQueue(waiting);
    ASSERT_TRUE(theApp.uploadqueue->IsOnUploadQueue(waiting));
    const uint32_t asked = waiting->GetAskedCount();

    const auto relay = [&](const QByteArray& hash)
    { return CFixtureBytes().Raw(QByteArray::fromHex("7f000001")).U16(asker.Port()).Raw(hash).U16(5).data; };
    CRawPeer& stranger = Greet(PeerHash(1, 1, 0x30), 4801);
    ASSERT_TRUE(stranger.Send(EXT, REASKCALLBACKTCP, relay(shared.hash)));
    EXPECT_TRUE(asker.Receive(500).isNull()) << "not from our buddy";

    CRawPeer& buddy = ConnectBuddy();
    ASSERT_TRUE(buddy.Send(EXT, REASKCALLBACKTCP, relay(shared.hash)));
    EXPECT_EQ(asker.Receive().toHex(), "c5910100") << "rank 1";
    EXPECT_EQ(waiting->GetAskedCount(), asked + 1);
    EXPECT_EQ(waiting->GetUpCompleteSourcesCount(), 5);
    ASSERT_TRUE(buddy.Send(EXT, REASKCALLBACKTCP, relay(QByteArray(16, '\x55'))));
    EXPECT_EQ(asker.Receive().toHex(), "c592") << "a file we do not share";
}

// A peer behind a firewall asks us, while we are TCP-firewalled in Kademlia, to connect to it: we do, and greet.
// The same address is not served again within three minutes; without a firewall we take no such requests.
TEST_F(ClientCallbackTest, ADirectCallbackRequestIsAnsweredWithAConnection)
{
    ASSERT_TRUE(theApp.kademlia->GetEngine().IsFirewalled());
    QTcpServer behindFirewall;
    ASSERT_TRUE(behindFirewall.listen(QHostAddress::LocalHost, 0));
    const auto request = [&](const std::array<uint8_t, 16>& hash)
    {
        return QByteArray::fromHex("c595") +
               CFixtureBytes().U16(behindFirewall.serverPort()).Raw(Bytes(hash.data())).U8(0).data;
    };
    asker.Send(request(PeerHash(2, 2, 0x40)), OurUdpPort());
    ASSERT_TRUE(WaitUntil([&] { return behindFirewall.hasPendingConnections(); }, 10000));
    std::unique_ptr<QTcpSocket> connection(behindFirewall.nextPendingConnection());
    ASSERT_TRUE(WaitUntil([&] { return connection->bytesAvailable() >= 6 + 1 + 16; }, 10000));
    const QByteArray hello = connection->readAll();
    EXPECT_EQ(uint8_t(hello[0]), ED2K);
    EXPECT_EQ(uint8_t(hello[5]), 0x01) << "a hello";
    EXPECT_EQ(hello.mid(7, 16), Bytes(CPreferenceStore::GetUserHash().data())) << "with our user hash";

    asker.Send(request(PeerHash(3, 3, 0x40)), OurUdpPort());
    EXPECT_TRUE(WaitUntil(
        [&] { return log.Contains(QStringLiteral("Ignored DirectCallback Request because this IP (127.0.0.1)")); },
        5000));

    theApp.kademlia->GetEngine().GetPrefs()->SetLastContact();
    theApp.kademlia->GetEngine().GetPrefs()->IncFirewalled();
    theApp.kademlia->GetEngine().GetPrefs()->IncFirewalled();
    ASSERT_FALSE(theApp.kademlia->GetEngine().IsFirewalled());
    CUdpPeer other("127.0.0.2");
    other.Send(request(PeerHash(4, 4, 0x40)), OurUdpPort());
    EXPECT_TRUE(WaitUntil(
        [&] { return log.Contains(QStringLiteral("because we do not accept DirectCall backs at all")); }, 5000));
    EXPECT_FALSE(behindFirewall.waitForNewConnection(300)) << "no second connection";
}
} // namespace
