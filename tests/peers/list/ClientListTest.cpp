#include "../client/ClientFixture.h"
#include "LogCapture.h"
#include "core/app/OvrixApp.h"
#include "peers/list/ClientList.h"

#include <QtEndian>

namespace
{
// The program's client list, which the clients' destructors reach.
class ClientListTest : public ClientTest
{
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        theApp.clientlist = std::make_unique<CClientList>();
        list = theApp.clientlist.get();
    }
    void TearDown() override
    {
        theApp.clientlist.reset();
        ClientTest::TearDown();
    }

    CTestClient* Add(uint32_t ip, uint16_t port, uint8_t hashSeed = 0)
    {
        auto* client = new CTestClient;
        client->SetIP(ip);
        client->SetUserIDHybrid(qFromBigEndian(ip));
        client->SetUserPort(port);
        if (hashSeed)
            client->SetUserHash(PeerHash(1, 2, hashSeed).data());
        list->AddClient(client);
        return client;
    }

    CClientList* list = nullptr;
};

TEST_F(ClientListTest, ABanLastsTwoHoursAndIsDeletedAtTheNextCleanUp)
{
    list->AddBannedIP(PEER_IP);
    EXPECT_TRUE(list->IsBannedIP(PEER_IP));
    EXPECT_FALSE(list->IsBannedIP(OTHER_IP));
    CClock::Advance(CClientList::BAN_TIME_MS - 1);
    EXPECT_TRUE(list->IsBannedIP(PEER_IP));
    CClock::Advance(1);
    EXPECT_FALSE(list->IsBannedIP(PEER_IP)) << "accepted again after 7200000 ms";
    EXPECT_EQ(list->GetBannedCount(), 1u) << "the entry waits for the clean-up";

    // Clean-ups ran at 1200000 ms steps since the list was made; the one at 7200000 ms is the next.
    list->Process();
    EXPECT_EQ(list->GetBannedCount(), 0u);

    // Driven by the main timer, the entry goes within 20 minutes after its ban ran out.
    CClock::Advance(300000);
    list->AddBannedIP(PEER_IP);
    uint32_t gone = 0;
    for (uint32_t elapsed = 0; elapsed <= CClientList::BAN_TIME_MS + CClientList::BAN_CLEANUP_MS; elapsed += 1000)
    {
        list->Process();
        if (list->GetBannedCount() == 0)
        {
            gone = elapsed;
            break;
        }
        CClock::Advance(1000);
    }
    EXPECT_GE(gone, CClientList::BAN_TIME_MS);
    EXPECT_LE(gone, CClientList::BAN_TIME_MS + CClientList::BAN_CLEANUP_MS);

    list->AddBannedIP(OTHER_IP);
    list->RemoveBannedIP(OTHER_IP);
    EXPECT_FALSE(list->IsBannedIP(OTHER_IP));
}

TEST_F(ClientListTest, TrackedAddressesCountPortsAndExpire)
{
    CTestClient* first = Add(PEER_IP, 4662);
    CTestClient* second = Add(PEER_IP, 4663);
    list->TrackClient(first);
    list->TrackClient(second);
    list->TrackClient(first);
    EXPECT_EQ(list->GetTrackedClientCount(PEER_IP), 2u);
    CTestClient* third = Add(PEER_IP, 4664);
    list->TrackClient(third);
    EXPECT_EQ(list->GetTrackedClientCount(PEER_IP), 3u);
    EXPECT_EQ(list->GetTrackedClientCount(OTHER_IP), 0u);
    EXPECT_TRUE(list->IsSameHashOnPort(OTHER_IP, 1, nullptr)) << "an unknown address is never another hash";

    list->TrackBadRequest(first, 2);
    list->TrackBadRequest(first, 1);
    EXPECT_EQ(list->GetBadRequests(second), 3) << "bad requests count per address";
    CTestClient* unknown = Add(0, 1);
    list->TrackBadRequest(unknown, 5);
    EXPECT_EQ(list->GetBadRequests(unknown), 0);
    CTestClient* fresh = Add(OTHER_IP, 1);
    list->TrackBadRequest(fresh, 4);
    EXPECT_EQ(list->GetBadRequests(fresh), 4);
    EXPECT_EQ(list->GetTrackedClientCount(OTHER_IP), 1u);

    // Records not touched for two hours go at the hourly clean-up after that.
    CClock::Advance(CClientList::TRACKED_CLEANUP_MS);
    list->TrackClient(fresh);
    CClock::Advance(CClientList::TRACKED_CLEANUP_MS);
    list->Process();
    EXPECT_EQ(list->GetTrackedClientCount(PEER_IP), 0u);
    EXPECT_EQ(list->GetTrackedClientCount(OTHER_IP), 1u);
}

