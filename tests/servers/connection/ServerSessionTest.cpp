/*
 * Drives the server connection code end to end over loopback, against small servers that follow a
 * script or send prepared bytes, and compares the log, the message pane, the catalog and the
 * packets received with what is expected. The ServerSessionTest fixture builds the global
 * services, freezes the clock and gives helpers that stand in for the main timer; ServerOfferTest
 * adds a shared file index on top. A typical test lists a server, starts a connection, waits for
 * an event and then checks the state. Time passes for the tested code by explicit clock steps,
 * while socket events need the event loop to run.
 */
#include "LogCapture.h"
#include "TestServices.h"
#include "LoopbackCapture.h"
#include "ScriptedServer.h"
#include "TestFiles.h"
#include "TestProxies.h"
#include "TestWait.h"
#include "core/registry/ServiceRegistry.h"
#include "core/io/Packet.h"
#include "core/ipfilter/IPFilter.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/shared/SharedFileIndex.h"
#include "peers/list/ClientList.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "platform/Clock.h"
#include "platform/net/AsyncProxySocketLayer.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"
#include "servers/connection/ServerSocket.h"
#include "servers/search/SearchResults.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <set>

namespace
{
constexpr uint64_t START_TICK = 50000000;
// The first octet is the lowest byte, so the answers below carry this id as the bytes 7F 00 00 01.
// By the same order 0x0300007F further down is 127.0.0.3.
constexpr uint32_t LOOPBACK_ID = 0x0100007F; // 127.0.0.1 as a high id

// What the windows would have shown.
class CRecordingOutput final : public CServerConnectOutput
{
public:
    // Both containers grow together, so successes[i] belongs to lines[i].
    // BadAnswersGetTheirTextsAndBoundedEffects clears the lines alone and therefore must not look
    // at the flags afterwards.
    void AddServerMessageLine(const QString& line, bool success) override
    {
        lines << line;
        successes.push_back(success);
    }
    void LocalSearchEnd(uint32_t count, bool) override { searchEnds.push_back(count); }
    QStringList lines;
    std::vector<bool> successes;
    std::vector<uint32_t> searchEnds;
};

// Base for the session tests. It works on process-wide state (thePrefs, theApp, the clock), so
// SetUp puts it all into a known condition and TearDown puts it back; a preference that a test
// changes needs no cleanup of its own at the end.
class ServerSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        // The defaults come first, because the values set below have to override them.
        CPreferenceStore::SetDefaults();
        thePrefs.SetValue(EPref::Port, CPreferenceStore::GetRandomTCPPort());
        thePrefs.SetValue(EPref::BindAddr, QStringLiteral("127.0.0.1"));
        thePrefs.SetValue(EPref::Nick, QStringLiteral("tester"));
        thePrefs.SetValue(EPref::Verbose, 1);
        // Reconnecting after a lost connection is off unless a test asks for it. Otherwise a
        // Disconnect or a dropped connection could start new attempts that disturb the counts.
        thePrefs.SetValue(EPref::Reconnect, 0);
        // From here on time moves by CClock::Advance. Waiting for socket events can take as long
        // as the machine needs without an attempt running into its timeout.
        CClock::Freeze(START_TICK, 1750000000);
        services.Make(&CServiceRegistry::uploadBandwidthThrottler);
        services.Make(&CServiceRegistry::clientlist);
        NewCatalog();
        services.Make(&CServiceRegistry::serverconnect);
        // The output belongs to this one service object. A test that makes serverconnect again has
        // to set the output again.
        theApp.serverconnect->SetOutput(&output);
        services.Make(&CServiceRegistry::searchlist, config.path());
        theApp.SetPublicIP(0);
    }
    void TearDown() override
    {
        // The connection goes before the catalog, the client list and the throttler, so nothing it
        // works with disappears while it still exists.
        services.Remove(&CServiceRegistry::serverconnect);
        services.Remove(&CServiceRegistry::searchlist);
        services.Remove(&CServiceRegistry::serverlist);
        services.Remove(&CServiceRegistry::clientlist);
        services.Remove(&CServiceRegistry::uploadBandwidthThrottler);
        theApp.SetPublicIP(0);
        CClock::Release();
        CPreferenceStore::SetDefaults();
    }

    CServer* AddServer(uint16_t port, const QString& name)
    {
        // By name: the catalog takes no loopback address, a host name it takes as it is.
        auto server = std::make_unique<CServer>(port, QStringLiteral("localhost"));
        server->SetListName(name);
        CServer* listed = server.get();
        // The raw pointer was taken beforehand because the catalog can take over the unique_ptr
        // that it receives here. Callers may use the returned pointer as long as the server stays
        // listed.
        EXPECT_TRUE(theApp.serverlist->AddServer(server, true));
        return listed;
    }
    // An empty catalog; its save at the end goes to the test's own folder.
    void NewCatalog() { services.Make(&CServiceRegistry::serverlist, config.path()); }
    CServerConnect& Connection() { return *theApp.serverconnect; }
    bool WaitConnected()
    {
        return WaitUntil([&] { return Connection().IsConnected(); });
    }
    // The main timer's one-second step after the clock moved on.
    void Second(uint64_t milliseconds = 1000)
    {
        CClock::Advance(milliseconds);
        // The retry check runs before the next-attempt step, so a pass that becomes due in this
        // second can be carried on within the same call.
        Connection().CheckRetryTimer();
        // Further attempts belong to a pass over the catalog. A server chosen by hand is a single
        // connect and must not bring in others.
        if (Connection().IsConnecting() && !Connection().IsSingleConnect())
            Connection().TryNextConnection();
        // Timeouts are looked at last and against the advanced clock. A server that takes over
        // from a timed-out one is thus not started by the TryNextConnection call above.
        Connection().CheckForTimeout();
    }
    // Destroyed sockets go once the event loop ran.
    bool WaitSockets(size_t count)
    {
        return WaitUntil([&] { return Connection().GetOpenSocketCount() == count; });
    }

    // Members are destroyed in reverse order: the services go first, while the log, the output and
    // the folder they were given still exist.
    QTemporaryDir config;
    CRecordingOutput output;
    CLogCapture log;
    CTestServices services;
};

// Returns the value of the first tag with this name as text, or an empty string when there is
// none. Going through a variant lets number and string tags share one helper: the version number
// 0x3C comes back as "60", which the caller turns into a number again.
QString LoginTag(const QJsonObject& login, const QString& name)
{
    for (const QJsonValue tag : login[QStringLiteral("tags")].toArray())
        if (tag[QStringLiteral("name")].toString() == name)
            return tag[QStringLiteral("value")].toVariant().toString();
    return {};
}

