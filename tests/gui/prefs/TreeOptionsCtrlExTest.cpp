/*
 * Tests the options tree: radio buttons, check box groups, edit fields inside rows, the state
 * images, and the exchange that moves numbers between rows and variables. The fixture records the
 * tree's notices as pairs of code and item and catches messages meant for the user, so a test can
 * compare exactly what was told and in which order. Code 0 reports a changed check or radio
 * button, EN_CHANGE reports typing. Most mouse checks need the tree shown and the group expanded
 * first, since a click aims at the item's place on screen.
 */
#include "gui/controls/ControlFeedback.h"
#include "gui/prefs/TreeOptionsCtrlEx.h"

#include <QApplication>
#include <QLineEdit>
#include <QStyleFactory>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
using Notice = std::pair<int, QTreeWidgetItem*>;

class TreeOptionsCtrlExTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QObject::connect(&tree, &CTreeOptionsCtrlEx::TreeOptionsNotify,
                         [this](int code, QTreeWidgetItem* item) { notices.emplace_back(code, item); });
        // Messages are collected as text, so no dialog blocks the test. The handler is global and
        // holds the fixture's address, which is why TearDown resets it.
        CControlFeedback::SetInformation([this](QWidget*, const QString& text) { messages << text; });
        tree.resize(400, 300);
    }
    void TearDown() override { CControlFeedback::Reset(); }

    void ClickImage(QTreeWidgetItem* item)
    {
        // Only the small image toggles an item, so the click goes to its centre, in viewport
        // coordinates.
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.StateImageRect(item).center());
    }

    CTreeOptionsCtrlEx tree;
    std::vector<Notice> notices;
    QStringList messages;
};

TEST_F(TreeOptionsCtrlExTest, ARadioNotifiesOnlyWhenANewOneIsChosen)
{
    QTreeWidgetItem* group = tree.InsertGroup(QStringLiteral("Mode"), -1);
    QTreeWidgetItem* first = tree.InsertRadioButton(QStringLiteral("one"), group, true);
    QTreeWidgetItem* second = tree.InsertRadioButton(QStringLiteral("two"), group, false);
    tree.show();
    group->setExpanded(true);

    // The first button is already chosen, so clicking it changes nothing and tells nothing.
    ClickImage(first);
    EXPECT_TRUE(notices.empty());
    ClickImage(second);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], Notice(0, second));
    // The result is the position within the group, so 1 is the second button.
    EXPECT_EQ(tree.GetRadioButton(group), 1);
    EXPECT_EQ(tree.GetStateImage(first), CTreeOptionsCtrl::IMG_RADIO_OFF);

    // A click on the label only selects the row.
    notices.clear();
    const QRect row = tree.visualItemRect(first);
    // Five pixels from the right end of the row is well away from the image.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, QPoint(row.right() - 5, row.center().y()));
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(tree.GetRadioButton(group), 1);
    // Space on it chooses it.
    QTest::keyClick(&tree, Qt::Key_Space);
    EXPECT_EQ(tree.GetRadioButton(group), 0);
    EXPECT_EQ(notices.size(), 1u);

    notices.clear();
    // Index 0 is already the chosen one, so no notice comes.
    tree.SelectRadioByIndex(group, 0);
    EXPECT_TRUE(notices.empty());
}

