#include "gui/controls/ListCtrlX.h"
#include "core/settings/Ini.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/dialogs/ListViewSearchDlg.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

#include <algorithm>

namespace
{
constexpr int MAX_CELL_TEXT = 511;
const QString NO_MATCH = QStringLiteral("No matching entry found.");

QString Pad(const QString& text, int width)
{
    return text.leftJustified(width, QLatin1Char(' '));
}
} // namespace

CListCtrlX::CListCtrlX(QWidget* parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    header()->setSectionsMovable(true);
    header()->setStretchLastSection(false);
}

void CListCtrlX::SetGridLines(bool shown)
{
    gridLines = shown;
    viewport()->update();
}

QColor CListCtrlX::GridColour(const QPalette& palette)
{
    return palette.color(QPalette::Midlight);
}

void CListCtrlX::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QTreeWidget::drawRow(painter, option, index);
    if (!gridLines)
        return;
    painter->save();
    painter->setPen(GridColour(palette()));
    const QRect row = option.rect;
    painter->drawLine(row.left(), row.bottom(), row.right(), row.bottom());
    for (int section = 0; section < header()->count(); ++section)
        if (!header()->isSectionHidden(section))
        {
            const int right = header()->sectionViewportPosition(section) + header()->sectionSize(section) - 1;
            painter->drawLine(right, row.top(), right, row.bottom());
        }
    painter->restore();
}

void CListCtrlX::SetProfile(const QString& profileSection, const QString& prefix)
{
    section = profileSection;
    keyPrefix = prefix;
}

void CListCtrlX::InsertListColumns(std::vector<ListColumnDef>& table)
{
    setColumnCount(int(table.size()));
    QStringList headings;
    for (ListColumnDef& column : table)
    {
        const QString heading =
            column.headingStringId != 0 ? LoadResourceString(column.headingStringId) : column.defaultHeading;
        headings.append(heading);
        if (column.width == -1)
        {
            const QFontMetrics metrics = fontMetrics();
            column.width = column.sampleText.isEmpty() ? 0
                                                       : std::max(metrics.horizontalAdvance(heading) + 30,
                                                                  metrics.horizontalAdvance(column.sampleText)) +
                                                             12 + (column.format & Qt::AlignRight ? 4 : 0);
        }
    }
    setHeaderLabels(headings);
    for (const ListColumnDef& column : table)
        headerItem()->setTextAlignment(column.columnId, column.format | Qt::AlignVCenter);
    ApplyListColumnWidths(table);
}

void CListCtrlX::ApplyListColumnWidths(const std::vector<ListColumnDef>& table)
{
    for (const ListColumnDef& column : table)
        header()->resizeSection(column.columnId, std::max(0, column.width));
}

void CListCtrlX::ApplyListColumnOrder(const std::vector<ListColumnDef>& table)
{
    const int count = int(table.size());
    for (int position = 0; position < count; ++position)
    {
        int column = position;
        for (const ListColumnDef& def : table)
            if (def.order == position)
            {
                column = def.columnId;
                break;
            }
        if (column >= 0 && column < count)
            header()->moveSection(header()->visualIndex(column), position);
    }
}

void CListCtrlX::RestoreListLayout(const QString& profileSection, std::vector<ListColumnDef>& table)
{
    CIni ini(CPreferenceStore::GetConfigFile(), profileSection);
    for (ListColumnDef& column : table)
    {
        const int value = ini.GetInt(keyPrefix + column.defaultHeading, -1);
        if (value == -1)
            continue;
        column.width = int16_t(value & 0xFFFF);
        column.order = value < 0 ? 0 : value >> 16;
    }
    const int stored = ini.GetInt(keyPrefix + QStringLiteral("_SortColumn"), -1);
    const int column = int16_t(stored & 0xFFFF);
    sortColumn = column < 0 || column >= int(table.size()) ? -1 : column;
    if (sortColumn != -1)
        if (const int direction = (stored >> 16) & 0xFFFF; direction == 0 || direction == 1)
            table[size_t(sortColumn)].currentSortDirection = direction;
    for (ListColumnDef& def : table)
        if (def.currentSortDirection == 2)
            def.currentSortDirection = def.defaultSortDirection == 2 ? 1 : def.defaultSortDirection;
}

void CListCtrlX::StoreListLayout(const QString& profileSection, const std::vector<ListColumnDef>& table)
{
    CIni ini(CPreferenceStore::GetConfigFile(), profileSection);
    ini.BeginBatch();
    for (const ListColumnDef& column : table)
    {
        const int width = header()->sectionSize(column.columnId);
        const int order = header()->visualIndex(column.columnId);
        if (width != column.width || order != column.order)
            ini.WriteInt(keyPrefix + column.defaultHeading, (order << 16) | (width & 0xFFFF));
    }
    const int direction =
        sortColumn >= 0 && sortColumn < int(table.size()) ? table[size_t(sortColumn)].currentSortDirection : 0;
    ini.WriteInt(keyPrefix + QStringLiteral("_SortColumn"), (direction << 16) | (sortColumn & 0xFFFF));
    ini.EndBatch();
}