TEST_F(ServerSessionTest, LoginCarriesOurIdentityAndCapabilitiesAndTheHighIdMakesUsConnected)
{
    // Each setting adds one bit to the base word 0x119: supported 0x200, requested 0x400, required
    // 0x800, which makes 0xF19 with all three. A bit counts only if the setting before it is on:
    // {0,1,1} stays at 0x119, and {1,0,1} stops at 0x319 because required without requested adds
    // nothing.
    struct
    {
        int supported, requested, required;
        uint32_t capabilities;
    } const cases[] = {
        {0, 0, 0, 0x119}, {1, 0, 0, 0x319}, {1, 1, 0, 0x719}, {1, 1, 1, 0xF19}, {0, 1, 1, 0x119}, {1, 0, 1, 0x319},
    };
    for (const auto& c : cases)
    {
        const QString what = QStringLiteral("crypt %1%2%3").arg(c.supported).arg(c.requested).arg(c.required);
        thePrefs.SetValue(EPref::CryptLayerSupported, c.supported);
        thePrefs.SetValue(EPref::CryptLayerRequested, c.requested);
        thePrefs.SetValue(EPref::CryptLayerRequired, c.required);
        log.Clear();
        // A fresh server for each case, so that front() below is the login of this case and not
        // one from an earlier combination.
        CScriptedServer server({});
        NewCatalog();
        // A new connection object starts the case without a connection left from the preceding
        // one.
        services.Make(&CServiceRegistry::serverconnect);
        theApp.serverconnect->SetOutput(&output);
        // Chosen by hand: a pass would skip a server without obfuscation while obfuscation is required.
        Connection().ConnectToServer(AddServer(server.Port(), QStringLiteral("Scripted")));
        ASSERT_TRUE(WaitConnected()) << what.toStdString() << log.lines.join('\n').toStdString();

        // We can count as connected before the script server's own record of the login has been
        // read, so the record is waited for separately.
        ASSERT_TRUE(WaitUntil([&] { return !server.Packets(QStringLiteral("OP_LoginRequest")).empty(); }));
        const QJsonObject login = server.Packets(QStringLiteral("OP_LoginRequest")).front()["fields"].toObject();
        EXPECT_EQ(login["user_hash"].toString(),
                  QString::fromLatin1(
                      QByteArray(reinterpret_cast<const char*>(CPreferenceStore::GetUserHash().data()), 16).toHex()))
            << what.toStdString();
        EXPECT_EQ(login["client_id"].toInt(), 0) << what.toStdString();
        EXPECT_EQ(login["port"].toInt(), thePrefs.GetInt(EPref::Port)) << what.toStdString();
        EXPECT_EQ(login["tag_count"].toInt(), 4);
        EXPECT_EQ(LoginTag(login, "name"), QStringLiteral("tester"));
        EXPECT_EQ(LoginTag(login, "version").toUInt(), 0x3Cu);
        // The word is compared as text, padded with zeros to eight hex digits: 0x119 becomes
        // "0x00000119".
        EXPECT_EQ(login["capabilities"].toObject()["word"].toString(),
                  QStringLiteral("0x%1").arg(c.capabilities, 8, 16, QLatin1Char('0')))
            << what.toStdString();
        EXPECT_EQ(login["client_version"].toObject()["word"].toString(), QStringLiteral("0x0000c500"));

        EXPECT_EQ(Connection().GetClientID(), LOOPBACK_ID);
        EXPECT_FALSE(Connection().IsLowID());
        EXPECT_EQ(theApp.GetPublicIP(), LOOPBACK_ID) << "a high id is our address";
        const QString address = QStringLiteral("localhost:%1").arg(server.Port());
        EXPECT_TRUE(log.Contains(QStringLiteral("Connecting to Scripted (%1)...").arg(address)));
        EXPECT_TRUE(log.Contains(QStringLiteral("Connected to Scripted (%1), sending login request").arg(address)));
        // The log gives the id as a decimal number, here 16777343 for 0x0100007F.
        EXPECT_TRUE(log.Contains(QStringLiteral("New client ID is %1").arg(LOOPBACK_ID)));
        // The log keeps text and flags at matching positions, so the index of the line also finds
        // its flags. indexOf needs the entire line to match and gives -1 if it is missing, which
        // has to be ruled out before the index is used.
        const qsizetype established =
            log.lines.indexOf(QStringLiteral("Connection established on: Scripted (%1)").arg(address));
        ASSERT_GE(established, 0);
        // The mask compares the two lowest bits and leaves any further flags of the line out of
        // the check.
        EXPECT_EQ(log.flagsOf[size_t(established)] & 3u, uint32_t(LogFlagSuccess));
        EXPECT_TRUE(Connection().IsCurrentServer(LOOPBACK_ID, server.Port()));
        EXPECT_TRUE(WaitSockets(1));
    }
}

// Lets an independent dissector judge the traffic: the expected message types have to be found and
// nothing may be marked as malformed.
TEST_F(ServerSessionTest, WhatTsharkReadsOfTheLoginAndItsAnswersIsWellFormed)
{
    CScriptedServer server({QStringLiteral("--status"), QStringLiteral("5:6"), QStringLiteral("--order"),
                            QStringLiteral("message,idchange,status")});
    QTemporaryDir captureFolder;
    // The capture has to run before the connection is made, or the login would be missing from it.
    CLoopbackCapture capture(server.Port(), captureFolder.filePath("server.pcap"));
    ASSERT_TRUE(capture.IsStarted());
    AddServer(server.Port(), QStringLiteral("Scripted"));
    Connection().ConnectToAnyServer();
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(WaitUntil([&] { return !server.Packets(QStringLiteral("OP_ServerStatus"), "out").empty(); }));
    // That the server has sent its status does not mean the packet has been captured and handled
    // on our side. The pause gives both time before the connection is closed.
    RunEventsFor(200);
    ASSERT_TRUE(Connection().Disconnect());
    // Reading the first field also ends the capture; the second read below works on what was
    // recorded by then.
    const QStringList types = capture.StopAndReadField(QStringLiteral("edonkey.message.type"));
    EXPECT_EQ(capture.ReadField(QStringLiteral("_ws.malformed")), QStringList{});
    // Login from us; message, id change and status from the server.
    for (const char* type : {"0x01", "0x38", "0x40", "0x34"})
        EXPECT_TRUE(types.contains(QString::fromLatin1(type))) << type << " in " << types.join(',').toStdString();
    EXPECT_FALSE(theApp.GetPublicIP()) << "the lost connection forgets our address";
    EXPECT_TRUE(log.Contains(QStringLiteral("Deleted public IP")));
}

