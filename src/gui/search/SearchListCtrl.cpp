/*
 * Shows the results of one search at a time as a sortable list in which a file can be opened to
 * show its further names as child rows. Results arrive through AddResult, which applies the
 * filter, updates the tab's counts and puts a row into the model if its search is the shown one;
 * between BeginResults and EndResults the rows are gathered and inserted together. ShowResults
 * switches searches and keeps sorting, selection and scroll position for the one left. The rows
 * are plain pointers to objects held by the results store, so a result must leave the list before
 * the store drops it.
 */
#include "gui/search/SearchListCtrl.h"

#include "app/OvrixApp.h"
#include "core/crypto/HashCoding.h"
#include "core/io/Tag.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/Ini.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "core/text/TextHelpers.h"
#include "core/text/UrlCoding.h"
#include "files/known/KnownFile.h"
#include "files/queue/DownloadQueue.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/FileTypeIcon.h"
#include "gui/controls/TitleMenu.h"
#include "gui/controls/WebServicesMenu.h"
#include "gui/controls/ToolTipCtrlX.h"
#include "gui/controls/VrixListItemDelegate.h"
#include "gui/details/SearchResultFileDetailSheet.h"
#include "gui/details/TagDisplayNames.h"
#include "gui/dialogs/PreviewDlg.h"
#include "gui/search/SearchResultsWnd.h"
#include "servers/search/SearchFile.h"
#include "servers/search/SearchResultPreview.h"
#include "servers/search/SearchResults.h"
#include "services/WebServices.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace
{
// Pixels from the left edge of the name column: a press nearer than this opens or closes the tree,
// and a double-click further in starts a download.
constexpr int TREE_CLICK_WIDTH = 10;
constexpr int CHILD_INDENT = 8;
const QString SIZE_FORMAT_KEY = QStringLiteral("SearchResultsFileSizeFormat");
// A tag a result may carry that the tip names itself.
constexpr uint8_t TAG_PRIORITY = 0x13;

struct SColumnDef
{
    // A text number and not the text, so the table can be constant and Localize can load the
    // heading again.
    uint32_t heading;
    Qt::Alignment alignment;
    int width;
    bool hidden;
    // The longest usual value of the column, which its first width shows uncut; none for free texts.
    const char* sample = nullptr;
};
// The position in the table is the column number used by the model, the delegate and Heading, so
// the order must match the model's column constants.
constexpr SColumnDef COLUMNS[CSearchListModel::COLUMN_COUNT] = {
    {254, Qt::AlignLeft, 260, false},
    {255, Qt::AlignRight, 65, false, "1023.99 MB"},
    {750, Qt::AlignRight, 60, false, "9999 (9999)"},
    {1102, Qt::AlignRight, 70, false, "Yes (100%)"},
    {196, Qt::AlignLeft, 60, false, "Document"},
    {197, Qt::AlignLeft, 220, true, "DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD"},
    {1087, Qt::AlignLeft, 100, false},
    {1088, Qt::AlignLeft, 100, false},
    {803, Qt::AlignLeft, 100, false},
    {656, Qt::AlignRight, 50, false, "99:59:59"},
    {661, Qt::AlignRight, 65, false, "9999 kbit/s"},
    {660, Qt::AlignLeft, 50, false, "MPEG-4"},
    {821, Qt::AlignLeft, 260, true},
    {1233, Qt::AlignLeft, 50, false, "Downloading"},
};

// A name from a server or node in the tip's format: one line, without the colon that would make it a label (a
// look-alike stands in), whatever it holds.
QString TipName(const QString& text)
{
    return SingleLineText(text).replace(u':', QChar(0x2236));
}

QString Heading(int column)
{
    // With the extended controls shown, the sources column names a second value in brackets.
    // Localize has to run again for a change of that setting to reach the heading.
    QString heading = LoadResourceString(COLUMNS[column].heading);
    if (column == CSearchListModel::COL_SOURCES && thePrefs.GetBool(EPref::ShowExtControls))
        heading += QStringLiteral(" (") + LoadResourceString(259) + u')';
    return heading;
}

// Rows in the colour of what is known of their file, the tree of a file's names in the name column, and the
// spam mark or the rating before the name.
class CSearchListItemDelegate final : public CVrixListItemDelegate
{
public:
    CSearchListItemDelegate(CSearchListCtrl& owner) : CVrixListItemDelegate(owner), list(owner) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The row may have no result behind it, and outside the running state results are not
        // touched; the cell then stays unpainted.
        const CSearchFile* result = list.GetResult(index.row());
        if (!result || theApp.GetAppState() != APP_STATE_RUNNING)
            return;
        painter->save();
        const bool active = InitItemPainter(painter, option);
        const bool selected = option.state & QStyle::State_Selected;
        // Unselected rows take the model's colour for the file; a selected row keeps the pen that
        // InitItemPainter left.
        if (!selected)
            painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
        QRect text = option.rect;
        // In the name column the text begins where the tree and the icons end.
        if (index.column() == 0)
            text.setLeft(DrawTree(painter, option.rect, index.row(), *result));
        const int padding = index.column() == 0 ? 2 : 6;
        text.adjust(padding, 0, -padding, 0);
        painter->setFont(option.font);
        DrawCellText(painter, text, list.GetListModel()->GetAlignment(index.column()), index.data().toString());
        painter->restore();
        // Drawn after restore, so that the cell's font and pen do not carry over, and around the
        // whole cell, tree included.
        if (option.state & QStyle::State_HasFocus)
            DrawFocusRect(painter, option.rect, active, selected);
    }

private:
    // Returns where the name starts.
    int DrawTree(QPainter* painter, const QRect& cell, int row, const CSearchFile& result) const
    {
        const int x0 = cell.left();
        const int treeWidth = std::min(cell.width(), 8);
        const bool child = result.GetListParent() != nullptr;
        // QRect's bottom is the last row inside the cell, hence the added 1: top 0 and bottom 16
        // give (0 + 16 + 1) / 2 = 8.
        const int mid = (cell.top() + cell.bottom() + 1) / 2;
        const int left = x0 + 1;
        const int centre = left + 4;
        // The row below decides whether the connecting line has to run on downwards; after the
        // last row there is none.
        const CSearchFile* next = list.GetResult(row + 1);
        const bool nextIsChild = next && next->GetListParent();
        painter->save();
        painter->setPen(QColor(128, 128, 128));
        if (child)
        {
            painter->drawLine(x0 + treeWidth + 10, mid, centre, mid);
            if (nextIsChild)
                painter->drawLine(centre, mid, centre, cell.bottom() + 1);
            // Reaches up to meet the line that the parent or the previous child draws to its lower
            // edge.
            if (row > 0)
                painter->drawLine(centre, mid, centre, cell.top() - 1);
        }
        else if (nextIsChild || result.GetListChildCount() > 1)
        {
            const QPen textPen = painter->pen();
            painter->drawRect(left, mid - 5, 8, 8);
            painter->drawLine(left + 2, mid - 1, left + 6, mid - 1);
            // The box already has its horizontal stroke, a minus; the vertical one makes it a plus
            // while the names are folded away.
            if (!result.IsListExpanded())
                painter->drawLine(centre, mid - 3, centre, mid + 1);
            if (nextIsChild)
                painter->drawLine(centre, mid + 4, centre, cell.bottom() + 1);
            (void)textPen;
        }
        painter->restore();
        // With a cell at 0 and at least 8 wide, a parent's icon starts at 9 and a child's at 17.
        // The icon and its gap take 18, so the name begins at 27 or 35, and a mark moves it on to
        // 45 or 53.
        int start = x0 + treeWidth + 1 + (child ? CHILD_INDENT : 0);
        GetFileTypeIcon(result.GetFileName()).paint(painter, QRect(start, mid - 8, 16, 16));
        start += 18;
        if (const char* mark = MarkIcon(result))
        {
            ControlSkin::LoadIcon(QLatin1String(mark)).paint(painter, QRect(start, mid - 8, 16, 16));
            start += 18;
        }
        return start;
    }

    // Spam, else what users said of the file: a notes search under way or the rating; null for none.
    static const char* MarkIcon(const CSearchFile& result)
    {
        // Spam comes first: a file considered spam shows that mark even if it also has a rating or
        // a notes search under way.
        if (thePrefs.GetBool(EPref::EnableSearchResultSpamFilter) && result.IsConsideredSpam())
            return "Spam";
        if (!thePrefs.GetBool(EPref::IndicateRatings) ||
            !(result.HasComment() || result.GetUserRating() != 0 || result.IsKadCommentSearchRunning()))
            return nullptr;
        if (result.IsKadCommentSearchRunning())
            return "Collection_Search";
        // Indexed by the rating itself, 0 to 5, so the order of the names matters.
        static const char* const RATINGS[] = {"Rating_NotRated", "Rating_Fake", "Rating_Poor",
                                              "Rating_Fair",     "Rating_Good", "Rating_Excellent"};
        // A rating past the icons, from a peer or a note, reads as not rated.
        const uint32_t rating = result.GetUserRating();
        return RATINGS[rating < std::size(RATINGS) ? rating : 0];
    }

    CSearchListCtrl& list;
};
} // namespace