void CListCtrlX::SetSortArrow(int column, int direction)
{
    sortColumn = column;
    header()->setSortIndicatorShown(column >= 0);
    if (column >= 0)
        header()->setSortIndicator(column, direction == 1 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CListCtrlX::UpdateSortArrow(const std::vector<ListColumnDef>& table)
{
    if (sortColumn >= 0 && sortColumn < int(table.size()))
        SetSortArrow(sortColumn, table[size_t(sortColumn)].currentSortDirection);
    else
        SetSortArrow(-1, 0);
}

void CListCtrlX::UpdateSortOrder(int clickedColumn, std::vector<ListColumnDef>& table)
{
    if (clickedColumn < 0 || clickedColumn >= int(table.size()))
        return;
    ListColumnDef& column = table[size_t(clickedColumn)];
    if (clickedColumn == sortColumn)
        column.currentSortDirection = column.currentSortDirection == 1 ? 0 : 1;
    else
    {
        sortColumn = clickedColumn;
        column.currentSortDirection = column.defaultSortDirection == 2 ? 1 : column.defaultSortDirection;
    }
    UpdateSortArrow(table);
}

QString CListCtrlX::GetCopyText() const
{
    struct SColumn
    {
        int index = 0;
        int width = 0;
    };
    std::vector<SColumn> columns;
    for (int position = 0; position < header()->count(); ++position)
    {
        const int index = header()->logicalIndex(position);
        if (header()->isSectionHidden(index) || header()->sectionSize(index) <= 0)
            continue;
        int width = int(headerItem()->text(index).size());
        for (int row = 0; row < topLevelItemCount(); ++row)
            width = std::max(width, int(topLevelItem(row)->text(index).left(MAX_CELL_TEXT).size()));
        if (width > 0)
            columns.push_back({index, width});
    }
    QString heading;
    for (const SColumn& column : columns)
        heading += Pad(headerItem()->text(column.index), column.width + 2);
    QString text =
        heading + QStringLiteral("\r\n") + QString(heading.size(), QLatin1Char('-')) + QStringLiteral("\r\n");
    for (int row = 0; row < topLevelItemCount(); ++row)
    {
        for (const SColumn& column : columns)
            text += Pad(topLevelItem(row)->text(column.index).left(MAX_CELL_TEXT), column.width + 2);
        text += QStringLiteral("\r\n");
    }
    return text;
}

void CListCtrlX::SetFindText(const QString& text, int column)
{
    findText = text;
    findColumn = column;
}

bool CListCtrlX::Matches(QTreeWidgetItem* row) const
{
    if (match)
        return match(row, findColumn, findText);
    const QString text = row->text(findColumn);
    return !text.isEmpty() && text.contains(findText, Qt::CaseInsensitive);
}

bool CListCtrlX::FindNext(bool forward, bool reportFailure)
{
    QTreeWidgetItem* current = currentItem();
    int row = current && current->isSelected() ? indexOfTopLevelItem(current) + (forward ? 1 : -1) : 0;
    const int found = CListViewSearchDlg::FindRow(row, forward, topLevelItemCount(),
                                                  [this](int candidate) { return Matches(topLevelItem(candidate)); });
    if (QTreeWidgetItem* item = topLevelItem(found))
    {
        clearSelection();
        setCurrentItem(item);
        item->setSelected(true);
        scrollToItem(item);
        setFocus();
        return true;
    }
    if (reportFailure)
        CControlFeedback::Information(this, NO_MATCH);
    else
        CControlFeedback::Beep();
    return false;
}

void CListCtrlX::ShowFindDialog()
{
    QString text = findText;
    int column = findColumn;
    if (!CListViewSearchDlg::Ask(this, text, column, true))
        return;
    SetFindText(text, column);
    findForward = true;
    FindNext(true, true);
}

void CListCtrlX::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (key == Qt::Key_Space && !(modifiers & Qt::ControlModifier))
    {
        // Every selected row ends as the focused one: the others take the opposite of its state before it flips.
        QTreeWidgetItem* focused = currentItem();
        if (focused && focused->isSelected() && (focused->flags() & Qt::ItemIsUserCheckable))
        {
            const Qt::CheckState next = focused->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked;
            for (QTreeWidgetItem* item : selectedItems())
                item->setCheckState(0, next);
            event->accept();
            return;
        }
    }
    else if (modifiers == Qt::ControlModifier && key == Qt::Key_A)
    {
        if (selectionMode() != QAbstractItemView::SingleSelection)
            selectAll();
        event->accept();
        return;
    }
    else if (modifiers == Qt::ControlModifier && key == Qt::Key_F)
    {
        ShowFindDialog();
        event->accept();
        return;
    }
    else if (modifiers == Qt::ControlModifier && key == Qt::Key_C)
    {
        if (topLevelItemCount() > 0)
            CControlFeedback::CopyText(GetCopyText());
        event->accept();
        return;
    }
    else if (key == Qt::Key_F3 && (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier))
    {
        FindNext(modifiers == Qt::NoModifier ? findForward : !findForward, false);
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void CListCtrlX::focusInEvent(QFocusEvent* event)
{
    QTreeWidget::focusInEvent(event);
    if (topLevelItemCount() == 0 || (currentItem() && currentItem()->isSelected()))
        return;
    const QList<QTreeWidgetItem*> selected = selectedItems();
    QTreeWidgetItem* first = selected.isEmpty() ? topLevelItem(0) : selected.front();
    setCurrentItem(first);
    first->setSelected(true);
}

void CListCtrlX::contextMenuEvent(QContextMenuEvent* event)
{
    if (!contextMenu)
    {
        QTreeWidget::contextMenuEvent(event);
        return;
    }
    QPoint position = event->pos();
    if (event->reason() == QContextMenuEvent::Keyboard)
    {
        QTreeWidgetItem* focused = currentItem();
        position = focused && focused->isSelected()
                       ? QPoint(header()->sectionSize(0) / 2, visualItemRect(focused).center().y())
                       : QPoint(16, 32);
        position = viewport()->mapToGlobal(position);
    }
    else
        position = event->globalPos();
    contextMenu->exec(position);
}
