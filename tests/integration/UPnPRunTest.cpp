/*
 * Starts the program with chosen preferences, mostly on the private side of a lab router, and
 * judges its UPnP work from outside: by its log lines, by the router's own list of mappings and by
 * tools run on the public side. A test sets the preferences before the start, then waits for the
 * line that announces success or failure, and only after that reads the debug log and the
 * mappings, because both are still changing until then. The tests share no running state: they
 * build their own program and, where they need one, their own lab, and skip when the lab cannot be
 * made.
 */
#include "TestPaths.h"
#include "RouterLab.h"
#include "TestWait.h"
#include "integration/OvrixProcess.h"
#include "integration/ServerRunHelpers.h"
#include "servers/connection/ScriptedServer.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
const QString PEERS = QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/");
const QString SERVER_HOST = QStringLiteral("198.18.0.1");
const QString TRYING = QStringLiteral("Trying to setup port forwardings with UPnP...");
// Compared character for character with what the program logs, so a change of wording there, even
// of one letter, makes the waits on this text run out.
const QString FAILED = QStringLiteral("UPnP failed to setup port forwardings, please foward those ports manually if necessary!");
constexpr uint16_t WEB_PORT = 4711;
const QString NO_MORE = QStringLiteral("No more available UPnP implementations left");

// Has to run before Start. The last two settings bring the debug lines into the log that
// ReadLog(true) returns, and much of what is checked below appears there. The tests that restart a
// program call this again before the second start.
void Configure(COvrixProcess& program)
{
    program.SetPreference("UPnP", "EnableUPnP", "1");
    program.SetPreference("Ovrix", "BindAddr", CRouterLab::PRIVATE_HOST);
    program.SetPreference("Ovrix", "Verbose", "1");
    program.SetPreference("Ovrix", "SaveDebugToDisk", "1");
}

// Built from the program's own ports, so the line fits one instance: ports 5001 and 5002 give
// "ports 5001 (TCP) and 5002 (UDP)". A success line with other numbers does not satisfy a wait on
// it.
QString Succeeded(const COvrixProcess& program)
{
    return QStringLiteral("UPnP successfully set up forwardings for ports %1 (TCP) and %2 (UDP)")
        .arg(program.TcpPort())
        .arg(program.UdpPort());
}

bool WaitForDebugLine(const COvrixProcess& program, const QString& text, int milliseconds = 45000)
{
    return WaitUntil([&] { return program.ReadLog(true).contains(text); }, milliseconds);
}

