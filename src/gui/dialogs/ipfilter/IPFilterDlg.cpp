/*
 * Runs the IP filter window over a filter table that it doesn't own. FillList turns the table's
 * ranges into list rows that are plain pointers to those ranges, so a row has to go before its
 * range is freed. The table reports its changes through a listener, which refills the list;
 * DeleteSelected mutes that listener and keeps the rows and the address total in step by itself.
 * Buttons, context menu and list commands all end in the same few methods. Appending unpacks an
 * archive to a temporary file first, then loads it like a plain one.
 */
#include "gui/dialogs/ipfilter/IPFilterDlg.h"

#include "core/fs/UserFolders.h"
#include "core/ipfilter/IPFilter.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/TitleMenu.h"
#include "gui/controls/VrixListCtrl.h"
#include "gui/dialogs/ipfilter/IPFilterRows.h"
#include "services/archive/PackedIPFilter.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
// These numbers are the string resources that LoadResourceString turns into the window's texts.
constexpr uint32_t IDS_IPFILTER = 815;
constexpr uint32_t IDS_IP_FILTERS = 1228;
constexpr uint32_t IDS_TOTAL_IP_FILTERS = 1218;
constexpr uint32_t IDS_TOTAL_IPS = 1219;
constexpr uint32_t IDS_DELETE = 1162;
constexpr uint32_t IDS_APPEND = 1221;
constexpr uint32_t IDS_SAVE = 1222;
constexpr uint32_t IDS_CLOSE = 445;
constexpr uint32_t IDS_COPY = 926;
constexpr uint32_t IDS_REMOVE = 893;
constexpr uint32_t IDS_SELECT_ALL = 927;
constexpr uint32_t IDS_FIND = 1211;
constexpr uint32_t IDS_DELETE_QUESTION = 1217;
// Both arrays are indexed by the column numbers of IPFilterRows, so a new or moved column needs
// its entry at the same place in each.
constexpr uint32_t COLUMN_HEADINGS[] = {1223, 1224, 1225, 1227, 1226};
constexpr int COLUMN_WIDTHS[] = {110, 110, 50, 60, 300};
// Added to a column number to make a descending sort key: 3 sorts hits ascending, 103 descending.
// It has to stay above the highest column number, or the two kinds of key would overlap.
constexpr int DESCENDING = 100;

// Qt's format: entries are separated by ";;", and the patterns in the brackets are separated by
// spaces. The first entry is the one the file dialog starts with.
const char* const FILE_FILTER =
    "All IP Filter Files (*ipfilter.dat *ip.prefix *.p2b *.p2p *.p2p.txt *.zip *.gz *.rar);;"
    "Ovrix IP Filter Files (*ipfilter.dat *ip.prefix);;Peer Guardian Files (*.p2b *.p2p *.p2p.txt);;"
    "Text Files (*.txt);;ZIP Files (*.zip *.gz);;RAR Files (*.rar);;All Files (*)";

QString OpenFailedText(const QString& path)
{
    return QStringLiteral("Failed to open file \"%1\".\r\n\r\nInvalid file format?").arg(path);
}

// The user's message for an archive that gave no filter; empty when it says nothing.
QString PackedFailureText(EPackedIPFilterResult result, EPackedIPFilterKind kind, const QString& path)
{
    // GZip shares the name "ZIP" with zip archives in the messages.
    const QString kindName = kind == EPackedIPFilterKind::Rar ? QStringLiteral("RAR") : QStringLiteral("ZIP");
    switch (result)
    {
    case EPackedIPFilterResult::CannotOpen:
        return kind == EPackedIPFilterKind::Rar
                   ? OpenFailedText(path) + QStringLiteral("\r\n\r\nThe RAR reader of this installation may be "
                                                           "missing or too old; install the newest one.")
                   : OpenFailedText(path);
    case EPackedIPFilterResult::NoFilterEntry:
        // The two-argument form of arg fills both places in one pass, so a "%1" or "%2" within the
        // path is left as it is.
        return QStringLiteral("Failed to find IP filter file \"guarding.p2p\", \"guardian.p2p\" or \"ipfilter.dat\" "
                              "in %1 file \"%2\".")
            .arg(kindName, path);
    case EPackedIPFilterResult::ExtractFailed:
        // A gzip file that fails to extract gives an empty text, and AppendFile then shows no
        // message.
        return kind == EPackedIPFilterKind::GZip
                   ? QString()
                   : QStringLiteral("Failed to extract IP filter file from %1 file \"%2\".").arg(kindName, path);
    case EPackedIPFilterResult::Extracted:
        break;
    }
    return {};
}

