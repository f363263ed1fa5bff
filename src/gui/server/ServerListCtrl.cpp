#include "gui/server/ServerListCtrl.h"

#include "app/OvrixApp.h"
#include "core/ipfilter/IPFilter.h"
#include "core/log/Log.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "files/queue/DownloadQueue.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/controls/TitleMenu.h"
#include "gui/controls/ToolTipCtrlX.h"
#include "gui/server/ServerListModel.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMessageBox>

namespace
{
constexpr uint32_t STRING_SERVERS_LABEL = 363;
constexpr uint32_t STRING_SERVERS = 299;
constexpr uint32_t STRING_USERS = 487;
constexpr uint32_t STRING_LOW_ID = 774;
constexpr uint32_t STRING_FILES = 421;
constexpr uint32_t STRING_MENU_TITLE = 429;
constexpr uint32_t STRING_CONNECT_TO = 207;
constexpr uint32_t STRING_PRIORITY = 231;
constexpr uint32_t STRING_LOW = 227;
constexpr uint32_t STRING_NORMAL = 228;
constexpr uint32_t STRING_HIGH = 229;
constexpr uint32_t STRING_ADD_TO_STATIC = 521;
constexpr uint32_t STRING_REMOVE_FROM_STATIC = 655;
constexpr uint32_t STRING_COPY_LINKS = 239;
constexpr uint32_t STRING_PASTE_LINKS = 356;
constexpr uint32_t STRING_REMOVE = 280;
constexpr uint32_t STRING_REMOVE_ALL = 281;
constexpr uint32_t STRING_FIND = 1211;
constexpr uint32_t STRING_REMOVE_ALL_QUESTION = 1447;

struct SColumnSpec
{
    uint32_t heading;
    Qt::Alignment alignment;
    int width;
    bool hidden;
};
constexpr SColumnSpec COLUMNS[CServerListModel::COLUMN_COUNT] = {
    {200, Qt::AlignLeft, 150, false},  {201, Qt::AlignLeft, 140, false},   {202, Qt::AlignLeft, 150, false},
    {203, Qt::AlignRight, 50, false},  {487, Qt::AlignRight, 60, false},   {701, Qt::AlignRight, 60, false},
    {421, Qt::AlignRight, 60, false},  {205, Qt::AlignLeft, 50, false},    {488, Qt::AlignRight, 50, false},
    {523, Qt::AlignLeft, 50, false},   {940, Qt::AlignRight, 60, false},   {941, Qt::AlignRight, 60, true},
    {1059, Qt::AlignLeft, 50, true},   {774, Qt::AlignRight, 60, false},   {1490, Qt::AlignRight, 50, false},
};
} // namespace

CServerListCtrl::CServerListCtrl(QWidget* parent) : CVrixListCtrl(parent)
{
    serverModel = new CServerListModel(this);
    SetListModel(serverModel);
    SetSkinKeyPrefix(QStringLiteral("ServersLv"));
    SetFindFlags(true, true);
    tooltip = new CToolTipCtrlX(this);
    serverModel->SetTipSource([this](int row) { return GetSelectionTip(row); });
    connect(header(), &QHeaderView::sectionClicked, this, &CServerListCtrl::SortByColumnClick);
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this]
            {
                const int focused = GetFocusedRow();
                if (focused == -1 || !IsRowSelected(focused) || !theApp.serverconnect)
                    return;
                theApp.serverconnect->ConnectToServer(serverModel->ServerAt(focused));
                RefreshConnectionState();
            });
}

CServerListCtrl::~CServerListCtrl()
{
    // The tip watches the viewport, which tells of its end while the list is no longer a list.
    delete tooltip;
    if (theApp.serverlist)
        theApp.serverlist->SetView(nullptr);
}

bool CServerListCtrl::Init()
{
    SetLayoutName(QStringLiteral("ServerListCtrl"));
    tooltip->SubclassWindow(this);
    tooltip->SetDelayTime(500, 20000);
    for (int c = 0; c < CServerListModel::COLUMN_COUNT; ++c)
        InsertColumn(c, LoadResourceString(COLUMNS[c].heading), COLUMNS[c].alignment, COLUMNS[c].width,
                     COLUMNS[c].hidden);
    SetAllIcons();
    Localize();
    LoadSettings();
    UpdateSortArrow();
    SortByKey(GetSortItem() + (IsSortAscending() ? 0 : CServerListModel::DESCENDING));
    ShowServerCount();
    return true;
}

void CServerListCtrl::Localize()
{
    for (int c = 0; c < serverModel->columnCount(); ++c)
        serverModel->SetHeading(c, LoadResourceString(COLUMNS[c].heading));
    for (int row = 0; row < serverModel->GetRowCount(); ++row)
        serverModel->RowChanged(row);
}

