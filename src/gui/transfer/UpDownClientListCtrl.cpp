/*
 * Implements what the client lists share: rows, sorting, painting, icons and the context menu. The
 * model and the delegate keep only a reference to the list and call back into it for comparisons,
 * texts and icons. A row is the bare address of a client, so a client must leave through
 * RemoveClient or RemoveAllClients before it is destroyed. Init has to run before the list is
 * used, as it brings the columns, the icons and the stored sort order. Adding, removing,
 * refreshing and painting do nothing once the application is no longer running.
 */
#include "gui/transfer/UpDownClientListCtrl.h"

#include "app/OvrixApp.h"
#include "gui/chat/ChatWnd.h"
#include "core/text/Localisation.h"
#include "core/text/TextHelpers.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/TitleMenu.h"
#include "gui/controls/VrixListItemDelegate.h"
#include "peers/client/UpDownClient.h"
#include "peers/credits/ClientCredits.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QPointer>

namespace
{
enum : int
{
    MP_MESSAGE = 10102,
    MP_DETAIL = 10103,
    MP_ADDFRIEND = 10104,
    MP_SHOWLIST = 10106,
    MP_FIND = 10333,
};

class CUpDownClientListModel final : public CVrixListModel
{
public:
    explicit CUpDownClientListModel(CUpDownClientListCtrl& owner) : CVrixListModel(&owner), list(owner) {}

protected:
    // The row data is the address AddClient put in, so it must be cast back to exactly that type.
    int Compare(ItemData a, ItemData b, int key) const override
    {
        return list.CompareRows(*static_cast<const CUpDownClient*>(a), *static_cast<const CUpDownClient*>(b), key);
    }
    // While the application is not running the client is not touched and the cell stays empty.
    QString CellText(ItemData row, int column) const override
    {
        return theApp.IsRunning() ? list.FillCellText(*static_cast<const CUpDownClient*>(row), column) : QString();
    }

private:
    CUpDownClientListCtrl& list;
};
} // namespace

// Paints one cell at a time. The bar column is handed to the list, column 0 gets the icon and its
// overlay before the text, and the others get text alone.
class CUpDownClientListDelegate final : public CVrixListItemDelegate
{
public:
    explicit CUpDownClientListDelegate(CUpDownClientListCtrl& owner) : CVrixListItemDelegate(owner), list(owner) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (!theApp.IsRunning())
            return;
        const CUpDownClient* client = list.GetClientAt(index.row());
        if (!client)
            return;
        painter->save();
        const bool active = InitItemPainter(painter, option);
        const bool selected = option.state & QStyle::State_Selected;
        // A selected row keeps the pen set for the selection, as the grey one is meant for the
        // normal background.
        if (list.IsRowGreyed(*client) && !selected)
            painter->setPen(option.palette.color(QPalette::Disabled, QPalette::Text));
        const int column = index.column();
        QRect cell(option.rect.left() + 4, option.rect.top(), option.rect.width() - 6, option.rect.height());
        if (column == list.GetBarColumn())
            list.PaintBar(*painter, option.rect.adjusted(0, 1, 0, -1), *client);
        else
        {
            if (column == 0)
            {
                // Centres the 16 pixel icon: a row 20 high puts it 2 pixels down. Rows of 16 or
                // less use a fixed 1.
                const int top = option.rect.top() + (option.rect.height() > 16 ? (option.rect.height() - 16) / 2 : 1);
                list.GetClientIcon(*client).paint(painter, cell.left(), top, 16, 16);
                list.overlays.Paint(painter, cell.left(), top, *client);
                // 16 pixels of icon and a gap of 2.
                cell.setLeft(cell.left() + 18);
            }
            const QString text = index.data(Qt::DisplayRole).toString();
            DrawCellText(painter, cell, list.GetListModel()->GetAlignment(column), text);
        }
        // The columns can be moved, so the column shown first is looked up; the focus frame is
        // drawn with that cell alone.
        if (column == list.header()->logicalIndex(0) && list.GetFocusedRow() == index.row())
            DrawFocusRect(painter, option.rect, active, selected);
        painter->restore();
    }

private:
    CUpDownClientListCtrl& list;
};