// Goes by the last suffix in any case: "ipfilter.dat.GZ" is GZip, while "list.p2p.txt" has the
// suffix "txt" and counts as a plain file, for which the result is empty.
std::optional<EPackedIPFilterKind> PackedKind(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("zip"))
        return EPackedIPFilterKind::Zip;
    if (suffix == QLatin1String("rar"))
        return EPackedIPFilterKind::Rar;
    if (suffix == QLatin1String("gz"))
        return EPackedIPFilterKind::GZip;
    return std::nullopt;
}

// The guard restores the cursor even when the work throws. Qt stacks override cursors, so when
// FillList runs inside another wait, its restore takes off just its own and the outer wait cursor
// stays.
void WithWaitCursor(const std::function<void()>& work)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    work();
}
} // namespace

// Sorts and draws rows whose item data is a pointer to a range. Sort keys carry column and
// direction in one number, which SortValue takes apart; the texts and the order of each column
// come from IPFilterRows.
class CIPFilterDlg::CRangeListModel final : public CVrixListModel
{
public:
    using CVrixListModel::CVrixListModel;

    // Undoes the conversion made in FillList, so it holds just for rows put in there, and while
    // the table still has the range.
    static const SIPFilter& Range(ItemData row) { return *static_cast<const SIPFilter*>(row); }

protected:
    int Compare(ItemData a, ItemData b, int key) const override
    {
        return CompareSortValues(SortValue(a, key), SortValue(b, key));
    }
    bool HasSortValues() const override { return true; }
    SListSortValue SortValue(ItemData row, int key) const override
    {
        // Key 103 gives column 103 % 100 = 3 and, being at least 100, descending order; key 3
        // gives the same column ascending.
        SListSortValue value = IPFilterRows::SortValue(Range(row), key % DESCENDING);
        value.descending = key >= DESCENDING;
        return value;
    }
    QString CellText(ItemData row, int column) const override { return IPFilterRows::CellText(Range(row), column); }
};