void CServerListCtrl::SetAllIcons()
{
    serverModel->SetRowIcon(theOvrixApp.LoadSkinnedIcon(QStringLiteral("Server")));
    viewport()->update();
}

void CServerListCtrl::changeEvent(QEvent* event)
{
    CVrixListCtrl::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        SetAllIcons();
}

void CServerListCtrl::ServerAdded(const CServer& server, bool atTail)
{
    serverModel->InsertRow(atTail ? serverModel->GetRowCount() : 0, const_cast<CServer*>(&server));
    ShowServerCount();
}

void CServerListCtrl::ServerRemoved(const CServer& server)
{
    if (serverModel->RemoveRow(serverModel->FindServer(server)))
        ShowServerCount();
}

void CServerListCtrl::RefreshServer(const CServer& server)
{
    if (!theApp.IsRunning())
        return;
    if (const int row = serverModel->FindServer(server); row != -1)
        serverModel->RowChanged(row);
}

std::vector<const CServer*> CServerListCtrl::GetRowOrder() const
{
    std::vector<const CServer*> order;
    order.reserve(size_t(serverModel->GetRowCount()));
    for (int row = 0; row < serverModel->GetRowCount(); ++row)
        order.push_back(serverModel->ServerAt(row));
    return order;
}

bool CServerListCtrl::AddServer(std::unique_ptr<CServer>& server, bool randomPosition)
{
    return theApp.serverlist && theApp.serverlist->AddServerToList(server, randomPosition);
}

void CServerListCtrl::RemoveServer(CServer* server)
{
    if (server && theApp.serverlist && serverModel->FindServer(*server) != -1)
        theApp.serverlist->RemoveServerFromList(server);
}

void CServerListCtrl::RemoveDeadServers()
{
    if (!theApp.serverlist)
        return;
    setUpdatesEnabled(false);
    theApp.serverlist->RemoveDeadServers();
    setUpdatesEnabled(true);
}

void CServerListCtrl::RemoveFilteredServers()
{
    if (!thePrefs.GetBool(EPref::FilterServersByIP) || !theApp.serverlist || !theApp.ipfilter)
        return;
    setUpdatesEnabled(false);
    for (size_t i = 0; i < theApp.serverlist->GetServerCount();)
    {
        CServer* server = theApp.serverlist->GetServerAt(i);
        if (!theApp.ipfilter->IsFiltered(server->GetIP()))
        {
            ++i;
            continue;
        }
        if (thePrefs.GetLogFilteredIPs())
            WriteDebugLog("IPFilter(Updated): Filtered server \"%s\" (IP=%s) - IP filter (%s)", server->GetListName(),
                          server->GetFullIP(), theApp.ipfilter->GetLastHitDescription());
        RemoveServer(server);
    }
    setUpdatesEnabled(true);
}

bool CServerListCtrl::AddServerMetToList(const QString& path)
{
    if (!theApp.serverlist)
        return false;
    setUpdatesEnabled(false);
    const bool result = theApp.serverlist->AddServerMetToList(path, true);
    theApp.serverlist->RemoveDeadServers();
    ShowServerCount();
    setUpdatesEnabled(true);
    return result;
}

void CServerListCtrl::ShowServerCount()
{
    if (countLabelSink)
        countLabelSink(LoadResourceString(STRING_SERVERS_LABEL) + QStringLiteral(" (%1)").arg(serverModel->GetRowCount()));
}

bool CServerListCtrl::AddToStaticList(CServer* server)
{
    return theApp.serverlist && theApp.serverlist->AddToStaticList(server);
}

bool CServerListCtrl::RemoveFromStaticList(CServer* server)
{
    return theApp.serverlist && theApp.serverlist->RemoveFromStaticList(server);
}

std::vector<CServer*> CServerListCtrl::GetSelectedServers() const
{
    std::vector<CServer*> servers;
    for (int row = 0; row < serverModel->GetRowCount(); ++row)
        if (IsRowSelected(row))
            servers.push_back(serverModel->ServerAt(row));
    return servers;
}

QString CServerListCtrl::GetSelectedLinks() const
{
    QStringList links;
    for (const CServer* server : GetSelectedServers())
        links.append(QStringLiteral("ed2k://|server|%1|%2|/").arg(server->GetAddress()).arg(server->GetPort()));
    return links.join(QStringLiteral("\r\n"));
}