// A tool of tests/integration/peers run on one side of the lab; its exit code.
int RunPeer(const QStringList& launcher, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    // The launcher must not be empty: its first entry is the command, and the rest goes in front
    // of the interpreter. A launcher of a, b, c runs a with the arguments b, c, python3, the
    // script and the script's own options, which puts the tool on that launcher's side of the
    // router.
    tool.start(launcher.first(), launcher.mid(1) + QStringList{QStringLiteral("/usr/bin/python3")} + arguments);
    if (!tool.waitForFinished(60000))
    {
        // After a minute the tool is killed, and the second wait collects it so that its exit
        // status is known. A killed process does not count as a normal exit, so the caller gets
        // -1, which a test for "not 0" accepts just like a refusal by the tool.
        tool.kill();
        tool.waitForFinished(5000);
    }
    if (output)
        *output = tool.readAll();
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

bool Lists(const QStringList& mappings, const QString& description, const QString& protocol, uint16_t port)
{
    // The first arg() fills both places of %1 and the second fills %2. Port 4711 and host H give
    // "4711->H:4711", so an entry whose outside and inside ports differ is not found.
    const QString redirect = QStringLiteral("%1->%2:%1").arg(port).arg(QLatin1String(CRouterLab::PRIVATE_HOST));
    // The space before the port keeps a search for 711 from matching 4711, and the quotes around
    // the description make it match as a whole. All parts must stand in the same line; an empty
    // list gives false.
    for (const QString& line : mappings)
        if (line.contains(protocol + u' ' + redirect) && line.contains(u'\'' + description + u'\''))
            return true;
    return false;
}

// A program behind a router that maps ports by UPnP: with Autoconnect the connect waits for the library's
// mappings, the web interface's port among them; a server that connects back to the login's port then gives a high id, and a peer and a Kademlia node on
// the public side reach the program through the router. A SIGTERM removes the mappings; with CloseUPnPOnExit=0
// they stay.
TEST(UPnPRun, TheLibraryMapsThePortsUntilTheProgramCloses)
{
    // Declared before the server and the program, so it is destroyed after them and their network
    // outlasts both.
    CUPnPRouterLab lab({SERVER_HOST});
    if (!lab.IsReady())
        GTEST_SKIP() << "no router lab with miniupnpd here (needs root, nft, miniupnpd and upnpc): "
                     << lab.Errors().toStdString();
    const QStringList publicSide = lab.Launcher(CRouterLab::Public);
    CScriptedServer server({QStringLiteral("--check-port")}, 300, publicSide, SERVER_HOST);

    COvrixProcess program;
    program.SetLauncher(lab.Launcher(CRouterLab::Private));
    Configure(program);
    program.SetPreference("Ovrix", "Autoconnect", "1");
    program.SetPreference("Ovrix", "NetworkKademlia", "1");
    program.SetPreference("WebServer", "Enabled", "1");
    program.SetPreference("WebServer", "WebUseUPnP", "1");
    program.SetPreference("WebServer", "Port", QString::number(WEB_PORT));
    WriteStaticServer(program, SERVER_HOST, server.Port());
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine(Succeeded(program), 45000)) << program.ReadLog(true).toStdString();
    const QString log = program.ReadLog();
    const qsizetype trying = log.indexOf(TRYING);
    const qsizetype delayed = log.indexOf(QStringLiteral("Connecting to the network is delayed, because UPnP is still busy"));
    const qsizetype wait = log.indexOf(QStringLiteral("Please wait some seconds, Ovrix will connect as soon as UPnP finished."));
    const qsizetype mapped = log.indexOf(Succeeded(program));
    // A text that is not found has index -1. The chain asks for trying >= 0 and then strictly
    // rising positions, so a missing line anywhere in it fails the check as surely as a wrong
    // order does.
    EXPECT_TRUE(trying >= 0 && trying < delayed && delayed < wait && wait < mapped) << log.toStdString();
    EXPECT_TRUE(program.ReadLog(true).contains(QStringLiteral("Using MiniUPnPLib based implementation")));

    const QStringList mappings = lab.Mappings();
    EXPECT_TRUE(Lists(mappings, QStringLiteral("Ovrix_TCP"), QStringLiteral("TCP"), program.TcpPort()))
        << mappings.join(u'\n').toStdString();
    EXPECT_TRUE(Lists(mappings, QStringLiteral("Ovrix_UDP"), QStringLiteral("UDP"), program.UdpPort()))
        << mappings.join(u'\n').toStdString();
    // The web interface's entry carries the same description as the first TCP one; the port alone
    // tells them apart.
    EXPECT_TRUE(Lists(mappings, QStringLiteral("Ovrix_TCP"), QStringLiteral("TCP"), WEB_PORT))
        << mappings.join(u'\n').toStdString();

    // The server's connection back passed the router: a high id, the router's address.
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("New client ID is"), 30000)) << program.ReadLog().toStdString();
    // The line break belongs to the text: without it an id such as 1234 would match too, since it
    // begins with the same digit.
    EXPECT_FALSE(program.ReadLog().contains(QStringLiteral("New client ID is 1\n")));
    // Starts as false, so a server that never logged a port check fails the test as well. With
    // several checks in the log the last one counts.
    bool checked = false;
    for (const QJsonObject& entry : server.Log())
        if (entry["event"].toString() == u"port_check")
            checked = entry["reachable"].toBool();
    EXPECT_TRUE(checked);

    const QString tcpTarget = QStringLiteral("%1:%2").arg(lab.RouterAddress()).arg(program.TcpPort());
    EXPECT_EQ(RunPeer(publicSide, {PEERS + "hello_peer.py", "--connect", tcpTarget}), 0);
    QByteArray pong;
    // The exit code is dropped here, since the verdict rests on the packet name in the tool's
    // output.
    RunPeer(publicSide,
            {PEERS + "kadnode.py", "ping", "--bind", SERVER_HOST + ":4801", "--to",
             QStringLiteral("%1:%2").arg(lab.RouterAddress()).arg(program.UdpPort()), "--wait", "3"},
            &pong);
    EXPECT_TRUE(pong.contains("KADEMLIA2_PONG")) << pong.toStdString();

    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0);
    // Read straight after the program has ended, without polling: the removal has to be finished
    // before the process exits.
    EXPECT_TRUE(lab.Mappings().isEmpty()) << lab.Mappings().join(u'\n').toStdString();
    EXPECT_NE(RunPeer(publicSide, {PEERS + "hello_peer.py", "--connect", tcpTarget}), 0);

    Configure(program);
    program.SetPreference("UPnP", "CloseUPnPOnExit", "0");
    program.SetPreference("Ovrix", "Autoconnect", "0");
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine(Succeeded(program), 45000)) << program.ReadLog(true).toStdString();
    ASSERT_TRUE(program.Stop(SIGTERM));
    // The web server settings from the first run are not set again, yet its port still counts:
    // program TCP, program UDP and web interface make 3.
    EXPECT_EQ(lab.Mappings().size(), 3) << lab.Mappings().join(u'\n').toStdString();
}

