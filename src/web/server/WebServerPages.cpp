#include "web/server/WebServer.h"

#include "core/registry/ServiceRegistry.h"
#include "core/registry/MainDialog.h"
#include "core/net/AddressText.h"
#include "core/net/NetworkHelpers.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "core/text/UrlCoding.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "kademlia/node/KadNode.h"
#include "peers/sockets/ListenSocket.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"
#include "web/net/WebConnection.h"
#include "web/server/TemplateFill.h"
#include "web/server/WebHost.h"
#include "web/server/WebStrings.h"

#include <memory>
#include <utility>
#include <vector>

namespace
{
constexpr int NAME_CUT = 40;

// What the header shows of the program, read on the main thread, which owns the lists.
struct HeaderState
{
    bool connecting = false;
    bool connected = false;
    bool lowId = false;
    bool serverFound = false;
    QString serverName;
    uint32_t users = 0;
    uint32_t maxUsers = 0;
    uint32_t files = 0;
    uint64_t allUsers = 0;
    uint64_t allFiles = 0;
    bool kadRunning = false;
    bool kadConnected = false;
    bool kadFirewalled = false;
    uint32_t uploadRate = 0; // bytes per second
    uint32_t downloadRate = 0;
    int uploadLimit = CPreferenceStore::UNLIMITED; // KB/s
    int downloadLimit = CPreferenceStore::UNLIMITED;
    int uploadCapacity = 0;
    int downloadCapacity = 0;
    size_t openConnections = 0;
    int connectionLimit = 0;
    QString versionCheckBase;
    size_t categoryCount = 0;
};

int StopFd(const WebRequest& request)
{
    return request.connection ? request.connection->stopEvent : -1;
}

void ReadHeaderState(HeaderState& s)
{
    if (theApp.serverconnect)
    {
        const CServerConnect& connect = *theApp.serverconnect;
        s.connecting = connect.IsConnecting();
        s.connected = connect.IsConnected();
        s.lowId = IsLowID(connect.GetClientID());
        const CServer* current = s.connected ? connect.GetCurrentServer() : nullptr;
        const CServer* entry = current && theApp.serverlist
                                   ? theApp.serverlist->FindServerByAddress(current->GetAddress(), current->GetPort())
                                   : nullptr;
        if (entry)
        {
            s.serverFound = true;
            s.serverName = entry->GetListName();
            s.users = entry->GetUsers();
            s.maxUsers = entry->GetMaxUsers();
            s.files = entry->GetFiles();
        }
    }
    if (theApp.serverlist)
    {
        for (size_t i = 0; i < theApp.serverlist->GetServerCount(); ++i)
        {
            const CServer* server = theApp.serverlist->GetServerAt(i);
            if (!server)
                continue;
            s.allUsers += server->GetUsers();
            s.allFiles += server->GetFiles();
        }
    }
    if (theApp.kademlia)
    {
        const Kademlia::CKadEngine& kad = theApp.kademlia->GetEngine();
        s.kadRunning = kad.IsRunning();
        s.kadConnected = kad.IsConnected();
        s.kadFirewalled = kad.IsFirewalled();
    }
    s.uploadRate = theApp.GetUploadRate();
    s.downloadRate = theApp.GetDownloadRate();
    s.uploadLimit = int(thePrefs.GetInt(EPref::MaxUpload));
    s.downloadLimit = int(thePrefs.GetInt(EPref::MaxDownload));
    s.uploadCapacity = CPreferenceStore::GetUploadCapacity(true);
    s.downloadCapacity = int(thePrefs.GetInt(EPref::DownloadCapacity));
    s.openConnections = theApp.listensocket ? theApp.listensocket->GetOpenSockets() : 0;
    s.connectionLimit = int(thePrefs.GetInt(EPref::MaxConnections));
    s.versionCheckBase = CPreferenceStore::GetVersionCheckBaseURL(CPreferenceStore::GetWebMirrorAlertLevel());
    s.categoryCount = CPreferenceStore::GetCategoryCount();
}

// A share of a limit in percent, "%.1f"; a limit of 0 counts as none reached.
QString Percent(double value, double limit)
{
    return QString::asprintf("%.1f", limit > 0 ? value * 100 / limit : 0.0);
}

QString LimitText(int limit)
{
    return limit == CPreferenceStore::UNLIMITED ? CWebServer::LoadWebString(STRING_WEB_UNLIMITED)
                                                : QString::asprintf("%u", unsigned(limit));
}

QString Link(const QString& session, const char* target, const QString& text)
{
    return QStringLiteral(" (<a href=\"?ses=") + session + QString::fromLatin1(target) + QStringLiteral("\">") + text +
           QStringLiteral("</a>)");
}

// Titles and, for one download, its category: what the category selector needs of the main thread.
struct CategoryState
{
    std::vector<QString> titles;
    bool fileFound = false;
    int fileCategory = 0;
};
} // namespace