// A present name sorts before a missing one, and two missing ones are equal. A descending sort
// turns the result round, so missing names then come first.
int CompareOptionalNames(const QString* a, const QString* b)
{
    if (!a || !b)
        return a ? -1 : b ? 1 : 0;
    return CompareLocaleStringNoCase(*a, *b);
}

CUpDownClientListCtrl::CUpDownClientListCtrl(int code, QWidget* parent)
    : CVrixListCtrl(parent), CListCtrlItemWalk(this), listCode(code)
{
    SetListModel(new CUpDownClientListModel(*this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new CUpDownClientListDelegate(*this));
}

CUpDownClientListCtrl::~CUpDownClientListCtrl() = default;

// The order matters: the columns must exist before Localize and LoadSettings work on them, the
// layout name must be set before the settings are read, and the sort order is known only after
// that. Columns start with an empty heading, which Localize fills in.
void CUpDownClientListCtrl::Init(const QString& layout, const QString& skinPrefix, std::vector<SColumn> table)
{
    columns = std::move(table);
    SetLayoutName(layout);
    SetSkinKeyPrefix(skinPrefix);
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, &CUpDownClientListCtrl::OnColumnClick);
    for (size_t column = 0; column < columns.size(); ++column)
        InsertColumn(int(column), QString(), columns[column].alignment, columns[column].width, false,
                     columns[column].usualValue);
    SetAllIcons();
    Localize();
    LoadSettings();
    // A negative sort column means none is set; column 0 is used then.
    const int stored = std::max(0, GetSortItem());
    SetSortArrow(stored, IsSortAscending());
    // Sort keys hold column and direction in one number, with 100 added for descending: column 3
    // is 3 or 103. A list must therefore stay below 100 columns.
    GetListModel()->SortItems(stored + (IsSortAscending() ? 0 : 100));
}

void CUpDownClientListCtrl::Localize()
{
    for (size_t column = 0; column < columns.size(); ++column)
    {
        // Some captions are labels elsewhere ("Hash:"); a heading has no colon.
        QString heading = LoadResourceString(columns[column].caption);
        while (heading.endsWith(QLatin1Char(':')))
            heading.chop(1);
        GetListModel()->SetHeading(int(column), heading);
    }
}

void CUpDownClientListCtrl::ReportCount()
{
    if (onCountChanged)
        onCountChanged(listCode, GetClientCount());
}

// A client already in the list is ignored, so it has at most one row and the count is reported
// only for a real addition.
void CUpDownClientListCtrl::AddClient(CUpDownClient& client)
{
    if (!theApp.IsRunning() || GetListModel()->FindRow(&client) != -1)
        return;
    GetListModel()->InsertRow(GetClientCount(), &client);
    ReportCount();
}

void CUpDownClientListCtrl::RemoveClient(CUpDownClient& client)
{
    if (!theApp.IsRunning())
        return;
    // The name key is held under the client's address, and a later client may get the same
    // address, so the key goes too.
    userNameKeys.Forget(&client);
    // For a client without a row FindRow gives -1, which RemoveRow gets as it is; the count is
    // reported only when a row went.
    if (GetListModel()->RemoveRow(GetListModel()->FindRow(&client)))
        ReportCount();
}

// A hidden list skips this: CellText reads the client whenever a text is asked for, so no copy has
// to be kept up to date.
void CUpDownClientListCtrl::RefreshClient(CUpDownClient& client)
{
    if (!theApp.IsRunning() || !isVisible())
        return;
    GetListModel()->ItemChanged(&client);
}

// Unlike RemoveClient this also works while the application is shutting down, and it reports the
// count even if the list was empty.
void CUpDownClientListCtrl::RemoveAllClients()
{
    userNameKeys.Clear();
    GetListModel()->RemoveAll();
    ReportCount();
}

// The focused row counts only if it is selected as well; otherwise the result is null, which
// callers must expect.
CUpDownClient* CUpDownClientListCtrl::GetSelectedClient() const
{
    const int row = GetFocusedRow();
    return row != -1 && IsRowSelected(row) ? GetClientAt(row) : nullptr;
}

void CUpDownClientListCtrl::ShowClientDetailsAtCursor()
{
    const QModelIndex index = indexAt(viewport()->mapFromGlobal(QCursor::pos()));
    if (!index.isValid())
        return;
    // The row is selected first, so the list shows which client the details belong to.
    SelectSingleRow(index.row());
    if (onOpenDetails)
        onOpenDetails(*GetClientAt(index.row()));
}

