/*
 * Keeps a row list's column layout, sort state, search and shared keys on top of QTreeView.
 * Columns go in through InsertColumn first, then LoadSettings applies the stored widths, order and
 * hidden flags; StoreSettings writes them back, at the latest in the destructor. columnTable holds
 * a width and a hidden flag per column beside the header, so both must have the same count. Shared
 * keys and header menu choices become command numbers that SendCommand passes to OnCommand and
 * then to the signal. Layout runs under repaint holds, and doItemsLayout asks for new painting
 * only when RowsInView differs from what paintEvent recorded.
 */
#include "gui/controls/VrixListCtrl.h"
#include "core/settings/Ini.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/TitleMenu.h"
#include "gui/controls/VrixListItemDelegate.h"
#include "gui/dialogs/ListViewSearchDlg.h"

#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>
#include <QScopeGuard>
#include <QStyle>

#include <algorithm>
#include <iterator>
#include <numeric>
#include <tuple>

namespace
{
const QString LAYOUT_SECTION = QStringLiteral("ListControlSetup");
constexpr uint32_t STR_NO_MATCH = 979;

// Turns an arrow bitmap id into the small number kept in the settings. Any id not listed,
// including the initial -1, becomes 0, which ArrowBitmapOf reads back as ARROW_DESCENDING.
int ArrowKindOf(int bitmapId)
{
    switch (bitmapId)
    {
    case CVrixListCtrl::ARROW_ASCENDING:
        return 1;
    case CVrixListCtrl::ARROW_ASCENDING_ALT:
        return 3;
    case CVrixListCtrl::ARROW_DESCENDING_ALT:
        return 2;
    default:
        return 0;
    }
}

// The inverse of ArrowKindOf for the four arrow ids: 601 is stored as 3 and 3 gives 601 again. The
// two switches must change together, or stored layouts come back with another arrow.
int ArrowBitmapOf(int kind)
{
    switch (kind)
    {
    case 1:
        return CVrixListCtrl::ARROW_ASCENDING;
    case 2:
        return CVrixListCtrl::ARROW_DESCENDING_ALT;
    case 3:
        return CVrixListCtrl::ARROW_ASCENDING_ALT;
    default:
        return CVrixListCtrl::ARROW_DESCENDING;
    }
}

// Weighted mean per colour channel in integer arithmetic; the rounding term is added before the
// division cuts off the fraction. With weights 3 and 1, rounding 2 and channels 255 and 1, it
// gives (765 + 1 + 2) / 4 = 192. The weights must not add up to 0.
QColor Mix(const QColor& a, int weightA, const QColor& b, int weightB, int rounding)
{
    const int total = weightA + weightB;
    const auto channel = [&](int x, int y) { return (weightA * x + weightB * y + rounding) / total; };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()));
}

// The width that shows a heading uncut, with room for the sort arrow on the sorted column.
int HeadingWidth(const QHeaderView& header, const QString& heading, bool sorted)
{
    // With a heading 60 pixels wide, a margin of 4 and a mark of 10, this gives 60 + 8 + 2 = 70,
    // and 84 on the sorted column.
    const int margin = header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
    const int arrow = sorted ? header.style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, &header) + margin : 0;
    return header.fontMetrics().horizontalAdvance(heading) + 2 * margin + arrow + 2;
}

// Holds back the widget's own repaints while it lives (its children still paint) and then lets them go as they were.
class CRepaintHold
{
public:
    // Sets the attribute directly because setUpdatesEnabled would also reach the children and ask
    // for a repaint when switched on again. The old state is read before it is overwritten, so an
    // inner hold on the same widget leaves the outer one in force.
    explicit CRepaintHold(QWidget& widget) : held(&widget), wasHeld(widget.testAttribute(Qt::WA_UpdatesDisabled))
    {
        widget.setAttribute(Qt::WA_UpdatesDisabled, true);
    }
    ~CRepaintHold()
    {
        if (held)
            held->setAttribute(Qt::WA_UpdatesDisabled, wasHeld);
    }
    CRepaintHold(const CRepaintHold&) = delete;
    CRepaintHold& operator=(const CRepaintHold&) = delete;

private:
    // What runs under the hold may delete the widget, such as a queued call that closes the list's window.
    const QPointer<QWidget> held;
    const bool wasHeld;
};
} // namespace

