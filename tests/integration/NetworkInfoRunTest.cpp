#include "KadLab.h"
#include "LiveProgram.h"
#include "ServerRunHelpers.h"
#include "TestPaths.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/controls/RichEditCtrlX.h"
#include "gui/dialogs/NetworkInfoDlg.h"
#include "gui/frame/VrixStatusBarCtrl.h"
#include "gui/server/ServerWnd.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNode.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"

#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
const char* CHILD_VARIABLE = "OVRIX_TEST_NETWORK_INFO_CHILD";
const QString KADNODE = QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/kadnode.py");
// Kademlia refuses LAN addresses: everyone lives in 198.18.0.0/15, the nodes each in a /24 of their own.
const QString PROGRAM_ADDRESS = u"198.18.1.1"_s;
const QString SERVER_ADDRESS = u"198.18.9.1"_s;
const QStringList NODE_ADDRESSES = {u"198.18.2.1"_s, u"198.18.3.1"_s, u"198.18.4.1"_s};
const QStringList NODE_IDS = {u"0123456789ABCDEF0123456789ABCDEF"_s, u"FEDCBA9876543210FEDCBA9876543210"_s,
                              u"80000000000000000000000000000001"_s};
constexpr uint16_t NODE_PORT = 4700;
// The program's own Kademlia ID, chosen so that the report can show it.
const QString KAD_ID = u"00112233445566778899AABBCCDDEEFF"_s;
// The program is alone in its network: fixed ports are free there.
constexpr uint16_t TCP_PORT = 4662;
constexpr uint16_t UDP_PORT = 4672;
constexpr uint16_t WEB_PORT = 4711;

// The full report while the program is logged in to the scripted server and connected to the test nodes. "**"
// starts a title line in bold; "*" stands for what changes from run to run (hashes, the ping, the estimates), and
// %1 for the server's port. The test nodes answer no firewall check, so Kademlia does not learn its own address and
// stays firewalled; its UDP check may or may not have ended when the report is made.
const QString FULL_REPORT = uR"(**Client
Nick:	Reporter
Hash:	*
TCP-Port:	4662
UDP-Port:	4672

**eD2K Network
Status:	Connected
Users:	1,234
Files:	56,789
IP:Port:	198.18.1.1:4662
ID:	16847558
	High ID

**eD2K Server
Name:	Report Lab
Description:	a server for the report
IP:Port:	198.18.9.1:%1
Version:	17.15
Users:	1,234
Files:	56,789
Connection:	Normal
Low ID:	3
Ping:	* ms

**eD2K Server Features
Soft- / Hard-File Limit: 100,000/200,000
TCP compression: Yes
Short tags: Yes
Unicode: Yes
Integer type tags: No
Extended UDP protocol for source requests: Yes
Extended UDP protocol for source requests #2: Yes
Extended UDP protocol for file requests: Yes
Support for large files: Yes
Protocol Obfuscation (UDP): No
Protocol Obfuscation (TCP): No

**Kad Network
Status:	Firewalled
UDP Status:	*
IP:Port:	0.0.0.0:4672
ID:	0
Hash:	00112233445566778899AABBCCDDEEFF
Users:	*
Files:	*
Indexed:
	Source: 0
	Keyword: 0
	Notes: 0
	Load: 0

**Web Interface
Status:	Enabled
	0 Active session(s)
URL:	http://report.example.net:4711/)"_s;

// The report's lines, a bold one marked "**" as the golden text marks it.
QStringList MarkedLines(const QTextDocument& document)
{
    QStringList lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    {
        const bool bold = block.begin() != block.end() && block.begin().fragment().charFormat().fontWeight() == QFont::Bold;
        lines.append((bold ? u"**"_s : QString()) + block.text());
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Whether the line is the golden one: bold where that is, and each "*" of the rest standing for any text.
bool Matches(const QString& line, const QString& golden)
{
    const QString bold = u"**"_s;
    if (line.startsWith(bold) != golden.startsWith(bold))
        return false;
    const QString pattern = QRegularExpression::escape(golden.startsWith(bold) ? golden.mid(2) : golden)
                                .replace(u"\\*"_s, u".*"_s);
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern))
        .match(line.startsWith(bold) ? line.mid(2) : line)
        .hasMatch();
}

