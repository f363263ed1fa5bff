/*
 * Turns left-button input on the tab bar into either a selection or a drag. The press only records
 * its point; a move beyond the drag distance starts the drag, and further moves keep the marker
 * and drop index current. The release selects the tab or, after a drag, emits the request.
 * dragSource and dropIndex keep their values after the drag, because ReorderTab reads them when
 * the owner answers.
 */
#include "gui/controls/TabControl.h"
#include "gui/controls/ControlSkin.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

TabControl::TabControl(QWidget* parent) : QTabBar(parent)
{
    // The bar's own dragging stays off, as it would move tabs without asking the owner.
    setMovable(false);
    setUsesScrollButtons(true);
}

void TabControl::SetItemData(int index, uint32_t colour)
{
    if (index < 0 || index >= count())
        return;
    setTabData(index, colour);
    setTabTextColor(index, colour == 0xFFFFFFFFu ? QColor() : ControlSkin::FromColorRef(colour));
}

void TabControl::mousePressEvent(QMouseEvent* event)
{
    // Selecting waits for the release: a press that turns into a drag must not select the dragged tab.
    if (event->button() != Qt::LeftButton)
    {
        QTabBar::mousePressEvent(event);
        return;
    }
    pressed = true;
    pressPoint = event->position().toPoint();
    event->accept();
}

void TabControl::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (!(event->buttons() & Qt::LeftButton))
    {
        // The left button is no longer held, so the drag ends here without a request.
        pressed = false;
        EndDrag();
        return;
    }
    if (pressed && !dragging)
    {
        const QPoint moved = point - pressPoint;
        // One axis is enough, but the distance must be exceeded: at 10, a move of 10 pixels is
        // still a click and 11 is a drag.
        if (std::abs(moved.x()) <= QApplication::startDragDistance() &&
            std::abs(moved.y()) <= QApplication::startDragDistance())
            return;
        dragging = true;
        dragSource = dropIndex = tabAt(pressPoint);
        dropMarker = {};
    }
    if (!dragging)
        return;
    UpdateDropMarker(point);
    // Past either end the row scrolls by one tab a move, through the bar's own scroll arrows.
    const QList<QToolButton*> arrows = findChildren<QToolButton*>();
    if (arrows.size() == 2)
    {
        QToolButton* arrow = point.x() < 0 ? arrows[0] : point.x() > width() ? arrows[1] : nullptr;
        if (arrow && arrow->isVisible() && arrow->isEnabled())
        {
            // Scrolling shifts the tabs under the marker, so its old place no longer holds; the
            // next move computes a new one.
            dropMarker = {};
            arrow->click();
        }
    }
}

void TabControl::UpdateDropMarker(const QPoint& point)
{
    // The height of the first tab's centre stands in for the pointer's, so a drag that strays
    // above or below the row still hits tabs.
    const int y = count() > 0 ? tabRect(0).center().y() : point.y();
    const int hit = tabAt(QPoint(point.x(), y));
    if (hit == -1)
    {
        // An index equal to count() means behind the last tab and has no rectangle, so it steps
        // back to that tab first.
        if (dropIndex == count())
            dropIndex = count() - 1;
    }
    else
        dropIndex = hit;
    if (dropIndex < 0)
        return;
    const QRect r = tabRect(dropIndex);
    QRect marker(r.left() - 1, r.top(), 4, r.height());
    // The right half of a tab means behind it: for a tab at 100 to 159, x = 130 puts the marker at
    // 159 and raises the index by one.
    if (point.x() >= r.right() + 1 - r.width() / 2)
    {
        marker = QRect(r.right(), r.top(), 4, r.height());
        ++dropIndex;
    }
    if (marker != dropMarker)
    {
        update(dropMarker);
        dropMarker = marker;
        update(dropMarker);
    }
}

void TabControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
    {
        QTabBar::mouseReleaseEvent(event);
        return;
    }
    const bool wasDragging = dragging;
    pressed = false;
    EndDrag();
    if (!wasDragging)
    {
        if (const int index = tabAt(event->position().toPoint()); index != -1)
            setCurrentIndex(index);
        return;
    }
    // A drag begun beside the tabs has source -1 and asks for nothing.
    if (dropIndex != dragSource && dragSource != -1)
        Q_EMIT ReorderRequested(dragSource, dropIndex);
}

void TabControl::EndDrag()
{
    if (!dragging)
        return;
    dragging = false;
    update(dropMarker);
    dropMarker = {};
}

int TabControl::ReorderTab(int from, int to)
{
    if (from == to)
        return 1;
    if (from < 0 || from >= count())
        return -1;
    // The drop index counts positions before the move: behind the source it is one too far.
    const int target = std::clamp(dragSource < dropIndex ? to - 1 : to, 0, count() - 1);
    const int selected = currentIndex();
    const QString text = tabText(from);
    const QIcon icon = tabIcon(from);
    const QVariant itemData = tabData(from);
    const QColor colour = tabTextColor(from);
    {
        // Removing and inserting can change the current tab; listeners must not see those passing
        // states. Only the final setCurrentIndex may report a change.
        const QSignalBlocker quiet(this);
        removeTab(from);
        insertTab(target, icon, text);
        setTabData(target, itemData);
        setTabTextColor(target, colour);
    }
    // The selection follows its tab. Moving tab 1 to 2 with tab 2 selected: the removal makes it
    // 1, and the insertion at 2 lies behind it, so 1 stays.
    int newSelected = selected;
    if (selected == from)
        newSelected = target;
    else
    {
        if (from < selected)
            --newSelected;
        if (target <= newSelected)
            ++newSelected;
    }
    setCurrentIndex(newSelected);
    repaint();
    Q_EMIT TabReordered(target);
    return target;
}

void TabControl::paintEvent(QPaintEvent* event)
{
    QTabBar::paintEvent(event);
    if (!dragging || dropMarker.isEmpty())
        return;
    QPainter painter(this);
    const QColor hotLight = palette().color(QPalette::Link);
    painter.setPen(hotLight);
    painter.setBrush(hotLight);
    // The outline pen adds a pixel to the right and below, hence one less each way.
    painter.drawRect(dropMarker.adjusted(0, 0, -1, -1));
}
