/*
 * Collects the network state from the live services in theApp as runs of text, one section after
 * the other into the same CReport. A section ends early when its network or server is not there,
 * and the short form ends it before the details. BuildNetworkInfoReport fixes the order of the
 * sections and hands the runs over; NetworkInfoReportText joins them into plain text, which
 * GetMyInfoText returns in its short form. Labels and states are resource strings given by number.
 */
#include "app/NetworkInfoReport.h"

#include "core/crypto/HashCoding.h"
#include "core/net/AddressText.h"
#include "core/registry/MainDialog.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/store/Indexed.h"
#include "peers/list/ClientList.h"
#include "web/server/WebServer.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/node/KadUDPFirewallTester.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"

namespace
{
// Gathers the runs in the order they are written. Title and Line end their own line, while Text
// adds nothing, so its callers bring the line end themselves.
class CReport final
{
public:
    void Title(const QString& text) { runs.push_back({text + QStringLiteral("\r\n"), true}); }
    void Line(const QString& label, const QString& value) { Text(label + QStringLiteral(":\t") + value + QStringLiteral("\r\n")); }
    void Text(const QString& text) { runs.push_back({text, false}); }
    void Empty() { Text(QStringLiteral("\r\n")); }
    std::vector<SReportRun> runs;
};

QString S(uint32_t id)
{
    return LoadResourceString(id);
}

// Writes a yes or no line for each capability from the server's two flag words. The same bit can
// stand for different things in the two: 0x1 decides the line of 1202 in the TCP flags and that of
// 1204 in the UDP flags. Where both words are joined, the bit counts if either has it.
void CapabilityLines(CReport& report, const CServer& server)
{
    const uint32_t tcp = server.GetTCPFlags();
    const uint32_t udp = server.GetUDPFlags();
    const std::pair<QString, bool> capabilities[] = {
        {S(1202), (tcp & 0x1) != 0},
        {S(1363), ((tcp | udp) & 0x8) != 0},
        {QStringLiteral("Unicode"), ((tcp | udp) & 0x10) != 0},
        {S(1516), (tcp & 0x80) != 0},
        {S(1204), (udp & 0x1) != 0},
        {S(1204) + QStringLiteral(" #2"), (udp & 0x20) != 0},
        {S(1205), (udp & 0x2) != 0},
        {S(1465), ((tcp | udp) & 0x100) != 0},
        {S(1501) + QStringLiteral(" (UDP)"), (udp & 0x200) != 0},
        {S(1501) + QStringLiteral(" (TCP)"), server.SupportsObfuscatedTCP()},
    };
    for (const auto& [label, yes] : capabilities)
        report.Text(label + QStringLiteral(": ") + S(yes ? 517 : 518) + QStringLiteral("\r\n"));
}

void Ed2kSection(CReport& report, bool full)
{
    const CServerConnect* connection = theApp.serverconnect.get();
    const bool connected = connection && connection->IsConnected();
    report.Title(QStringLiteral("eD2K ") + S(530));
    // Without a connection object the state reads the same as when it is neither connected nor
    // connecting. From here on the object exists, because the section ends unless it is connected.
    report.Line(S(261), S(connected ? 214 : connection && connection->IsConnecting() ? 220 : 211));
    if (!connected)
        return;
    if (full && theApp.serverlist)
    {
        uint32_t users = 0;
        uint32_t files = 0;
        theApp.serverlist->GetUserFileTotals(users, files);
        report.Line(S(487), FormatUInt32Grouped(users));
        report.Line(S(421), FormatUInt32Grouped(files));
    }
    const uint32_t id = connection->GetClientID();
    const uint32_t publicIP = theApp.GetPublicIP();
    // With a low ID the address is shown only if the public IP is known; otherwise the text 250
    // takes its place. A high ID shows address and port in either case.
    report.Text(S(201) + QLatin1Char(':') + S(340) + QStringLiteral(":\t") +
                (!IsLowID(id) || publicIP != 0
                     ? QStringLiteral("%1:%2").arg(IPToString(publicIP)).arg(thePrefs.GetInt(EPref::Port))
                     : S(250)) +
                QStringLiteral("\r\n"));
    report.Line(S(773), QString::number(id));
    report.Text(QLatin1Char('\t') + S(IsLowID(id) ? 774 : 775) + QStringLiteral("\r\n"));
    const CServer* current = connection->GetCurrentServer();
    // The server rows are read from the catalog's entry with the address and port of the current
    // server. With no current server, no catalog or no match, the section ends after the client's
    // ID.
    const CServer* server =
        current && theApp.serverlist ? theApp.serverlist->FindServerByAddress(current->GetAddress(), current->GetPort())
                                     : nullptr;
    if (!server)
        return;
    report.Empty();
    report.Title(QStringLiteral("eD2K ") + S(495));
    report.Line(S(354), server->GetListName());
    report.Line(S(202), server->GetDescription());
    report.Line(S(201) + QLatin1Char(':') + S(340), QStringLiteral("%1:%2").arg(server->GetAddress()).arg(server->GetPort()));
    report.Line(S(1059), server->GetVersion());
    report.Line(S(487), FormatUInt32Grouped(server->GetUsers()));
    report.Line(S(421), FormatUInt32Grouped(server->GetFiles()));
    report.Line(S(298), S(connection->IsConnectedObfuscated() ? 1508 : 228));
    if (!full)
        return;
    report.Line(S(774), FormatUInt32Grouped(server->GetLowIDUsers()));
    report.Line(S(203), QStringLiteral("%1 ms").arg(server->GetPing()));
    report.Empty();
    report.Title(QStringLiteral("eD2K ") + S(495) + QLatin1Char(' ') + S(1351));
    report.Text(S(1076) + QStringLiteral(": ") + FormatUInt32Grouped(server->GetSoftFiles()) + QLatin1Char('/') +
                FormatUInt32Grouped(server->GetHardFiles()) + QStringLiteral("\r\n"));
    // The capability lines need both the full form and the extended controls setting.
    if (thePrefs.GetBool(EPref::ShowExtControls))
        CapabilityLines(report, *server);
}

// The caller checks that theApp.kademlia exists; it is used here without a test.
void KadSection(CReport& report, bool full)
{
    const Kademlia::CKadEngine& engine = theApp.kademlia->GetEngine();
    report.Title(S(1191) + QLatin1Char(' ') + S(530));
    if (!engine.IsConnected())
    {
        // An engine that runs without being connected counts as connecting, with the same text 220
        // as the server connection.
        report.Line(S(261), S(engine.IsRunning() ? 220 : 211));
        return;
    }
    report.Line(S(261), S(engine.IsFirewalled() ? 1190 : 163));
    Kademlia::CKadUDPFirewallTester& tester = engine.GetUDPFirewallTester();
    // The UDP state starts as open. A firewalled result replaces it, and an open one not yet
    // verified gets the text 1509 in brackets behind it.
    QString udpState = S(163);
    if (tester.IsUDPFirewalled(true))
        udpState = S(1190);
    else if (!tester.IsVerified())
        udpState += QStringLiteral(" (") + S(1509).toLower() + QLatin1Char(')');
    report.Line(QStringLiteral("UDP ") + S(261), udpState);
    report.Line(S(201) + QLatin1Char(':') + S(340),
                QStringLiteral("%1:%2").arg(IPToString(engine.GetIPAddress())).arg(thePrefs.GetInt(EPref::UDPPort)));
    // The ID shown here is the IP address of the line above written as a single number.
    report.Line(S(773), QString::number(engine.GetIPAddress()));
    const Kademlia::CKadPrefs* prefs = engine.GetPrefs();
    const uint16_t udpPort = static_cast<uint16_t>(thePrefs.GetInt(EPref::UDPPort));
    // The external port gets a line only if it is in use, known and different from the configured
    // one: with 4672 configured, an external 4672 adds nothing and an external 5000 is shown.
    if (prefs && prefs->GetUseExternKadPort() && prefs->GetExternalKadPort() != 0 &&
        prefs->GetExternalKadPort() != udpPort)
        report.Line(S(1554), QString::number(prefs->GetExternalKadPort()));
    if (tester.IsUDPFirewalled(true))
    {
        // A missing client list counts as having no buddy. The line appears only while UDP is
        // firewalled, whatever the general firewalled state above says.
        const uint8_t buddy = theApp.clientlist ? theApp.clientlist->GetBuddyStatus() : CClientList::BUDDY_DISCONNECTED;
        report.Line(S(1309), S(buddy == CClientList::BUDDY_CONNECTED    ? 214
                               : buddy == CClientList::BUDDY_CONNECTING ? 220
                                                                        : 1310));
    }
    if (!full)
        return;
    if (prefs)
        report.Text(S(449) + QLatin1Char('\t') + prefs->GetKadID().ToHexString() + QStringLiteral("\r\n"));
    report.Line(S(487), FormatUInt32Grouped(engine.GetKadUsers(false)) + QStringLiteral(" (Experimental: ") +
                            FormatUInt32Grouped(engine.GetKadUsers(true)) + QLatin1Char(')'));
    report.Line(S(421), FormatUInt32Grouped(engine.GetKadFiles()));
    report.Text(S(1304) + QStringLiteral(":\r\n"));
    const Kademlia::CIndexed* indexed = engine.GetIndexed();
    // Without an index the four counts are written as 0, so the full form keeps the same lines.
    report.Text(ResText(1305, indexed ? indexed->GetTotalIndexSource() : 0u));
    report.Text(ResText(1306, indexed ? indexed->GetTotalIndexKeyword() : 0u));
    report.Text(QStringLiteral("\t%1: %2\r\n").arg(S(1382)).arg(indexed ? indexed->GetTotalIndexNotes() : 0));
    report.Text(QStringLiteral("\t%1: %2\r\n").arg(S(1364)).arg(indexed ? indexed->GetTotalIndexLoad() : 0));
}

void WebSection(CReport& report)
{
    report.Title(S(913));
    const bool enabled = thePrefs.GetBool(EPref::WebEnabled);
    report.Line(S(261), S(enabled ? 848 : 313));
    if (!enabled)
        return;
    const size_t sessions = theApp.webserver ? theApp.webserver->GetSessions().size() : 0;
    report.Text(QStringLiteral("\t%1 %2\r\n").arg(sessions).arg(S(912)));
    const QString hostname = thePrefs.GetText(EPref::YourHostname);
    // Only a host name with a dot in it goes into the URL. A name such as "myhost" is passed over
    // for the local IP of the server connection.
    const QString host = hostname.contains(QLatin1Char('.')) ? hostname
                         : theApp.serverconnect ? IPToString(theApp.serverconnect->GetLocalIP())
                                                : QString();
    report.Text(QStringLiteral("URL:\thttp://%1:%2/\r\n").arg(host).arg(thePrefs.GetInt(EPref::WebPort)));
}
} // namespace

