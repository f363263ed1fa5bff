/*
 * Runs a real listening socket on the loopback address and checks how it accepts, times out,
 * refuses, limits and drops peer connections. The shared fixture freezes the clock, so tests jump
 * over long waits with Check, which advances the time and runs the listener's periodic pass.
 * Network traffic still happens in real time, so tests wait for it with WaitUntil or RunEventsFor
 * before they judge the result. Preferences, statistics and registered services are global: the
 * fixture resets the preferences around each test, and counters are compared as differences.
 * Sockets made with new belong to the listener's list, which is why most tests never delete them.
 */
#include "LoopbackListener.h"
#include "TestServices.h"
#include "RawPeer.h"
#include "TestWait.h"
#include "TestFiles.h"
#include "TestNames.h"
#include "TestTools.h"
#include "core/registry/ServiceRegistry.h"
#include "core/ipfilter/IPFilter.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "peers/list/ClientList.h"
#include "peers/client/UpDownClient.h"
#include "peers/sockets/ListenSocket.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "platform/Clock.h"
#include "platform/UniqueFd.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
constexpr uint64_t START_TICK = 10000000;

// Base of the plain tests here and of the parameterized ones, which inherit its start and stop.
class ListenSocketTest : public ::testing::Test
{
protected:
    // The defaults come before the start, so that the listener never sees a setting left by an
    // earlier test. A failed assertion here skips the test body, but googletest still runs
    // TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        CPreferenceStore::SetDefaults();
        CClock::Freeze(START_TICK, 1750000000);
        ASSERT_TRUE(listen.Start(CLoopbackListener::BareSocket));
    }
    // The listener stops first, so its sockets are gone before the services they may consult. Both
    // services are removed even when the test made neither, and Stop may already have been called
    // by the test itself.
    void TearDown() override
    {
        listen.Stop();
        services.Remove(&CServiceRegistry::ipfilter);
        services.Remove(&CServiceRegistry::clientlist);
        CClock::Release();
        CPreferenceStore::SetDefaults();
    }

    // Asked anew each time rather than stored, because RebindIfPortChanged moves the listener to
    // another port.
    uint16_t Port() const { return listen.Port(); }
    // Five seconds on and the periodic check.
    void Check(uint64_t milliseconds = 5000)
    {
        CClock::Advance(milliseconds);
        listen->Process();
    }

    // Holds the filter file of RefusalTest; the directory is deleted with the fixture.
    QTemporaryDir config;
    // The dot controls the wrapper (start, stop, port), the arrow reaches the listening socket
    // inside it, and Socket() hands that socket to the constructors of client sockets.
    CLoopbackListener listen;
    CTestServices services;
};

TEST_F(ListenSocketTest, ListensOnTheClientPortAndAddress)
{
    const QString sockets = QString::fromLatin1(RunTool(QStringLiteral("ss"), {QStringLiteral("-tln")}));
    // The space after the port ends the match: without it, port 4000 would also be found in a line
    // for port 40001.
    EXPECT_TRUE(sockets.contains(QStringLiteral("127.0.0.1:%1 ").arg(Port()))) << sockets.toStdString();
    EXPECT_TRUE(listen->IsListening());
    CRawPeer peer(Port());
    ASSERT_TRUE(peer.IsConnected());
    EXPECT_TRUE(WaitUntil([&] { return listen->GetOpenSockets() == 1; }));
}

