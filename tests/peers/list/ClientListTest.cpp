#include "../client/ClientFixture.h"
#include "TestServices.h"
#include "LogCapture.h"
#include "core/registry/ServiceRegistry.h"
#include "kademlia/KadTestNode.h"
#include "kademlia/routing/Contact.h"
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
        services.Make(&CServiceRegistry::clientlist);
        list = theApp.clientlist.get();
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
    queued->ChangeUploadState(US_ONQUEUE);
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
    banned->ChangeUploadState(US_BANNED);
    list->AddBannedIP(OTHER_IP);
    CTestClient* formerlyBanned = Add(PEER_IP, 4665);
    formerlyBanned->ChangeUploadState(US_BANNED);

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

// Each acknowledgement of a TCP check counts once for each request of ours to that node, within its window.
TEST_F(ClientListTest, AFirewallCheckIsAcknowledgedOncePerRequest)
{
    EXPECT_FALSE(list->AcknowledgeKadFirewallCheck(PEER_IP)) << "never asked";
    list->AddKadFirewallCheckIP(PEER_IP);
    list->AddKadFirewallCheckIP(PEER_IP);
    EXPECT_TRUE(list->AcknowledgeKadFirewallCheck(PEER_IP));
    EXPECT_TRUE(list->AcknowledgeKadFirewallCheck(PEER_IP));
    EXPECT_FALSE(list->AcknowledgeKadFirewallCheck(PEER_IP));
    EXPECT_TRUE(list->IsKadFirewallCheckIP(PEER_IP)) << "the answers of the checks still count";
    list->AddKadFirewallCheckIP(OTHER_IP);
    CClock::Advance(CClientList::KAD_IP_KEEP_MS);
    EXPECT_FALSE(list->AcknowledgeKadFirewallCheck(OTHER_IP)) << "too late";
}

// What Kademlia asks of the list makes clients in the matching state, once per peer, never for ourselves.
TEST_F(ClientListTest, KademliaRequestsMakeClientsInTheirStates)
{
    CKadTestClock clock;
    const auto contact = [&](uint32_t networkIP, uint16_t tcpPort, uint8_t hashSeed)
    {
        Kademlia::CKadUInt128 id(0u);
        if (hashSeed)
            id = Kademlia::CKadUInt128(PeerHash(1, 2, hashSeed).data());
        return Kademlia::CContact(clock, id, Kademlia::CKadUInt128(0u), qFromBigEndian(networkIP), 4672, tcpPort, 8,
                                  Kademlia::KadUDPKeyPair{}, false);
    };
    constexpr uint32_t CHECKER = 0x0400007F;
    constexpr uint32_t BUDDY = 0x0500007F;
    constexpr uint32_t SEARCHER = 0x0600007F;

    ASSERT_TRUE(list->AddKadFirewallRequest(contact(CHECKER, 4711, 0x31), 0x03));
    CUpDownClient* checker = list->FindClientByIPAndTCPPort(CHECKER, 4711);
    ASSERT_NE(checker, nullptr);
    EXPECT_EQ(checker->GetKadState(), KS_FWCHECKQUEUED);
    EXPECT_EQ(checker->GetKadPort(), 4672);
    EXPECT_EQ(std::memcmp(checker->GetUserHash(), PeerHash(1, 2, 0x31).data(), 16), 0);
    EXPECT_TRUE(checker->RequestsCryptLayer());
    EXPECT_TRUE(list->IsInKadList(checker));
    EXPECT_FALSE(list->AddKadFirewallRequest(contact(CHECKER, 4711, 0x31), 0)) << "busy with a check already";

    list->RequestBuddy(contact(BUDDY, 4712, 0x32), 0);
    CUpDownClient* buddy = list->FindClientByIPAndTCPPort(BUDDY, 4712);
    ASSERT_NE(buddy, nullptr);
    EXPECT_EQ(buddy->GetKadState(), KS_BUDDYQUEUED);
    list->AddKadFirewallCheckIP(0x0700007F);
    list->RequestBuddy(contact(0x0700007F, 4713, 0x33), 0);
    EXPECT_EQ(list->FindClientByIP(0x0700007F), nullptr) << "a node asked for a firewall check is no buddy";

    const Kademlia::CKadUInt128 buddyID(PeerHash(9, 9, 9).data());
    ASSERT_TRUE(list->IncomingBuddy(contact(SEARCHER, 4714, 0x34), buddyID));
    CUpDownClient* searcher = list->FindClientByIPAndTCPPort(SEARCHER, 4714);
    ASSERT_NE(searcher, nullptr);
    EXPECT_EQ(searcher->GetKadState(), KS_BUDDYINCOMING);
    ASSERT_TRUE(searcher->HasValidBuddyID());
    EXPECT_EQ(std::memcmp(searcher->GetBuddyID(), PeerHash(9, 9, 9).data(), 16), 0);
    EXPECT_FALSE(list->IncomingBuddy(contact(SEARCHER, 4714, 0x34), buddyID)) << "a known client";

    EXPECT_FALSE(list->RequestUDPFirewallCheck(contact(CHECKER, 4800, 0))) << "a client of that address exists";
    ASSERT_TRUE(list->RequestUDPFirewallCheck(contact(0x0800007F, 4800, 0)));
    EXPECT_EQ(list->FindClientByIP(0x0800007F)->GetKadState(), KS_QUEUEDFWCHECKUDP);

    // Our own address and TCP port are never a peer.
    theApp.SetPublicIP(0x0900007F);
    EXPECT_FALSE(list->AddKadFirewallRequest(contact(0x0900007F, uint16_t(thePrefs.GetInt(EPref::Port)), 0), 0));
    EXPECT_FALSE(list->IncomingBuddy(contact(0x0900007F, uint16_t(thePrefs.GetInt(EPref::Port)), 0), buddyID));
    EXPECT_EQ(list->FindClientByIP(0x0900007F), nullptr);
    theApp.SetPublicIP(0);
}
} // namespace