CSearchListCtrl::CSearchListCtrl(CSearchResultsWnd& owner, QWidget* parent)
    : CVrixListCtrl(parent), CListCtrlItemWalk(this), window(owner)
{
    model = new CSearchListModel(this);
    SetListModel(model);
    setItemDelegate(new CSearchListItemDelegate(*this));
    CIni ini(CPreferenceStore::GetConfigFile(), QStringLiteral("Ovrix"));
    // The settings file can hold any number, so it is brought into the range 0 to 2.
    model->SetFileSizeFormat(std::clamp(ini.GetInt(SIZE_FORMAT_KEY, 0), 0, 2));
}

CSearchListCtrl::~CSearchListCtrl()
{
    CIni ini(CPreferenceStore::GetConfigFile(), QStringLiteral("Ovrix"));
    ini.WriteInt(SIZE_FORMAT_KEY, model->GetFileSizeFormat());
    viewStates.clear();
}

// Run once the store exists and before results are shown. The columns go in first, then the saved
// layout is loaded, and the sort order that comes out of that is handed to the model at the end.
void CSearchListCtrl::Init(CSearchResults* store)
{
    results = store;
    SetLayoutName(QStringLiteral("SearchListCtrl"));
    SetSkinKeyPrefix(QStringLiteral("SearchResultsLv"));
    SetFindFlags(true, false);
    // Wide enough for its heading and its usual values until the user sizes it.
    for (int column = 0; column < CSearchListModel::COLUMN_COUNT; ++column)
    {
        const SColumnDef& def = COLUMNS[column];
        // The larger of the table's width and the heading's own: a heading 80 pixels wide in a
        // column given 50 makes it 80 + 16 = 96.
        InsertColumn(column, Heading(column), def.alignment,
                     std::max(def.width, header()->fontMetrics().horizontalAdvance(Heading(column)) + 16), def.hidden,
                     def.sample);
    }
    toolTip = new CToolTipCtrlX(this);
    toolTip->SetFileHeader(true);
    toolTip->SetDelayTime(0, 20000);
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, &CSearchListCtrl::SortByColumn);
    LoadSettings();
    LoadColors();
    CreateMenus();
    // A negative sort item means that no column is sorted, and the rows then stay as they are
    // inserted.
    if (GetSortItem() >= 0)
    {
        UpdateSortArrow();
        // Column and direction travel as one number: the column alone for ascending,
        // SORT_DESCENDING added for descending. SortByColumn builds the same key and ShowResults
        // takes it apart.
        model->SortItems(GetSortItem() + (IsSortAscending() ? 0 : CSearchListModel::SORT_DESCENDING));
    }
}