TEST_F(TreeOptionsCtrlExTest, AGroupToggleNotifiesTheGroupAndEachChangedChild)
{
    QTreeWidgetItem* group = tree.InsertCheckBox(QStringLiteral("all"), nullptr, false);
    QTreeWidgetItem* a = tree.InsertCheckBox(QStringLiteral("a"), group, true);
    QTreeWidgetItem* b = tree.InsertCheckBox(QStringLiteral("b"), group, false);
    QTreeWidgetItem* c = tree.InsertCheckBox(QStringLiteral("c"), group, false);
    tree.show();
    group->setExpanded(true);

    // Mixed children: the group shows the mixed image and nothing is told.
    tree.UpdateGroupCheck(group);
    EXPECT_EQ(tree.GetStateImage(group), CTreeOptionsCtrl::IMG_CHECK_MIXED);
    EXPECT_TRUE(notices.empty());
    tree.SetCheckBoxEnable(group, false);
    // Working out the image again must keep the group disabled and choose the greyed form of the
    // mixed image.
    tree.UpdateGroupCheck(group);
    EXPECT_EQ(tree.GetStateImage(group), CTreeOptionsCtrl::IMG_CHECK_MIXED_DISABLED);
    tree.SetCheckBoxEnable(group, true);
    EXPECT_TRUE(notices.empty());

    // Unchecking the (mixed, so checked) group: the group and the one checked child change.
    tree.ToggleCheck(group, tree.GetCheckBox(group));
    EXPECT_EQ(notices, (std::vector<Notice>{{0, group}, {0, a}}));
    EXPECT_FALSE(tree.GetCheckBox(a));

    // Checking it again: the group and all three children.
    notices.clear();
    ClickImage(group);
    EXPECT_EQ(notices, (std::vector<Notice>{{0, group}, {0, a}, {0, b}, {0, c}}));
    EXPECT_EQ(tree.GetStateImage(group), CTreeOptionsCtrl::IMG_CHECK_ON);

    // A child unchecked makes the group mixed, without a word about the group.
    notices.clear();
    ClickImage(b);
    EXPECT_EQ(notices, (std::vector<Notice>{{0, b}}));
    EXPECT_EQ(tree.GetStateImage(group), CTreeOptionsCtrl::IMG_CHECK_MIXED);
    // The last one unchecked: the group follows and says so.
    notices.clear();
    ClickImage(a);
    ClickImage(c);
    // With a off, c still keeps the group mixed, so only a is told. With c off as well the group
    // becomes unchecked and follows its child in the list, whereas a click on the group puts the
    // group first.
    EXPECT_EQ(notices, (std::vector<Notice>{{0, a}, {0, c}, {0, group}}));
    EXPECT_FALSE(tree.GetCheckBox(group));
}

TEST_F(TreeOptionsCtrlExTest, TheStateImagesComeFromTheCurrentStyle)
{
    for (const char* styleName : {"Fusion", "Windows"})
    {
        // The widget does not own a style set on it, so the unique_ptr keeps it alive, and the
        // tree is taken off it at the end of each round before it is destroyed.
        std::unique_ptr<QStyle> style(QStyleFactory::create(QString::fromLatin1(styleName)));
        ASSERT_TRUE(style) << styleName;
        tree.setStyle(style.get());
        // The images are drawn anew here, so those compared below belong to the style just set.
        ASSERT_TRUE(tree.CreateStateImages());
        const std::vector<QImage>& images = tree.GetStateImages();
        ASSERT_EQ(images.size(), size_t(CTreeOptionsCtrl::IMAGE_COUNT));
        for (const QImage& image : images)
            EXPECT_EQ(image.size(), QSize(16, 16));
        // The pairs are compared as pixels: a style that drew two states alike would leave the
        // user unable to tell them apart.
        EXPECT_NE(images[CTreeOptionsCtrl::IMG_CHECK_OFF], images[CTreeOptionsCtrl::IMG_CHECK_ON]) << styleName;
        EXPECT_NE(images[CTreeOptionsCtrl::IMG_RADIO_OFF], images[CTreeOptionsCtrl::IMG_RADIO_ON]) << styleName;
        EXPECT_NE(images[CTreeOptionsCtrl::IMG_CHECK_ON], images[CTreeOptionsCtrl::IMG_CHECK_ON_DISABLED]);
        EXPECT_NE(images[CTreeOptionsCtrl::IMG_CHECK_MIXED], images[CTreeOptionsCtrl::IMG_CHECK_ON]);
        tree.setStyle(nullptr);
    }
}

TEST_F(TreeOptionsCtrlExTest, EditItemsTakeTheirTextAndTellOfTyping)
{
    QTreeWidgetItem* number = tree.InsertEditItem(QStringLiteral("Count"), nullptr, CTreeOptionsCtrl::EEdit::Digits);
    QTreeWidgetItem* name = tree.InsertEditItem(QStringLiteral("Name"), nullptr, CTreeOptionsCtrl::EEdit::Text);
    tree.SetEditText(number, QStringLiteral("12"));
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));

    // Making an edit item current opens its editor, which starts with the item's text.
    tree.setCurrentItem(number);
    ASSERT_NE(tree.GetEditor(), nullptr);
    // The typing is added after "12", and the digits-only field drops the x, which gives 1234.
    QTest::keyClicks(tree.GetEditor(), QStringLiteral("3x4"));
    EXPECT_EQ(tree.GetEditText(number), QStringLiteral("1234"));
    ASSERT_FALSE(notices.empty());
    // Only the last notice is checked, because typing can send several.
    EXPECT_EQ(notices.back(), Notice(CTreeOptionsCtrlEx::EN_CHANGE, number));
    // Leaving the item writes the text into it.
    tree.setCurrentItem(name);
    EXPECT_EQ(number->text(0), QStringLiteral("Count: 1234"));
    QTest::keyClicks(tree.GetEditor(), QStringLiteral("a b"));
    // Writes the text into the row without moving to another item.
    tree.CommitEditor();
    EXPECT_EQ(name->text(0), QStringLiteral("Name: a b"));

    // Relabelling keeps the value; an item without a separator ends with one and no value.
    tree.SetEditLabel(number, QStringLiteral("Anzahl"));
    EXPECT_EQ(number->text(0), QStringLiteral("Anzahl: 1234"));
    QTreeWidgetItem* bare = tree.InsertCheckBox(QStringLiteral("bare"), nullptr, false);
    tree.SetEditLabel(bare, QStringLiteral("new"));
    EXPECT_EQ(bare->text(0), QStringLiteral("new: "));
}