TEST_F(ListenSocketTest, SilentConnectionIsClosedAfterTheTimeOutAndDeletedLater)
{
    CRawPeer peer(Port());
    ASSERT_TRUE(WaitUntil([&] { return listen->GetOpenSockets() == 1; }));
    // This plain pointer stays usable after the time-out because the socket is only marked at
    // first. Once the count has dropped to 0 it dangles, so the last check asks the list alone.
    CClientReqSocket* socket = listen->GetSockets().front();

    // The limit is exclusive: silence of exactly the time-out is tolerated, one millisecond more
    // is not.
    Check(CClientReqSocket::DEFAULT_TIMEOUT_MS);
    EXPECT_FALSE(socket->IsMarkedForDeletion());
    EXPECT_FALSE(peer.IsClosed());
    Check(1);
    EXPECT_TRUE(socket->IsMarkedForDeletion());
    EXPECT_TRUE(WaitUntil([&] { return peer.IsClosed(); }));

    // The next check closes the handle; the socket itself goes once ten seconds passed since it was marked.
    Check();
    ASSERT_EQ(listen->GetOpenSockets(), 1u);
    EXPECT_EQ(socket->GetSocketHandle(), INVALID_SOCKET);
    // Two checks of 5000 ms make the 10000 ms since the marking at which the socket is deleted.
    Check();
    EXPECT_EQ(listen->GetOpenSockets(), 0u);
}

TEST_F(ListenSocketTest, TalkingPeerKeepsItsConnection)
{
    CRawPeer peer(Port());
    ASSERT_TRUE(WaitUntil([&] { return listen->GetOpenSockets() == 1; }));
    CClientReqSocket* socket = listen->GetSockets().front();
    // Ninety seconds in all, never forty without a word.
    for (int round = 0; round < 3; ++round)
    {
        // Without the bytes sent in between, the second jump would reach 60000 ms of silence and
        // pass the 40000 ms limit.
        Check(30000);
        ASSERT_FALSE(socket->IsMarkedForDeletion()) << "round " << round;
        // A plain protocol byte first, or the stream would be taken for an obfuscated one.
        ASSERT_TRUE(peer.SendRaw("\xE3\x06"));
        // Lets the listener read the bytes before the clock jumps again. The bytes of all rounds
        // form one stream: four have arrived at the last check, short of a six-byte header. The
        // third round completes a header with a huge length, so further rounds would need other
        // bytes.
        RunEventsFor(300);
    }
}

TEST_F(ListenSocketTest, OversizedPacketEndsTheConnection)
{
    CRawPeer peer(Port());
    ASSERT_TRUE(WaitUntil([&] { return listen->GetOpenSockets() == 1; }));
    // A length of about 16 MB, far beyond the 2,000,000 bytes a packet may carry.
    ASSERT_TRUE(peer.SendRaw("\xE3\x01\x01\x01\x01\x01"));
    // Only the six header bytes were sent, so the length field alone ends the connection, without
    // waiting for a payload.
    EXPECT_TRUE(WaitUntil([&] { return peer.IsClosed(); }));
    EXPECT_TRUE(listen->GetSockets().front()->IsMarkedForDeletion());
}

TEST_F(ListenSocketTest, PortTestIsAnsweredOnItsConnectionOnce)
{
    // Made here because the fixture does not provide it; the test therefore has to remove it as
    // well.
    services.Make(&CServiceRegistry::uploadBandwidthThrottler);
    EXPECT_FALSE(listen->SendPortTestReply());
    CRawPeer other(Port());
    CRawPeer tester(Port());
    ASSERT_TRUE(WaitUntil([&] { return listen->GetOpenSockets() == 2; }));
    // The tester connected second, so the test takes the last socket of the list as its own. The
    // other peer must hear nothing.
    listen->GetSockets().back()->SetPortTestConnection(true);
    const uint64_t overheadBefore = theStats.GetUpOverheadBytes(CStatistics::OverheadKind::Other);

    EXPECT_TRUE(listen->SendPortTestReply());
    // Protocol 0xE3, length 2 (opcode and one byte), opcode 0xFE, payload "1".
    const QByteArray reply("\xE3\x02\x00\x00\x00\xFE\x31", 7);
    CRawPeer::SPacket heard;
    ASSERT_TRUE(tester.Receive(heard));
    EXPECT_EQ(Frame(heard.protocol, heard.opcode, heard.payload), reply);
    EXPECT_EQ(tester.BytesReceived(), reply.size());
    EXPECT_EQ(other.BytesReceived(), 0);
    // The whole frame counts as overhead: six header bytes and one payload byte.
    EXPECT_EQ(theStats.GetUpOverheadBytes(CStatistics::OverheadKind::Other) - overheadBefore, 7u);
    // The first reply used up the mark on the connection, so a second request finds nobody to
    // answer.
    EXPECT_FALSE(listen->SendPortTestReply());
    // The sockets go before the throttler does. TearDown stops the listener a second time, which
    // must stay harmless.
    listen.Stop();
    services.Remove(&CServiceRegistry::uploadBandwidthThrottler);
}

