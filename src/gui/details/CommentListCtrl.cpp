/*
 * Turns download sources and Kademlia notes into CommentItem rows and shows them through a list
 * model that orders them only on request. AddComment and AddNote fill an item, and AddItem stores
 * it in the items map under the pointer it came from and gives the model a raw pointer to the same
 * object. The map owns the rows and the model only refers to them, so the model has to be emptied
 * before the map. Init sets up the columns, applies the stored sort order and makes the connection
 * that brings in the column clicks.
 */
#include "gui/controls/ControlFeedback.h"
#include "gui/details/CommentListCtrl.h"
#include "app/OvrixApp.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "core/text/TextHelpers.h"
#include "gui/controls/TitleMenu.h"
#include "kademlia/store/Entry.h"
#include "peers/client/UpDownClient.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>

namespace
{
// Lies above the 16 bits that hold the column, so one int carries both: 0x10003 is column 3,
// sorted downwards.
constexpr int DESCENDING = 0x10000;
constexpr int RATING_COUNT = 6;
// Indexed by the rating, so the order has to follow the values 0 to 5 of CommentItem::rating.
const char* const RATING_ICONS[RATING_COUNT] = {"Rating_NotRated", "Rating_Fake", "Rating_Poor",
                                                 "Rating_Fair",     "Rating_Good", "Rating_Excellent"};

int CompareInts(int a, int b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}
} // namespace

class CCommentListCtrl::CCommentListModel final : public CVrixListModel
{
public:
    explicit CCommentListModel(QObject* parent) : CVrixListModel(parent)
    {
        for (const char* name : RATING_ICONS)
            icons.push_back(theOvrixApp.LoadSkinnedIcon(QLatin1String(name)));
    }

    static const CommentItem& Item(ItemData row) { return *static_cast<const CommentItem*>(row); }
    // Rows keep the place they were given (new ones on top) except while a column click sorts them.
    void SortNow(int key)
    {
        // Compare gives a real answer only while this flag is up, so it has to go down again
        // before the next row is inserted.
        ordering = true;
        SortItems(key);
        ordering = false;
    }

protected:
    int Compare(ItemData a, ItemData b, int key) const override
    {
        // Outside SortNow all rows count as equal, which leaves a row inserted at the top where it
        // is.
        if (!ordering)
            return 0;
        // Sorting downwards swaps the operands and leaves the comparisons below alone. With key
        // 0x10000 and ratings a = 2, b = 5 the call compares 5 with 2 and returns 1, so b goes
        // before a.
        const CommentItem& first = Item(key & DESCENDING ? b : a);
        const CommentItem& second = Item(key & DESCENDING ? a : b);
        switch (key & 0xFFFF)
        {
        case 0:
            return CompareInts(first.rating, second.rating);
        case 1:
            return CompareLocaleStringNoCase(first.comment, second.comment);
        case 2:
            return CompareLocaleStringNoCase(first.fileName, second.fileName);
        case 3:
            return CompareLocaleStringNoCase(first.userName, second.userName);
        case 4:
            return CompareInts(first.origin, second.origin);
        default:
            return 0;
        }
    }
    QString CellText(ItemData row, int column) const override
    {
        const CommentItem& item = Item(row);
        switch (column)
        {
        case 0:
            return GetFileRatingText(item.rating);
        case 1:
            return item.comment;
        case 2:
            return item.fileName;
        case 3:
            return item.userName;
        case 4:
            return item.origin == 0 ? QStringLiteral("eD2K") : QStringLiteral("Kad");
        default:
            return {};
        }
    }
    QVariant CellData(ItemData row, int column, int role) const override
    {
        // The index is not checked here; it relies on ClampRating having limited the rating of
        // each row to 0..5.
        if (column == 0 && role == Qt::DecorationRole)
            return icons[size_t(Item(row).rating)];
        // The tooltip repeats the whole cell, so that a comment wider than its column can still be
        // read.
        if (role == Qt::ToolTipRole)
            return CellText(row, column);
        return CVrixListModel::CellData(row, column, role);
    }

private:
    std::vector<QIcon> icons;
    bool ordering = false;
};

CCommentListCtrl::CCommentListCtrl(QWidget* parent) : CVrixListCtrl(parent)
{
    model = new CCommentListModel(this);
    SetListModel(model);
}

CCommentListCtrl::~CCommentListCtrl()
{
    StoreSettings();
    // The items map is destroyed right after this body, but the model is a child object and lives
    // until the base class deletes it. Emptied here, it never holds pointers to freed rows.
    model->RemoveAll();
}

