#include "../ObfuscationReference.h"
#include "LogCapture.h"
#include "LoopbackCapture.h"
#include "RawPeer.h"
#include "SmallSharedFile.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestNames.h"
#include "TestServices.h"
#include "TestWait.h"
#include "UdpPeer.h"
#include "core/registry/ServiceRegistry.h"
#include "core/ipfilter/IPFilter.h"
#include "core/settings/PreferenceStore.h"
#include "files/known/KnownFile.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ClientUDPSocket.h"
#include "peers/sockets/ListenSocket.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "peers/upload/UploadQueue.h"
#include "platform/Clock.h"

#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace
{
constexpr uint32_t LOOPBACK = 0x0100007F; // 127.0.0.1, first byte lowest
const QByteArray OWN_HASH = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QByteArray PEER_HASH = QByteArray::fromHex("f0e0d0c0b0a090807060504030201000");
constexpr uint32_t PUBLIC_IP = 0x050012C6; // 198.18.0.5
const char* const PUBLIC_IP_BYTES = "c6120005";

uint16_t FreeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

QByteArray Datagram(uint8_t protocol, uint8_t opcode, const QByteArray& payload = {})
{
    return QByteArray(1, char(protocol)) + char(opcode) + payload;
}

std::unique_ptr<Packet> MakePacket(uint8_t opcode, const QByteArray& payload)
{
    auto packet = std::make_unique<Packet>(opcode, uint32_t(payload.size()), PROT_EXTENDED);
    std::copy(payload.begin(), payload.end(), packet->GetPayload());
    return packet;
}

const uint8_t* Raw(const QByteArray& bytes)
{
    return reinterpret_cast<const uint8_t*>(bytes.constData());
}

// A peer object whose hello data the tests set directly.
class CReaskPeer final : public CUpDownClient
{
public:
    CReaskPeer(uint16_t port, uint8_t version) : CUpDownClient(nullptr, 4662, LOOPBACK, 0, 0, true)
    {
        udpPort = port;
        udpVersion = version;
        extendedRequestsVersion = 2;
        SetCommunityMember();
        SetUserHash(Raw(PEER_HASH));
        SetIP(LOOPBACK);
    }
};

// Our client UDP socket on a free loopback port, with the settings at their defaults.
class ClientUDPSocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CPreferenceStore::SetDefaults();
        UserHash own{};
        std::copy(OWN_HASH.begin(), OWN_HASH.end(), own.begin());
        CPreferenceStore::SetUserHash(own);
        thePrefs.SetValue(EPref::BindAddr, QStringLiteral("127.0.0.1"));
        thePrefs.SetValue(EPref::UDPPort, FreeUdpPort());
        thePrefs.SetValue(EPref::Verbose, 1);
        CClock::Freeze(500, 1750000000);
        socket = std::make_unique<CClientUDPSocket>();
        ASSERT_TRUE(socket->Create());
        ASSERT_NE(socket->GetConnectedPort(), 0);
    }
    void TearDown() override
    {
        socket.reset();
        theApp.SetPublicIP(0);
        CClock::Release();
        CPreferenceStore::SetDefaults();
    }

    std::unique_ptr<CClientUDPSocket> socket;
    CUdpPeer peer;
};

struct SAgeCase
{
    uint32_t age;
    bool sent;
};

// Nothing drains the queue but the test's own calls: no throttler runs.
TEST_F(ClientUDPSocketTest, DatagramsThatWaitedThirtySecondsAreDroppedUnsent)
{
    const SAgeCase cases[] = {{45000, false}, {30000, false}, {29999, true}, {0, true}};
    const uint64_t last = 100000;
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        CClock::Freeze(last - cases[i].age, 1750000000);
        socket->SendPacket(MakePacket(0x91, QByteArray(1, char(i))), LOOPBACK, peer.Port(), false, nullptr, false, 0);
    }
    CClock::Freeze(last, 1750000000);
    const SendResult result = socket->SendControlData(UINT32_MAX, 0);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.sentFileBytes, 0u);
    EXPECT_EQ(result.sentControlBytes, 2u * 3u);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        if (cases[i].sent)
        {
            EXPECT_EQ(peer.Receive(), Datagram(0xC5, 0x91, QByteArray(1, char(i)))) << cases[i].age;
        }
    }
    EXPECT_TRUE(peer.Receive(200).isNull());
    EXPECT_EQ(socket->GetQueuedCount(), 0u);
}