// A low id is judged by what came before it. With no history it is accepted, in a pass right after
// a high id it is not, and for a server chosen by hand it is accepted again.
TEST_F(ServerSessionTest, LowIdTakesTheReportedAddressAndIsRefusedFromAPassRightAfterAHighId)
{
    CScriptedServer high({});
    // 1234 is a low id because it lies below 16777216 (0x1000000). Such an id says nothing about
    // our address, so the server reports the address separately.
    CScriptedServer low({QStringLiteral("--client-id"), QStringLiteral("1234"), QStringLiteral("--reported-ip"),
                         QStringLiteral("127.0.0.5")});
    CServer* lowServer = AddServer(low.Port(), QStringLiteral("Low"));

    // No high id before: the low id is taken, our address is the one the server saw.
    Connection().ConnectToAnyServer();
    ASSERT_TRUE(WaitConnected());
    EXPECT_EQ(Connection().GetClientID(), 1234u);
    EXPECT_TRUE(Connection().IsLowID());
    EXPECT_EQ(IPToString(theApp.GetPublicIP()), QStringLiteral("127.0.0.5"));
    ASSERT_TRUE(Connection().Disconnect());

    // A high id, then a pass that finds only the low-id server: the answer is ignored and the attempt waits.
    CServer* highServer = AddServer(high.Port(), QStringLiteral("High"));
    Connection().ConnectToServer(highServer);
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(Connection().Disconnect());
    // Leaves the low-id server as the one choice of the next pass.
    theApp.serverlist->RemoveServer(highServer);
    Connection().ConnectToAnyServer();
    // Two, because the first login to this server already got one id change.
    ASSERT_TRUE(WaitUntil([&] { return low.Packets(QStringLiteral("OP_IDChange"), "out").size() == 2; }));
    // The packet has left the server but may not have been handled here yet. Without this pause
    // the following check could pass simply because it came too early.
    RunEventsFor(300);
    EXPECT_FALSE(Connection().IsConnected());
    // The refused answer does not end the attempt: it stays open, neither connected nor given up.
    EXPECT_TRUE(Connection().IsConnecting());
    EXPECT_TRUE(log.Contains(QStringLiteral("gave a low ID right after a high one: the login is not taken")))
        << "the log says why the login waits";

    // Chosen by hand, the same server's low id is accepted.
    Connection().ConnectToServer(lowServer);
    ASSERT_TRUE(WaitConnected());
    EXPECT_EQ(Connection().GetClientID(), 1234u);
}

// One login with every kind of server text, followed through to the catalog entry, the log and the
// message pane.
TEST_F(ServerSessionTest, MessageLinesStatusAndIdentityAreActedOn)
{
    CScriptedServer server(
        {QStringLiteral("--message"), QStringLiteral("server version 17.5"), QStringLiteral("--message"),
         QStringLiteral("ERROR : Wrong login"), QStringLiteral("--message"), QStringLiteral("WARNING: slow down"),
         QStringLiteral("--message"), QStringLiteral("see you [ovDynIP: 10.1.2.3]"), QStringLiteral("--message"),
         QStringLiteral("Welcome"), QStringLiteral("--status"), QStringLiteral("12:34"), QStringLiteral("--ident"),
         QStringLiteral("Big Server:The description"), QStringLiteral("--order"),
         QStringLiteral("message,idchange,status,ident")});
    CServer* listed = AddServer(server.Port(), QStringLiteral("Scripted"));
    Connection().ConnectToAnyServer();
    ASSERT_TRUE(WaitConnected());
    // The identity is the last item in the script's order. Since one TCP stream keeps that order,
    // the messages and the status have been handled once the new name appears.
    ASSERT_TRUE(WaitUntil([&] { return listed->GetListName() == QStringLiteral("Big Server"); }));

    // The minor number is kept with two digits, so "17.5" from the message is stored as "17.05".
    EXPECT_EQ(listed->GetVersion(), QStringLiteral("17.05"));
    EXPECT_EQ(listed->GetDescription(), QStringLiteral("The description"));
    EXPECT_EQ(listed->GetUsers(), 12u);
    EXPECT_EQ(listed->GetFiles(), 34u);
    EXPECT_EQ(listed->GetTCPFlags(), 0x119u);
    EXPECT_EQ(listed->GetDynIP(), QStringLiteral("localhost")) << "a dotted address is no host name";

    const QString address = QStringLiteral("localhost:%1").arg(server.Port());
    // The line names the server "Scripted" although its list name is "Big Server" by now: the
    // message was logged before the identity arrived.
    const qsizetype error = log.lines.indexOf(QStringLiteral("Error Scripted (%1) - Wrong login").arg(address));
    ASSERT_GE(error, 0) << log.lines.join('\n').toStdString();
    EXPECT_EQ(log.flagsOf[size_t(error)], uint32_t(LogFlagError | LogFlagStatusBar));
    const qsizetype warning = log.lines.indexOf(QStringLiteral("Warning Scripted (%1) - slow down").arg(address));
    ASSERT_GE(warning, 0);
    EXPECT_EQ(log.flagsOf[size_t(warning)], uint32_t(LogFlagWarning | LogFlagStatusBar));

    // The pane: an empty line, the success line, then every line but the error and the warning.
    ASSERT_EQ(output.lines.size(), 5) << output.lines.join('\n').toStdString();
    // The script sends its messages ahead of the id change, and still the blank line and the
    // success line stand above them in the pane.
    EXPECT_EQ(output.lines[0], QString());
    // The text before the colon is left out of the comparison.
    EXPECT_TRUE(output.lines[1].endsWith(QStringLiteral(": Connection established on: Scripted (%1)").arg(address)));
    EXPECT_TRUE(output.successes[1]);
    EXPECT_EQ(output.lines.mid(2),
              (QStringList{QStringLiteral("server version 17.5"), QStringLiteral("see you [ovDynIP: 10.1.2.3]"),
                           QStringLiteral("Welcome")}));
}

