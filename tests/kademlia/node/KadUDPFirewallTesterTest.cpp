#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/node/KadUDPFirewallTester.h"
#include "kademlia/routing/RoutingTestNode.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace Kademlia;

// Until two results decide, the port counts as open; a test that finds nobody to ask ends firewalled after six
// minutes while the node is TCP-firewalled, and a result from a node nobody asked changes nothing.
TEST(KadUDPFirewallTester, OpenUntilDecidedAndOnlyAskedNodesCount)
{
    RoutingTestNode test;
    CKadEngine& engine = test.node->GetEngine();
    CKadUDPFirewallTester& tester = test.node->GetUDPFirewallTester();
    engine.StartNew();
    ASSERT_TRUE(engine.IsFirewalled()) << "no TCP check has answered";

    tester.ProcessCheckResult(true, false, 0x01020304, 4672);
    EXPECT_FALSE(tester.IsVerified()) << "nobody asked that node";
    EXPECT_TRUE(tester.GetUDPCheckClientsNeeded());

    test.context->clock.tick = 5000;
    tester.Connected();
    test.context->clock.tick += CKadUDPFirewallTester::TEST_TIMEOUT_MS;
    EXPECT_FALSE(tester.IsUDPFirewalled(false));
    test.context->clock.tick += 1;
    EXPECT_TRUE(tester.IsUDPFirewalled(false));
    EXPECT_TRUE(tester.IsUDPFirewalled(true));
    EXPECT_FALSE(tester.IsVerified());

    // A new test starts from the last decision; stopping forgets every result.
    tester.ReCheckFirewallUDP();
    EXPECT_FALSE(tester.IsUDPFirewalled(true));
    engine.Stop();
    EXPECT_FALSE(tester.IsUDPFirewalled(false));
}

// A started node whose external-port vote is closed, so that candidates may be asked.
class KadUDPFirewallTesterTest : public ::testing::Test, public RoutingTestNode
{
protected:
    KadUDPFirewallTesterTest()
    {
        context->publicIP = 0x0D0C0B0A; // 10.11.12.13 in network order
        engine.StartNew();
        Vote();
    }

    void Vote()
    {
        for (uint32_t voter : {0x06000001u, 0x06000101u, 0x06000201u})
            engine.GetPrefs()->SetExternKadPort(uint16_t(5000 + (voter >> 8)), voter);
    }

    void Offer(uint32_t ip, uint8_t version = 8, CKadUInt128 id = CKadUInt128())
    {
        if (id == 0u)
            id = MakeID("1", ip & 0xFF);
        tester.AddPossibleTestContact(id, ip, 4672, 4662, CKadUInt128(0u), version, KadUDPKeyPair{}, false);
    }

    std::vector<uint32_t> Asked() const
    {
        std::vector<uint32_t> asked;
        for (const auto& request : context->clientSide.udpCheckRequests)
            asked.push_back(request.ip);
        return asked;
    }

    CKadEngine& engine = node->GetEngine();
    CKadUDPFirewallTester& tester = node->GetUDPFirewallTester();
};

// Candidates that could reach us anyway, or tell us nothing, are skipped; the client list is asked for the
// first fitting one, and at most two checks run at a time.
TEST_F(KadUDPFirewallTesterTest, OnlyFittingCandidatesAreAskedTwoAtATime)
{
    const uint32_t known = 0x08000001;
    bool verified = true;
    ASSERT_TRUE(engine.GetRoutingZone()->Add(MakeID("01", 1), known, 4999, 4662, 8, KadUDPKeyPair{}, verified, false,
                                             false, false));
    Offer(0x09000001, 5);                                // too old to send the test datagram
    Offer(0x0A0B0C0D);                                   // our own public address
    Offer(0x09000002, 8, engine.GetPrefs()->GetKadID()); // our own ID
    Offer(known);                                        // in the routing table, on another port too
    EXPECT_TRUE(Asked().empty());

    context->clientSide.acceptUDPChecks = false;
    Offer(0x09000003); // the client list knows that address already
    context->clientSide.acceptUDPChecks = true;
    Offer(0x09000004);
    Offer(0x09000004); // asked already in this test
    Offer(0x09000005);
    Offer(0x09000006); // two checks run
    EXPECT_EQ(Asked(), (std::vector<uint32_t>{0x09000003, 0x09000004, 0x09000005}));

    // A cancelled check gives no result: the next candidate is asked at once.
    tester.ProcessCheckResult(false, true, 0x09000004, 0);
    EXPECT_EQ(Asked().back(), 0x09000006u);
    EXPECT_TRUE(tester.GetUDPCheckClientsNeeded());
}

// One success decides open even after a failure; two failures decide firewalled.
TEST_F(KadUDPFirewallTesterTest, ResultsDecideTheTest)
{
    struct SCase
    {
        const char* name;
        std::vector<bool> results; // succeeded, in order
        bool firewalled;
    };
    const SCase cases[] = {
        {"failure then success", {false, true}, false},
        {"success", {true}, false},
        {"two failures", {false, false}, true},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        tester.ReCheckFirewallUDP();
        Vote(); // a new test votes again
        context->clientSide.udpCheckRequests.clear();
        for (uint32_t i = 0; i < 4; ++i)
            Offer(0x0B000001 + (i << 8) + uint32_t(&c - cases) * 0x10000);
        ASSERT_EQ(Asked().size(), 2u);
        for (size_t i = 0; i < c.results.size(); ++i)
            tester.ProcessCheckResult(c.results[i], false, Asked()[i], c.results[i] ? context->udpPort : 0);
        EXPECT_FALSE(tester.GetUDPCheckClientsNeeded());
        EXPECT_TRUE(tester.IsVerified());
        EXPECT_EQ(tester.IsUDPFirewalled(false), c.firewalled);
        const size_t asked = Asked().size();
        Offer(0x0C000001);
        EXPECT_EQ(Asked().size(), asked) << "a decided test asks nobody";
    }
}

// While the external-port vote is open nobody is asked; the candidates wait for the next offer.
TEST_F(KadUDPFirewallTesterTest, NoCheckBeforeThreeNodesVoted)
{
    engine.GetPrefs()->FindExternKadPort(true);
    Offer(0x09000001);
    EXPECT_TRUE(Asked().empty());
    Vote();
    Offer(0x09000002);
    EXPECT_EQ(Asked(), (std::vector<uint32_t>{0x09000001}));
}
} // namespace