struct STimeoutCase
{
    const char* what;
    SocketConnectionState state;
    // Milliseconds the clock advances between setting up the socket and checking it.
    uint32_t silentFor;
    // Expected both as the result of CheckInactivity and as the deletion mark.
    bool timedOut;
    EKadState kadState = KS_NONE; // of a linked client, when not KS_NONE or chatting
    uint8_t chatState = 0;
};

class SocketTimeoutTest : public ListenSocketTest, public ::testing::WithParamInterface<STimeoutCase>
{
};

TEST_P(SocketTimeoutTest, FollowsTheConnectionState)
{
    // The constructor enters the socket in the listener's list, so the fixture's Stop cleans it
    // up. No peer is needed, since only the clock and the states matter.
    auto* socket = new CClientReqSocket(listen.Socket());
    ASSERT_TRUE(socket->Create());
    socket->SetConnectionState(GetParam().state);
    // A time-out tells the client, which goes with its connection unless a chat keeps it.
    CUpDownClient* client = nullptr;
    if (GetParam().kadState != KS_NONE || GetParam().chatState != 0)
    {
        client = new CUpDownClient(socket);
        socket->SetClient(client);
        client->SetKadState(GetParam().kadState);
        client->SetChatState(GetParam().chatState);
    }
    CClock::Advance(GetParam().silentFor);
    EXPECT_EQ(socket->CheckInactivity(), GetParam().timedOut);
    EXPECT_EQ(socket->IsMarkedForDeletion(), GetParam().timedOut);
    // Deletes the client only where it is still alive. In the case of a buddy at 940001 ms the
    // time-out has already deleted it, and a second delete would be an error; in the chat case at
    // 80001 ms it survives the time-out and is deleted here.
    if (client && (!GetParam().timedOut || GetParam().chatState != 0))
        delete client;
}

// The cases come in pairs on both sides of a limit. The base is 40000 ms; half open allows 4 *
// 40000 = 160000, a buddy 40000 + 900000 = 940000, and a chat 40000 + 40000 = 80000.
INSTANTIATE_TEST_SUITE_P(
    Sockets, SocketTimeoutTest,
    ::testing::Values(STimeoutCase{"connected at the limit", SS_Complete, 40000, false},
                      STimeoutCase{"connected past the limit", SS_Complete, 40001, true},
                      STimeoutCase{"other at the limit", SS_Other, 40000, false},
                      STimeoutCase{"half open past the connected limit", SS_Half, 40001, false},
                      STimeoutCase{"half open at four times the limit", SS_Half, 160000, false},
                      STimeoutCase{"half open past four times the limit", SS_Half, 160001, true},
                      STimeoutCase{"buddy within its quarter hour more", SS_Complete, 940000, false, KS_BUDDYCONNECTED},
                      STimeoutCase{"buddy past its quarter hour more", SS_Complete, 940001, true, KS_BUDDYCONNECTED},
                      STimeoutCase{"chat within its forty seconds more", SS_Complete, 80000, false, KS_NONE, 1},
                      STimeoutCase{"chat past its forty seconds more", SS_Complete, 80001, true, KS_NONE, 1}),
    ByCaseDescription{});

struct SRefusalCase
{
    const char* what;
    bool refuseAtAccept;
    const char* from;
    bool closed;
    // Expected rise of the counter of filtered connections; a ban closes the connection too but
    // does not count there.
    uint32_t filteredCount;
    size_t socketsLeft; // a refusal at accept leaves no socket; a later one a socket marked for deletion
};

