#include "../../files/partfile/DownloadFixture.h"
#include "TestServices.h"
#include "../sockets/UdpPeer.h"
#include "LogCapture.h"
#include "LoopbackCapture.h"
#include "core/registry/ServiceRegistry.h"
#include "kademlia/KadStartedNode.h"
#include "kademlia/search/Search.h"
#include "kademlia/search/SearchManager.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ClientUDPSocket.h"
#include "peers/upload/UploadBandwidthThrottler.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <list>

namespace
{
using Kademlia::CKadUInt128;
constexpr uint32_t LOOPBACK = 0x0100007F;

// A firewalled source as its hello leaves it: the UDP version it speaks.
class CFirewalledSource final : public CUpDownClient
{
public:
    CFirewalledSource(CPartFile& file, uint8_t version) : CUpDownClient(&file, 4662, 1, 0, 0, false)
    {
        udpVersion = version;
    }
};

// A download whose source is a firewalled Kademlia node, known by its buddy, with our own reachable Kademlia node
// (connected and TCP-open) in the program's place.
class BuddyCallbackTest : public DownloadTest, public KadStartedNode
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        engine.GetPrefs()->SetLastContact();
        engine.GetPrefs()->IncFirewalled();
        engine.GetPrefs()->IncFirewalled();
        ASSERT_TRUE(engine.IsConnected());
        ASSERT_FALSE(engine.IsFirewalled());
        services.Swap(&CServiceRegistry::kademlia, node);
        services.Make(&CServiceRegistry::clientlist);
        buddyID.SetValueRandom();
    }
    void TearDown() override
    {
        services.Remove(&CServiceRegistry::clientudp);
        services.Remove(&CServiceRegistry::uploadBandwidthThrottler);
        services.Remove(&CServiceRegistry::clientlist);
        DownloadTest::TearDown();
    }

    // The source as a Kademlia source entry makes it: low ID 1, the buddy's ID as a hash, its address if given.
    CUpDownClient* Source(CPartFile& file, uint32_t buddyIP, uint16_t buddyPort)
    {
        auto* source = new CUpDownClient(&file, 4662, 1, 0, 0, false);
        uint8_t hash[16];
        buddyID.ToByteArray(hash);
        source->SetBuddyID(hash);
        source->SetBuddyIP(buddyIP);
        source->SetBuddyPort(buddyPort);
        theApp.clientlist->AddClient(source);
        return source;
    }

    // Our client UDP socket on a free loopback port, sending through the throttler as the program does, with
    // tshark reading what goes through it.
    void OpenClientUDP()
    {
        thePrefs.SetValue(EPref::BindAddr, QStringLiteral("127.0.0.1"));
        thePrefs.SetValue(EPref::UDPPort, CUdpPeer().Port());
        services.Make(&CServiceRegistry::uploadBandwidthThrottler);
        services.Make(&CServiceRegistry::clientudp);
        ASSERT_TRUE(theApp.clientudp->Create());
        capture = std::make_unique<CLoopbackCapture>(theApp.clientudp->GetConnectedPort(),
                                                     dir.filePath(QStringLiteral("udp.pcap")), true);
        ASSERT_TRUE(capture->IsStarted());
    }
    // The one datagram we sent, as tshark's eDonkey dissector reads it.
    void ExpectDecodedAs(const char* messageType)
    {
        capture->StopAfterFrames(1);
        EXPECT_EQ(capture->ReadField(QStringLiteral("edonkey.message.type")), QStringList{messageType});
        EXPECT_EQ(capture->ReadField(QStringLiteral("edonkey.protocol")), QStringList{QStringLiteral("0xc5")});
        EXPECT_TRUE(capture->MalformedFrames().isEmpty());
    }

    std::unique_ptr<CLoopbackCapture> capture;

    CKadUInt128 buddyID;
};

// With the buddy's address the request goes to it plainly: the buddy ID and the file as Kademlia values, then our
// TCP port, which the buddy passes on to the node it serves.
TEST_F(BuddyCallbackTest, TheBuddyIsAskedForTheCallback)
{
    CPartFile& file = Add(QStringLiteral("wanted.bin"), 1000000);
    CUpDownClient* source = Source(file, 0xC6120101, 4672);
    TakeSent();
    EXPECT_TRUE(source->TryToConnect(true));

    const auto sent = TakeSent(Kademlia::KADEMLIA_CALLBACK_REQ);
    ASSERT_EQ(sent.size(), 1u);
    CFixtureBytes payload;
    PutID(payload, buddyID);
    PutID(payload, CKadUInt128(file.GetFileHash().data()));
    payload.U16(uint16_t(thePrefs.GetInt(EPref::Port)));
    EXPECT_EQ(sent[0].datagram, Datagram(Kademlia::KADEMLIA_CALLBACK_REQ, payload.data));
    EXPECT_EQ(sent[0].ip, 0xC6120101u);
    EXPECT_EQ(sent[0].port, 4672);
    EXPECT_FALSE(sent[0].hasTarget);
    EXPECT_EQ(sent[0].receiverVerifyKey, 0u);
    EXPECT_EQ(source->GetDownloadState(), DS_WAITCALLBACKKAD);
    EXPECT_EQ(source->GetConnectingState(), CONN_BUDDY_CALLBACK);
}

