/*
 * Keeps downloads and their sources as items and decides which of them stand as rows. The map
 * items owns each item under the address of its file or client, while the model holds plain
 * pointers to those on view. Files come in through AddFile and show when the chosen category
 * admits them; sources come in through AddSource and show below an expanded file. A row therefore
 * has to leave the model before its item is erased.
 */
#include "gui/transfer/DownloadListCtrl.h"

#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "files/partfile/PartFile.h"
#include "gui/controls/ControlSkin.h"
#include "gui/transfer/DownloadListModel.h"
#include "peers/client/UpDownClient.h"

#include <QEvent>
#include <QHeaderView>

#include <algorithm>

namespace
{
struct SColumnDef
{
    // A string resource id: Setup inserts the columns with empty headings and ApplyLanguage fills
    // them in, so a language change needs no new columns.
    uint32_t heading;
    Qt::Alignment alignment;
    int width;
    bool hidden;
    // The longest usual value of the column, which its first width shows uncut; none for free texts.
    const char* usualValue = nullptr;
};
// Indexed by EColumn. A table that is too short still compiles and leaves the last columns with
// heading 0 and width 0.
constexpr SColumnDef COLUMNS[CDownloadListCtrl::COLUMN_COUNT] = {
    {254, Qt::AlignLeft, 260, false},
    {255, Qt::AlignRight, 65, false, "1023.99 MB"},
    {256, Qt::AlignRight, 65, true, "1023.99 MB"},
    {788, Qt::AlignRight, 65, false, "1023.99 MB"},
    {257, Qt::AlignRight, 65, false, "999.99 KB/s"},
    {258, Qt::AlignLeft, 170, false},
    {259, Qt::AlignRight, 60, false, "9/99 (9) [HL: 500]"},
    {231, Qt::AlignLeft, 60, false, "Auto [No]"},
    {261, Qt::AlignLeft, 70, false, "Downloading"},
    {262, Qt::AlignLeft, 110, false, "23:59 h (999.99 MB)"},
    {516, Qt::AlignLeft, 150, true, "Wed Dec 30 23:59:59 2026 (99)"},
    {796, Qt::AlignLeft, 120, true, "Wed Dec 30 23:59:59 2026"},
    {802, Qt::AlignLeft, 100, true},
    {1570, Qt::AlignLeft, 120, false},
};

// In the order of CDownloadListCtrl::EImage.
constexpr const char* IMAGE_NAMES[CDownloadListCtrl::IMAGE_COUNT] = {
    "SrcDownloading",    "SrcOnQueue", "SrcConnecting",       "SrcNNPQF",       "SrcUnknown",
    "ClientCompatible",  "Friend",     "ClientEDonkey",       "ClientMLDonkey", "ClientEDonkeyHybrid",
    "ClientShareaza",    "Server",     "ClientZOvoz",         "ClientLPhant"};

bool IsAppRunning()
{
    return theApp.IsRunning();
}
} // namespace

const QString CDownloadListCtrl::DRAG_MIME_TYPE = QStringLiteral("application/x-ovrix-downloads");

CDownloadListCtrl::CDownloadListCtrl(QWidget* parent) : CVrixListCtrl(parent), CListCtrlItemWalk(this)
{
    model = new CDownloadListModel(*this, this);
    SetListModel(model);
}

CDownloadListCtrl::~CDownloadListCtrl() = default;