void CSearchListCtrl::LoadColors()
{
    // Has to come first, as the next line hands the model the text colour it has set.
    ApplySkinColors();
    model->LoadColors(GetColours().text);
}

void CSearchListCtrl::Localize()
{
    for (int column = 0; column < CSearchListModel::COLUMN_COUNT; ++column)
        model->SetHeading(column, Heading(column));
    // The menu's texts are fixed when it is built, so a new language needs a new menu.
    CreateMenus();
}

// Replaces the menu as a whole. Some entries depend on preferences and are left out here, so this
// must run again after such a change, and code that looks up a command has to expect null.
void CSearchListCtrl::CreateMenus()
{
    menu = std::make_unique<CTitleMenu>(this);
    menu->AddMenuTitle(LoadResourceString(198), true);
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_RESUME, LoadResourceString(199), QStringLiteral("Resume"));
    if (thePrefs.GetBool(EPref::ShowExtControls))
    {
        menu->AppendMenu(CTitleMenu::MF_STRING, MP_RESUMEPAUSED,
                         LoadResourceString(199) + QStringLiteral(" (") + LoadResourceString(183) + u')');
        menu->AppendMenu(CTitleMenu::MF_STRING, MP_DETAIL, LoadResourceString(241), QStringLiteral("FileInfo"));
    }
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_CMT, LoadResourceString(712), QStringLiteral("FILECOMMENTS"));
    menu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_GETED2KLINK, LoadResourceString(239), QStringLiteral("ED2KLink"));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_GETHTMLED2KLINK, LoadResourceString(240), QStringLiteral("ED2KLink"));
    if (thePrefs.GetBool(EPref::EnableSearchResultSpamFilter))
        menu->AppendMenu(CTitleMenu::MF_STRING, MP_MARKASSPAM, LoadResourceString(1538), QStringLiteral("Spam"));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_REMOVESELECTED, LoadResourceString(507),
                     QStringLiteral("DeleteSelected"));
    menu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_CLOSE_SEARCH, LoadResourceString(506), QStringLiteral("Delete"));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_CLOSE_ALL_SEARCHES, LoadResourceString(508),
                     QStringLiteral("ClearComplete"));
    menu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_FIND, LoadResourceString(1211), QStringLiteral("Search"));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_SEARCHRELATED, LoadResourceString(1429),
                     QStringLiteral("KadFileSearch"));
}

// Gives a negative number for a result without a row, such as one that is filtered out, folded
// away or in another search. The cast serves the lookup and changes nothing in the result.
int CSearchListCtrl::FindResultRow(const CSearchFile& result) const
{
    return model->FindRow(const_cast<CSearchFile*>(&result));
}

// A result has to satisfy every word; no words let everything pass.
bool CSearchListCtrl::IsFilteredOut(const CSearchFile& result) const
{
    if (filterWords.isEmpty())
        return false;
    const QString text = model->GetFilterText(result, filterColumn);
    for (const QString& word : filterWords)
    {
        const bool negative = word.startsWith(u'-');
        const bool found = FindStringNoCase(text, negative ? word.mid(1) : word) >= 0;
        // A plain word must occur and one with a leading minus must not. With the words "linux"
        // and "-beta", "Linux beta" has found and negative both true at the second word and is
        // dropped, while "Linux 9" passes both.
        if (found == negative)
            return true;
    }
    return false;
}

