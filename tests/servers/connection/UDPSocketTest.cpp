#include "ServerUDPFixture.h"
#include "TestBytes.h"
#include "TestWait.h"
#include "core/registry/ServiceRegistry.h"
#include "core/crypto/HashCoding.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/io/Tag.h"
#include "files/partfile/DownloadFixture.h"
#include "peers/list/ClientList.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"
#include "servers/connection/UDPSocket.h"
#include "servers/search/SearchRecord.h"
#include "servers/search/SearchResults.h"

#include <QHostInfo>
#include <QProcess>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace
{
using UDPSocketTest = ServerUDPTest;

TEST_F(UDPSocketTest, WithoutAServerUDPPortNoSocketExistsAndSendingDoesNothing)
{
    thePrefs.SetValue(EPref::ServerUDPPort, 0);
    EXPECT_FALSE(Connection().HasUDPSocket());
    CServer server(4661, QStringLiteral("1.2.3.4"));
    Packet packet(OP_GLOBSERVSTATREQ, 4);
    EXPECT_TRUE(Connection().SendUDPPacket(&packet, &server, false));
}

TEST_F(UDPSocketTest, AFixedPortIsBoundOnTheBindAddress)
{
    QUdpSocket probe;
    ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    const uint16_t free = probe.localPort();
    probe.close();
    thePrefs.SetValue(EPref::ServerUDPPort, free);
    EXPECT_EQ(OurPort(), free);
}

// What arrives from a known server's UDP port is taken; everything else is dropped and counted.
TEST_F(UDPSocketTest, BadDatagramsAreDroppedAndCounted)
{
    CUdpServerSide known;
    CUdpServerSide stranger;
    CServer* server = AddServer(known.TcpPort(), LOOPBACK);
    server->SetFailedCount(3);
    const uint32_t key = 0x0BADF00D;

    struct SCase
    {
        const char* name;
        bool fromStranger;
        bool keyed; // the server gave a UDP key and announced obfuscation
        QByteArray datagram;
        CUDPSocket::EDropReason reason;
    } const cases[] = {
        {"from an address that is no server", true, false, Datagram(OP_GLOBSERVSTATRES, QByteArray(12, '\0')),
         CUDPSocket::DROP_UNKNOWN_SENDER},
        {"one byte", false, false, Bytes({0xE3}), CUDPSocket::DROP_MALFORMED},
        {"an unknown protocol", false, false, Datagram(OP_GLOBSERVSTATRES, {}, 0xC5), CUDPSocket::DROP_MALFORMED},
        {"an unknown opcode", false, false, Datagram(0x55, Bytes({1, 2, 3})), CUDPSocket::DROP_MALFORMED},
        {"a source list cut short", false, false, Datagram(OP_GLOBFOUNDSOURCES, Hash(1) + Bytes({2, 1, 2, 3})),
         CUDPSocket::DROP_MALFORMED},
        {"wrongly obfuscated", false, true, Bytes({0x33, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
         CUDPSocket::DROP_MALFORMED},
        {"oversized", false, false, Datagram(OP_GLOBSEARCHRES, QByteArray(6000, 'x')), CUDPSocket::DROP_OVERSIZED},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.keyed)
        {
            theApp.SetPublicIP(0x04030201);
            server->SetUDPFlags(SRV_UDPFLG_UDPOBFUSCATION);
            server->SetServerKeyUDP(key);
        }
        const uint32_t before = Socket().GetDropped(c.reason);
        (c.fromStranger ? stranger : known).Send(c.datagram, OurPort());
        ASSERT_TRUE(WaitUntil([&] { return Socket().GetDropped(c.reason) == before + 1; }));
        server->SetUDPFlags(0);
        server->SetServerKeyUDP(0);
        theApp.SetPublicIP(0);
    }
    // Only what came from the server itself was a sign of life: the list cut short and the unknown opcode.
    EXPECT_EQ(server->GetFailedCount(), 0u);
    EXPECT_TRUE(log.Contains(QStringLiteral("Expected encrypted packet, but received unencrytped from server")));
    EXPECT_TRUE(log.Contains(QStringLiteral("Error: Failed to process server UDP packet from 127.0.0.1:%1 (server "
                                            "%2) opcode=0x9b size=20 - ")
                                 .arg(known.Port())
                                 .arg(known.TcpPort())));
}

// A server that gave a key gets obfuscated datagrams on its obfuscation port and may answer either way.
TEST_F(UDPSocketTest, AKeyedServerIsSpokenToObfuscatedAndHeardEitherWay)
{
    CUdpServerSide plain;
    CUdpServerSide obfuscated;
    // Not listed: the catalog takes no loopback address.
    CServer record(plain.TcpPort(), QStringLiteral("127.0.0.1"));
    CServer* server = &record;
    theApp.SetPublicIP(0x04030201);
    server->SetUDPFlags(SRV_UDPFLG_UDPOBFUSCATION);
    server->SetServerKeyUDP(0x11223344);
    server->SetObfuscationPortUDP(obfuscated.Port());

    Packet packet(OP_GLOBSERVSTATREQ, 4);
    Socket().SendPacket(&packet, *server);
    const QByteArray sent = obfuscated.Receive();
    ASSERT_EQ(sent.size(), 2 + 4 + 8);
    EXPECT_NE(uint8_t(sent[0]), 0xE3);
    // Our own reading of it: the server's direction differs, so it stays as it came.
    CEncryptedDatagramSocket reader;
    QByteArray copy = sent;
    uint8_t* payload = nullptr;
    EXPECT_EQ(reader.DeobfuscateServerDatagram(reinterpret_cast<uint8_t*>(copy.data()), uint32_t(copy.size()), &payload,
                                               0x11223344, LOOPBACK),
              uint32_t(sent.size()));

    // Without the key the same server is spoken to plainly on its UDP port.
    theApp.SetPublicIP(0x05030201);
    Socket().SendPacket(&packet, *server);
    EXPECT_EQ(plain.Receive(), Datagram(OP_GLOBSERVSTATREQ, QByteArray(4, '\0')));
}

TEST_F(UDPSocketTest, ANameResolvingIntoTheLanRemovesTheServerAndDropsItsDatagrams)
{
    CServer* server = AddServer(4661);
    Packet packet(OP_GLOBSERVSTATREQ, 4);
    Socket().SendPacket(&packet, *server);
    EXPECT_EQ(Socket().GetPendingLookupCount(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return theApp.serverlist->GetServerCount() == 0; }));
    EXPECT_EQ(Socket().GetPendingLookupCount(), 0u);
    EXPECT_EQ(Socket().GetQueuedCount(), 0u);
    EXPECT_TRUE(log.Contains(
        QStringLiteral("IPFilter(UDP/DNSResolve): Filtered server \"localhost\" (IP=127.0.0.1) - Invalid IP or LAN "
                       "address.")));
}

// The connected server's own address is no reason to drop it; every datagram waiting on one name leaves once it
// is known, to the port it was built for.
TEST_F(UDPSocketTest, DatagramsForOneHostNameWaitOnOneLookUp)
{
    CScriptedServer scripted({QStringLiteral("--udp-silent")});
    ASSERT_TRUE(LogIn(scripted));
    CUdpServerSide first;
    CUdpServerSide other;
    CServer* server = AddServer(first.TcpPort());
    Packet packet(OP_GLOBSERVSTATREQ, 4);
    Socket().SendPacket(&packet, *server);
    const uint8_t raw[] = {9, 8, 7, 6, 5};
    Socket().SendPacket(nullptr, *server, other.Port(), raw, sizeof raw);
    EXPECT_EQ(Socket().GetPendingLookupCount(), 1u);
    EXPECT_EQ(Socket().GetWaitingOnLookupCount(), 2u);
    EXPECT_EQ(first.Receive(), Datagram(OP_GLOBSERVSTATREQ, QByteArray(4, '\0')));
    EXPECT_EQ(other.Receive(), QByteArray(reinterpret_cast<const char*>(raw), sizeof raw));
    EXPECT_EQ(Socket().GetPendingLookupCount(), 0u);
    EXPECT_EQ(server->GetIP(), LOOPBACK);
}

TEST_F(UDPSocketTest, ALookUpWithoutAnswerIsDroppedAtTheNextSendAfterTwoMinutes)
{
    CServer* server = AddServer(4661, 0, QStringLiteral("no-such-host.invalid"));
    Packet packet(OP_GLOBSERVSTATREQ, 4);
    Socket().SendPacket(&packet, *server);
    Socket().SendPacket(&packet, *server);
    EXPECT_EQ(Socket().GetWaitingOnLookupCount(), 2u);
    CClock::Advance(CUDPSocket::DNS_REQUEST_TIMEOUT_MS);
    CServer other(4661, QStringLiteral("127.0.0.1"));
    Socket().SendPacket(&packet, other);
    EXPECT_EQ(Socket().GetPendingLookupCount(), 0u);
}

// The download queue's source request leaves through the socket to the next server, whose answer of several
// blocks feeds the downloads it names.
TEST_F(UDPSocketTest, FoundSourcesFromAServerFeedTheDownloads)
{
    CPartFile& wanted = Add(u"wanted.bin"_s, 3000000);
    CPartFile& alsoWanted = Add(u"also.bin"_s, 4000000);
    const QByteArray wantedHash(reinterpret_cast<const char*>(wanted.GetFileHash().data()), 16);
    const QByteArray alsoHash(reinterpret_cast<const char*>(alsoWanted.GetFileHash().data()), 16);
    CScriptedServer connected({QStringLiteral("--udp-silent")});
    CScriptedServer asked({QStringLiteral("--sources"),
                           HashToHexString(wanted.GetFileHash().data()).toLower() + QStringLiteral("=5.6.7.8:4662")});
    ASSERT_TRUE(LogIn(connected));
    CServer* other = AddServer(asked.Port());
    other->SetUDPFlags(SRV_UDPFLG_EXT_GETSOURCES);
    CScriptedServer spare({QStringLiteral("--udp-silent")});
    CServer* next = AddServer(spare.Port());

    theApp.downloadqueue->SendNextUdpSourceRequest();
    ASSERT_TRUE(WaitUntil([&] { return wanted.GetSourceCount() == 1; }));
    const auto requests = asked.Packets(QStringLiteral("OP_GlobGetSources"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0][QStringLiteral("count")].toInt(), 2);
    // The round has moved on to the next server, which the catalog deletes: the round no longer points at it.
    ASSERT_EQ(theApp.downloadqueue->GetCurrentUdpServer(), next);
    theApp.serverlist->RemoveServer(next);
    EXPECT_EQ(theApp.downloadqueue->GetCurrentUdpServer(), nullptr);

    // Three blocks in one datagram: one for a file we do not download is passed over.
    CUdpServerSide side;
    AddServer(side.TcpPort(), LOOPBACK);
    const QByteArray chained =
        Datagram(OP_GLOBFOUNDSOURCES, SourceBlock(Hash(0x40), {{0x09080706, 4662}})) +
        Datagram(OP_GLOBFOUNDSOURCES, SourceBlock(alsoHash, {{0x0A080706, 4662}, {0x0B080706, 4663}})) +
        Datagram(OP_GLOBFOUNDSOURCES, SourceBlock(wantedHash, {{0x0C080706, 4662}}));
    side.Send(chained, OurPort());
    ASSERT_TRUE(WaitUntil([&] { return wanted.GetSourceCount() == 2; }));
    EXPECT_EQ(alsoWanted.GetSourceCount(), 2u);
}

TEST_F(UDPSocketTest, ChainedSearchResultsOfAnAskedServerReachTheResultsStore)
{
    CUdpServerSide side;
    CUdpServerSide unasked("127.0.0.2");
    AddServer(side.TcpPort(), LOOPBACK);
    AddServer(unasked.TcpPort(), 0x0200007F);
    CSearchResults& results = *theApp.searchlist;
    const uint32_t searchID = SERVER_SEARCH_ID_BASE + 7;
    results.NewSearch(nullptr, {}, searchID, SearchTypeEd2kGlobal, u"holiday"_s, false);
    results.SentUDPRequestNotification(searchID, LOOPBACK);

    const auto record = [](uint8_t seed, const QString& name)
    {
        uint8_t hash[16] = {seed, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        return SearchRecord(hash, 0x01020305, 4662,
                            {CTag::CTagString(0x01, name), CTag::CTagIntById(0x02, 1000000 + seed)});
    };
    const QByteArray chained = Datagram(OP_GLOBSEARCHRES, record(1, u"holiday one.avi"_s)) +
                               Datagram(OP_GLOBSEARCHRES, record(2, u"holiday two.avi"_s)) + Bytes({0xE3});
    side.Send(chained, OurPort());
    ASSERT_TRUE(WaitUntil([&] { return results.GetFoundFileCount(searchID) == 2; }));
    EXPECT_EQ(results.GetReceivedUDPAnswers(searchID), 1u);

    // The same from a server that was not asked goes nowhere.
    const uint32_t before = Socket().GetDropped(CUDPSocket::DROP_MALFORMED);
    unasked.Send(Datagram(OP_GLOBSEARCHRES, record(3, u"holiday three.avi"_s)), OurPort());
    side.Send(Datagram(0x55), OurPort());
    ASSERT_TRUE(WaitUntil([&] { return Socket().GetDropped(CUDPSocket::DROP_MALFORMED) == before + 1; }));
    EXPECT_EQ(results.GetFoundFileCount(searchID), 2u);
}

// A network namespace whose loopback interface holds back what is sent, so that a small send buffer fills and
// sends would block. The main thread enters it only to open sockets there.
class CSlowLoopback final
{
public:
    CSlowLoopback()
    {
        holder.start(QStringLiteral("unshare"),
                     {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"),
                      QStringLiteral("ip link set lo up && tc qdisc add dev lo root tbf rate 200kbit burst 1600 "
                                     "limit 200000 && echo ready && exec sleep 600")});
        ready = holder.waitForReadyRead(10000) && holder.readAllStandardOutput().contains("ready");
    }
    ~CSlowLoopback()
    {
        holder.kill();
        holder.waitForFinished(5000);
    }
    CSlowLoopback(const CSlowLoopback&) = delete;
    CSlowLoopback& operator=(const CSlowLoopback&) = delete;

    bool IsReady() const { return ready; }
    // Runs `open` inside the namespace and returns to our own.
    template <typename Open> bool Inside(Open open)
    {
        const int own = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int theirs =
            ::open(QStringLiteral("/proc/%1/ns/net").arg(holder.processId()).toLatin1().constData(), O_RDONLY);
        const bool entered = own >= 0 && theirs >= 0 && setns(theirs, CLONE_NEWNET) == 0;
        if (entered)
            open();
        const bool back = own >= 0 && setns(own, CLONE_NEWNET) == 0;
        ::close(own);
        ::close(theirs);
        return entered && back;
    }

private:
    QProcess holder;
    bool ready = false;
};

TEST_F(UDPSocketTest, AWouldBlockSendKeepsTheDatagramQueued)
{
    CSlowLoopback network;
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace with a rate-limited loopback here";
    std::unique_ptr<CUdpServerSide> receiver;
    ASSERT_TRUE(network.Inside(
        [&]
        {
            receiver = std::make_unique<CUdpServerSide>();
            Connection();
        }));
    ASSERT_TRUE(Connection().HasUDPSocket());
    const int small = 1;
    ASSERT_TRUE(Socket().SetSockOpt(SO_SNDBUF, &small, sizeof small));
    constexpr int COUNT = 40;
    for (int i = 0; i < COUNT; ++i)
    {
        auto data = std::make_unique<uint8_t[]>(1000);
        std::fill_n(data.get(), 1000, uint8_t(i));
        Socket().SendBuffer(LOOPBACK, receiver->Port(), std::move(data), 1000);
    }
    // Every datagram arrives, in order: none was given up while the buffer was full.
    for (int i = 0; i < COUNT; ++i)
    {
        const QByteArray datagram = receiver->Receive(20000);
        ASSERT_EQ(datagram.size(), 1000) << i;
        EXPECT_EQ(uint8_t(datagram[0]), uint8_t(i));
    }
    EXPECT_EQ(Socket().GetQueuedCount(), 0u);
}
} // namespace
