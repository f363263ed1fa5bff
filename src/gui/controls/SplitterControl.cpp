/*
 * Lets the user drag a thin bar and reports how far it went. During the drag only a line on the
 * parent follows the mouse, kept within the set range; the bar itself moves on release, and then
 * Moved carries the distance. The bar resizes no neighbour by itself; the helpers at the end
 * change the geometry of a window passed to them.
 */
#include "gui/controls/SplitterControl.h"

#include <QMouseEvent>

#include <algorithm>

namespace
{
const QColor DRAG_LINE(200, 200, 200);
}

CSplitterControl::CSplitterControl(QWidget* parent) : QWidget(parent) {}

void CSplitterControl::Create(const QRect& rectangle, QWidget* parent)
{
    setParent(parent);
    QRect bar = rectangle;
    // The longer side decides the direction; a square counts as horizontal.
    type = rectangle.width() < rectangle.height() ? SPS_VERTICAL : SPS_HORIZONTAL;
    if (type == SPS_VERTICAL)
        bar.setWidth(THICKNESS);
    else
        bar.setHeight(THICKNESS);
    setGeometry(bar);
    setCursor(type == SPS_VERTICAL ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    // Until SetRange is called the range is this one point, so a drag can't shift the bar.
    minimum = maximum = Centre(bar);
    show();
}

void CSplitterControl::SetRange(int newMinimum, int newMaximum)
{
    minimum = newMinimum;
    maximum = newMaximum;
}

void CSplitterControl::ShowDragLine(int position)
{
    if (!parentWidget())
        return;
    if (!dragLine)
    {
        // Made once and then only hidden and shown again. As a child of the parent it can be drawn
        // away from the bar, and the parent deletes it.
        dragLine = new QWidget(parentWidget());
        dragLine->setAttribute(Qt::WA_TransparentForMouseEvents);
        dragLine->setAutoFillBackground(true);
        QPalette line = dragLine->palette();
        line.setColor(QPalette::Window, DRAG_LINE);
        dragLine->setPalette(line);
    }
    const QRect bar = geometry();
    dragLine->setGeometry(type == SPS_VERTICAL ? QRect(position - 1, bar.top(), 3, bar.height())
                                               : QRect(bar.left(), position - 1, bar.width(), 3));
    dragLine->show();
    dragLine->raise();
}

void CSplitterControl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    pressed = true;
    start = current = Centre(geometry());
    ShowDragLine(current);
}

void CSplitterControl::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressed || !parentWidget())
        return;
    const QPoint inParent = mapToParent(event->position().toPoint());
    // std::clamp needs its limits in order. If the maximum is below the minimum, the minimum wins:
    // 200 and 150 hold the line at 200.
    current = std::clamp(Across(inParent), minimum, std::max(minimum, maximum));
    ShowDragLine(current);
}

void CSplitterControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (pressed)
    {
        pressed = false;
        if (dragLine)
            dragLine->hide();
        QRect bar = geometry();
        if (type == SPS_VERTICAL)
            bar.moveLeft(current - bar.width() / 2);
        else
            bar.moveTop(current - bar.height() / 2);
        setGeometry(bar);
        // A click without a drag emits nothing. A drag from 300 to 340 emits 40, with the bar
        // already in its new place.
        if (const int delta = current - start; delta != 0)
            Q_EMIT Moved(delta);
    }
}

// One edge of the window moves by the delta as the mode says; the opposite edge stays.
void CSplitterControl::MoveEdge(QWidget* window, int delta, int mode)
{
    if (!window || !window->parentWidget())
        return;
    QRect area = window->geometry();
    // In each of the four modes a positive delta enlarges the window, so the left and top edges
    // move back by it: left 100 and width 200 with CW_RIGHTALIGN and 40 become 60 and 240.
    switch (mode)
    {
    case CW_LEFTALIGN:
        area.setRight(area.right() + delta);
        break;
    case CW_RIGHTALIGN:
        area.setLeft(area.left() - delta);
        break;
    case CW_TOPALIGN:
        area.setBottom(area.bottom() + delta);
        break;
    case CW_BOTTOMALIGN:
        area.setTop(area.top() - delta);
        break;
    default:
        break;
    }
    window->setGeometry(area);
}

void CSplitterControl::ChangeWidth(QWidget* window, int delta, int mode)
{
    // A mode for the top or bottom edge is passed on as 0, so that a change of width can't alter
    // the height.
    MoveEdge(window, delta, mode == CW_LEFTALIGN || mode == CW_RIGHTALIGN ? mode : 0);
}

void CSplitterControl::ChangeHeight(QWidget* window, int delta, int mode)
{
    MoveEdge(window, delta, mode == CW_TOPALIGN || mode == CW_BOTTOMALIGN ? mode : 0);
}

void CSplitterControl::ChangePos(QWidget* window, int dx, int dy)
{
    if (!window || !window->parentWidget())
        return;
    // dx counts to the left and dy downwards: 10 and 5 take a window from (100, 50) to (90, 55).
    window->move(window->pos() + QPoint(-dx, dy));
}