TEST_F(ClientListTest, AnAttemptWithoutSuccessIsAbandonedAfter45Seconds)
{
    CLogCapture log;
    CTestClient* connecting = Add(PEER_IP, 4662);
    connecting->SetConnecting(CONN_DIRECT_TCP);
    connecting->SetDownloadState(DS_CONNECTING);
    CTestClient* queued = Add(OTHER_IP, 4662);
    queued->SetUploadState(US_ONQUEUE);
    list->AddConnectingClient(connecting);
    list->AddConnectingClient(queued);
    list->AddConnectingClient(queued);

    CClock::Advance(CClientList::CONNECT_TIMEOUT_MS - 1);
    list->Process();
    EXPECT_TRUE(list->IsConnecting(connecting));
    CClock::Advance(1);
    list->Process();
    EXPECT_FALSE(list->ContainsClient(connecting)) << "an attempt under way ends with the object";
    EXPECT_TRUE(list->ContainsClient(queued)) << "a client waiting in our upload queue stays";
    EXPECT_FALSE(list->IsConnecting(queued));
    EXPECT_TRUE(log.Contains(QStringLiteral("Reason=Connectiontry Timeout")));
}

TEST_F(ClientListTest, ClientsWithoutARoleAreDeletedWithin2040Seconds)
{
    CTestClient* idle = Add(PEER_IP, 4662);
    CTestClient* downloading = Add(PEER_IP, 4663);
    downloading->SetDownloadState(DS_ONQUEUE);
    CTestClient* chatting = Add(PEER_IP, 4664);
    chatting->SetChatState(1);
    CTestClient* banned = Add(OTHER_IP, 4662);
    banned->SetUploadState(US_BANNED);
    list->AddBannedIP(OTHER_IP);
    CTestClient* formerlyBanned = Add(PEER_IP, 4665);
    formerlyBanned->SetUploadState(US_BANNED);

    CClock::Advance(CClientList::CLIENT_CLEANUP_MS - 1);
    list->Process();
    EXPECT_EQ(list->GetClientCount(), 5u);
    CClock::Advance(1);
    list->Process();
    EXPECT_FALSE(list->ContainsClient(idle));
    EXPECT_FALSE(list->ContainsClient(formerlyBanned)) << "its ban is over";
    EXPECT_TRUE(list->ContainsClient(downloading));
    EXPECT_TRUE(list->ContainsClient(chatting));
    EXPECT_TRUE(list->ContainsClient(banned));
}

TEST_F(ClientListTest, WithoutKademliaEveryKademliaStateIsResetAndTheListEmpties)
{
    CTestClient* check = Add(PEER_IP, 4662);
    check->SetKadState(KS_FWCHECKQUEUED);
    CTestClient* buddy = Add(OTHER_IP, 4662);
    buddy->SetKadState(KS_BUDDYCONNECTED);
    list->AddToKadList(check);
    list->AddToKadList(buddy);
    list->AddToKadList(buddy);
    list->Process();
    EXPECT_EQ(check->GetKadState(), KS_NONE);
    EXPECT_EQ(buddy->GetKadState(), KS_NONE);
    EXPECT_FALSE(list->IsInKadList(check));
    EXPECT_FALSE(list->IsInKadList(buddy));
    EXPECT_EQ(list->GetBuddy(), nullptr);
    EXPECT_EQ(list->GetBuddyIP(), 0u);
}