TEST_F(TreeOptionsCtrlExTest, TheExchangeShowsAndChecksNumbers)
{
    // A plain text field is used because a digits-only one would not let the bad inputs in.
    QTreeWidgetItem* item = tree.InsertEditItem(QStringLiteral("x"), nullptr, CTreeOptionsCtrl::EEdit::Text);
    struct FloatCase
    {
        const char* typed;
        bool accepted;
        float value;
        const char* message;
    };
    {
        // With false the exchange goes from variable to row. The float is shown in short form as
        // "0.1", without the digits of its binary rounding.
        float value = 0.1F;
        CTreeOptionsExchange load(tree, false);
        load.Float(item, value, 0, 4095);
        EXPECT_EQ(tree.GetEditText(item), QStringLiteral("0.1"));
    }
    // Both limits are inclusive, so 4095 passes and 4096 does not. A number at the start is
    // enough, so "12.5MB" gives 12.5. Text without a number and a number out of range have
    // different messages.
    const FloatCase floats[] = {
        {"abc", false, 0, "Enter a number."},
        {"", false, 0, "Enter a number."},
        {"4095", true, 4095, ""},
        {"12.5MB", true, 12.5F, ""},
        {"4096", false, 0, "Enter a number between 0 and 4095."},
    };
    for (const FloatCase& c : floats)
    {
        messages.clear();
        tree.SetEditText(item, QString::fromLatin1(c.typed));
        // The start value lies outside the allowed range, so finding it unchanged proves that a
        // refused input leaves the variable alone.
        float value = -1;
        CTreeOptionsExchange save(tree, true);
        save.Float(item, value, 0, 4095);
        EXPECT_EQ(save.Failed(), !c.accepted) << c.typed;
        if (c.accepted)
            EXPECT_EQ(value, c.value) << c.typed;
        else
        {
            EXPECT_EQ(value, -1) << c.typed;
            EXPECT_EQ(messages, QStringList{QString::fromLatin1(c.message)}) << c.typed;
        }
    }

    struct IntCase
    {
        const char* typed;
        int64_t minimum;
        bool accepted;
    };
    // Each limit is tried on both sides: 0 and 1 for the minimum of 1, 50 and 100 for the minimum
    // of 100, and 2147483647 against one more. Empty text gets the same range message as a wrong
    // number, unlike in the float case.
    const IntCase ints[] = {{"0", 1, false}, {"1", 1, true}, {"50", 100, false}, {"100", 100, true},
                            {"2147483647", 1, true}, {"2147483648", 1, false}, {"", 1, false}};
    for (const IntCase& c : ints)
    {
        messages.clear();
        tree.SetEditText(item, QString::fromLatin1(c.typed));
        int64_t value = -7;
        CTreeOptionsExchange save(tree, true);
        save.Int(item, value, c.minimum, 2147483647);
        EXPECT_EQ(save.Failed(), !c.accepted) << c.typed;
        if (!c.accepted)
            EXPECT_EQ(messages, QStringList{QStringLiteral("Enter an integer between %1 and 2147483647.")
                                                .arg(c.minimum)})
                << c.typed;
    }
    // After the first refusal the rest of an exchange does nothing.
    tree.SetEditText(item, QStringLiteral("abc"));
    messages.clear();
    CTreeOptionsExchange save(tree, true);
    float f = 0;
    // The first call fails on "abc" and gives one message; the second would fail the same way, so
    // a count of 1 shows that it was skipped.
    save.Float(item, f, 0, 1);
    save.Float(item, f, 0, 1);
    EXPECT_EQ(messages.size(), 1);
}
} // namespace