CVrixListCtrl::CVrixListCtrl(QWidget* parent) : QTreeView(parent)
{
    // Makes the tree look like a flat table. Uniform row heights let the view measure one row for
    // the whole list, so rows must not differ in height.
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setItemsExpandable(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideRight);
    header()->setSectionsMovable(true);
    header()->setStretchLastSection(false);
    header()->setSortIndicatorShown(false);
    header()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header(), &QHeaderView::sectionMoved, this, &CVrixListCtrl::OnSectionMoved);
    // Without rows the column takes the size its heading asks for, even if a fixed width is set.
    // With rows, a width of 200 gives 200 and -1 fits the contents.
    connect(header(), &QHeaderView::sectionHandleDoubleClicked, this,
            [this](int column)
            {
                if (listModel->GetRowCount() == 0)
                    header()->resizeSection(column, header()->sectionSizeHint(column));
                else if (dividerDoubleClickWidth == -1)
                    resizeColumnToContents(column);
                else
                    header()->resizeSection(column, dividerDoubleClickWidth);
            });
    connect(header(), &QHeaderView::customContextMenuRequested, this,
            [this](const QPoint&)
            {
                // The command number is taken out of the menu and the menu deleted before the
                // command is sent, so no handler runs while it still exists. A result of 0 sends
                // nothing.
                CTitleMenu* menu = CreateHeaderMenu();
                const int command = menu->TrackPopupMenu(QCursor::pos());
                delete menu;
                if (command != 0)
                    SendCommand(command);
            });
    // From here on listModel is set; the other methods use it without a null test.
    SetListModel(new CVrixListModel(this));
    setItemDelegate(new CVrixListItemDelegate(*this));
    ApplySkinColors();
}

CVrixListCtrl::~CVrixListCtrl()
{
    // Runs while the header and a model owned by the list still exist, as child objects are
    // deleted only after this body.
    StoreSettings();
}

// Takes a snapshot of the view for comparison. Rows are told apart by their item parameter, not by
// their text, so a row whose object stays the same counts as unchanged here. An empty list leaves
// first at -1 and rows empty.
CVrixListCtrl::SRowsInView CVrixListCtrl::RowsInView() const
{
    SRowsInView inView;
    inView.horizontal = horizontalScrollBar()->value();
    inView.size = viewport()->size();
    const QModelIndex top = indexAt(QPoint(0, 0));
    if (!top.isValid())
        return inView;
    inView.first = top.row();
    const QModelIndex bottom = indexAt(QPoint(0, viewport()->height() - 1));
    // One row below the last visible one is included, capped at the end of the list. With 100 rows
    // and 10 to 29 in view, rows 10 to 30 are taken; if blank space shows at the bottom, last is
    // 99.
    const int last = std::min(bottom.isValid() ? bottom.row() + 1 : listModel->GetRowCount() - 1,
                              listModel->GetRowCount() - 1);
    for (int row = inView.first; row <= last; ++row)
        inView.rows.push_back(listModel->GetItemParam(row));
    return inView;
}

void CVrixListCtrl::doItemsLayout()
{
    // The header is laid out with the rows; it is painted again only when its sections no longer stand as they did.
    const auto sections = [this] { return std::tuple(header()->count(), header()->length(), header()->offset()); };
    const auto sectionsBefore = sections();
    {
        // The base layout marks the whole viewport for repainting; under the hold that request is
        // dropped, and the comparisons below decide what is really painted.
        const CRepaintHold rows(*viewport());
        const CRepaintHold headings(*header()->viewport());
        QTreeView::doItemsLayout();
    }
    if (sections() != sectionsBefore)
        header()->viewport()->update();
    if (RowsInView() != painted)
        viewport()->update();
}

void CVrixListCtrl::updateGeometries()
{
    LayOutScrollBars([this] { QTreeView::updateGeometries(); });
}

bool CVrixListCtrl::event(QEvent* event)
{
    // A change of a bar's range lays the bars out again through a queued call.
    if (event->type() != QEvent::MetaCall)
        return QTreeView::event(event);
    bool handled = false;
    // Calls queued to this list, such as those of PostCommand, arrive as MetaCall too and so also
    // run inside this hold.
    LayOutScrollBars([&] { handled = QTreeView::event(event); });
    return handled;
}

