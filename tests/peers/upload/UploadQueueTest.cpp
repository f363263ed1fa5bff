#include "../client/ClientFixture.h"
#include "TestServices.h"
#include "../credits/CreditsFixture.h"
#include "../sockets/LoopbackListener.h"
#include "../sockets/RawPeer.h"
#include "../sockets/SmallSharedFile.h"
#include "LogCapture.h"
#include "core/registry/ServiceRegistry.h"
#include "peers/credits/ClientCredits.h"
#include "peers/credits/ClientCreditsList.h"
#include "peers/list/ClientList.h"
#include "peers/list/ClientListViews.h"
#include "peers/upload/UploadQueue.h"

#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace
{
constexpr uint8_t ED2K = 0xE3;
constexpr uint8_t HELLOANSWER = 0x4C;
constexpr uint8_t STARTUPLOADREQ = 0x54;
constexpr uint8_t ACCEPTUPLOADREQ = 0x55;
constexpr uint8_t OUTOFPARTREQS = 0x57;
constexpr uint32_t LOW_ID = 0x00001234;

// An address of 127.0.x.y, first byte lowest.
constexpr uint32_t Loopback(uint8_t x, uint8_t y)
{
    return 0x7F | uint32_t(x) << 16 | uint32_t(y) << 24;
}

// A peer that asked us for the shared file, as a hello and a start-upload request leave it; the session's sent
// payload is set directly, as the upload step would add it up.
class CQueuePeer final : public CUpDownClient
{
public:
    CQueuePeer(uint8_t seed, uint32_t ip, uint16_t port, bool community = true, uint32_t id = 0)
        : CUpDownClient(nullptr, port, id ? id : ip, 0, 0, true)
    {
        const auto hash = PeerHash(seed, seed, 0x50);
        SetUserHash(hash.data());
        const QString name = QStringLiteral("peer %1").arg(seed);
        SetUserName(&name);
        SetIP(ip);
        credits = theApp.clientcredits->GetCredit(hash.data());
        if (community)
            SetCommunityMember();
        theApp.clientlist->AddClient(this);
    }
    void SetSentPayload(uint64_t bytes) { uploadSide.payloadSent = bytes; }
};

// The queue as the program has it: listening on loopback, with its client list, throttler, credits and one
// shared file. The clock starts within the first second, when no slot opens by itself.
class UploadQueueTest : public ClientTest
{
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        CClock::Freeze(500, 1750000000);
        ASSERT_TRUE(dir.isValid());
        thePrefs.SetValue(EPref::Verbose, 1);
        thePrefs.SetValue(EPref::LogUlDlEvents, 1);
        ASSERT_TRUE(listen.Start(CLoopbackListener::Program | CLoopbackListener::InApplication));
        services.Make(&CServiceRegistry::clientcredits, dir.path());
        ASSERT_TRUE(shared.Share(dir.path()));
        services.Make(&CServiceRegistry::uploadqueue);
    }
    void TearDown() override
    {
        theApp.uploadqueue->ClearLists();
        wires.clear();
        listen.Stop();
        services.Remove(&CServiceRegistry::uploadqueue);
        shared.Unshare();
        services.Remove(&CServiceRegistry::clientcredits);
        ClientTest::TearDown();
    }

    CUploadQueue& Queue() const { return *theApp.uploadqueue; }

    // A new peer object that asks for the shared file.
    CQueuePeer* Peer(uint8_t seed, uint32_t ip, uint16_t port = 4662, bool community = true, uint32_t id = 0)
    {
        auto* peer = new CQueuePeer(seed, ip, port, community, id);
        peer->SetUploadFile(shared.file);
        return peer;
    }
    CQueuePeer* Asking(uint8_t seed, uint32_t ip, uint16_t port = 4662)
    {
        CQueuePeer* peer = Peer(seed, ip, port);
        Queue().AddClientToQueue(peer);
        return peer;
    }

    // The peer connects from 127.0.0.1 with the hello of the given object's hash and port: its connection is then
    // that object's. It asks for a slot when told to.
    CRawPeer& Connect(const CQueuePeer& peer, bool community, bool askForSlot)
    {
        wires.push_back(std::make_unique<CRawPeer>(listen.Port()));
        CRawPeer& wire = *wires.back();
        EXPECT_TRUE(wire.IsConnected());
        std::array<uint8_t, 16> hash{};
        std::copy_n(peer.GetUserHash(), 16, hash.begin());
        std::vector<SHelloTag> tags{TextTag(0x01, peer.GetUserName()->toUtf8()), IntTag(0x11, 60),
                                    IntTag(0xFA, (1u << 28) | (2u << 8))};
        if (community)
            tags.push_back(TextTag(0x55, "Tesk+ Public"));
        tags.push_back(IntTag(0xFE, 1u << 4));
        tags.push_back(IntTag(0xFB, 0xC500));
        const uint32_t id = peer.HasLowID() ? peer.GetUserIDHybrid() : peer.GetIP();
        EXPECT_TRUE(wire.Send(ED2K, 0x01, QByteArray(1, char(16)) + HelloBody(hash, id, peer.GetUserPort(), tags)));
        CRawPeer::SPacket answer;
        EXPECT_TRUE(wire.ReceiveOpcode(HELLOANSWER, answer));
        EXPECT_TRUE(peer.IsSocketConnected()) << "the connection went to another object";
        if (askForSlot)
        {
            EXPECT_TRUE(wire.Send(ED2K, STARTUPLOADREQ, shared.hash));
        }
        return wire;
    }

    // The peer signs our challenge with a key of its own: its identity is proven for its address.
    void Prove(CUpDownClient& peer)
    {
        CTestPeer signer(dir.filePath(QStringLiteral("signer")));
        CClientCredits* record = peer.Credits();
        ASSERT_TRUE(record->SetSecureIdent(signer.Key(), signer.KeyLength()));
        record->SetChallengeSent(0x5EED);
        const std::vector<uint8_t> signature = signer.SignFor(*theApp.clientcredits, 0x5EED, 0, 0);
        ASSERT_TRUE(
            theApp.clientcredits->VerifyIdent(record, signature.data(), uint8_t(signature.size()), peer.GetIP(), 0));
        ASSERT_EQ(record->GetIdentStateForIP(peer.GetIP()), IDENT_IDENTIFIED);
    }

    QTemporaryDir dir;
    CLoopbackListener listen;
    CSmallSharedFile shared;
    CLogCapture log;
    std::vector<std::unique_ptr<CRawPeer>> wires;
};

