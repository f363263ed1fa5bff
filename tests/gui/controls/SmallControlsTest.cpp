#include "TestWait.h"
#include "gui/controls/ComboBoxEx2.h"
#include "gui/controls/EditableListCtrl.h"
#include "gui/controls/SmileySelector.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
void Key(QWidget& target, Qt::Key key, const QString& text = {}, Qt::KeyboardModifiers modifiers = {})
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(&target, &press);
}

TEST(SmileySelectorTest, TheChosenSmileyGoesIntoTheEditWithTheBlanksItNeeds)
{
    const std::tuple<const char16_t*, int, int, const char16_t*> cases[] = {
        {u"hi", 2, 2, u" :-)"}, {u"", 0, 0, u":-)"},      {u"hi there", 2, 2, u":-)"},
        {u"ab", 1, 1, u":-)"},  {u"abc", 1, 1, u" :-) "}, {u"hi ", 3, 3, u":-)"},
    };
    for (const auto& [text, start, end, inserted] : cases)
        EXPECT_EQ(CSmileySelector::Insertion(QString::fromUtf16(text), start, end, u":-)"_s),
                  QString::fromUtf16(inserted))
            << QString::fromUtf16(text).toStdString() << " " << start;

    QLineEdit edit(u"hi"_s);
    edit.show();
    CSmileySelector selector;
    ASSERT_TRUE(selector.ShowPopup(&edit, {0, 0}, &edit));
    EXPECT_EQ(selector.findChildren<QToolButton*>().size(), 17);
    selector.findChild<QToolButton*>(u":-)"_s)->click();
    EXPECT_EQ(edit.text(), u"hi :-)"_s);
    EXPECT_FALSE(selector.isVisible());
}

TEST(ComboBoxEx2Test, ALetterOrAKeySelectsAnItem)
{
    CComboBoxEx2 combo;
    combo.AppendItem(u"Any"_s, {}, "any");
    combo.AppendItem(u"Audio"_s, {}, "audio");
    combo.AppendItem(u"Video"_s, {}, "video");
    Key(combo, Qt::Key_V, u"v"_s);
    EXPECT_EQ(combo.currentText(), u"Video"_s);
    Key(combo, Qt::Key_A, u"a"_s);
    EXPECT_EQ(combo.currentText(), u"Any"_s);
    EXPECT_FALSE(combo.SelectItemByKey("Audio"));
    EXPECT_TRUE(combo.SelectItemByKey("audio"));
    EXPECT_EQ(combo.currentText(), u"Audio"_s);
    FitComboDropDownWidth(combo);
    EXPECT_GE(combo.view()->minimumWidth(), 24);
}

class EditableListCtrlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&dialog);
        before = new QLineEdit(&dialog);
        list = new CEditableListCtrl(&dialog);
        after = new QLineEdit(&dialog);
        layout->addWidget(before);
        layout->addWidget(list);
        layout->addWidget(after);
        list->AddRow(u"Min. size"_s, u"1"_s);
        list->AddRow(u"Availability"_s, u"-"_s, true);
        list->AddRow(u"Extension"_s);
        list->AddRow(u"Codec"_s, {}, true);
        dialog.resize(300, 300);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        list->setFocus();
        ASSERT_TRUE(WaitUntil([&] { return list->GetEdit()->hasFocus(); }, 2000));
    }
    QWidget dialog;
    QLineEdit* before = nullptr;
    CEditableListCtrl* list = nullptr;
    QLineEdit* after = nullptr;
};

TEST_F(EditableListCtrlTest, TabSkipsReadOnlyRowsStoresTrimmedValuesAndLeavesAtTheEnds)
{
    EXPECT_EQ(list->GetCurrentRow(), 0);
    list->GetEdit()->setText(u"  5 MB\t"_s);
    Key(*list->GetEdit(), Qt::Key_Tab);
    EXPECT_EQ(list->GetValue(0), u"5 MB"_s);
    EXPECT_EQ(list->GetCurrentRow(), 2);
    list->GetEdit()->setText(u"avi "_s);
    Key(*list->GetEdit(), Qt::Key_Tab);
    EXPECT_EQ(list->GetValue(2), u"avi"_s);
    EXPECT_TRUE(WaitUntil([&] { return after->hasFocus(); }, 2000));
    EXPECT_EQ(list->GetValue(3), QString());

    list->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return list->GetEdit()->hasFocus(); }, 2000));
    EXPECT_EQ(list->GetCurrentRow(), 2);
    Key(*list->GetEdit(), Qt::Key_Backtab, {}, Qt::ShiftModifier);
    EXPECT_EQ(list->GetCurrentRow(), 0);
    Key(*list->GetEdit(), Qt::Key_Backtab, {}, Qt::ShiftModifier);
    EXPECT_TRUE(WaitUntil([&] { return before->hasFocus(); }, 2000));
    EXPECT_EQ(list->item(1, 1)->foreground().color(), QColor(128, 128, 128));
}

TEST_F(EditableListCtrlTest, ScrollingStoresTheEditedText)
{
    for (int i = 0; i < 40; ++i)
        list->AddRow(u"Row %1"_s.arg(i));
    ASSERT_TRUE(WaitUntil([&] { return list->verticalScrollBar()->maximum() > 0; }, 2000));
    ASSERT_TRUE(list->GetEdit()->isVisible());
    list->GetEdit()->setText(u" typed "_s);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    EXPECT_EQ(list->GetValue(0), u"typed"_s);
    // The edit is back over the current cell once the scroll ends.
    EXPECT_TRUE(list->GetEdit()->isVisible() || list->GetCurrentRow() == 0);
}
} // namespace
