/*
 * Adds close buttons, highlighting and a context menu to a tab bar without ever removing a tab
 * itself. A click on a button, a middle click and the menu entry all end in CloseRequested, and
 * the owner acts on it. Painting and mouse handling share GetCloseButtonRect, so the picture and
 * the clickable area stay together. The menu works through a stored point, from which
 * GetContextMenuTab finds the tab.
 */
#include "gui/controls/ClosableTabCtrl.h"
#include "core/text/Localisation.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/TitleMenu.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace
{
constexpr uint32_t STR_CLOSE = 445;
const QColor HIGHLIGHT_TEXT(192, 0, 0);
} // namespace

CClosableTabCtrl::CClosableTabCtrl(QWidget* parent) : QTabBar(parent)
{
    setDrawBase(true);
    setElideMode(Qt::ElideRight);
    LoadCloseIcons();
}

void CClosableTabCtrl::SetCloseButtons(bool on)
{
    closeButtons = on;
    LoadCloseIcons();
    // The tabs' size hints include the button, so the layout has to be worked out again.
    updateGeometry();
}

void CClosableTabCtrl::LoadCloseIcons()
{
    if (!closeButtons)
        return;
    closeSelected = ControlSkin::LoadIcon(QStringLiteral("CloseTabSelected"));
    closeNormal = ControlSkin::LoadIcon(QStringLiteral("CloseTab"));
    // The style's close icon replaces a missing selected icon, and the selected icon in turn
    // replaces a missing normal one, so this order matters.
    if (closeSelected.isNull())
        closeSelected = style()->standardIcon(QStyle::SP_TitleBarCloseButton);
    if (closeNormal.isNull())
        closeNormal = closeSelected;
    update();
}

void CClosableTabCtrl::SetHighlighted(int index, bool on)
{
    // The text colour itself is the highlight flag, which IsHighlighted reads back; an invalid
    // colour restores the default.
    setTabTextColor(index, on ? HIGHLIGHT_TEXT : QColor());
}

bool CClosableTabCtrl::IsHighlighted(int index) const
{
    return tabTextColor(index) == HIGHLIGHT_TEXT;
}

int CClosableTabCtrl::HitTestTab(const QPoint& point) const
{
    // Each tab is grown by 2 pixels, so neighbours overlap and the lower index wins. With tab 0 on
    // columns 0 to 99 and tab 1 from 100, column 101 still gives tab 0.
    for (int index = 0; index < count(); ++index)
        if (tabRect(index).adjusted(-2, -2, 2, 2).contains(point))
            return index;
    return -1;
}

bool CClosableTabCtrl::SetContextMenuPointToSelection()
{
    if (currentIndex() < 0)
        return false;
    contextMenuPoint = tabRect(currentIndex()).adjusted(-2, -2, 2, 2).center();
    return true;
}

QRect CClosableTabCtrl::GetCloseButtonRect(const QRect& tabRect, int, bool selected) const
{
    QRect button(QPoint(tabRect.right() - 2 - closeSize.width() + 1, tabRect.top() + 2), closeSize);
    // Replaces the top set above, centring the button vertically. Across, a tab ending at column
    // 99 with a 16-pixel button gets columns 82 to 97, or 81 to 96 when selected.
    button.moveTop(tabRect.center().y() - closeSize.height() / 2);
    if (selected)
        button.translate(-1, 0);
    return button;
}

bool CClosableTabCtrl::HasCloseButton(int index) const
{
    return closeButtons && !closeSelected.isNull() && !(menuQuery && menuQuery(index));
}

QSize CClosableTabCtrl::tabSizeHint(int index) const
{
    QSize size = QTabBar::tabSizeHint(index);
    // Room is reserved on all tabs, even those the menu query denies a button, so widths do not
    // depend on its answer.
    if (closeButtons)
        size.rwidth() += closeSize.width() + 4;
    return size;
}

void CClosableTabCtrl::paintEvent(QPaintEvent* event)
{
    // The base class paints first, so that the icons end up on top of the tabs.
    QTabBar::paintEvent(event);
    QPainter painter(this);
    for (int index = 0; index < count(); ++index)
    {
        if (!HasCloseButton(index))
            continue;
        const bool selected = index == currentIndex();
        const QIcon& icon = selected ? closeSelected : closeNormal;
        icon.paint(&painter, GetCloseButtonRect(tabRect(index), index, selected));
    }
}

void CClosableTabCtrl::mousePressEvent(QMouseEvent* event)
{
    // A press on a close button must not select the tab the click is about to close.
    if (event->button() == Qt::LeftButton && closeButtons)
    {
        const int index = HitTestTab(event->position().toPoint());
        // The outermost pixel of the button does not count, which leaves 14 by 14 of the 16 by 16.
        // The release handler must test the same area, or a press swallowed here would have no
        // effect.
        if (index != -1 && GetCloseButtonRect(tabRect(index), index, index == currentIndex())
                               .adjusted(1, 1, -1, -1)
                               .contains(event->position().toPoint()))
        {
            event->accept();
            return;
        }
    }
    QTabBar::mousePressEvent(event);
}

void CClosableTabCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    const int index = HitTestTab(point);
    if (closeButtons && index != -1)
    {
        if (event->button() == Qt::MiddleButton)
        {
            Q_EMIT CloseRequested(index);
            // Return at once: the owner may have removed the tab during the signal, and the index
            // would no longer fit.
            return;
        }
        if (event->button() == Qt::LeftButton &&
            GetCloseButtonRect(tabRect(index), index, index == currentIndex()).adjusted(1, 1, -1, -1).contains(point))
        {
            Q_EMIT CloseRequested(index);
            return;
        }
    }
    QTabBar::mouseReleaseEvent(event);
}

void CClosableTabCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (const int index = HitTestTab(event->position().toPoint()); index != -1)
    {
        Q_EMIT TabDoubleClicked(index);
        return;
    }
    QTabBar::mouseDoubleClickEvent(event);
}

void CClosableTabCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    if (!closeButtons)
        return;
    QPoint global = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard)
    {
        // A keyboard menu belongs to the selected tab, so the point is set to its centre; without
        // a selection there is no menu.
        if (!SetContextMenuPointToSelection())
            return;
        global = mapToGlobal(contextMenuPoint);
    }
    else
        contextMenuPoint = event->pos();
    const int index = GetContextMenuTab();
    if (index == -1 || (menuQuery && menuQuery(index)))
        return;
    CTitleMenu menu(this);
    menu.AppendMenu(CTitleMenu::MF_STRING, MP_CLOSE_TAB, LoadResourceString(STR_CLOSE));
    if (const int command = menu.TrackPopupMenu(global); command != 0)
        OnCommand(command);
}

bool CClosableTabCtrl::OnCommand(int commandId)
{
    // Another command, or no stored point, is reported as not handled. A point that no longer hits
    // a tab counts as handled but asks for nothing.
    if (commandId != MP_CLOSE_TAB || contextMenuPoint == QPoint(-1, -1))
        return false;
    if (const int index = GetContextMenuTab(); index != -1)
        Q_EMIT CloseRequested(index);
    return true;
}

void CClosableTabCtrl::changeEvent(QEvent* event)
{
    QTabBar::changeEvent(event);
    // The icons may come from the style, so they are loaded again when it or the palette changes.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        LoadCloseIcons();
}
