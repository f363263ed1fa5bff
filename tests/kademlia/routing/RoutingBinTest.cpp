/*
 * Tests a bin together with the table it belongs to. The bin owns its contacts, while the table
 * counts addresses and /24 subnets over all its bins, so a contact can be refused because of what
 * another bin holds. Adding, changing an address, taking contacts out and destroying a bin must
 * therefore keep those counts in step. The other tests cover how contacts are picked: by distance,
 * type, version, age or address.
 */
#include "kademlia/routing/RoutingBin.h"
#include "kademlia/routing/RoutingTestNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
using namespace Kademlia;

class RoutingBinTest : public ::testing::Test, public RoutingTestNode
{
protected:
    // RoutingTestNode is a base class, so node and context exist before this member is built. The
    // bins are locals of the tests and go before the table they count in.
    CRoutingTable table{node->GetEngine(), *context, CKadUInt128(0u), QString()};
    uint32_t nextID = 1;

    // Each call uses a fresh ID, so a refusal comes from the address or a full bin, never from a
    // known ID. A refused contact stays in the local pointer and is destroyed on return.
    bool Add(CRoutingBin& bin, uint32_t ip)
    {
        std::unique_ptr<CContact> contact = MakeContact(CKadUInt128(nextID++), ip);
        return bin.AddContact(contact);
    }
};

