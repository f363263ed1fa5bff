#include "kademlia/KadStartedNode.h"
#include "kademlia/routing/Contact.h"
#include "kademlia/routing/RoutingBin.h"
#include "kademlia/routing/RoutingZone.h"
#include "kademlia/search/Search.h"
#include "kademlia/search/SearchManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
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

    void AddRandomContacts(uint32_t count)
    {
        for (uint32_t k = 1; k <= count; ++k)
        {
            CKadUInt128 id;
            id.SetValueRandom();
            AddContact(id, k);
        }
    }

    static int Leaves(const CRoutingZone& zone)
    {
        return zone.IsLeaf() ? 1 : Leaves(*zone.GetSubZone(0)) + Leaves(*zone.GetSubZone(1));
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

// Sibling leaves that thinned out merge on the consolidation, which comes 45 minutes after the start and then every
// 45 minutes. The contacts stop answering at once: the small timers drop them within minutes, and the leaves they
// leave empty stay until the consolidation.
TEST_F(KadEngineSchedule, ThinnedOutZonesMergeOnTheConsolidationOnly)
{
    const CRoutingZone& root = *engine.GetRoutingZone();
    const time_t start = context->clock.time;
    const auto tickUntil = [&](time_t sinceStart) { Tick(int(start + sinceStart - context->clock.time)); };
    const auto splitAndFallSilent = [&]
    {
        AddRandomContacts(150);
        // Each unanswered check lowers a contact one type, at most every ten seconds; the last type drops it two
        // minutes later, so none goes while this runs.
        for (int check = 0; check <= CContact::TYPE_DROPPING; ++check)
        {
            Tick(10);
            for (CContact* contact : added)
                contact->CheckingType();
        }
        added.clear();
        return Leaves(root);
    };
    const int split = splitAndFallSilent();
    ASSERT_GT(split, 4);
    tickUntil(2699);
    EXPECT_EQ(root.GetNumContacts(), 0u) << "the contacts that stopped answering are gone";
    EXPECT_EQ(Leaves(root), split) << "no merge before the consolidation is due";
    Tick();
    const int merged = Leaves(root);
    EXPECT_LT(merged, split);

    const int splitAgain = splitAndFallSilent();
    ASSERT_GT(splitAgain, merged);
    tickUntil(2 * 2700 - 1);
    EXPECT_EQ(Leaves(root), splitAgain);
    Tick();
    EXPECT_LT(Leaves(root), splitAgain);
}

// The firewall is checked again every hour, and a minute before each check the router's mappings are renewed so
// that the check finds them in place.
TEST_F(KadEngineSchedule, FirewallRecheckEveryHourWithTheMappingsAMinuteBefore)
{
    const time_t start = context->clock.time;
    const auto finishCheck = [&]
    {
        for (int i = 0; i < 4; ++i)
            engine.GetPrefs()->IncRecheckIP();
        ASSERT_FALSE(engine.GetPrefs()->GetRecheckIP());
    };
    std::vector<time_t> checks;
    finishCheck();
    for (int second = 1; second <= 2 * 3600; ++second)
    {
        Tick();
        TakeSent();
        if (engine.GetPrefs()->GetRecheckIP())
        {
            checks.push_back(context->clock.time - start);
            finishCheck();
        }
    }
    EXPECT_EQ(checks, (std::vector<time_t>{3600, 7200}));
    std::vector<time_t> mappings;
    for (const time_t at : context->upnpRechecks)
        mappings.push_back(at - start);
    EXPECT_EQ(mappings, (std::vector<time_t>{3540, 7140}));
}

// A leaf near the root (above level 4) counts on a full bin for each zone of its level; a deeper one scales what
// the zone three levels up holds by its depth: the deeper the leaf, the more nodes each contact stands for.
TEST_F(KadEngineSchedule, UserEstimateOfALeafByItsDepth)
{
    AddRandomContacts(300);
    std::vector<std::pair<const CRoutingZone*, const CRoutingZone*>> deep; // leaf, the zone three levels up
    std::vector<const CRoutingZone*> path;
    const std::function<void(const CRoutingZone&)> walk = [&](const CRoutingZone& zone)
    {
        path.push_back(&zone);
        if (zone.IsLeaf())
        {
            if (zone.GetLevel() < CRoutingZone::NEAR_LEVEL)
                EXPECT_EQ(zone.EstimateCount(), (1u << zone.GetLevel()) * CRoutingBin::K) << zone.GetLevel();
            else
                deep.emplace_back(&zone, path[path.size() - 4]);
        }
        else
        {
            walk(*zone.GetSubZone(0));
            walk(*zone.GetSubZone(1));
        }
        path.pop_back();
    };
    walk(*engine.GetRoutingZone());
    ASSERT_GE(deep.size(), 2u);
    EXPECT_EQ(engine.GetRoutingZone()->EstimateCount(), 0u) << "an inner zone estimates nothing";
    // Per contact of the zone three up, the estimate doubles with each level.
    for (const auto& [leaf, top] : deep)
    {
        const double perContact =
            double(leaf->EstimateCount()) / top->GetNumContacts() / std::ldexp(1.0, int(leaf->GetLevel()));
        const double first = double(deep.front().first->EstimateCount()) / deep.front().second->GetNumContacts() /
                             std::ldexp(1.0, int(deep.front().first->GetLevel()));
        EXPECT_NEAR(perContact, first, first * 0.01) << leaf->GetLevel();
        EXPECT_GT(leaf->EstimateCount(), top->GetNumContacts()) << leaf->GetLevel();
    }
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
