#include "kademlia/KadStartedNode.h"
#include "kademlia/routing/Contact.h"
#include "kademlia/routing/RoutingZone.h"
#include "kademlia/search/Search.h"
#include "kademlia/search/SearchManager.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{
using namespace Kademlia;

// The engine's once-a-second work as the one clock drives it, read through the engine's own state.
class KadEngineSchedule : public ::testing::Test, public KadStartedNode
{
protected:
    KadEngineSchedule() { node->GetUDPFirewallTester().Connected(); }

    // The seconds (since the start) at which a plain node lookup, the random lookup of a zone's big timer, began.
    std::vector<time_t> RandomLookupsUntil(time_t until, time_t contactUntil)
    {
        std::vector<time_t> started;
        std::set<CKadUInt128> seen;
        for (time_t second = 1; second <= until; ++second)
        {
            if (second <= contactUntil)
                engine.GetPrefs()->SetLastContact();
            Tick();
            TakeSent();
            for (const auto& [target, search] : engine.GetSearchManager().GetSearches())
                if (search->GetSearchType() == CSearch::NODE && seen.insert(target).second)
                    started.push_back(second);
        }
        return started;
    }
};

// Each leaf refreshes itself by a random lookup on its big timer, ten seconds after it was made and then hourly,
// and never two within ten seconds; a node that heard nothing for 900 seconds refreshes again at once.
TEST_F(KadEngineSchedule, BigTimerSlotAndTheSilenceRule)
{
    for (uint32_t k = 1; k <= 150; ++k)
    {
        CKadUInt128 id;
        id.SetValueRandom();
        AddContact(id, k);
    }
    const std::vector<time_t> heard = RandomLookupsUntil(1000, 1000);
    ASSERT_GE(heard.size(), 3u) << "several leaves refresh";
    EXPECT_GE(heard.front(), 10);
    for (size_t i = 1; i < heard.size(); ++i)
        EXPECT_GE(heard[i] - heard[i - 1], 10) << i;
    EXPECT_LT(heard.back(), 900) << "every leaf waits an hour for its next turn while the node hears from others";

    // From now on nothing is heard: more than 900 seconds after the last contact the refreshes come back, one per
    // slot, long before the hour is up.
    const std::vector<time_t> silent = RandomLookupsUntil(1000, 0);
    ASSERT_GE(silent.size(), 2u);
    EXPECT_EQ(silent.front(), 900) << "the last contact came one second before this part began";
    for (size_t i = 1; i < silent.size(); ++i)
        EXPECT_GE(silent[i] - silent[i - 1], 10) << i;
}

// Unconnected, the node works through its bootstrap list: every 2 seconds while its table is empty, otherwise
// only after more than 15 seconds.
TEST_F(KadEngineSchedule, BootstrapPacing)
{
    for (uint32_t k = 1; k <= 5; ++k)
    {
        CKadUInt128 id;
        id.SetValueRandom();
        engine.GetBootstrapList().push_back(std::make_unique<CContact>(context->clock, id, ownID, 0x50000001 + (k << 8),
                                                                       4672, 4662, 8, KadUDPKeyPair{}, false));
    }
    const auto bootstrapSeconds = [&](int seconds)
    {
        std::vector<int> at;
        for (int second = 1; second <= seconds; ++second)
        {
            Tick();
            if (!TakeSent(KADEMLIA2_BOOTSTRAP_REQ).empty())
                at.push_back(second);
        }
        return at;
    };
    EXPECT_EQ(bootstrapSeconds(6), (std::vector<int>{1, 3, 5}));

    CKadUInt128 id;
    id.SetValueRandom();
    ASSERT_NE(AddContact(id, 1), nullptr);
    EXPECT_EQ(bootstrapSeconds(40), (std::vector<int>{15, 31})) << "counted from second 7; the last went at 5";
    EXPECT_TRUE(engine.GetBootstrapList().empty());
    EXPECT_TRUE(bootstrapSeconds(20).empty());
}

// A node heard from counts as connected for 1200 seconds; then the connection counts as lost.
TEST_F(KadEngineSchedule, ConnectionIsLostAfterTwentyMinutesOfSilence)
{
    engine.GetPrefs()->SetLastContact();
    Tick(1199);
    EXPECT_TRUE(engine.IsConnected());
    EXPECT_FALSE(engine.GetPrefs()->HasLostConnection());
    Tick();
    EXPECT_FALSE(engine.IsConnected());
    EXPECT_TRUE(engine.GetPrefs()->HasLostConnection());
}
} // namespace
