#include "integration/OvrixProcess.h"

#include "platform/firewall/FirewallRules.h"
#include "platform/firewall/FirewalldLab.h"

#include <gtest/gtest.h>

namespace
{
QString Rule(uint16_t port, uint8_t protocol, const QString& name)
{
    return CFirewallRules::MakeRichRule(CICSRuleInfo{port, protocol, false, name});
}

// With "OpenPortsOnStartUp" the program opens its two ports in firewalld for the session, after dropping what
// an earlier run left under the same names, and closes them again when it ends.
TEST(FirewallRun, TheSessionsPortsAreOpenWhileTheProgramRuns)
{
    CFirewalldLab lab;
    if (!lab.SkipReason().isEmpty())
        GTEST_SKIP() << lab.SkipReason().toStdString();
    // Left behind by a run that was killed, on other ports; and one of the user's own.
    lab.Command({QStringLiteral("--add-rich-rule=") + Rule(1111, 6, QStringLiteral("Ovrix_TCP_Port"))});
    lab.Command({QStringLiteral("--add-rich-rule=") + Rule(2222, 17, QStringLiteral("Ovrix_UDP_Port"))});
    lab.Command({QStringLiteral("--add-rich-rule=") + Rule(3333, 6, QStringLiteral("Mine"))});

    COvrixProcess ovrix;
    ovrix.SetEnvironment(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), lab.BusAddress());
    ovrix.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("OpenPortsOnStartUp"), QStringLiteral("1"));
    ASSERT_TRUE(ovrix.Start());
    ASSERT_TRUE(ovrix.WaitUntilReady());
    EXPECT_TRUE(ovrix.WaitForLogLine(
        QStringLiteral("Opened port %1 (TCP) on internal WinXP firewall for this Ovrix session").arg(ovrix.TcpPort())));
    EXPECT_TRUE(ovrix.WaitForLogLine(
        QStringLiteral("Opened port %1 (UDP) on internal WinXP firewall for this Ovrix session").arg(ovrix.UdpPort())));
    QStringList expected{Rule(ovrix.TcpPort(), 6, QStringLiteral("Ovrix_TCP_Port")),
                         Rule(ovrix.UdpPort(), 17, QStringLiteral("Ovrix_UDP_Port")),
                         Rule(3333, 6, QStringLiteral("Mine"))};
    expected.sort();
    EXPECT_EQ(lab.RichRules(), expected);

    ASSERT_TRUE(ovrix.Stop());
    EXPECT_EQ(lab.RichRules(), QStringList{Rule(3333, 6, QStringLiteral("Mine"))});
}

// A bus without firewalld: nothing is opened, nothing is said, and the program runs on.
TEST(FirewallRun, WithoutFirewalldTheProgramRunsAsUsual)
{
    CFirewalldLab busOnly(false);
    if (!busOnly.SkipReason().isEmpty())
        GTEST_SKIP() << busOnly.SkipReason().toStdString();
    COvrixProcess ovrix;
    ovrix.SetEnvironment(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busOnly.BusAddress());
    ovrix.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("OpenPortsOnStartUp"), QStringLiteral("1"));
    ASSERT_TRUE(ovrix.Start());
    ASSERT_TRUE(ovrix.WaitUntilReady());
    EXPECT_FALSE(ovrix.ReadLog().contains(QStringLiteral("firewall")));
    EXPECT_TRUE(ovrix.Stop());
}
} // namespace