// Builds the list, its menu, the totals and the buttons, then subscribes to the table and fills
// the list. The table is kept by reference and has to outlive the dialog, whose destructor still
// calls it.
CIPFilterDlg::CIPFilterDlg(CIPFilterTable& filterTable, std::function<void()> added, QWidget* parent)
    : QDialog(parent), table(filterTable), rangesAdded(std::move(added))
{
    setObjectName(QStringLiteral("IPFilterDlg"));
    setWindowTitle(LoadResourceString(IDS_IPFILTER));
    setWindowIcon(ControlSkin::LoadIcon(QStringLiteral("IPFilter")));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(LoadResourceString(IDS_IP_FILTERS), this));
    list = new CVrixListCtrl(this);
    // The list's own: the list keeps its layout when it goes, which reads the model.
    model = new CRangeListModel(list);
    list->setObjectName(QStringLiteral("IPFilterList"));
    list->SetListModel(model);
    list->SetLayoutName(QStringLiteral("IPfilters_"));
    list->SetFindFlags(true, true);
    for (int column = 0; column < IPFilterRows::COLUMN_COUNT; ++column)
    {
        const bool numeric = column == IPFilterRows::COLUMN_LEVEL || column == IPFilterRows::COLUMN_HITS;
        list->InsertColumn(column, LoadResourceString(COLUMN_HEADINGS[column]),
                           numeric ? Qt::AlignRight : Qt::AlignLeft, COLUMN_WIDTHS[column]);
    }
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->header()->setSectionsClickable(true);
    // The settings are loaded after the columns are in place, and the sort column and direction
    // are read from the list after that.
    list->LoadSettings();
    // A negative sort item means no column to sort by here, so the first column, Start, takes its
    // place. The arrow and the model are then set from the same values so that they agree.
    const int sortColumn = std::max(list->GetSortItem(), 0);
    list->SetSortArrow(sortColumn, list->IsSortAscending());
    model->SortItems(sortColumn + (list->IsSortAscending() ? 0 : DESCENDING));
    list->SetRowMatch(
        [this](int row, int column, const QString& text)
        {
            const SIPFilter& range = CRangeListModel::Range(model->GetItemParam(row));
            if (column == IPFilterRows::COLUMN_START)
                return IPFilterRows::StartMatches(range, text);
            return IPFilterRows::CellText(range, column).contains(text, Qt::CaseInsensitive);
        });
    connect(list->header(), &QHeaderView::sectionClicked, this, &CIPFilterDlg::SortByColumn);
    connect(list, &CVrixListCtrl::CommandIssued, this, &CIPFilterDlg::OnCommand);
    layout->addWidget(list, 1);

    auto* menu = new CTitleMenu(this);
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_COPYSELECTED, LoadResourceString(IDS_COPY), QStringLiteral("COPY"));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_REMOVE, LoadResourceString(IDS_REMOVE), QStringLiteral("DELETE"));
    menu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_SELECTALL, LoadResourceString(IDS_SELECT_ALL));
    menu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_FIND, LoadResourceString(IDS_FIND), QStringLiteral("SEARCH"));
    contextMenu = menu;
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position comes in viewport coordinates and the menu wants screen ones. The chosen
    // command goes straight to OnCommand, which ignores values it doesn't know.
    connect(list, &QWidget::customContextMenuRequested, this,
            [this, menu](const QPoint& position)
            { OnCommand(menu->TrackPopupMenu(list->viewport()->mapToGlobal(position))); });

    auto* bottom = new QHBoxLayout;
    auto* totals = new QGridLayout;
    totals->addWidget(new QLabel(LoadResourceString(IDS_TOTAL_IP_FILTERS), this), 0, 0);
    totalFilters = new QLabel(this);
    totalFilters->setObjectName(QStringLiteral("totalFilters"));
    totals->addWidget(totalFilters, 0, 1);
    totals->addWidget(new QLabel(LoadResourceString(IDS_TOTAL_IPS), this), 1, 0);
    totalIPs = new QLabel(this);
    totalIPs->setObjectName(QStringLiteral("totalIPs"));
    totals->addWidget(totalIPs, 1, 1);
    bottom->addLayout(totals);
    bottom->addStretch(1);
    // The handler's type is left open because the buttons take slots of this class as well as
    // QDialog's accept.
    const auto addButton = [this, bottom](uint32_t text, const char* name, auto handler)
    {
        auto* button = new QPushButton(LoadResourceString(text), this);
        button->setObjectName(QLatin1String(name));
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then
        // press the focused one, Delete included. With this off, Enter goes to Close, the default
        // set below.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, handler);
        bottom->addWidget(button);
        return button;
    };
    addButton(IDS_DELETE, "deleteButton", &CIPFilterDlg::DeleteSelected);
    addButton(IDS_APPEND, "appendButton", &CIPFilterDlg::AppendFromFile);
    addButton(IDS_SAVE, "saveButton", &CIPFilterDlg::SaveTable);
    QPushButton* close = addButton(IDS_CLOSE, "closeButton", &QDialog::accept);
    close->setDefault(true);
    layout->addLayout(bottom);
    resize(760, 420);

    // The dialog's address is the key under which the destructor removes the listener again. The
    // flag is tested on each call, so changes made during DeleteSelected don't rebuild the rows it
    // is working on.
    table.AddChangeListener(this,
                            [this]
                            {
                                if (!changingTable)
                                    FillList();
                            });
    FillList();
}