void CCommentListCtrl::Init()
{
    SetLayoutName(QStringLiteral("CommentListCtrl"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Together within the about 500 pixels the detail sheets give the list at their first size, so that no column
    // starts out of sight; a heading that needs more widens its column.
    InsertColumn(0, LoadResourceString(267), Qt::AlignLeft, 80);
    InsertColumn(1, LoadResourceString(786), Qt::AlignLeft, 150);
    InsertColumn(2, LoadResourceString(254), Qt::AlignLeft, 120);
    InsertColumn(3, LoadResourceString(264), Qt::AlignLeft, 70);
    InsertColumn(4, LoadResourceString(530), Qt::AlignLeft, 60);
    LoadSettings();
    SetResortMode(CVrixListModel::RESORT_NEVER);
    // The same kind of key as in OnColumnClick, made from the column and direction that
    // LoadSettings restored.
    model->SortNow(GetSortItem() + (IsSortAscending() ? 0 : DESCENDING));
    // Unique, because a second connection would run OnColumnClick twice for one click and flip the
    // direction just set.
    connect(header(), &QHeaderView::sectionClicked, this, &CCommentListCtrl::OnColumnClick, Qt::UniqueConnection);
}

int CCommentListCtrl::ClampRating(uint64_t rating)
{
    // Compared in 64 bits before the cast: 4294967299 becomes 0, while a cast made first would cut
    // it down to a plausible 3.
    return rating < RATING_COUNT ? int(rating) : 0;
}

void CCommentListCtrl::AddItem(std::unique_ptr<CommentItem> item)
{
    const void* source = item->source;
    // The row already there keeps its texts, even if the source has changed its comment since;
    // only DeleteAllItems makes room for the new one.
    if (items.count(source) != 0)
        return;
    // Taken before the move empties the unique_ptr. The object stays at its address when the map
    // grows, so the model's pointer remains good.
    CommentItem* row = item.get();
    items.emplace(source, std::move(item));
    model->InsertRow(0, row);
}

void CCommentListCtrl::AddComment(const CUpDownClient& source)
{
    auto item = std::make_unique<CommentItem>();
    item->source = &source;
    item->rating = ClampRating(source.GetFileRating());
    item->comment = source.GetFileComment();
    item->fileName = source.GetClientFilename();
    // The name pointer may be null; the user column then stays empty.
    item->userName = source.GetUserName() ? *source.GetUserName() : QString();
    item->origin = 0;
    AddItem(std::move(item));
}

void CCommentListCtrl::AddNote(const Kademlia::CEntry& note)
{
    auto item = std::make_unique<CommentItem>();
    item->source = &note;
    item->rating = ClampRating(note.GetIntTagValueOrZero(Kademlia::CEntry::TAG_FILERATING));
    item->comment = note.GetStrTagValue(Kademlia::CEntry::TAG_DESCRIPTION);
    item->fileName = note.GetCommonFileName();
    // No user name is set for a note, so its user column is blank.
    item->origin = 1;
    AddItem(std::move(item));
}

void CCommentListCtrl::DeleteAllItems()
{
    // The model goes first, since its rows point into the items freed on the next line.
    model->RemoveAll();
    items.clear();
}

int CCommentListCtrl::GetItemCount() const
{
    return model->GetRowCount();
}

const CommentItem* CCommentListCtrl::GetItem(int row) const
{
    // A row outside the list gives null. The pointer is good until DeleteAllItems runs or the list
    // is destroyed.
    return row >= 0 && row < model->GetRowCount() ? &CCommentListModel::Item(model->GetItemParam(row)) : nullptr;
}

QString CCommentListCtrl::GetSelectedCommentsText() const
{
    QStringList lines;
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    // The selection model does not promise display order; sorted, the copied lines follow the list
    // from top to bottom.
    std::sort(rows.begin(), rows.end());
    for (int row : rows)
        if (const CommentItem* item = GetItem(row); item && !item->comment.isEmpty())
            lines << item->comment;
    return lines.join(QStringLiteral("\r\n"));
}

void CCommentListCtrl::OnColumnClick(int column)
{
    // A click on the current sort column turns the direction, another column starts ascending.
    // From column 1 ascending, a click on column 1 gives the key 0x10001 and a click on column 3
    // gives 3.
    const bool ascending = column == GetSortItem() ? !IsSortAscending() : true;
    const int key = column + (ascending ? 0 : DESCENDING);
    UpdateSortHistory(key, 100);
    SetSortArrow(column, ascending);
    model->SortNow(key);
}

bool CCommentListCtrl::OnCommand(int commandId)
{
    if (commandId != MP_COPYSELECTED)
        return CVrixListCtrl::OnCommand(commandId);
    const QString text = GetSelectedCommentsText();
    // If the selected rows have no comment text, nothing is copied, yet the command still counts
    // as handled.
    if (!text.isEmpty())
        CControlFeedback::CopyText(text);
    return true;
}

void CCommentListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    const int focused = GetFocusedRow();
    // The focused row can be unselected, for instance after a Ctrl click; the copy command is then
    // greyed.
    const bool onRow = focused >= 0 && IsRowSelected(focused);
    CTitleMenu menu(this);
    menu.AppendMenu(onRow ? CTitleMenu::MF_STRING : CTitleMenu::MF_GRAYED, MP_COPYSELECTED, LoadResourceString(926));
    QPoint at = event->globalPos();
    // A menu opened by key has no useful mouse position, so it opens on the first cell of the
    // focused row. visualRect counts from the viewport, hence the mapping through it.
    if (event->reason() == QContextMenuEvent::Keyboard && focused >= 0)
        at = viewport()->mapToGlobal(visualRect(model->index(focused, 0)).center());
    if (menu.TrackPopupMenu(at) == MP_COPYSELECTED)
        OnCommand(MP_COPYSELECTED);
}
