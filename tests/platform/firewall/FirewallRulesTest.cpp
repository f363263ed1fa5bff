/*
 * Tests the firewall rules against a firewalld that CFirewalldLab provides, and skips when the lab
 * gives a reason why it cannot run. A test changes the firewall through CFirewallRules and reads
 * the outcome through the lab, or prepares it through the lab and looks at what the class makes of
 * it. Many tests keep the rules object in an inner block: its destructor removes the session's
 * rules, and the checks after the block see what remains. GetSessionRules is compared separately,
 * since what was recorded and what was added to the firewall can differ.
 */
#include "platform/firewall/FirewallRules.h"
#include "platform/firewall/FirewalldLab.h"

#include <gtest/gtest.h>

namespace
{
// The protocol numbers of the IP header, which AddPortRule takes instead of a name.
constexpr uint8_t TCP = 6;
constexpr uint8_t UDP = 17;
const QString TCP_RULE = QStringLiteral("Ovrix_TCP_Port");
const QString UDP_RULE = QStringLiteral("Ovrix_UDP_Port");

QString Rule(uint16_t port, uint8_t protocol, const QString& name)
{
    // The expected text comes from the class itself, so these tests compare which rules exist and
    // do not pin down their wording.
    return CFirewallRules::MakeRichRule(CICSRuleInfo{port, protocol, false, name});
}

// Without a bus, or with a bus but no firewalld on it, every operation says no and nothing is recorded.
TEST(FirewallRules, WithoutFirewalldEveryOperationAnswersFalse)
{
    CFirewalldLab busOnly(false);
    if (!busOnly.SkipReason().isEmpty())
        GTEST_SKIP() << busOnly.SkipReason().toStdString();
    // Two different failures: an address where nobody listens, and a living bus on which the
    // service is missing.
    for (const QString& address : {QStringLiteral("unix:path=/nonexistent/bus"), busOnly.BusAddress()})
    {
        CFirewallRules rules(address);
        EXPECT_FALSE(rules.StartUp(false)) << address.toStdString();
        EXPECT_FALSE(rules.FirewallActive());
        EXPECT_FALSE(rules.AddPortRule(4662, TCP, TCP_RULE, true));
        EXPECT_FALSE(rules.HasPortRule(4662, TCP));
        EXPECT_FALSE(rules.DropRulesNamed(TCP_RULE));
        EXPECT_TRUE(rules.GetSessionRules().empty());
    }
    // Preparing needs the bus only.
    EXPECT_TRUE(CFirewallRules(busOnly.BusAddress()).StartUp(true));
}

// The test framework makes a new fixture for each test, so each has its own lab object.
class FirewallRulesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!lab.SkipReason().isEmpty())
            GTEST_SKIP() << lab.SkipReason().toStdString();
    }

    CFirewalldLab lab;
};

TEST_F(FirewallRulesTest, SessionRulesAreAddedNamedAndRemovedAtShutDown)
{
    {
        CFirewallRules rules(lab.BusAddress());
        ASSERT_TRUE(rules.StartUp(true));
        EXPECT_TRUE(rules.FirewallActive());
        EXPECT_FALSE(rules.HasPortRule(4662, TCP));
        // The last argument decides what happens at the end: with true the rule goes when the
        // object does, with false it stays.
        EXPECT_TRUE(rules.AddPortRule(4662, TCP, TCP_RULE, true));
        EXPECT_TRUE(rules.AddPortRule(4672, UDP, UDP_RULE, true));
        // One the user asked to keep.
        EXPECT_TRUE(rules.AddPortRule(5000, TCP, QStringLiteral("Kept"), false));
        QStringList expected{Rule(4662, TCP, TCP_RULE), Rule(4672, UDP, UDP_RULE),
                             Rule(5000, TCP, QStringLiteral("Kept"))};
        // Sorted so that the comparison does not depend on the order in which the rules were
        // added.
        expected.sort();
        EXPECT_EQ(lab.RichRules(), expected);
        EXPECT_TRUE(rules.HasPortRule(4662, TCP));
        // Port and protocol count together: 4662 is open for TCP only.
        EXPECT_FALSE(rules.HasPortRule(4662, UDP));
        // The rule to be kept is recorded as well, so the record alone does not say what will be
        // removed.
        EXPECT_EQ(rules.GetSessionRules().size(), 3u);
    }
    EXPECT_EQ(lab.RichRules(), QStringList{Rule(5000, TCP, QStringLiteral("Kept"))});
}

TEST_F(FirewallRulesTest, APortOpenUnderAnotherNameCountsAndStaysAtShutDown)
{
    // Opened as plain ports, without a rule or a name, as another program might have done.
    lab.Command({QStringLiteral("--add-port=4662/tcp")});
    lab.Command({QStringLiteral("--add-port=6000-6010/udp")});
    {
        CFirewallRules rules(lab.BusAddress());
        EXPECT_TRUE(rules.AddPortRule(4662, TCP, TCP_RULE, true));
        // 6005 lies within the open range 6000-6010, so it counts as open and no rule is added.
        EXPECT_TRUE(rules.AddPortRule(6005, UDP, UDP_RULE, true));
        EXPECT_TRUE(lab.RichRules().isEmpty());
        ASSERT_EQ(rules.GetSessionRules().size(), 2u);
        // Recorded under the name that was asked for, although the firewall holds no rule of that
        // name.
        EXPECT_EQ(rules.GetSessionRules().front().name, TCP_RULE);
    }
    // What the object did not add it must not take away, even though it has a record of it.
    EXPECT_EQ(lab.Command({QStringLiteral("--list-ports")}), QStringLiteral("4662/tcp 6000-6010/udp"));
}

