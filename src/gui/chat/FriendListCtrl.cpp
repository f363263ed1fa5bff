/*
 * Shows the friends as rows whose item data is the address of a CFriend, and turns menu, key and
 * mouse input into actions on the selected one. The friend registry drives the contents: Init
 * registers the list with it, and it then reports changes through the IFriendListControl methods,
 * which edit the row model and refresh the count and order. User actions go the other way: keys
 * and the context menu lead to OnCommand, which changes the registry or the friend and leaves the
 * rows to the registry's reports. Init has to run before the list has a column, a chat window or a
 * registry connection.
 */
#include "gui/chat/FriendListCtrl.h"

#include "core/registry/ServiceRegistry.h"
#include "core/text/Localisation.h"
#include "gui/chat/ChatWnd.h"
#include "gui/chat/FriendListModel.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/TitleMenu.h"
#include "gui/details/ClientDetailDialog.h"
#include "gui/dialogs/AddFriend.h"
#include "peers/client/UpDownClient.h"
#include "peers/friends/Friend.h"
#include "peers/friends/FriendRegistry.h"
#include "peers/list/ClientList.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPointer>

namespace
{
constexpr uint32_t STR_DETAILS = 241;
constexpr uint32_t STR_SEND_MESSAGE = 242;
constexpr uint32_t STR_USER_NAME = 264;
constexpr uint32_t STR_FRIENDS = 650;
constexpr uint32_t STR_REMOVE = 654;
constexpr uint32_t STR_VIEW_FILES = 669;
constexpr uint32_t STR_FRIEND_SLOT = 670;
constexpr uint32_t STR_ADD = 704;
constexpr uint32_t STR_FIND = 1211;
} // namespace

CFriendListCtrl::CFriendListCtrl(QWidget* parent) : CVrixListCtrl(parent)
{
    rows = new CFriendListModel(this);
    SetListModel(rows);
    setObjectName(QStringLiteral("FriendList"));
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, &CFriendListCtrl::SortByColumn);
}

CFriendListCtrl::~CFriendListCtrl()
{
    // The registry keeps a pointer to this list, so it is cleared here; otherwise the next friend
    // change would call a destroyed object.
    if (theApp.friendlist)
        theApp.friendlist->SetListControl(nullptr);
}

void CFriendListCtrl::Init(CChatWnd* owner)
{
    chatWindow = owner;
    SetLayoutName(QStringLiteral("FriendListCtrl"));
    SetSkinKeyPrefix(QStringLiteral("FriendsLv"));
    SetFindFlags(true, false);
    // The only column fills the control less 4 pixels, but is never narrower than 40: a width of
    // 200 gives 196, a width of 30 gives 40.
    InsertColumn(0, LoadResourceString(STR_USER_NAME), Qt::AlignLeft, std::max(40, width() - 4));
    RefreshIcons();
    ApplySkinColors();
    if (theApp.friendlist)
        theApp.friendlist->SetListControl(this);
    LoadSettings();
    // The direction is read after LoadSettings, and the sort comes last so that it also covers
    // rows present by then.
    const bool ascending = IsSortAscending();
    SetSortArrow(0, ascending);
    rows->SortItems(ascending ? 0 : CFriendListModel::DESCENDING);
}

void CFriendListCtrl::ApplyLanguage()
{
    rows->SetHeading(0, LoadResourceString(STR_USER_NAME));
    // A friend without a name shows a translated text that is built on demand, so the rows have to
    // be announced as changed too, not just the heading.
    for (int row = 0; row < rows->GetRowCount(); ++row)
        rows->RowChanged(row);
}

void CFriendListCtrl::RefreshIcons()
{
    // The order must match CFriendListModel::EIcon, because the model uses that value as the index
    // into this array.
    rows->SetIcons({ControlSkin::LoadIcon(QStringLiteral("FriendNoClient")),
                    ControlSkin::LoadIcon(QStringLiteral("FriendWithClient")),
                    ControlSkin::LoadIcon(QStringLiteral("FriendConnected"))});
    viewport()->update();
}

void CFriendListCtrl::SortByColumn(int column)
{
    if (column != 0)
        return;
    // A click on the column that is already sorted ascending turns it to descending; a click in
    // any other state sorts ascending.
    const bool ascending = !(GetSortItem() == column && IsSortAscending());
    SetSortArrow(column, ascending);
    rows->SortItems(ascending ? 0 : CFriendListModel::DESCENDING);
}