TEST_F(ClientUDPSocketTest, OneTurnSendsUntilTheBudgetIsReached)
{
    for (int i = 0; i < 3; ++i)
        socket->SendPacket(MakePacket(0x91, QByteArray(100, char(i))), LOOPBACK, peer.Port(), false, nullptr, false, 0);
    // The datagram that crosses the budget still goes; the next waits for another turn.
    EXPECT_EQ(socket->SendControlData(150, 0).sentControlBytes, 204u);
    EXPECT_EQ(socket->GetQueuedCount(), 1u);
    EXPECT_EQ(socket->SendControlData(150, 0).sentControlBytes, 102u);
    EXPECT_EQ(socket->GetQueuedCount(), 0u);
}

struct SCryptCase
{
    const char* name;
    bool encrypt;
    bool target;
    uint32_t publicIP;
    bool obfuscated;
};

class ClientUDPSocketCryptTest : public ClientUDPSocketTest, public ::testing::WithParamInterface<SCryptCase>
{
};

// Obfuscation needs a key: the receiver's hash, and our public address, which goes into it.
const SCryptCase CRYPT_CASES[] = {
    {"Asked", true, true, PUBLIC_IP, true},
    {"NotAsked", false, true, PUBLIC_IP, false},
    {"WithoutTarget", true, false, PUBLIC_IP, false},
    {"WithoutPublicAddress", true, true, 0, false},
};

TEST_P(ClientUDPSocketCryptTest, DatagramIsObfuscatedOnlyWithAKey)
{
    const SCryptCase& c = GetParam();
    theApp.SetPublicIP(c.publicIP);
    const QByteArray payload = QByteArray::fromHex("0102030405");
    socket->SendPacket(MakePacket(0x91, payload), LOOPBACK, peer.Port(), c.encrypt, c.target ? Raw(PEER_HASH) : nullptr,
                       false, 0);
    socket->SendControlData(UINT32_MAX, 0);
    const QByteArray wire = peer.Receive();
    if (!c.obfuscated)
    {
        EXPECT_EQ(wire, Datagram(0xC5, 0x91, payload));
        return;
    }
    const QJsonObject opened = RunObfuscationReference({{"command", "datagram-open"},
                                                        {"kind", "ed2k"},
                                                        {"datagram", Hex(wire)},
                                                        {"userHash", Hex(PEER_HASH)},
                                                        {"senderIP", PUBLIC_IP_BYTES}});
    EXPECT_EQ(opened["magic"].toInteger(), 0x395F2EC1);
    EXPECT_EQ(FromHex(opened["payload"]), Datagram(0xC5, 0x91, payload));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientUDPSocketCryptTest, ::testing::ValuesIn(CRYPT_CASES), ByCaseName());

TEST_F(ClientUDPSocketTest, RebindFollowsThePortSetting)
{
    EXPECT_FALSE(socket->Rebind());
    const uint16_t other = FreeUdpPort();
    thePrefs.SetValue(EPref::UDPPort, other);
    EXPECT_TRUE(socket->Rebind());
    EXPECT_EQ(socket->GetConnectedPort(), other);
    thePrefs.SetValue(EPref::UDPPort, 0);
    // Port 0: no socket, and that is no failure.
    EXPECT_TRUE(socket->Rebind());
    EXPECT_EQ(socket->GetConnectedPort(), 0);
}