TEST_F(ServerSessionTest, APassGoesPastARefusingAndASilentServerOnTheClock)
{
    // The same pass is run directly and through a SOCKS5 proxy, since the two have separate time
    // limits.
    struct
    {
        bool proxy;
        uint32_t limit;
    } const cases[] = {{false, CServerConnect::CONNECTION_TIMEOUT_MS},
                       {true, CServerConnect::PROXY_CONNECTION_TIMEOUT_MS}};
    for (const auto& c : cases)
    {
        std::unique_ptr<CTestProxy> proxy;
        if (c.proxy)
        {
            proxy = std::make_unique<CTestProxy>(CTestProxy::EKind::Microsocks);
            thePrefs.SetValue(EPref::ProxyEnableProxy, 1);
            thePrefs.SetValue(EPref::ProxyType, int(CAsyncProxySocketLayer::PROXYTYPE_SOCKS5));
            thePrefs.SetValue(EPref::ProxyName, QStringLiteral("127.0.0.1"));
            thePrefs.SetValue(EPref::ProxyPort, proxy->GetPort());
        }
        // Keeps the pass to a single attempt at a time. Otherwise the good server could be tried,
        // and win, while the silent one is still waiting.
        thePrefs.SetValue(EPref::SafeServerConnect, 1);
        NewCatalog();
        log.Clear();
        uint16_t refusingPort = 0;
        {
            QTcpServer closed;
            // Port 0 lets the system choose a free port. The listener closes at the end of this
            // scope, so connecting to the noted number is then refused.
            ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
            refusingPort = closed.serverPort();
        }
        CScriptedServer silent({QStringLiteral("--no-login-answer")});
        CScriptedServer good({});
        // Through the proxy a refused connect is a failed proxy request, a fatal error that ends the pass.
        CServer* refusing = c.proxy ? nullptr : AddServer(refusingPort, QStringLiteral("Refusing"));
        AddServer(silent.Port(), QStringLiteral("Silent"));
        AddServer(good.Port(), QStringLiteral("Good"));

        Connection().ConnectToAnyServer();
        ASSERT_TRUE(WaitUntil([&] { return !silent.Packets(QStringLiteral("OP_LoginRequest")).empty(); }))
            << log.lines.join('\n').toStdString();
        if (refusing)
        {
            EXPECT_EQ(refusing->GetFailedCount(), 1u);
        }
        EXPECT_EQ(Connection().GetAttemptCount(), 1u) << "one attempt at a time";

        // The two steps together reach the limit exactly, and the attempt must still be alive
        // then. One more millisecond passes it, so the timeout needs strictly more than the limit.
        Second(c.limit - 1000);
        Second(1000);
        EXPECT_FALSE(log.Contains(QStringLiteral("timed out"))) << "not before the limit";
        EXPECT_TRUE(good.Packets(QStringLiteral("OP_LoginRequest")).empty());
        Second(1);
        EXPECT_TRUE(log.Contains(
            QStringLiteral("Connection attempt to \"Silent\" (localhost:%1) timed out").arg(silent.Port())))
            << log.lines.join('\n').toStdString();
        // No further timer step is made here: the timeout is enough to move the pass on to the
        // good server.
        ASSERT_TRUE(WaitConnected()) << c.proxy;
        EXPECT_TRUE(WaitSockets(1));
        // The refusing server was listed in the direct case alone, so only that case can look for
        // its line. The proxy case ends its connection while the proxy object still exists.
        if (c.proxy)
            EXPECT_TRUE(Connection().Disconnect());
        else
            EXPECT_TRUE(log.Contains(QStringLiteral("Refusing (localhost:%1) appears to be dead.").arg(refusingPort)));
        CPreferenceStore::SetValue(EPref::ProxyEnableProxy, 0);
    }
}

// Without the safe connect setting a pass may hold two attempts. The first login to succeed ends
// the other one.
TEST_F(ServerSessionTest, TwoAttemptsAtOnceAndTheLoserIsDestroyed)
{
    CScriptedServer first({});
    CScriptedServer second({});
    AddServer(first.Port(), QStringLiteral("First"));
    AddServer(second.Port(), QStringLiteral("Second"));
    Connection().ConnectToAnyServer();
    // The pass starts one attempt; the main timer's next second adds the second.
    EXPECT_EQ(Connection().GetAttemptCount(), 1u);
    // Called straight after the start, with no wait in between, so neither server has had a chance
    // to answer and both counts below are exact.
    Connection().TryNextConnection();
    EXPECT_EQ(Connection().GetAttemptCount(), 2u);
    EXPECT_EQ(Connection().GetOpenSocketCount(), 2u);
    ASSERT_TRUE(WaitConnected());
    // The winner is no longer an attempt but the connection itself, which leaves no attempts and,
    // once the loser's socket is gone, one socket.
    EXPECT_EQ(Connection().GetAttemptCount(), 0u);
    EXPECT_TRUE(WaitSockets(1));
    EXPECT_FALSE(Connection().IsConnecting());
}

TEST_F(ServerSessionTest, AFailedPassWaitsThirtySecondsAfterThePlainPass)
{
    struct
    {
        int requested;
        int required;
        qsizetype attemptsPerPass;
    } const cases[] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 0}};
    for (const auto& c : cases)
    {
        thePrefs.SetValue(EPref::CryptLayerRequested, c.requested);
        thePrefs.SetValue(EPref::CryptLayerRequired, c.required);
        NewCatalog();
        log.Clear();
        uint16_t refusingPort = 0;
        {
            QTcpServer closed;
            ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
            refusingPort = closed.serverPort();
        }
        AddServer(refusingPort, QStringLiteral("Refusing"));
        const QString connecting = QStringLiteral("Connecting to Refusing (localhost:%1)...").arg(refusingPort);
        Connection().ConnectToAnyServer();
        ASSERT_TRUE(WaitUntil([&] { return Connection().IsRetryPending(); })) << log.lines.join('\n').toStdString();
        EXPECT_EQ(log.lines.count(connecting), c.attemptsPerPass) << "only a server without obfuscation";
        EXPECT_TRUE(log.Contains(QStringLiteral("Failed to connect to all servers listed. Making another pass.")));
        EXPECT_TRUE(log.Contains(QStringLiteral("Automatic connection to server will retry in 30 seconds")));
        EXPECT_TRUE(WaitSockets(0));

        // One millisecond short of the wait nothing may start. The next step reaches it exactly,
        // and that is enough for the retry, unlike the attempt timeout, which has to be exceeded.
        Second(CServerConnect::RETRY_CONNECT_MS - 1);
        EXPECT_EQ(log.lines.count(connecting), c.attemptsPerPass);
        Second(1);
        // Waiting for the pending retry as well as for the count makes sure that the second pass
        // has ended before the case is cleaned up.
        ASSERT_TRUE(WaitUntil(
            [&] { return log.lines.count(connecting) == 2 * c.attemptsPerPass && Connection().IsRetryPending(); }))
            << c.requested << c.required;
        // A retry left waiting would start another pass in the middle of the next case.
        Connection().StopConnectionTry();
    }
}

TEST_F(ServerSessionTest, AConnectThatFailsAtOnceLeavesNoAttemptAndNoSocket)
{
    // A broadcast address cannot take a TCP connection: the connect fails before any notification.
    CServer broadcast(4661, QStringLiteral("255.255.255.255"));
    broadcast.SetListName(QStringLiteral("Broadcast"));
    thePrefs.SetValue(EPref::Reconnect, 1);
    // The server is handed over directly and is not in the catalog. The true argument makes this
    // an attempt of a pass rather than a connection chosen by hand, and that is why a retry is
    // expected below.
    Connection().ConnectToServer(&broadcast, true);
    EXPECT_TRUE(log.Contains(QStringLiteral("Error while connecting to Broadcast (255.255.255.255:4661)")))
        << log.lines.join('\n').toStdString();
    EXPECT_TRUE(log.Contains(QStringLiteral("Fatal Error while trying to connect. Internet connection might be down")));
    EXPECT_EQ(Connection().GetAttemptCount(), 0u);
    EXPECT_TRUE(Connection().IsRetryPending()) << "a fatal error of a pass retries later";
    EXPECT_TRUE(WaitSockets(0));
}

