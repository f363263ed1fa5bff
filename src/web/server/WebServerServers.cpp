#include "web/server/WebServer.h"

#include "core/ipfilter/IPFilter.h"
#include "core/registry/MainDialog.h"
#include "core/registry/ServiceRegistry.h"
#include "core/net/AddressText.h"
#include "core/net/NetworkHelpers.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"
#include "web/net/WebConnection.h"
#include "web/server/WebHost.h"
#include "web/server/WebListPage.h"

#include <algorithm>
#include <memory>

namespace
{
// A name the resolver can look up: labels of letters, digits and inner hyphens, at most 63 characters each and 253
// in all, the last one not a number (that would be a mistyped address).
bool IsValidHostName(const QString& name)
{
    if (name.isEmpty() || name.size() > 253)
        return false;
    const QStringList labels = name.split(u'.');
    for (const QString& label : labels)
    {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label)
            if (!(c.isDigit() || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-'))
                return false;
    }
    bool number = false;
    labels.last().toUInt(&number);
    return !number;
}

constexpr uint32_t STRING_ERROR = 828;
constexpr uint32_t STRING_SERVER_LAN_ADDRESS = 62108;
constexpr uint32_t STRING_SERVER_BAD_HOST_NAME = 62109;
constexpr uint32_t STRING_SERVER_FILTERED = 62110;
constexpr uint32_t STRING_SERVER_LISTED = 62111;
constexpr int SERVER_COLUMNS = 10;

// One row of the server page, copied from the catalog on the main thread.
struct ServerEntry
{
    QString name;
    QString description;
    uint16_t port = 0;
    QString address;
    QString addressSortKey;
    QString state;
    bool isStatic = false;
    uint32_t users = 0;
    uint32_t maxUsers = 0;
    uint32_t files = 0;
    QString priorityText;
    uint8_t priorityRank = 1; // 2 high, 1 normal, 0 low
    int32_t ping = 0;
    int32_t failed = 0;
    uint32_t softFiles = 0;
    uint32_t hardFiles = 0;
    QString version;
};

// What the page shows, taken on the main thread in one piece.
struct ServerPageState
{
    std::vector<ServerEntry> rows;
    int32_t sortKey = 1;
    bool sortReverse = true;
    int hidden[SERVER_COLUMNS] = {};
};

const SortWord SERVER_SORT[] = {{"state", false},  {"name", true},   {"ip", false},     {"description", true},
                                {"ping", false},   {"users", false}, {"files", false},  {"priority", false},
                                {"failed", false}, {"limit", false}, {"version", false}};

struct ServerColumn
{
    const char* marker;
    uint32_t label;
    int sortKey;
};
const ServerColumn SERVER_COLUMN_TABLE[SERVER_COLUMNS] = {
    {"Servername", 200, 1}, {"Address", 201, 2},  {"Description", 202, 3}, {"Ping", 203, 4},   {"Users", 487, 5},
    {"Files", 204, 6},      {"Priority", 231, 7}, {"Failed", 488, 8},      {"Limit", 1076, 9}, {"Version", 364, 10}};

// A dotted address sorts by its numbers: each piece padded to three digits.
QString AddressSortKey(const QString& address)
{
    if (!ParseDottedIPv4(address))
        return address;
    QString key;
    const QStringList pieces = address.split(u'.');
    for (qsizetype i = 0; i < std::min<qsizetype>(4, pieces.size()); ++i)
        if (pieces[i].size() >= 1 && pieces[i].size() <= 3)
            key += pieces[i].rightJustified(3, u'0');
    return key;
}

// The natural order of the key's values; the state runs the other way round: its first click lists it from A to Z.
int CompareServers(const ServerEntry& a, const ServerEntry& b, int key)
{
    switch (key)
    {
    case 0:
        return b.state.compare(a.state, Qt::CaseInsensitive);
    case 1:
        return a.name.compare(b.name, Qt::CaseInsensitive);
    case 2:
        return a.addressSortKey.compare(b.addressSortKey, Qt::CaseSensitive);
    case 3:
        return a.description.compare(b.description, Qt::CaseInsensitive);
    case 4:
        return CompareValues(a.ping, b.ping);
    case 5:
        return CompareValues(a.users, b.users);
    case 6:
        return CompareValues(a.files, b.files);
    case 7:
        return CompareValues(a.priorityRank, b.priorityRank);
    case 8:
        return CompareValues(a.failed, b.failed);
    case 9:
        return CompareValues(a.softFiles, b.softFiles);
    case 10:
        return a.version.compare(b.version, Qt::CaseSensitive);
    default:
        return 0;
    }
}

ServerEntry MakeServerEntry(const CServer& server)
{
    ServerEntry row;
    row.name = server.GetListName();
    row.description = server.GetDescription();
    row.port = server.GetPort();
    row.address = server.GetAddress();
    row.addressSortKey = AddressSortKey(row.address);
    row.isStatic = server.IsStaticMember();
    row.users = server.GetUsers();
    row.maxUsers = server.GetMaxUsers();
    row.files = server.GetFiles();
    switch (server.GetPreference())
    {
    case SRV_PR_HIGH:
        row.priorityText = CWebServer::LoadWebString(229);
        row.priorityRank = 2;
        break;
    case SRV_PR_LOW:
        row.priorityText = CWebServer::LoadWebString(227);
        row.priorityRank = 0;
        break;
    default:
        row.priorityText = CWebServer::LoadWebString(228);
        row.priorityRank = 1;
        break;
    }
    row.ping = int32_t(server.GetPing());
    row.failed = int32_t(server.GetFailedCount());
    row.softFiles = server.GetSoftFiles();
    row.hardFiles = server.GetHardFiles();
    row.version = server.GetVersion();
    row.state = row.failed > 0 ? QStringLiteral("failed") : QStringLiteral("disconnected");
    return row;
}

void ReadServerRows(ServerPageState& state)
{
    if (!theApp.serverlist)
        return;
    const CServerConnect* connect = theApp.serverconnect.get();
    const bool connecting = connect && connect->IsConnecting();
    const CServer* current = connect && connect->IsConnected() ? connect->GetCurrentServer() : nullptr;
    for (size_t i = 0; i < theApp.serverlist->GetServerCount(); ++i)
    {
        const CServer* server = theApp.serverlist->GetServerAt(i);
        ServerEntry row = MakeServerEntry(*server);
        if (connecting)
            row.state = QStringLiteral("connecting");
        else if (current && server->GetFullIP() == current->GetFullIP())
            row.state = !IsLowID(connect->GetClientID()) ? QStringLiteral("high") : QStringLiteral("low");
        state.rows.push_back(std::move(row));
    }
}

QString CountCell(uint32_t count)
{
    return FormatCountWithUnit32(count, 2);
}
} // namespace

void CWebServer::Act(const SWebAction& action) const
{
    if (host)
        host->OnWebAction(action);
}

void CWebServer::ActOnServer(EWebAction kind, const QString& address, uint16_t port) const
{
    CServer* server = theApp.serverlist ? theApp.serverlist->FindServerByAddress(address, port) : nullptr;
    if (!server)
        return;
    SWebAction action(kind);
    action.server = server;
    Act(action);
}

void CWebServer::ConnectToServer(const QString& address, uint16_t port)
{
    ActOnServer(EWebAction::ConnectToServer, address, port);
}

void CWebServer::AddToStaticServers(const QString& address, uint16_t port)
{
    ActOnServer(EWebAction::AddToStatic, address, port);
}

void CWebServer::RemoveFromStaticServers(const QString& address, uint16_t port)
{
    ActOnServer(EWebAction::RemoveFromStatic, address, port);
}

void CWebServer::RemoveServer(const QString& address, uint16_t port)
{
    ActOnServer(EWebAction::RemoveServer, address, port);
}

QString CWebServer::RefusedServerText(const CServer& server)
{
    const QString address = server.GetAddress();
    if (server.HasDynIP() && !IsValidHostName(address))
        return ResText(STRING_SERVER_BAD_HOST_NAME, address);
    if (!server.HasDynIP() && !IsRoutableIPPort(server.GetIP(), server.GetPort()))
        return ResText(STRING_SERVER_LAN_ADDRESS, address);
    if (!server.HasDynIP() && thePrefs.GetBool(EPref::FilterServersByIP) && theApp.ipfilter &&
        theApp.ipfilter->IsFiltered(server.GetIP()))
        return ResText(STRING_SERVER_FILTERED, address);
    if (theApp.serverlist->FindServerByAddress(address, server.GetPort()) ||
        (!server.HasDynIP() && theApp.serverlist->FindServerByIPPort(server.GetIP(), server.GetPort())))
        return ResText(STRING_SERVER_LISTED, FormatHostPort(address, server.GetPort()));
    return {};
}

QString CWebServer::BuildAddServerBox(const WebRequest& request)
{
    if (!request.server)
        return {};
    const QString& url = request.url;
    const QString session = RequestSessionText(request);
    if (!IsSessionAdmin(request, session))
        return {};
    const QString addServer = GetUrlParameter(url, QStringLiteral("addserver"));
    const QString address = GetUrlParameter(url, QStringLiteral("serveraddr")).trimmed();
    const QString portText = GetUrlParameter(url, QStringLiteral("serverport")).trimmed();
    const QString name = GetUrlParameter(url, QStringLiteral("servername")).trimmed();
    const QString priority = GetUrlParameter(url, QStringLiteral("priority"));
    const bool addToStatic = GetUrlParameter(url, QStringLiteral("addtostatic")) == u"true";
    const bool connectNow = GetUrlParameter(url, QStringLiteral("connectnow")) == u"true";
    const bool updateFromUrl = GetUrlParameter(url, QStringLiteral("updateservermetfromurl")) == u"true";
    const QString metUrl = GetUrlParameter(url, QStringLiteral("servermeturl"));

    auto message = std::make_shared<QString>();
    const bool ran = mainThread->Run(
        [this, message, addServer, address, portText, name, priority, addToStatic, connectNow, updateFromUrl, metUrl]
        {
            QString text = EscapeHtml(IMainDialog::ReadLastLogLine(), true);
            if (addServer == u"true")
            {
                bool number = false;
                const uint32_t port = portText.toUInt(&number);
                // A port that is no port is as missing as none.
                if (address.isEmpty() || !number || port == 0 || port > 0xFFFF || !theApp.serverlist)
                {
                    *message = LoadWebString(STRING_ERROR);
                    return;
                }
                auto record = std::make_unique<CServer>(uint16_t(port), address);
                record->SetListName(name.isEmpty() ? address : name);
                CServer* added = record.get();
                const QString refusal = RefusedServerText(*record);
                if (!refusal.isEmpty())
                {
                    *message = EscapePageText(refusal);
                    return;
                }
                if (!theApp.serverlist->AddServerToList(record, false))
                {
                    *message = LoadWebString(STRING_ERROR);
                    return;
                }
                if (priority == u"low")
                    added->SetPreference(SRV_PR_LOW);
                else if (priority == u"normal")
                    added->SetPreference(SRV_PR_NORMAL);
                else if (priority == u"high")
                    added->SetPreference(SRV_PR_HIGH);
                SWebAction refresh(EWebAction::UpdateServer);
                refresh.server = added;
                Act(refresh);
                if (addToStatic)
                {
                    AddToStaticServers(address, uint16_t(port));
                    text += QStringLiteral("<br />") + EscapeHtml(IMainDialog::ReadLastLogLine(), true);
                }
                *message = text;
                if (connectNow)
                    ConnectToServer(address, uint16_t(port));
            }
            else if (updateFromUrl)
            {
                SWebAction update(EWebAction::UpdateServerMetFromUrl);
                update.text = metUrl;
                Act(update);
                *message = EscapeHtml(IMainDialog::ReadLastLogLine(), true);
            }
        },
        RequestStopFd(request));
    if (!ran)
        return {};

    MarkerValues markers = {{QStringLiteral("[Message]"), *message}};
    static const std::pair<const char*, uint32_t> LABELS[] = {
        {"[AddServer]", 366},     {"[IP]", 367},         {"[Port]", 340},       {"[Name]", 354},
        {"[Static]", 523},        {"[ConnectNow]", 593}, {"[Priority]", 231},   {"[Low]", 227},
        {"[Normal]", 228},        {"[High]", 229},       {"[Add]", 369},        {"[UpdateServerMetFromURL]", 370},
        {"[URL]", 861},           {"[Apply]", 427},      {"[Disconnect]", 594}, {"[Connect]", 218},
        {"[ServerOptions]", 298}, {"[Execute]", 610}};
    AddLabelMarkers(markers, LABELS, &LoadWebString);
    markers.emplace_back(QStringLiteral("[URL_Disconnect]"),
                         QStringLiteral("?ses=") + session + QStringLiteral("&w=server&c=disconnect"));
    markers.emplace_back(QStringLiteral("[URL_Connect]"),
                         QStringLiteral("?ses=") + session + QStringLiteral("&w=server&c=connect"));
    // The box's forms carry the session too.
    markers.emplace_back(QStringLiteral("[Session]"), session);
    return ReplaceMarkers(GetTemplates()->sAddServerBox, markers);
}

QString CWebServer::BuildServerListPage(const WebRequest& request)
{
    if (!request.server)
        return {};
    const QString& url = request.url;
    const QString session = RequestSessionText(request);
    const bool admin = IsSessionAdmin(request, session);
    const QString box = BuildAddServerBox(request);
    const QString command = GetUrlParameter(url, QStringLiteral("c")).toLower();
    const QString ip = GetUrlParameter(url, QStringLiteral("ip"));
    const QString portText = GetUrlParameter(url, QStringLiteral("port"));
    const uint16_t port = uint16_t(std::min<uint32_t>(portText.toUInt(), 0xFFFF));
    const QString column = GetUrlParameter(url, QStringLiteral("m"));
    const bool hide = GetUrlParameter(url, QStringLiteral("v")) == u"1";
    const QString sort = GetUrlParameter(url, QStringLiteral("sort"));
    const QString sortReverse = GetUrlParameter(url, QStringLiteral("sortreverse"));

    auto state = std::make_shared<ServerPageState>();
    const bool ran = mainThread->Run(
        [this, state, admin, session, command, ip, port, column, hide, sort, sortReverse]
        {
            const WebListViewAccess view = ListViewOf(session);
            if (admin)
            {
                if (command == u"connect")
                {
                    if (ip.isEmpty())
                        Act(SWebAction(EWebAction::ConnectToServer));
                    else
                        ConnectToServer(ip, port);
                }
                else if (command == u"disconnect")
                {
                    if (theApp.serverconnect && theApp.serverconnect->IsConnecting())
                        Act(SWebAction(EWebAction::StopConnecting));
                    else
                        Act(SWebAction(EWebAction::Disconnect, 1));
                }
                else if (!ip.isEmpty() && command == u"remove")
                    RemoveServer(ip, port);
                else if (!ip.isEmpty() && command == u"addtostatic")
                    AddToStaticServers(ip, port);
                else if (!ip.isEmpty() && command == u"removefromstatic")
                    RemoveFromStaticServers(ip, port);
                else if (!ip.isEmpty() && (command == u"priolow" || command == u"prionormal" || command == u"priohigh"))
                {
                    CServer* server = theApp.serverlist ? theApp.serverlist->FindServerByAddress(ip, port) : nullptr;
                    if (server)
                    {
                        server->SetPreference(command == u"priolow"    ? SRV_PR_LOW
                                              : command == u"priohigh" ? SRV_PR_HIGH
                                                                       : SRV_PR_NORMAL);
                        SWebAction refresh(EWebAction::UpdateServer);
                        refresh.server = server;
                        Act(refresh);
                    }
                }
            }
            if (command == u"menu" && ApplyColumnMenu(column, hide, view.server, SERVER_COLUMNS) && view.saved)
                SaveColumnHiddenArray(listSettingsFile, view.server, SERVER_COLUMNS,
                                      QStringLiteral("serverColumnHidden"));
            ApplySortParameters(sort, sortReverse, SERVER_SORT, int(std::size(SERVER_SORT)), view.lists->serverSort,
                                view.lists->serverSortReverse);
            state->sortKey = view.lists->serverSort;
            state->sortReverse = view.lists->serverSortReverse;
            std::copy(view.server, view.server + SERVER_COLUMNS, std::begin(state->hidden));
            ReadServerRows(*state);
        },
        RequestStopFd(request));
    if (!ran)
        return {};

    const auto t = GetTemplates();
    const int key = state->sortKey;
    const bool reverse = state->sortReverse;
    MarkerValues markers = {{QStringLiteral("[AddServerBox]"), box}, {QStringLiteral("[Session]"), session}};
    static const char* const SORT_MARKERS[] = {"[SortState]",  "[SortName]",  "[SortIP]",     "[SortDescription]",
                                               "[SortPing]",   "[SortUsers]", "[SortFiles]",  "[SortPriority]",
                                               "[SortFailed]", "[SortLimit]", "[SortVersion]"};
    const QString suffix = reverse ? QStringLiteral("&sortreverse=false") : QStringLiteral("&sortreverse=true");
    for (int i = 0; i < int(std::size(SORT_MARKERS)); ++i)
        markers.emplace_back(QString::fromLatin1(SORT_MARKERS[i]), i == key ? suffix : QString());
    markers.emplace_back(QStringLiteral("[ServerList]"), LoadWebString(363));
    const QString arrow = reverse ? t->sUpArrow : t->sDownArrow;
    for (int i = 0; i < SERVER_COLUMNS; ++i)
    {
        const ServerColumn& c = SERVER_COLUMN_TABLE[i];
        const QString name = QString::fromLatin1(c.marker);
        AddColumnMarkers(markers, name, name + u'H', LoadWebString(c.label), state->hidden[i] != 0,
                         c.sortKey == key ? arrow : QString());
    }
    markers.emplace_back(QStringLiteral("[Actions]"), LoadWebString(855));

    std::vector<ServerEntry>& rows = state->rows;
    std::stable_sort(rows.begin(), rows.end(),
                     [key, reverse](const ServerEntry& a, const ServerEntry& b)
                     { return ListRowBefore(CompareServers(a, b, key), reverse); });

    const QString adminText = admin ? QStringLiteral("admin") : QString();
    QString lines;
    for (const ServerEntry& row : rows)
    {
        const QString address = EscapeHtml(row.address);
        const QString portShown = QString::number(row.port);
        const auto shown = [&state](int index, const QString& value)
        { return state->hidden[index] != 0 ? QString() : value; };
        QString users;
        if (row.users != 0)
            users = row.maxUsers != 0 ? CountCell(row.users) + QStringLiteral(" (") + CountCell(row.maxUsers) + u')'
                                      : CountCell(row.users);
        static const char* const RANK_TEXT[] = {"Low", "Normal", "High"};
        const MarkerValues line = {
            {QStringLiteral("[admin]"), adminText},
            {QStringLiteral("[session]"), session},
            {QStringLiteral("[LastChangedDataset]"),
             ip == row.address && portText == portShown ? QStringLiteral("checked") : QStringLiteral("checked_no")},
            {QStringLiteral("[isstatic]"), row.isStatic ? QStringLiteral("staticsrv") : QString()},
            {QStringLiteral("[ServerType]"), row.isStatic ? QStringLiteral("static") : QStringLiteral("none")},
            {QStringLiteral("[ed2k]"),
             QStringLiteral("ed2k://|server|") + address + u'|' + portShown + QStringLiteral("|/")},
            {QStringLiteral("[ip]"), address},
            {QStringLiteral("[port]"), portShown},
            {QStringLiteral("[server-priority]"),
             row.priorityRank <= 2 ? QString::fromLatin1(RANK_TEXT[row.priorityRank]) : QString()},
            {QStringLiteral("[Servername]"), shown(0, AbbreviatedWithTitle(row.name, 40, 37))},
            {QStringLiteral("[Address]"), shown(1, address + u':' + portShown)},
            {QStringLiteral("[Description]"), shown(2, AbbreviatedWithTitle(row.description, 40, 37))},
            {QStringLiteral("[Ping]"), shown(3, QString::number(row.ping))},
            {QStringLiteral("[Users]"), shown(4, users)},
            {QStringLiteral("[Files]"), shown(5, row.files != 0 ? CountCell(row.files) : QString())},
            {QStringLiteral("[Priority]"), shown(6, row.priorityText)},
            {QStringLiteral("[Failed]"), shown(7, QString::number(row.failed))},
            {QStringLiteral("[Limit]"),
             shown(8, CountCell(row.softFiles) + QStringLiteral(" (") + CountCell(row.hardFiles) + u')')},
            {QStringLiteral("[Version]"), shown(9, AbbreviatedWithTitle(row.version, 30, 27))},
            {QStringLiteral("[ServerState]"), row.state},
        };
        lines += ReplaceMarkers(t->sServerLine, line);
    }
    markers.emplace_back(QStringLiteral("[ServersList]"), lines);
    return ReplaceMarkers(t->sServerList, markers);
}