// With the running program's services: the throttler sends, the client list and the upload queue know the
// peers, one small file is shared.
class ClientUDPDispatchTest : public ClientUDPSocketTest
{
protected:
    void SetUp() override
    {
        ClientUDPSocketTest::SetUp();
        ASSERT_TRUE(config.isValid());
        services.Make(&CServiceRegistry::uploadBandwidthThrottler);
        services.Make(&CServiceRegistry::clientlist);
        services.Make(&CServiceRegistry::uploadqueue);
        ASSERT_TRUE(shared.Share(config.path()));
        file = shared.file;
        hash = shared.hash;
        services.Put(&CServiceRegistry::clientudp, std::move(socket));
    }
    void TearDown() override
    {
        services.Remove(&CServiceRegistry::clientudp);
        services.Remove(&CServiceRegistry::uploadqueue);
        services.Remove(&CServiceRegistry::clientlist);
        shared.Unshare();
        services.Remove(&CServiceRegistry::uploadBandwidthThrottler);
        ClientUDPSocketTest::TearDown();
    }

    uint16_t OurPort() const { return theApp.clientudp->GetConnectedPort(); }

    // A peer waiting in our upload queue for the shared file, re-asking from the test's UDP port.
    CUpDownClient* Queued(uint8_t udpVersion)
    {
        auto* client = new CReaskPeer(peer.Port(), udpVersion);
        theApp.clientlist->AddClient(client);
        client->SetUploadFile(file);
        // Before the first second of the run no slot opens, so the peer waits.
        theApp.uploadqueue->AddClientToQueue(client);
        EXPECT_TRUE(theApp.uploadqueue->IsOnUploadQueue(client));
        return client;
    }

    QByteArray Ping(const QByteArray& rest = {}) const { return Datagram(0xC5, 0x90, hash + rest); }

    QTemporaryDir config;
    CLogCapture log;
    CSmallSharedFile shared;
    CKnownFile* file = nullptr;
    QByteArray hash;
    CTestServices services;
};

struct SReaskCase
{
    const char* name;
    uint8_t udpVersion;
    QByteArray pingRest;      // after the hash
    QByteArray answerPayload; // of OP_REASKACK
    uint16_t completeSources; // what the peer holds afterwards
};

class ReaskAnswerTest : public ClientUDPDispatchTest, public ::testing::WithParamInterface<SReaskCase>
{
};

// The peer's UDP version says what the ping carries and what the answer holds; the file is complete, so its part
// map is a count of 0. The one waiting peer has rank 1.
const SReaskCase REASK_CASES[] = {
    {"Version2", 2, {}, QByteArray::fromHex("0100"), 0},
    {"Version3", 3, QByteArray::fromHex("0700"), QByteArray::fromHex("0100"), 7},
    {"Version4", 4,
     QByteArray::fromHex("0100"
                         "01"
                         "0900"),
     QByteArray::fromHex("0000"
                         "0100"),
     9},
};

TEST_P(ReaskAnswerTest, WaitingPeerHearsItsRankAndKeepsItsPlace)
{
    const SReaskCase& c = GetParam();
    CUpDownClient* client = Queued(c.udpVersion);
    const uint32_t asked = client->GetAskedCount();
    // Fifty minutes later it asks again by UDP; an hour after that last ask it would leave the queue.
    CClock::Advance(50 * 60 * 1000);
    peer.Send(Ping(c.pingRest), OurPort());
    EXPECT_EQ(peer.Receive(), Datagram(0xC5, 0x91, c.answerPayload));
    EXPECT_EQ(client->GetLastUpRequest(), GetTickCount());
    EXPECT_EQ(client->GetAskedCount(), asked + 1);
    EXPECT_EQ(client->GetUpCompleteSourcesCount(), c.completeSources);
    // Picking the next peer for a slot sweeps out those that stopped asking.
    CClock::Advance(50 * 60 * 1000);
    theApp.uploadqueue->PickBestWaitingClient();
    EXPECT_TRUE(theApp.uploadqueue->IsOnUploadQueue(client));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaskAnswerTest, ::testing::ValuesIn(REASK_CASES), ByCaseName());

TEST_F(ClientUDPDispatchTest, PeerThatStopsAskingLosesItsPlace)
{
    CUpDownClient* client = Queued(4);
    CClock::Advance(UINT32_C(3600001));
    theApp.uploadqueue->PickBestWaitingClient();
    EXPECT_FALSE(theApp.uploadqueue->IsOnUploadQueue(client));
}

