/*
 * Counts the file names under which a download's sources offer it and lets the user make one of
 * them, or a typed one, the download's name. FillSourcenameList updates counts and rows when the
 * page is shown with new data, at each timer tick and on the menu's update command. The rows are
 * raw pointers to objects owned by the items map, so a row has to leave the model before its item
 * is freed. TakeOver and Cleanup alter only the edit; the download itself changes in RenameFile,
 * reached through OnApply.
 */
#include "gui/controls/ControlFeedback.h"
#include "gui/details/FileDetailDialogName.h"
#include "app/OvrixApp.h"
#include "core/fs/FileNames.h"
#include "core/text/Localisation.h"
#include "core/text/TextHelpers.h"
#include "files/partfile/PartFile.h"
#include "gui/controls/FileTypeIcon.h"
#include "gui/controls/TitleMenu.h"
#include "gui/controls/VrixListCtrl.h"
#include "peers/client/UpDownClient.h"

#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace
{
constexpr int IDD_FILEDETAILS_NAME = 2770;
constexpr int REFRESH_PERIOD_MS = 5000;
// Added to the column number to make a descending sort key, so 11 is column 1 descending. It has
// to stay above the highest column number.
constexpr int DESCENDING = 10;
} // namespace

class CFileDetailDialogName::CNameListModel final : public CVrixListModel
{
public:
    using CVrixListModel::CVrixListModel;

    static const SourceNameItem& Item(ItemData row) { return *static_cast<const SourceNameItem*>(row); }

protected:
    int Compare(ItemData a, ItemData b, int key) const override
    {
        return CompareSourceNameItems(Item(a), Item(b), key);
    }
    QString CellText(ItemData row, int column) const override
    {
        return column == 0 ? Item(row).name : QString::number(Item(row).count);
    }
    QVariant CellData(ItemData row, int column, int role) const override
    {
        if (column == 0 && role == Qt::DecorationRole)
        {
            // The desktop's icon of the name's type, as the shared list shows it.
            return GetFileTypeIcon(Item(row).name);
        }
        if (role == Qt::ToolTipRole)
            return CellText(row, column);
        return CVrixListModel::CellData(row, column, role);
    }
};

CFileDetailDialogName::CFileDetailDialogName(QWidget* parent)
    : CDetailPage(IDD_FILEDETAILS_NAME, LoadResourceString(354), QStringLiteral("FILERENAME"), parent)
{
    setObjectName(QStringLiteral("FileDetailDialogName"));
    auto* box = new QGroupBox(LoadResourceString(625), this);
    list = new CVrixListCtrl(box);
    model = new CNameListModel(list);
    list->SetListModel(model);
    list->SetLayoutName(QStringLiteral("FileDetailDlgName"));
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->InsertColumn(0, LoadResourceString(254), Qt::AlignLeft, 450);
    list->InsertColumn(1, LoadResourceString(259), Qt::AlignRight, 60);
    list->LoadSettings();
    sortKey = list->GetSortItem() + (list->IsSortAscending() ? 0 : DESCENDING);
    model->SortItems(sortKey);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    // Qt gives this position in viewport coordinates for a scroll area, hence the mapping through
    // the viewport and not the list.
    connect(list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ShowMenu(list->viewport()->mapToGlobal(at)); });
    connect(list, &QAbstractItemView::doubleClicked, this, [this] { TakeOver(); });
    connect(list->header(), &QHeaderView::sectionClicked, this, &CFileDetailDialogName::OnColumnClick);

    takeOverButton = new QPushButton(LoadResourceString(616), box);
    cleanupButton = new QPushButton(LoadResourceString(617), box);
    nameEdit = new QLineEdit(box);
    connect(takeOverButton, &QPushButton::clicked, this, &CFileDetailDialogName::TakeOver);
    connect(cleanupButton, &QPushButton::clicked, this, &CFileDetailDialogName::Cleanup);
    connect(nameEdit, &QLineEdit::textChanged, this,
            [this]
            {
                // setText emits textChanged too. Only the load in OnSetActive raises selfWriting;
                // TakeOver and Cleanup do not, so their text counts as a change to apply.
                if (!selfWriting)
                    SetModified(true);
            });

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(takeOverButton);
    bottom->addWidget(nameEdit, 1);
    bottom->addWidget(cleanupButton);
    auto* inner = new QVBoxLayout(box);
    inner->addWidget(list, 1);
    inner->addLayout(bottom);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);

    refreshTimer = new QTimer(this);
    connect(refreshTimer, &QTimer::timeout, this, &CFileDetailDialogName::FillFromSelection);
    refreshTimer->start(REFRESH_PERIOD_MS);
}