// Our own control point: its search reaches the router for a WAN connection device, an entry of ours that an
// earlier run left is deleted before the new ones go in, and the control point becomes the last working one. An
// entry for our TCP port under our description to another LAN address stops the attempt and adds nothing.
TEST(UPnPRun, OurControlPointReplacesItsOldEntriesAndRespectsAnotherComputers)
{
    CUPnPRouterLab lab({SERVER_HOST}, false);
    if (!lab.IsReady())
        GTEST_SKIP() << "no router lab with miniupnpd here (needs root, nft, miniupnpd and upnpc): "
                     << lab.Errors().toStdString();
    COvrixProcess program;
    program.SetLauncher(lab.Launcher(CRouterLab::Private));
    Configure(program);
    program.SetPreference("UPnP", "DisableMiniUPNPLibImpl", "1");
    const QString udpPort = QString::number(program.UdpPort());
    lab.Upnpc({"-e", "Ovrix UDP", "-a", CRouterLab::PRIVATE_HOST, udpPort, udpPort, "UDP"});
    // Proves the leftover entry is really there. Without it the deletion line expected below would
    // have nothing to refer to.
    ASSERT_EQ(lab.Mappings().size(), 1);

    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine(Succeeded(program), 45000)) << program.ReadLog(true).toStdString();
    EXPECT_TRUE(program.ReadLog(true).contains(QStringLiteral("Old port mapping deleted: |VT_UI2=%1|VT_BSTR=UDP|").arg(udpPort)))
        << program.ReadLog(true).toStdString();
    EXPECT_TRUE(lab.DaemonOutput().contains("ST: urn:schemas-upnp-org:device:WANConnectionDevice:1"));
    QStringList mappings = lab.Mappings();
    // Two, not three: the leftover UDP entry was replaced and TCP was added, and the web interface
    // is not switched on in this test.
    EXPECT_EQ(mappings.size(), 2) << mappings.join(u'\n').toStdString();
    EXPECT_TRUE(Lists(mappings, QStringLiteral("Ovrix TCP"), QStringLiteral("TCP"), program.TcpPort()));
    EXPECT_TRUE(Lists(mappings, QStringLiteral("Ovrix UDP"), QStringLiteral("UDP"), program.UdpPort()));
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_TRUE(QString::fromUtf8(program.ReadConfigFile("preferences.ini")).contains(QStringLiteral("LastWorkingImplementation=0")));
    EXPECT_TRUE(lab.Mappings().isEmpty()) << lab.Mappings().join(u'\n').toStdString();

    // 10.200.0.25 holds our address as a substring: it is another computer all the same.
    const QString tcpPort = QString::number(program.TcpPort());
    lab.Upnpc({"-e", "Ovrix TCP", "-a", "10.200.0.25", tcpPort, tcpPort, "TCP"});
    ASSERT_EQ(lab.Mappings().size(), 1);
    Configure(program);
    program.SetPreference("UPnP", "DisableMiniUPNPLibImpl", "1");
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine(FAILED, 45000)) << program.ReadLog(true).toStdString();
    EXPECT_TRUE(program.ReadLog(true).contains(
        QStringLiteral("UPnP port mapping failed because the port(s) are already redirected to another IP.")));
    mappings = lab.Mappings();
    // Must stop the test on failure, because the next line reads the first element. One entry also
    // shows that the UDP port was not mapped once the TCP port was found taken.
    ASSERT_EQ(mappings.size(), 1) << mappings.join(u'\n').toStdString();
    EXPECT_TRUE(mappings[0].contains(QStringLiteral("10.200.0.25"))) << mappings[0].toStdString();
    ASSERT_TRUE(program.Stop(SIGTERM));
}