// Follows the same rule for missing names as CompareOptionalNames, but compares present ones
// through userNameKeys, whose entries RemoveClient and RemoveAllClients drop.
int CUpDownClientListCtrl::CompareUserNames(const CUpDownClient& a, const CUpDownClient& b) const
{
    const QString* first = a.GetUserName();
    const QString* second = b.GetUserName();
    if (!first || !second)
        return first ? -1 : second ? 1 : 0;
    return userNameKeys.Compare(&a, *first, &b, *second);
}

// Splits the key that OnColumnClick and Init build: 102 compares column 2 and negates the result.
// Equal rows give 0 in both directions.
int CUpDownClientListCtrl::CompareRows(const CUpDownClient& a, const CUpDownClient& b, int key) const
{
    const int column = key >= 100 ? key - 100 : key;
    const int result = CompareClients(a, b, column);
    return key >= 100 ? -result : result;
}

// A click on the sorted column turns the direction; another column starts in its own first
// direction. If column 4 starts descending, the first click gives key 104 and the second gives 4.
void CUpDownClientListCtrl::OnColumnClick(int column)
{
    bool ascending;
    if (GetSortItem() == column)
        ascending = !IsSortAscending();
    else
        ascending = !(size_t(column) < columns.size() && columns[size_t(column)].startsDescending);
    SetSortArrow(column, ascending);
    const int key = column + (ascending ? 0 : 100);
    UpdateSortHistory(key, 100);
    GetListModel()->SortItems(key);
}

// Returns a position in GetIconNames, so the two must change together. Missing credits, where they
// are needed, win over a friend, and a friend wins over the client software. The "plus" icon needs
// a score ratio above 1.0; exactly 1.0 gives the plain one, so software 0x0A yields 5 or 6.
int CUpDownClientListCtrl::ClientIconIndex(const CUpDownClient& client, bool creditsNeeded)
{
    if (creditsNeeded && !client.Credits())
        return 0;
    if (client.GetFriend())
        return 4;
    const bool plus = client.Credits() && client.Credits()->GetScoreRatio(client.GetIP()) > 1.0f;
    switch (int(client.GetClientSoft()))
    {
    case 0x32:
        return plus ? 8 : 7;
    case 0x0A:
        return plus ? 6 : 5;
    case 0x04:
        return plus ? 10 : 9;
    case 0x03:
        return plus ? 12 : 11;
    case 0x14:
        return plus ? 14 : 13;
    default:
        return client.GetExtendedVersion() ? (plus ? 3 : 1) : (plus ? 2 : 0);
    }
}

int CUpDownClientListCtrl::ClientOverlay(const CUpDownClient& client)
{
    int overlay = 0;
    if (client.Credits() && int(client.Credits()->GetIdentStateForIP(client.GetIP())) == 2)
        overlay = 1;
    if (client.HasObfuscatedConnection())
        overlay += 2;
    return overlay;
}

void CClientOverlayIcons::Load()
{
    overlays.clear();
    // The order follows ClientOverlay: value 1 takes the first icon, 2 the second and 3 the
    // combined one.
    for (const char* name : {"ClientSecureOvl", "OverlayObfu", "OverlaySecureObfu"})
        overlays.push_back(ControlSkin::LoadIcon(QString::fromLatin1(name)));
}

void CClientOverlayIcons::Paint(QPainter* painter, int left, int top, const CUpDownClient& client) const
{
    const int overlay = CUpDownClientListCtrl::ClientOverlay(client);
    // The size test also covers painting before Load, when there are no icons yet.
    if (overlay > 0 && size_t(overlay) <= overlays.size())
        overlays[size_t(overlay - 1)].paint(painter, left, top, 16, 16);
}

const std::vector<const char*>& CUpDownClientListCtrl::GetIconNames() const
{
    static const std::vector<const char*> names = {
        "ClientEDonkey",       "ClientCompatible",        "ClientEDonkeyPlus", "ClientCompatiblePlus",
        "Friend",              "ClientMLDonkey",          "ClientMLDonkeyPlus", "ClientEDonkeyHybrid",
        "ClientEDonkeyHybridPlus", "ClientShareaza",      "ClientShareazaPlus", "ClientZOvoz",
        "ClientZOvozPlus",     "ClientLPhant",            "ClientLPhantPlus"};
    return names;
}