class RefusalTest : public ListenSocketTest, public ::testing::WithParamInterface<SRefusalCase>
{
};

TEST_P(RefusalTest, FilteredAndBannedAddressesAreClosedAtOnce)
{
    const SRefusalCase& c = GetParam();
    thePrefs.SetValue(EPref::ConditionalTCPAccept, c.refuseAtAccept ? 1 : 0);
    // The file has to exist before the filter service is made from the same directory on the next
    // line.
    WriteFile(QDir(config.path()).filePath(QStringLiteral("ipfilter.dat")), "127.0.0.2 - 127.0.0.2 , 000 , test\n");
    services.Make(&CServiceRegistry::ipfilter, config.path());
    services.Make(&CServiceRegistry::clientlist);
    theApp.clientlist->AddBannedIP(inet_addr("127.0.0.3"));
    const uint32_t filteredBefore = theStats.GetFilteredConnections();

    CRawPeer peer(Port(), c.from);
    // Holds for refused peers as well: the kernel completes the handshake before the program gets
    // to judge the address.
    ASSERT_TRUE(peer.IsConnected());
    if (c.closed)
        EXPECT_TRUE(WaitUntil([&] { return peer.IsClosed(); }));
    else
        EXPECT_TRUE(WaitUntil([&] { return listen->GetOpenSockets() == 1; }));
    if (!c.closed)
    {
        EXPECT_FALSE(peer.IsClosed());
    }
    EXPECT_EQ(theStats.GetFilteredConnections() - filteredBefore, c.filteredCount);
    ASSERT_EQ(listen->GetOpenSockets(), c.socketsLeft);
    if (c.socketsLeft == 1)
    {
        EXPECT_EQ(listen->GetSockets().front()->IsMarkedForDeletion(), c.closed);
    }
}

INSTANTIATE_TEST_SUITE_P(Sockets, RefusalTest,
                         ::testing::Values(SRefusalCase{"filtered after accept", false, "127.0.0.2", true, 1, 1},
                                           SRefusalCase{"banned after accept", false, "127.0.0.3", true, 0, 1},
                                           SRefusalCase{"welcome after accept", false, "127.0.0.4", false, 0, 1},
                                           SRefusalCase{"filtered at accept", true, "127.0.0.2", true, 1, 0},
                                           SRefusalCase{"banned at accept", true, "127.0.0.3", true, 0, 0},
                                           SRefusalCase{"welcome at accept", true, "127.0.0.4", false, 0, 1}),
                         ByCaseDescription{});

// With a limit of 2, the third socket is the first to exceed it, so three are open and two peers
// stay in the backlog.
TEST_F(ListenSocketTest, FullListStopsAcceptingUntilFiveSocketsAreFree)
{
    thePrefs.SetValue(EPref::MaxConnections, 2);
    std::vector<std::unique_ptr<CRawPeer>> peers;
    for (int i = 0; i < 5; ++i)
        peers.push_back(std::make_unique<CRawPeer>(Port()));
    // Accepting stops once there are more sockets than the limit; the rest wait in the system's backlog.
    ASSERT_TRUE(WaitUntil([&] { return !listen->IsListening(); }));
    // Gives a wrongly accepted fourth connection time to show up before the sockets are counted.
    RunEventsFor(300);
    EXPECT_EQ(listen->GetOpenSockets(), 3u);
    EXPECT_EQ(listen->GetMaxConnectionReached(), 1u);

    Check();
    EXPECT_FALSE(listen->IsListening());
    // The comparison is strict, so a limit of 8 would not yet resume accepting. The two waiting
    // peers then bring the count to 5.
    thePrefs.SetValue(EPref::MaxConnections, 9); // 3 + 5 < 9
    Check();
    EXPECT_TRUE(listen->IsListening());
    EXPECT_TRUE(WaitUntil([&] { return listen->GetOpenSockets() == 5; }));
}