TEST_F(ClientListTest, MergingReplacesTheNewObjectByTheKnownPeer)
{
    CTestClient* known = Add(PEER_IP, 4662, 0x30);
    Add(OTHER_IP, 4662, 0x60);

    CUpDownClient* incoming = new CTestClient;
    incoming->SetUserHash(PeerHash(1, 2, 0x30).data());
    incoming->SetIP(OTHER_IP);
    incoming->SetUserPort(5000);
    EXPECT_TRUE(list->MergeWithKnownClient(incoming, nullptr));
    EXPECT_EQ(incoming, known) << "the new object is gone; ASan sees any later use";

    // A peer at a known address and port wins over one that only shares the hash.
    CTestClient* sameAddress = Add(0x0300007F, 4662);
    CUpDownClient* byAddress = new CTestClient;
    byAddress->SetUserHash(PeerHash(1, 2, 0x30).data());
    byAddress->SetIP(0x0300007F);
    byAddress->SetUserIDHybrid(qFromBigEndian(0x0300007Fu));
    byAddress->SetUserPort(4662);
    EXPECT_TRUE(list->MergeWithKnownClient(byAddress, nullptr));
    EXPECT_EQ(byAddress, sameAddress);

    auto stranger = std::make_unique<CTestClient>();
    stranger->SetIP(0x0900007F);
    stranger->SetUserPort(1);
    CUpDownClient* pointer = stranger.get();
    EXPECT_FALSE(list->MergeWithKnownClient(pointer, nullptr));
    EXPECT_EQ(pointer, stranger.get());

    EXPECT_TRUE(list->MergeWithKnownClient(pointer = known, nullptr)) << "a listed client is its own match";
    EXPECT_EQ(list->GetClientCount(), 3u);
}

TEST_F(ClientListTest, FindsClientsByAddressPortsAndHash)
{
    CTestClient* a = Add(PEER_IP, 4662, 0x30);
    a->SetUDPPort(4672);
    a->SetKadPort(4673);
    CTestClient* b = Add(PEER_IP, 4663, 0x40);
    EXPECT_EQ(list->FindClientByIP(PEER_IP), a);
    EXPECT_EQ(list->FindClientByIPAndTCPPort(PEER_IP, 4663), b);
    EXPECT_EQ(list->FindClientByIPAndUDPPort(PEER_IP, 4672), a);
    EXPECT_EQ(list->FindClientByIPAndKadPort(PEER_IP, 4673), a);
    EXPECT_EQ(list->FindClientByIPAndTCPPort(OTHER_IP, 4663), nullptr);
    EXPECT_EQ(list->FindClientByUserHash(PeerHash(1, 2, 0x40).data()), b);
    EXPECT_EQ(list->FindClientByUserHash(PeerHash(1, 2, 0x40).data(), PEER_IP, 4662), nullptr);
    EXPECT_EQ(list->FindClientByUserHash(PeerHash(1, 2, 0x40).data(), PEER_IP, 4663), b);
}

TEST_F(ClientListTest, KademliaCheckAndCallbackAddressesAreKeptThreeMinutes)
{
    list->AddKadFirewallCheckIP(PEER_IP);
    list->AddDirectCallbackIP(OTHER_IP);
    EXPECT_TRUE(list->IsKadFirewallCheckIP(PEER_IP));
    EXPECT_FALSE(list->IsKadFirewallCheckIP(OTHER_IP));
    EXPECT_FALSE(list->AllowDirectCallback(OTHER_IP));
    EXPECT_TRUE(list->AllowDirectCallback(PEER_IP));
    CClock::Advance(CClientList::KAD_IP_KEEP_MS);
    EXPECT_FALSE(list->IsKadFirewallCheckIP(PEER_IP));
    EXPECT_TRUE(list->AllowDirectCallback(OTHER_IP));
}

TEST_F(ClientListTest, AClientLeavesEveryListWhenDeleted)
{
    CTestClient* client = Add(PEER_IP, 4662);
    client->SetKadState(KS_BUDDYINCOMING);
    list->AddToKadList(client);
    list->AddConnectingClient(client);
    delete client;
    EXPECT_FALSE(list->ContainsClient(client));
    EXPECT_FALSE(list->IsInKadList(client));
    EXPECT_FALSE(list->IsConnecting(client));
    CClock::Advance(CClientList::CONNECT_TIMEOUT_MS);
    list->Process(); // no dangling entry is reached
}
} // namespace