// Each case sends one damaged or oversized answer. What matters besides the log text is whether
// the connection survives: a bad packet after or beside a good login must not cost us the session.
TEST_F(ServerSessionTest, BadAnswersGetTheirTextsAndBoundedEffects)
{
    // 300000 equal bytes shrink to a small packet, so the frame itself looks harmless and the
    // limit has to act while unpacking.
    QByteArray bomb(300000, 'x');
    QByteArray packed(compressBound(uLong(bomb.size())), '\0');
    // zlib takes the buffer's capacity in this variable and puts the real length back, which is
    // what the truncation below relies on.
    uLongf packedSize = uLongf(packed.size());
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                        reinterpret_cast<const Bytef*>(bomb.constData()), uLong(bomb.size()), 9),
              Z_OK);
    packed.truncate(qsizetype(packedSize));
    // The two length bytes declare 65535 characters, the most that 16 bits can hold. With the
    // 34463 bytes that follow the declared text, the payload is 100000 bytes long.
    QByteArray longLine = QByteArray("\xFF\xFF", 2) + QByteArray(65535, 'y') + QByteArray(100000 - 65537, 'z');
    const QByteArray idChange = ServerFrame(0x40, QByteArray("\x7F\x00\x00\x01\x19\x01\x00\x00", 8));

    struct
    {
        // The rows differ in where the data ends: 3 bytes are too few for a 4-byte id, E8 03 00 00
        // announces 1000 results with none behind it, and 10 bytes cannot hold a 16-byte file
        // hash.
        const char* what;
        QByteArray answer;
        bool closes;
        bool connected;
        // A part of the expected log text. Where it contains %1, the server's port is filled in,
        // as the port is not known until the server runs.
        const char* logged;
    } const cases[] = {
        {"id change of 3 bytes", ServerFrame(0x40, QByteArray("\x01\x02\x03", 3)), false, false,
         "Failed to process server TCP packet from 127.0.0.1:%1: opcode=0x40 size=3 - Corrupt or invalid login "
         "answer from server received"},
        {"packed message past the limit", ServerFrame(0x38, packed, 0xD4) + idChange, false, true,
         "Failed to decompress server TCP packet: protocol=0xd4  opcode=0x38"},
        {"message of 100 KB", ServerFrame(0x38, longLine) + idChange, false, true, "New client ID is"},
        {"result count past the payload", idChange + ServerFrame(0x33, QByteArray("\xE8\x03\x00\x00", 4)), false, true,
         "opcode=0x33 size=4"},
        {"found sources cut short", idChange + ServerFrame(0x42, QByteArray(10, '\x01')), false, true,
         "opcode=0x42 size=10"},
        {"closed during the login", QByteArray(), true, false, "Raw (localhost:%1) appears to be full"},
    };
    for (const auto& c : cases)
    {
        NewCatalog();
        log.Clear();
        output.lines.clear();
        CRawServer server(c.answer, c.closes);
        AddServer(server.Port(), QStringLiteral("Raw"));
        Connection().ConnectToAnyServer();
        QString expected = QString::fromLatin1(c.logged);
        // QString::arg warns when the text has no place marker, so it is used only where there is
        // one.
        if (expected.contains(QLatin1String("%1")))
            expected = expected.arg(server.Port());
        ASSERT_TRUE(WaitUntil([&] { return log.Contains(expected); })) << c.what << "\n"
                                                                       << log.lines.join('\n').toStdString();
        // Gives the frames after the logged one time to take effect before the final state is
        // checked.
        RunEventsFor(100);
        EXPECT_EQ(Connection().IsConnected(), c.connected) << c.what;
        if (!c.connected)
            EXPECT_TRUE(WaitSockets(0)) << c.what;
        else
            EXPECT_EQ(Connection().GetOpenSocketCount(), 1u) << c.what << ": the connection stays";
        // Disconnect ends the cases that got connected, StopConnectionTry those that would go on
        // trying. Both are called, so the next case starts from rest either way.
        Connection().Disconnect();
        Connection().StopConnectionTry();
    }
    EXPECT_TRUE(output.lines.isEmpty() || output.lines.back().size() <= 65535);
}

TEST_F(ServerSessionTest, KeepAliveAndSendingWithoutAConnection)
{
    auto packet = std::make_unique<Packet>(0x1C, 4);
    // The release gives up ownership for good: with true as the second argument the packet belongs
    // to SendPacket, even when it cannot be sent.
    EXPECT_FALSE(Connection().SendPacket(packet.release(), true)) << "nothing to send on; the packet is freed";

    thePrefs.SetValue(EPref::ServerKeepAliveTimeout, 90000);
    CScriptedServer server({});
    AddServer(server.Port(), QStringLiteral("Scripted"));
    Connection().ConnectToAnyServer();
    ASSERT_TRUE(WaitConnected());
    // An offer sent because of the login must be counted before the baseline is taken, or it would
    // look like a keep-alive.
    RunEventsFor(200);
    const size_t offersBefore = server.Packets(QStringLiteral("OP_OfferFiles")).size();
    // The idle time is 90000 ms. At 89999 nothing may be sent, and the single millisecond added
    // below brings it to the limit exactly.
    CClock::Advance(89999);
    Connection().KeepConnectionAlive();
    RunEventsFor(300);
    EXPECT_EQ(server.Packets(QStringLiteral("OP_OfferFiles")).size(), offersBefore);
    CClock::Advance(1);
    Connection().KeepConnectionAlive();
    ASSERT_TRUE(WaitUntil([&] { return server.Packets(QStringLiteral("OP_OfferFiles")).size() == offersBefore + 1; }));
    // The keep-alive is an offer with an empty file list.
    EXPECT_EQ(server.Packets(QStringLiteral("OP_OfferFiles")).back()["fields"].toObject()["count"].toInt(), 0);
    EXPECT_TRUE(log.Contains(QStringLiteral("Refreshing server connection")));

    auto request = std::make_unique<Packet>(0x14, 0);
    EXPECT_TRUE(Connection().SendPacket(request.release(), true));
    EXPECT_TRUE(WaitUntil([&] { return !server.Packets(QStringLiteral("OP_GetServerList")).empty(); }));
}
} // namespace