// The report the network-information dialog shows when the user double-clicks the status bar's connection pane.
QStringList ReportFromTheStatusBar(CMainDialogWindow& window)
{
    CVrixStatusBarCtrl& bar = window.GetStatusBar();
    int x = 0;
    while (x < bar.width() && bar.GetPaneAtPosition({x, bar.height() / 2}) != CVrixStatusBarCtrl::PANE_CONNECTION)
        ++x;
    EXPECT_LT(x, bar.width()) << "the connection pane is shown";
    QStringList lines;
    WhenModalOpens(
        [&](QWidget& modal)
        {
            auto& dialog = dynamic_cast<CNetworkInfoDlg&>(modal);
            lines = MarkedLines(*dialog.GetReportView()->document());
            EXPECT_EQ(dialog.GetReportView()->verticalScrollBar()->value(), 0) << "the report is shown from its top";
            KeepControlScreenshot(dialog, u"NetworkInfoDlgLive"_s);
            dialog.accept();
        });
    QTest::mouseDClick(&bar, Qt::LeftButton, {}, QPoint(x + 2, bar.height() / 2));
    return lines;
}

// The whole program runs in this process, inside the parent's network; run only as the child of the test below.
TEST(NetworkInfoRun, DISABLED_ChildReportsTheNetworksItIsConnectedTo)
{
    const uint16_t serverPort = qEnvironmentVariable(CHILD_VARIABLE).toUShort();
    ASSERT_NE(serverPort, 0) << "run by NetworkInfoRun.TheReportOfALiveProgramMatchesItsGoldenText";
    QTemporaryDir home;
    CLiveProgram program(home.path());
    WriteFile(CLiveProgram::ConfigFolder() + u"staticservers.dat"_s,
              u"%1:%2,1,Report Lab\r\n"_s.arg(SERVER_ADDRESS).arg(serverPort).toLatin1());
    WriteFile(CLiveProgram::ConfigFolder() + u"preferencesKad.dat"_s,
              CFixtureBytes().U32(0).U16(0).Raw(KadLabIdBytes(KAD_ID)).U8(0).data);
    thePrefs.SetValue(EPref::Nick, u"Reporter"_s);
    thePrefs.SetValue(EPref::Port, TCP_PORT);
    thePrefs.SetValue(EPref::UDPPort, UDP_PORT);
    thePrefs.SetValue(EPref::BindAddr, PROGRAM_ADDRESS);
    thePrefs.SetValue(EPref::FilterBadIPs, 0);
    thePrefs.SetValue(EPref::ConfirmExit, 0);
    thePrefs.SetValue(EPref::Autoconnect, 1);
    thePrefs.SetValue(EPref::Reconnect, 0);
    thePrefs.SetValue(EPref::NetworkED2K, 1);
    thePrefs.SetValue(EPref::NetworkKademlia, 1);
    thePrefs.SetValue(EPref::WebEnabled, 1);
    thePrefs.SetValue(EPref::WebPort, WEB_PORT);
    thePrefs.SetValue(EPref::YourHostname, u"report.example.net"_s);
    thePrefs.SetValue(EPref::ShowExtControls, 1);
    ASSERT_TRUE(program.Start());
    Kademlia::CKadEngine& kad = theApp.kademlia->GetEngine();
    if (!kad.IsRunning())
        kad.StartNew();
    kad.BootstrapFromHost(NODE_ADDRESSES[0], NODE_PORT);
    ASSERT_TRUE(WaitUntil([] { return theApp.serverconnect->IsConnected(); }, 60000)) << "logged in";
    ASSERT_TRUE(WaitUntil([&] { return kad.IsConnected(); }, 120000)) << "Kademlia connected";

    // The server's limits and its low-ID count come with the answer to its first UDP status request.
    ASSERT_TRUE(WaitUntil(
        []
        {
            const CServer* server = theApp.serverconnect->GetCurrentServer();
            const CServer* listed =
                server ? theApp.serverlist->FindServerByAddress(server->GetAddress(), server->GetPort()) : nullptr;
            return listed && listed->GetSoftFiles() != 0 && !listed->GetDescription().isEmpty();
        },
        120000))
        << "the server's status and description arrived";
    const QStringList golden = FULL_REPORT.arg(serverPort).split(u'\n');
    const QStringList full = ReportFromTheStatusBar(program.Window());
    EXPECT_EQ(full.size(), golden.size()) << full.join(u'\n').toStdString();
    for (qsizetype i = 0; i < std::min(full.size(), golden.size()); ++i)
        EXPECT_TRUE(Matches(full[i], golden[i])) << "line " << i << ": \"" << full[i].toStdString() << "\", not \""
                                                 << golden[i].toStdString() << "\"";

    // The server window's pane is the short form of the same report: no client, no server features, none of the
    // full form's lines.
    auto* servers = qobject_cast<CServerWnd*>(program.Window().GetChildWindow(CMainDialogWindow::SERVER_WND));
    ASSERT_NE(servers, nullptr);
    // Its own refresh follows the server connection; Kademlia joined later.
    servers->UpdateMyInfo();
    QStringList brief = servers->GetMyInfoText().split(u'\n');
    while (!brief.isEmpty() && brief.last().isEmpty())
        brief.removeLast();
    EXPECT_TRUE(brief.first() == u"eD2K Network"_s) << brief.join(u'\n').toStdString();
    qsizetype at = 0;
    for (const QString& line : brief)
    {
        while (at < full.size() && QString(full[at]).remove(QRegularExpression(u"^\\*\\*"_s)) != line)
            ++at;
        EXPECT_LT(at, full.size()) << "\"" << line.toStdString() << "\" is a line of the full report, in its order";
    }
    for (const QString& fullOnly : {u"Client"_s, u"Low ID:\t3"_s, u"eD2K Server Features"_s, u"Indexed:"_s})
        EXPECT_FALSE(brief.contains(fullOnly)) << fullOnly.toStdString();

    // Without the extended controls the server's capabilities are left out.
    thePrefs.SetValue(EPref::ShowExtControls, 0);
    const QStringList plain = ReportFromTheStatusBar(program.Window());
    const qsizetype features = plain.indexOf(u"**eD2K Server Features"_s);
    ASSERT_GE(features, 0) << plain.join(u'\n').toStdString();
    EXPECT_TRUE(plain[features + 1].startsWith(u"Soft- / Hard-File Limit: "_s));
    EXPECT_EQ(plain[features + 2], QString()) << "no capability lines";

    // Disconnected from the server, the eD2K section is its title and the status line alone.
    ASSERT_TRUE(theApp.serverconnect->Disconnect());
    ASSERT_TRUE(WaitUntil([] { return !theApp.serverconnect->IsConnected(); }, 30000));
    const QStringList disconnected = ReportFromTheStatusBar(program.Window());
    const qsizetype ed2k = disconnected.indexOf(u"**eD2K Network"_s);
    ASSERT_GE(ed2k, 0) << disconnected.join(u'\n').toStdString();
    EXPECT_EQ(disconnected.mid(ed2k, 4),
              (QStringList{u"**eD2K Network"_s, u"Status:\tDisconnected"_s, QString(), u"**Kad Network"_s}));
}

