/*
 * Drives tab rows and splitter bars with synthetic mouse and menu events, then checks the signals
 * they emit and the state they are left in. The tab controls announce a wish to close or reorder,
 * and the test plays the owner that acts on it. Events go straight to the widget and are handled
 * before the next line runs, so most results are read at once. Where timers or layout are
 * involved, processEvents() comes first.
 */
#include "ControlTestKit.h"
#include "gui/controls/ButtonsTabCtrl.h"
#include "gui/controls/ClosableTabCtrl.h"
#include "gui/controls/SplitterControl.h"
#include "gui/controls/TabControl.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace
{
// In a press or release, button is the one that changed and held is the state afterwards. A move
// therefore passes NoButton with the left button held, and a release passes an empty held set; a
// drag is recognised from that state.
void SendMouse(QWidget* widget, QEvent::Type type, const QPoint& at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Closes whatever popup opens within the next event turn; true when one did.
class CPopupWatch final
{
public:
    // Create the watch before sending the event that may open a popup. The zero timer fires as
    // soon as an event loop runs, which includes the loop a menu runs while it is open; closing
    // the popup there lets the sender's call return. The callback uses this object, so it must
    // live until the timer has fired.
    CPopupWatch()
    {
        QTimer::singleShot(0,
                           [this]
                           {
                               if (QWidget* popup = QApplication::activePopupWidget())
                               {
                                   opened = true;
                                   popup->close();
                               }
                           });
    }
    bool opened = false;
};

template <typename Tabs> void AddTabs(Tabs& tabs, int count)
{
    for (int i = 0; i < count; ++i)
        tabs.addTab(QStringLiteral("Tab %1").arg(i));
    // The extra 20 pixels leave room for the whole row, so tabRect() gives places that can really
    // be clicked.
    tabs.resize(tabs.sizeHint().width() + 20, tabs.sizeHint().height());
    tabs.show();
}
} // namespace

TEST(ClosableTabCtrl, TheButtonAndAMiddleClickAskOnceToClose)
{
    CClosableTabCtrl tabs;
    AddTabs(tabs, 3);
    QSignalSpy closes(&tabs, &CClosableTabCtrl::CloseRequested);
    const QRect button = tabs.GetCloseButtonRect(tabs.tabRect(1), 1, false);
    // Tab 0 is current, as the first tab added to a QTabBar becomes so. Pressing the button of tab
    // 1 must report index 1 and leave the selection alone.
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, button.center());
    ASSERT_EQ(closes.size(), 1);
    EXPECT_EQ(closes[0][0].toInt(), 1);
    EXPECT_EQ(tabs.currentIndex(), 0) << "the click closes, it does not select";
    // A middle click counts anywhere on the tab, not just on its button. The total of 2 shows that
    // press and release together make one request.
    QTest::mouseClick(&tabs, Qt::MiddleButton, {}, tabs.tabRect(2).center());
    ASSERT_EQ(closes.size(), 2);
    EXPECT_EQ(closes[1][0].toInt(), 2);
    QSignalSpy doubles(&tabs, &CClosableTabCtrl::TabDoubleClicked);
    QTest::mouseDClick(&tabs, Qt::LeftButton, {}, tabs.tabRect(0).center());
    EXPECT_EQ(doubles.size(), 1);
    tabs.SetHighlighted(2, true);
    EXPECT_TRUE(tabs.IsHighlighted(2));
    KeepControlScreenshot(tabs, QStringLiteral("closable-tabs"));
}

TEST(ClosableTabCtrl, ATabTheOwnerKeepsHasNoButtonAndNoMenu)
{
    CClosableTabCtrl tabs;
    AddTabs(tabs, 2);
    // Returning true marks a tab that its owner keeps, here tab 0.
    tabs.SetMenuQuery([](int index) { return index == 0; });
    EXPECT_FALSE(tabs.HasCloseButton(0));
    EXPECT_TRUE(tabs.HasCloseButton(1));
    {
        CPopupWatch watch;
        QContextMenuEvent request(QContextMenuEvent::Mouse, tabs.tabRect(0).center(),
                                  tabs.mapToGlobal(tabs.tabRect(0).center()));
        QApplication::sendEvent(&tabs, &request);
        // No menu opens, so nothing else would run the timer; it has to fire while the watch still
        // exists.
        QCoreApplication::processEvents();
        EXPECT_FALSE(watch.opened);
    }
    {
        CPopupWatch watch;
        QContextMenuEvent request(QContextMenuEvent::Mouse, tabs.tabRect(1).center(),
                                  tabs.mapToGlobal(tabs.tabRect(1).center()));
        QApplication::sendEvent(&tabs, &request);
        // No processEvents() is needed here: the menu's own loop has already run the timer within
        // sendEvent().
        EXPECT_TRUE(watch.opened);
    }
    QSignalSpy closes(&tabs, &CClosableTabCtrl::CloseRequested);
    // The command carries no tab index. The request names tab 1, the tab whose menu was opened
    // last.
    EXPECT_TRUE(tabs.OnCommand(CClosableTabCtrl::MP_CLOSE_TAB));
    ASSERT_EQ(closes.size(), 1);
    EXPECT_EQ(closes[0][0].toInt(), 1);

    CClosableTabCtrl plain;
    AddTabs(plain, 2);
    // Turning the buttons off also turns off closing by middle click.
    plain.SetCloseButtons(false);
    QSignalSpy none(&plain, &CClosableTabCtrl::CloseRequested);
    QTest::mouseClick(&plain, Qt::MiddleButton, {}, plain.tabRect(1).center());
    EXPECT_EQ(none.size(), 0);
}