void CFriendListCtrl::DeleteAllItems()
{
    rows->RemoveAll();
    UpdateCountAndSort();
}

void CFriendListCtrl::AddFriendItem(const CFriend& entry)
{
    // The row keeps the address of the friend, not a copy, so the friend must stay alive and in
    // place until its row is removed. The const_cast is needed because the model's item data is
    // not const; GetFriendAt hands the same pointer back for changes.
    rows->InsertRow(rows->GetRowCount(), const_cast<CFriend*>(&entry));
    UpdateCountAndSort();
}

void CFriendListCtrl::RemoveFriendItem(const CFriend& entry)
{
    // Rows are found by the friend's address, not by name, so two friends with equal names stay
    // distinct. A friend that is not listed is skipped, but the count is still refreshed.
    if (const int row = GetRowOf(entry); row >= 0)
        rows->RemoveRow(row);
    UpdateCountAndSort();
}

void CFriendListCtrl::UpdateFriendItem(const CFriend& entry)
{
    if (const int row = GetRowOf(entry); row >= 0)
        rows->RowChanged(row);
}

void CFriendListCtrl::UpdateCountAndSort()
{
    // The number shown is the registry's own count while there is a registry; the rows are counted
    // only without one.
    if (chatWindow)
        chatWindow->UpdateFriendsCount(theApp.friendlist ? int(theApp.friendlist->GetFriends().size())
                                                         : rows->GetRowCount());
    // Sorting again with the current key moves a row that was just appended at the end to its
    // proper place.
    rows->SortItems(rows->GetSortKey());
}

int CFriendListCtrl::GetRowOf(const CFriend& entry) const
{
    return rows->FindRow(const_cast<CFriend*>(&entry));
}

CFriend* CFriendListCtrl::GetFriendAt(int row) const
{
    return static_cast<CFriend*>(GetItemParam(row));
}

CFriend* CFriendListCtrl::GetSelectedFriend() const
{
    const QModelIndexList selected = selectionModel()->selectedRows();
    return selected.isEmpty() ? nullptr : GetFriendAt(selected.front().row());
}

CTitleMenu* CFriendListCtrl::BuildMenu()
{
    CFriend* entry = GetSelectedFriend();
    // Entries that act on a friend stay visible but greyed when nothing is selected, while the
    // details entry is left out altogether.
    const unsigned needsFriend = entry ? CTitleMenu::MF_STRING : CTitleMenu::MF_GRAYED;
    auto* menu = new CTitleMenu(this);
    menu->AddMenuTitle(LoadResourceString(STR_FRIENDS), true);
    if (entry)
    {
        QAction* details = menu->AppendMenu(CTitleMenu::MF_STRING, MP_DETAIL, LoadResourceString(STR_DETAILS),
                                            QStringLiteral("CLIENTDETAILS"));
        menu->setDefaultAction(details);
    }
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_ADDFRIEND, LoadResourceString(STR_ADD), QStringLiteral("ADDFRIEND"));
    menu->AppendMenu(needsFriend, MP_REMOVEFRIEND, LoadResourceString(STR_REMOVE), QStringLiteral("DELETEFRIEND"));
    menu->AppendMenu(needsFriend, MP_MESSAGE, LoadResourceString(STR_SEND_MESSAGE), QStringLiteral("SENDMESSAGE"));
    // A friend without a linked client keeps this entry enabled, because OnCommand creates a
    // client for the request. Only a linked client that does not support viewing its files greys
    // it.
    const CUpDownClient* linked = entry ? entry->GetLinkedClient(true) : nullptr;
    menu->AppendMenu(entry && (!linked || linked->GetViewSharedFilesSupport()) ? CTitleMenu::MF_STRING
                                                                               : CTitleMenu::MF_GRAYED,
                     MP_SHOWLIST, LoadResourceString(STR_VIEW_FILES), QStringLiteral("VIEWFILES"));
    menu->AppendMenu(needsFriend | (entry && entry->HasFriendSlot() ? CTitleMenu::MF_CHECKED : 0u), MP_FRIENDSLOT,
                     LoadResourceString(STR_FRIEND_SLOT), QStringLiteral("FRIENDSLOT"));
    menu->AppendMenu(rows->GetRowCount() > 0 ? CTitleMenu::MF_STRING : CTitleMenu::MF_GRAYED, MP_FIND,
                     LoadResourceString(STR_FIND), QStringLiteral("Search"));
    return menu;
}

