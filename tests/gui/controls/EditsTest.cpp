/*
 * Drives a delayed filter edit, an edit with triple-click selection and an input box through
 * events sent straight to the widgets. The filter tests record each notice as a pair of column and
 * text. They use two kinds of time: a frozen clock that says how long the typing has paused, and
 * the real event loop that lets the edit's timer fire. The triple-click test puts its times into
 * the mouse events instead.
 */
#include "TestWait.h"
#include "gui/controls/EditDelayed.h"
#include "gui/controls/EditX.h"
#include "gui/controls/IconWnd.h"
#include "gui/controls/InputBox.h"
#include "platform/Clock.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
using SNotice = std::pair<int, QString>;

// Events are delivered before sendEvent returns, so the edit's text has already changed when this
// ends. A key such as Backspace passes no text.
void Type(QWidget& target, Qt::Key key, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(&target, &release);
}

// Tells the widget of a focus change without moving the real focus, so the result does not hang on
// the window system.
void Focus(QWidget& target, QEvent::Type type)
{
    QFocusEvent event(type, Qt::TabFocusReason);
    QApplication::sendEvent(&target, &event);
}

// The buttons are those held after the event: the left one for a press, none for a release. The
// timestamp is in milliseconds and matters to the triple-click test.
void Mouse(QWidget& target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons, uint64_t timestamp = 0)
{
    QMouseEvent event(type, at, target.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    event.setTimestamp(timestamp);
    QApplication::sendEvent(&target, &event);
}

class EditDelayedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // From here time moves only by Advance, so a slow machine cannot lengthen a pause. The
        // clock is shared by the process, hence the Release in TearDown.
        CClock::Freeze(1'000'000, 0);
        QObject::connect(&edit, &CEditDelayed::FilterChanged,
                         [this](int column, const QString& text) { notices.emplace_back(column, text); });
        edit.resize(200, 24);
        edit.show();
    }
    void TearDown() override { CClock::Release(); }

    // The box's timer runs in real time; the pause it measures is on the one clock.
    void Wait(uint64_t milliseconds)
    {
        // The clock moves first, then the loop runs for two timer periods and a little more, so
        // that the timer fires at least once and sees the new time.
        CClock::Advance(milliseconds);
        RunEventsFor(2 * CEditDelayed::TIMER_PERIOD_MS + 50);
    }

    CEditDelayed edit;
    std::vector<SNotice> notices;
};

TEST_F(EditDelayedTest, TheOwnerHearsTheTextOnceTypingPauses)
{
    edit.Setup();
    Focus(edit, QEvent::FocusIn);
    for (const auto& [key, text] : {std::pair{Qt::Key_A, u"a"_s}, {Qt::Key_B, u"b"_s}, {Qt::Key_C, u"c"_s}})
    {
        Type(edit, key, text);
        CClock::Advance(50);
    }
    Wait(340); // 390 ms after the last key
    EXPECT_TRUE(notices.empty());
    // Brings the pause from 390 to 400 ms, which is enough for the notice. The long wait after it
    // shows that the same text is not sent twice.
    Wait(10);
    EXPECT_EQ(notices, (std::vector<SNotice>{{0, u"abc"_s}}));
    Wait(1000);
    EXPECT_EQ(notices.size(), 1u);

    // Typing back to what the owner last heard tells him nothing.
    Type(edit, Qt::Key_Backspace);
    Type(edit, Qt::Key_C, u"c"_s);
    Wait(500);
    EXPECT_EQ(notices.size(), 1u);

    // Leaving the box sends what is pending at once.
    Type(edit, Qt::Key_D, u"d"_s);
    // The clock has not moved since the "d", so this notice can come from the loss of focus alone.
    Focus(edit, QEvent::FocusOut);
    EXPECT_EQ(notices.back(), (SNotice{0, u"abcd"_s}));
    EXPECT_EQ(notices.size(), 2u);
}

