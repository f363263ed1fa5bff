#include "kademlia/sim/KadSimulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

namespace
{
using namespace Kademlia;

// Joins nodes at a steady rate, as users come online.
void Join(CKadSimNetwork& net, uint32_t count, uint32_t perSecond, std::vector<uint32_t>& joinedAt, uint32_t& now)
{
    uint32_t joined = 0;
    while (joined < count)
    {
        for (uint32_t i = 0; i < perSecond && joined < count; ++i, ++joined)
        {
            net.AddNode();
            joinedAt.push_back(now);
        }
        net.Run(1);
        ++now;
    }
}

void Report(const char* what, const SKadSimFigures& f, const CKadSimNetwork& net)
{
    std::cout << what << ": " << f.alive << " nodes, " << f.goodLookups << "/" << f.lookups
              << " lookups with >= 8 of the 10 nearest (average " << f.averageHits << "), contacts average "
              << f.averageContacts << " (" << f.minContacts << ".." << f.maxContacts << "), size estimates "
              << f.medianTableEstimate << " (table) " << f.medianDistanceEstimate << " (lookups), publish-ready "
              << f.publishReady << "/" << f.publishCandidates << ", routing requests per lookup "
              << f.datagramsPerLookup << ", datagrams " << net.Stats().sent << " (lost " << net.Stats().lost << ", NAT "
              << net.Stats().natDropped << ")\n";
}

void ExpectHealthy(const SKadSimFigures& f, uint32_t trueSize)
{
    EXPECT_GE(f.goodLookups * 100, f.lookups * 95) << "lookups that found at least 8 of the true 10 nearest";
    // About ten per halving of the distance; the four top levels always split, which adds up to 16 bins of far
    // contacts in a network this small.
    const double expectedContacts = 10.0 * std::log2(double(trueSize));
    EXPECT_GE(f.averageContacts, expectedContacts / 2);
    EXPECT_LE(f.averageContacts, expectedContacts * 2.5);
    EXPECT_GE(f.medianTableEstimate, trueSize / 2);
    EXPECT_LE(f.medianTableEstimate, trueSize * 2);
    if (f.medianDistanceEstimate != 0)
    {
        EXPECT_GE(f.medianDistanceEstimate, trueSize / 2);
        EXPECT_LE(f.medianDistanceEstimate, trueSize * 2);
    }
    EXPECT_EQ(f.publishReady, f.publishCandidates) << "every node that ran its self lookup may publish";
}

// The lookups, the tables and the size estimates of a network that grew, settled, and then lost a fifth of its
// nodes to as many newcomers; every datagram through the nodes' real listeners, over a bus that delays, loses
// and, for a tenth of the nodes, filters like a NAT.
TEST(KadSimulation, LookupsFindTheNearestNodesBeforeAndAfterChurn)
{
    // 400 nodes keep the run under a minute with the sanitizers; the benchmark runs 1,000 for a simulated hour.
    constexpr uint32_t NODES = 400;
    CKadSimNetwork::SConfig config;
    config.seed = 20261227;
    config.loss = 0.02;
    config.natShare = 0.1;
    CKadSimNetwork net(config);
    std::vector<uint32_t> joinedAt;
    uint32_t now = 0;
    Join(net, NODES, 20, joinedAt, now);
    net.Run(1800);
    now += 1800;
    SKadSimFigures before = MeasureKadSim(net, 20, 10, 300, joinedAt, now);
    now += 50;
    Report("settled", before, net);
    ExpectHealthy(before, NODES);

    // A fifth leaves without a word, as many new nodes join.
    for (uint32_t left = 0; left < NODES / 5;)
    {
        const uint32_t index =
            std::uniform_int_distribution<uint32_t>(0, uint32_t(net.Nodes().size()) - 1)(net.Random());
        if (!net.Nodes()[index].alive)
            continue;
        net.KillNode(index);
        ++left;
    }
    Join(net, NODES / 5, 20, joinedAt, now);
    net.Run(900);
    now += 900;
    SKadSimFigures after = MeasureKadSim(net, 20, 10, 300, joinedAt, now);
    Report("after churn", after, net);
    ExpectHealthy(after, NODES);
    for (const auto& [text, count] : net.Stats().refusals)
        std::cout << count << " x " << text << "\n";
    // The client side keeps the time of each check it asked for, so every answer to one is taken.
    EXPECT_EQ(net.Stats().refusals.count("Received unrequested firewall response packet in "
                                         "Kademlia::CKademliaUDPListener::Process_KADEMLIA_FIREWALLED_RES"),
              0u);
}

// One seed, one run: two networks built alike send the same datagrams and hold the same tables.
TEST(KadSimulation, ARunRepeatsWithItsSeed)
{
    const auto run = []
    {
        CKadSimNetwork::SConfig config;
        config.seed = 7;
        config.loss = 0.05;
        config.natShare = 0.2;
        CKadSimNetwork net(config);
        std::vector<uint32_t> joinedAt;
        uint32_t now = 0;
        Join(net, 40, 10, joinedAt, now);
        net.Run(400);
        std::vector<uint64_t> figures{net.Stats().sent, net.Stats().lost, net.Stats().natDropped};
        for (CKadSimNetwork::SNode& node : net.Nodes())
            figures.push_back(node.Engine().GetRoutingZone()->GetNumContacts());
        return figures;
    };
    const std::vector<uint64_t> first = run();
    EXPECT_EQ(run(), first);
    EXPECT_GT(first[0], 1000u);
}
} // namespace