void CVrixListCtrl::LayOutScrollBars(const std::function<void()>& layOut)
{
    // The view raises the frame of each scroll bar whenever it lays them out; with both bars shown each raise puts
    // one frame over the other and paints it, and the list's border beneath it, again. A frame is painted again
    // only when it moved, appeared or vanished; the bars themselves still paint when their range, page or value
    // changes.
    const QPointer<QWidget> frames[] = {horizontalScrollBar()->parentWidget(), verticalScrollBar()->parentWidget()};
    const auto standing = [](const QWidget& frame) { return std::pair(frame.isVisible(), frame.geometry()); };
    const std::pair<bool, QRect> before[] = {standing(*frames[0]), standing(*frames[1])};
    {
        const CRepaintHold acrossHeld(*frames[0]);
        const CRepaintHold downHeld(*frames[1]);
        layOut();
    }
    for (size_t i = 0; i < std::size(frames); ++i)
        if (frames[i] && standing(*frames[i]) != before[i])
            frames[i]->update();
}

void CVrixListCtrl::paintEvent(QPaintEvent* event)
{
    QTreeView::paintEvent(event);
    // This is the state doItemsLayout compares the next layout with, so it is taken after the rows
    // were drawn.
    painted = RowsInView();
}

// Replaces the model and starts an empty column table of the model's size, so earlier widths and
// hidden flags are forgotten. The model must not be null.
void CVrixListCtrl::SetListModel(CVrixListModel* model)
{
    // Only a model that is a child of this list is deleted; one owned elsewhere is left alone, and
    // passing the current model again keeps it. Deletion is deferred because the view still refers
    // to the old model until setModel below.
    if (listModel && listModel->QObject::parent() == this && listModel != model)
        listModel->deleteLater();
    listModel = model;
    setModel(model);
    columnTable.assign(size_t(model->columnCount()), SColumn{});
}

void CVrixListCtrl::SetFindFlags(bool enabled, bool allColumns)
{
    findEnabled = enabled;
    findAllColumns = allColumns;
}

// Appends whatever index the caller gives; the returned number is the real column. Call it before
// LoadSettings, since each insertion shows hidden columns again and refills the table.
int CVrixListCtrl::InsertColumn(int, const QString& heading, Qt::Alignment alignment, int width, bool hiddenByDefault,
                                const char* usualValue)
{
    // A new column shows every column first, so the table starts again from what the header shows.
    for (int c = 0; c < int(columnTable.size()); ++c)
        RevealColumn(c);
    const int column = listModel->AddColumn(heading, alignment);
    columnTable.assign(size_t(column + 1), SColumn{});
    // A usual value measuring 70 pixels asks for 86, so a given width of 60 grows to 86 while one
    // of 100 stays.
    const int valueWidth = usualValue ? fontMetrics().horizontalAdvance(QLatin1String(usualValue)) + 16 : 0;
    header()->resizeSection(column, std::max(width, valueWidth));
    for (int c = 0; c < int(columnTable.size()); ++c)
        columnTable[size_t(c)].width = header()->sectionSize(c);
    // Only noted here; LoadSettings hides the column if no hidden flag is stored for it.
    if (hiddenByDefault)
        defaultHidden.push_back(column);
    return column;
}

