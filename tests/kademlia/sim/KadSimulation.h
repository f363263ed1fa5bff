#pragma once

#include "kademlia/sim/KadSimNetwork.h"
#include "kademlia/search/Search.h"

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

// What a simulated network shows of its lookups, its tables and its size estimates at one moment.
struct SKadSimFigures
{
    uint32_t alive = 0;
    uint32_t lookups = 0;
    // Lookups whose ten nearest known nodes hold at least 8 of the true ten.
    uint32_t goodLookups = 0;
    double averageHits = 0;
    double averageContacts = 0;
    uint32_t minContacts = 0;
    uint32_t maxContacts = 0;
    // Medians over the nodes: the estimate from the routing table, and from lookup distances (nodes with samples).
    uint32_t medianTableEstimate = 0;
    uint32_t medianDistanceEstimate = 0;
    uint32_t publishReady = 0;
    uint32_t publishCandidates = 0;
    uint64_t datagramsPerLookup = 0;
};

// Starts complete node lookups for random targets from random running nodes, runs the network until they ended,
// and compares the nearest nodes that answered each lookup with the true nearest by XOR; then reads the tables and
// the
// estimates of every running node. Nodes that ran less than the time of a self lookup do not count for publishing.
inline SKadSimFigures MeasureKadSim(CKadSimNetwork& net, uint32_t searchers, uint32_t lookupsEach,
                                    uint32_t minAgeForPublish, const std::vector<uint32_t>& joinedAt,
                                    uint32_t nowSecond)
{
    using namespace Kademlia;
    struct SLookup
    {
        uint32_t node;
        CKadUInt128 target;
        std::set<CKadUInt128> answered;
    };
    std::vector<uint32_t> alive;
    for (uint32_t i = 0; i < net.Nodes().size(); ++i)
        if (net.Nodes()[i].alive)
            alive.push_back(i);
    std::vector<SLookup> lookups;
    for (uint32_t s = 0; s < searchers; ++s)
    {
        const uint32_t node = alive[std::uniform_int_distribution<size_t>(0, alive.size() - 1)(net.Random())];
        for (uint32_t l = 0; l < lookupsEach; ++l)
        {
            SLookup lookup{node, net.RandomID(), {}};
            if (net.Nodes()[node].Engine().GetSearchManager().FindNode(lookup.target, true))
                lookups.push_back(lookup);
        }
    }
    const uint64_t sentBefore = net.Stats().sentByOpcode.count(0x21) ? net.Stats().sentByOpcode.at(0x21) : 0;
    const auto snapshot = [&]
    {
        for (SLookup& lookup : lookups)
        {
            const CSearch* search = net.Nodes()[lookup.node].Engine().GetSearchManager().GetSearch(lookup.target);
            if (!search)
                continue;
            for (const auto& [distance, contact] : search->GetResponded())
                lookup.answered.insert(contact->GetClientID());
        }
    };
    net.Run(50, snapshot);
    const uint64_t sentAfter = net.Stats().sentByOpcode.count(0x21) ? net.Stats().sentByOpcode.at(0x21) : 0;

    SKadSimFigures figures;
    figures.lookups = uint32_t(lookups.size());
    uint64_t hitSum = 0;
    for (const SLookup& lookup : lookups)
    {
        // A lookup found a node only when that node answered it.
        std::map<CKadUInt128, CKadUInt128> known;
        for (const CKadUInt128& id : lookup.answered)
        {
            CKadUInt128 distance(id);
            distance.Xor(lookup.target);
            known.emplace(distance, id);
        }
        std::set<CKadUInt128> nearestKnown;
        for (const auto& [distance, id] : known)
            if (nearestKnown.size() < 10)
                nearestKnown.insert(id);
        uint32_t hits = 0;
        for (const CKadUInt128& id : net.TrueClosest(lookup.target, lookup.node, 10))
            hits += nearestKnown.count(id) ? 1 : 0;
        hitSum += hits;
        if (hits >= 8)
            ++figures.goodLookups;
    }
    figures.averageHits = lookups.empty() ? 0 : double(hitSum) / double(lookups.size());
    // Lookups of the zones' timers and self lookups ran meanwhile too; this counts all routing requests.
    figures.datagramsPerLookup = lookups.empty() ? 0 : (sentAfter - sentBefore) / lookups.size();

    std::vector<uint32_t> tableEstimates;
    std::vector<uint32_t> distanceEstimates;
    uint64_t contactSum = 0;
    figures.minContacts = UINT32_MAX;
    for (uint32_t i = 0; i < net.Nodes().size(); ++i)
    {
        CKadSimNetwork::SNode& node = net.Nodes()[i];
        if (!node.alive)
            continue;
        ++figures.alive;
        const uint32_t contacts = node.Engine().GetRoutingZone()->GetNumContacts();
        contactSum += contacts;
        figures.minContacts = std::min(figures.minContacts, contacts);
        figures.maxContacts = std::max(figures.maxContacts, contacts);
        tableEstimates.push_back(node.Engine().GetKadUsers(false));
        if (const uint32_t byDistance = node.Engine().CalculateKadUsersNew())
            distanceEstimates.push_back(byDistance);
        if (nowSecond - joinedAt[i] >= minAgeForPublish)
        {
            ++figures.publishCandidates;
            figures.publishReady += node.Engine().GetPublish() ? 1 : 0;
        }
    }
    figures.averageContacts = figures.alive ? double(contactSum) / figures.alive : 0;
    const auto median = [](std::vector<uint32_t>& values) -> uint32_t
    {
        if (values.empty())
            return 0;
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    figures.medianTableEstimate = median(tableEstimates);
    figures.medianDistanceEstimate = median(distanceEstimates);
    return figures;
}

// What the routing tables of the running nodes hold on average: contacts, those IP-verified, and those an answer
// to a routing request may name (verified and heard from: type 2 or better).
struct SKadSimTables
{
    double contacts = 0;
    double verified = 0;
    double answerable = 0;
};

inline SKadSimTables MeasureKadSimTables(CKadSimNetwork& net)
{
    using namespace Kademlia;
    SKadSimTables tables;
    uint32_t alive = 0;
    for (CKadSimNetwork::SNode& node : net.Nodes())
    {
        if (!node.alive)
            continue;
        ++alive;
        ContactArray contacts;
        node.Engine().GetRoutingZone()->TopDepth(128, contacts);
        for (const CContact* contact : contacts)
        {
            tables.contacts += 1;
            tables.verified += contact->IsIpVerified() ? 1 : 0;
            tables.answerable += contact->IsIpVerified() && contact->GetType() <= 2 ? 1 : 0;
        }
    }
    if (alive != 0)
    {
        tables.contacts /= alive;
        tables.verified /= alive;
        tables.answerable /= alive;
    }
    return tables;
}

struct SKadSimKeywordFigures
{
    uint32_t lookups = 0;
    // Lookups whose search reached at least 8 of the true ten nearest nodes among the ten nearest it was sent to.
    uint32_t good = 0;
    double averageHits = 0;
};

// Every running node searches a keyword of its own at the same moment, rounds times, as a user of each would; a
// lookup's search goes to the nearest nodes it found, and the nearest ten of those are compared with the true ten
// nearest the keyword's hash. Needs the network's filterBadIPs off unless it is large enough for nodes to lie near
// a keyword.
inline SKadSimKeywordFigures MeasureKadSimKeywordLookups(CKadSimNetwork& net, uint32_t rounds)
{
    using namespace Kademlia;
    // A keyword lookup sends its search for 25 s; it ends 45 s after its start.
    constexpr uint32_t STEPS_S = 27;
    constexpr uint32_t LIFETIME_S = 45;
    constexpr uint8_t SEARCH_KEY_REQ = 0x33;
    SKadSimKeywordFigures figures;
    uint64_t hitSum = 0;
    for (uint32_t round = 0; round < rounds; ++round)
    {
        std::map<uint32_t, CKadUInt128> targets;
        std::map<uint32_t, std::set<uint32_t>> searched;
        for (uint32_t i = 0; i < net.Nodes().size(); ++i)
        {
            if (!net.Nodes()[i].alive)
                continue;
            QString keyword;
            for (int letter = 0; letter < 10; ++letter)
                keyword += QChar(u'a' + int(net.Random()() % 26));
            try
            {
                net.Nodes()[i].Engine().GetSearchManager().PrepareFindKeywords(keyword, 0, nullptr);
                targets.emplace(i, CKadEngine::GetKeywordHash(keyword));
            }
            catch (const QString&)
            {
            }
        }
        net.ObserveSends(
            [&](uint32_t from, uint32_t toIP, uint8_t opcode)
            {
                if (opcode == SEARCH_KEY_REQ)
                    if (const std::optional<uint32_t> to = net.NodeAt(toIP))
                        searched[from].insert(*to);
            });
        net.Run(STEPS_S);
        net.ObserveSends({});
        for (const auto& [node, target] : targets)
        {
            std::map<CKadUInt128, CKadUInt128> byDistance;
            for (uint32_t to : searched[node])
            {
                CKadUInt128 distance(net.Nodes()[to].id);
                distance.Xor(target);
                byDistance.emplace(distance, net.Nodes()[to].id);
            }
            std::set<CKadUInt128> nearestSearched;
            for (const auto& [distance, id] : byDistance)
                if (nearestSearched.size() < 10)
                    nearestSearched.insert(id);
            uint32_t hits = 0;
            for (const CKadUInt128& id : net.TrueClosest(target, node, 10))
                hits += nearestSearched.count(id) ? 1 : 0;
            ++figures.lookups;
            hitSum += hits;
            figures.good += hits >= 8 ? 1 : 0;
        }
    }
    net.Run(LIFETIME_S - STEPS_S);
    figures.averageHits = figures.lookups == 0 ? 0 : double(hitSum) / figures.lookups;
    return figures;
}