// Without a gateway each implementation is tried once, in list order, before the run fails.
TEST(UPnPRun, WithoutAGatewayEachImplementationIsTriedOnceBeforeTheRunFails)
{
    CRouterLab lab({SERVER_HOST});
    if (!lab.IsReady())
        GTEST_SKIP() << "no namespaces with a router can be made here (needs root, ip and nft): "
                     << lab.Errors().toStdString();
    COvrixProcess program;
    program.SetLauncher(lab.Launcher(CRouterLab::Private));
    Configure(program);
    ASSERT_TRUE(program.Start());
    QDeadlineTimer run(40000);
    // Waits one second longer than the 40 s limit, so a failure that comes slightly late is still
    // seen and is then reported by the expired timer as too slow, not as a missing line.
    ASSERT_TRUE(program.WaitForLogLine(FAILED, 41000)) << program.ReadLog(true).toStdString();
    EXPECT_FALSE(run.hasExpired());
    const QString debug = program.ReadLog(true);
    const qsizetype library = debug.indexOf(QStringLiteral("Using MiniUPnPLib based implementation"));
    const qsizetype controlPoint = debug.indexOf(QStringLiteral("Using Windows Service based UPnP Implementation"));
    const qsizetype noMore = debug.indexOf(NO_MORE);
    EXPECT_TRUE(library >= 0 && library < controlPoint && controlPoint < noMore) << debug.toStdString();
    // The retry with different parameters checked below happens inside the library's single turn,
    // so it must not log this line a second time.
    EXPECT_EQ(debug.count(QStringLiteral("Using MiniUPnPLib based implementation")), 1);
    EXPECT_EQ(debug.count(QStringLiteral("Using Windows Service based UPnP Implementation")), 1);
    EXPECT_TRUE(debug.contains(QStringLiteral("Found no UPnP gateway devices - will retry with different parameters")));
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0);
}

// Needs no router and therefore no skip. The preferences are set one by one, since Configure would
// bind the program to an address of the lab. The short wait of 10 s holds the run to failing
// without a search.
TEST(UPnPRun, WithBothImplementationsOffTheRunFailsAtOnce)
{
    COvrixProcess program;
    program.SetPreference("UPnP", "EnableUPnP", "1");
    program.SetPreference("UPnP", "DisableMiniUPNPLibImpl", "1");
    program.SetPreference("UPnP", "DisableWinServImpl", "1");
    program.SetPreference("Ovrix", "Verbose", "1");
    program.SetPreference("Ovrix", "SaveDebugToDisk", "1");
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine(FAILED, 10000)) << program.ReadLog(true).toStdString();
    EXPECT_TRUE(program.ReadLog(true).contains(NO_MORE));
    ASSERT_TRUE(program.Stop(SIGTERM));
}