// Counts files and not their further names, so results with a parent are skipped. The number is
// kept until something erases it: a new filter, a removed row, a deleted search or a fresh
// ShowResults.
uint32_t CSearchListCtrl::CountPassing(uint32_t searchID)
{
    const auto known = passingCounts.find(searchID);
    if (known != passingCounts.end())
        return known->second;
    uint32_t count = 0;
    if (results)
        for (const std::unique_ptr<CSearchFile>& result : results->GetResultListForSearch(searchID))
            if (!result->GetListParent() && !IsFilteredOut(*result))
                ++count;
    passingCounts[searchID] = count;
    return count;
}

void CSearchListCtrl::UpdateTabCaption(uint32_t searchID, bool newPassing)
{
    if (!filterWords.isEmpty())
    {
        // Counted per search: the shown list's rows say nothing of another search.
        if (passingCounts.count(searchID) == 0)
            CountPassing(searchID);
        else if (newPassing)
            ++passingCounts[searchID];
    }
    // Results come by the hundred in one go: the tab bar lays itself out again at each new caption, so the
    // captions are written once the burst is in.
    const bool firstDue = captionsDue.empty();
    // The set folds repeats together: 200 results for one search leave one entry and one queued
    // call, because the call is queued just when the set was empty before.
    captionsDue.insert(searchID);
    if (firstDue)
        QMetaObject::invokeMethod(this, &CSearchListCtrl::WriteTabCaptions, Qt::QueuedConnection);
}

void CSearchListCtrl::WriteTabCaptions()
{
    // The set is emptied before the captions are written, so a search that falls due meanwhile
    // queues a new call.
    for (const uint32_t searchID : std::exchange(captionsDue, {}))
    {
        const uint32_t found = results ? results->GetFoundFileCount(searchID) : 0;
        // Without a filter the caption reads like " (12)"; with one it reads like " (3/12)",
        // passing before found.
        if (filterWords.isEmpty())
            window.UpdateTabCaption(searchID, QStringLiteral(" (%1)").arg(found));
        else
            window.UpdateTabCaption(searchID, QStringLiteral(" (%1/%2)").arg(CountPassing(searchID)).arg(found));
    }
}

// Called for new results of any search and again while ShowResults refills the list. Counting and
// highlighting come before the early return, since a tab must react even if its search is not
// shown or the filter drops the result.
void CSearchListCtrl::AddResult(const CSearchFile& constResult)
{
    if (theApp.GetAppState() != APP_STATE_RUNNING)
        return;
    // The model's rows hold non-const pointers because opening a row changes the result's state.
    CSearchFile& result = const_cast<CSearchFile&>(constResult);
    const bool passes = !IsFilteredOut(result);
    // While a search is shown again its results are counted once, after all of them are back.
    if (!refilling)
        UpdateTabCaption(result.GetSearchID(), passes);
    if (result.GetSearchID() != shownSearch)
        window.HighlightSearchTab(result.GetSearchID());
    if (!passes || result.GetSearchID() != shownSearch)
        return;
    // Inside a batch the row waits for EndResults, which spares the model one insertion per
    // result.
    if (batchDepth > 0)
        batchRows.push_back(&result);
    else
        model->InsertRow(model->GetRowCount(), &result);
}

void CSearchListCtrl::BeginResults()
{
    // Batches may nest; the rows go in when the outermost one ends.
    ++batchDepth;
}

void CSearchListCtrl::EndResults()
{
    // An end without a begin is ignored and leaves the depth at 0. The waiting list is emptied in
    // the same step that hands it over.
    if (batchDepth > 0 && --batchDepth == 0)
        model->InsertRows(std::exchange(batchRows, {}));
}

void CSearchListCtrl::UpdateSources(const CSearchFile& constResult)
{
    CSearchFile& result = const_cast<CSearchFile&>(constResult);
    const int row = FindResultRow(result);
    // A row that waits in the batch is placed with what it shows by then; its names go with it.
    const bool waiting = row < 0 && std::find(batchRows.begin(), batchRows.end(), &result) != batchRows.end();
    if (row < 0 && !waiting)
        return;
    // Names are looked at only while the file is open. Those with a row are repainted, new ones
    // are added below it or, if the file itself still waits, to the batch with it.
    if (result.IsListExpanded() && results)
        for (const std::unique_ptr<CSearchFile>& other : results->GetResultListForSearch(result.GetSearchID()))
            if (other->GetListParent() == &result)
            {
                const int childRow = FindResultRow(*other);
                if (childRow >= 0)
                    model->RowChanged(childRow);
                else if (waiting)
                {
                    if (std::find(batchRows.begin(), batchRows.end(), other.get()) == batchRows.end())
                        batchRows.push_back(other.get());
                }
                else
                    model->InsertRow(row + 1, other.get());
            }
    // Looked up again, because the insertions above may have moved the row.
    if (!waiting)
        model->RowChanged(FindResultRow(result));
}

void CSearchListCtrl::RemoveResultRow(const CSearchFile& result)
{
    // A result still waiting in a batch must go too, or EndResults would insert a pointer to
    // something the store has dropped.
    std::erase(batchRows, &result);
    model->RemoveRow(FindResultRow(result));
    // Dropped and not lowered by one: the result may not have counted, so the next caption counts
    // afresh.
    passingCounts.erase(result.GetSearchID());
}