QString CategoryFilterName(int id)
{
    static const uint32_t NAMES[] = {808, 963, 788, 179, 178, 184, 183, 1357, 274, 271, 276, 275, 1247, 272, 273};
    if (id <= -1 && id >= -15)
        return CWebServer::LoadWebString(NAMES[-id - 1]);
    return QStringLiteral("?");
}

void CWebServer::AddCategoryBoxMarkers(MarkerValues& markers, const WebRequest& request, int selected,
                                       const QString& label, bool jump, bool withFilters, const QString& session,
                                       const QString& fileHash, bool forLinks, const QString& catSel) const
{
    auto state = std::make_shared<CategoryState>();
    const QByteArray hash = ParseFileHash(fileHash);
    mainThread->Run(
        [state, hash]
        {
            for (size_t i = 0; i < CPreferenceStore::GetCategoryCount(); ++i)
            {
                const Category_Struct* category = CPreferenceStore::GetCategory(i);
                state->titles.push_back(category ? category->title : QString());
            }
            CPartFile* file =
                !hash.isEmpty() && theApp.downloadqueue
                    ? theApp.downloadqueue->FindFileByHash(reinterpret_cast<const uint8_t*>(hash.constData()))
                    : nullptr;
            if (file)
            {
                state->fileFound = true;
                state->fileCategory = int(file->GetCategory());
            }
        },
        StopFd(request));
    const std::vector<QString>& titles = state->titles;
    const int count = int(titles.size());
    const auto title = [&titles](int i) { return i >= 0 && i < int(titles.size()) ? titles[size_t(i)] : QString(); };
    const auto apostrophes = [](QString text) { return text.replace(u'\'', QStringLiteral("\\'")); };

    QString box = QStringLiteral("<form action=\"\">") + label + QStringLiteral("<select name=\"cat\" size=\"1\"");
    box += jump ? QStringLiteral(" onchange=GotoCat(this.form.cat.options[this.form.cat.selectedIndex].value)>")
                : QStringLiteral(">");
    const auto option = [&box, selected](int id, const QString& text)
    {
        box += QString::asprintf("<option%s value=\"%i\">", id == selected ? " selected" : "", id) + text +
               QStringLiteral("</option>\n");
    };
    for (int i = 0; i < count; ++i)
        option(i, EscapePageText(title(i)));
    if (withFilters)
    {
        if (count > 1)
            box += QStringLiteral("<option>-------------------</option>\n");
        for (int id = -1; id >= -15; --id)
            option(id, CategoryFilterName(id));
    }
    box += QStringLiteral("</select></form>");
    markers.emplace_back(forLinks ? QStringLiteral("[CATBOXED2K]") : QStringLiteral("[CATBOX]"), box);

    const auto image = [](bool checked)
    { return checked ? QStringLiteral("checked.gif") : QStringLiteral("checked_no.gif"); };
    QString menu;
    const auto viewEntry = [&menu, &session, &image, selected](int id, const QString& text)
    {
        menu += QStringLiteral("<a href=&quot;/?ses=") + session + QString::asprintf("&w=transfer&cat=%d&quot;>", id) +
                QStringLiteral("<div class=menuitems><img class=menuchecked src=") + image(id == selected) +
                QStringLiteral(">") + text + QStringLiteral("&nbsp;</div></a>");
    };
    for (int i = 0; i < count; ++i)
        viewEntry(i, apostrophes(i == 0 ? LoadWebString(798) : EscapePageText(title(i))));
    if (withFilters)
    {
        menu += QStringLiteral("<div class=menuitems>&nbsp;------------------------------&nbsp;</div>");
        for (int id = -1; id >= -15; --id)
            viewEntry(id, apostrophes(CategoryFilterName(id)));
    }
    markers.emplace_back(QStringLiteral("[CatBox]"), menu);
    markers.emplace_back(QStringLiteral("[Category]"),
                         selected < 0 ? CategoryFilterName(selected) : EscapePageText(title(selected)));

    int moveSelected = selected;
    if (state->fileFound)
        moveSelected = state->fileCategory;
    QString moveMenu;
    for (int j = 0; j < count; ++j)
    {
        moveMenu += QStringLiteral("<a href=&quot;/?ses=") + session + QStringLiteral("&w=transfer") + catSel +
                    QStringLiteral("&op=setcat&file=") + fileHash + QString::asprintf("&filecat=%d&quot;>", j) +
                    QStringLiteral("<div class=menuitems><img class=menuchecked src=") + image(j == moveSelected) +
                    QStringLiteral(">") + apostrophes(j == 0 ? LoadWebString(810) : EscapePageText(title(j))) +
                    QStringLiteral("&nbsp;</div></a>");
    }
    markers.emplace_back(QStringLiteral("[SetCatBox]"), moveMenu);
}

