/*
 * Replaces the tab bar's painting with push buttons drawn by the current style, while tab layout
 * and selection remain those of QTabBar.
 */
#include "gui/controls/ButtonsTabCtrl.h"

#include <QCursor>
#include <QStyleOptionButton>
#include <QStylePainter>

CButtonsTabCtrl::CButtonsTabCtrl(QWidget* parent) : QTabBar(parent)
{
    setDrawBase(false);
    setMouseTracking(true);
}

void CButtonsTabCtrl::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    // The hover state is not stored but worked out from the cursor position at each paint.
    const QPoint mouse = mapFromGlobal(QCursor::pos());
    for (int index = 0; index < count(); ++index)
    {
        QStyleOptionButton option;
        option.initFrom(this);
        // Trimming a pixel at each side leaves a two-pixel gap between neighbouring buttons.
        option.rect = tabRect(index).adjusted(1, 2, -1, 0);
        option.text = tabText(index);
        option.icon = tabIcon(index);
        option.iconSize = iconSize();
        option.state = QStyle::State_Enabled | QStyle::State_Raised;
        // The selected tab swaps raised for sunken, so the two states never occur together.
        if (index == currentIndex())
            option.state = (option.state & ~QStyle::State_Raised) | QStyle::State_Sunken | QStyle::State_On;
        if (option.rect.contains(mouse))
            option.state |= QStyle::State_MouseOver;
        painter.drawControl(QStyle::CE_PushButton, option);
    }
}
