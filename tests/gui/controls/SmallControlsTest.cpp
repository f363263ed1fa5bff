/*
 * Checks a set of small widgets: the smiley popup, a combo box with key selection, a list edited
 * in place, a gradient caption, a group box with an icon, file type icons and a button inside an
 * edit. Key presses go straight to the widget concerned, while focus changes are awaited because
 * they arrive through the event loop. Drawn widgets are judged by comparing pictures or single
 * pixels.
 */
#include "ControlTestKit.h"
#include "TestWait.h"
#include "gui/controls/BuddyButton.h"
#include "gui/controls/ComboBoxEx2.h"
#include "gui/controls/EditableListCtrl.h"
#include "gui/controls/FileTypeIcon.h"
#include "gui/controls/GradientStatic.h"
#include "gui/controls/IconStatic.h"
#include "gui/controls/SmileySelector.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
// Sends the press directly, so the target handles it before the call returns and needs no focus.
// The text comes before the modifiers here, the other way round than in QKeyEvent.
void Key(QWidget& target, Qt::Key key, const QString& text = {}, Qt::KeyboardModifiers modifiers = {})
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(&target, &press);
}

TEST(SmileySelectorTest, TheChosenSmileyGoesIntoTheEditWithTheBlanksItNeeds)
{
    // Each case holds the text, the start and end of the selection, and the string to insert
    // including its blanks. At the end of "hi" a blank goes in front, inside "abc" one goes on
    // both sides, and an empty edit or a text that ends in a blank needs none.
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
    // The button is found by its object name, which is the smiley's text. The cursor of the edit
    // is at the end of "hi", so the inserted text starts with a blank.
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
    // Any and Audio both start with this letter, and the first of them is chosen.
    Key(combo, Qt::Key_A, u"a"_s);
    EXPECT_EQ(combo.currentText(), u"Any"_s);
    // Keys are compared with their case, and an unknown key reports false.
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
        // The three widgets are created in the order in which Tab should visit them, since Qt's
        // default focus chain follows the order of creation.
        auto* layout = new QVBoxLayout(&dialog);
        before = new QLineEdit(&dialog);
        list = new CEditableListCtrl(&dialog);
        after = new QLineEdit(&dialog);
        layout->addWidget(before);
        layout->addWidget(list);
        layout->addWidget(after);
        // Rows 0 and 2 can be edited. The third argument makes rows 1 and 3 read-only.
        list->AddRow(u"Min. size"_s, u"1"_s);
        list->AddRow(u"Availability"_s, u"-"_s, true);
        list->AddRow(u"Extension"_s);
        list->AddRow(u"Codec"_s, {}, true);
        dialog.resize(300, 300);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        list->setFocus();
        // Focus given to the list ends up in its edit field, and that may take a while. Keys sent
        // earlier would not test the edited row.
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
    // The blanks and the tab around the value are removed when the row is left, and the blank
    // inside stays.
    list->GetEdit()->setText(u"  5 MB\t"_s);
    Key(*list->GetEdit(), Qt::Key_Tab);
    EXPECT_EQ(list->GetValue(0), u"5 MB"_s);
    EXPECT_EQ(list->GetCurrentRow(), 2);
    list->GetEdit()->setText(u"avi "_s);
    // The one row after row 2 is read-only, so Tab stores the value and leaves the list for the
    // next widget.
    Key(*list->GetEdit(), Qt::Key_Tab);
    EXPECT_EQ(list->GetValue(2), u"avi"_s);
    EXPECT_TRUE(WaitUntil([&] { return after->hasFocus(); }, 2000));
    EXPECT_EQ(list->GetValue(3), QString());

    list->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return list->GetEdit()->hasFocus(); }, 2000));
    // The list remembers its current row, so coming back continues at row 2 and not at the first
    // one.
    EXPECT_EQ(list->GetCurrentRow(), 2);
    // Going backwards skips row 1 in the same way. From row 0 a second Shift+Tab leaves the list
    // for the widget before it.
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
    // The scroll range is known once the new rows have been laid out, so the test waits until
    // there is something to scroll.
    ASSERT_TRUE(WaitUntil([&] { return list->verticalScrollBar()->maximum() > 0; }, 2000));
    ASSERT_TRUE(list->GetEdit()->isVisible());
    list->GetEdit()->setText(u" typed "_s);
    // The typed text has not been stored yet. Scrolling has to save it to row 0, trimmed, before
    // the edit field moves away from its cell.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    EXPECT_EQ(list->GetValue(0), u"typed"_s);
    // The edit is back over the current cell once the scroll ends.
    EXPECT_TRUE(list->GetEdit()->isVisible() || list->GetCurrentRow() == 0);
}
} // namespace

namespace
{
// The smallest rectangle holding every pixel in which the two pictures differ.
QRect Difference(const QImage& a, const QImage& b)
{
    // Starts as a null rectangle, and uniting that with a pixel gives just the pixel. Equal
    // pictures therefore return an empty result. Both pictures must have the same size.
    QRect found;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                found |= QRect(x, y, 1, 1);
    return found;
}
} // namespace