QString CWebServer::BuildPageHeader(const WebRequest& request, int32_t sessionId)
{
    if (!request.server)
        return {};
    const auto t = GetTemplates();
    const QString session = SessionText(sessionId);
    const bool admin = IsSessionAdmin(request, session);
    const QString w = GetUrlParameter(request.url, QStringLiteral("w"));
    const QString c = GetUrlParameter(request.url, QStringLiteral("c"));
    auto state = std::make_shared<HeaderState>();
    mainThread->Run([state] { ReadHeaderState(*state); }, StopFd(request));
    const HeaderState& s = *state;

    const bool noRefresh = w == u"options" || w == u"stats" || w == u"password";
    MarkerValues markers = {
        {QStringLiteral("[CharSet]"), QStringLiteral("utf-8")},
        {QStringLiteral("[admin]"), admin && GetSettings().allowAdminHiLevelFunc ? QStringLiteral("admin") : QString()},
        {QStringLiteral("[Session]"), session},
        {QStringLiteral("[RefreshVal]"),
         noRefresh ? QStringLiteral("0") : QString::asprintf("%d", int(GetSettings().pageRefreshTime * 1000))},
        // The page and category again, with a number that keeps a refresh out of every cache. The values stand in a
        // script's string: percent-encoded, they can neither end it nor add a parameter.
        {QStringLiteral("[wCommand]"), EncodeUrlComponent(w) + QStringLiteral("&cat=") +
                                           EncodeUrlComponent(GetUrlParameter(request.url, QStringLiteral("cat"))) +
                                           QStringLiteral("&dummy=") + QString::number(GetRandomUInt32() & 0x7FFFFFFF)},
        {QStringLiteral("[OvrixAppName]"), QStringLiteral("Ovrix")},
        {QStringLiteral("[version]"), CServiceRegistry::GetVersionText()},
        {QStringLiteral("[StyleSheet]"), t->sHeaderStylesheet},
        {QStringLiteral("[VersionCheck]"),
         s.versionCheckBase +
             QString::asprintf("/en/version_check.php?version=%i&language=%i",
                               int((CServiceRegistry::VERSION_MJR << 17) | (CServiceRegistry::VERSION_MIN << 10) |
                                   (uint32_t(CServiceRegistry::VERSION_UPDATE - 'a') << 7)),
                               int(CLanguages::Instance().GetLanguageId()))},
    };

    static const std::pair<const char*, uint32_t> LABELS[] = {
        {"[WebControl]", STRING_WEB_INTERFACE},
        {"[Transfer]", 297},
        {"[Server]", 299},
        {"[Shared]", 372},
        {"[Graphs]", 563},
        {"[Log]", 365},
        {"[ServerInfo]", 364},
        {"[DebugLog]", STRING_WEB_DEBUG_LOG},
        {"[MyInfo]", 772},
        {"[Stats]", 373},
        {"[Options]", 434},
        {"[Ed2klink]", 357},
        {"[Close]", STRING_WEB_SHUTDOWN_PROGRAM},
        {"[Reboot]", 1385},
        {"[Shutdown]", STRING_WEB_SHUTDOWN_SYSTEM},
        {"[WebOptions]", STRING_WEB_ADMIN_MENU},
        {"[Logout]", STRING_WEB_LOGOUT_LABEL},
        {"[Search]", 430},
        {"[Download]", 362},
        {"[Start]", 358},
        {"[Version]", 1059},
        {"[Kad]", 1191},
        {"[FileIsHashing]", 180},
        {"[FileIsErroneous]", 184},
        {"[FileIsCompleting]", 181},
        {"[FileDetails]", STRING_WEB_FILE_DETAILS},
        {"[FileComments]", 715},
        {"[ClearCompleted]", 238},
        {"[RunFile]", 362},
        {"[Resume]", 235},
        {"[Stop]", 233},
        {"[Pause]", 234},
        {"[ConfirmCancel]", 253},
        {"[Cancel]", 194},
        {"[GetFLC]", 735},
        {"[Rename]", 618},
        {"[Connect]", 593},
        {"[ConfirmRemove]", STRING_WEB_CONFIRM_REMOVE_SERVER},
        {"[ConfirmClose]", 216},
        {"[ConfirmReboot]", STRING_WEB_CONFIRM_REBOOT},
        {"[ConfirmShutdown]", STRING_WEB_CONFIRM_SHUTDOWN},
        {"[RemoveServer]", 280},
        {"[StaticServer]", 523},
        {"[Friend]", 387},
        {"[PriorityVeryLow]", 290},
        {"[PriorityLow]", 227},
        {"[PriorityNormal]", 228},
        {"[PriorityHigh]", 229},
        {"[PriorityRelease]", 291},
        {"[PriorityAuto]", 691},
        {"[Connection]", 298},
        {"[QuickStats]", 261},
        {"[Users]", 487},
        {"[Files]", 204},
        {"[Con]", 529},
        {"[Up]", 559},
        {"[Down]", 362},
    };
    AddLabelMarkers(markers, LABELS, &LoadWebString);
    if (s.categoryCount < 2)
        markers.emplace_back(QStringLiteral("[CATBOXED2K]"), QString());
    else
        AddCategoryBoxMarkers(markers, request, 0, t->sCatArrow, false, false, session, QString(), true, QString());

    QString conState;
    QString conText;
    if ((s.connecting && c != u"disconnect") || c == u"connect")
    {
        conState = QStringLiteral("connecting");
        conText = LoadWebString(220);
    }
    else if (s.connected && c != u"disconnect")
    {
        conState = s.lowId ? QStringLiteral("low") : QStringLiteral("high");
        if (s.serverFound)
        {
            const QString name =
                s.serverName.size() > NAME_CUT ? s.serverName.left(37) + QStringLiteral("...") : s.serverName;
            conText = EscapePageText(name);
            if (admin)
                conText += Link(session, "&w=server&c=disconnect", LoadWebString(594));
        }
    }
    else
    {
        conState = QStringLiteral("disconnected");
        conText = LoadWebString(211);
        if (admin)
            conText += Link(session, "&w=server&c=connect", LoadWebString(218));
    }
    const bool entryShown = s.serverFound && s.connected && c != u"disconnect" && !(s.connecting || c == u"connect");
    markers.insert(
        markers.end(),
        {
            {QStringLiteral("[ConState]"), conState},
            {QStringLiteral("[ConText]"), conText},
            {QStringLiteral("[CurUsers]"), entryShown ? FormatCountWithUnit32(s.users, 2) : QStringLiteral("0")},
            {QStringLiteral("[MaxUsers]"), entryShown ? FormatCountWithUnit32(s.maxUsers, 2) : QStringLiteral("0")},
            {QStringLiteral("[CurFiles]"), entryShown ? FormatCountWithUnit32(s.files, 2) : QStringLiteral("0")},
            {QStringLiteral("[UserValue]"),
             entryShown ? QString::asprintf("%.1f ", s.maxUsers ? double(s.users) / s.maxUsers * 100 : 0.0)
                        : QStringLiteral("0")},
            {QStringLiteral("[AllUsers]"), FormatCountWithUnit64(s.allUsers)},
            {QStringLiteral("[AllFiles]"), FormatCountWithUnit64(s.allFiles)},
        });

    QString kadText;
    if (s.kadConnected && s.kadFirewalled)
        kadText = LoadWebString(1190) + QStringLiteral(" (<a href=\"?ses=") + session +
                  QStringLiteral("&w=kad&c=rcfirewall\">") + LoadWebString(1188) +
                  QStringLiteral("</a>, <a href=\"?ses=") + session + QStringLiteral("&w=kad&c=disconnect\">") +
                  LoadWebString(594) + QStringLiteral("</a>)");
    else if (s.kadConnected)
        kadText = LoadWebString(214) + Link(session, "&w=kad&c=disconnect", LoadWebString(594));
    else if (s.kadRunning)
        kadText = LoadWebString(220);
    else
        kadText = LoadWebString(211) + Link(session, "&w=kad&c=connect", LoadWebString(593));
    const double upLimit = s.uploadLimit == CPreferenceStore::UNLIMITED ? s.uploadCapacity : s.uploadLimit;
    const double downLimit = s.downloadLimit == CPreferenceStore::UNLIMITED ? s.downloadCapacity : s.downloadLimit;
    markers.insert(markers.end(),
                   {
                       {QStringLiteral("[KadConText]"), kadText},
                       {QStringLiteral("[UploadValue]"), Percent(s.uploadRate / 1024.0, upLimit)},
                       {QStringLiteral("[DownloadValue]"), Percent(s.downloadRate / 1024.0, downLimit)},
                       {QStringLiteral("[ConnectionValue]"), Percent(double(s.openConnections), s.connectionLimit)},
                       {QStringLiteral("[CurUpload]"), QString::asprintf("%.1f", s.uploadRate / 1024.0)},
                       {QStringLiteral("[CurDownload]"), QString::asprintf("%.1f", s.downloadRate / 1024.0)},
                       {QStringLiteral("[CurConnection]"), QString::asprintf("%.0f", double(s.openConnections))},
                       {QStringLiteral("[MaxUpload]"), LimitText(s.uploadLimit)},
                       {QStringLiteral("[MaxDownload]"), LimitText(s.downloadLimit)},
                       {QStringLiteral("[MaxConnection]"), LimitText(s.connectionLimit)},
                   });
    return ReplaceMarkers(t->sHeader, markers);
}