// Two objects for one peer (by user hash, or by address and port): secure identification decides which waits.
TEST_F(UploadQueueTest, OnePeerWaitsOnceAndAProvenIdentityKeepsItsPlace)
{
    struct
    {
        const char* what;
        bool sameHash;
        bool waitingVerified;
        bool newVerified;
        bool waitingStays;
        bool newWaits;
        const char* removed; // the third name of the log line
    } const cases[] = {
        {"the waiting one is proven", true, true, false, true, false, "new"},
        {"the newcomer is proven", true, false, true, false, true, "waiting"},
        {"neither is proven", true, false, false, false, false, "Both"},
        {"same address and port", false, false, false, false, false, "Both"},
    };
    uint8_t seed = 1;
    uint8_t address = 1;
    for (const auto& c : cases)
    {
        log.lines.clear();
        const uint32_t ip = Loopback(1, address++);
        const uint8_t waitingSeed = seed++;
        CQueuePeer* waiting = Asking(waitingSeed, ip);
        ASSERT_TRUE(Queue().IsOnUploadQueue(waiting)) << c.what;
        // The same object asking again keeps its one place.
        const uint32_t count = Queue().GetWaitingUserCount();
        Queue().AddClientToQueue(waiting);
        EXPECT_EQ(Queue().GetWaitingUserCount(), count) << c.what;
        const QString waitingName = *waiting->GetUserName();
        CQueuePeer* newcomer = Peer(c.sameHash ? waitingSeed : seed++, c.sameHash ? Loopback(2, address) : ip);
        // Without a hash a peer is known by its address and port.
        if (!c.sameHash)
            newcomer->SetUserHash(nullptr);
        const QString newName = QStringLiteral("newcomer %1").arg(address);
        newcomer->SetUserName(&newName);
        if (c.waitingVerified)
            Prove(*waiting);
        if (c.newVerified)
            Prove(*newcomer);

        Queue().AddClientToQueue(newcomer);
        const QString removed = QString::fromLatin1(c.removed) == "new"       ? newName
                                : QString::fromLatin1(c.removed) == "waiting" ? waitingName
                                                                              : QStringLiteral("Both");
        EXPECT_TRUE(log.Contains(QStringLiteral("Client '%1' and '%2' have the same hash or IP - removed '%3'")
                                     .arg(newName, waitingName, removed)))
            << c.what << "\n"
            << log.lines.join(u'\n').toStdString();
        EXPECT_EQ(Queue().IsOnUploadQueue(newcomer), c.newWaits) << c.what;
        // A waiting object without a connection that lost its place is gone.
        EXPECT_EQ(theApp.clientlist->IsValidClient(waiting), c.waitingStays) << c.what;
        if (c.waitingStays)
        {
            EXPECT_TRUE(Queue().IsOnUploadQueue(waiting)) << c.what;
        }
        // Either way the client list remembers the newcomer's address, port and credits.
        EXPECT_GE(theApp.clientlist->GetTrackedClientCount(newcomer->GetIP()), 1u) << c.what;
    }
}