// Columns must exist before ApplyLanguage names them, and the sort state is read only after
// LoadSettings.
void CDownloadListCtrl::Setup()
{
    SetLayoutName(QStringLiteral("DownloadListCtrl"));
    SetSkinKeyPrefix(QStringLiteral("DownloadsLv"));
    SetFindFlags(true, true);
    setItemDelegate(new CDownloadListDelegate(*this));
    setMouseTracking(true);
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, &CDownloadListCtrl::OnColumnClick);
    for (int column = 0; column < COLUMN_COUNT; ++column)
        InsertColumn(column, QString(), COLUMNS[column].alignment, COLUMNS[column].width, COLUMNS[column].hidden,
                     COLUMNS[column].usualValue);
    SetAllIcons();
    ApplyLanguage();
    LoadSettings();
    curCategory = 0;

    boldFont = font();
    boldFont.setWeight(QFont::Bold);
    smallBoldFont = boldFont;
    smallBoldFont.setPixelSize(11);

    remainingAltOrder = CPreferenceStore::GetBool(EPref::TransflstRemainOrder);
    const int column = GetSortItem() < 0 ? 0 : GetSortItem();
    const bool ascending = IsSortAscending();
    // The key packs column, variant and direction into one number: 81 is added for the other order
    // of the remaining column, 100 for descending. Remaining is column 9, so it gives 9 or 109
    // usually and 90 or 190 in the other order. Plain columns end at 13, so no two cases share a
    // key.
    int key = column;
    if (column == COL_REMAINING && remainingAltOrder)
    {
        SetSortArrowBitmap(column, ascending ? ARROW_ASCENDING_ALT : ARROW_DESCENDING_ALT);
        key += REMAINING_ALT_OFFSET;
    }
    else
        SetSortArrow(column, ascending);
    model->SortItems(key + (ascending ? 0 : 100));
}

void CDownloadListCtrl::ApplyLanguage()
{
    for (int column = 0; column < COLUMN_COUNT; ++column)
    {
        QString heading = LoadResourceString(COLUMNS[column].heading);
        if (column == COL_SEEN_COMPLETE || column == COL_LAST_RECEPTION)
            heading.remove(QLatin1Char(':'));
        model->SetHeading(column, heading);
    }
    // The menus are built at each right-click, in the language of the moment.
    ShowFilesCount();
}

void CDownloadListCtrl::SetAllIcons()
{
    images.clear();
    for (const char* name : IMAGE_NAMES)
        images.push_back(ControlSkin::LoadIcon(QString::fromLatin1(name)));
    overlays.Load();
    viewport()->update();
}

void CDownloadListCtrl::changeEvent(QEvent* event)
{
    CVrixListCtrl::changeEvent(event);
    // A palette change can arrive before Setup has loaded the icons; Setup's own call then loads
    // them.
    if (event->type() == QEvent::PaletteChange && !images.empty())
        SetAllIcons();
}

// ---- Rows

CtrlItem_Struct* CDownloadListCtrl::FindFileItem(const CPartFile& file) const
{
    // Several items may share one address, so the type picks the file's own; AddFile refuses a
    // second one, so at most one matches.
    const auto range = items.equal_range(const_cast<CPartFile*>(&file));
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->type == CtrlItem_Struct::FILE_TYPE)
            return it->second.get();
    return nullptr;
}

int CDownloadListCtrl::FindItemRow(const CtrlItem_Struct* item) const
{
    return model->FindRow(const_cast<CtrlItem_Struct*>(item));
}

int CDownloadListCtrl::FindFileRow(const CPartFile& file) const
{
    const CtrlItem_Struct* item = FindFileItem(file);
    return item ? FindItemRow(item) : -1;
}

const CtrlItem_Struct* CDownloadListCtrl::GetRowItem(int row) const
{
    return static_cast<const CtrlItem_Struct*>(model->GetItemParam(row));
}

void CDownloadListCtrl::AddFile(CPartFile& file)
{
    if (FindFileItem(file))
        return;
    auto item = std::make_unique<CtrlItem_Struct>();
    item->type = CtrlItem_Struct::FILE_TYPE;
    item->value = &file;
    CtrlItem_Struct& added = *item;
    items.emplace(&file, std::move(item));
    // A file outside the chosen category keeps its item without a row, which lets SelectCategory
    // show it later.
    if (file.IsVisibleInCategory(uint32_t(curCategory)))
        InsertFileRow(added);
    ShowFilesCount();
}

// Expects an item whose shown flag is false. Flag and shownFiles change together here and in
// RemoveItemRow; a second insert would count one file twice.
void CDownloadListCtrl::InsertFileRow(CtrlItem_Struct& item)
{
    model->InsertRow(model->GetRowCount(), &item);
    item.shown = true;
    ++shownFiles;
}

