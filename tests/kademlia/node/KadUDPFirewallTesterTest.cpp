#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadUDPFirewallTester.h"
#include "kademlia/routing/RoutingTestNode.h"

#include <gtest/gtest.h>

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
} // namespace