namespace
{
TEST_F(ServerSessionTest, CallbacksForFilteredOrBannedAddressesAreDropped)
{
    // The file is written before the filter is made from the same folder.
    WriteFile(config.filePath("ipfilter.dat"), "127.0.0.2 - 127.0.0.2 , 0 , test block\n");
    services.Make(&CServiceRegistry::ipfilter, config.path());
    theApp.clientlist->AddBannedIP(0x0300007F);
    const uint32_t filteredBefore = theStats.GetFilteredConnections();
    const QByteArray hash(16, '\x42');
    const QByteArray answer = ServerFrame(0x40, QByteArray("\x7F\x00\x00\x01\x19\x01\x00\x00", 8)) +
                              ServerFrame(0x35, QByteArray("\x7F\x00\x00\x02\x36\x12", 6)) +
                              ServerFrame(0x35, QByteArray("\x7F\x00\x00\x03\x36\x12\x07", 7) + hash);
    CRawServer server(answer);
    AddServer(server.Port(), QStringLiteral("Raw"));
    Connection().ConnectToAnyServer();
    // The banned address comes last in the stream, so by the time its line is logged the filtered
    // one has been dealt with too.
    ASSERT_TRUE(WaitUntil([&] { return log.Contains(QStringLiteral("Ignored callback request from banned client")); }))
        << log.lines.join('\n').toStdString();
    EXPECT_TRUE(log.Contains(QStringLiteral("Ignored callback request (IP=127.0.0.2) - IP filter (test block)")));
    // Only the filtered address adds to this statistic; the banned one leaves it alone.
    EXPECT_EQ(theStats.GetFilteredConnections(), filteredBefore + 1);
    EXPECT_EQ(theApp.clientlist->GetClientCount(), 0u) << "no peer is made for either";
    EXPECT_TRUE(Connection().IsConnected());
    Connection().Disconnect();
    // This test made the filter itself, and the fixture's TearDown does not know about it.
    services.Remove(&CServiceRegistry::ipfilter);
}
} // namespace

namespace
{
TEST_F(ServerSessionTest, TheObfuscationPortLearntAtLoginCarriesTheNextConnection)
{
    thePrefs.SetValue(EPref::CryptLayerRequested, 1);
    CScriptedServer server({QStringLiteral("--obfuscated-listen"), QStringLiteral("0"), QStringLiteral("--tcp-flags"),
                            QStringLiteral("0x519"), QStringLiteral("--reported-ip"), QStringLiteral("127.0.0.9")});
    CServer* listed = AddServer(server.Port(), QStringLiteral("Scripted"));
    // Nothing known of the server yet: plain.
    Connection().ConnectToServer(listed);
    ASSERT_TRUE(WaitConnected()) << log.lines.join('\n').toStdString();
    EXPECT_FALSE(Connection().IsConnectedObfuscated());
    // The port is kept in the catalog entry, so it outlives the connection on which it was learnt.
    const uint16_t obfuscationPort = listed->GetObfuscationPortTCP();
    ASSERT_NE(obfuscationPort, 0) << "the 20-byte answer names the port";
    EXPECT_TRUE(listed->SupportsObfuscatedTCP());
    ASSERT_TRUE(Connection().Disconnect());

    log.Clear();
    Connection().ConnectToServer(listed);
    ASSERT_TRUE(WaitConnected()) << log.lines.join('\n').toStdString();
    // The second connection goes to the learnt port, and the log shows that port instead of the
    // listed one.
    const QString address = QStringLiteral("localhost:%1").arg(obfuscationPort);
    EXPECT_TRUE(
        log.Contains(QStringLiteral("Connecting to Scripted (%1 - using Protocol Obfuscation) ...").arg(address)));
    EXPECT_TRUE(log.Contains(QStringLiteral("Obfuscated connection established on: Scripted (%1)").arg(address)))
        << log.lines.join('\n').toStdString();
    EXPECT_TRUE(Connection().IsConnectedObfuscated());
    EXPECT_EQ(server.Packets(QStringLiteral("OP_LoginRequest")).size(), 2u);
}

// With obfuscation required the pass leaves out the servers without an obfuscated port, and the log names each
// once, however many passes follow.
TEST_F(ServerSessionTest, PlainServersLeftOutForRequiredObfuscationAreNamedOnce)
{
    thePrefs.SetValue(EPref::CryptLayerRequested, 1);
    thePrefs.SetValue(EPref::CryptLayerRequired, 1);
    AddServer(4661, QStringLiteral("Plain one"));
    AddServer(4665, QStringLiteral("Plain two"));
    // Every round starts a pass by hand and then steps the clock by 30 seconds, so that a waiting
    // retry falls due as well. Neither port needs a listener, because no connection is attempted.
    for (int pass = 0; pass < 2; ++pass)
    {
        Connection().ConnectToAnyServer();
        Second(30000);
    }
    for (const char* name : {"Plain one (localhost:4661)", "Plain two (localhost:4665)"})
        EXPECT_EQ(log.lines.filter(QStringLiteral("Server %1 is not used: obfuscation is required").arg(name)).size(),
                  1)
            << log.lines.join('\n').toStdString();
    EXPECT_EQ(Connection().GetAttemptCount(), 0u) << "no plain attempt";
}

TEST_F(ServerSessionTest, AFailedObfuscatedAttemptToAChosenServerIsTriedOncePlain)
{
    thePrefs.SetValue(EPref::CryptLayerRequested, 1);
    CScriptedServer server({QStringLiteral("--obfuscated-listen"), QStringLiteral("0"), QStringLiteral("--tcp-flags"),
                            QStringLiteral("0x519"), QStringLiteral("--reported-ip"), QStringLiteral("127.0.0.9")});
    CServer* listed = AddServer(server.Port(), QStringLiteral("Scripted"));
    Connection().ConnectToServer(listed);
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(Connection().Disconnect());
    // The obfuscation port now refuses: the same server is tried once more, plainly.
    uint16_t refusingPort = 0;
    {
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
        refusingPort = closed.serverPort();
    }
    listed->SetObfuscationPortTCP(refusingPort);
    log.Clear();
    Connection().ConnectToServer(listed);
    ASSERT_TRUE(WaitConnected()) << log.lines.join('\n').toStdString();
    EXPECT_TRUE(log.Contains(
        QStringLiteral("Connecting to Scripted (localhost:%1 - using Protocol Obfuscation) ...").arg(refusingPort)));
    EXPECT_TRUE(log.Contains(QStringLiteral("Connecting to Scripted (localhost:%1)...").arg(server.Port())));
    EXPECT_FALSE(Connection().IsConnectedObfuscated());
    // One login is from the learning connection and one from the plain attempt; the refused port
    // never got as far as a login.
    EXPECT_TRUE(WaitUntil([&] { return server.Packets(QStringLiteral("OP_LoginRequest")).size() == 2; }));
}

TEST_F(ServerSessionTest, AHandshakeThatFailsEndsTheAttemptWithTheLayersError)
{
    thePrefs.SetValue(EPref::CryptLayerRequested, 1);
    CScriptedServer server({QStringLiteral("--obfuscated-listen"), QStringLiteral("0"), QStringLiteral("--tcp-flags"),
                            QStringLiteral("0x519"), QStringLiteral("--reported-ip"), QStringLiteral("127.0.0.9"),
                            QStringLiteral("--bad-handshake")});
    CServer* listed = AddServer(server.Port(), QStringLiteral("Scripted"));
    Connection().ConnectToServer(listed);
    // The faulty handshake does not affect this connection: nothing is known of the server yet, so
    // it is made plainly.
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(Connection().Disconnect());
    log.Clear();
    Connection().ConnectToServer(listed);
    ASSERT_TRUE(WaitUntil([&] { return log.Contains(QStringLiteral("Error: Encryption layer error")); }))
        << log.lines.join('\n').toStdString();
    EXPECT_FALSE(Connection().IsConnected());
    // A broken handshake is treated differently from a refused port. No socket is left over, and
    // the login count still shows just the one from the first connection.
    EXPECT_TRUE(WaitSockets(0));
    EXPECT_EQ(server.Packets(QStringLiteral("OP_LoginRequest")).size(), 1u) << "no login over a broken stream";
}
} // namespace