void CDownloadListCtrl::RemoveRow(CPartFile& file)
{
    if (!IsAppRunning())
        return;
    bool removed = false;
    // The whole map is walked because sources are stored under their clients' addresses and only
    // their owner names the file.
    for (auto it = items.begin(); it != items.end();)
    {
        if (it->first == &file || it->second->owner == &file)
        {
            // The model still points at the item, so its row goes before the erase frees it.
            RemoveItemRow(it->second.get());
            it = items.erase(it);
            removed = true;
        }
        else
            ++it;
    }
    // Both are keyed by address: a later file placed at the same address would otherwise start out
    // as expanded.
    expanded.erase(&file);
    nameKeys.Forget(&file);
    if (removed)
        ShowFilesCount();
}

// Leaves the item in items, so it serves hiding as well as deleting. Source items never have shown
// set, so dropping one leaves shownFiles alone.
void CDownloadListCtrl::RemoveItemRow(CtrlItem_Struct* item)
{
    const int row = FindItemRow(item);
    if (row != -1)
        model->RemoveRow(row);
    if (item->shown)
    {
        item->shown = false;
        --shownFiles;
    }
}

void CDownloadListCtrl::AddSource(CPartFile& file, CUpDownClient& client, bool unavailable)
{
    CtrlItem_Struct* parent = FindFileItem(file);
    if (!parent)
        return; // the queue adds sources only to files it has shown
    const int type = unavailable ? CtrlItem_Struct::UNAVAILABLE_SOURCE : CtrlItem_Struct::AVAILABLE_SOURCE;
    bool known = false;
    // Walks the client's items under all files. Say it is available under A and is now added to B
    // as available: the item under A turns unavailable and B gets a new one. Added to B as
    // unavailable, it leaves A untouched.
    const auto range = items.equal_range(&client);
    for (auto it = range.first; it != range.second; ++it)
    {
        CtrlItem_Struct& item = *it->second;
        if (item.owner == &file)
        {
            item.type = type;
            item.dwUpdated = 0;
            known = true;
            model->ItemChanged(&item);
        }
        else if (type == CtrlItem_Struct::AVAILABLE_SOURCE && item.type != CtrlItem_Struct::UNAVAILABLE_SOURCE)
        {
            // A peer is a source of one file at a time; its rows under the others read "Asked for another file".
            item.type = CtrlItem_Struct::UNAVAILABLE_SOURCE;
            item.dwUpdated = 0;
            model->ItemChanged(&item);
        }
    }
    if (known)
        return;
    auto item = std::make_unique<CtrlItem_Struct>();
    item->type = type;
    item->owner = &file;
    item->value = &client;
    item->parent = parent;
    CtrlItem_Struct& added = *item;
    items.emplace(&client, std::move(item));
    parent->sources.push_back(&added);
    const int fileRow = FindItemRow(parent);
    // Under a collapsed or hidden file the item just waits in sources until ExpandOrCollapseFile
    // makes its row.
    if (IsExpanded(file) && fileRow != -1)
        model->InsertRow(fileRow + 1, &added);
}

void CDownloadListCtrl::RemoveSource(CUpDownClient& client, CPartFile* file)
{
    if (!IsAppRunning())
        return;
    const auto range = items.equal_range(&client);
    for (auto it = range.first; it != range.second;)
    {
        if (!file || it->second->owner == file)
        {
            RemoveItemRow(it->second.get());
            // The parent's list holds a plain pointer, so it is cleared before the erase frees the
            // item.
            std::erase(it->second->parent->sources, it->second.get());
            it = items.erase(it);
        }
        else
            ++it;
    }
    // While the client may still stand under other files, its cached name key is kept.
    if (!file)
        nameKeys.Forget(&client);
}

void CDownloadListCtrl::RefreshRow(CPartFile& file)
{
    if (!IsAppRunning())
        return;
    if (CtrlItem_Struct* item = FindFileItem(file))
    {
        item->dwUpdated = 0;
        model->ItemChanged(item);
        // The sources sort by their file first: where the file moves, they move with it.
        if (IsExpanded(file))
            for (CtrlItem_Struct* source : item->sources)
                model->ItemChanged(source);
    }
}

void CDownloadListCtrl::RefreshRow(CUpDownClient& client)
{
    if (!IsAppRunning())
        return;
    const auto range = items.equal_range(&client);
    for (auto it = range.first; it != range.second; ++it)
    {
        it->second->dwUpdated = 0;
        model->ItemChanged(it->second.get());
    }
}