// The first number lands in the top byte, so IP(1, 2, 3, 4) is 0x01020304 and addresses of one /24
// differ in the lowest byte alone.
constexpr uint32_t IP(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

// The limits of one address, of a /24 in one bin and of a /24 in the whole table, with the LAN exempt from the
// subnet limits only. Each case adds its addresses in order to bins of one table and names which enter.
TEST_F(RoutingBinTest, AddressAndSubnetLimits)
{
    struct SAdd
    {
        int bin;
        uint32_t ip;
        bool enters;
    };
    struct SCase
    {
        const char* name;
        std::vector<SAdd> adds;
    };
    std::vector<SAdd> tenthAndEleventh;
    // i / 2 puts two addresses into each of bins 0 to 4, which stays within the limit per bin. Bin
    // 5 is still empty when the eleventh comes, so only the limit of the table can refuse it.
    for (uint32_t i = 0; i < 10; ++i)
        tenthAndEleventh.push_back({int(i / 2), IP(1, 2, 3, 10 + i), true});
    tenthAndEleventh.push_back({5, IP(1, 2, 3, 99), false});
    tenthAndEleventh.push_back({5, IP(1, 2, 4, 1), true});
    std::vector<SAdd> lan;
    // Six per bin and twelve in all would break both subnet limits. The last entry repeats the
    // first address in another bin and is refused for that alone.
    for (uint32_t i = 0; i < 12; ++i)
        lan.push_back({int(i / 6), IP(192, 168, 0, 10 + i), true});
    lan.push_back({2, IP(192, 168, 0, 10), false});

    const std::vector<SCase> cases = {
        {"one contact per address, also across bins",
         {{0, IP(1, 2, 3, 4), true}, {0, IP(1, 2, 3, 4), false}, {1, IP(1, 2, 3, 4), false}}},
        {"two per /24 in a bin, the third enters another bin",
         {{0, IP(1, 2, 3, 4), true},
          {0, IP(1, 2, 3, 5), true},
          {0, IP(1, 2, 3, 6), false},
          {1, IP(1, 2, 3, 6), true},
          {0, IP(1, 2, 4, 6), true}}},
        {"ten per /24 in the table", tenthAndEleventh},
        {"the LAN is not counted per subnet, but per address", lan},
        {"a LAN address once only", {{0, IP(10, 0, 0, 1), true}, {1, IP(10, 0, 0, 1), false}}},
    };
    for (const SCase& c : cases)
    {
        // A table per case keeps the counts of one case out of the next. It is declared before the
        // bins, so it outlives them even without the clear below.
        CRoutingTable caseTable(node->GetEngine(), *context, CKadUInt128(0u), QString());
        std::vector<std::unique_ptr<CRoutingBin>> bins;
        for (int i = 0; i < 6; ++i)
            bins.push_back(std::make_unique<CRoutingBin>(caseTable));
        for (const SAdd& add : c.adds)
        {
            std::unique_ptr<CContact> contact = MakeContact(CKadUInt128(nextID++), add.ip);
            EXPECT_EQ(bins[size_t(add.bin)]->AddContact(contact), add.enters)
                << c.name << ": " << std::hex << add.ip << " into bin " << add.bin;
            // AddContact empties the caller's pointer only when it takes the contact; after a
            // refusal the caller still owns it.
            EXPECT_EQ(contact == nullptr, add.enters) << c.name;
        }
        // Every address counted once; the counts go when the bins do.
        bins.clear();
        EXPECT_TRUE(caseTable.IPCounts().empty()) << c.name;
        EXPECT_TRUE(caseTable.SubnetCounts().empty()) << c.name;
    }
}

TEST_F(RoutingBinTest, FullBinAndKnownIDAreRefused)
{
    CRoutingBin bin(table);
    for (uint32_t i = 0; i < CRoutingBin::K; ++i)
        ASSERT_TRUE(Add(bin, OwnSubnet(i)));
    EXPECT_EQ(bin.GetRemaining(), 0u);
    EXPECT_FALSE(Add(bin, OwnSubnet(50)));
    // A refused contact must leave no count behind, or its address would be blocked for the whole
    // table.
    EXPECT_FALSE(table.IPCounts().contains(OwnSubnet(50)));

    CRoutingBin other(table);
    // The addresses differ and the bin has room, so the repeated ID is the one reason left to
    // refuse the second.
    std::unique_ptr<CContact> first = MakeContact(CKadUInt128(777u), OwnSubnet(60));
    std::unique_ptr<CContact> again = MakeContact(CKadUInt128(777u), OwnSubnet(61));
    EXPECT_TRUE(other.AddContact(first));
    EXPECT_FALSE(other.AddContact(again));
}

// The nearest verified contacts of at most the given type; with inUse the kept ones are held, the dropped ones
// are back where they were.
TEST_F(RoutingBinTest, ClosestToKeepsTheNearestAndHoldsOnlyThose)
{
    CRoutingBin bin(table);
    std::vector<CContact*> contacts;
    // The XOR distances to 0x12 are 2, 3, 1, 0x22, 0x62 and 0. The nearer 0x13 is added after 0x10
    // and 0x11, so a search in that order has to drop 0x11 again.
    for (uint32_t id : {0x10u, 0x11u, 0x13u, 0x30u, 0x70u, 0x12u})
    {
        std::unique_ptr<CContact> contact = MakeContact(CKadUInt128(id), OwnSubnet(id), 8, id != 0x12u);
        contacts.push_back(contact.get());
        ASSERT_TRUE(bin.AddContact(contact));
    }
    ContactMap result;
    bin.GetClosestTo(CContact::TYPE_DROPPING, CKadUInt128(0x12u), 2, result, true, true);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result.begin()->second->GetClientID(), CKadUInt128(0x13u)) << "0x12 itself is not verified";
    EXPECT_EQ(std::next(result.begin())->second->GetClientID(), CKadUInt128(0x10u));
    for (const CContact* contact : contacts)
    {
        const bool kept = contact->GetClientID() == CKadUInt128(0x13u) || contact->GetClientID() == CKadUInt128(0x10u);
        EXPECT_EQ(contact->GetInUse(), kept ? 1u : 0u) << contact->GetClientIDString().toStdString();
    }

    // Only contacts of type 2 or better: none has answered yet.
    bin.GetClosestTo(2, CKadUInt128(0x12u), 2, result);
    // The two entries of the first call are gone as well: called without the last two arguments,
    // the map is emptied first.
    EXPECT_TRUE(result.empty());
    // An answer brings 0x30 to type 2. It is farther away than three others that are verified, but
    // the type limit leaves it as the only candidate.
    bin.SetAlive(contacts[3]);
    bin.GetClosestTo(2, CKadUInt128(0x12u), 2, result);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result.begin()->second, contacts[3]);
}