// Three may wait from one address; an address behind which the client list saw more than two clients gets none.
TEST_F(UploadQueueTest, AnAddressHoldsThreePlacesAndNoMoreThanTwoTrackedClients)
{
    const uint32_t crowded = Loopback(3, 1);
    for (uint8_t i = 0; i < 3; ++i)
        ASSERT_TRUE(Queue().IsOnUploadQueue(Asking(10 + i, crowded, uint16_t(4662 + i)))) << int(i);
    EXPECT_FALSE(Queue().IsOnUploadQueue(Asking(13, crowded, 4665))) << "a fourth";
    EXPECT_TRUE(Queue().IsOnUploadQueue(Asking(14, Loopback(3, 2))));

    for (const size_t tracked : {2, 3})
    {
        const uint32_t seen = Loopback(4, uint8_t(tracked));
        for (uint8_t i = 0; i < tracked; ++i)
        {
            // A client that went away leaves its address, port and credits behind.
            CQueuePeer* gone = Peer(uint8_t(20 + 10 * tracked + i), seen, uint16_t(5000 + i));
            theApp.clientlist->TrackClient(gone);
            delete gone;
        }
        ASSERT_EQ(theApp.clientlist->GetTrackedClientCount(seen), tracked);
        CQueuePeer* asking = Asking(uint8_t(29 + 10 * tracked), seen, 6000);
        EXPECT_EQ(Queue().IsOnUploadQueue(asking), tracked == 2) << tracked << " tracked clients";
    }
}

// Up to the soft limit every peer waits; beyond it only one whose weight (credits and file priority) reaches the
// average of those waiting, or a friend with a slot; at the hard limit nobody.
TEST_F(UploadQueueTest, SoftAndHardLimitsOfTheWaitingList)
{
    thePrefs.SetValue(EPref::QueueSize, 10);
    uint8_t seed = 1;
    for (uint32_t i = 0; i < 10; ++i)
    {
        CQueuePeer* peer = Peer(seed++, Loopback(5, uint8_t(1 + i)));
        // Each gave us 20 MB: a credit ratio of about 4.7.
        peer->Credits()->AddDownloaded(peer->GetIP(), 20 * 1024 * 1024);
        Queue().AddClientToQueue(peer);
        ASSERT_TRUE(Queue().IsOnUploadQueue(peer));
    }
    CQueuePeer* plain = Peer(seed++, Loopback(6, 1));
    Queue().AddClientToQueue(plain);
    EXPECT_FALSE(Queue().IsOnUploadQueue(plain)) << "weight 70 against an average of about 330";
    CQueuePeer* friendly = Peer(seed++, Loopback(6, 2));
    friendly->SetFriendSlot(true);
    Queue().AddClientToQueue(friendly);
    EXPECT_TRUE(Queue().IsOnUploadQueue(friendly));
    CQueuePeer* generous = Peer(seed++, Loopback(6, 3));
    generous->Credits()->AddDownloaded(generous->GetIP(), 200 * 1024 * 1024);
    Queue().AddClientToQueue(generous);
    EXPECT_TRUE(Queue().IsOnUploadQueue(generous));

    // The hard limit is 10 + 200: fill up to it with peers that outweigh the average.
    const uint32_t hard = 10 + 200;
    for (uint32_t i = 0; Queue().GetWaitingUserCount() < hard; ++i)
    {
        auto* peer = new CQueuePeer(uint8_t(i), Loopback(uint8_t(7 + i / 200), uint8_t(1 + i % 200)), 4662);
        peer->SetUserHash(PeerHash(uint8_t(i), uint8_t(i >> 8), 0x90).data());
        peer->SetUploadFile(shared.file);
        peer->SetFriendSlot(true);
        Queue().AddClientToQueue(peer);
        ASSERT_TRUE(Queue().IsOnUploadQueue(peer)) << i;
    }
    CQueuePeer* late = Peer(seed++, Loopback(9, 1));
    late->SetFriendSlot(true);
    Queue().AddClientToQueue(late);
    EXPECT_FALSE(Queue().IsOnUploadQueue(late)) << "not even a friend past the hard limit";
}