// Restores sort state, widths, order and hidden flags, in that order. It changes only the sort
// fields and the model's history; the arrow appears on the header when UpdateSortArrow is called.
void CVrixListCtrl::LoadSettings()
{
    if (layoutName.isEmpty())
        return;
    CIni ini(CPreferenceStore::GetConfigFile(), LAYOUT_SECTION);
    int history[CVrixListModel::MAX_SORT_HISTORY] = {};
    ini.SerializeIntArray(true, layoutName + QStringLiteral("SortHistory"), CVrixListModel::MAX_SORT_HISTORY, 0,
                          history);
    std::vector<int> keys;
    // Columns are stored one higher so that 0 can end the list: stored 3, 1, 0 gives the keys 2
    // and 0.
    for (int value : history)
    {
        if (value <= 0)
            break;
        keys.push_back(value - 1);
    }
    sortColumn = ini.GetInt(layoutName + QStringLiteral("TableSortItem"), 0);
    sortArrowBitmap = ArrowBitmapOf(ini.GetInt(layoutName + QStringLiteral("TableSortAscending"), 1));
    // Without a stored history the sort column alone becomes the history.
    if (keys.empty())
        keys.push_back(sortColumn);
    listModel->SetSortHistory(std::move(keys));

    const int count = int(columnTable.size());
    // The defaults mark missing entries: a width of 0 is below the accepted minimum of 2, and a
    // hidden value of -1 differs from a stored 0, which means shown.
    std::vector<int> widths(size_t(count), 0), hidden(size_t(count), -1), orders(size_t(count), 0);
    ini.SerializeIntArray(true, layoutName + QStringLiteral("ColumnWidths"), count, 0, widths.data());
    ini.SerializeIntArray(true, layoutName + QStringLiteral("ColumnHidden"), count, -1, hidden.data());
    ini.SerializeIntArray(true, layoutName + QStringLiteral("ColumnOrders"), count, 0, orders.data());

    for (int c = 0; c < count; ++c)
    {
        // Without a stored width a column starts wide enough for its heading.
        const int width = widths[size_t(c)] >= 2 ? widths[size_t(c)]
                                                 : std::max(columnTable[size_t(c)].width,
                                                            HeadingWidth(*header(), listModel->GetHeading(c),
                                                                         c == sortColumn));
        if (width != columnTable[size_t(c)].width || widths[size_t(c)] >= 2)
        {
            header()->resizeSection(c, width);
            columnTable[size_t(c)].width = width;
        }
    }
    // Only a permutation that keeps column 0 first is an order; anything else would name a column twice.
    std::vector<int> sorted = orders;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> identity(static_cast<size_t>(count));
    std::iota(identity.begin(), identity.end(), 0);
    // With three columns, 0, 2, 1 is accepted, while 0, 1, 1 and 1, 0, 2 fall back to 0, 1, 2. So
    // does 0, 0, 0, the result when nothing is stored.
    if (sorted != identity || (count > 0 && orders[0] != 0))
        orders = identity;
    // Filling positions from the left never disturbs those already done, as the wanted column
    // stands at or right of the current position. For 0, 2, 1, column 2 moves to position 1 and
    // pushes column 1 to position 2. The flag keeps OnSectionMoved from answering these moves.
    movingSection = true;
    for (int position = 0; position < count; ++position)
        header()->moveSection(header()->visualIndex(orders[size_t(position)]), position);
    movingSection = false;

    // Hiding comes last so that ConcealColumn remembers the restored width. A stored 0 keeps a
    // column visible even if it is hidden by default.
    for (int c = 1; c < count; ++c)
    {
        const int value = hidden[size_t(c)];
        if (value > 0 ||
            (value == -1 && std::find(defaultHidden.begin(), defaultHidden.end(), c) != defaultHidden.end()))
            ConcealColumn(c);
    }
}

void CVrixListCtrl::StoreSettings()
{
    // Nothing is written without a layout name, or when the header and the table disagree on the
    // number of columns, as the arrays below would then describe the wrong ones.
    if (layoutName.isEmpty() || header()->count() != int(columnTable.size()))
        return;
    CIni ini(CPreferenceStore::GetConfigFile(), LAYOUT_SECTION);
    ini.BeginBatch();
    std::vector<int> history = listModel->GetSortHistory();
    if (!history.empty())
    {
        // Works on a copy, so the model's own history keeps its zero-based columns. The shift is
        // undone in LoadSettings.
        for (int& key : history)
            ++key;
        ini.SerializeIntArray(false, layoutName + QStringLiteral("SortHistory"), int(history.size()), 0,
                              history.data());
    }
    ini.WriteInt(layoutName + QStringLiteral("TableSortItem"), sortColumn);
    ini.WriteInt(layoutName + QStringLiteral("TableSortAscending"), ArrowKindOf(sortArrowBitmap));
    const int count = int(columnTable.size());
    std::vector<int> widths(static_cast<size_t>(count)), hidden(widths), orders(widths);
    for (int c = 0; c < count; ++c)
    {
        // For a hidden column this is the remembered width, because the header reports 0 for a
        // hidden section.
        widths[size_t(c)] = GetColumnWidth(c);
        hidden[size_t(c)] = c != 0 && IsColumnHidden(c) ? 1 : 0;
        // A hidden column keeps its place in the header's order, so the order is that of all columns shown.
        orders[size_t(c)] = header()->logicalIndex(c);
    }
    ini.SerializeIntArray(false, layoutName + QStringLiteral("ColumnWidths"), count, 0, widths.data());
    ini.SerializeIntArray(false, layoutName + QStringLiteral("ColumnHidden"), count, 0, hidden.data());
    ini.SerializeIntArray(false, layoutName + QStringLiteral("ColumnOrders"), count, 0, orders.data());
    ini.EndBatch();
}

