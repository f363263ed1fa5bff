/*
 * Checks a tree-based list control: its column layout in the settings file, its text copy, its
 * keys and its grid lines. The layout tests write packed numbers through an ini object, let the
 * list read them into a column table, and then apply that table to the header. The other tests
 * send real key presses or grab the painted view, with a recorder standing by for copied text,
 * messages and beeps.
 */
#include "ControlTestKit.h"
#include "TestFiles.h"
#include "core/settings/Ini.h"
#include "core/settings/PreferenceStore.h"
#include "gui/controls/ListCtrlX.h"

#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace
{
// Gives each test a fresh table with ids and orders 0 to 2 and a width of 80. RestoreListLayout
// writes into the table, so a used one would carry stored values into the next check.
std::vector<ListColumnDef> ThreeColumns()
{
    std::vector<ListColumnDef> table(3);
    const char* names[] = {"Name", "Size", "Type"};
    for (int c = 0; c < 3; ++c)
    {
        table[size_t(c)].columnId = c;
        table[size_t(c)].defaultHeading = QString::fromLatin1(names[c]);
        table[size_t(c)].width = 80;
        table[size_t(c)].order = c;
    }
    return table;
}

class ListCtrlXLayout : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The home folder has to be redirected before GetConfigFile is asked for a path, so that
        // the settings land in the temporary folder. The folder of the file is created as well,
        // since a new temporary home is empty.
        UseHomeFolder(home.path());
        QDir().mkpath(QFileInfo(CPreferenceStore::GetConfigFile()).path());
        // The first name is the ini section. The second is put before each column heading to form
        // its key, as in IPfilters_Name.
        list.SetProfile(QStringLiteral("IPFilterDlg"), QStringLiteral("IPfilters_"));
    }
    QTemporaryDir home;
    CListCtrlX list;
};
} // namespace

TEST_F(ListCtrlXLayout, StoredWidthOrderAndSortColumnAreRestored)
{
    CIni ini(CPreferenceStore::GetConfigFile(), QStringLiteral("IPFilterDlg"));
    // The upper 16 bits hold the column's place and the lower 16 its width: place 2 and width 100
    // give 131172. Size gets no entry here and so keeps the values of its table row.
    ini.WriteInt(QStringLiteral("IPfilters_Name"), (2 << 16) | 100);
    ini.WriteInt(QStringLiteral("IPfilters_Type"), (0 << 16) | 80);
    // The same packing holds the sort direction above and the column index below, here direction 0
    // on column 1.
    ini.WriteInt(QStringLiteral("IPfilters__SortColumn"), (0 << 16) | 1);
    std::vector<ListColumnDef> table = ThreeColumns();
    list.InsertListColumns(table);
    list.RestoreListLayout(table);
    EXPECT_EQ(table[0].width, 100);
    EXPECT_EQ(table[0].order, 2);
    EXPECT_EQ(list.GetSortColumn(), 1);
    EXPECT_EQ(table[1].currentSortDirection, 0);
    EXPECT_EQ(table[2].currentSortDirection, 1) << "the default direction stands in for 2";
    // Restoring fills the table, and these two calls carry it over to the header. Name moves to
    // the last place and Type to the first.
    list.ApplyListColumnOrder(table);
    list.ApplyListColumnWidths(table);
    EXPECT_EQ(list.header()->visualIndex(0), 2);
    EXPECT_EQ(list.header()->visualIndex(2), 0);
    EXPECT_EQ(list.header()->sectionSize(0), 100);

    // The width is changed in the header and not in the table, so the stored 55 shows that storing
    // reads the live header.
    list.header()->resizeSection(2, 55);
    list.StoreListLayout(table);
    EXPECT_EQ(ini.GetInt(QStringLiteral("IPfilters_Type"), -1), (0 << 16) | 55);
    EXPECT_EQ(ini.GetInt(QStringLiteral("IPfilters_Size"), -1), -1) << "an unchanged column is not written";
    EXPECT_EQ(ini.GetInt(QStringLiteral("IPfilters__SortColumn"), -1), 1);

    // Three columns allow the indexes 0 to 2, so 3 is the first one outside. Each is rejected and
    // leaves -1, which means no sort column.
    for (int stored : {3, 7, 0xFFFF})
    {
        ini.WriteInt(QStringLiteral("IPfilters__SortColumn"), (1 << 16) | stored);
        std::vector<ListColumnDef> fresh = ThreeColumns();
        list.RestoreListLayout(fresh);
        EXPECT_EQ(list.GetSortColumn(), -1) << stored;
    }
}