namespace
{
TEST_F(ClientListTest, StatisticsCountTheKnownClientsByKindNetworkAndVersion)
{
    CTestClient* ovrix = Add(PEER_IP, 4662);
    ovrix->SetSoftware(SO_OVRIX, 48000);
    ovrix->SetServerIP(0x01020304);
    ovrix->SetServerPort(4242);
    CTestClient* old = Add(OTHER_IP, 4662);
    old->SetSoftware(SO_OLDOVRIX, 48000);
    old->SetKadPort(4672);
    CTestClient* donkey = Add(0x0300007F, 5000);
    donkey->SetSoftware(SO_EDONKEY, 10300);
    donkey->SetServerIP(0x01020304);
    donkey->SetServerPort(4242);
    donkey->SetKadPort(4672);
    CTestClient* lphant = Add(0x0400007F, 5000);
    lphant->SetSoftware(SO_LPHANT, 1);
    Add(0x0500007F, 5000)->SetSoftware(SO_UNKNOWN, 0);

    ClientListStats stats;
    ClientVersionMaps versions;
    EXPECT_EQ(list->GetStatistics(stats, versions), 5u);
    EXPECT_EQ(stats.ovrix, 2u);
    EXPECT_EQ(stats.edonkey, 1u);
    EXPECT_EQ(stats.daRovezo, 1u);
    EXPECT_EQ(stats.unknownSoftware, 1u);
    EXPECT_EQ(stats.defaultPort, 2u);
    EXPECT_EQ(stats.otherPort, 3u);
    EXPECT_EQ(stats.ed2k, 2u);
    EXPECT_EQ(stats.kad, 2u);
    EXPECT_EQ(stats.ed2kKad, 1u);
    EXPECT_EQ(stats.unknownNetwork, 2u);
    EXPECT_EQ(versions[0], (std::map<uint32_t, uint32_t>{{48000, 2}}));
    EXPECT_EQ(versions[2], (std::map<uint32_t, uint32_t>{{10300, 1}}));
    EXPECT_TRUE(versions[1].empty());
}
} // namespace
