/*
 * Checks how a list of dead sources recognises a source and how long it remembers one. Table rows
 * describe sources as plain values, MakeClient turns them into client objects, one is marked dead
 * and then the same or another one is asked about. The clock is frozen for each test and moves
 * only by Advance, so lifetimes are checked to the millisecond. The list has two modes, global and
 * per download, chosen by Init before the first mark.
 */
#include "../../peers/client/ClientFixture.h"
#include "TestNames.h"
#include "files/queue/DeadSources.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace
{
constexpr uint32_t HIGH_ID = 0x0A00000B; // above 2^24: an address
// Below 2^24 = 16777216 (this is 4660), so it is not an address and identifies a client only
// together with its server.
constexpr uint32_t LOW_ID = 0x00001234;
constexpr uint32_t SERVER = 0x0100A8C0;
constexpr uint32_t OTHER_SERVER = 0x0200A8C0;

// A source as a server, a peer or Kademlia describes it.
struct SSource
{
    // The tables fill these fields by position, so their order matters: {LOW_ID, 4662, SERVER,
    // 4672, 7, false, true} means Kademlia port 4672, hash seed 7, no buddy and a callback.
    uint32_t id = 0;
    uint16_t port = 0;
    uint32_t server = 0;
    uint16_t kadPort = 0;
    uint8_t hashSeed = 0;  // 0: no user hash
    bool buddy = false;    // reached through a Kademlia buddy
    bool callback = false; // offers a direct UDP callback
};

std::unique_ptr<CTestClient> MakeClient(const SSource& source)
{
    auto client = std::make_unique<CTestClient>();
    client->SetUserIDHybrid(source.id);
    client->SetUserPort(source.port);
    client->SetServerIP(source.server);
    client->SetKadPort(source.kadPort);
    // Hash and buddy are set only on demand, so that a case can describe a source which has none
    // to be recognised by.
    if (source.hashSeed != 0)
        client->SetUserHash(PeerHash(1, 2, source.hashSeed).data());
    if (source.buddy)
        client->SetBuddyID(PeerHash(3, 4).data());
    client->SetConnectOptions(source.callback ? 0x08 : 0x00, true);
    return client;
}

struct SMatchCase
{
    const char* name;
    SSource marked;
    SSource asked;
    bool dead;
};

class DeadSourceTest : public ::testing::Test
{
protected:
    void SetUp() override { CClock::Freeze(5000000, 1750000000); }
    void TearDown() override { CClock::Release(); }
};

class DeadSourceMatchTest : public DeadSourceTest, public ::testing::WithParamInterface<SMatchCase>
{
};

TEST_P(DeadSourceMatchTest, AskedSourceIsRefusedOnlyWhenItsKeyMatches)
{
    // The two modes differ in how long an entry lives; which sources match must be the same in
    // both.
    for (const bool global : {true, false})
    {
        SCOPED_TRACE(global ? "global" : "per download");
        CDeadSources list;
        list.Init(global);
        list.MarkDead(*MakeClient(GetParam().marked));
        // A second object is built for the question, so a match can rest only on the values and
        // not on the object's identity.
        EXPECT_EQ(list.IsMarkedDead(*MakeClient(GetParam().asked)), GetParam().dead);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DeadSourceMatchTest,
    ::testing::Values(SMatchCase{"HighIdSamePort", {HIGH_ID, 4662, SERVER}, {HIGH_ID, 4662, OTHER_SERVER}, true},
                      SMatchCase{"HighIdOtherPort", {HIGH_ID, 4662}, {HIGH_ID, 4663}, false},
                      SMatchCase{"HighIdSameKadPort", {HIGH_ID, 0, 0, 4672}, {HIGH_ID, 4663, 0, 4672}, true},
                      SMatchCase{"OtherHighId", {HIGH_ID, 4662}, {HIGH_ID + 1, 4662}, false},
                      SMatchCase{"LowIdSameServer", {LOW_ID, 4662, SERVER}, {LOW_ID, 4662, SERVER}, true},
                      SMatchCase{"LowIdOtherServer", {LOW_ID, 4662, SERVER}, {LOW_ID, 4662, OTHER_SERVER}, false},
                      // The same peer behind another server is still known by its hash when it can be called back.
                      SMatchCase{"LowIdOtherServerSameHash",
                                 {LOW_ID, 4662, SERVER, 4672, 7, false, true},
                                 {LOW_ID, 4662, OTHER_SERVER, 4672, 7, false, true},
                                 true},
                      // A firewalled Kademlia source has no server: only its hash names it, stored for a buddy.
                      SMatchCase{"KadFirewalledByHash", {1, 4662, 0, 0, 9, true}, {1, 4662, 0, 0, 9, true}, true},
                      SMatchCase{"KadFirewalledOtherHash", {1, 4662, 0, 0, 9, true}, {1, 4662, 0, 0, 8, true}, false},
                      SMatchCase{"KadFirewalledWithoutBuddyIsNotKept", {1, 4662, 0, 0, 9}, {1, 4662, 0, 0, 9}, false},
                      // Ports of 0 match nothing; the hash rule alone remains.
                      SMatchCase{"NoPorts", {HIGH_ID, 0, 0, 0, 5}, {HIGH_ID, 0, 0, 0, 5}, false}),
    ByCaseName());

struct SExpiryCase
{
    const char* name;
    bool global;
    SSource source;
    uint32_t lifetime;
};

class DeadSourceExpiryTest : public DeadSourceTest, public ::testing::WithParamInterface<SExpiryCase>
{
};

TEST_P(DeadSourceExpiryTest, EntryHoldsForItsTime)
{
    const SExpiryCase& c = GetParam();
    CDeadSources list;
    list.Init(c.global);
    const auto client = MakeClient(c.source);
    list.MarkDead(*client);
    // With a lifetime of 900000 the entry still holds after 899999 ms and is over at exactly
    // 900000.
    CClock::Advance(c.lifetime - 1);
    EXPECT_TRUE(list.IsMarkedDead(*client));
    CClock::Advance(1);
    EXPECT_FALSE(list.IsMarkedDead(*client));
    // Marking again starts its time anew.
    list.MarkDead(*client);
    EXPECT_TRUE(list.IsMarkedDead(*client));
    // The new mark takes the place of the expired entry, which was still stored, instead of
    // standing beside it.
    EXPECT_EQ(list.GetCount(), 1u);
}

// Lifetimes are in milliseconds: the global list keeps a high id for 15 minutes and a low id for
// 30, a download's own list keeps both for 45.
INSTANTIATE_TEST_SUITE_P(Lifetimes, DeadSourceExpiryTest,
                         ::testing::Values(SExpiryCase{"GlobalHighId", true, {HIGH_ID, 4662}, 900000},
                                           SExpiryCase{"GlobalLowId", true, {LOW_ID, 4662, SERVER}, 1800000},
                                           SExpiryCase{"DownloadHighId", false, {HIGH_ID, 4662}, 2700000},
                                           SExpiryCase{"DownloadLowId", false, {LOW_ID, 4662, SERVER}, 2700000}),
                         ByCaseName());

TEST_F(DeadSourceTest, ExpiredEntriesGoOnlyWithAMarkAfterAnHour)
{
    CDeadSources list;
    list.Init(true);
    list.MarkDead(*MakeClient({HIGH_ID, 4662}));
    list.MarkDead(*MakeClient({HIGH_ID + 1, 4662}));
    CClock::Advance(3600000);
    // Asking never removes anything, and a mark within the hour leaves the expired entries.
    EXPECT_FALSE(list.IsMarkedDead(*MakeClient({HIGH_ID, 4662})));
    // The first two entries ran out after 900000 ms, yet at exactly 3600000 ms this mark only adds
    // a third.
    list.MarkDead(*MakeClient({HIGH_ID + 2, 4662}));
    EXPECT_EQ(list.GetCount(), 3u);
    CClock::Advance(1);
    // One millisecond later a mark does clear the two expired entries. The third, 1 ms old, and
    // the new fourth remain.
    list.MarkDead(*MakeClient({HIGH_ID + 3, 4662}));
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_TRUE(list.IsMarkedDead(*MakeClient({HIGH_ID + 2, 4662})));
}
} // namespace
