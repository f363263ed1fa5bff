#include "app/NetworkInfoReport.h"

#include "core/crypto/HashCoding.h"
#include "core/net/AddressText.h"
#include "core/registry/MainDialog.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/node/KadUDPFirewallTester.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"

namespace
{
constexpr uint32_t HIGH_ID_LIMIT = 0x1000000;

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

void Ed2kSection(CReport& report, bool full)
{
    const CServerConnect* connection = theApp.serverconnect.get();
    const bool connected = connection && connection->IsConnected();
    report.Title(QStringLiteral("eD2K ") + S(530));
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
    report.Text(S(201) + QLatin1Char(':') + S(340) + QStringLiteral(":\t") +
                (id >= HIGH_ID_LIMIT || publicIP != 0
                     ? QStringLiteral("%1:%2").arg(IPToString(publicIP)).arg(thePrefs.GetInt(EPref::Port))
                     : S(250)) +
                QStringLiteral("\r\n"));
    report.Line(S(773), QString::number(id));
    report.Text(QLatin1Char('\t') + S(id >= HIGH_ID_LIMIT ? 775 : 774) + QStringLiteral("\r\n"));
    const CServer* current = connection->GetCurrentServer();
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
    if (full)
    {
        report.Line(S(774), FormatUInt32Grouped(server->GetLowIDUsers()));
        report.Line(S(203), QStringLiteral("%1 ms").arg(server->GetPing()));
    }
}

void KadSection(CReport& report)
{
    const Kademlia::CKadEngine& engine = theApp.kademlia->GetEngine();
    report.Title(S(1191) + QLatin1Char(' ') + S(530));
    if (!engine.IsConnected())
    {
        report.Line(S(261), S(engine.IsRunning() ? 220 : 211));
        return;
    }
    report.Line(S(261), S(engine.IsFirewalled() ? 1190 : 163));
    Kademlia::CKadUDPFirewallTester& tester = engine.GetUDPFirewallTester();
    QString udpState = S(163);
    if (tester.IsUDPFirewalled(true))
        udpState = S(1190);
    else if (!tester.IsVerified())
        udpState += QStringLiteral(" (") + S(1509).toLower() + QLatin1Char(')');
    report.Line(QStringLiteral("UDP ") + S(261), udpState);
    report.Line(S(201) + QLatin1Char(':') + S(340),
                QStringLiteral("%1:%2").arg(IPToString(engine.GetIPAddress())).arg(thePrefs.GetInt(EPref::UDPPort)));
    report.Line(S(773), QString::number(engine.GetIPAddress()));
}

void WebSection(CReport& report)
{
    report.Title(S(913));
    const bool enabled = thePrefs.GetBool(EPref::WebEnabled);
    report.Line(S(261), S(enabled ? 848 : 313));
    if (!enabled)
        return;
    const QString hostname = thePrefs.GetText(EPref::YourHostname);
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
    if (theApp.kademlia)
    {
        KadSection(report);
        report.Empty();
    }
    WebSection(report);
    return std::move(report.runs);
}

QString NetworkInfoReportText(bool full)
{
    QString text;
    for (const SReportRun& run : BuildNetworkInfoReport(full))
        text += run.text;
    return text;
}

QString IMainDialog::GetMyInfoText()
{
    return NetworkInfoReportText(false);
}