// A low-id peer without a connection cannot take a slot: it is reserved one and served when it connects and asks
// again, ahead of the slot rules.
TEST_F(UploadQueueTest, ALowIdPeerIsReservedASlotAndServedWhenItConnects)
{
    CQueuePeer* low = Peer(1, 0, 4662, true, LOW_ID);
    Queue().AddClientToQueue(low);
    ASSERT_TRUE(Queue().IsOnUploadQueue(low));
    CClock::Advance(2000);
    Queue().Process();
    EXPECT_TRUE(low->IsReservedSlot());
    EXPECT_TRUE(Queue().IsOnUploadQueue(low));
    EXPECT_EQ(Queue().GetUploadQueueLength(), 0u);

    // It connects and asks again: the slot is its own at once.
    CRawPeer& wire = Connect(*low, true, true);
    CRawPeer::SPacket answer;
    ASSERT_TRUE(wire.ReceiveOpcode(ACCEPTUPLOADREQ, answer));
    EXPECT_EQ(answer.protocol, ED2K);
    EXPECT_TRUE(Queue().IsUploading(low));
    EXPECT_FALSE(low->IsReservedSlot());
    EXPECT_EQ(low->GetUploadState(), US_TRANSFERRING);
    EXPECT_TRUE(log.Contains(QStringLiteral("Adding client to upload list: Adding ****lowid when reconnecting.")));

    // Asking again while it holds the slot only repeats the accept.
    ASSERT_TRUE(wire.Send(ED2K, STARTUPLOADREQ, shared.hash));
    ASSERT_TRUE(wire.ReceiveOpcode(ACCEPTUPLOADREQ, answer));
    EXPECT_EQ(Queue().GetUploadQueueLength(), 1u);
    EXPECT_EQ(Queue().GetWaitingUserCount(), 0u);
}

// A session ends by amount under full-chunk transfers, else by score (at most one every six seconds) or after an
// hour; never while nobody waits, for a friend slot or for one of ours. The end goes out as "out of parts".
TEST_F(UploadQueueTest, SessionsEndByAmountScoreOrTime)
{
    // One slot is all the upload limit asks for: no slot opens by itself.
    thePrefs.SetValue(EPref::MaxUpload, 1);
    // Non-community peers hold no slot by admission; these are given theirs directly.
    CQueuePeer* first = Peer(1, 0x0100007F, 4662, false);
    CQueuePeer* second = Peer(2, 0x0100007F, 4663, false);
    CRawPeer& firstWire = Connect(*first, false, false);
    CRawPeer& secondWire = Connect(*second, false, false);
    const QString reason = QStringLiteral("test");
    ASSERT_TRUE(Queue().StartUploadSession(&reason, first));
    ASSERT_TRUE(Queue().StartUploadSession(&reason, second));
    CRawPeer::SPacket answer;
    ASSERT_TRUE(firstWire.ReceiveOpcode(ACCEPTUPLOADREQ, answer));
    EXPECT_FALSE(Queue().ShouldEndSession(first)) << "nobody waits";

    // One that waits but scores 0 (no name): only amount and time can end a session.
    CQueuePeer* waiting = Asking(3, Loopback(1, 3));
    waiting->SetUserName(nullptr);
    Queue().RefreshBestWaitingScore();
    ASSERT_EQ(Queue().GetBestWaitingScore(), 0u);
    thePrefs.SetValue(EPref::FullChunkTransfers, 1);
    first->SetSentPayload(9728000 + 20480);
    EXPECT_FALSE(Queue().ShouldEndSession(first));
    first->SetSentPayload(9728000 + 20481);
    EXPECT_TRUE(Queue().ShouldEndSession(first));
    first->SetSentPayload(0);
    thePrefs.SetValue(EPref::FullChunkTransfers, 0);

    // With a name it outscores both sessions, which end one at a time, six seconds apart.
    const QString name = QStringLiteral("named");
    waiting->SetUserName(&name);
    Queue().RefreshBestWaitingScore();
    EXPECT_TRUE(Queue().ShouldEndSession(second));
    EXPECT_TRUE(log.Contains(QStringLiteral("Upload session ended due to score.")));
    CClock::Advance(1000);
    CQueuePeer* third = Peer(4, 0x0100007F, 4664, false);
    Connect(*third, false, false);
    ASSERT_TRUE(Queue().StartUploadSession(&reason, third));
    EXPECT_FALSE(Queue().ShouldEndSession(third)) << "within six seconds of the last";
    CClock::Advance(5000);
    EXPECT_TRUE(Queue().ShouldEndSession(third));
    CClock::Advance(6000);
    first->SetFriendSlot(true);
    EXPECT_FALSE(Queue().ShouldEndSession(first)) << "a friend slot";
    first->SetFriendSlot(false);
    first->SetCommunityMember();
    EXPECT_FALSE(Queue().ShouldEndSession(first)) << "one of ours";

    // Scoring 0 again, the waiting peer leaves only the hour to end the third session, which began at 1500.
    waiting->SetUserName(nullptr);
    Queue().RefreshBestWaitingScore();
    CClock::Freeze(1500 + 3600000, 1750000000);
    EXPECT_FALSE(Queue().ShouldEndSession(third)) << "one hour";
    CClock::Advance(1);
    EXPECT_TRUE(Queue().ShouldEndSession(third)) << "past one hour";
    EXPECT_TRUE(log.Contains(QStringLiteral("Upload session ended due to max time")));
    thePrefs.SetValue(EPref::FullChunkTransfers, 1);
    EXPECT_FALSE(Queue().ShouldEndSession(third)) << "full chunks know no time limit";
    thePrefs.SetValue(EPref::FullChunkTransfers, 0);

    // The upload step ends the sessions past their hour and tells each peer there is nothing more for it.
    Queue().Process();
    EXPECT_FALSE(Queue().IsUploading(second));
    EXPECT_FALSE(Queue().IsUploading(third));
    EXPECT_TRUE(log.Contains(QStringLiteral("Removing client from upload list: Completed transfer")));
    ASSERT_TRUE(secondWire.ReceiveOpcode(OUTOFPARTREQS, answer));
    EXPECT_EQ(answer.protocol, ED2K);
    EXPECT_TRUE(Queue().IsUploading(first)) << "one of ours keeps its slot";
    EXPECT_EQ(Queue().GetSuccessfulSessions() + Queue().GetFailedSessions(), 2u);
}
} // namespace