void CDownloadListCtrl::UpdateFileVisibility(CPartFile& file)
{
    CtrlItem_Struct* item = FindFileItem(file);
    if (!item)
        return;
    if (file.IsVisibleInCategory(uint32_t(curCategory)))
    {
        if (!item->shown)
            InsertFileRow(*item);
    }
    else
        DropFileRow(file);
}

// Collapsing first takes the source rows along and clears the expanded mark, so the file comes
// back collapsed when its category is chosen again.
void CDownloadListCtrl::DropFileRow(CPartFile& file)
{
    CollapseSources(file);
    if (CtrlItem_Struct* item = FindFileItem(file))
        RemoveItemRow(item);
}

void CDownloadListCtrl::HideSources(CPartFile& file)
{
    CollapseSources(file);
}

// Removes only rows: the items stay in the file's sources for the next expansion, with their
// cached bars released meanwhile.
void CDownloadListCtrl::CollapseSources(CPartFile& file)
{
    setUpdatesEnabled(false);
    // From the bottom up, because removing a row shifts those below it: with sources at rows 1 and
    // 2, row 2 goes first and row 1 keeps its number. The file row stays, as its owner is null.
    for (int row = model->GetRowCount() - 1; row >= 0; --row)
    {
        CtrlItem_Struct* item = static_cast<CtrlItem_Struct*>(model->GetItemParam(row));
        if (item->owner == &file)
        {
            item->dwUpdated = 0;
            item->status = QImage();
            model->RemoveRow(row);
        }
    }
    expanded.erase(&file);
    setUpdatesEnabled(true);
}

void CDownloadListCtrl::SelectCategory(int category)
{
    setUpdatesEnabled(false);
    curCategory = category;
    // Inserting and dropping rows touches the model and the flags but not items, so the walk over
    // the map stays valid.
    for (auto& [object, item] : items)
    {
        if (item->type != CtrlItem_Struct::FILE_TYPE)
            continue;
        CPartFile& file = *item->File();
        if (file.IsVisibleInCategory(uint32_t(category)))
        {
            if (!item->shown)
                InsertFileRow(*item);
        }
        else if (item->shown)
            DropFileRow(file);
    }
    setUpdatesEnabled(true);
    ShowFilesCount();
}

void CDownloadListCtrl::ShowFilesCount()
{
    neighbours->UpdateFilesCount(CountShownFiles());
}

void CDownloadListCtrl::UpdateCategoryTabs()
{
    neighbours->UpdateCatTabTitles(true);
}

// Counts items, not rows, so files the current category hides are included. Category -1 takes
// every file; total receives the files considered, the result those of them that are complete.
int CDownloadListCtrl::CountCompleteFiles(int category, int& total) const
{
    int complete = 0;
    total = 0;
    for (const auto& [object, item] : items)
    {
        if (item->type != CtrlItem_Struct::FILE_TYPE)
            continue;
        CPartFile& file = *item->File();
        if (category != -1 && !file.IsVisibleInCategory(uint32_t(category)))
            continue;
        ++total;
        if (file.GetStatus() == StatusComplete)
            ++complete;
    }
    return complete;
}

void CDownloadListCtrl::RemoveCompletedRows(int category)
{
    if (category == -2)
        category = curCategory;
    // Removing a file erases its items from the map and can invalidate this loop's iterators, so
    // each removal ends the pass and a new one starts, until a pass finds nothing.
    for (bool removed = true; removed;)
    {
        removed = false;
        for (const auto& [object, item] : items)
        {
            if (item->type != CtrlItem_Struct::FILE_TYPE)
                continue;
            CPartFile& file = *item->File();
            if (file.GetStatus() == StatusComplete &&
                (category == -1 || file.IsVisibleInCategory(uint32_t(category))))
            {
                // Through the program's one download list, so the web page drops the row too.
                DownloadListView().RemoveRow(file);
                removed = true;
                break;
            }
        }
    }
    if (CPreferenceStore::GetBool(EPref::ShowInfoOnCatTabs))
        neighbours->UpdateCatTabTitles(true);
}