TEST_F(ClientUDPDispatchTest, ObfuscatingPeerIsAnsweredObfuscated)
{
    theApp.SetPublicIP(PUBLIC_IP);
    CUpDownClient* client = Queued(3);
    client->SetConnectOptions(0x03, false); // supports and requests obfuscation
    // It asks obfuscated, keyed by our hash and its address.
    const QByteArray ping =
        FromHex(RunObfuscationReference({{"command", "datagram-make"},
                                         {"kind", "ed2k"},
                                         {"marker", 0x99},
                                         {"keyPart", 0x4321},
                                         {"userHash", Hex(OWN_HASH)},
                                         {"senderIP", "7f000001"},
                                         {"payload", Hex(Ping(QByteArray::fromHex("0000")))}})["datagram"]);
    peer.Send(ping, OurPort());
    const QByteArray wire = peer.Receive();
    ASSERT_FALSE(wire.isNull());
    const QJsonObject opened = RunObfuscationReference({{"command", "datagram-open"},
                                                        {"kind", "ed2k"},
                                                        {"datagram", Hex(wire)},
                                                        {"userHash", Hex(PEER_HASH)},
                                                        {"senderIP", PUBLIC_IP_BYTES}});
    EXPECT_EQ(FromHex(opened["payload"]), Datagram(0xC5, 0x91, QByteArray::fromHex("0100")));
}

struct SStrangerCase
{
    const char* name;
    bool knownFile;
    int queueSize;
    int answerOpcode; // -1: no answer
};

class StrangerReaskTest : public ClientUDPDispatchTest, public ::testing::WithParamInterface<SStrangerCase>
{
};

// A peer that is not waiting with us: an unknown file is "not found", a crowded queue is "full", else silence.
const SStrangerCase STRANGER_CASES[] = {
    {"UnknownFile", false, 5000, 0x92},
    {"QueueCrowded", true, 49, 0x93},
    {"QueueAtTheMargin", true, 50, -1},
    {"QueueRoomy", true, 5000, -1},
};

TEST_P(StrangerReaskTest, IsAnsweredByTheQueueState)
{
    const SStrangerCase& c = GetParam();
    thePrefs.SetValue(EPref::QueueSize, c.queueSize);
    const QByteArray asked = c.knownFile ? hash : QByteArray(16, 'u');
    peer.Send(Datagram(0xC5, 0x90, asked), OurPort());
    const QByteArray answer = peer.Receive(c.answerOpcode < 0 ? 500 : 5000);
    if (c.answerOpcode < 0)
        EXPECT_TRUE(answer.isNull()) << answer.toHex().toStdString();
    else
        EXPECT_EQ(answer, Datagram(0xC5, uint8_t(c.answerOpcode)));
}

INSTANTIATE_TEST_SUITE_P(Cases, StrangerReaskTest, ::testing::ValuesIn(STRANGER_CASES), ByCaseName());

TEST_F(ClientUDPDispatchTest, PingForAnotherFileThanTheWaitedOneIsNotAnswered)
{
    Queued(2);
    peer.Send(Datagram(0xC5, 0x90, QByteArray(16, 'o')), OurPort());
    // Not shared at all: that one is "not found" whoever asks.
    EXPECT_EQ(peer.Receive(), Datagram(0xC5, 0x92));
    thePrefs.SetValue(EPref::QueueSize, 5000);
    // Shared, but the peer waits for another: nothing goes back.
    CUpDownClient* other = theApp.uploadqueue->FindWaitingClientByIPAndUDPPort(LOOPBACK, peer.Port());
    ASSERT_NE(other, nullptr);
    other->SetUploadFile(nullptr);
    peer.Send(Ping(), OurPort());
    EXPECT_TRUE(peer.Receive(500).isNull());
    EXPECT_TRUE(log.Contains("Client UDP socket; ReaskFilePing; reqfile does not match"));
}