void CSearchListCtrl::RefreshResultRow(const CSearchFile& result)
{
    if (theApp.GetAppState() == APP_STATE_RUNNING)
        model->RowChanged(FindResultRow(result));
}

void CSearchListCtrl::DeleteAllRows()
{
    // Waiting rows are part of the list too; left in place they would appear when the batch ends.
    batchRows.clear();
    model->RemoveAll();
}

// Switches the list to another search, or fills it again for the same one, as a new filter needs.
// The id 0 stands for no search: no view is saved for it and no caption written.
void CSearchListCtrl::ShowResults(uint32_t searchID)
{
    // Refilling the same search saves no view, so sorting stays as it is but the selection goes
    // with the rows.
    if (shownSearch != 0 && shownSearch != searchID)
    {
        SSortSelectionState state;
        state.sortKey = model->GetSortKey();
        state.topRow = verticalScrollBar()->value();
        for (const QModelIndex& selected : selectionModel()->selectedRows())
            state.selectedRows.push_back(selected.row());
        viewStates[shownSearch] = std::move(state);
    }
    model->RemoveAll();
    passingCounts.erase(searchID);
    // The new id is set before the store hands its results back, because AddResult inserts rows
    // for the shown search alone. The flag keeps AddResult from updating the caption for each
    // result; one update follows at the end.
    const auto refill = [this, searchID]
    {
        shownSearch = searchID;
        refilling = true;
        if (results)
            results->ShowResults(searchID);
        refilling = false;
        if (searchID != 0)
            UpdateTabCaption(searchID, false);
    };
    const auto saved = viewStates.find(searchID);
    // Without a saved view the list keeps the sort order of the search shown before.
    if (saved == viewStates.end())
    {
        refill();
        return;
    }
    // Taken out before the refill, so a saved view is used once and made anew when the search is
    // left again.
    const SSortSelectionState state = std::move(saved->second);
    viewStates.erase(saved);
    // Undoes the combined key: 1 + SORT_DESCENDING is column 1 descending, and plain 1 is column 1
    // ascending.
    const bool descending = state.sortKey >= CSearchListModel::SORT_DESCENDING;
    const int column = descending ? state.sortKey - CSearchListModel::SORT_DESCENDING : state.sortKey;
    SetSortArrow(column, !descending);
    // Sorted before the refill and before the selection comes back, since the saved selection
    // consists of row numbers that mean something only in that order.
    model->SortItems(state.sortKey);
    refill();
    for (int row : state.selectedRows)
        if (row < model->GetRowCount())
            selectionModel()->select(model->index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (state.topRow > 0)
    {
        // The scroll bar cuts a value to its current range, which still belongs to the emptied
        // list until the new rows are laid out.
        doItemsLayout();
        verticalScrollBar()->setValue(state.topRow);
    }
}

// To be called when a search is gone, so that its saved view and count do not stay behind.
void CSearchListCtrl::DeleteViewState(uint32_t searchID)
{
    viewStates.erase(searchID);
    passingCounts.erase(searchID);
}

void CSearchListCtrl::SetFileSizeFormat(int format)
{
    model->SetFileSizeFormat(format);
    // The format changes how sizes are written, not the rows, so repainting is enough.
    viewport()->update();
}

void CSearchListCtrl::SetFilter(const QStringList& words, int column)
{
    // Stores the filter and forgets the counts made with the old one. The rows on screen stay as
    // they are until ShowResults runs again.
    filterWords = words;
    filterColumn = column;
    passingCounts.clear();
}

void CSearchListCtrl::SortByColumn(int column)
{
    const int current = GetSortItem();
    bool ascending;
    if (column == current)
        ascending = !IsSortAscending();
    else
        ascending = column != CSearchListModel::COL_SOURCES && column != CSearchListModel::COL_COMPLETE;
    SetSortArrow(column, ascending);
    const int key = column + (ascending ? 0 : CSearchListModel::SORT_DESCENDING);
    UpdateSortHistory(key, CSearchListModel::SORT_DESCENDING);
    model->SortItems(key);
}

std::vector<CSearchFile*> CSearchListCtrl::GetSelectedResults() const
{
    std::vector<CSearchFile*> selected;
    QModelIndexList rows = selectionModel()->selectedRows();
    // The selection model gives rows in no promised order; callers work through them from top to
    // bottom.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& row : rows)
        if (CSearchFile* result = GetResult(row.row()))
            selected.push_back(result);
    return selected;
}

// A child row acts for its parent. Fewer than two names leave nothing to open, since the one name
// is already shown.
void CSearchListCtrl::ExpandRow(int row)
{
    CSearchFile* top = GetResult(row);
    if (top && top->GetListParent())
        top = top->GetListParent();
    if (!top || top->IsListExpanded() || top->GetListChildCount() < 2 || !results)
        return;
    top->SetListExpanded(true);
    const int topRow = FindResultRow(*top);
    // Children that have a row already are skipped, so that no name appears twice.
    for (const std::unique_ptr<CSearchFile>& other : results->GetResultListForSearch(top->GetSearchID()))
        if (other->GetListParent() == top && FindResultRow(*other) < 0)
            model->InsertRow(topRow + 1, other.get());
    // Repaints the parent so that its plus becomes a minus.
    model->RowChanged(topRow);
}

void CSearchListCtrl::CollapseRow(int row)
{
    CSearchFile* top = GetResult(row);
    if (top && top->GetListParent())
        top = top->GetListParent();
    if (!top || !top->IsListExpanded())
        return;
    int topRow = FindResultRow(*top);
    // The child rows about to go may hold the selection or the focus, so both move to the parent
    // first, unless it is already selected and focused.
    if (!IsRowSelected(topRow) || GetFocusedRow() != topRow)
    {
        SelectSingleRow(topRow);
        scrollTo(model->index(topRow, 0));
    }
    // The row number does not advance: removing a row moves the next one into its place, until a
    // row with another parent or the end is reached.
    for (int childRow = topRow + 1; GetResult(childRow) && GetResult(childRow)->GetListParent() == top;)
        model->RemoveRow(childRow);
    top->SetListExpanded(false);
    model->RowChanged(topRow);
}

void CSearchListCtrl::ToggleRow(int row)
{
    CSearchFile* result = GetResult(row);
    if (!result)
        return;
    CSearchFile* top = result->GetListParent() ? result->GetListParent() : result;
    if (top->IsListExpanded())
        CollapseRow(row);
    else
        ExpandRow(row);
}

// Gives an empty text when there should be no tip. Several selected rows get a count and a total
// size, but only while the pointer is on one of them; a single result shows its details while Ctrl
// is held.
QString CSearchListCtrl::GetInfoTip(int row) const
{
    const CSearchFile* result = GetResult(row);
    if (!result)
        return {};
    const std::vector<CSearchFile*> selected = GetSelectedResults();
    if (selected.size() >= 2)
    {
        if (std::find(selected.begin(), selected.end(), result) == selected.end())
            return {};
        uint64_t total = 0;
        for (const CSearchFile* file : selected)
            total += file->GetFileSize();
        return QStringLiteral("%1: %2\r\n%3: %4").arg(LoadResourceString(204)).arg(selected.size())
                   .arg(LoadResourceString(255), model->FormatSize(total)) + QChar(0x0007);
    }
    if (!(QApplication::keyboardModifiers() & Qt::ControlModifier))
        return {};
    QStringList lines;
    for (const std::unique_ptr<CTag>& tag : result->GetTags())
    {
        const uint8_t id = tag->GetNameID();
        // The value is turned into one line of text by its type: strings as they are, floats with
        // six decimals, the media length as a time, other numbers in decimal.
        const QString value = SingleLineText(tag->IsStr()     ? tag->GetStr()
                                             : tag->IsFloat() ? QString::number(double(tag->GetFloat()), 'f', 6)
                                             : id == FT_MEDIA_LENGTH ? FormatSecondsAsTime(tag->GetInt())
                                                              : QString::number(tag->GetInt64()));
        const auto addLine = [&](const QString& label, const QString& text)
        { lines.append(TipName(label) + QStringLiteral(": ") + text); };
        // A tag with a name of its own is labelled with that name, its first letter raised; the
        // numbered ones are matched below. File name and size are passed over because the head of
        // the tip already has them.
        if (tag->GetName())
        {
            QString name = QString::fromLatin1(tag->GetName());
            if (!name.isEmpty())
                name[0] = name[0].toUpper();
            addLine(name, value);
        }
        else if (id == FT_FILENAME || id == FT_FILESIZE)
            continue;
        else if (id == FT_FILETYPE)
            addLine(LoadResourceString(196), value);
        else if (id == FT_FILEFORMAT)
            addLine(LoadResourceString(749), value);
        else if (id == TAG_PRIORITY)
        {
            // A priority outside this table adds no line.
            static const std::map<int32_t, uint32_t> PRIORITIES = {{0, 228}, {2, 229}, {-2, 227}};
            if (const auto priority = PRIORITIES.find(int32_t(tag->GetInt())); priority != PRIORITIES.end())
                addLine(LoadResourceString(231), LoadResourceString(priority->second));
        }
        else if (id == FT_SOURCES)
            addLine(LoadResourceString(750), value);
        else if (const QString name = GetTagDisplayName(*tag); !name.isEmpty())
            addLine(name, value);
    }
    // Name, hash and size form the head; the lines gathered from the tags follow the break.
    return TipName(result->GetFileName()) + u'\n' + LoadResourceString(438) + u' ' +
           HashToHexString(result->GetFileHash().data()) + u'\n' + LoadResourceString(439) + u' ' +
           FormatByteSize64(result->GetFileSize()) + QStringLiteral("\n<br_head>\n") + lines.join(u'\n') +
           QChar(0x0007);
}

bool CSearchListCtrl::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip)
    {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex cell = indexAt(help->pos());
        // Tips belong to the name column; elsewhere the text stays empty, which hides a tip still
        // showing.
        const QString tip = cell.isValid() && cell.column() == 0 ? GetInfoTip(cell.row()) : QString();
        if (tip.isEmpty())
            toolTip->HideTip();
        else
            toolTip->ShowTip(tip, help->globalPos());
        // Reported as handled in both cases, so that the base class does not show a tip of its
        // own.
        return true;
    }
    return CVrixListCtrl::viewportEvent(event);
}