void CDownloadListCtrl::RenumberCompletedCategories(int from, int to)
{
    // The slot to is counted before the category leaves its old place, so a move towards the end
    // lands one lower. From 1 to 4 gives place 3: files of 1 go to 3, those of 2 and 3 to 1 and 2,
    // and 0 and 4 stay. From 3 to 1, files of 3 go to 1, those of 1 and 2 to 2 and 3.
    const int place = from < to ? to - 1 : to;
    for (auto& [object, item] : items)
    {
        if (item->type != CtrlItem_Struct::FILE_TYPE)
            continue;
        CPartFile& file = *item->File();
        if (file.GetStatus() != StatusComplete)
            continue;
        const int category = int(file.GetCategory());
        if (category < std::min(from, place) || category > std::max(from, place))
            continue;
        if (category == from)
            file.SetCategory(uint32_t(place));
        else
            file.SetCategory(uint32_t(from < to ? category - 1 : category + 1));
    }
}

// A completed file is opened whatever the action. Otherwise action 1 leaves an expanded file as it
// is, and action 0 a collapsed one.
void CDownloadListCtrl::ExpandOrCollapseFile(int row, int action, bool useParent)
{
    if (row < 0)
        return;
    const CtrlItem_Struct* item = GetRowItem(row);
    if (!item)
        return;
    if (item->type != CtrlItem_Struct::FILE_TYPE && useParent)
    {
        row = FindItemRow(item->parent);
        if (row == -1)
            return;
        item = item->parent;
    }
    if (item->type != CtrlItem_Struct::FILE_TYPE)
        return;
    CPartFile& file = *item->File();
    if (file.GetStatus() == StatusComplete)
    {
        file.OpenCompletedFile();
        return;
    }
    if (IsExpanded(file))
    {
        if (action == 0 || action == 2)
        {
            // The file row takes the selection before the source rows go, as one of them may hold
            // it.
            if (!(IsRowSelected(row) && GetFocusedRow() == row))
                SelectSingleRow(row);
            CollapseSources(file);
        }
        return;
    }
    if (action != 1 && action != 2)
        return;
    setUpdatesEnabled(false);
    for (CtrlItem_Struct* source : FindFileItem(file)->sources)
    {
        // Marked inside the loop, so a file without sources does not count as expanded, and a
        // source added to it later gets no row until the next expansion.
        expanded.insert(&file);
        model->InsertRow(FindItemRow(item) + 1, source);
    }
    setUpdatesEnabled(true);
}

// Appends without clearing the vector, hidden files included, in the map's order, which does not
// follow the rows.
void CDownloadListCtrl::CollectAllFiles(std::vector<CPartFile*>& files) const
{
    for (const auto& [object, item] : items)
        if (item->type == CtrlItem_Struct::FILE_TYPE)
            files.push_back(item->File());
}

void CDownloadListCtrl::GetAllFiles(std::vector<CPartFile*>& files)
{
    CollectAllFiles(files);
}

std::vector<CPartFile*> CDownloadListCtrl::GetSelectedFiles() const
{
    std::vector<CPartFile*> files;
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    // The selection promises no row order, so the numbers are sorted to return the files from top
    // to bottom. Source rows are left out.
    std::vector<int> numbers;
    for (const QModelIndex& index : rows)
        numbers.push_back(index.row());
    std::sort(numbers.begin(), numbers.end());
    for (int row : numbers)
        if (const CtrlItem_Struct* item = GetRowItem(row); item && item->type == CtrlItem_Struct::FILE_TYPE)
            files.push_back(item->File());
    return files;
}

// Starts at the first selected row and returns the file or client of the next row of the wanted
// kind, which becomes the selection. Null means that no such row was found and the selection is
// unchanged.
void* CDownloadListCtrl::StepToRow(int direction)
{
    const int count = model->GetRowCount();
    if (count < 2)
        return nullptr;
    int start = -1;
    for (int row = 0; row < count && start == -1; ++row)
        if (IsRowSelected(row))
            start = row;
    if (start == -1)
        return nullptr;
    for (int row = start + direction; row >= 0 && row < count; row += direction)
    {
        const CtrlItem_Struct* item = GetRowItem(row);
        // Filter 1 takes file rows alone; other values take source rows of both types. With 2, for
        // example, a type 3 row passes as well.
        const bool matches = item->type == kindFilter || (kindFilter != 1 && item->type != CtrlItem_Struct::FILE_TYPE);
        if (!matches)
            continue;
        SelectSingleRow(row);
        scrollTo(model->index(row, 0));
        return item->value;
    }
    return nullptr;
}