TEST(ButtonsTabCtrl, DrawsItsTabs)
{
    CButtonsTabCtrl tabs;
    AddTabs(tabs, 2);
    KeepControlScreenshot(tabs, QStringLiteral("buttons-tabs"));
    EXPECT_FALSE(tabs.grab().toImage().isNull());
}

TEST(TabControl, ADragAsksToReorderAndTheMoveKeepsTheSelection)
{
    TabControl tabs;
    AddTabs(tabs, 5);
    tabs.setCurrentIndex(2);
    QSignalSpy requests(&tabs, &TabControl::ReorderRequested);
    const QRect three = tabs.tabRect(3);
    const QPoint start = tabs.tabRect(1).center();
    SendMouse(&tabs, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // Five pixels beyond the platform's start distance turn the press into a drag; anything
    // shorter remains a click.
    SendMouse(&tabs, QEvent::MouseMove, start + QPoint(QApplication::startDragDistance() + 5, 0), Qt::NoButton,
              Qt::LeftButton);
    EXPECT_TRUE(tabs.IsDragging());
    // Near the right edge of tab 3 the drop place is the gap after it, index 4. Gaps are counted
    // with the dragged tab still in the row.
    const QPoint over(three.right() - 2, three.center().y());
    SendMouse(&tabs, QEvent::MouseMove, over, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(tabs.GetDropIndex(), 4);
    KeepControlScreenshot(tabs, QStringLiteral("reorder-tabs-drag"));
    SendMouse(&tabs, QEvent::MouseButtonRelease, over, Qt::LeftButton, Qt::NoButton);
    // The release only asks for the move. The row is unchanged until ReorderTab() is called below.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0][0].toInt(), 1);
    EXPECT_EQ(requests[0][1].toInt(), 4);
    EXPECT_EQ(tabs.currentIndex(), 2) << "dragging does not select";

    // Taking tab 1 out shifts the later tabs down by one, so gap 4 becomes index 3 and the order
    // is 0, 2, 3, 1, 4. The selection follows Tab 2 to its new index 1.
    EXPECT_EQ(tabs.ReorderTab(1, 4), 3);
    EXPECT_EQ(tabs.tabText(3), QStringLiteral("Tab 1"));
    EXPECT_EQ(tabs.tabText(tabs.currentIndex()), QStringLiteral("Tab 2"));

    requests.clear();
    const QPoint click = tabs.tabRect(4).center();
    SendMouse(&tabs, QEvent::MouseButtonPress, click, Qt::LeftButton, Qt::LeftButton);
    // One pixel is below the drag distance, so this selects the tab and asks for no move.
    SendMouse(&tabs, QEvent::MouseMove, click + QPoint(1, 0), Qt::NoButton, Qt::LeftButton);
    SendMouse(&tabs, QEvent::MouseButtonRelease, click + QPoint(1, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(requests.size(), 0);
    EXPECT_EQ(tabs.currentIndex(), 4);

    // The item data is a colour with red in the lowest byte. 0xFFFFFFFF stands for no colour and
    // gives an invalid QColor, with which QTabBar falls back to its normal text colour.
    tabs.SetItemData(0, 0x0000FF);
    EXPECT_EQ(tabs.tabTextColor(0), QColor(255, 0, 0));
    tabs.SetItemData(0, 0xFFFFFFFF);
    EXPECT_FALSE(tabs.tabTextColor(0).isValid());
}

TEST(TabControl, DraggingPastTheLeftEdgeScrollsTheRowBack)
{
    TabControl tabs;
    for (int i = 0; i < 12; ++i)
        tabs.addTab(QStringLiteral("Category %1").arg(i));
    // Twelve tabs cannot fit in 200 pixels, so selecting the last one scrolls the row and gives
    // tab 0 a negative left edge.
    tabs.resize(200, tabs.sizeHint().height());
    tabs.show();
    tabs.setCurrentIndex(11);
    QCoreApplication::processEvents();
    const int scrolled = tabs.tabRect(0).left();
    ASSERT_LT(scrolled, 0) << "the last tab shown scrolls the first out of view";
    // The press is aimed at the middle of the widget because the first tabs now lie outside it.
    const QPoint start(tabs.width() / 2, tabs.height() / 2);
    SendMouse(&tabs, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    SendMouse(&tabs, QEvent::MouseMove, start - QPoint(QApplication::startDragDistance() + 5, 0), Qt::NoButton,
              Qt::LeftButton);
    ASSERT_TRUE(tabs.IsDragging());
    // The pointer is 10 pixels left of the widget. A larger left edge for tab 0 afterwards means
    // the row moved back to the right.
    SendMouse(&tabs, QEvent::MouseMove, QPoint(-10, start.y()), Qt::NoButton, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_GT(tabs.tabRect(0).left(), scrolled);
    SendMouse(&tabs, QEvent::MouseButtonRelease, QPoint(-10, start.y()), Qt::LeftButton, Qt::NoButton);
}

TEST(SplitterControl, ABarMovesWithinItsRangeAndReportsTheDistance)
{
    // The bars and the pane become children of this widget and live on the stack. Declared after
    // it, they are destroyed before it, so the parent does not try to delete them.
    QWidget parent;
    parent.resize(500, 500);
    CSplitterControl bar;
    bar.Create(QRect(50, 200, 400, 10), &parent);
    parent.show();
    // The longer side decides the type: 400 by 10 is horizontal. The thickness asked for is
    // replaced by 4 pixels and the top left corner stays.
    EXPECT_EQ(bar.GetType(), CSplitterControl::SPS_HORIZONTAL);
    EXPECT_EQ(bar.geometry(), QRect(50, 200, 400, 4));
    QSignalSpy moves(&bar, &CSplitterControl::Moved);

    const QPoint inside(100, 2);
    SendMouse(&bar, QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
    SendMouse(&bar, QEvent::MouseButtonRelease, inside, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(moves.size(), 0) << "without a range the bar stays";

    // The range is in the parent's coordinates and limits the centre line of the bar, not its top
    // edge.
    bar.SetRange(120, 300);
    SendMouse(&bar, QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
    SendMouse(&bar, QEvent::MouseButtonRelease, inside, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(moves.size(), 0) << "a press and release without moving";

    SendMouse(&bar, QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
    // The target is 400 in the parent, beyond the upper limit. It is mapped again for the release
    // because the bar may have moved in between.
    SendMouse(&bar, QEvent::MouseMove, bar.mapFromParent(QPoint(100, 400)), Qt::NoButton, Qt::LeftButton);
    SendMouse(&bar, QEvent::MouseButtonRelease, bar.mapFromParent(QPoint(100, 400)), Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(moves.size(), 1);
    // The centre starts at 200 + 4 / 2 = 202 and stops at 300, so the reported distance is 98 and
    // the top ends at 298.
    EXPECT_EQ(moves[0][0].toInt(), 300 - 202);
    EXPECT_EQ(bar.geometry().top() + bar.height() / 2, 300);

    CSplitterControl vertical;
    vertical.Create(QRect(10, 10, 10, 300), &parent);
    EXPECT_EQ(vertical.GetType(), CSplitterControl::SPS_VERTICAL);
    EXPECT_EQ(vertical.width(), 4);

    QWidget pane(&parent);
    pane.setGeometry(100, 100, 200, 100);
    // The horizontal amount is subtracted and the vertical one added: x goes from 100 to 90, y
    // from 100 to 105.
    CSplitterControl::ChangePos(&pane, 10, 5);
    EXPECT_EQ(pane.geometry(), QRect(90, 105, 200, 100));
    // With the bottom aligned, the lower edge stays at 205: the height drops from 100 to 70 and
    // the top moves down from 105 to 135.
    CSplitterControl::ChangeHeight(&pane, -30, CSplitterControl::CW_BOTTOMALIGN);
    EXPECT_EQ(pane.geometry(), QRect(90, 135, 200, 70));
    // With the left side aligned, x stays at 90 and the width grows from 200 to 220.
    CSplitterControl::ChangeWidth(&pane, 20, CSplitterControl::CW_LEFTALIGN);
    EXPECT_EQ(pane.geometry(), QRect(90, 135, 220, 70));
}