namespace
{
// A hundred programs started together from five contacts each search a keyword each, three times over, as the
// lab of real programs does: a keyword lookup takes two contacts from each answer and asks one more node every
// three seconds, so in a network this small it reaches the nearest ten only when its own table and the answers
// name them. Both right at the join (four fifths of the network in each table, a third of it not yet greeted) and
// right after every program restarted at once (nothing in a table heard from, so answers name nobody) the lookups
// fall short; a few minutes on, the tables hold what a live network's hold, and the lookups must reach the goal.
TEST(KadSimulation, KeywordLookupsOfAHundredNodesStartedTogetherReachTheNearestOnceTheTablesSettled)
{
    constexpr uint32_t NODES = 100;
    constexpr uint32_t SETTLE_S = 600;
    for (const bool restart : {false, true})
    {
        SCOPED_TRACE(restart ? "restarted from the saved tables" : "from the join");
        CKadSimNetwork::SConfig config;
        config.seed = 4242;
        // No node of so small a network lies near a keyword's hash.
        config.filterBadIPs = false;
        CKadSimNetwork net(config);
        net.StartTogether(NODES);
        for (uint32_t s = 0; s < 1800 && MeasureKadSimTables(net).contacts < 0.8 * (NODES - 1); s += 5)
            net.Run(5);
        ASSERT_GE(MeasureKadSimTables(net).contacts, 0.8 * (NODES - 1)) << "the join";
        if (restart)
            net.RestartAllVerified();
        net.Run(SETTLE_S);
        const SKadSimTables tables = MeasureKadSimTables(net);
        const SKadSimKeywordFigures lookups = MeasureKadSimKeywordLookups(net, 3);
        std::cout << (restart ? "restarted" : "joined") << ", " << SETTLE_S << " s on: contacts " << tables.contacts
                  << " (verified " << tables.verified << ", heard from " << tables.answerable << "); lookups "
                  << lookups.good << "/" << lookups.lookups << " with >= 8 of the 10 nearest, "
                  << lookups.averageHits << " on average\n";
        EXPECT_EQ(lookups.lookups, NODES * 3);
        EXPECT_GE(lookups.good * 100, lookups.lookups * 95);
        // A lookup that asks more slowly or drops nodes an answer names loses the last ranks first: the share
        // above may hold while the average falls towards eight.
        EXPECT_GE(lookups.averageHits, 9.0);
    }
}
} // namespace