void CVrixListCtrl::ConcealColumn(int column)
{
    if (column < 1 || column >= header()->count() || IsColumnHidden(column))
        return;
    // The width must be read before hiding, when the section still has one. For the same reason a
    // column already hidden is refused above: a second call would overwrite the remembered width
    // with 0.
    columnTable[size_t(column)].width = header()->sectionSize(column);
    columnTable[size_t(column)].hidden = true;
    header()->hideSection(column);
}

void CVrixListCtrl::RevealColumn(int column)
{
    if (column < 1 || column >= header()->count() || !IsColumnHidden(column))
        return;
    // Puts back the width ConcealColumn remembered, after the section is visible again.
    columnTable[size_t(column)].hidden = false;
    header()->showSection(column);
    header()->resizeSection(column, columnTable[size_t(column)].width);
}

bool CVrixListCtrl::IsColumnHidden(int column) const
{
    // Answers from the table, not the header; a column outside the table counts as shown.
    return column >= 0 && column < int(columnTable.size()) && columnTable[size_t(column)].hidden;
}

int CVrixListCtrl::GetColumnWidth(int column) const
{
    if (column < 0 || column >= int(columnTable.size()))
        return 0;
    return IsColumnHidden(column) ? columnTable[size_t(column)].width : header()->sectionSize(column);
}

std::pair<int, Qt::Alignment> CVrixListCtrl::GetColumnWidthAndAlignment(int column) const
{
    if (column < 0 || column >= int(columnTable.size()))
        return {0, Qt::AlignLeft};
    return {GetColumnWidth(column), listModel->GetAlignment(column)};
}

void CVrixListCtrl::ToggleColumn(int column)
{
    if (IsColumnHidden(column))
        RevealColumn(column);
    else
        ConcealColumn(column);
}

// Keeps column 0 in first place by moving the section straight back. If column 3 is dropped at
// position 0, moving position 0 to 3 restores the old order. moveSection emits this signal again,
// so the flag stops the undo from being undone.
void CVrixListCtrl::OnSectionMoved(int logical, int oldVisual, int newVisual)
{
    if (movingSection)
        return;
    if (logical == 0 || newVisual == 0)
    {
        movingSection = true;
        header()->moveSection(newVisual, oldVisual);
        movingSection = false;
    }
}