// A crowd of peers connecting at once: the system queues them all for the accept, and one pass takes them all.
TEST_F(ListenSocketTest, HundredsOfConnectionsAtOnceAllGetThrough)
{
    constexpr int PEERS = 500;
    // Twice the number of peers, so that the connection limit cannot stop the accepting here.
    thePrefs.SetValue(EPref::MaxConnections, 2 * PEERS);
    // The kernel shows a listening socket's backlog as its send queue: the system's maximum.
    const QString maximum = QString::fromLatin1(ReadFile(QStringLiteral("/proc/sys/net/core/somaxconn"))).trimmed();
    const QString listening = QString::fromLatin1(
        RunTool(QStringLiteral("ss"), {QStringLiteral("-tlnH"), QStringLiteral("sport = :%1").arg(Port())}));
    // The columns are state, receive queue and send queue, so index 2 is the send queue;
    // simplified() first reduces the padding to single spaces.
    EXPECT_EQ(listening.simplified().section(QLatin1Char(' '), 2, 2), maximum) << listening.toStdString();
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(Port());
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    std::vector<CUniqueFd> peers;
    std::vector<pollfd> waiting;
    for (int i = 0; i < PEERS; ++i)
    {
        CUniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(fd.IsValid());
        const int result = ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote);
        ASSERT_TRUE(result == 0 || errno == EINPROGRESS);
        // The poll entry stores the bare descriptor number, while the peers vector owns it and
        // keeps it open until the test ends. The number is read before the move on the next line
        // empties fd.
        waiting.push_back({fd.Get(), POLLOUT, 0});
        peers.push_back(std::move(fd));
    }
    // No event runs meanwhile: every handshake completes in the listen queue alone. A short queue drops the
    // SYNs beyond it, and those peers would wait for their retransmissions.
    int established = 0;
    const QDeadlineTimer deadline(5000);
    while (!waiting.empty() && !deadline.hasExpired())
    {
        // A time-out or an error ends the loop; the count after it then reports how many peers
        // were left without a connection.
        if (::poll(waiting.data(), nfds_t(waiting.size()), int(deadline.remainingTime())) <= 0)
            break;
        std::erase_if(waiting,
                      [&](const pollfd& entry)
                      {
                          // An entry without events is still connecting and stays. One with events
                          // leaves the list whether it succeeded or failed, or poll would return
                          // for it again and again.
                          if (entry.revents == 0)
                              return false;
                          int error = -1;
                          socklen_t length = sizeof error;
                          // Writability alone does not mean success, since a failed connect wakes
                          // poll too; SO_ERROR tells them apart.
                          if (::getsockopt(entry.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                              ++established;
                          return true;
                      });
    }
    EXPECT_EQ(established, PEERS);
    EXPECT_TRUE(WaitUntil([&] { return listen->GetOpenSockets() == size_t(PEERS); }))
        << listen->GetOpenSockets() << " accepted";
    EXPECT_TRUE(listen->IsListening());
}

struct SLimitCase
{
    const char* what;
    int sockets;  // open sockets beside the new ones
    // Set through AddConnection and independent of the sockets field, as constructing a socket
    // does not raise this count.
    int opened;   // sockets opened since the last five-second check
    int halfOpen; // of the open sockets
    bool atLimit;
};

class ConnectionLimitTest : public ListenSocketTest, public ::testing::WithParamInterface<SLimitCase>
{
};

TEST_P(ConnectionLimitTest, KeepsNewConnectionsWithinTheRateAndTheHalfOpenLimit)
{
    const SLimitCase& c = GetParam();
    thePrefs.SetValue(EPref::MaxConnections, 500);
    thePrefs.SetValue(EPref::MaxConnectionsPerFiveSeconds, 10); // a spike of 25 sockets stops new ones
    thePrefs.SetValue(EPref::MaxHalfConnections, 9);
    for (int i = 0; i < c.sockets; ++i)
    {
        auto* socket = new CClientReqSocket(listen.Socket());
        if (i < c.halfOpen)
            socket->SetConnectionState(SS_Half);
    }
    for (int i = 0; i < c.opened; ++i)
        listen->AddConnection();
    EXPECT_EQ(listen->AtConnectionLimit(false), c.atLimit);
    // With true as its argument, the call ignores the rate and the half-open limit in every case.
    EXPECT_FALSE(listen->AtConnectionLimit(true));
    // The five-second check starts the count anew.
    listen->Process();
    // Half-open sockets remain after the check and still block, while the rate starts over: 26
    // sockets no longer count as a spike with nothing newly opened.
    EXPECT_EQ(listen->AtConnectionLimit(false), c.halfOpen >= 9);
}

// The rate is exceeded only above its limit (10 passes, 11 does not), whereas the half-open limit
// applies on reaching it (8 passes, 9 does not).
INSTANTIATE_TEST_SUITE_P(Sockets, ConnectionLimitTest,
                         ::testing::Values(SLimitCase{"rate reached without sockets", 0, 10, 0, false},
                                           SLimitCase{"rate passed without sockets", 0, 11, 0, true},
                                           SLimitCase{"five sockets lower the rate to eight", 5, 8, 0, false},
                                           SLimitCase{"five sockets and nine opened", 5, 9, 0, true},
                                           SLimitCase{"spike at the tolerance", 25, 0, 0, false},
                                           SLimitCase{"spike past the tolerance", 26, 1, 0, true},
                                           SLimitCase{"eight half open", 8, 0, 8, false},
                                           SLimitCase{"nine half open", 9, 0, 9, true}),
                         ByCaseDescription{});

TEST_F(ListenSocketTest, MarkedSocketWithoutHandleGoesTenSecondsAfterMarking)
{
    auto* socket = new CClientReqSocket(listen.Socket());
    ASSERT_TRUE(socket->Create());
    socket->SafeDelete();
    // Closing the handle early does not shorten the wait, which runs from SafeDelete: the socket
    // is kept at 9999 ms and deleted at 10000.
    socket->Close();
    Check(9999);
    EXPECT_EQ(listen->GetOpenSockets(), 1u);
    Check(1);
    EXPECT_EQ(listen->GetOpenSockets(), 0u);
}

TEST_F(ListenSocketTest, PeakFollowsTheMostSocketsSeen)
{
    auto* first = new CClientReqSocket(listen.Socket());
    new CClientReqSocket(listen.Socket());
    listen->SampleConnectionStats();
    // Deleting a socket directly takes it off the list at once, so the second sample sees 1 while
    // the peak keeps the 2 of the first.
    delete first;
    listen->SampleConnectionStats();
    EXPECT_EQ(listen->GetActiveConnections(), 1u);
    EXPECT_EQ(listen->GetPeakConnections(), 2u);
}

TEST_F(ListenSocketTest, NewPortSettingListensAnewWithoutTheOldSockets)
{
    // With the setting unchanged the call does nothing and says so.
    EXPECT_FALSE(listen->RebindIfPortChanged());
    new CClientReqSocket(listen.Socket());
    const uint16_t oldPort = Port();
    uint16_t newPort = oldPort;
    // A random draw may return the current port, which would not trigger a rebind, so it is
    // repeated until the port differs.
    while (newPort == oldPort)
        newPort = CPreferenceStore::GetRandomTCPPort();
    thePrefs.SetValue(EPref::Port, newPort);
    ASSERT_TRUE(listen->RebindIfPortChanged());
    // Rebinding dropped the socket made above, so nothing may hold on to pointers from the old
    // list.
    EXPECT_EQ(listen->GetOpenSockets(), 0u);
    EXPECT_EQ(Port(), newPort);
    CRawPeer peer(newPort);
    EXPECT_TRUE(peer.IsConnected());
    CRawPeer old(oldPort);
    EXPECT_FALSE(old.IsConnected());
}
} // namespace
