/*
 * Runs a friend's connection attempts over real local sockets and checks what a listener hears, in
 * order. StartConnecting reports progress, a replaced client and the end of the attempt to a
 * recording listener; a test waits for the end and compares the whole list of events. The first
 * tests cover a missing address, a refused connection and a peer that answers with or without the
 * friend's hash. The last one puts a Kademlia node in the program's place and hands the friend
 * search results directly, to follow what happens once the known address fails.
 */
#include "TestPaths.h"
#include "TestServices.h"
#include "../client/ClientFixture.h"
#include "LogCapture.h"
#include "TestWait.h"
#include "kademlia/KadStartedNode.h"
#include "core/registry/ServiceRegistry.h"
#include "peers/credits/ClientCreditsList.h"
#include "peers/friends/Friend.h"
#include "peers/friends/FriendConnectionListener.h"
#include "peers/friends/FriendRegistry.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ListenSocket.h"
#include "peers/upload/UploadBandwidthThrottler.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace
{
const QString PEER = QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/hello_peer.py");
// Passed on as a bare pointer without a length, so it must stay a full 16-byte user hash.
const QByteArray FRIEND_HASH = QByteArray::fromHex("00112233445566778899aabbccddeeff");

// What the chat window would write into the session.
class CRecordingListener final : public CFriendConnectionListener
{
public:
    // A leading "+" marks text that continues the line before it, and surrounding white space is
    // dropped. The outcome of a connection thus appears as "+...OK" or "+...failed".
    void ConnectProgressText(CUpDownClient*, const QString& text, bool continuesLine) override
    {
        events.append((continuesLine ? QStringLiteral("+") : QString()) + text.trimmed());
    }
    void ConnectAttemptEnded(CUpDownClient* client, bool success) override
    {
        // Ended looks for exactly these two texts, so they have to change together.
        events.append(success ? QStringLiteral("ended ok") : QStringLiteral("ended failed"));
        lastClient = client;
    }
    void ClientReplaced(CUpDownClient* oldClient, CUpDownClient* newClient) override
    {
        // Keeps both objects, so that a test can check that the old one lost its friend and the
        // new one is linked.
        events.append(QStringLiteral("replaced"));
        replacedOld = oldClient;
        lastClient = newClient;
    }
    // The condition the tests wait on. It holds from the first end event, whether that was a
    // success or a failure.
    bool Ended() const
    {
        return events.contains(QStringLiteral("ended ok")) || events.contains(QStringLiteral("ended failed"));
    }

    QStringList events;
    // Neither pointer is owned. They are only valid while the client list keeps the objects.
    CUpDownClient* lastClient = nullptr;
    // Stays null unless a replacement took place, which the tests use to tell the two courses
    // apart.
    CUpDownClient* replacedOld = nullptr;
};

// The services a friend's connection attempt goes through, as the program has them, and friends of their own.
class FriendConnectTest : public ClientTest
{
protected:
    // Makes no clientcredits service: a test that wants identities checked adds it, and without it
    // there is no way to check them.
    void SetUp() override
    {
        ClientTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // It sends what the client objects queue, the hello first.
        services.Make(&CServiceRegistry::uploadBandwidthThrottler);
        services.Make(&CServiceRegistry::listensocket);
        services.Make(&CServiceRegistry::clientlist);
        services.Make(&CServiceRegistry::friendlist, dir.path());
    }
    void TearDown() override
    {
        // Client objects point to their friend, so the client list goes while the friends still
        // exist. Its sockets and the throttler that sends for them go later.
        services.Remove(&CServiceRegistry::clientlist);
        services.Remove(&CServiceRegistry::friendlist);
        services.Remove(&CServiceRegistry::listensocket);
        // Not made by SetUp, but a test that stops at a failed assertion never reaches its own
        // removal.
        services.Remove(&CServiceRegistry::clientcredits);
        services.Remove(&CServiceRegistry::uploadBandwidthThrottler);
        ClientTest::TearDown();
    }
    // The returned friend belongs to the registry and is valid until it is removed there. EXPECT
    // is used because ASSERT can't return from a function that has a result.
    CFriend& AddFriend(uint32_t ip, uint16_t port)
    {
        EXPECT_TRUE(theApp.friendlist->AddFriend(reinterpret_cast<const uint8_t*>(FRIEND_HASH.constData()), ip, port,
                                                 QStringLiteral("pal"), true));
        return *theApp.friendlist->GetFriends().back();
    }
    QTemporaryDir dir;
};
} // namespace

