#include "TestPaths.h"
#include "LoopbackCapture.h"
#include "RouterLab.h"
#include "TestBytes.h"
#include "TestWait.h"
#include "integration/OvrixProcess.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
const QString PEERS = QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/");
const QString READY = QStringLiteral("Ovrix Version 0.49c / Tesk+ Public ready");
const QString OPEN_NODE = QStringLiteral("198.18.0.1");
const QString SENDER = QStringLiteral("198.18.0.3");

uint32_t HostOrder(const QString& dotted)
{
    const QStringList parts = dotted.split(u'.');
    return parts[0].toUInt() << 24 | parts[1].toUInt() << 16 | parts[2].toUInt() << 8 | parts[3].toUInt();
}

void Configure(COvrixProcess& program, const QString& bindAddress)
{
    program.SetPreference("Ovrix", "BindAddr", bindAddress);
    program.SetPreference("Ovrix", "Autoconnect", "1");
    program.SetPreference("Ovrix", "NetworkED2K", "0");
    program.SetPreference("Ovrix", "Verbose", "1");
    program.SetPreference("Ovrix", "SaveDebugToDisk", "1");
}

// The address the node's preferencesKad.dat holds as its own, as other nodes reported it.
uint32_t OwnKadAddress(const COvrixProcess& program)
{
    const QByteArray prefs = program.ReadConfigFile("preferencesKad.dat");
    return prefs.size() >= 4 ? qFromLittleEndian<uint32_t>(prefs.constData()) : 0;
}

// A node behind a masquerading router joins through an open node. Each asks the other to test its TCP port: the
// open node's connection to the router's address is refused, so the hidden node stays firewalled and learns the
// router's address as its own; the hidden node's check connection passes the router and acknowledges the open
// node's port over TCP, which tshark reads. Acknowledgements from a node nobody asked are refused.
TEST(KademliaFirewallRun, ANodeBehindARouterIsCheckedBothWays)
{
    CRouterLab lab({OPEN_NODE, SENDER});
    if (!lab.IsReady())
        GTEST_SKIP() << "no namespaces with a router can be made here (needs root, ip and nft): "
                     << lab.Errors().toStdString();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());

    COvrixProcess open;
    open.SetLauncher(lab.Launcher(CRouterLab::Public));
    Configure(open, OPEN_NODE);
    COvrixProcess hidden;
    hidden.SetLauncher(lab.Launcher(CRouterLab::Private));
    Configure(hidden, CRouterLab::PRIVATE_HOST);
    // The hidden node joins through the open one, named in a bootstrap-only nodes.dat as a node of version 5, so
    // that the request goes out unobfuscated for an ID we do not know.
    CFixtureBytes nodesDat;
    nodesDat.U32(0).U32(3).U32(1).U32(1).U32(1).U32(2).U32(3).U32(4).U32(HostOrder(OPEN_NODE)).U16(open.UdpPort());
    nodesDat.U16(open.TcpPort()).U8(5);
    hidden.WriteConfigFile("nodes.dat", nodesDat.data);

    // tshark, not our code, reads the TCP side on the public end of the router's link.
    const QStringList publicSide = lab.Launcher(CRouterLab::Public);
    CLoopbackCapture toOpen(open.TcpPort(), folder.filePath("open.pcapng"), false, publicSide, CRouterLab::PUBLIC_LINK);
    CLoopbackCapture toHidden(hidden.TcpPort(), folder.filePath("hidden.pcapng"), false, publicSide,
                              CRouterLab::PUBLIC_LINK);
    ASSERT_TRUE(toOpen.IsStarted() && toHidden.IsStarted());
    ASSERT_TRUE(open.Start());
    ASSERT_TRUE(open.WaitForLogLine(READY)) << open.StandardError().toStdString();
    ASSERT_TRUE(hidden.Start());
    ASSERT_TRUE(hidden.WaitForLogLine(READY)) << hidden.StandardError().toStdString();

    // The hidden node greets the open one on its small timer; both then ask for checks.
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            const QStringList types = toOpen.ReadField(QStringLiteral("edonkey.message.type"));
            return types.contains(QStringLiteral("0xa8"));
        },
        240000))
        << hidden.ReadLog(true).right(4000).toStdString() << open.ReadLog(true).right(4000).toStdString();
    // The open node's check connection to the router's address found nothing behind it.
    EXPECT_TRUE(WaitUntil([&] { return toHidden.ReadField(QStringLiteral("tcp.flags.reset")).contains("1"); }, 60000));

    // A node nobody asked cannot talk the open node into thinking it is reachable, nor feed it an address.
    const auto send = [&](uint8_t opcode, const QString& payload)
    {
        QProcess tool;
        tool.start(publicSide.first(),
                   publicSide.mid(1) + QStringList{QStringLiteral("/usr/bin/python3"), PEERS + "kadnode.py", "send",
                                                   "--bind", SENDER + ":4800", "--to",
                                                   QStringLiteral("%1:%2").arg(OPEN_NODE).arg(open.UdpPort()),
                                                   "--opcode", QStringLiteral("0x%1").arg(opcode, 2, 16, QChar(u'0')),
                                                   "--payload", payload, "--wait", "1"});
        EXPECT_TRUE(tool.waitForFinished(30000));
    };
    send(0x59, QString());
    send(0x59, QString());
    send(0x58, QStringLiteral("01020304"));
    ASSERT_TRUE(
        WaitUntil([&] { return open.ReadLog(true).contains("Received unrequested firewall response"); }, 20000));
    const QString openLog = open.ReadLog(true);
    EXPECT_EQ(openLog.count(QStringLiteral("Unrequested KADEMLIA_FIREWALLED_ACK_RES from ") + SENDER), 2)
        << openLog.right(3000).toStdString();

    // The normal log says how the node behind the router stands, once (one check does not open the other node:
    // that takes the answers of more than one).
    EXPECT_EQ(hidden.ReadLog().count(QStringLiteral("Kademlia connected: firewalled")), 1)
        << hidden.ReadLog().right(3000).toStdString();
    EXPECT_FALSE(hidden.ReadLog().contains(QStringLiteral("Kademlia connected: open")));

    ASSERT_TRUE(hidden.Stop(SIGTERM));
    ASSERT_TRUE(open.Stop(SIGTERM));
    // Each node took the address the other saw as its own.
    EXPECT_EQ(OwnKadAddress(hidden), HostOrder(CRouterLab::ROUTER_ADDRESS));
    EXPECT_EQ(OwnKadAddress(open), HostOrder(OPEN_NODE));

    // The check connection: a plain hello exchange, then the acknowledgement of the extended protocol.
    toOpen.StopAfterFrames(1);
    const QStringList protocols = toOpen.ReadField(QStringLiteral("edonkey.protocol"));
    EXPECT_TRUE(protocols.contains(QStringLiteral("0xe3"))) << protocols.join(u' ').toStdString();
    EXPECT_TRUE(protocols.contains(QStringLiteral("0xc5")));
    EXPECT_TRUE(toOpen.ReadField(QStringLiteral("_ws.malformed")).isEmpty());
    toHidden.StopAfterFrames(1);
}
} // namespace
