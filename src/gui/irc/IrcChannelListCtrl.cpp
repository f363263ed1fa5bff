/*
 * Turns the channels a server offers into sortable rows and sends JOIN for the selected ones.
 * AddChannel parses and filters one entry, keeps its record in channels and gives the model the
 * record's bare address, which the model casts back to compare rows and to fill cells. A record
 * must therefore outlive its row. Sort orders travel from Init and SortByColumn to Compare as a
 * single number that holds both column and direction.
 */
#include "gui/irc/IrcChannelListCtrl.h"

#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/TitleMenu.h"
#include "gui/irc/IrcWnd.h"
#include "services/irc/IrcMain.h"

#include <QContextMenuEvent>
#include <QHeaderView>

#include <array>

namespace
{
constexpr uint32_t STRING_CHANNEL = 603;
constexpr uint32_t STRING_JOIN = 591;
struct SColumn
{
    uint32_t caption;
    int width;
    Qt::Alignment alignment;
};
// The position in this table is the column index that Compare and CellText switch on, so a changed
// order here has to be repeated in both.
const std::array<SColumn, 3> COLUMNS = {{
    {606, 200, Qt::AlignLeft}, // Name
    {487, 50, Qt::AlignRight}, // Users
    {202, 350, Qt::AlignLeft}, // Description
}};
} // namespace

class CIrcChannelListModel final : public CVrixListModel
{
public:
    using CVrixListModel::CVrixListModel;

protected:
    // The last digit of the key is the column and a key from 10 up asks for descending order: 11
    // gives 11 % 10 = 1, the user count, with the result negated.
    int Compare(ItemData a, ItemData b, int key) const override
    {
        const auto* left = static_cast<const ChannelName*>(a);
        const auto* right = static_cast<const ChannelName*>(b);
        int result = 0;
        switch (key % 10)
        {
        case 1:
            // Compared rather than subtracted, because the difference of two 32-bit counts need
            // not fit an int.
            result = left->users < right->users ? -1 : left->users > right->users ? 1 : 0;
            break;
        case 2:
            result = left->topic.compare(right->topic, Qt::CaseInsensitive);
            break;
        default:
            result = left->name.compare(right->name, Qt::CaseInsensitive);
            break;
        }
        return key >= 10 ? -result : result;
    }
    QString CellText(ItemData row, int column) const override
    {
        const auto* channel = static_cast<const ChannelName*>(row);
        switch (column)
        {
        case 0:
            return channel->name;
        case 1:
            return QString::number(channel->users);
        default:
            return channel->topic;
        }
    }
};

CIrcChannelListCtrl::CIrcChannelListCtrl(CIrcWnd& owner, QWidget* parent) : CVrixListCtrl(parent), window(owner)
{
    rows = new CIrcChannelListModel(this);
    SetListModel(rows);
    setObjectName(QStringLiteral("IrcChannelList"));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, &CIrcChannelListCtrl::SortByColumn);
}

CIrcChannelListCtrl::~CIrcChannelListCtrl()
{
    // Frees the records without asking the model to remove its rows.
    ResetList(true);
}

void CIrcChannelListCtrl::Init()
{
    for (size_t c = 0; c < COLUMNS.size(); ++c)
        InsertColumn(int(c), LoadResourceString(COLUMNS[c].caption), COLUMNS[c].alignment, COLUMNS[c].width);
    SetLayoutName(QStringLiteral("IrcChannelListCtrl"));
    SetSkinKeyPrefix(QStringLiteral("IRCChannelsLv"));
    ApplySkinColors();
    LoadSettings();
    // A negative sort item means no column is chosen, and the name column steps in. The arrow and
    // the rows are then set from the same pair, so column 1 descending sorts with key 11.
    const int column = GetSortItem() < 0 ? 0 : GetSortItem();
    SetSortArrow(column, IsSortAscending());
    rows->SortItems(column + (IsSortAscending() ? 0 : DESCENDING));
}