void CSearchListCtrl::keyPressEvent(QKeyEvent* event)
{
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    // The keypad flag is masked out, since an arrow key may be reported with it and should still
    // count as Alt with an arrow.
    const bool alt = (event->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier;
    const int focused = GetFocusedRow();
    if ((keypad && event->key() == Qt::Key_Plus) || (alt && event->key() == Qt::Key_Right))
        ExpandRow(focused);
    else if ((keypad && event->key() == Qt::Key_Minus) || (alt && event->key() == Qt::Key_Left))
        CollapseRow(focused);
    else
    {
        CVrixListCtrl::keyPressEvent(event);
        return;
    }
    event->accept();
}

void CSearchListCtrl::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex cell = indexAt(event->position().toPoint());
    // Measured from where the name column is drawn, so it holds after scrolling sideways or moving
    // columns: with the column at 200, a press at 205 gives 5 and toggles the tree, one at 215
    // gives 15 and selects as usual.
    if (event->button() == Qt::LeftButton && cell.isValid() &&
        event->position().x() - visualRect(model->index(cell.row(), 0)).left() < TREE_CLICK_WIDTH)
    {
        ToggleRow(cell.row());
        event->accept();
        return;
    }
    CVrixListCtrl::mousePressEvent(event);
}

void CSearchListCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex cell = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && cell.isValid() &&
        event->position().x() - visualRect(model->index(cell.row(), 0)).left() > TREE_CLICK_WIDTH)
    {
        // With Alt held the details of the focused row open, provided it is selected too;
        // otherwise the selection is downloaded.
        if (event->modifiers() & Qt::AltModifier)
        {
            // The focused row among the selected ones.
            CSearchFile* focused = GetResult(GetFocusedRow());
            const std::vector<CSearchFile*> selected = GetSelectedResults();
            if (focused && std::find(selected.begin(), selected.end(), focused) != selected.end())
                ShowDetails({focused}, 0);
        }
        else
            window.DownloadSelectedDefault();
        event->accept();
        return;
    }
    CVrixListCtrl::mouseDoubleClickEvent(event);
}

void CSearchListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    const std::vector<CSearchFile*> selected = GetSelectedResults();
    const bool any = !selected.empty();
    bool downloadable = false;
    bool someNotSpam = false;
    for (const CSearchFile* result : selected)
    {
        // One file that is not yet known is enough to offer the download; without a queue nothing
        // can be known.
        if (!theApp.downloadqueue || !theApp.downloadqueue->IsFileAlreadyKnown(result->GetFileHash().data(), false))
            downloadable = true;
        if (!result->IsConsideredSpam())
            someNotSpam = true;
    }
    const auto enable = [this](int command, bool on)
    {
        // Entries that CreateMenus left out are not found and are passed over.
        if (QAction* action = menu->FindCommand(command))
            action->setEnabled(on);
    };
    enable(MP_DETAIL, selected.size() == 1);
    enable(MP_CMT, any);
    enable(MP_RESUME, downloadable);
    enable(MP_RESUMEPAUSED, downloadable);
    enable(MP_GETED2KLINK, any);
    enable(MP_GETHTMLED2KLINK, any);
    enable(MP_REMOVESELECTED, any);
    enable(MP_MARKASSPAM, any);
    if (QAction* spam = menu->FindCommand(MP_MARKASSPAM))
        spam->setText(LoadResourceString(someNotSpam || !any ? 1538 : 1539));
    enable(MP_CLOSE_SEARCH, window.HasSearchTabs());
    enable(MP_CLOSE_ALL_SEARCHES, window.HasSearchTabs());
    enable(MP_FIND, model->GetRowCount() > 0);
    enable(MP_SEARCHRELATED, any && window.CanSearchRelatedFiles());
    const bool paused = thePrefs.GetBool(EPref::AddNewFilesPaused) && thePrefs.GetBool(EPref::ShowExtControls);
    // The default entry follows the setting for adding files paused, but only with the extended
    // controls on, as the paused entry does not exist otherwise.
    menu->setDefaultAction(downloadable ? menu->FindCommand(paused ? MP_RESUMEPAUSED : MP_RESUME) : nullptr);

    // Only while they apply: the preview of one result, and the user's web services for one file.
    QAction* previewItem = nullptr;
    if (selected.size() == 1 && (selected.front()->IsPreviewPossible() || !selected.front()->GetPreviews().empty()))
        previewItem = menu->InsertMenu(int(menu->actions().indexOf(menu->FindCommand(MP_FIND))), CTitleMenu::MF_STRING,
                                       MP_PREVIEW, LoadResourceString(348), QStringLiteral("Preview"));
    // The submenu lives on the stack while the main menu is kept between openings, so its item has
    // to be taken out again before this method returns.
    CTitleMenu webServicesMenu(this);
    QAction* webServicesItem = AppendWebServicesMenu(*menu, webServicesMenu, selected.size() == 1);

    // Opened from the keyboard there is no pointer position to use, so the menu appears below the
    // current row.
    const QPoint position = event->reason() == QContextMenuEvent::Mouse
                                ? event->globalPos()
                                : viewport()->mapToGlobal(visualRect(currentIndex()).bottomLeft());
    const int command = menu->TrackPopupMenu(position);
    menu->removeAction(webServicesItem);
    if (previewItem)
    {
        menu->removeAction(previewItem);
        // removeAction takes the item off the menu but does not delete it.
        delete previewItem;
    }
    // The result 0 means that the menu was closed without a choice. The command runs after the
    // temporary items are gone, because it may itself change the list or open a window.
    if (command != 0)
        SendCommand(command);
}