// The listener captures this dialog, so a table change after its end would call into a destroyed
// object.
CIPFilterDlg::~CIPFilterDlg()
{
    table.RemoveChangeListener(this);
}

// Rebuilds the rows and the total from the whole table, replacing the pointers the model held
// before. The table's changes lead here, and the constructor calls it once for the first fill.
void CIPFilterDlg::FillList()
{
    WithWaitCursor(
        [this]
        {
            std::vector<const SIPFilter*> ranges;
            ranges.reserve(table.GetIPFilter().size());
            for (const auto& range : table.GetIPFilter())
                ranges.push_back(range.get());
            totalAddresses = IPFilterRows::CountAddresses(ranges);
            std::vector<CVrixListModel::ItemData> rows;
            rows.reserve(ranges.size());
            // The cast is needed because item data is a non-const pointer. Range() gives it back
            // as const, so the model doesn't change a range through it.
            for (const SIPFilter* range : ranges)
                rows.push_back(const_cast<SIPFilter*>(range));
            model->ReplaceAllRows(std::move(rows));
            ShowTotals();
        });
}

// The filter count is the number of rows and the address count is the running total, so both have
// to be up to date before this is called.
void CIPFilterDlg::ShowTotals()
{
    totalFilters->setText(FormatUInt64Grouped(uint64_t(model->GetRowCount())));
    totalIPs->setText(FormatUInt64Grouped(totalAddresses));
}

QString CIPFilterDlg::GetTotalFiltersText() const
{
    return totalFilters->text();
}

QString CIPFilterDlg::GetTotalIPsText() const
{
    return totalIPs->text();
}

void CIPFilterDlg::SortByColumn(int column)
{
    // Hits are looked at for the most hit first.
    const bool firstClickDescending = column == IPFilterRows::COLUMN_HITS;
    // A click on the column already sorted by turns its direction round. On another column it
    // starts ascending, except for hits: the first click there gives key 103, the second key 3.
    const bool ascending =
        list->GetSortItem() == column ? !list->IsSortAscending() : !firstClickDescending;
    const int key = column + (ascending ? 0 : DESCENDING);
    list->SetSortArrow(column, ascending);
    list->UpdateSortHistory(key, DESCENDING);
    model->SortItems(key);
}

// The selection model lists rows in the order of selecting, not of the list. Sorting them by row
// makes the copied lines follow what is on the screen.
std::vector<const SIPFilter*> CIPFilterDlg::SelectedRanges() const
{
    QModelIndexList selected = list->selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<const SIPFilter*> ranges;
    ranges.reserve(size_t(selected.size()));
    for (const QModelIndex& index : selected)
        ranges.push_back(&CRangeListModel::Range(model->GetItemParam(index.row())));
    return ranges;
}

// Returns without asking when nothing is selected. Otherwise it removes the rows and their ranges
// together and adjusts the address total by the size of each removed range, instead of counting
// the whole table again.
void CIPFilterDlg::DeleteSelected()
{
    QModelIndexList selected = list->selectionModel()->selectedRows();
    if (selected.isEmpty() || !CControlFeedback::AskYesNo(this, LoadResourceString(IDS_DELETE_QUESTION)))
        return;
    WithWaitCursor(
        [&]
        {
            changingTable = true;
            // The guard clears the flag on each way out, the early return included; left set,
            // later changes of the table would no longer reach the list.
            const auto done = qScopeGuard([this] { changingTable = false; });
            // With every row selected, the list and the table are emptied in one go, rows first
            // because they point at the ranges.
            if (selected.size() == model->GetRowCount())
            {
                model->RemoveAll();
                table.RemoveAllFilters();
                totalAddresses = 0;
                ShowTotals();
                return;
            }
            std::vector<int> rows;
            for (const QModelIndex& index : selected)
                rows.push_back(index.row());
            std::sort(rows.begin(), rows.end());
            list->setUpdatesEnabled(false);
            // From the bottom up, because removing a row moves those below it: for rows 2, 5 and
            // 7, taking 7 first leaves 5 and 2 where they were.
            for (auto row = rows.rbegin(); row != rows.rend(); ++row)
            {
                const SIPFilter* range = &CRangeListModel::Range(model->GetItemParam(*row));
                // Read while the range still exists; the total needs it after the table has let
                // the range go.
                const uint64_t size = IPFilterRows::RangeSize(*range);
                // The row goes first: its pointer dangles once the table let the range go.
                model->RemoveRow(*row);
                if (table.RemoveFilter(range))
                    totalAddresses -= size;
            }
            // Selects the row that moved up into the first gap, or the last row when the gap was
            // at the end. Deleting rows 2, 5 and 7 of 10 selects row 2; deleting 8 and 9 leaves 8
            // rows and selects min(8, 7) = 7.
            const int next = std::min(rows.front(), model->GetRowCount() - 1);
            if (next >= 0)
                list->SelectSingleRow(next);
            list->setUpdatesEnabled(true);
            ShowTotals();
        });
}