// A host of the LAN that answers the search badly costs a debug line and a failure, never a hang; a SIGTERM while
// the control point waits on it ends the program in time.
TEST(UPnPRun, BadGatewayAnswersEndInAFailure)
{
    CRouterLab lab({SERVER_HOST});
    if (!lab.IsReady())
        GTEST_SKIP() << "no namespaces with a router can be made here (needs root, ip and nft): "
                     << lab.Errors().toStdString();
    struct SCase
    {
        const char* mode;
        const char* debugLine;
    };
    // The texts with a URL stop after the colon because the port that follows is not fixed. In
    // "foreign" the URL names a host other than the one that answered and is ignored; "badentry"
    // fails later, when the mappings are listed.
    const SCase cases[] = {
        {"oversized", "UPnP: no description at http://10.200.0.2:"},
        {"foreign", "UPnP: ignored the description URL http://10.200.0.77:"},
        {"endless", "UPnP: no description at http://10.200.0.2:"},
        {"silence", "UPnP: no description at http://10.200.0.2:"},
        {"badentry", "GetGenericPortMappingEntry delivered mailformed response"},
    };
    const QStringList privateSide = lab.Launcher(CRouterLab::Private);
    for (const SCase& c : cases)
    {
        QProcess responder;
        responder.start(privateSide.first(),
                        privateSide.mid(1) + QStringList{QStringLiteral("/usr/bin/python3"), PEERS + "ssdp_responder.py",
                                                         "--address", CRouterLab::PRIVATE_HOST, "--mode",
                                                         QLatin1String(c.mode), "--lifetime", "60"});
        // The first output serves as the sign that the responder is up. The program must not start
        // earlier, or its search could go out before anyone answers.
        ASSERT_TRUE(responder.waitForReadyRead(10000)) << c.mode;
        COvrixProcess program;
        program.SetLauncher(privateSide);
        Configure(program);
        program.SetPreference("UPnP", "DisableMiniUPNPLibImpl", "1");
        ASSERT_TRUE(program.Start());
        // Does not end the test on failure, so the program is still stopped, the responder still
        // killed and the remaining modes still run.
        EXPECT_TRUE(program.WaitForLogLine(FAILED, 45000)) << c.mode << program.ReadLog(true).toStdString();
        EXPECT_TRUE(program.ReadLog(true).contains(QLatin1String(c.debugLine)))
            << c.mode << program.ReadLog(true).toStdString();
        EXPECT_TRUE(program.Stop(SIGTERM)) << c.mode;
        responder.kill();
        responder.waitForFinished(5000);
    }

    QProcess silent;
    silent.start(privateSide.first(), privateSide.mid(1) + QStringList{QStringLiteral("/usr/bin/python3"),
                                                                     PEERS + "ssdp_responder.py", "--address",
                                                                     CRouterLab::PRIVATE_HOST, "--mode", "silence"});
    ASSERT_TRUE(silent.waitForReadyRead(10000));
    COvrixProcess program;
    program.SetLauncher(privateSide);
    Configure(program);
    program.SetPreference("UPnP", "DisableMiniUPNPLibImpl", "1");
    ASSERT_TRUE(program.Start());
    QByteArray said;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            // Output is collected across polls because the word looked for may arrive split
            // between two reads. Once it appears, the program has turned to the silent host, and
            // the signal below meets it while it waits.
            said += silent.readAllStandardOutput();
            return said.contains("\"http\"");
        },
        20000));
    // Sends the signal without waiting, so that the 10 s limit for the exit is the one set on the
    // next line.
    ASSERT_TRUE(program.Signal(SIGTERM));
    EXPECT_TRUE(program.WaitForExit(10000));
    EXPECT_EQ(program.ExitCode(), 0);
    silent.kill();
    silent.waitForFinished(5000);
}
} // namespace
