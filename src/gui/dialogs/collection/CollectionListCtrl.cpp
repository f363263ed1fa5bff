/*
 * Lists files by name, size and hash for the collection dialogs. The control passes file pointers
 * to its model as untyped row data, and the model casts them back to compare, print and decorate
 * them. A sort order travels as one integer, the column number with DESCENDING added for the
 * reverse order. Init has to run before the list is shown, as it creates the columns and restores
 * the saved sorting.
 */
#include "gui/dialogs/collection/CollectionListCtrl.h"

#include "core/crypto/HashCoding.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "core/text/TextHelpers.h"
#include "files/known/AbstractFile.h"
#include "gui/details/CollectionFileDetailsSheet.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QIcon>
#include <QMimeDatabase>

#include <algorithm>
#include <cstring>

namespace
{
constexpr uint32_t IDS_DL_FILENAME = 254;
constexpr uint32_t IDS_DL_SIZE = 255;
constexpr uint32_t IDS_FILEHASH = 915;

// Relies on rows being inserted as CAbstractFile pointers, which AppendFile ensures through its
// parameter type. A pointer of another type stored as a row would be misread here.
const CAbstractFile& File(CVrixListModel::ItemData row)
{
    return *static_cast<const CAbstractFile*>(row);
}

// The desktop's icon for the kind of file the name says; none when the theme has none.
QIcon FileTypeIcon(const QString& name)
{
    // Static, so the type database is set up once and not again for each painted cell.
    static QMimeDatabase mimeTypes;
    // Matches on the extension and never opens the file, so it also works for files that are not
    // on this disk.
    const QMimeType type = mimeTypes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
}
} // namespace

class CCollectionListCtrl::CCollectionListModel final : public CVrixListModel
{
public:
    using CVrixListModel::CVrixListModel;

protected:
    // Splits the key into column and direction. For 0x10001 the mask leaves 1, so sizes are
    // compared, and the set DESCENDING bit then negates the result. An unknown column makes the
    // rows equal.
    int Compare(ItemData a, ItemData b, int key) const override
    {
        int result = 0;
        switch (key & ~DESCENDING)
        {
        case COLUMN_NAME:
            result = CompareLocaleStringNoCase(File(a).GetFileName(), File(b).GetFileName());
            break;
        case COLUMN_SIZE:
            result = CompareUnsigned64(File(a).GetFileSize(), File(b).GetFileSize());
            break;
        case COLUMN_HASH:
            // Compares the 16 raw bytes, which gives the same order as the hexadecimal text shown
            // in the column.
            result = std::memcmp(File(a).GetFileHash().data(), File(b).GetFileHash().data(), 16);
            break;
        default:
            break;
        }
        return key & DESCENDING ? -result : result;
    }
    QString CellText(ItemData row, int column) const override
    {
        switch (column)
        {
        case COLUMN_NAME:
            return File(row).GetFileName();
        case COLUMN_SIZE:
            return FormatByteSize64(File(row).GetFileSize());
        case COLUMN_HASH:
            return HashToHexString(File(row).GetFileHash().data());
        default:
            return {};
        }
    }
    QVariant CellData(ItemData row, int column, int role) const override
    {
        // Without an icon for the type, the request falls through to the base model like that of
        // the other columns.
        if (column == COLUMN_NAME && role == Qt::DecorationRole)
            if (const QIcon icon = FileTypeIcon(File(row).GetFileName()); !icon.isNull())
                return icon;
        return CVrixListModel::CellData(row, column, role);
    }
};

CCollectionListCtrl::CCollectionListCtrl(QWidget* parent) : CVrixListCtrl(parent), CListCtrlItemWalk(this)
{
    entries = new CCollectionListModel(this);
    SetListModel(entries);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, &CCollectionListCtrl::SortByColumn);
}

void CCollectionListCtrl::Init(const QString& suffix)
{
    // The name has to be set before LoadSettings, and the columns have to exist by then too, so
    // that the saved layout can be found and applied to them.
    SetLayoutName(QStringLiteral("CollectionListCtrl") + suffix);
    SetFindFlags(true, true);
    InsertColumn(COLUMN_NAME, LoadResourceString(IDS_DL_FILENAME), Qt::AlignLeft, 260);
    InsertColumn(COLUMN_SIZE, LoadResourceString(IDS_DL_SIZE), Qt::AlignRight, 90);
    InsertColumn(COLUMN_HASH, LoadResourceString(IDS_FILEHASH), Qt::AlignLeft, 300);
    LoadSettings();
    // A negative sort item means that no column was saved, and the list then sorts by name.
    const int column = std::max(GetSortItem(), 0);
    SetSortArrow(column, IsSortAscending());
    entries->SortItems(column + (IsSortAscending() ? 0 : DESCENDING));
}

void CCollectionListCtrl::AddFileToList(CAbstractFile* file)
{
    if (entries->FindRow(file) < 0)
        AppendFile(file);
}

void CCollectionListCtrl::AppendFile(CAbstractFile* file)
{
    entries->InsertRow(entries->GetRowCount(), file);
}

void CCollectionListCtrl::RemoveFileFromList(const CAbstractFile* file)
{
    // The cast only serves the lookup by address; the file itself is not changed.
    const int row = entries->FindRow(const_cast<CAbstractFile*>(file));
    if (row >= 0)
        entries->RemoveRow(row);
}

void CCollectionListCtrl::RemoveAllFiles()
{
    entries->RemoveAll();
}

std::vector<CAbstractFile*> CCollectionListCtrl::GetSelectedFiles() const
{
    // The selection model gives no promise about order, so the rows are sorted to match what the
    // user sees.
    QModelIndexList rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<CAbstractFile*> files;
    files.reserve(size_t(rows.size()));
    for (const QModelIndex& index : rows)
        files.push_back(GetFileAt(index.row()));
    return files;
}

CAbstractFile* CCollectionListCtrl::GetFileAt(int row) const
{
    return static_cast<CAbstractFile*>(entries->GetItemParam(row));
}

int CCollectionListCtrl::GetFileCount() const
{
    return entries->GetRowCount();
}

// A click on the column that is already sorted ascending turns it descending; any other click
// sorts ascending. With size ascending, clicking size again gives the key 1 + 0x10000, and a third
// click gives 1.
void CCollectionListCtrl::SortByColumn(int column)
{
    // Read before SetSortArrow below replaces the state it depends on.
    const bool ascending = !(GetSortItem() == column && IsSortAscending());
    const int key = column + (ascending ? 0 : DESCENDING);
    SetSortArrow(column, ascending);
    UpdateSortHistory(key, DESCENDING);
    entries->SortItems(key);
}

void CCollectionListCtrl::ShowSelectedDetails()
{
    const std::vector<CAbstractFile*> files = GetSelectedFiles();
    if (files.empty() || !CCollectionFileDetailsSheet::HasPages(files.size()))
        return;
    CCollectionFileDetailsSheet sheet(files, this, this);
    sheet.DoModal();
}

// Opens the details sheet directly in place of a menu. Accepting the event keeps it from
// travelling on to the parent widget.
void CCollectionListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
    ShowSelectedDetails();
}
