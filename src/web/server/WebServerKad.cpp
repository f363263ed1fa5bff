#include "web/server/WebServer.h"

#include "core/registry/ServiceRegistry.h"
#include "core/text/Localisation.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/routing/RoutingZone.h"
#include "web/net/WebConnection.h"
#include "web/server/TemplateFill.h"
#include "web/server/WebHost.h"

#include <memory>
#include <optional>

namespace
{
// What the page shows of the node, read on the main thread, which runs it.
struct SKadState
{
    bool running = false;
    bool connected = false;
    bool firewalled = false;
    uint32_t contacts = 0;
    size_t searches = 0;
};

void ReadKadState(SKadState& s)
{
    if (!theApp.kademlia)
        return;
    Kademlia::CKadEngine& kad = theApp.kademlia->GetEngine();
    s.running = kad.IsRunning();
    s.connected = kad.IsConnected();
    s.firewalled = kad.IsFirewalled();
    // The desktop's contact and lookup lists show every contact of the routing table and every lookup.
    s.contacts = kad.GetRoutingZone() ? kad.GetRoutingZone()->GetNumContacts() : 0;
    s.searches = kad.GetSearchManager().GetSearches().size();
}

QString KadLink(const QString& session, const char* command, uint32_t label)
{
    return QStringLiteral("<a href=\"?ses=") + session + QStringLiteral("&w=kad&c=") + QLatin1String(command) +
           QStringLiteral("\">") + LoadResourceString(label) + QStringLiteral("</a>");
}
} // namespace

QString CWebServer::BuildKadPage(const WebRequest& request)
{
    if (!request.server)
        return {};
    const QString session = RequestSessionText(request);
    if (IsSessionAdmin(request, session))
    {
        const QString bootstrap = GetUrlParameter(request.url, QStringLiteral("bootstrap"));
        if (!bootstrap.isEmpty())
        {
            // Address and port as typed: the main window reads them.
            SWebAction action(EWebAction::KadBootstrap);
            action.text = GetUrlParameter(request.url, QStringLiteral("ip")) + u':' +
                          GetUrlParameter(request.url, QStringLiteral("port"));
            CallHost(request, [action](IWebHost& h) { h.OnWebAction(action); });
        }
        const QString c = GetUrlParameter(request.url, QStringLiteral("c"));
        std::optional<EWebAction> command;
        if (c == u"connect")
            command = EWebAction::KadStart;
        else if (c == u"disconnect")
            command = EWebAction::KadStop;
        else if (c == u"rcfirewall")
            command = EWebAction::KadRecheckFirewall;
        if (command)
            CallHost(request, [code = *command](IWebHost& h) { h.OnWebAction({code}); });
    }
    auto state = std::make_shared<SKadState>();
    RunOnMainThread(request, [state] { ReadKadState(*state); });
    const SKadState& s = *state;

    const auto t = GetTemplates();
    // The template's own pieces first; the values then go in one pass.
    const QString page = ReplaceMarkers(
        t->sKad, {{QStringLiteral("[BOOTSTRAPLINE]"), s.connected ? QString() : t->sBootstrapLine}});
    QString status;
    QString action;
    if (s.connected && s.firewalled)
    {
        status = LoadResourceString(1190);
        action = KadLink(session, "rcfirewall", 1188) + QStringLiteral("<br />") + KadLink(session, "disconnect", 594);
    }
    else if (s.connected || s.running)
    {
        status = LoadResourceString(s.connected ? 214 : 220);
        action = KadLink(session, "disconnect", 594);
    }
    else
    {
        status = LoadResourceString(211);
        action = KadLink(session, "connect", 593);
    }
    MarkerValues markers = {
        {QStringLiteral("[KADSTATUS]"), status},
        {QStringLiteral("[KADACTION]"), action},
        {QStringLiteral("[KADSTATSLABELS]"),
         LoadResourceString(1192) + QStringLiteral("<br />") + LoadResourceString(1203)},
        {QStringLiteral("[KADSTATSDATA]"), QString::asprintf("%i<br />%i", int(s.contacts), int(s.searches))},
        {QStringLiteral("[Session]"), session},
    };
    static const std::pair<const char*, uint32_t> LABELS[] = {
        {"[BS_IP]", 201},   {"[BS_PORT]", 340}, {"[BOOTSTRAP]", 1174},
        {"[KADSTAT]", 373}, {"[STATUS]", 261},  {"[KAD]", 1191},
    };
    AddLabelMarkers(markers, LABELS, &LoadResourceString);
    return ReplaceMarkers(page, markers);
}