TEST_F(RoutingBinTest, AliveContactMovesToTheEndAndRandomContactFindsTheOnlyMatch)
{
    CRoutingBin bin(table);
    std::vector<CContact*> contacts;
    for (uint32_t i = 0; i < 6; ++i)
    {
        std::unique_ptr<CContact> contact = MakeContact(CKadUInt128(i + 1), OwnSubnet(i), i == 0 ? 8 : 2);
        contacts.push_back(contact.get());
        ASSERT_TRUE(bin.AddContact(contact));
    }
    // The only version-8 contact is in front, before almost every random start, then last: found either way.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(bin.GetRandomContact(CContact::TYPE_DROPPING, 8), contacts[0]);
    EXPECT_EQ(bin.GetOldest(), contacts[0]);
    bin.SetAlive(contacts[0]);
    EXPECT_EQ(bin.GetOldest(), contacts[1]);
    EXPECT_EQ(contacts[0]->GetType(), 2);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(bin.GetRandomContact(CContact::TYPE_DROPPING, 8), contacts[0]);
    EXPECT_EQ(bin.GetRandomContact(CContact::TYPE_DROPPING, 9), nullptr);
    // Version 0 shuts nobody out, so the type decides: the best contact here has type 2 and the
    // limit is 1.
    EXPECT_EQ(bin.GetRandomContact(1, 0), nullptr);

    // The flag chooses which port is compared, as 4662 fits with true and not with false. With
    // port 0 the address is enough.
    EXPECT_EQ(bin.GetContact(OwnSubnet(3), 4662, true), contacts[3]);
    EXPECT_EQ(bin.GetContact(OwnSubnet(3), 0, false), contacts[3]);
    EXPECT_EQ(bin.GetContact(OwnSubnet(3), 4662, false), nullptr);
}

TEST_F(RoutingBinTest, AddressChangeKeepsTheLimits)
{
    CRoutingBin bin(table);
    CRoutingBin other(table);
    std::unique_ptr<CContact> owned = MakeContact(CKadUInt128(1000u), IP(1, 2, 3, 4));
    // AddContact empties the owning pointer, so the raw one is taken before; it stays valid while
    // the bin holds the contact.
    CContact* contact = owned.get();
    ASSERT_TRUE(bin.AddContact(owned));
    ASSERT_TRUE(Add(bin, IP(5, 6, 7, 1)));
    ASSERT_TRUE(Add(bin, IP(5, 6, 7, 2)));
    ASSERT_TRUE(Add(other, IP(9, 9, 9, 9)));

    // The table already counts this address, for this very contact, and that must not make the bin
    // refuse it.
    EXPECT_TRUE(bin.ChangeContactIPAddress(contact, IP(1, 2, 3, 4)));
    EXPECT_TRUE(contact->IsIpVerified()) << "the same address changes nothing";
    EXPECT_FALSE(bin.ChangeContactIPAddress(contact, IP(9, 9, 9, 9))) << "taken in another bin";
    EXPECT_FALSE(bin.ChangeContactIPAddress(contact, IP(5, 6, 7, 3))) << "two of that /24 in this bin";
    EXPECT_TRUE(bin.ChangeContactIPAddress(contact, IP(1, 2, 3, 5)));
    EXPECT_FALSE(contact->IsIpVerified());
    EXPECT_FALSE(table.IPCounts().contains(IP(1, 2, 3, 4)));
    EXPECT_TRUE(table.IPCounts().contains(IP(1, 2, 3, 5)));
    EXPECT_TRUE(Add(other, IP(1, 2, 3, 4))) << "the old address is free again";
}

TEST_F(RoutingBinTest, TakenContactsOutliveTheirBin)
{
    std::vector<std::unique_ptr<CContact>> taken;
    {
        CRoutingBin bin(table);
        for (uint32_t i = 0; i < 3; ++i)
            ASSERT_TRUE(Add(bin, OwnSubnet(i)));
        taken = bin.TakeContacts();
        EXPECT_EQ(bin.GetSize(), 0u);
    }
    // The bin is gone here, yet the contacts live on in the order they were added. Their addresses
    // are no longer counted, so they can be added to another bin.
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[2]->GetIPAddress(), OwnSubnet(2));
    EXPECT_TRUE(table.IPCounts().empty());
}
} // namespace