CFileDetailDialogName::~CFileDetailDialogName()
{
    list->StoreSettings();
    // Members are destroyed before the base class deletes the child widgets, so without this the
    // model would outlive the items its rows point to.
    model->RemoveAll();
}

// Null for an empty selection or a first object that is no CPartFile, so callers have to test it.
CPartFile* CFileDetailDialogName::GetFile()
{
    const std::vector<void*>& files = GetCheckedObjects();
    return files.empty() ? nullptr : dynamic_cast<CPartFile*>(static_cast<CAbstractFile*>(files.front()));
}

bool CFileDetailDialogName::CanRenameFile(const CPartFile& file) const
{
    const PartFileStatus status = file.GetStatus();
    return status != StatusComplete && status != StatusCompleting;
}

void CFileDetailDialogName::OnSetActive()
{
    if (!dataChanged)
        return;
    if (CPartFile* file = GetFile())
    {
        selfWriting = true;
        nameEdit->setText(file->GetFileName());
        selfWriting = false;
    }
    FillFromSelection();
    dataChanged = false;
}

bool CFileDetailDialogName::OnApply()
{
    if (!dataChanged)
        RenameFile();
    return true;
}

void CFileDetailDialogName::FillFromSelection()
{
    CPartFile* file = GetFile();
    // A download can complete while the page is open, so each refresh decides anew whether the
    // controls are usable.
    const bool renamable = file && CanRenameFile(*file);
    for (QWidget* control : {static_cast<QWidget*>(nameEdit), static_cast<QWidget*>(takeOverButton),
                             static_cast<QWidget*>(cleanupButton)})
        control->setEnabled(renamable);
    FillSourcenameList();
}

// All counts go to 0, each source raises the count of its name, and names still at 0 are removed;
// rows that remain are kept, not rebuilt. Two sources with "a.avi" and one with "b.avi" give 2 and
// 1, and once the last one leaves, the row of "b.avi" goes. Without a file all rows go.
void CFileDetailDialogName::FillSourcenameList()
{
    for (auto& [name, item] : items)
        item->count = 0;
    if (CPartFile* file = GetFile())
        for (const CUpDownClient* source : file->GetSourceList())
        {
            // A source in the list may be requesting another file at the moment; it does not count
            // here, nor does one without a name.
            if (source->GetRequestFile() != file || source->GetClientFilename().isEmpty())
                continue;
            // For a new name operator[] creates an empty pointer, which the test below takes as
            // the sign to build the item and its row. Names that differ only in case get separate
            // items.
            std::unique_ptr<SourceNameItem>& item = items[source->GetClientFilename()];
            if (!item)
            {
                item = std::make_unique<SourceNameItem>(SourceNameItem{source->GetClientFilename(), 0});
                ++item->count;
                model->InsertRow(model->GetRowCount(), item.get());
            }
            else if (item->count < UINT16_MAX)
                ++item->count;
        }
    for (auto it = items.begin(); it != items.end();)
    {
        // Counting stops at 65535, as a wrap to 0 would remove a name that is in use.
        if (it->second->count == 0)
        {
            // The row goes first, because it points to the item that erase frees.
            if (const int row = model->FindRow(it->second.get()); row >= 0)
                model->RemoveRow(row);
            it = items.erase(it);
        }
        else
            ++it;
    }
    model->SortItems(sortKey);
}

