/*
 * Checks the upload score of a waiting peer and the number of slots that follows from the upload
 * limit. The fixture shares one file and holds one credit record; Waiting ties a new peer to both,
 * starts the wait on the record and moves the test clock on, and then GetScore is read. Since the
 * peers of a test share the record, a new wait replaces the one before, so a peer must be judged
 * before the next is made.
 */
#include "ClientFixture.h"
#include "TestServices.h"
#include "core/registry/ServiceRegistry.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/shared/SharedFileIndex.h"
#include "peers/credits/ClientCredits.h"
#include "peers/credits/ClientCreditsList.h"
#include "peers/friends/Friend.h"
#include "peers/friends/FriendRegistry.h"
#include "peers/list/ClientList.h"
#include "peers/upload/UploadQueue.h"

#include <QTemporaryDir>

#include <memory>

namespace
{
constexpr uint32_t HIGH_ID = 0x0100007F;
constexpr uint32_t LOW_ID = 0x00001234;

// A peer that asks for one file: the identity, credits and capabilities the score reads are set directly.
class CAskingPeer final : public CUpDownClient
{
public:
    CAskingPeer(CClientCredits* record, uint32_t id) : CUpDownClient(nullptr, 4662, id, 0, 0, true)
    {
        credits = record;
        const QString name = QStringLiteral("asking peer");
        // A peer without a name scores 0, so the other factors could not be measured without this.
        SetUserName(&name);
        SetIP(PEER_IP);
        // Above 25, the highest version the table expects to be halved.
        extendedVersion = 30;
    }
    void SetExtendedVersion(uint8_t version) { extendedVersion = version; }
    void SetCommunity() { communityMember = true; }
};

class UploadScoreTest : public ClientTest
{
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // With credits off, the score is the seconds waited times the priority factor, so the
        // expected numbers stay simple: 600 x 0.7 = 420.
        thePrefs.SetValue(EPref::UseCreditSystem, 0);
        // The shared files are built on this store, so it is made before them and released after
        // them in TearDown.
        store = std::make_unique<CKnownFilesStore>(dir.path());
        services.Make(&CServiceRegistry::sharedfiles, *store, SharedFolderSettings{});
        services.Make(&CServiceRegistry::clientcredits, dir.path());
        const uint8_t hash[16] = {0x10, 0x20, 0x30};
        file.SetFileHash(hash);
        file.SetFileSize(1000000);
        file.SetAutoUpPriority(false);
        file.SetUpPriority(PR_NORMAL);
        ASSERT_TRUE(theApp.sharedfiles->AddFile(&file));
        const uint8_t user[16] = {7, 7, 7};
        record = theApp.clientcredits->GetCredit(user);
        ASSERT_NE(record, nullptr);
    }
    // Runs after the test body has destroyed its peers, which still point to the file and the
    // record. Only one test makes the friend and client lists, yet Remove is called for them every
    // time.
    void TearDown() override
    {
        services.Remove(&CServiceRegistry::friendlist);
        services.Remove(&CServiceRegistry::clientlist);
        services.Remove(&CServiceRegistry::sharedfiles);
        services.Remove(&CServiceRegistry::clientcredits);
        store.reset();
        ClientTest::TearDown();
    }

    // A peer that has waited the given seconds for the shared file.
    std::unique_ptr<CAskingPeer> Waiting(uint32_t seconds, uint32_t id = HIGH_ID)
    {
        auto peer = std::make_unique<CAskingPeer>(record, id);
        peer->SetUploadFile(&file);
        record->SetSecWaitStartTime(PEER_IP);
        // Widened before multiplying: in 32 bits the product would wrap from 4294968 seconds on.
        CClock::Advance(uint64_t(seconds) * 1000);
        return peer;
    }

    QTemporaryDir dir;
    std::unique_ptr<CKnownFilesStore> store;
    CKnownFile file;
    CClientCredits* record = nullptr;
};

// The factors are 0.2 for very low, 0.7 for normal and 1.8 for release priority, so 600 s give
// 120, 420 and 1080. An old extended version halves the result, the base score included.
TEST_F(UploadScoreTest, SecondsWaitedWeightedByPriorityAndProtocol)
{
    struct
    {
        const char* what;
        uint8_t priority;
        uint8_t extendedVersion;
        bool baseOnly;
        uint32_t score;
    } const cases[] = {
        {"normal priority", PR_NORMAL, 30, false, 420},
        {"release priority", PR_VERYHIGH, 30, false, 1080},
        {"very low priority", PR_VERYLOW, 30, false, 120},
        {"extended version 20 is halved", PR_NORMAL, 20, false, 210},
        {"extended version 25 is halved", PR_NORMAL, 25, false, 210},
        {"extended version 26 is not", PR_NORMAL, 26, false, 420},
        {"base only", PR_NORMAL, 30, true, 100},
        {"base only, halved", PR_NORMAL, 20, true, 50},
    };
    for (const auto& c : cases)
    {
        file.SetUpPriority(c.priority);
        std::unique_ptr<CAskingPeer> peer = Waiting(600);
        peer->SetExtendedVersion(c.extendedVersion);
        EXPECT_EQ(peer->GetScore(false, false, c.baseOnly), c.score) << c.what;
    }
}

