#include "gui/controls/EditableListCtrl.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>

namespace
{
constexpr int READ_ONLY_ROLE = Qt::UserRole + 1;
constexpr int MAX_EDIT_CHARS = 255;
} // namespace

CEditableListCtrl::CEditableListCtrl(QWidget* parent) : QTableWidget(0, 2, parent)
{
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    edit = new QLineEdit(viewport());
    // Not in the Tab chain: Tab walks the cells, and past the ends leaves the list.
    edit->setFocusPolicy(Qt::ClickFocus);
    edit->hide();
    edit->installEventFilter(this);
    // Scrolling stores what is typed, then the edit follows its cell.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this]
            {
                const bool editing = edit->isVisible();
                StopEdit();
                if (editing)
                    StartEdit();
            });
    // A column that changes its width takes the edit along.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this]
            {
                if (edit->isVisible() && editedRow >= 0)
                    edit->setGeometry(visualRect(model()->index(editedRow, 1)));
            });
}

int CEditableListCtrl::AddRow(const QString& label, const QString& value, bool readOnly)
{
    const int row = rowCount();
    insertRow(row);
    auto* labelItem = new QTableWidgetItem(label);
    labelItem->setFlags(Qt::ItemIsEnabled);
    auto* valueItem = new QTableWidgetItem(value);
    valueItem->setFlags(Qt::ItemIsEnabled);
    setItem(row, 0, labelItem);
    setItem(row, 1, valueItem);
    SetReadOnly(row, readOnly);
    return row;
}

void CEditableListCtrl::SetReadOnly(int row, bool readOnly)
{
    for (int column = 0; column < 2; ++column)
        if (QTableWidgetItem* cell = item(row, column))
        {
            cell->setData(READ_ONLY_ROLE, readOnly);
            cell->setForeground(readOnly ? QBrush(QColor(128, 128, 128)) : QBrush());
        }
}

bool CEditableListCtrl::IsReadOnly(int row) const
{
    const QTableWidgetItem* cell = item(row, 0);
    return cell && cell->data(READ_ONLY_ROLE).toBool();
}

QString CEditableListCtrl::GetValue(int row) const
{
    const QTableWidgetItem* cell = item(row, 1);
    return cell ? cell->text() : QString();
}

void CEditableListCtrl::StartEdit()
{
    if (currentRowIndex < 0 || currentRowIndex >= rowCount() || IsReadOnly(currentRowIndex))
    {
        edit->hide();
        return;
    }
    edit->setGeometry(visualRect(model()->index(currentRowIndex, 1)));
    edit->setText(GetValue(currentRowIndex).left(MAX_EDIT_CHARS));
    edit->selectAll();
    edit->show();
    edit->setFocus(Qt::OtherFocusReason);
    editedRow = currentRowIndex;
}

void CEditableListCtrl::CommitEdit()
{
    if (editedRow >= 0 && edit->isVisible())
        if (QTableWidgetItem* cell = item(editedRow, 1))
            cell->setText(edit->text().trimmed());
}

void CEditableListCtrl::StopEdit()
{
    CommitEdit();
    editedRow = -1;
    edit->hide();
}

void CEditableListCtrl::mousePressEvent(QMouseEvent* event)
{
    QTableWidget::mousePressEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || index.column() > 1)
        return;
    StopEdit();
    currentRowIndex = index.row();
    scrollTo(model()->index(currentRowIndex, 1));
    StartEdit();
}

void CEditableListCtrl::focusInEvent(QFocusEvent* event)
{
    QTableWidget::focusInEvent(event);
    if (!edit->isVisible())
        StartEdit();
}

int CEditableListCtrl::NextEditableRow(int from, int step) const
{
    for (int row = from; row >= 0 && row < rowCount(); row += step)
        if (!IsReadOnly(row))
            return row;
    return -1;
}

void CEditableListCtrl::MoveByTab(bool forward)
{
    CommitEdit();
    editedRow = -1;
    const int next = NextEditableRow(currentRowIndex + (forward ? 1 : -1), forward ? 1 : -1);
    if (next >= 0)
    {
        currentRowIndex = next;
        scrollTo(model()->index(currentRowIndex, 1));
        StartEdit();
        return;
    }
    // Past the ends the focus goes to the dialog's next or previous control outside the list; the current row
    // stays the last one that can be edited, where coming back starts again.
    QWidget* other = this;
    do
        other = forward ? other->nextInFocusChain() : other->previousInFocusChain();
    while (
        other && other != this &&
        (isAncestorOf(other) || !(other->focusPolicy() & Qt::TabFocus) || !other->isVisible() || !other->isEnabled()));
    if (other && other != this)
        other->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    edit->hide();
}

bool CEditableListCtrl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit)
    {
        if (event->type() == QEvent::KeyPress)
        {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
            {
                MoveByTab(key == Qt::Key_Tab);
                return true;
            }
        }
        else if (event->type() == QEvent::FocusOut && edit->isVisible())
            StopEdit();
    }
    return QTableWidget::eventFilter(watched, event);
}