// Keys 0 and 1 sort ascending by name and count, 10 and 11 the other way round. An unknown key
// treats all rows as equal.
int CFileDetailDialogName::CompareSourceNameItems(const SourceNameItem& a, const SourceNameItem& b, int key)
{
    switch (key)
    {
    case 0:
        return CompareLocaleStringNoCase(a.name, b.name);
    case 1:
        return a.count < b.count ? -1 : a.count > b.count ? 1 : 0;
    case DESCENDING:
        return CompareLocaleStringNoCase(b.name, a.name);
    case DESCENDING + 1:
        return a.count < b.count ? 1 : a.count > b.count ? -1 : 0;
    default:
        return 0;
    }
}

void CFileDetailDialogName::OnColumnClick(int column)
{
    // A second click on the sorted column turns the order round; a new column starts ascending for
    // names and descending for counts. Coming from column 0, a click on column 1 gives key 11 and
    // another one gives 1.
    const bool ascending = column == list->GetSortItem() ? !list->IsSortAscending() : column == 0;
    list->SetSortArrow(column, ascending);
    sortKey = column + (ascending ? 0 : DESCENDING);
    model->SortItems(sortKey);
}

const SourceNameItem* CFileDetailDialogName::GetRowItem(int row) const
{
    return row >= 0 && row < model->GetRowCount() ? &CNameListModel::Item(model->GetItemParam(row)) : nullptr;
}

int CFileDetailDialogName::GetRowCount() const
{
    return model->GetRowCount();
}

const SourceNameItem* CFileDetailDialogName::GetSelectedFocusedItem() const
{
    const int focused = list->GetFocusedRow();
    // The focus can rest on a row that is not selected, so both are required.
    return focused >= 0 && list->IsRowSelected(focused) ? GetRowItem(focused) : nullptr;
}

void CFileDetailDialogName::TakeOver()
{
    if (const SourceNameItem* item = GetSelectedFocusedItem())
        nameEdit->setText(item->name);
}

void CFileDetailDialogName::Cleanup()
{
    nameEdit->setText(CleanupFileName(nameEdit->text()));
}

void CFileDetailDialogName::OnCommand(int command)
{
    const SourceNameItem* item = GetSelectedFocusedItem();
    switch (command)
    {
    case MP_MESSAGE:
        TakeOver();
        break;
    case MP_COPYSELECTED:
        if (item)
            CControlFeedback::CopyText(item->name);
        break;
    case MP_RESTORE:
        FillSourcenameList();
        break;
    default:
        break;
    }
}

void CFileDetailDialogName::ShowMenu(const QPoint& globalPosition)
{
    const bool onRow = GetSelectedFocusedItem() != nullptr;
    const unsigned rowFlags = onRow ? CTitleMenu::MF_STRING : CTitleMenu::MF_GRAYED;
    CTitleMenu menu(this);
    QAction* takeOver = menu.AppendMenu(rowFlags, MP_MESSAGE, LoadResourceString(616));
    menu.setDefaultAction(takeOver);
    menu.AppendMenu(rowFlags, MP_COPYSELECTED, LoadResourceString(926));
    menu.AppendMenu(CTitleMenu::MF_STRING, MP_RESTORE, LoadResourceString(371));
    // 0 means that the menu was closed without a choice.
    if (const int command = menu.TrackPopupMenu(globalPosition); command != 0)
        OnCommand(command);
}

void CFileDetailDialogName::RenameFile()
{
    CPartFile* file = GetFile();
    // Tested again here, as the controls reflect the state of the last refresh and the download
    // may have completed since.
    if (!file || !CanRenameFile(*file))
        return;
    const QString typed = nameEdit->text().trimmed();
    // A blank edit or a question mark leaves the old name in place; two spaces, for example, are
    // trimmed to nothing and end here.
    if (typed.isEmpty() || typed.contains(QLatin1Char('?')))
        return;
    // A name that would leave the download's folder or come out blank is refused, as for every rename.
    const QString name = CleanTypedFileName(typed);
    if (name.isEmpty())
        return;
    // The name is set first, since the list row and the saved file both have to carry the new one.
    file->SetFileNameAndKeywords(name, true);
    file->RefreshListRow();
    file->SavePartMet();
}