namespace
{
// Shared files made up in memory: the offer needs their hashes, names and sizes only.
class ServerOfferTest : public ServerSessionTest
{
protected:
    void SetUp() override
    {
        // The base services come first, because the index made below joins them in the registry.
        ServerSessionTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(config.filePath("shared")));
        store = std::make_unique<CKnownFilesStore>(config.path());
        SharedFolderSettings settings;
        settings.configFolder = config.path();
        settings.sharedFolders = {config.filePath("shared")};
        services.Make(&CServiceRegistry::sharedfiles, *store, settings);
    }
    void TearDown() override
    {
        // The connection and the index are removed before the store that the index was made with.
        // The base TearDown then goes through its own list, on which serverconnect appears again.
        services.Remove(&CServiceRegistry::serverconnect);
        services.Remove(&CServiceRegistry::sharedfiles);
        store.reset();
        files.clear();
        ServerSessionTest::TearDown();
    }
    void Share(int count, uint8_t priority)
    {
        for (int i = 0; i < count; ++i)
        {
            auto file = std::make_unique<CKnownFile>();
            // The number runs on over several calls, which keeps names, sizes and hashes distinct.
            // It fills the first two hash bytes, low byte first: file 249 gets F9 00, and file 300
            // would get 2C 01.
            const int number = int(files.size());
            uint8_t hash[16] = {};
            hash[0] = uint8_t(number);
            hash[1] = uint8_t(number >> 8);
            // Marks the priority inside the hash, so that a test can tell from an offer alone
            // which group a file belongs to.
            hash[2] = priority == PR_HIGH ? 0xA5 : 0x5A;
            file->SetFileHash(hash);
            file->SetFileName(QStringLiteral("file %1.txt").arg(number));
            file->SetFileSize(uint64_t(1000 + number));
            file->SetUpPriority(priority);
            // The index gets a raw pointer, and the files vector keeps the object. Moving the
            // unique_ptr into the vector, or the vector growing, does not change the object's
            // address.
            ASSERT_TRUE(theApp.sharedfiles->AddKnownFileToList(file.get(), true));
            files.push_back(std::move(file));
        }
    }
    // The file counts of the offers the server got, in order.
    static std::vector<int> OfferCounts(const CScriptedServer& server)
    {
        std::vector<int> counts;
        for (const QJsonObject& offer : server.Packets(QStringLiteral("OP_OfferFiles")))
            counts.push_back(offer["fields"].toObject()["count"].toInt());
        return counts;
    }

    std::unique_ptr<CKnownFilesStore> store;
    std::vector<std::unique_ptr<CKnownFile>> files;
};

TEST_F(ServerOfferTest, FilesGoInListsOfTheServersLimitAtMostOnceAMinuteHighPriorityFirst)
{
    // A list holds at most 200 files. A lower limit from the server reduces that, as 50 does; 1000
    // does not raise it, and 0 counts as no limit given.
    struct
    {
        uint32_t softLimit;
        int perList;
    } const cases[] = {{0, 200}, {1000, 200}, {50, 50}};
    for (const auto& c : cases)
    {
        files.clear();
        services.Remove(&CServiceRegistry::sharedfiles);
        SharedFolderSettings settings;
        settings.configFolder = config.path();
        services.Make(&CServiceRegistry::sharedfiles, *store, settings);
        // The normal files are added first, as numbers 0 to 244, so the high-priority ones cannot
        // lead the list merely by their order of arrival.
        Share(245, PR_NORMAL);
        Share(5, PR_HIGH);
        NewCatalog();
        CScriptedServer server({});
        CServer* listed = AddServer(server.Port(), QStringLiteral("Scripted"));
        // Set before connecting, since the first list goes out right after the login.
        listed->SetSoftFiles(c.softLimit);
        Connection().ConnectToServer(listed);
        ASSERT_TRUE(WaitConnected());
        ASSERT_TRUE(WaitUntil([&] { return OfferCounts(server).size() == 1; })) << c.softLimit;
        EXPECT_EQ(OfferCounts(server), std::vector<int>{c.perList}) << c.softLimit;
        // The five high-priority files lead the first list, as complete files of a compressing server.
        const QJsonArray first =
            server.Packets(QStringLiteral("OP_OfferFiles")).front()["fields"].toObject()["files"].toArray();
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(uint8_t(QByteArray::fromHex(first[i]["hash"].toString().toLatin1()).at(2)), 0xA5) << i;
        EXPECT_EQ(first[0]["client_id"].toVariant().toUInt(), 0xFBFBFBFBu);

        // The rest follows a list at a time, each at least a minute after the one before.
        std::vector<int> expected{c.perList};
        // With 200 per list, 50 files are left, which takes one round and gives {200, 50}. With 50
        // per list, 200 are left, which takes four rounds and gives five lists.
        for (int left = 250 - c.perList; left > 0; left -= c.perList)
        {
            // In the first round no time has passed since the list sent at the login, and the
            // second list is still expected at once. From then on the clock has to move a full
            // 60000 ms between lists.
            theApp.sharedfiles->Process();
            expected.push_back(std::min(left, c.perList));
            ASSERT_TRUE(WaitUntil([&] { return OfferCounts(server).size() == expected.size(); })) << c.softLimit;
            CClock::Advance(59999);
            theApp.sharedfiles->Process();
            RunEventsFor(100);
            EXPECT_EQ(OfferCounts(server).size(), expected.size()) << "not within the minute";
            CClock::Advance(1);
        }
        EXPECT_EQ(OfferCounts(server), expected) << c.softLimit;
        std::set<QString> offered;
        for (const QJsonObject& offer : server.Packets(QStringLiteral("OP_OfferFiles")))
            for (const QJsonValue entry : offer["fields"].toObject()["files"].toArray())
                offered.insert(entry["hash"].toString());
        // The counts add up to 250 and there are 250 different hashes, so no file was left out or
        // sent twice.
        EXPECT_EQ(offered.size(), 250u) << "every file once";
        // The last round ended with the minute completed, so it is the lack of files, not the
        // waiting time, that keeps this call silent.
        theApp.sharedfiles->Process();
        RunEventsFor(100);
        EXPECT_EQ(OfferCounts(server), expected) << "nothing left to offer";
        Connection().Disconnect();
    }
}
} // namespace