struct SBadCase
{
    const char* name;
    QByteArray datagram;
    CClientUDPSocket::EDropReason reason;
    const char* logged; // null: no line
};

class BadDatagramTest : public ClientUDPDispatchTest, public ::testing::WithParamInterface<SBadCase>
{
};

const SBadCase BAD_CASES[] = {
    {"Empty", {}, CClientUDPSocket::DROP_MALFORMED, nullptr},
    {"ClientHeaderCut", QByteArray(1, char(0xC5)), CClientUDPSocket::DROP_MALFORMED, "Ovrix packet too short"},
    {"KadHeaderCut", QByteArray(1, char(0xE4)), CClientUDPSocket::DROP_MALFORMED, "Kad packet too short"},
    {"PackedKadHeaderCut", QByteArray(1, char(0xE5)), CClientUDPSocket::DROP_MALFORMED,
     "Kad packet (compressed) too short"},
    {"PackedKadNotZlib", Datagram(0xE5, 0x01, "not zlib at all"), CClientUDPSocket::DROP_MALFORMED,
     "Failed to uncompress Kad packet: zip error: -3"},
    {"PingCut", Datagram(0xC5, 0x90, QByteArray(15, 'x')), CClientUDPSocket::DROP_MALFORMED, "Invalid packet received"},
    {"ServerProtocol", Datagram(0xE3, 0x96), CClientUDPSocket::DROP_MALFORMED, "Unknown protocol 0xe3"},
    // Looks obfuscated (no protocol byte first) but is keyed for nobody: it stays as it came.
    {"WronglyObfuscated",
     QByteArray::fromHex("99"
                         "2143"
                         "00112233445566778899aabbccddeeff"),
     CClientUDPSocket::DROP_MALFORMED, "Unknown protocol 0x99"},
    {"Oversized", Datagram(0xC5, 0x90, QByteArray(5000 - 1, 'x')), CClientUDPSocket::DROP_OVERSIZED, nullptr},
};

TEST_P(BadDatagramTest, IsDroppedAndCountedAndTheSocketGoesOn)
{
    const SBadCase& c = GetParam();
    peer.Send(c.datagram, OurPort());
    ASSERT_TRUE(WaitUntil([&] { return theApp.clientudp->GetDropped(c.reason) == 1; }, 5000));
    if (c.logged)
    {
        EXPECT_TRUE(log.Contains(QString::fromLatin1(c.logged))) << log.lines.join('\n').toStdString();
    }
    // No datagram stops the socket: the next ping is answered.
    peer.Send(Datagram(0xC5, 0x90, QByteArray(16, 'u')), OurPort());
    EXPECT_EQ(peer.Receive(), Datagram(0xC5, 0x92));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadDatagramTest, ::testing::ValuesIn(BAD_CASES), ByCaseName());

TEST_F(ClientUDPDispatchTest, LargestDatagramTheBufferHoldsIsProcessed)
{
    // 4999 bytes: an unknown opcode is counted and nothing more.
    peer.Send(Datagram(0xC5, 0x7F, QByteArray(4997, 'x')), OurPort());
    peer.Send(Datagram(0xC5, 0x90, QByteArray(16, 'u')), OurPort());
    EXPECT_EQ(peer.Receive(), Datagram(0xC5, 0x92));
    for (int reason = 0; reason < CClientUDPSocket::DROP_REASONS; ++reason)
        EXPECT_EQ(theApp.clientudp->GetDropped(CClientUDPSocket::EDropReason(reason)), 0u) << reason;
}

TEST_F(ClientUDPDispatchTest, FilteredAndBannedSendersAreDroppedBeforeAnything)
{
    services.Make(&CServiceRegistry::ipfilter, config.path()).AddIPRange(0x7F000001, 0x7F000001, 0, "loopback");
    const QByteArray unknown = Datagram(0xC5, 0x90, QByteArray(16, 'u'));
    peer.Send(unknown, OurPort());
    ASSERT_TRUE(WaitUntil([] { return theApp.clientudp->GetDropped(CClientUDPSocket::DROP_FILTERED) == 1; }, 5000));
    services.Remove(&CServiceRegistry::ipfilter);
    theApp.clientlist->AddBannedIP(LOOPBACK);
    peer.Send(unknown, OurPort());
    ASSERT_TRUE(WaitUntil([] { return theApp.clientudp->GetDropped(CClientUDPSocket::DROP_BANNED) == 1; }, 5000));
    EXPECT_TRUE(peer.Receive(300).isNull());
    EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join('\n').toStdString();
}

