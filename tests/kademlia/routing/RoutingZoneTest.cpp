#include "kademlia/node/KadEngine.h"
#include "kademlia/routing/RoutingBin.h"
#include "kademlia/routing/RoutingTestNode.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using namespace Kademlia;

class RoutingZoneTest : public ::testing::Test, public RoutingTestNode
{
protected:
    std::unique_ptr<CRoutingZone> root = MakeRoot();

    bool AddFields(const CKadUInt128& id, uint32_t ip, uint8_t version = 8, KadUDPKeyPair key = {},
                   bool verified = true, bool update = false, bool fromHello = false, uint16_t udpPort = 4672)
    {
        return root->Add(id, ip, udpPort, 4662, version, key, verified, update, false, fromHello);
    }

    // Drops the contacts the small timer finds expired: each is checked once, then left unanswered.
    void LetExpire(const std::vector<CKadUInt128>& ids)
    {
        context->clock.time += 10;
        for (const CKadUInt128& id : ids)
            root->GetContact(id)->CheckingType();
        context->clock.time += 121;
        ForEachLeaf(*root, [](CRoutingZone& leaf) { leaf.OnSmallTimer(); });
    }

    template <typename F> static void ForEachLeaf(CRoutingZone& zone, F f)
    {
        if (zone.IsLeaf())
            f(zone);
        else
        {
            ForEachLeaf(*zone.GetSubZone(0), f);
            ForEachLeaf(*zone.GetSubZone(1), f);
        }
    }

    // The leaf the distance's bits lead to.
    const CRoutingZone& LeafOf(const CKadUInt128& distance) const
    {
        const CRoutingZone* zone = root.get();
        while (!zone->IsLeaf())
            zone = zone->GetSubZone(int(distance.GetBitNumber(zone->GetLevel())));
        return *zone;
    }
};

// Ten contacts that share a prefix fill the leaf at the prefix's depth; the eleventh enters only when that leaf
// may split: near the own ID (index below 5) or above level 4.
TEST_F(RoutingZoneTest, SplitRules)
{
    struct SCase
    {
        const char* prefix;
        bool eleventhEnters;
        uint32_t deepestLevel;
    };
    const SCase cases[] = {
        {"101", true, 4},     // level 3, index 5
        {"111", true, 4},     // level 3, index 7
        {"0101", false, 4},   // level 4, index 5
        {"0100", true, 5},    // level 4, index 4
        {"001001", false, 6}, // level 6, index 9
        {"000011", true, 7},  // level 6, index 3
    };
    for (const SCase& c : cases)
    {
        root = MakeRoot();
        for (uint32_t k = 0; k < CRoutingBin::K; ++k)
            ASSERT_TRUE(AddFields(MakeID(c.prefix, k << 4), OwnSubnet(k))) << c.prefix << " " << k;
        EXPECT_EQ(AddFields(MakeID(c.prefix, 0xF0), OwnSubnet(10)), c.eleventhEnters) << c.prefix;
        const CRoutingZone& leaf = LeafOf(MakeID(c.prefix, 0xF0));
        EXPECT_EQ(leaf.GetLevel(), c.deepestLevel) << c.prefix;
        EXPECT_EQ(root->GetNumContacts(), c.eleventhEnters ? 11u : 10u) << c.prefix;
        // Each contact sits in the leaf its distance leads to.
        for (uint32_t k = 0; k < CRoutingBin::K; ++k)
            EXPECT_NE(root->GetContact(MakeID(c.prefix, k << 4)), nullptr) << c.prefix << " " << k;
    }
}