TEST_F(UploadScoreTest, WhatScoresNothingOrTheTop)
{
    std::unique_ptr<CAskingPeer> low = Waiting(600, LOW_ID);
    // With true, a low id has to be connected to score at all; with false the same peer gets its
    // full 420.
    EXPECT_EQ(low->GetScore(true), 0u) << "a low id without a connection is unreachable";
    EXPECT_EQ(low->GetScore(false), 420u);

    // One second of waiting is worth next to nothing, so the top score can only come from the
    // community flag.
    std::unique_ptr<CAskingPeer> member = Waiting(1);
    member->SetCommunity();
    EXPECT_EQ(member->GetScore(false), 0x0FFFFFFFu);

    std::unique_ptr<CAskingPeer> nameless = Waiting(600);
    nameless->SetUserName(nullptr);
    EXPECT_EQ(nameless->GetScore(false), 0u);

    std::unique_ptr<CAskingPeer> unshared = Waiting(600);
    unshared->SetUploadFile(nullptr);
    EXPECT_EQ(unshared->GetScore(false), 0u);
    EXPECT_EQ(unshared->GetFilePriorityFactor(), 0);
}

// A friend given a slot goes before everybody, but only with a high id.
TEST_F(UploadScoreTest, AFriendSlotScoresTheTop)
{
    services.Make(&CServiceRegistry::clientlist);
    services.Make(&CServiceRegistry::friendlist, dir.path());
    struct
    {
        const char* what;
        uint32_t id;
        bool slot;
        uint32_t score;
    } const cases[] = {
        {"friend slot, high id", HIGH_ID, true, 0x0FFFFFFF},
        {"friend without slot", HIGH_ID, false, 420},
        {"friend slot, low id", LOW_ID, true, 420},
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<CAskingPeer> peer = Waiting(600, c.id);
        // A low id is taken as a friend only by its hash.
        const uint8_t user[16] = {7, 7, 7, 7};
        peer->SetUserHash(user);
        // The list is handed a bare pointer, so RemoveClient has to come before the peer is
        // destroyed at the end of the round.
        theApp.clientlist->AddClient(peer.get());
        ASSERT_TRUE(theApp.friendlist->AddFriendFromClient(*peer)) << c.what;
        CFriend* pal = peer->GetFriend();
        ASSERT_NE(pal, nullptr);
        pal->SetFriendSlot(c.slot);
        EXPECT_EQ(pal->HasFriendSlot(), c.slot) << c.what;
        EXPECT_EQ(peer->GetScore(false), c.score) << c.what;
        // Removed from the friends, the peer keeps no slot.
        theApp.friendlist->RemoveFriend(pal);
        EXPECT_FALSE(peer->IsFriend());
        EXPECT_FALSE(peer->GetFriendSlot());
        EXPECT_EQ(peer->GetScore(false), 420u) << c.what;
        theApp.clientlist->RemoveClient(peer.get());
    }
}

TEST_F(UploadScoreTest, AnUploadingPeerKeepsABonusThatShrinksAfterFifteenMinutes)
{
    // 600 s waited before the slot, normal priority: (600 + 1800) x 0.7, later (600 + 900) x 0.7.
    std::unique_ptr<CAskingPeer> peer = Waiting(600);
    peer->ChangeUploadState(US_TRANSFERRING);
    // From here the wait stands still at 600 s, and only the bonus depends on how long the session
    // has lasted.
    peer->BeginUploadSession();
    EXPECT_EQ(peer->GetScore(false, true), 1680u);
    CClock::Advance(900000);
    EXPECT_EQ(peer->GetScore(false, true), 1680u);
    // At exactly 15 minutes the larger bonus still holds; one millisecond later it has dropped.
    CClock::Advance(1);
    EXPECT_EQ(peer->GetScore(false, true), 1050u);
}

// The slot count the upload setting asks for, with nothing measured yet.
TEST(UploadQueueSlots, WantedSlotsAndTheSlotCeilingFollowTheUploadLimit)
{
    // This test has no fixture and the preferences are shared with other tests, so it starts from
    // the defaults and restores them at the end.
    CPreferenceStore::SetDefaults();
    CUploadQueue queue;
    struct
    {
        // In KB/s. The pairs 3 and 4, 7 and 8, 12 and 13 lie on both sides of a step, where the
        // wanted slots go from 1 to 2, 2 to 3 and 3 to 6.
        int64_t maxUpload;
        uint32_t wanted;
    } const cases[] = {{1, 1}, {3, 1}, {4, 2}, {7, 2}, {8, 3}, {12, 3}, {13, 6}, {20, 9}, {100, 49}};
    for (const auto& c : cases)
    {
        thePrefs.SetValue(EPref::MaxUpload, qlonglong(c.maxUpload));
        EXPECT_EQ(queue.GetWantedSlotCount(), c.wanted) << c.maxUpload << " KB/s";
    }
    // At 10 KB/s the ceiling falls between 3 and 4 slots; 0 and 250 try the far ends.
    thePrefs.SetValue(EPref::MaxUpload, 10);
    EXPECT_TRUE(queue.IsBelowSlotLimit(0));
    EXPECT_TRUE(queue.IsBelowSlotLimit(3));
    EXPECT_FALSE(queue.IsBelowSlotLimit(4)) << "nothing measured: the rate holds no fourth slot";
    EXPECT_FALSE(queue.IsBelowSlotLimit(250));
    // Room for a slot is not enough: this queue is empty, so there is no peer to give it to.
    EXPECT_FALSE(queue.CanAddUploadSlot()) << "nobody waits";
    CPreferenceStore::SetDefaults();
}
} // namespace