// The program logged in to ed2kserver.py (TCP flags 0x1, 0x8 and 0x100) and joined three kadnode.py nodes, with
// its web interface on; its report matches the golden text.
TEST(NetworkInfoRun, TheReportOfALiveProgramMatchesItsGoldenText)
{
    CTestNetwork network(QStringList{PROGRAM_ADDRESS, SERVER_ADDRESS} + NODE_ADDRESSES);
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here (needs root)";
    CScriptedServer server({u"--tcp-flags"_s, u"0x109"_s, u"--ident"_s, u"Report Lab:a server for the report"_s,
                            u"--status"_s, u"1234:56789"_s, u"--limits"_s, u"5000:100000:200000"_s,
                            u"--low-id-users"_s, u"3"_s, u"--order"_s, u"message,idchange,status,ident"_s},
                           300, network.Launcher(), SERVER_ADDRESS);
    ASSERT_NE(server.Port(), 0);
    QTemporaryDir folder;
    const QString contacts = folder.filePath(u"contacts"_s);
    {
        QFile file(contacts);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < NODE_IDS.size(); ++i)
            file.write(u"%1 %2 %3 4662 8\n"_s.arg(NODE_IDS[i], NODE_ADDRESSES[i]).arg(NODE_PORT).toLatin1());
    }
    const QStringList launcher = network.Launcher();
    std::vector<std::unique_ptr<QProcess>> nodes;
    for (int i = 0; i < NODE_IDS.size(); ++i)
    {
        auto node = std::make_unique<QProcess>();
        node->start(launcher.first(),
                    launcher.mid(1) + QStringList{u"/usr/bin/python3"_s, KADNODE, u"serve"_s, u"--bind"_s,
                                                  u"%1:%2"_s.arg(NODE_ADDRESSES[i]).arg(NODE_PORT), u"--id"_s,
                                                  NODE_IDS[i], u"--contacts"_s, contacts, u"--seconds"_s, u"280"_s});
        ASSERT_TRUE(node->waitForStarted(10000));
        ASSERT_TRUE(WaitUntil([&] { return node->canReadLine(); }, 20000)) << "node " << i << " listening";
        nodes.push_back(std::move(node));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(CHILD_VARIABLE), QString::number(server.Port()));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    EXPECT_TRUE(RunChildTests(launcher, environment, u"NetworkInfoRun.DISABLED_*"_s, 280000));
    for (auto& node : nodes)
    {
        node->kill();
        node->waitForFinished(10000);
    }
}
} // namespace