TEST_F(RoutingZoneTest, UpdatesOfAKnownContact)
{
    const CKadUInt128 id = MakeID("1", 1);
    context->publicIP = 0x0A0B0C0D;
    const KadUDPKeyPair key{0x5555, context->publicIP};
    ASSERT_TRUE(AddFields(id, OwnSubnet(1), 8, key));
    CContact* stored = root->GetContact(id);

    // Without the update flag nothing changes; with it, a new key value for our address is refused.
    EXPECT_FALSE(AddFields(id, OwnSubnet(2), 8, key));
    EXPECT_EQ(stored->GetIPAddress(), OwnSubnet(1));
    EXPECT_FALSE(AddFields(id, OwnSubnet(2), 8, KadUDPKeyPair{0x6666, context->publicIP}, false, true));
    EXPECT_FALSE(AddFields(id, OwnSubnet(2), 8, KadUDPKeyPair{}, false, true));
    EXPECT_EQ(stored->GetIPAddress(), OwnSubnet(1));
    // A key given for another public address of ours counts as none: the stored one no longer guards the entry.
    context->publicIP = 0x01010101;
    EXPECT_TRUE(AddFields(id, OwnSubnet(2), 9, KadUDPKeyPair{}, false, true)) << "updated";
    EXPECT_EQ(stored->GetIPAddress(), OwnSubnet(2));
    EXPECT_EQ(stored->GetVersion(), 9);
    EXPECT_FALSE(stored->IsIpVerified()) << "a new address is not verified";
    EXPECT_EQ(stored->GetType(), 2) << "heard from";
    // A lower version is refused.
    EXPECT_FALSE(AddFields(id, OwnSubnet(3), 8, KadUDPKeyPair{}, false, true));
    EXPECT_EQ(stored->GetIPAddress(), OwnSubnet(2));

    // An old second-generation node that greeted us keeps its address.
    const CKadUInt128 legacy = MakeID("0", 2);
    ASSERT_TRUE(AddFields(legacy, OwnSubnet(5), 3, KadUDPKeyPair{}, false, false, true));
    EXPECT_FALSE(AddFields(legacy, OwnSubnet(6), 3, KadUDPKeyPair{}, false, true));
    EXPECT_EQ(root->GetContact(legacy)->GetIPAddress(), OwnSubnet(5));
    bool verified = false;
    EXPECT_TRUE(root->Add(legacy, OwnSubnet(5), 4672, 4662, 3, KadUDPKeyPair{}, verified, true, false, false));
    EXPECT_EQ(root->GetContact(legacy)->GetType(), 2) << "the same details count as an answer";

    EXPECT_FALSE(AddFields(CKadUInt128(0u), OwnSubnet(9))) << "the own ID";
}

TEST_F(RoutingZoneTest, AdmissionVerificationAndAcceptance)
{
    context->filtered.insert(qToBigEndian(OwnSubnet(7)));
    struct SCase
    {
        uint32_t ip;
        uint16_t udpPort;
        uint8_t version;
        bool enters;
    };
    const SCase cases[] = {
        {OwnSubnet(1), 4672, 8, true},  {0x7F000001, 4672, 8, false}, {0, 4672, 8, false},
        {OwnSubnet(2), 0, 8, false},    {OwnSubnet(7), 4672, 8, false}, {OwnSubnet(3), 53, 5, false},
        {OwnSubnet(4), 53, 6, true},    {0xE0000001, 4672, 8, false},
    };
    uint32_t k = 0;
    for (const SCase& c : cases)
    {
        bool verified = false;
        EXPECT_EQ(root->AddUnfiltered(MakeID("1", ++k), c.ip, c.udpPort, 4662, c.version, KadUDPKeyPair{}, verified,
                                      false, true),
                  c.enters)
            << std::hex << c.ip << ":" << std::dec << c.udpPort;
    }

    const CKadUInt128 id = MakeID("1", 1);
    EXPECT_FALSE(root->VerifyContact(id, OwnSubnet(2)));
    EXPECT_TRUE(root->VerifyContact(id, OwnSubnet(1)));
    EXPECT_TRUE(root->GetContact(id)->IsIpVerified());

    CContact sameNode(context->clock, id, CKadUInt128(0u), OwnSubnet(1), 4672, 0, 8, KadUDPKeyPair{}, false);
    CContact movedNode(context->clock, id, CKadUInt128(0u), OwnSubnet(9), 4672, 0, 8, KadUDPKeyPair{}, false);
    CContact takenAddress(context->clock, MakeID("0", 5), CKadUInt128(0u), OwnSubnet(1), 4672, 0, 8, KadUDPKeyPair{},
                          false);
    CContact newNode(context->clock, MakeID("0", 6), CKadUInt128(0u), OwnSubnet(20), 4672, 0, 8, KadUDPKeyPair{},
                     false);
    EXPECT_TRUE(root->IsAcceptableContact(&sameNode));
    EXPECT_FALSE(root->IsAcceptableContact(&movedNode)) << "a verified contact does not move";
    EXPECT_FALSE(root->IsAcceptableContact(&takenAddress));
    EXPECT_TRUE(root->IsAcceptableContact(&newNode));
}

// Sibling leaves merge when they hold fewer than five contacts together.
TEST_F(RoutingZoneTest, MergeRules)
{
    struct SCase
    {
        uint32_t left;
        uint32_t right;
        uint32_t merges;
    };
    const SCase cases[] = {{2, 2, 1}, {3, 2, 0}, {0, 4, 1}, {0, 0, 1}, {4, 1, 0}};
    for (const SCase& c : cases)
    {
        root = MakeRoot();
        // Six on each side split the root; the rest go again.
        std::vector<CKadUInt128> drop;
        for (uint32_t k = 0; k < 12; ++k)
        {
            const CKadUInt128 id = MakeID(k % 2 ? "1" : "0", k);
            ASSERT_TRUE(AddFields(id, OwnSubnet(k)));
            if (k / 2 >= (k % 2 ? c.right : c.left))
                drop.push_back(id);
        }
        ASSERT_FALSE(root->IsLeaf());
        LetExpire(drop);
        ASSERT_EQ(root->GetNumContacts(), c.left + c.right);
        EXPECT_EQ(root->Consolidate(), c.merges) << c.left << "+" << c.right;
        EXPECT_EQ(root->IsLeaf(), c.merges == 1);
        EXPECT_EQ(root->GetNumContacts(), c.left + c.right);
    }
}