TEST_F(EditDelayedTest, TheClearButtonEmptiesNotifiesAndFocuses)
{
    edit.Setup();
    EXPECT_FALSE(edit.IsClearButtonShown());
    edit.setText(u"xyz"_s); // from outside while unfocused: heard at once
    EXPECT_EQ(notices, (std::vector<SNotice>{{0, u"xyz"_s}}));
    ASSERT_TRUE(edit.IsClearButtonShown());
    EXPECT_GE(edit.GetClearButton()->x(), edit.width() - 20);

    CIconWnd& clear = *edit.GetClearButton();
    // The press only switches the button to its pressed image; the text is cleared on release.
    Mouse(clear, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    EXPECT_EQ(clear.GetImage(), 1);
    Mouse(clear, QEvent::MouseButtonRelease, {5, 5}, Qt::NoButton);
    EXPECT_TRUE(edit.text().isEmpty());
    EXPECT_EQ(notices.back(), (SNotice{0, QString()}));
    EXPECT_FALSE(edit.IsClearButtonShown());
    // Real focus may arrive later, once the window is active, so it is waited for.
    EXPECT_TRUE(WaitUntil([&] { return edit.hasFocus(); }, 2000));
}

TEST_F(EditDelayedTest, TheColumnMenuListsTheShownColumnsInDisplayOrder)
{
    QStandardItemModel model(1, 5);
    model.setHorizontalHeaderLabels({u"Name"_s, u"Size"_s, u"Type"_s, u"Rating"_s, u"Hash"_s});
    QTableView list;
    list.setModel(&model);
    // Type is now displayed first but keeps model column 2. Size is hidden and Hash, column 4, is
    // passed as left out, so neither may appear in the menu.
    list.horizontalHeader()->moveSection(2, 0);
    list.setColumnHidden(1, true);
    edit.Setup(list.horizontalHeader(), {4});
    EXPECT_EQ(edit.placeholderText(), u"Name"_s);

    std::unique_ptr<QMenu> menu(edit.CreateColumnMenu());
    std::vector<std::pair<QString, int>> entries;
    // Each action carries MP_FILTERCOLUMNS plus the model column, not the displayed place: Type
    // gives 2 although it comes first.
    for (const QAction* action : menu->actions())
        entries.emplace_back(action->text(), action->data().toInt() - CEditDelayed::MP_FILTERCOLUMNS);
    EXPECT_EQ(entries, (std::vector<std::pair<QString, int>>{{u"Type"_s, 2}, {u"Name"_s, 0}, {u"Rating"_s, 3}}));
    EXPECT_TRUE(menu->actions()[1]->isChecked());

    // An empty box only changes its cue; a typed filter is sent again for the new column.
    edit.ChooseColumn(2);
    EXPECT_EQ(edit.placeholderText(), u"Type"_s);
    EXPECT_TRUE(notices.empty());
    edit.setText(u"mp3"_s);
    edit.ChooseColumn(3);
    EXPECT_EQ(notices, (std::vector<SNotice>{{2, u"mp3"_s}, {3, u"mp3"_s}}));
}

TEST(EditXTest, AClickSoonAfterADoubleClickSelectsAll)
{
    const int saved = QApplication::doubleClickInterval();
    QApplication::setDoubleClickInterval(500);
    EXPECT_EQ(CEditX::TripleClickInterval(), 275);
    CEditX edit;
    edit.setText(u"hello world"_s);
    edit.resize(200, 24);
    edit.show();
    const QPoint word(10, 12);
    // The delay runs from the double click's press at 10'100. With a limit of 275 ms, a press 250
    // ms later selects everything and one 300 ms later is an ordinary click.
    for (const auto& [delay, selectsAll] : {std::pair{250u, true}, std::pair{300u, false}})
    {
        // Clears the selection left by the round before, so that each delay is judged by its own
        // clicks.
        edit.deselect();
        Mouse(edit, QEvent::MouseButtonPress, word, Qt::LeftButton, 10'000);
        Mouse(edit, QEvent::MouseButtonRelease, word, Qt::NoButton, 10'050);
        Mouse(edit, QEvent::MouseButtonDblClick, word, Qt::LeftButton, 10'100);
        Mouse(edit, QEvent::MouseButtonRelease, word, Qt::NoButton, 10'150);
        Mouse(edit, QEvent::MouseButtonPress, word, Qt::LeftButton, 10'100 + delay);
        Mouse(edit, QEvent::MouseButtonRelease, word, Qt::NoButton, 10'120 + delay);
        EXPECT_EQ(edit.selectedText() == u"hello world"_s, selectsAll) << delay;
    }
    // The interval belongs to the whole application, so later tests would otherwise run with 500
    // ms.
    QApplication::setDoubleClickInterval(saved);
}

TEST(InputBoxTest, ReturnsTheTextTrimmedAndShowsCleanupOnlyWhenAsked)
{
    InputBox box;
    box.SetTexts(u"Rename"_s, u"File Name"_s, u"  old name.txt \t"_s);
    // A child never counts as visible before its window is shown, so without this the check on the
    // cleanup button would pass for the wrong reason.
    box.show();
    EXPECT_FALSE(box.GetCleanupButton()->isVisible());
    box.GetEdit()->setText(u"  new name.txt  "_s);
    box.accept();
    EXPECT_FALSE(box.WasCancelled());
    EXPECT_EQ(box.GetInputText(), u"new name.txt"_s);

    InputBox withCleanup;
    withCleanup.SetShowCleanup(true);
    withCleanup.SetTexts(u"Rename"_s, u"File Name"_s, u"a   b.txt"_s);
    withCleanup.show();
    EXPECT_TRUE(withCleanup.GetCleanupButton()->isVisible());
    withCleanup.reject();
    EXPECT_TRUE(withCleanup.WasCancelled());
    // A cancelled box gives back an empty text, even though it was opened with "a   b.txt".
    EXPECT_TRUE(withCleanup.GetInputText().isEmpty());
}
} // namespace