int CUpDownClientListCtrl::GetIconIndex(const CUpDownClient& client) const
{
    return ClientIconIndex(client, HasCreditsIcon());
}

void CUpDownClientListCtrl::SetAllIcons()
{
    icons.clear();
    for (const char* name : GetIconNames())
        icons.push_back(ControlSkin::LoadIcon(QString::fromLatin1(name)));
    overlays.Load();
    viewport()->update();
}

// An index out of range, as before the icons are loaded, gives an empty icon. It is static so that
// the returned reference stays valid; a reference into icons lasts only until SetAllIcons loads
// them again.
const QIcon& CUpDownClientListCtrl::GetClientIcon(const CUpDownClient& client) const
{
    static const QIcon none;
    const int index = GetIconIndex(client);
    return index >= 0 && size_t(index) < icons.size() ? icons[size_t(index)] : none;
}

void CUpDownClientListCtrl::changeEvent(QEvent* event)
{
    CVrixListCtrl::changeEvent(event);
    // Icons are reloaded for the new colours only if they were loaded before, so a palette change
    // ahead of Init does not load them early.
    if (event->type() == QEvent::PaletteChange && !icons.empty())
        SetAllIcons();
}

// The caller deletes the menu. Without a selected client the entries that need one are grey, and
// only the search depends on the row count instead.
CTitleMenu* CUpDownClientListCtrl::BuildClientMenu()
{
    const CUpDownClient* client = GetSelectedClient();
    auto* menu = new CTitleMenu(this);
    menu->AddMenuTitle(LoadResourceString(269), true);
    const auto grey = [](bool enabled) { return enabled ? CTitleMenu::MF_STRING : CTitleMenu::MF_GRAYED; };
    // True only with a client present, so the conditions below can test it first and then read the
    // client.
    const bool ed2k = client && client->IsEd2kClient();
    menu->AppendMenu(grey(client), MP_DETAIL, LoadResourceString(241), QStringLiteral("CLIENTDETAILS"));
    menu->AppendMenu(grey(ed2k && !client->GetFriend()), MP_ADDFRIEND, LoadResourceString(653),
                     QStringLiteral("ADDFRIEND"));
    menu->AppendMenu(grey(ed2k), MP_MESSAGE, LoadResourceString(242), QStringLiteral("SENDMESSAGE"));
    menu->AppendMenu(grey(ed2k && client->GetViewSharedFilesSupport()), MP_SHOWLIST, LoadResourceString(669),
                     QStringLiteral("VIEWFILES"));
    menu->AppendMenu(grey(GetClientCount() > 0), MP_FIND, LoadResourceString(1211), QStringLiteral("Search"));
    return menu;
}

// The search comes first because it needs no selection. Every id counts as handled, including
// unknown ones and those given while no client is selected.
bool CUpDownClientListCtrl::OnCommand(int commandId)
{
    if (commandId == MP_FIND)
    {
        ShowFindDialog();
        return true;
    }
    CUpDownClient* client = GetSelectedClient();
    if (!client)
        return true;
    switch (commandId)
    {
    case MP_DETAIL:
    case MPG_ALTENTER:
    case MP_ENTER:
        if (onOpenDetails)
            onOpenDetails(*client);
        break;
    case MP_SHOWLIST:
        client->RequestSharedFileList();
        break;
    case MP_MESSAGE:
        if (CChatWnd* chat = CChatWnd::GetInstance())
            chat->StartChatWith(*client);
        break;
    default:
        break;
    }
    return true;
}

void CUpDownClientListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    CTitleMenu* menu = BuildClientMenu();
    QPointer<CUpDownClientListCtrl> self(this);
    // Only the command number is kept from the menu. OnCommand looks the selection up again, as
    // the client may have left the list while the menu was open.
    const int command = menu->TrackPopupMenu(event->globalPos());
    delete menu;
    if (self && command > 0)
        OnCommand(command);
}

void CUpDownClientListCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base class handles the click first; the client is taken from the selection after that.
    CVrixListCtrl::mouseDoubleClickEvent(event);
    if (CUpDownClient* client = GetSelectedClient(); client && onOpenDetails)
        onOpenDetails(*client);
}