void CVrixListCtrl::SetSortArrowBitmap(int column, int bitmapId)
{
    sortColumn = column;
    // A negative column takes the arrow away but keeps the last bitmap id.
    if (column < 0)
    {
        header()->setSortIndicatorShown(false);
        return;
    }
    // The header can show only two directions, so the alternative arrows look like the plain ones;
    // the exact id stays in sortArrowBitmap and is what gets stored.
    sortArrowBitmap = bitmapId;
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(column, IsSortAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CVrixListCtrl::SetSortArrow(int column, bool ascending)
{
    SetSortArrowBitmap(column, ascending ? ARROW_ASCENDING : ARROW_DESCENDING);
}

void CVrixListCtrl::UpdateSortArrow()
{
    // Puts the remembered column and arrow on the header, as is needed after LoadSettings.
    SetSortArrowBitmap(sortColumn, sortArrowBitmap);
}

bool CVrixListCtrl::IsSortAscending() const
{
    return sortArrowBitmap == ARROW_ASCENDING || sortArrowBitmap == ARROW_ASCENDING_ALT;
}

int CVrixListCtrl::GetFocusedRow() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

bool CVrixListCtrl::IsRowSelected(int row) const
{
    return selectionModel() && selectionModel()->isRowSelected(row, {});
}

void CVrixListCtrl::SelectSingleRow(int row)
{
    const QModelIndex target = listModel->index(row, 0);
    // Moves the focus and replaces the whole selection in one step.
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(target);
}

void CVrixListCtrl::AutoSelectItem()
{
    const int focused = GetFocusedRow();
    if (focused != -1 && !IsRowSelected(focused))
        selectionModel()->select(listModel->index(focused, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void CVrixListCtrl::SetFindText(const QString& text, int column)
{
    findText = text;
    findColumn = column;
}

// Starts next to the focused row if it is also selected, otherwise at row 0. From row 4 it goes on
// at 5 forward or 3 backward; backward from row 0 gives -1 and only beeps.
bool CVrixListCtrl::SearchRows(bool forward, bool reportFailure)
{
    const int focused = GetFocusedRow();
    int row = focused != -1 && IsRowSelected(focused) ? focused + (forward ? 1 : -1) : 0;
    if (row < 0)
    {
        CControlFeedback::Beep();
        return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Qt stacks override cursors, so the guard pairs the one set above with a restore on every way
    // out.
    const auto restoreCursor = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    const int found =
        CListViewSearchDlg::FindRow(row, forward, listModel->GetRowCount(),
                                    [this](int candidate)
                                    {
                                        // An owner's test replaces the text comparison entirely.
                                        if (rowMatch)
                                            return rowMatch(candidate, findColumn, findText);
                                        const QString text = listModel->index(candidate, findColumn).data().toString();
                                        // An empty cell is ruled out first, because contains is
                                        // true for an empty search text.
                                        return !text.isEmpty() && text.contains(findText, Qt::CaseInsensitive);
                                    });
    if (found != -1)
    {
        SelectSingleRow(found);
        setFocus();
        return true;
    }
    if (reportFailure)
        CControlFeedback::Information(this, LoadResourceString(STR_NO_MATCH));
    else
        CControlFeedback::Beep();
    return false;
}

void CVrixListCtrl::ShowFindDialog()
{
    if (listModel->GetRowCount() == 0)
    {
        CControlFeedback::Beep();
        return;
    }
    // The dialog edits copies, so cancelling leaves the previous search in place for F3.
    QString text = findText;
    int column = findColumn;
    if (!CListViewSearchDlg::Ask(this, text, column, findAllColumns))
        return;
    SetFindText(text, column);
    findForward = true;
    SearchRows(true, true);
}

// Derives the selection and frame shades from three base colours. For a background channel of 255
// and a highlight of 0: active selection 191, inactive 223, glow 170, focus frame 128.
CVrixListCtrl::SListColours CVrixListCtrl::DeriveColours(const QColor& background, const QColor& text,
                                                         const QColor& highlight)
{
    SListColours derived;
    derived.background = background;
    derived.text = text;
    derived.selectedActive = Mix(background, 3, highlight, 1, 2);
    derived.selectedInactive = Mix(background, 7, highlight, 1, 4);
    derived.glow = Mix(background, 2, highlight, 1, 2);
    derived.focusFrameSelected = highlight;
    derived.focusFrame = Mix(background, 1, highlight, 1, 1);
    derived.selectedText = text;
    return derived;
}

void CVrixListCtrl::ApplySkinColors()
{
    // Starts from the application's palette rather than the list's own, so applying the skin again
    // does not build on highlight shades mixed earlier.
    const QPalette system = QApplication::palette();
    const QString prefix = skinKeyPrefix.isEmpty() ? QStringLiteral("DefLv") : skinKeyPrefix;
    // The list's own key and the shared DefLv key are both handed over; the palette colour is used
    // when neither yields a value.
    const auto skinned = [&](const QString& suffix, const QColor& fallback)
    { return ControlSkin::LoadColour(prefix + suffix, QStringLiteral("DefLv") + suffix).value_or(fallback); };
    colours = DeriveColours(skinned(QStringLiteral("Bk"), system.color(QPalette::Base)),
                            skinned(QStringLiteral("Fg"), system.color(QPalette::Text)),
                            skinned(QStringLiteral("Hl"), system.color(QPalette::Highlight)));
    QPalette own = palette();
    own.setColor(QPalette::Base, colours.background);
    own.setColor(QPalette::Text, colours.text);
    own.setColor(QPalette::Active, QPalette::Highlight, colours.selectedActive);
    own.setColor(QPalette::Inactive, QPalette::Highlight, colours.selectedInactive);
    own.setColor(QPalette::HighlightedText, colours.selectedText);
    setPalette(own);
}

// Builds entries whose command is MP_TOGGLE_COLUMN plus the column, so column 2 gets 4877. Column
// 0 has no entry. The caller deletes the menu.
CTitleMenu* CVrixListCtrl::CreateHeaderMenu()
{
    auto* menu = new CTitleMenu(this);
    for (int c = 1; c < int(columnTable.size()); ++c)
    {
        const QString heading = listModel->GetHeading(c).left(255);
        QAction* entry = menu->AppendMenu(IsColumnHidden(c) ? CTitleMenu::MF_STRING : CTitleMenu::MF_CHECKED,
                                          MP_TOGGLE_COLUMN + c, CTitleMenu::PlainText(heading));
        entry->setCheckable(true);
    }
    return menu;
}

void CVrixListCtrl::SendCommand(int commandId)
{
    if (commandId == MP_RESORT_ROW)
        return;
    // With five columns, 4876 to 4879 toggle columns 1 to 4 and never reach the owner; 4875 itself
    // is passed on like any other command.
    if (commandId > MP_TOGGLE_COLUMN && commandId < MP_TOGGLE_COLUMN + int(columnTable.size()))
    {
        ToggleColumn(commandId - MP_TOGGLE_COLUMN);
        return;
    }
    // The signal is emitted only if the override did not handle the command, so a command is not
    // acted on twice.
    if (!OnCommand(commandId))
        Q_EMIT CommandIssued(commandId);
}

void CVrixListCtrl::PostCommand(int commandId)
{
    // With this as context, the queued call is dropped if the list is destroyed before it runs.
    QMetaObject::invokeMethod(
        this, [this, commandId] { SendCommand(commandId); }, Qt::QueuedConnection);
}

bool CVrixListCtrl::OnCommand(int)
{
    return false;
}

void CVrixListCtrl::keyPressEvent(QKeyEvent* event)
{
    // The keypad flag is removed so that the keypad's Enter counts as plain. The comparisons are
    // exact: Ctrl+Shift+C is not a copy.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool control = modifiers == Qt::ControlModifier;
    const bool plain = modifiers == Qt::NoModifier;
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::AltModifier)
        PostCommand(MPG_ALTENTER);
    else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && plain)
        SendCommand(MP_ENTER);
    else if (key == Qt::Key_Delete && plain)
        PostCommand(MP_REMOVE);
    else if (key == Qt::Key_F2 && plain)
        PostCommand(MPG_F2);
    else if (control && key == Qt::Key_C)
        SendCommand(MP_COPYSELECTED);
    else if (control && key == Qt::Key_V)
        SendCommand(MP_PASTE);
    else if (control && key == Qt::Key_X)
        SendCommand(MP_CUT);
    else if (control && key == Qt::Key_A)
        selectAll();
    else if (control && key == Qt::Key_Plus && (event->modifiers() & Qt::KeypadModifier))
        ; // would size every column to its contents, which the layout keeps instead
    else if (control && key == Qt::Key_F)
    {
        // With find switched off the key is still consumed and does nothing.
        if (findEnabled)
            ShowFindDialog();
    }
    else if (key == Qt::Key_F3 && (plain || modifiers == Qt::ShiftModifier))
    {
        if (!findEnabled)
            return;
        // Shift+F3 searches against the remembered direction; a failed repeat beeps instead of
        // showing the message.
        if (listModel->GetRowCount() == 0)
            CControlFeedback::Beep();
        else
            SearchRows(plain ? findForward : !findForward, false);
    }
    else
    {
        // Other keys, such as the arrows, go to the base view, which decides itself whether to
        // accept them.
        QTreeView::keyPressEvent(event);
        return;
    }
    event->accept();
}