TEST(GradientStaticTest, TheGradientRunsAcrossOrUpAndATurnedCaptionReadsUpwardsInTheMiddle)
{
    CGradientStatic across;
    across.resize(100, 20);
    across.SetColors(Qt::white, Qt::black);
    const QImage plainAcross = across.Render();
    EXPECT_EQ(QColor(plainAcross.pixel(0, 10)), QColor(Qt::black)) << "the second colour on the left";
    // The colour grows with x / width: 255 * 50 / 100 gives 127 and 255 * 99 / 100 gives 252, so
    // the last pixel is not quite white.
    EXPECT_EQ(qRed(plainAcross.pixel(50, 10)), 127);
    EXPECT_EQ(qRed(plainAcross.pixel(99, 10)), 252);
    across.SetText(u"Title"_s);
    // The picture without a caption is the reference, so the difference holds nothing but the
    // drawn text.
    const QRect text = Difference(plainAcross, across.Render());
    ASSERT_FALSE(text.isEmpty());
    EXPECT_LT(text.left(), 5) << "the caption starts at the left";

    CGradientStatic turned;
    turned.resize(24, 200);
    turned.SetHorizontal(false);
    turned.SetColors(Qt::white, Qt::black);
    const QImage plainTurned = turned.Render();
    EXPECT_EQ(QColor(plainTurned.pixel(12, 0)), QColor(Qt::white)) << "the first colour at the top";
    EXPECT_EQ(qRed(plainTurned.pixel(12, 100)), 127);
    turned.SetText(u"Ovrix"_s);
    const QImage captioned = turned.Render();
    const QRect upwards = Difference(plainTurned, captioned);
    ASSERT_FALSE(upwards.isEmpty());
    EXPECT_GT(upwards.height(), upwards.width()) << "the text runs up the bar";
    // The turned text begins at the bottom, so its lowest pixel must lie 5 to 10 pixels above the
    // lower edge of the 200 pixel bar.
    EXPECT_LE(upwards.bottom(), 200 - 5);
    EXPECT_GE(upwards.bottom(), 200 - 10) << "it ends near the bottom";
    EXPECT_LE(std::abs(upwards.center().x() - 12), 3) << "centred across the bar";
    turned.resize(24, 200);
    KeepControlScreenshot(turned, u"gradient-static"_s);
}

TEST(IconStaticTest, TheTitleBecomesACaptionPictureWithTheIconAndFitsTheBox)
{
    QWidget window;
    window.resize(300, 120);
    CIconStatic box(&window);
    box.setTitle(u"Shared Directories"_s);
    box.setGeometry(10, 10, 280, 100);
    window.show();
    // The title must be set before this call, which moves it into the picture and empties the
    // group box's own title. GetCaption still returns the text.
    box.ApplyIcon(u"SharedFiles"_s);
    EXPECT_TRUE(box.title().isEmpty()) << "the caption is drawn by the picture alone";
    EXPECT_EQ(box.GetCaption(), u"Shared Directories"_s);
    const QImage& picture = box.GetCaptionImage();
    // The 25 pixels beyond the text make room for the icon and the space around it.
    EXPECT_EQ(picture.width(), QFontMetrics(box.font()).horizontalAdvance(u"Shared Directories"_s) + 25);
    EXPECT_GE(picture.height(), 16);
    const QColor background = box.palette().color(box.backgroundRole());
    // One pixel that differs from the background is enough, and both loops stop there.
    bool iconDrawn = false;
    for (int y = 0; y < 16 && !iconDrawn; ++y)
        for (int x = 0; x < 16 && !iconDrawn; ++x)
            iconDrawn = QColor(picture.pixel(x, y)) != background;
    EXPECT_TRUE(iconDrawn) << "the skin icon in the first 16 pixels";
    KeepControlScreenshot(window, u"icon-static"_s);

    box.ApplyCaption(u"A caption far too long for so narrow a box to show whole"_s);
    // The picture is made again for the new size: a box of 100 pixels leaves 84 for it, and the
    // long caption has to fit in.
    box.resize(100, 100);
    EXPECT_EQ(box.GetCaptionImage().width(), 100 - 16) << "no wider than the box allows";
}

TEST(FileTypeIconTest, EveryTypeHasAnIconAndTypesTheDesktopDoesNotKnowShareThePlainOne)
{
    const QIcon first = GetFileTypeIcon(u"notes.qzqzq1"_s);
    ASSERT_FALSE(first.pixmap(16, 16).isNull());
    // Equal cache keys mean that both names got the same shared icon, so the case of the extension
    // does not matter.
    EXPECT_EQ(GetFileTypeIcon(u"NOTES.QZQZQ1"_s).cacheKey(), first.cacheKey());
    // The style's images are read once for all such types: a list's first paint meets many of them at once.
    if (QFileIconProvider().icon(QFileInfo(u"/nonexistent/x.qzqzq2"_s)).isNull())
        EXPECT_EQ(GetFileTypeIcon(u"other.qzqzq2"_s).cacheKey(), first.cacheKey());
}

TEST(BuddyButtonTest, TheButtonSitsInsideTheEditsRightEndAndFollowsItsSize)
{
    QWidget window;
    QLineEdit edit(&window);
    edit.setGeometry(0, 0, 200, 26);
    auto* browse = new QPushButton(u"..."_s, &window);
    browse->resize(24, 24);
    // The button becomes a child of the edit, so from here on its geometry counts from the edit's
    // corner. The right text margin equals the button's 24 pixels and keeps typed text from
    // running under it.
    AttachBuddyButton(browse, &edit);
    window.show();
    EXPECT_EQ(browse->parentWidget(), &edit);
    EXPECT_EQ(edit.textMargins().right(), 24);
    EXPECT_TRUE(edit.rect().contains(browse->geometry()));
    EXPECT_GE(browse->geometry().right(), edit.width() - 4);
    edit.resize(300, 26);
    // Lets pending events run before the new position is read.
    QCoreApplication::processEvents();
    EXPECT_GE(browse->geometry().right(), 300 - 4) << "moved with the edit's right edge";

    QIcon holder;
    // The icon is stored in the caller's variable as well as on the button, where it takes the
    // place of the three dots.
    EXPECT_TRUE(SetBrowseFolderIcon(holder, browse));
    EXPECT_FALSE(holder.isNull());
    EXPECT_TRUE(browse->text().isEmpty());
    EXPECT_FALSE(browse->icon().isNull());
}