QString CWebServer::BuildLogPaneShared(const WebRequest& request, const QString& section, const QString& marker,
                                       QString (*read)(), void (*clear)())
{
    if (!request.server)
        return {};
    const QString session = RequestSessionText(request);
    if (GetUrlParameter(request.url, QStringLiteral("clear")) == u"yes" && IsSessionAdmin(request, session))
        clear();
    return ReplaceMarkers(section, {{QStringLiteral("[Clear]"), LoadWebString(426)},
                                    {QStringLiteral("[Session]"), session},
                                    {marker, EscapePageText(read()) + QStringLiteral("<br /><a name=\"end\"></a>")}});
}

QString CWebServer::BuildLogPage(const WebRequest& request)
{
    return BuildLogPaneShared(request, GetTemplates()->sLog, QStringLiteral("[Log]"), &IMainDialog::ReadLogPane,
                              &IMainDialog::ClearLogPane);
}

QString CWebServer::BuildServerInfoPage(const WebRequest& request)
{
    return BuildLogPaneShared(request, GetTemplates()->sServerInfo, QStringLiteral("[ServerInfo]"),
                              &IMainDialog::ReadServerInfoPane, &IMainDialog::ClearServerInfoPane);
}

QString CWebServer::BuildDebugLogPage(const WebRequest& request)
{
    return BuildLogPaneShared(request, GetTemplates()->sDebugLog, QStringLiteral("[DebugLog]"),
                              &IMainDialog::ReadDebugLogPane, &IMainDialog::ClearDebugLogPane);
}

QString CWebServer::BuildMyInfoPage(const WebRequest& request) const
{
    if (!request.server)
        return {};
    return ReplaceMarkers(GetTemplates()->sMyInfoLog,
                          {{QStringLiteral("[MYINFOLOG]"), EscapePageText(IMainDialog::GetMyInfoText())}});
}

QString CWebServer::BuildStatisticsPage(const WebRequest& request)
{
    if (!request.server)
        return {};
    CallHost(request, [](IWebHost& h) { h.OnWebAction({EWebAction::UpdateStatistics, 1}); });
    auto html = std::make_shared<QString>();
    mainThread->Run([html] { *html = CPreferenceStore::View().BuildHtmlBranch(); }, StopFd(request));
    return ReplaceMarkers(GetTemplates()->sStats, {{QStringLiteral("[Stats]"), *html}});
}