TEST_F(ServerSessionTest, AServerThatDropsUsAfterTheLoginIsRetriedAfterADoublingWait)
{
    thePrefs.SetValue(EPref::Reconnect, 1);
    // Answers the login and then closes, so each connection succeeds briefly and is lost again.
    CRawServer server(ServerFrame(0x40, QByteArray("\x7F\x00\x00\x01\x19\x01\x00\x00", 8)), true);
    AddServer(server.Port(), QStringLiteral("Dropper"));
    Connection().ConnectToAnyServer();
    // The first loss leads to a wait of 30 seconds, the second to 60. A login that is dropped soon
    // afterwards does not reset the wait.
    for (const uint32_t wait : {CServerConnect::RETRY_CONNECT_MS, 2 * CServerConnect::RETRY_CONNECT_MS})
    {
        ASSERT_TRUE(WaitUntil([&] { return Connection().IsRetryPending(); })) << log.lines.join('\n').toStdString();
        EXPECT_EQ(Connection().GetReconnectBackoff(), wait);
        const size_t connections = server.ConnectionCount();
        // Stops a second before the end of the wait; the plain Second() below supplies the missing
        // 1000 ms.
        Second(wait - 1000);
        RunEventsFor(200);
        EXPECT_EQ(server.ConnectionCount(), connections) << "no login before the wait is over";
        Second();
        ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == connections + 1; }));
    }
    EXPECT_TRUE(log.Contains(QStringLiteral("Automatic connection to server will retry in 60 seconds")));

    // A connection that held for five minutes is made again at once, and the wait starts over.
    ASSERT_TRUE(WaitUntil([&] { return Connection().IsRetryPending(); }));
    Connection().StopConnectionTry();
    // Off while the holding server is being connected to, and on again before that connection is
    // lost, so that the loss is what triggers the reconnect.
    thePrefs.SetValue(EPref::Reconnect, 0);
    CRawServer holding(ServerFrame(0x40, QByteArray("\x7F\x00\x00\x01\x19\x01\x00\x00", 8)));
    Connection().ConnectToServer(AddServer(holding.Port(), QStringLiteral("Holding")));
    ASSERT_TRUE(WaitConnected());
    thePrefs.SetValue(EPref::Reconnect, 1);
    CClock::Advance(CServerConnect::STABLE_CONNECTION_MS);
    // Both servers are in the catalog and a reconnect may pick either one, so the sum of their
    // connections is watched. The clock is not moved after the loss, which proves that there was
    // no wait.
    const size_t before = holding.ConnectionCount() + server.ConnectionCount();
    holding.CloseAll();
    ASSERT_TRUE(WaitUntil([&] { return holding.ConnectionCount() + server.ConnectionCount() > before; }));
    EXPECT_EQ(Connection().GetReconnectBackoff(), 0u);
}

TEST_F(ServerSessionTest, FloodsOfOneConnectionAreCappedAndItsTextsMadePrintable)
{
    thePrefs.SetValue(EPref::AddServersFromServer, 1);
    // The first line contains an escape, a bell and a zero byte. The zero is appended as a single
    // character because it would end a C string literal early.
    QByteArray lines = QByteArray("\x1b[31mred\x07 bell") + '\0' + "!\r\nERROR : evil\x1b[2J";
    // Numbers 2 to 149 add 148 lines to the two above, which makes 150 in one message.
    for (int i = 2; i < 150; ++i)
        lines += "\r\nline " + QByteArray::number(i);
    QByteArray message(2, '\0');
    // The length goes in front as two bytes, low byte first. The text is 1408 bytes long, or
    // 0x0580, so the prefix is 80 05.
    message[0] = char(lines.size() & 0xFF);
    message[1] = char(lines.size() >> 8);
    message += lines;
    QByteArray answer = ServerFrame(0x38, message) +
                        ServerFrame(0x40, QByteArray("\x7F\x00\x00\x01\x19\x01\x00\x00", 8)) +
                        ServerFrame(0x40, QByteArray("\x7F\x00\x00\x02\x19\x01\x00\x00", 8));
    for (int list = 0; list < 2; ++list)
    {
        QByteArray servers(1, char(200));
        for (int i = 0; i < 200; ++i)
            servers += QByteArray("\x0B\x00", 2) + char(list) + char(i) + QByteArray("\x36\x12", 2);
        answer += ServerFrame(0x32, servers);
    }
    CRawServer server(answer);
    Connection().ConnectToServer(AddServer(server.Port(), QStringLiteral("Flood")));
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(WaitUntil([&] { return theApp.serverlist->GetServerCount() > 1; }));
    RunEventsFor(300);

    EXPECT_EQ(Connection().GetClientID(), LOOPBACK_ID) << "the login's id, not the later change";
    EXPECT_TRUE(log.Contains(QStringLiteral("sent another ID change on this connection; it is ignored")));
    // The one extra server is Flood itself, listed by the test.
    EXPECT_EQ(theApp.serverlist->GetServerCount(), 1 + CServerSocket::MAX_LEARNT_SERVERS);

    ASSERT_GE(output.lines.size(), 3);
    EXPECT_EQ(output.lines[2], QStringLiteral("\\u001b[31mred\\u0007 bell\\u0000!"));
    EXPECT_TRUE(log.Contains(QStringLiteral("- evil\\u001b[2J")));
    // The error line uses up one of the 100 places but goes to the log instead of the pane: 2 +
    // 100 - 1 makes 101 lines.
    EXPECT_EQ(output.lines.size(), 2 + qsizetype(CServerSocket::MAX_MESSAGE_LINES) - 1) << "less the error line";
    // The first two lines and the numbers 2 to 99 fill the 100 places. Numbers 100 to 149 are the
    // 50 reported as dropped below.
    EXPECT_EQ(output.lines.back(), QStringLiteral("line 99"));
    // The count of the dropped lines, once the connection has ended.
    Connection().Disconnect();
    const QString dropped =
        QStringLiteral("Server Flood (localhost:%1) dropped 50 message lines: one connection shows at most 100")
            .arg(server.Port());
    EXPECT_TRUE(WaitUntil([&] { return log.Contains(dropped); })) << log.lines.join('\n').toStdString();
}