void CSearchListCtrl::ShowDetails(const std::vector<CSearchFile*>& selected, int page)
{
    // With nothing selected there is no sheet to open.
    if (selected.empty())
        return;
    CSearchResultFileDetailSheet sheet(selected, page, this, &window, this);
    sheet.DoModal();
}

void CSearchListCtrl::PreviewResult(CSearchFile& result)
{
    // Previews already received are shown at once; without them this call just asks for them, and
    // the user opens them later.
    if (!result.GetPreviews().empty())
        PreviewDlg::Open(result, &window);
    else
        RequestSearchResultPreview(result);
}

// Carries out a command from the menu or the keyboard and returns whether it was one of this
// list's. The selection is copied first, so the commands work on the rows as they stood when the
// command came.
bool CSearchListCtrl::OnCommand(int commandId)
{
    const std::vector<CSearchFile*> selected = GetSelectedResults();
    if (commandId == MP_FIND)
    {
        ShowFindDialog();
        return true;
    }
    // Finding was dealt with above; of the rest, only closing searches makes sense without a
    // selection.
    if (selected.empty())
    {
        if (commandId == MP_CLOSE_SEARCH)
            window.DeleteSearch(shownSearch);
        else if (commandId == MP_CLOSE_ALL_SEARCHES)
            window.DeleteAllSearches();
        return commandId == MP_CLOSE_SEARCH || commandId == MP_CLOSE_ALL_SEARCHES;
    }
    // Web services take a whole range of numbers, so they are tested before the switch. The
    // address is built for the first selected file.
    if (commandId >= int(CWebServices::MENU_FIRST) && commandId <= int(CWebServices::MENU_LAST))
    {
        if (auto* app = dynamic_cast<CovrixApp*>(&theApp); app && app->webServices)
            app->webServices->RunURL(selected.front(), uint32_t(commandId));
        return true;
    }
    switch (commandId)
    {
    case MP_DETAIL:
        ShowDetails(selected, 0);
        return true;
    case MP_CMT:
        ShowDetails(selected, COMMENTS_PAGE);
        return true;
    case MP_PREVIEW:
        PreviewResult(*selected.front());
        return true;
    case MP_RESUME:
    case MP_RESUMEPAUSED:
    case MP_ENTER:
        window.DownloadSelected(commandId == MP_RESUMEPAUSED);
        return true;
    case MP_COPYSELECTED:
    case MP_GETED2KLINK:
    case MP_GETHTMLED2KLINK:
    {
        QStringList links;
        for (const CSearchFile* result : selected)
            links.append(commandId == MP_GETHTMLED2KLINK
                             ? MakeEd2kHtmlLink(result->GetFileName(), result->GetFileSize(),
                                                result->GetFileHash().data())
                             : MakeEd2kFileLink(result->GetFileName(), result->GetFileSize(),
                                                result->GetFileHash().data()));
        CControlFeedback::CopyText(links.join(commandId == MP_GETHTMLED2KLINK ? QStringLiteral("<br />\r\n")
                                                                             : QStringLiteral("\r\n")));
        return true;
    }
    case MP_REMOVE:
    case MP_REMOVESELECTED:
        for (CSearchFile* result : selected)
        {
            // Collapsing a parent earlier in this loop takes its child rows away, so a selected
            // child may have no row left by its turn.
            if (FindResultRow(*result) < 0)
                continue;
            // Folded first, so that no child rows remain without the parent they belong to.
            if (!result->GetListParent())
                CollapseRow(FindResultRow(*result));
            if (results)
                results->RemoveResult(result);
        }
        AutoSelectItem();
        return true;
    case MP_CLOSE_SEARCH:
        window.DeleteSearch(shownSearch);
        return true;
    case MP_CLOSE_ALL_SEARCHES:
        window.DeleteAllSearches();
        return true;
    case MP_SEARCHRELATED:
    {
        // A copy, because the search page takes pointers to the constant base class.
        std::vector<const CAbstractFile*> files(selected.begin(), selected.end());
        window.SearchRelatedFiles(files);
        return true;
    }
    case MP_MARKASSPAM:
        if (results)
        {
            // Learned as spam while one of them is not; otherwise all of them are learned as good again.
            results->ToggleSpam(selected);
            viewport()->update();
        }
        return true;
    default:
        // An unknown command is reported as not handled.
        return false;
    }
}