// A contact that a lookup holds is never freed: a merge whose new bin refuses it parks it until the lookup lets
// go. Run under the address checker, a freed contact would fail the reads below.
TEST_F(RoutingZoneTest, MergeParksARefusedContactThatALookupHolds)
{
    std::vector<CKadUInt128> drop;
    for (uint32_t k = 0; k < 11; ++k)
    {
        drop.push_back(MakeID(k % 2 ? "1" : "0", k));
        ASSERT_TRUE(AddFields(drop.back(), OwnSubnet(k)));
    }
    // Two of one /24 on each side: a bin of the merged zone takes only two of the four.
    const uint32_t sameSubnet[] = {0x05060701, 0x05060702, 0x05060703, 0x05060704};
    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_TRUE(AddFields(MakeID(i < 2 ? "0" : "1", 100 + i), sameSubnet[i]));
    LetExpire(drop);
    ASSERT_EQ(root->GetNumContacts(), 4u);

    ContactMap held;
    root->GetClosestTo(CContact::TYPE_DROPPING, CKadUInt128(0u), CKadUInt128(0u), 10, held, true, true);
    ASSERT_EQ(held.size(), 4u);
    EXPECT_EQ(root->Consolidate(), 1u);
    EXPECT_EQ(root->GetNumContacts(), 2u);
    EXPECT_EQ(root->GetTable().GetParkedCount(), 2u);

    // The lookup still reads and releases every contact it holds.
    uint32_t inSubnet = 0;
    for (const auto& [distance, contact] : held)
    {
        inSubnet += (contact->GetIPAddress() & 0xFFFFFF00u) == 0x05060700u ? 1 : 0;
        contact->DecUse();
    }
    EXPECT_EQ(inSubnet, 4u);
    root->GetTable().FreeReleasedContacts();
    EXPECT_EQ(root->GetTable().GetParkedCount(), 0u);
}

TEST_F(RoutingZoneTest, SmallTimerKeepsAnExpiredContactALookupHolds)
{
    const CKadUInt128 held = MakeID("0", 1);
    const CKadUInt128 free = MakeID("0", 2);
    ASSERT_TRUE(AddFields(held, OwnSubnet(1)));
    ASSERT_TRUE(AddFields(free, OwnSubnet(2)));
    root->GetContact(held)->IncUse();
    LetExpire({held, free});
    ASSERT_NE(root->GetContact(held), nullptr);
    EXPECT_EQ(root->GetContact(held)->GetType(), CContact::TYPE_DROPPING);
    EXPECT_EQ(root->GetContact(free), nullptr);
    root->GetContact(held)->DecUse();
    root->OnSmallTimer();
    EXPECT_EQ(root->GetContact(held), nullptr);
}

TEST_F(RoutingZoneTest, ClosestAcrossZonesAndTopContacts)
{
    for (uint32_t k = 0; k < 60; ++k)
        AddFields(MakeID(k % 4 == 0 ? "00" : (k % 4 == 1 ? "01" : (k % 4 == 2 ? "10" : "11")), k), OwnSubnet(k));
    const uint32_t total = root->GetNumContacts();
    ASSERT_GT(total, 20u);

    // The nearest ten to a target, whichever zones hold them, as a search of all would find them.
    const CKadUInt128 target = MakeID("10", 37);
    ContactMap closest;
    root->GetClosestTo(CContact::TYPE_DROPPING, target, target, 10, closest);
    ASSERT_EQ(closest.size(), 10u);
    ContactArray all;
    root->TopDepth(127, all);
    ASSERT_EQ(all.size(), total);
    std::vector<CKadUInt128> distances;
    for (const CContact* contact : all)
    {
        CKadUInt128 distance = contact->GetClientID();
        distances.push_back(distance.Xor(target));
    }
    std::sort(distances.begin(), distances.end());
    auto it = closest.begin();
    for (size_t i = 0; i < 10; ++i, ++it)
        EXPECT_EQ(it->first, distances[i]) << i;

    ContactArray top;
    EXPECT_EQ(root->getBoostStrapContacts(top, 20), 20u);
    EXPECT_EQ(root->getBoostStrapContacts(top, 1000), total);
}
} // namespace
