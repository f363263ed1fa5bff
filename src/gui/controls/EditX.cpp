#include "gui/controls/EditX.h"

#include <QApplication>
#include <QMouseEvent>

CEditX::CEditX(QWidget* parent) : QLineEdit(parent) {}

int CEditX::TripleClickInterval()
{
    // Read at each click, so that a changed system setting counts at once.
    const int half = QApplication::doubleClickInterval() / 2;
    return half + half / 10;
}

void CEditX::mouseDoubleClickEvent(QMouseEvent* event)
{
    QLineEdit::mouseDoubleClickEvent(event);
    lastDoubleClick = event->timestamp();
    doubleClicked = true;
}

void CEditX::mousePressEvent(QMouseEvent* event)
{
    if (doubleClicked && event->button() == Qt::LeftButton &&
        event->timestamp() - lastDoubleClick <= uint64_t(TripleClickInterval()))
    {
        selectAll();
        event->accept();
        return;
    }
    const bool wasTripleClick = doubleClicked;
    doubleClicked = false;
    QLineEdit::mousePressEvent(event);
    // The edit's own triple click waits the whole double-click time; past the shorter interval a click is a click.
    if (wasTripleClick && event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ShiftModifier) &&
        hasSelectedText())
        setCursorPosition(cursorPositionAt(event->position().toPoint()));
}