TEST(ListCtrlX, CopiesTheListAsPaddedText)
{
    CListCtrlX list;
    list.setColumnCount(4);
    list.setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QString(), QStringLiteral("Type")});
    for (int c = 0; c < 4; ++c)
        list.header()->resizeSection(c, 50);
    new QTreeWidgetItem(&list, {QStringLiteral("a.txt"), QStringLiteral("10"), QString(), QString()});
    new QTreeWidgetItem(&list, {QStringLiteral("longer name"), QStringLiteral("2000"), QString(), QString()});
    // A column is as wide as its longest text plus two blanks: 11 + 2 for Name, 4 + 2 for Size and
    // 4 + 2 for Type, which makes the 25 dashes. The column without a heading adds nothing.
    const QString expected = QStringLiteral("Name         Size  Type  \r\n"
                                            "-------------------------\r\n"
                                            "a.txt        10          \r\n"
                                            "longer name  2000        \r\n");
    EXPECT_EQ(list.GetCopyText(), expected);

    CControlFeedbackRecorder feedback;
    list.show();
    QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(feedback.copied, expected);
}

TEST(ListCtrlX, KeysSelectCheckAndFind)
{
    CListCtrlX list;
    list.setColumnCount(1);
    for (const char* name : {"alpha", "beta", "gamma"})
    {
        auto* item = new QTreeWidgetItem(&list, {QString::fromLatin1(name)});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
    }
    list.topLevelItem(1)->setCheckState(0, Qt::Checked);
    list.show();
    QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(list.selectedItems().size(), 3);
    // NoUpdate moves the current item without touching the selection, because Space has to act on
    // all three selected rows.
    list.setCurrentItem(list.topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
    // Row 1 starts out checked and the others do not. All rows end up checked, so the selection
    // takes one common state instead of each row flipping its own.
    QTest::keyClick(&list, Qt::Key_Space);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(list.topLevelItem(row)->checkState(0), Qt::Checked) << row;

    list.clearSelection();
    list.setSelectionMode(QAbstractItemView::SingleSelection);
    QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(list.selectedItems().isEmpty());

    CControlFeedbackRecorder feedback;
    // The search ignores case: "MM" is found in "gamma" in column 0. No other row matches, so the
    // second search fails with a message.
    list.SetFindText(QStringLiteral("MM"), 0);
    EXPECT_TRUE(list.FindNext(true, true));
    EXPECT_EQ(list.currentItem(), list.topLevelItem(2));
    EXPECT_FALSE(list.FindNext(true, true));
    EXPECT_EQ(feedback.messages, QStringList{QStringLiteral("No matching entry found.")});
    list.clear();
    // In an empty list F3 beeps. The count of one also shows that the failed search above gave its
    // message without a beep.
    QTest::keyClick(&list, Qt::Key_F3);
    EXPECT_EQ(feedback.beeps, 1);
}

namespace
{
TEST(ListCtrlX, GridLinesRunUnderEachRowAndRightOfEachColumn)
{
    CListCtrlX list;
    list.resize(300, 200);
    list.setColumnCount(2);
    list.header()->resizeSection(0, 100);
    list.header()->resizeSection(1, 100);
    new QTreeWidgetItem(&list, {QStringLiteral("a"), QStringLiteral("1")});
    // Away from the first row, which may carry the focus.
    auto* second = new QTreeWidgetItem(&list, {QStringLiteral("b"), QStringLiteral("2")});
    list.show();
    const QRect row = list.visualItemRect(second);
    const QRgb grid = CListCtrlX::GridColour(list.palette()).rgb();
    // Points in blank cell space: under the row, and on the first column's right edge.
    const QPoint under(60, row.bottom());
    // The first column is 100 pixels wide and covers x 0 to 99, so 99 is its last pixel.
    const QPoint edge(99, row.center().y());
    QImage shot = list.viewport()->grab().toImage();
    // Setting the alpha bits on both sides leaves just the colour to be compared. The pictures
    // without grid lines prove that these points do not have the grid colour anyway.
    EXPECT_NE(shot.pixel(under) | 0xFF000000u, grid | 0xFF000000u);
    EXPECT_NE(shot.pixel(edge) | 0xFF000000u, grid | 0xFF000000u);
    list.SetGridLines(true);
    shot = list.viewport()->grab().toImage();
    EXPECT_EQ(shot.pixel(under) | 0xFF000000u, grid | 0xFF000000u);
    EXPECT_EQ(shot.pixel(edge) | 0xFF000000u, grid | 0xFF000000u);
}
} // namespace