void CIrcChannelListCtrl::ApplyLanguage()
{
    for (size_t c = 0; c < COLUMNS.size(); ++c)
        rows->SetHeading(int(c), LoadResourceString(COLUMNS[c].caption));
}

void CIrcChannelListCtrl::SortByColumn(int column)
{
    // A click on the column already sorted upwards turns it round; a further click, or one on
    // another column, sorts upwards.
    const bool ascending = !(GetSortItem() == column && IsSortAscending());
    SetSortArrow(column, ascending);
    UpdateSortHistory(column + (ascending ? 0 : DESCENDING), DESCENDING);
    rows->SortItems(column + (ascending ? 0 : DESCENDING));
}

void CIrcChannelListCtrl::ResetList(bool keepRows)
{
    // The rows hold addresses of the records, so they go before the records are freed. Keeping the
    // rows leaves them with addresses that must not be read again, which suits only the
    // destructor.
    if (!keepRows)
        rows->RemoveAll();
    channels.clear();
}

bool CIrcChannelListCtrl::AddChannel(const QString& name, const QString& usersText, const QString& topic)
{
    // Leading digits as the C run time reads them; a hostile count beyond 32 bits is the largest count.
    qsizetype digits = 0;
    // isDigit() also accepts digits of other scripts, hence the test for codes below 128. "12abc"
    // yields two digits.
    while (digits < usersText.size() && usersText[digits].isDigit() && usersText[digits].unicode() < 128)
        ++digits;
    bool fits = false;
    // The largest 64-bit number has 20 digits, and a 20-digit text can still overflow, which
    // clears fits. "5000000000" parses but exceeds 32 bits and becomes 4294967295; a text without
    // leading digits counts as 0.
    const qulonglong parsed = usersText.left(std::min<qsizetype>(digits, 20)).toULongLong(&fits);
    const uint32_t users = digits == 0 ? 0 : (!fits || parsed > 0xFFFFFFFFull) ? 0xFFFFFFFFu : uint32_t(parsed);
    // A count equal to the limit passes: with a limit of 5, a channel with 4 users is refused and
    // one with 5 is listed.
    if (CPreferenceStore::GetBool(EPref::IRCUseFilter) &&
        users < uint32_t(CPreferenceStore::GetInt(EPref::IRCFilterUser)))
        return false;
    auto channel = std::make_unique<ChannelName>();
    channel->name = name;
    channel->users = users;
    channel->topic = CIrcWnd::StripFormatting(topic);
    // Taken before the move empties the pointer. The record stays at this address when the vector
    // grows, so the row can keep it.
    ChannelName* row = channel.get();
    channels.push_back(std::move(channel));
    rows->InsertRow(rows->GetRowCount(), row);
    return true;
}

void CIrcChannelListCtrl::JoinChannels()
{
    if (!window.IsConnected() || !selectionModel())
        return;
    // Several rows may be selected, and each gets a JOIN line of its own.
    for (const QModelIndex& index : selectionModel()->selectedRows())
        window.GetIrcMain().SendString(QStringLiteral("JOIN ") +
                                       static_cast<const ChannelName*>(rows->GetItemParam(index.row()))->name);
}

void CIrcChannelListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    CTitleMenu menu(this);
    menu.AddMenuTitle(LoadResourceString(STRING_CHANNEL));
    // Without a selection the entry is still shown, but greyed.
    const bool any = selectionModel() && !selectionModel()->selectedRows().isEmpty();
    menu.AppendMenu(any ? CTitleMenu::MF_STRING : CTitleMenu::MF_GRAYED, MP_JOIN, LoadResourceString(STRING_JOIN));
    if (const int command = menu.TrackPopupMenu(event->globalPos()); command > 0)
        OnCommand(command);
}

void CIrcChannelListCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    CVrixListCtrl::mouseDoubleClickEvent(event);
    JoinChannels();
}

bool CIrcChannelListCtrl::OnCommand(int commandId)
{
    if (commandId == MP_JOIN)
        JoinChannels();
    return true;
}