// With nothing selected the text is empty and the clipboard keeps what it has.
void CIPFilterDlg::CopySelected()
{
    const QString text = IPFilterRows::CopyText(SelectedRanges());
    if (!text.isEmpty())
        CControlFeedback::CopyText(text);
}

void CIPFilterDlg::SaveTable()
{
    WithWaitCursor(
        [this]
        {
            try
            {
                table.SaveToDefaultFile();
            }
            catch (const QString& error)
            {
                CControlFeedback::Information(this, error);
            }
        });
}

void CIPFilterDlg::AppendFromFile()
{
    // The button's text serves as the title, without the "&" that marks its shortcut key.
    const QString path = QFileDialog::getOpenFileName(this, LoadResourceString(IDS_APPEND).remove(QLatin1Char('&')),
                                                      QString(), QString::fromLatin1(FILE_FILTER));
    // The path is empty when the user cancels.
    if (!path.isEmpty())
        AppendFile(path);
}

// Plain files are loaded straight away, archives by way of a temporary file in the configuration
// folder. The second argument of LoadFromFile is true on both paths, and rangesAdded runs after
// either load.
void CIPFilterDlg::AppendFile(const QString& path)
{
    QString message;
    WithWaitCursor(
        [&]
        {
            const std::optional<EPackedIPFilterKind> kind = PackedKind(path);
            if (!kind)
            {
                table.LoadFromFile(path, true);
                if (rangesAdded)
                    rangesAdded();
                return;
            }
            const QString destination =
                QDir(CPreferenceStore::GetFolderPath(OV_CONFIGDIR)).filePath(QStringLiteral("ipfilter.dat.unzip.tmp"));
            QString extracted;
            // Declared after the string it reads, so it runs while that string is still alive, and
            // at the end of the work, once the load below is done. It removes the files after a
            // failed extraction too. The extracted path is filled in later by the call below,
            // hence the capture by reference.
            const auto removeTemporary = qScopeGuard(
                [&]
                {
                    QFile::remove(destination);
                    if (!extracted.isEmpty())
                        QFile::remove(extracted);
                });
            const EPackedIPFilterResult result = ExtractPackedIPFilter(path, *kind, destination, extracted);
            if (result != EPackedIPFilterResult::Extracted)
            {
                message = PackedFailureText(result, *kind, path);
                return;
            }
            table.LoadFromFile(extracted, true);
            if (rangesAdded)
                rangesAdded();
        });
    // Shown out here so that the normal cursor is back while the message box is open.
    if (!message.isEmpty())
        CControlFeedback::Information(this, message);
}

void CIPFilterDlg::OnCommand(int command)
{
    switch (command)
    {
    case MP_COPYSELECTED:
        CopySelected();
        break;
    case MP_REMOVE:
    // The list has a remove command of its own besides the menu's; both numbers lead to the same
    // deletion.
    case CVrixListCtrl::MP_REMOVE:
        DeleteSelected();
        break;
    case MP_SELECTALL:
        list->selectAll();
        break;
    case MP_FIND:
        list->ShowFindDialog();
        break;
    default:
        break;
    }
}