namespace
{
// The rows a window would show of the waiting list.
class CQueueRows final : public IClientListView
{
public:
    CQueueRows() { SetQueueListView(this); }
    ~CQueueRows() override { SetQueueListView(nullptr); }
    void AddClient(CUpDownClient& client) override { rows.push_back(&client); }
    void RemoveClient(CUpDownClient& client) override { std::erase(rows, &client); }
    std::vector<CUpDownClient*> rows;
};

// A peer entering the queue waits from now and has asked once, whether or not a list shows the queue; asking
// again while waiting only counts.
TEST_F(UploadQueueTest, EnteringTheQueueRestartsTheWaitAndTheAskedCount)
{
    // Someone waits already: later peers queue up instead of taking a free slot at once.
    ASSERT_TRUE(Queue().IsOnUploadQueue(Asking(39, Loopback(7, 9))));
    for (const bool withList : {false, true})
    {
        std::unique_ptr<CQueueRows> rows = withList ? std::make_unique<CQueueRows>() : nullptr;
        CQueuePeer* peer = Peer(withList ? 41 : 40, Loopback(7, withList ? 2 : 1));
        // Waited and asked in an earlier session.
        ASSERT_NE(peer->GetWaitStartTime(), 0u);
        for (int i = 0; i < 6; ++i)
            peer->AddAskedCount();
        CClock::Advance(60000);
        Queue().AddClientToQueue(peer);
        ASSERT_TRUE(Queue().IsOnUploadQueue(peer)) << withList;
        EXPECT_EQ(peer->GetAskedCount(), 1u) << withList;
        const uint32_t entered = peer->GetWaitStartTime();
        EXPECT_EQ(entered, CClock::GetTickCount() - 1) << withList;

        CClock::Advance(1000);
        Queue().AddClientToQueue(peer);
        EXPECT_EQ(peer->GetAskedCount(), 2u) << withList;
        EXPECT_EQ(peer->GetWaitStartTime(), entered) << withList;
        if (rows)
        {
            EXPECT_EQ(rows->rows, std::vector<CUpDownClient*>{peer});
            Queue().RemoveFromWaitingList(peer);
            EXPECT_TRUE(rows->rows.empty());
        }
    }
}
} // namespace