// Without the buddy's address a source lookup for the buddy ID finds the buddy and carries the file; while another
// source lookup runs, none is started.
TEST_F(BuddyCallbackTest, AnUnknownBuddyIsLookedUpFirst)
{
    CPartFile& file = Add(QStringLiteral("wanted.bin"), 1000000);
    CUpDownClient* looked = Source(file, 0, 0);
    EXPECT_TRUE(looked->TryToConnect(true));
    const Kademlia::CSearch* lookup = engine.GetSearchManager().GetSearch(buddyID);
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(lookup->GetSearchType(), uint32_t(Kademlia::CSearch::FINDSOURCE));
    EXPECT_EQ(lookup->GetFileIDs(), std::list<CKadUInt128>{CKadUInt128(file.GetFileHash().data())});
    EXPECT_EQ(looked->GetDownloadState(), DS_WAITCALLBACKKAD);
    EXPECT_TRUE(TakeSent(Kademlia::KADEMLIA_CALLBACK_REQ).empty());
    engine.GetSearchManager().StopAllSearches();

    CLogCapture log;
    engine.GetPrefs()->SetTotalSource(1);
    buddyID.SetValueRandom();
    CUpDownClient* waiting = Source(file, 0, 0);
    EXPECT_TRUE(waiting->TryToConnect(true));
    EXPECT_TRUE(log.Contains(QStringLiteral("TryToConnect: Buddy without knonw IP, Lookup crrently impossible")));
    EXPECT_FALSE(engine.GetSearchManager().IsSearching(buddyID));
    EXPECT_NE(waiting->GetDownloadState(), DS_WAITCALLBACKKAD);
}

// A re-ask of a firewalled source goes by UDP to its buddy, not obfuscated: the buddy's ID in front of the ping as
// the source's UDP version reads it (hash, our part map, our count of complete sources).
TEST_F(BuddyCallbackTest, AFirewalledSourceIsReaskedThroughItsBuddy)
{
    OpenClientUDP();
    CUdpPeer buddy;
    CPartFile& file = Add(QStringLiteral("wanted.bin"), 1000000);
    auto* source = new CFirewalledSource(file, 4);
    uint8_t id[16];
    buddyID.ToByteArray(id);
    source->SetBuddyID(id);
    source->SetBuddyIP(LOOPBACK);
    source->SetBuddyPort(buddy.Port());
    source->SetUDPPort(4672);
    theApp.clientlist->AddClient(source);

    source->UDPReaskForDownload();
    EXPECT_TRUE(source->IsReaskPending());
    CFixtureBytes ping;
    ping.Raw(QByteArray(reinterpret_cast<const char*>(id), 16));
    ping.Raw(QByteArray(reinterpret_cast<const char*>(file.GetFileHash().data()), 16));
    ping.U16(1).U8(0); // one part, not complete here
    ping.U16(file.GetCompleteSourcesCount());
    EXPECT_EQ(buddy.Receive().toHex().toStdString(), (QByteArray::fromHex("c594") + ping.data).toHex().toStdString());
    // One re-ask at a time.
    source->UDPReaskForDownload();
    EXPECT_TRUE(buddy.Receive(300).isNull());
    ExpectDecodedAs("0x94");
}

// A low-id source that takes direct callbacks is asked by UDP, at its Kademlia port, to connect to our TCP port;
// the request names our user hash and our connect options.
TEST_F(BuddyCallbackTest, ALowIdSourceWithDirectCallbackIsAskedToConnect)
{
    OpenClientUDP();
    CUdpPeer kadPort;
    CPartFile& file = Add(QStringLiteral("wanted.bin"), 1000000);
    auto* source = new CUpDownClient(&file, 4662, 1, 0, 0, false);
    const QByteArray hash = QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabacadaeafb0");
    source->SetUserHash(reinterpret_cast<const uint8_t*>(hash.constData()));
    source->SetKadPort(kadPort.Port());
    source->SetConnectIP(LOOPBACK);
    source->SetConnectOptions(0x08, true);
    theApp.clientlist->AddClient(source);
    ASSERT_TRUE(source->SupportsDirectUDPCallback());

    EXPECT_TRUE(source->TryToConnect(true));
    EXPECT_EQ(source->GetConnectingState(), CONN_DIRECT_CALLBACK);
    CFixtureBytes request;
    request.U16(uint16_t(thePrefs.GetInt(EPref::Port)));
    request.Raw(QByteArray(reinterpret_cast<const char*>(CPreferenceStore::GetUserHash().data()), 16));
    request.U8(0x01); // we support obfuscation and ask for nothing more
    EXPECT_EQ(kadPort.Receive(), QByteArray::fromHex("c595") + request.data);
    ExpectDecodedAs("0x95");
}
} // namespace