// The attempt is over before StartConnecting returns, so nothing is waited for: the listener has
// already heard the end, and no client object was created.
TEST_F(FriendConnectTest, AFriendWithoutAnyAddressEndsTheAttemptAtOnce)
{
    CFriend& pal = AddFriend(0, 0);
    CRecordingListener window;
    EXPECT_FALSE(pal.StartConnecting(window));
    EXPECT_EQ(window.events, (QStringList{"*** Connecting", "ended failed"}));
    EXPECT_EQ(pal.GetConnectState(), FriendIdle);
    EXPECT_EQ(theApp.clientlist->GetClientCount(), 0u);
}

TEST_F(FriendConnectTest, ARefusedConnectionEndsItForEveryListener)
{
    // Port 0 lets the system pick a free port. When the block closes the probe nothing listens
    // there any more, so a connection to it is refused.
    uint16_t closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    CFriend& pal = AddFriend(PEER_IP, closedPort);
    CRecordingListener first;
    CRecordingListener second;
    ASSERT_TRUE(pal.StartConnecting(first));
    EXPECT_EQ(pal.GetConnectState(), FriendConnecting);
    // Joins the attempt already under way instead of starting another. The text "*** Connecting"
    // was sent before it joined, so it hears only the end.
    ASSERT_TRUE(pal.StartConnecting(second));
    ASSERT_TRUE(WaitUntil([&] { return first.Ended() && second.Ended(); }, 20000));
    EXPECT_EQ(first.events, (QStringList{"*** Connecting", "ended failed"}));
    EXPECT_EQ(second.events, (QStringList{"ended failed"}));
    EXPECT_EQ(pal.GetConnectState(), FriendIdle);
    // The chat keeps the client object for the next attempt.
    CUpDownClient* client = pal.GetLinkedClient(true);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->GetFriend(), &pal);
    EXPECT_NE(client->GetChatState(), 0);
}