void CFriendListCtrl::ShowDetails(CFriend& entry)
{
    if (CUpDownClient* client = entry.GetLinkedClient(true))
    {
        CClientDetailDialog details(client, nullptr, this);
        details.DoModal();
    }
    else
        ShowFriendDialog(&entry);
}

void CFriendListCtrl::ShowFriendDialog(const CFriend* shown)
{
    if (!theApp.friendlist)
        return;
    CAddFriend dialog(*theApp.friendlist, shown, this);
    dialog.exec();
}

bool CFriendListCtrl::OnCommand(int commandId)
{
    // Commands come in two groups: adding and finding work without a selection and are handled
    // first, the rest need a friend.
    CFriend* entry = GetSelectedFriend();
    switch (commandId)
    {
    case MP_ADDFRIEND:
        ShowFriendDialog(nullptr);
        return true;
    case MP_FIND:
        ShowFindDialog();
        return true;
    default:
        break;
    }
    // Without a selected friend the command still counts as handled and simply does nothing.
    if (!entry)
        return true;
    switch (commandId)
    {
    case MP_MESSAGE:
        if (chatWindow)
            chatWindow->StartChatWith(*entry->GetClientForChat());
        break;
    case MP_DETAIL:
    case MPG_ALTENTER:
    case MP_ENTER:
        ShowDetails(*entry);
        break;
    case MP_REMOVEFRIEND:
    {
        // The row is taken before the removal, since the entry must not be used afterwards.
        // Selecting the same number then picks the friend that moved up: with A, B, C, removing B
        // at row 1 selects C. Removing C at row 2 leaves two rows, so the range check fails and no
        // row is selected here.
        const int row = GetRowOf(*entry);
        if (theApp.friendlist)
            theApp.friendlist->RemoveFriend(entry);
        if (row >= 0 && row < rows->GetRowCount())
            SelectSingleRow(row);
        if (chatWindow)
            chatWindow->ShowSelectedFriendInfo();
        break;
    }
    case MP_SHOWLIST:
    {
        CUpDownClient* client = entry->GetLinkedClient(true);
        if (!client)
        {
            // With no linked client, one is made from the port and address the friend last used,
            // and it joins the client list before the request goes out.
            client = new CUpDownClient(nullptr, entry->GetLastUsedPort(), entry->GetLastUsedIP(), 0, 0, true);
            if (!entry->GetName().isEmpty())
                client->SetUserName(&entry->GetName());
            if (theApp.clientlist)
                theApp.clientlist->AddClient(client);
        }
        client->RequestSharedFileList();
        break;
    }
    case MP_FRIENDSLOT:
    {
        // The state is read before all slots are cleared, which makes the command a toggle while
        // at most one friend holds the slot. If B has it, choosing A moves it to A; choosing A
        // again leaves nobody with it.
        const bool had = entry->HasFriendSlot();
        if (theApp.friendlist)
            theApp.friendlist->RemoveAllFriendSlots();
        if (!had)
            entry->SetFriendSlot(true);
        break;
    }
    default:
        break;
    }
    return true;
}

void CFriendListCtrl::keyPressEvent(QKeyEvent* event)
{
    // Any modifier rules these shortcuts out, so Shift+Delete removes nobody. The key goes on to
    // the base class in either case.
    if (event->modifiers() == Qt::NoModifier && event->key() == Qt::Key_Delete)
        PostCommand(MP_REMOVEFRIEND);
    else if (event->modifiers() == Qt::NoModifier && event->key() == Qt::Key_Insert)
        PostCommand(MP_ADDFRIEND);
    CVrixListCtrl::keyPressEvent(event);
}

void CFriendListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard)
    {
        const int row = GetFocusedRow();
        // A menu opened by keyboard has no useful mouse position, so it opens at the centre of the
        // focused row, or near the top left corner when no row has the focus.
        at = viewport()->mapToGlobal(row >= 0 ? visualRect(rows->index(row, 0)).center() : QPoint(16, 32));
    }
    CTitleMenu* menu = BuildMenu();
    QPointer<CFriendListCtrl> self(this);
    const int command = menu->TrackPopupMenu(at);
    delete menu;
    if (self && command > 0)
        OnCommand(command);
}

void CFriendListCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base class handles the click first, so the selection read next already reflects it.
    CVrixListCtrl::mouseDoubleClickEvent(event);
    if (CFriend* entry = GetSelectedFriend())
        ShowDetails(*entry);
}