// An outside decoder reads what we answer as the client datagrams they are.
TEST_F(ClientUDPDispatchTest, AnswersDecodeAsClientDatagrams)
{
    QTemporaryDir captureDir;
    CLoopbackCapture capture(OurPort(), captureDir.filePath("udp.pcap"), true);
    ASSERT_TRUE(capture.IsStarted());
    Queued(4);
    thePrefs.SetValue(EPref::QueueSize, 0);
    // From another address: the waiting peer is the only one on 127.0.0.1, whatever its port.
    CUdpPeer stranger("127.0.0.2");
    peer.Send(Ping(QByteArray::fromHex("0100"
                                       "01"
                                       "0900")),
              OurPort());
    EXPECT_EQ(peer.Receive(), Datagram(0xC5, 0x91,
                                       QByteArray::fromHex("0000"
                                                           "0100")));
    peer.Send(Datagram(0xC5, 0x90, QByteArray(16, 'u')), OurPort());
    EXPECT_EQ(peer.Receive(), Datagram(0xC5, 0x92));
    stranger.Send(Ping(), OurPort());
    EXPECT_EQ(stranger.Receive(), Datagram(0xC5, 0x93));
    capture.StopAfterFrames(6);
    EXPECT_EQ(capture.ReadField("edonkey.message.type"), QStringList({"0x90", "0x91", "0x90", "0x92", "0x90", "0x93"}));
    EXPECT_EQ(capture.ReadField("edonkey.protocol"), QStringList(6, "0xc5"));
    EXPECT_TRUE(capture.ReadField("_ws.malformed").isEmpty());
}

// The port-test service opens a TCP connection, asks over it, then sends the datagram; the answer to the datagram
// goes back on that connection.
TEST_F(ClientUDPDispatchTest, PortTestDatagramIsAnsweredOnTheMarkedConnection)
{
    thePrefs.SetValue(EPref::Port, CPreferenceStore::GetRandomTCPPort());
    // Taken down at the end of the test, before the fixture's services.
    CTestServices portTest;
    CListenSocket& listener = portTest.Make(&CServiceRegistry::listensocket);
    ASSERT_TRUE(listener.StartListening());
    {
        CRawPeer service(listener.GetConnectedPort());
        ASSERT_TRUE(service.IsConnected());
        ASSERT_TRUE(service.Send(0xC5, 0xFE, QByteArray(1, char(0x12))));
        CRawPeer::SPacket first;
        ASSERT_TRUE(service.ReceiveOpcode(0xFE, first));
        EXPECT_EQ(first.payload, QByteArray(1, char(0x12)));
        // A wrong payload is ignored.
        peer.Send(Datagram(0xC5, 0xFE, QByteArray(1, char(0x13))), OurPort());
        peer.Send(Datagram(0xC5, 0xFE, QByteArray(1, char(0x12))), OurPort());
        CRawPeer::SPacket reply;
        ASSERT_TRUE(service.ReceiveOpcode(0xFE, reply));
        EXPECT_EQ(reply.protocol, 0xE3);
        EXPECT_EQ(reply.payload, QByteArray("1"));
        EXPECT_TRUE(log.Contains("UDP Portcheck packet arrived - ACK sent back (status=1)"));
    }
    // Without a marked connection the datagram is still logged, with status 0.
    peer.Send(Datagram(0xC5, 0xFE, QByteArray(1, char(0x12))), OurPort());
    EXPECT_TRUE(WaitUntil([&] { return log.Contains("UDP Portcheck packet arrived - ACK sent back (status=0)"); }));
}
} // namespace