// The friend's address answers with a hello; what follows depends on whom we met.
TEST_F(FriendConnectTest, TheAnsweringPeerMustProveToBeTheFriend)
{
    struct SCase
    {
        const char* name;
        // Whether the clientcredits service exists during the case.
        bool credits;
        QByteArray answeringHash;
        QStringList events;
    };
    // With the friend's hash the attempt gets as far as authentication. With another hash the
    // object that met the stranger is replaced, and the attempt fails without "+...OK".
    const SCase cases[] = {
        // No way to check the identity: the peer's leaving ends the attempt while authenticating.
        {"NoCredits", false, FRIEND_HASH, {"*** Connecting", "+...OK", "*** Authenticating friend", "ended failed"}},
        // A peer without secure identification has nothing to prove.
        {"IdentNotAvailable", true, FRIEND_HASH, {"*** Connecting", "ended ok"}},
        {"AnotherUser",
         false,
         QByteArray::fromHex("ffeeddccbbaa99887766554433221100"),
         {"*** Connecting", "replaced", "ended failed"}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.credits)
            services.Make(&CServiceRegistry::clientcredits, dir.path());
        // Named after the case, so that a port left by an earlier round can't be taken for the new
        // one.
        const QString portFile = dir.filePath(QStringLiteral("port-%1").arg(QString::fromLatin1(c.name)));
        QProcess peer;
        peer.start(QStringLiteral("/usr/bin/python3"),
                   {PEER, QStringLiteral("--listen"), QStringLiteral("0"), QStringLiteral("--bind"),
                    QStringLiteral("127.0.0.1"), QStringLiteral("--port-file"), portFile, QStringLiteral("--user-hash"),
                    QString::fromLatin1(c.answeringHash.toHex()), QStringLiteral("--linger"), QStringLiteral("1")});
        // The script picks its own port, so a file with content is the sign that its port can be
        // read.
        ASSERT_TRUE(WaitUntil([&] { return QFile(portFile).size() > 0; }, 20000));
        QFile file(portFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto port = uint16_t(file.readAll().trimmed().toUInt());
        ASSERT_NE(port, 0);

        CFriend& pal = AddFriend(PEER_IP, port);
        CLogCapture log;
        CRecordingListener window;
        ASSERT_TRUE(pal.StartConnecting(window));
        ASSERT_TRUE(WaitUntil([&] { return window.Ended(); }, 30000)) << window.events.join('|').toStdString();
        EXPECT_EQ(window.events, c.events) << log.lines.join('\n').toStdString();
        EXPECT_EQ(pal.GetConnectState(), FriendIdle);
        // Only the case with the other hash gets here.
        if (window.replacedOld)
        {
            // The stranger's object is no longer the friend's; a fresh one for the friend's address is.
            EXPECT_EQ(window.replacedOld->GetFriend(), nullptr);
            EXPECT_EQ(window.replacedOld->GetChatState(), 0);
            EXPECT_EQ(pal.GetLinkedClient(true), window.lastClient);
        }
        ASSERT_TRUE(WaitUntil([&] { return peer.state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardOutput().toStdString()
                                      << peer.readAllStandardError().toStdString();
        // Each round adds a friend with the same hash, so the old one must go first. The credits
        // go too, because the next case may need to run without them.
        theApp.friendlist->RemoveFriend(&pal);
        services.Remove(&CServiceRegistry::clientcredits);
    }
}

namespace
{
// With a running Kademlia node of the test's own in the program's place, connected (it heard from the network).
class FriendKadSearchTest : public FriendConnectTest, public KadStartedNode
{
protected:
    void SetUp() override
    {
        FriendConnectTest::SetUp();
        // Recording a contact is enough for the engine to count as connected, without any traffic
        // from a real network.
        engine.GetPrefs()->SetLastContact();
        ASSERT_TRUE(engine.IsConnected());
        services.Swap(&CServiceRegistry::kademlia, node);
    }
    // The probe is destroyed on return, so the port is closed by the time the caller uses it.
    static uint16_t ClosedPort()
    {
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        return probe.serverPort();
    }
    // Base classes are built before members, so node already exists when this reference is set.
    Kademlia::CKadEngine& engine = node->GetEngine();
};
} // namespace

// The last address fails: Kademlia is asked where the friend is now, at most once in ten minutes.
TEST_F(FriendKadSearchTest, AFailedAddressAsksKademliaAtMostEveryTenMinutes)
{
    const uint16_t port = ClosedPort();
    CFriend& pal = AddFriend(PEER_IP, port);
    // A random node ID is handed over as if a search had found it. With an ID known, the friend
    // can be looked up in Kademlia once its address fails.
    Kademlia::CKadUInt128 id;
    id.SetValueRandom();
    uint8_t idBytes[16];
    id.ToByteArray(idBytes);
    pal.KadSearchNodeIDByIPResult(Kademlia::CKadClientSearcher::FOUND, idBytes);
    ASSERT_TRUE(pal.HasKadID());
    const QStringList searched{"*** Connecting", "+...failed", "*** Searching in Kad Network for friend"};
    // Returns at one of two points: the friend is waiting for a lookup, or the attempt has ended.
    // The caller tells them apart by the events.
    auto attempt = [&](CRecordingListener& window)
    {
        EXPECT_TRUE(pal.StartConnecting(window));
        EXPECT_TRUE(WaitUntil([&] { return pal.GetConnectState() == FriendSearchingIP || window.Ended(); }, 20000));
    };

    // The lookup ends without reaching the friend's node.
    CRecordingListener first;
    attempt(first);
    ASSERT_EQ(first.events, searched);
    EXPECT_TRUE(engine.GetSearchManager().IsSearching(id)) << "a lookup for the friend's node";
    // Stopping the lookup stands for one that found nothing. The friend learns of it during the
    // call, so the end can be checked without waiting.
    engine.GetSearchManager().StopAllSearches();
    EXPECT_EQ(first.events, searched + QStringList{"ended failed"});
    EXPECT_EQ(pal.GetConnectState(), FriendIdle);

    // Within ten minutes a failure ends the attempt without asking again.
    CRecordingListener again;
    // The clock hasn't been moved since the first lookup, so this failure falls inside the
    // interval and the text about searching must not appear.
    attempt(again);
    EXPECT_EQ(again.events, (QStringList{"*** Connecting", "ended failed"}));

    // Later it asks again. The address that just failed is no answer.
    CClock::Advance(CFriend::KAD_SEARCH_INTERVAL_MS + 1);
    CRecordingListener later;
    attempt(later);
    ASSERT_EQ(later.events, searched);
    // Reports the address and port that were just refused. Trying them again would be pointless,
    // so the attempt ends here.
    pal.KadSearchIPByNodeIDResult(Kademlia::CKadClientSearcher::FOUND, PEER_IP, port);
    EXPECT_EQ(later.events, searched + QStringList{"ended failed"});
    // The result above was handed over directly, so the real lookup is still running and has to be
    // stopped before the next attempt.
    engine.GetSearchManager().StopAllSearches();

    // A new address is tried at once.
    CClock::Advance(CFriend::KAD_SEARCH_INTERVAL_MS + 1);
    CRecordingListener moved;
    attempt(moved);
    ASSERT_EQ(moved.events, searched);
    // Closed as well: the test needs only to see that the new port is tried, not that anyone
    // answers.
    const uint16_t newPort = ClosedPort();
    pal.KadSearchIPByNodeIDResult(Kademlia::CKadClientSearcher::FOUND, PEER_IP, newPort);
    EXPECT_EQ(pal.GetLastUsedPort(), newPort);
    ASSERT_TRUE(WaitUntil([&] { return moved.Ended(); }, 20000));
    // The second failure comes right after the lookup, so it falls inside the interval again and
    // ends the attempt instead of starting another search.
    EXPECT_EQ(moved.events, searched + QStringList({"+...found", "*** Connecting", "ended failed"}));
    engine.GetSearchManager().StopAllSearches();
}