TEST_F(FirewallRulesTest, DroppingByNameRemovesThatNameOnEveryPort)
{
    // Added through the lab and not through the object, so dropping has to search the firewall
    // itself and cannot rely on its own record.
    for (const QString& rule : {Rule(1111, TCP, TCP_RULE), Rule(2222, TCP, TCP_RULE), Rule(3333, UDP, UDP_RULE),
                                Rule(4444, TCP, QStringLiteral("Ovrix_TCP_Port_Other"))})
        lab.Command({QStringLiteral("--add-rich-rule=") + rule});
    CFirewallRules rules(lab.BusAddress());
    EXPECT_TRUE(rules.DropRulesNamed(TCP_RULE));
    // The name must match as a whole: "Ovrix_TCP_Port_Other" begins with the dropped name and
    // stays.
    EXPECT_EQ(lab.RichRules(),
              (QStringList{Rule(3333, UDP, UDP_RULE), Rule(4444, TCP, QStringLiteral("Ovrix_TCP_Port_Other"))}));
    // An exact drop needs name, port and protocol.
    EXPECT_TRUE(rules.DropRule(CICSRuleInfo{3333, TCP, false, UDP_RULE}));
    // The call above names the wrong protocol. It reports success because no such rule is there,
    // and both rules remain.
    EXPECT_EQ(lab.RichRules().size(), 2);
    EXPECT_TRUE(rules.DropRule(CICSRuleInfo{3333, UDP, false, UDP_RULE}));
    EXPECT_EQ(lab.RichRules(), QStringList{Rule(4444, TCP, QStringLiteral("Ovrix_TCP_Port_Other"))});
    EXPECT_TRUE(rules.GetSessionRules().empty());
}

TEST_F(FirewallRulesTest, EveryFirewalledZoneGetsTheRuleWhichIsRecordedOnce)
{
    // A source bound to the work zone makes it apply besides the default zone.
    lab.Command({QStringLiteral("--zone=work"), QStringLiteral("--add-source=198.18.7.0/24")});
    lab.Command({QStringLiteral("--zone=trusted"), QStringLiteral("--add-source=198.18.8.0/24")});
    {
        CFirewallRules rules(lab.BusAddress());
        EXPECT_TRUE(rules.AddPortRule(4662, TCP, TCP_RULE, true));
        // One call put the rule into two zones, yet it makes a single record.
        EXPECT_EQ(rules.GetSessionRules().size(), 1u);
        EXPECT_EQ(lab.RichRules(QStringLiteral("public")), QStringList{Rule(4662, TCP, TCP_RULE)});
        EXPECT_EQ(lab.RichRules(QStringLiteral("work")), QStringList{Rule(4662, TCP, TCP_RULE)});
        // The trusted zone lets everything through already.
        EXPECT_TRUE(lab.RichRules(QStringLiteral("trusted")).isEmpty());
    }
    // That single record must be enough to clear the rule from both zones.
    EXPECT_TRUE(lab.RichRules(QStringLiteral("public")).isEmpty());
    EXPECT_TRUE(lab.RichRules(QStringLiteral("work")).isEmpty());
}

TEST_F(FirewallRulesTest, ATrustedDefaultZoneIsNoActiveFirewall)
{
    ASSERT_EQ(lab.Command({QStringLiteral("--set-default-zone=trusted")}), QStringLiteral("success"));
    // Made after the default zone was changed, so it meets the new state from the start.
    CFirewallRules rules(lab.BusAddress());
    EXPECT_FALSE(rules.FirewallActive());
    // The answer is no even though the trusted zone would let the port through, and nothing is
    // recorded or added.
    EXPECT_FALSE(rules.AddPortRule(4662, TCP, TCP_RULE, true));
    EXPECT_TRUE(rules.GetSessionRules().empty());
    EXPECT_TRUE(lab.RichRules(QStringLiteral("trusted")).isEmpty());
}

TEST_F(FirewallRulesTest, ANameThatCannotBeWrittenAddsNothing)
{
    CFirewallRules rules(lab.BusAddress());
    // Values in a rich rule stand in quotation marks, so one inside the name could end it early
    // and let the rest count as part of the rule. Such a name is refused, not altered.
    EXPECT_FALSE(rules.AddPortRule(4662, TCP, QStringLiteral("quote\" accept"), true));
    // A protocol other than TCP and UDP is refused too, with a name that is fine elsewhere, so the
    // number alone is the cause.
    EXPECT_FALSE(rules.AddPortRule(4662, 1, TCP_RULE, true));
    EXPECT_TRUE(rules.GetSessionRules().empty());
    EXPECT_TRUE(lab.RichRules().isEmpty());
}
} // namespace