QString CServerListCtrl::GetSelectionTip(int row) const
{
    const std::vector<CServer*> selected = GetSelectedServers();
    if (selected.size() < 2 || row < 0 || !IsRowSelected(row))
        return {};
    uint64_t users = 0;
    uint64_t lowIDUsers = 0;
    uint64_t files = 0;
    for (const CServer* server : selected)
    {
        users += server->GetUsers();
        lowIDUsers += server->GetLowIDUsers();
        files += server->GetFiles();
    }
    return QStringLiteral("%1: %2\r\n%3: %4\r\n%5: %6\r\n%7: %8")
               .arg(LoadResourceString(STRING_SERVERS))
               .arg(selected.size())
               .arg(LoadResourceString(STRING_USERS), FormatCountWithUnit64(users), LoadResourceString(STRING_LOW_ID),
                    FormatCountWithUnit64(lowIDUsers), LoadResourceString(STRING_FILES), FormatCountWithUnit64(files)) +
           CToolTipText::FORMAT_MARK;
}

void CServerListCtrl::SortByKey(int key)
{
    serverModel->SortItems(key);
}

void CServerListCtrl::SortByColumnClick(int column)
{
    const bool ascending =
        column == GetSortItem() ? !IsSortAscending() : !CServerListModel::StartsDescending(column);
    const int key = column + (ascending ? 0 : CServerListModel::DESCENDING);
    UpdateSortHistory(key, CServerListModel::DESCENDING);
    SetSortArrow(column, ascending);
    SortByKey(key);
    viewport()->update();
}

CTitleMenu* CServerListCtrl::CreateContextMenu()
{
    const std::vector<CServer*> selected = GetSelectedServers();
    size_t staticCount = 0;
    int sharedPriority = -1;
    for (size_t i = 0; i < selected.size(); ++i)
    {
        if (selected[i]->IsStaticMember())
            ++staticCount;
        const auto priority = int(selected[i]->GetPreference());
        sharedPriority = i == 0 ? priority : (sharedPriority == priority ? priority : -2);
    }
    int priorityCommand = 0;
    if (sharedPriority == int(SRV_PR_LOW))
        priorityCommand = MP_PRIOLOW;
    else if (sharedPriority == int(SRV_PR_NORMAL))
        priorityCommand = MP_PRIONORMAL;
    else if (sharedPriority == int(SRV_PR_HIGH))
        priorityCommand = MP_PRIOHIGH;

    const bool any = !selected.empty();
    const bool rows = serverModel->GetRowCount() > 0;
    const auto grey = [](bool enabled) { return enabled ? CTitleMenu::MF_STRING : CTitleMenu::MF_GRAYED; };
    auto* menu = new CTitleMenu(this);
    menu->AddMenuTitle(LoadResourceString(STRING_MENU_TITLE), true);
    QAction* connectEntry = menu->AppendMenu(grey(any), MP_CONNECTTO, LoadResourceString(STRING_CONNECT_TO),
                                             QStringLiteral("CONNECT"));
    if (any)
        menu->setDefaultAction(connectEntry);
    auto* priorityMenu = new CTitleMenu(menu);
    priorityMenu->EnableIcons();
    if (any)
        for (const auto& [command, text] : {std::pair{int(MP_PRIOLOW), STRING_LOW}, std::pair{int(MP_PRIONORMAL), STRING_NORMAL},
                                            std::pair{int(MP_PRIOHIGH), STRING_HIGH}})
        {
            QAction* entry = priorityMenu->AppendMenu(CTitleMenu::MF_STRING, command, LoadResourceString(text));
            entry->setCheckable(true);
            entry->setChecked(command == priorityCommand);
        }
    menu->AppendSubMenu(priorityMenu, LoadResourceString(STRING_PRIORITY), QStringLiteral("PRIORITY"))->setEnabled(any);
    menu->AppendMenu(grey(any && staticCount < selected.size()), MP_ADDTOSTATIC, LoadResourceString(STRING_ADD_TO_STATIC),
                     QStringLiteral("ListAdd"));
    menu->AppendMenu(grey(staticCount > 0), MP_REMOVEFROMSTATIC, LoadResourceString(STRING_REMOVE_FROM_STATIC),
                     QStringLiteral("ListRemove"));
    menu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    menu->AppendMenu(grey(any), MP_GETED2KLINK, LoadResourceString(STRING_COPY_LINKS), QStringLiteral("ED2KLINK"));
    menu->AppendMenu(grey(theOvrixApp.IsEd2kServerLinkInClipboard()), MP_PASTE, LoadResourceString(STRING_PASTE_LINKS),
                     QStringLiteral("PASTELINK"));
    menu->AppendMenu(grey(any), MP_REMOVE_SERVER, LoadResourceString(STRING_REMOVE), QStringLiteral("DELETESELECTED"));
    menu->AppendMenu(grey(rows), MP_REMOVEALL, LoadResourceString(STRING_REMOVE_ALL), QStringLiteral("DELETE"));
    menu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    menu->AppendMenu(grey(rows), MP_FIND, LoadResourceString(STRING_FIND), QStringLiteral("Search"));
    return menu;
}

void CServerListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    QPoint where = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard)
    {
        const int focused = GetFocusedRow();
        const QRect cell = focused != -1 ? visualRect(serverModel->index(focused, 0)) : QRect();
        where = viewport()->mapToGlobal(cell.isValid() ? cell.center() : QPoint(0, 0));
    }
    CTitleMenu* menu = CreateContextMenu();
    // The selection is read again once the menu closed: a server removed meanwhile is no longer in it.
    const int command = menu->TrackPopupMenu(where);
    delete menu;
    if (command != 0)
        SendCommand(command);
}

void CServerListCtrl::RefreshConnectionState()
{
    if (theApp.serverconnect)
        theApp.serverconnect->GetOutput().ShowConnectionState();
}

void CServerListCtrl::ConnectToSelection()
{
    if (!theApp.serverconnect || !theApp.serverlist)
        return;
    const std::vector<CServer*> selected = GetSelectedServers();
    if (selected.size() <= 1)
    {
        const int focused = GetFocusedRow();
        if (focused != -1 && IsRowSelected(focused))
            theApp.serverconnect->ConnectToServer(serverModel->ServerAt(focused));
    }
    else
    {
        theApp.serverconnect->Disconnect();
        for (const CServer* server : selected)
            theApp.serverlist->MoveServerToEnd(server);
        theApp.serverconnect->ConnectToAnyServer(uint32_t(theApp.serverlist->GetServerCount() - selected.size()), false,
                                                 false, false);
    }
    RefreshConnectionState();
}

void CServerListCtrl::SetSelectedPriority(uint32_t priority)
{
    bool staticChanged = false;
    for (CServer* server : GetSelectedServers())
    {
        if (server->GetPreference() == priority)
            continue;
        server->SetPreference(priority);
        RefreshServer(*server);
        staticChanged = staticChanged || server->IsStaticMember();
    }
    // The static list stores the priority.
    if (staticChanged && theApp.serverlist)
        theApp.serverlist->SaveStaticServers();
}

void CServerListCtrl::RemoveSelected()
{
    setUpdatesEnabled(false);
    for (std::vector<CServer*> selected = GetSelectedServers(); !selected.empty(); selected = GetSelectedServers())
        if (theApp.serverlist)
            theApp.serverlist->RemoveServer(selected.front());
    ShowServerCount();
    setUpdatesEnabled(true);
    setFocus();
    AutoSelectItem();
}

bool CServerListCtrl::OnCommand(int commandId)
{
    switch (commandId)
    {
    case MP_CONNECTTO:
    case MP_ENTER:
        ConnectToSelection();
        return true;
    case MP_PRIOLOW:
        SetSelectedPriority(SRV_PR_LOW);
        return true;
    case MP_PRIONORMAL:
        SetSelectedPriority(SRV_PR_NORMAL);
        return true;
    case MP_PRIOHIGH:
        SetSelectedPriority(SRV_PR_HIGH);
        return true;
    case MP_ADDTOSTATIC:
        for (CServer* server : GetSelectedServers())
            if (!AddToStaticList(server))
                return false;
        return true;
    case MP_REMOVEFROMSTATIC:
        for (CServer* server : GetSelectedServers())
            if (!RemoveFromStaticList(server))
                return false;
        return true;
    case MP_GETED2KLINK:
    case MP_COPYSELECTED:
        if (const QString links = GetSelectedLinks(); !links.isEmpty())
            CControlFeedback::CopyText(links);
        return true;
    case MP_CUT:
        if (const QString links = GetSelectedLinks(); !links.isEmpty())
            CControlFeedback::CopyText(links);
        RemoveSelected();
        return true;
    case MP_PASTE:
        if (pasteHandler && theOvrixApp.IsEd2kServerLinkInClipboard())
            pasteHandler();
        return true;
    case MP_REMOVE_SERVER:
    case MP_REMOVE:
        RemoveSelected();
        return true;
    case MP_REMOVEALL:
    {
        const QString text = LoadResourceString(STRING_REMOVE_ALL_QUESTION);
        if (!CControlFeedback::AskYesNo(this, text) || !theApp.serverlist)
            return true;
        if (theApp.serverconnect && theApp.serverconnect->IsConnecting())
        {
            if (theApp.downloadqueue)
                theApp.downloadqueue->EndUdpSourceRound();
            theApp.serverconnect->StopConnectionTry();
            theApp.serverconnect->Disconnect();
            RefreshConnectionState();
        }
        setUpdatesEnabled(false);
        theApp.serverlist->RemoveAllServers();
        setUpdatesEnabled(true);
        ShowServerCount();
        return true;
    }
    case MP_FIND:
        ShowFindDialog();
        return true;
    default:
        return false;
    }
}