std::vector<SReportRun> BuildNetworkInfoReport(bool full)
{
    CReport report;
    if (full)
    {
        report.Title(S(494));
        report.Line(S(392), thePrefs.GetText(EPref::Nick));
        report.Text(S(449) + QLatin1Char('\t') + HashToHexString(CPreferenceStore::GetUserHash().data()) + QStringLiteral("\r\n"));
        report.Line(QStringLiteral("TCP-") + S(340), QString::number(thePrefs.GetInt(EPref::Port)));
        report.Line(QStringLiteral("UDP-") + S(340), QString::number(thePrefs.GetInt(EPref::UDPPort)));
        report.Empty();
    }
    Ed2kSection(report, full);
    report.Empty();
    // Without a Kademlia object its section goes together with the empty line after it, so no
    // double gap is left before the web section.
    if (theApp.kademlia)
    {
        KadSection(report, full);
        report.Empty();
    }
    WebSection(report);
    // The runs are a member of the local report, which a plain return would copy; the move hands
    // the vector over instead.
    return std::move(report.runs);
}

QString NetworkInfoReportText(bool full)
{
    QString text;
    // The runs carry their own line ends, so they join with nothing between them; only the bold
    // marks are lost.
    for (const SReportRun& run : BuildNetworkInfoReport(full))
        text += run.text;
    return text;
}

QString IMainDialog::GetMyInfoText()
{
    return NetworkInfoReportText(false);
}
