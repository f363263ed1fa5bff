/*
 * Checks the property sheet that steps through a list's rows and the dialog that asks for a search
 * text and column. The fixture's list has five columns and three rows, each row carrying the
 * address of one int as its object. A walker links the sheet to that list, so a step changes both
 * the sheet's object and the selected row.
 */
#include "ControlTestKit.h"
#include "gui/controls/ListCtrlItemWalk.h"
#include "gui/controls/VrixListCtrl.h"
#include "gui/dialogs/ListViewSearchDlg.h"
#include "gui/dialogs/ListViewWalkerPropertySheet.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace
{
class ListViewWalker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int c = 0; c < 5; ++c)
            list.InsertColumn(c, QStringLiteral("C%1").arg(c), Qt::AlignLeft, 50);
        // The addresses serve as identities, and row i holds &objects[i]. The ints themselves are
        // not read.
        for (int& object : objects)
            list.GetListModel()->InsertRow(list.GetListModel()->GetRowCount(), &object);
    }
    int objects[3] = {};
    CVrixListCtrl list;
    // The walker keeps the address of the list, so the list must be declared before it.
    CListCtrlItemWalk walker{&list};
    CControlFeedbackRecorder feedback;
};
} // namespace

TEST_F(ListViewWalker, ButtonsAreOnlyForASheetOfOneObject)
{
    CListViewWalkerPropertySheet several(&walker);
    // The objects have to be in place before OnInitDialog, which sets the state of the buttons by
    // their number.
    several.GetObjects() = {&objects[0], &objects[1], &objects[2]};
    several.OnInitDialog();
    EXPECT_FALSE(several.GetPrevButton()->isEnabled());
    EXPECT_FALSE(several.GetNextButton()->isEnabled());

    CListViewWalkerPropertySheet one(&walker);
    one.GetObjects() = {&objects[1]};
    one.OnInitDialog();
    EXPECT_TRUE(one.GetPrevButton()->isEnabled());
    EXPECT_TRUE(one.GetNextButton()->isEnabled());
    one.resize(420, 300);
    KeepControlScreenshot(one, QStringLiteral("detail-sheet"));

    // Without a walker there is nothing to step through, and the sheet has no button at all.
    CListViewWalkerPropertySheet none(nullptr);
    none.OnInitDialog();
    EXPECT_EQ(none.GetPrevButton(), nullptr);
}

TEST_F(ListViewWalker, StepsThroughTheRowsAndBeepsAtTheEnd)
{
    CListViewWalkerPropertySheet sheet(&walker);
    sheet.GetObjects() = {&objects[1]};
    sheet.OnInitDialog();
    QSignalSpy shown(&sheet, &CListViewWalkerPropertySheet::ShownObjectsChanged);
    // The list's selection must match the sheet's object before the first step, because the step
    // goes on from the list's row.
    list.SelectSingleRow(1);
    QTest::mouseClick(sheet.GetNextButton(), Qt::LeftButton);
    EXPECT_EQ(sheet.GetObjects(), std::vector<void*>{&objects[2]});
    EXPECT_TRUE(list.IsRowSelected(2));
    EXPECT_EQ(shown.size(), 1);
    // Row 2 is the last one. The step beeps, keeps the object and sends no signal, so the signal
    // count stays at 1.
    QTest::mouseClick(sheet.GetNextButton(), Qt::LeftButton);
    EXPECT_EQ(sheet.GetObjects(), std::vector<void*>{&objects[2]}) << "the last row's object stays";
    EXPECT_EQ(feedback.beeps, 1);
    EXPECT_EQ(shown.size(), 1);
    sheet.Walk(CListViewWalkerPropertySheet::IDC_PREV);
    EXPECT_EQ(sheet.GetObjects(), std::vector<void*>{&objects[1]});
}

TEST_F(ListViewWalker, TheFindDialogWaitsForTextAndKnowsTheColumns)
{
    CListViewSearchDlg dialog;
    dialog.SetList(&list);
    // The list has columns 0 to 4. Prepare replaces the unknown column 7 with column 0.
    dialog.SetSearchColumn(7);
    dialog.Prepare();
    EXPECT_EQ(dialog.GetSearchColumn(), 0);
    EXPECT_EQ(dialog.GetColumnBox()->count(), 5);
    QPushButton* ok = dialog.GetButtons()->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(dialog.GetTextEdit(), QStringLiteral("x"));
    EXPECT_TRUE(ok->isEnabled());
    dialog.GetColumnBox()->setCurrentIndex(3);
    ok->click();
    EXPECT_EQ(dialog.GetSearchText(), QStringLiteral("x"));
    EXPECT_EQ(dialog.GetSearchColumn(), 3);

    CListViewSearchDlg firstOnly;
    firstOnly.SetList(&list);
    firstOnly.SetAllColumns(false);
    // Column 3 exists in the list, but with one column on offer it is out of range and falls back
    // to 0.
    firstOnly.SetSearchColumn(3);
    firstOnly.Prepare();
    EXPECT_EQ(firstOnly.GetColumnBox()->count(), 1);
    EXPECT_EQ(firstOnly.GetSearchColumn(), 0);

    CListViewSearchDlg withoutList;
    withoutList.Prepare();
    // A child of a hidden window counts as invisible in any case, so the dialog must be shown for
    // the next check to mean something.
    withoutList.show();
    EXPECT_FALSE(withoutList.GetColumnBox()->isVisible());
    KeepControlScreenshot(withoutList, QStringLiteral("find-dialog"));
}
