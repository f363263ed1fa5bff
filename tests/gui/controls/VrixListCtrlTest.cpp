/*
 * Drives a CVrixListCtrl and its CVrixListModel through stored layouts, sorting, row changes,
 * painting, keys and colours. The model is handed bare row pointers, which the row fixture owns
 * and keeps alive longer than the list. Layout is loaded once the columns exist and has been
 * written by the time a named list is destroyed, so the layout tests close a list in a block
 * before they read the INI file. In its first mode the model re-sorts by a posted event, so
 * changed rows take their new places after events have been processed.
 */
#include "ControlTestKit.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "core/settings/Ini.h"
#include "core/settings/PreferenceStore.h"
#include "gui/controls/TitleMenu.h"
#include "gui/controls/VrixListCtrl.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QPaintEvent>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace
{
// A row of the test lists: a number per column.
struct SRow
{
    int values[6] = {};
};

// Orders by the key's column, descending above 100, as most lists do.
class CRowModel final : public CVrixListModel
{
public:
    using CVrixListModel::CVrixListModel;
    // Makes the model report more columns than the list was given, the disagreement under which
    // the layout must not be written.
    int extraHeaderColumns = 0;
    mutable int compares = 0;

    int columnCount(const QModelIndex& parent = {}) const override
    {
        return CVrixListModel::columnCount(parent) + extraHeaderColumns;
    }

protected:
    // A key holds column and direction: 103 is column 3 descending. For values 2 and 5 the
    // difference is -3, turned into 3, so the row with 5 goes first. The test values are small, so
    // the subtraction cannot overflow.
    int Compare(ItemData a, ItemData b, int key) const override
    {
        ++compares;
        const int column = key % 100;
        const int result = static_cast<SRow*>(a)->values[column] - static_cast<SRow*>(b)->values[column];
        return key >= 100 ? -result : result;
    }
    QString CellText(ItemData row, int column) const override
    {
        return QString::number(static_cast<SRow*>(row)->values[column]);
    }
};

class CTestList final : public CVrixListCtrl
{
public:
    explicit CTestList(const QString& layout, int extraHeaderColumns = 0)
    {
        auto* rows = new CRowModel(this);
        rows->extraHeaderColumns = extraHeaderColumns;
        SetListModel(rows);
        SetLayoutName(layout);
        for (int c = 0; c < 6; ++c)
            InsertColumn(c, QStringLiteral("Column %1").arg(c), Qt::AlignLeft, 60 + 10 * c);
        // Comes last since the stored widths, order and hidden flags are applied to columns that
        // must already be there. The widths given above run from 60 to 110, 510 in total, which
        // later tests rely on.
        LoadSettings();
    }
    CRowModel& Rows() const { return *static_cast<CRowModel*>(GetListModel()); }
};

class VrixListCtrlLayout : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The home folder is switched before the path is asked for, so that the path lies in the
        // temporary folder. The directory is then made, since QFile does not create directories
        // when it opens a file.
        UseHomeFolder(home.path());
        iniPath = CPreferenceStore::GetConfigFile();
        QDir().mkpath(QFileInfo(iniPath).path());
    }

    void WriteIni(const QByteArray& text)
    {
        QFile file(iniPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    QByteArray ReadIni() const
    {
        QFile file(iniPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir home;
    QString iniPath;
};

// What Python's own INI reader finds, so that the file stays readable by any INI reader.
QString ReadWithConfigParser(const QString& path, const QString& key)
{
    QProcess python;
    // The path and key go in as arguments and arrive as sys.argv[1] and [2], so they need no
    // quoting in the script. Setting optionxform to str keeps the case of the keys, which
    // configparser would otherwise lower.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import configparser,sys\nc=configparser.ConfigParser(interpolation=None)\n"
                                 "c.optionxform=str\nc.read(sys.argv[1])\nprint(c['ListControlSetup'][sys.argv[2]])"),
                  path, key});
    python.waitForFinished(20000);
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}
} // namespace

TEST_F(VrixListCtrlLayout, SortHiddenColumnsWidthsAndOrderSurviveARestart)
{
    {
        CTestList list(QStringLiteral("TestList"));
        list.resize(600, 200);
        // Column 4 goes to position 2, which turns 0,1,2,3,4,5 into 0,1,4,2,3,5.
        list.header()->moveSection(list.header()->visualIndex(4), 2);
        list.header()->resizeSection(3, 123);
        list.UpdateSortHistory(0, 100);
        list.SetSortArrow(0, true);
        list.UpdateSortHistory(103, 100);
        list.SetSortArrow(3, false);
        list.ConcealColumn(3);
        EXPECT_EQ(list.GetColumnWidth(3), 123) << "the restore width of a hidden column";
    }
    // Keys are stored plus one, newest first: 103 and then 0 become 104,1. The shift leaves 0 free
    // to end a stored list, as the next test shows.
    EXPECT_EQ(ReadWithConfigParser(iniPath, QStringLiteral("TestListSortHistory")), QStringLiteral("104,1"));
    EXPECT_EQ(ReadWithConfigParser(iniPath, QStringLiteral("TestListColumnHidden")), QStringLiteral("0,0,0,1,0,0"));
    EXPECT_EQ(ReadWithConfigParser(iniPath, QStringLiteral("TestListColumnOrders")), QStringLiteral("0,1,4,2,3,5"));
    EXPECT_EQ(ReadWithConfigParser(iniPath, QStringLiteral("TestListTableSortAscending")), QStringLiteral("0"));

    CTestList again(QStringLiteral("TestList"));
    again.resize(600, 200);
    EXPECT_TRUE(again.IsColumnHidden(3));
    EXPECT_EQ(again.GetColumnWidth(3), 123);
    EXPECT_EQ(again.GetColumnWidth(5), 110);
    for (int position = 0; position < 6; ++position)
        EXPECT_EQ(again.header()->logicalIndex(position), (std::vector<int>{0, 1, 4, 2, 3, 5}[size_t(position)]));
    EXPECT_EQ(again.GetListModel()->GetSortHistory(), (std::vector<int>{103, 0}));
    EXPECT_EQ(again.GetSortItem(), 3);
    EXPECT_FALSE(again.IsSortAscending());

    std::unique_ptr<CTitleMenu> menu(again.CreateHeaderMenu());
    ASSERT_NE(menu->FindCommand(CVrixListCtrl::MP_TOGGLE_COLUMN + 3), nullptr);
    EXPECT_FALSE(menu->FindCommand(CVrixListCtrl::MP_TOGGLE_COLUMN + 3)->isChecked());
    EXPECT_TRUE(menu->FindCommand(CVrixListCtrl::MP_TOGGLE_COLUMN + 2)->isChecked());
    EXPECT_EQ(menu->FindCommand(CVrixListCtrl::MP_TOGGLE_COLUMN), nullptr) << "column 0 is never offered";
    again.show();
    KeepControlScreenshot(again, QStringLiteral("list-control"));
    menu->adjustSize();
    KeepControlScreenshot(*menu, QStringLiteral("list-control-header-menu"));

    again.SendCommand(CVrixListCtrl::MP_TOGGLE_COLUMN + 3);
    EXPECT_FALSE(again.IsColumnHidden(3));
    // A hidden section has size 0 in QHeaderView, so 123 shows that the remembered width was given
    // back.
    EXPECT_EQ(again.header()->sectionSize(3), 123);
}

TEST_F(VrixListCtrlLayout, StoredValuesAreReadWithCare)
{
    struct SCase
    {
        const char* stored;
        std::vector<int> history;
        std::vector<int> order;
    };
    // In the first case 3 becomes key 2, the 0 ends the list so that 5 is not taken, and
    // TableSortItem is passed over because a history exists. Alone, TableSortItem=4 is key 4
    // without any shift. An order with a duplicate (0,2,2,...) or one that does not begin with
    // column 0 is dropped as a whole for the default order. With no sort stored the history is
    // {0}.
    const SCase cases[] = {
        {"SortHistory=3,0,5\nTableSortItem=4\n", {2}, {0, 1, 2, 3, 4, 5}},
        {"TableSortItem=4\n", {4}, {0, 1, 2, 3, 4, 5}},
        {"ColumnOrders=0,2,2,3,4,5\n", {0}, {0, 1, 2, 3, 4, 5}},
        {"ColumnOrders=1,0,2,3,4,5\n", {0}, {0, 1, 2, 3, 4, 5}},
        {"ColumnOrders=0,5,4,3,2,1\n", {0}, {0, 5, 4, 3, 2, 1}},
    };
    for (const SCase& c : cases)
    {
        QByteArray text = "[ListControlSetup]\n";
        // Stored keys are the list's name followed by the setting, so SortHistory becomes
        // LSortHistory for the list L.
        for (const QByteArray& line : QByteArray(c.stored).split('\n'))
            if (!line.isEmpty())
                text += "L" + line + "\n";
        WriteIni(text);
        CTestList list(QStringLiteral("L"));
        EXPECT_EQ(list.GetListModel()->GetSortHistory(), c.history) << c.stored;
        for (int position = 0; position < 6; ++position)
            EXPECT_EQ(list.header()->logicalIndex(position), c.order[size_t(position)]) << c.stored;
        list.SetLayoutName({});
    }
}

TEST_F(VrixListCtrlLayout, NothingIsWrittenWithoutANameOrWhenTheHeaderDisagrees)
{
    WriteIni("[ListControlSetup]\nXColumnHidden=0,1,1,1,1,1\n");
    const QByteArray before = ReadIni();
    {
        CTestList unnamed(QString{});
        EXPECT_FALSE(unnamed.IsColumnHidden(1));
        unnamed.ConcealColumn(2);
    }
    EXPECT_EQ(ReadIni(), before);
    {
        // The model reports seven columns while six were inserted, so even this named list leaves
        // the file as it was.
        CTestList mismatched(QStringLiteral("Y"), 1);
        mismatched.ConcealColumn(2);
    }
    EXPECT_EQ(ReadIni(), before);
}

TEST_F(VrixListCtrlLayout, ColumnZeroNeverHidesOrMoves)
{
    CTestList list(QString{});
    list.ConcealColumn(0);
    EXPECT_FALSE(list.IsColumnHidden(0));
    list.ConcealColumn(2);
    list.ConcealColumn(2);
    EXPECT_TRUE(list.IsColumnHidden(2));
    list.RevealColumn(1);
    EXPECT_FALSE(list.IsColumnHidden(1));
    // Nothing is processed between the move and the check, so column 0 has to be in its place
    // again before moveSection returns.
    list.header()->moveSection(0, 3);
    EXPECT_EQ(list.header()->logicalIndex(0), 0);
    list.header()->moveSection(4, 0);
    EXPECT_EQ(list.header()->logicalIndex(0), 0);
    EXPECT_FALSE(list.IsColumnHidden(42));
    EXPECT_EQ(list.GetColumnWidth(42), 0);
}

class VrixListRows : public ::testing::Test
{
protected:
    // Fills the columns from the left, at most six. In a sorted model the row lands where its
    // value belongs, whatever position is asked for.
    SRow* Add(std::initializer_list<int> values, int at = 0)
    {
        auto row = std::make_unique<SRow>();
        int c = 0;
        for (int value : values)
            row->values[c++] = value;
        rows.push_back(std::move(row));
        list.GetListModel()->InsertRow(at, rows.back().get());
        return rows.back().get();
    }
    std::vector<int> Column(int column) const
    {
        std::vector<int> values;
        for (int row = 0; row < list.GetListModel()->GetRowCount(); ++row)
            values.push_back(static_cast<SRow*>(list.GetItemParam(row))->values[column]);
        return values;
    }

    // Declared before the list and so destroyed after it, which keeps the model's bare pointers
    // valid. Each row is its own allocation, so the pointers also hold while the vector grows.
    std::vector<std::unique_ptr<SRow>> rows;
    CTestList list{QString{}};
};

TEST_F(VrixListRows, TiesFallToTheOlderKeysEachInItsOwnDirection)
{
    // The last click is the main key and earlier ones break its ties. With clicks 101 and then 0,
    // the rows with first value 1 come as 7 before 5, since 101 is column 1 descending. In the
    // last case key 1 replaces 101, which the offset of 100 marks as the same column in the other
    // direction, so the second values run 5, 7 again.
    struct SCase
    {
        std::vector<std::pair<int, int>> clicks; // key, direction offset
        std::vector<int> first;
        std::vector<int> second;
    };
    // Rows (first, second): (1,5) (2,5) (1,7) (2,7) inserted in this order.
    const SCase cases[] = {
        {{{1, 100}, {0, 100}}, {1, 1, 2, 2}, {5, 7, 5, 7}},
        {{{101, 100}, {0, 100}}, {1, 1, 2, 2}, {7, 5, 7, 5}},
        {{{1, 100}, {100, 100}}, {2, 2, 1, 1}, {5, 7, 5, 7}},
        {{{101, 100}, {1, 100}, {100, 100}}, {2, 2, 1, 1}, {5, 7, 5, 7}},
    };
    Add({1, 5});
    Add({2, 5});
    Add({1, 7});
    Add({2, 7});
    for (const SCase& c : cases)
    {
        // Empties the history so that keys clicked in the case before cannot settle ties in this
        // one.
        list.GetListModel()->SetSortHistory({});
        for (const auto& [key, offset] : c.clicks)
            list.UpdateSortHistory(key, offset);
        list.GetListModel()->SortItems(c.clicks.back().first);
        EXPECT_EQ(Column(0), c.first);
        EXPECT_EQ(Column(1), c.second);
    }
    list.GetListModel()->SetSortHistory({});
    for (int key : {1, 2, 3, 4, 5})
        list.UpdateSortHistory(key, 100);
    // Four keys are kept: 1, the oldest, drops out. GetNextSortOrder steps to the next older key,
    // so 4 gives 3, and it gives -1 for the last key and for one that is not there.
    EXPECT_EQ(list.GetListModel()->GetSortHistory(), (std::vector<int>{5, 4, 3, 2}));
    EXPECT_EQ(list.GetNextSortOrder(4), 3);
    EXPECT_EQ(list.GetNextSortOrder(2), -1);
    EXPECT_EQ(list.GetNextSortOrder(9), -1);
}

TEST_F(VrixListRows, RowsLandInPlaceAndMoveAsTheModeSays)
{
    list.GetListModel()->SortItems(0);
    SRow* five = Add({5});
    Add({1});
    Add({9});
    Add({3}, 3);
    Add({7}, 1);
    EXPECT_EQ(Column(0), (std::vector<int>{1, 3, 5, 7, 9}));

    // Row 2 holds the 5. As 8 it belongs behind the 7, yet it stays put until the posted event is
    // delivered.
    list.SelectSingleRow(2);
    five->values[0] = 8;
    list.GetListModel()->RowChanged(2);
    EXPECT_EQ(Column(0), (std::vector<int>{1, 3, 8, 7, 9})) << "mode 0 waits for the posted re-sort";
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(Column(0), (std::vector<int>{1, 3, 7, 8, 9}));
    EXPECT_EQ(list.GetFocusedRow(), 3);
    EXPECT_TRUE(list.IsRowSelected(3));
    EXPECT_FALSE(list.IsRowSelected(2));

    // The call returns the mode it replaces, which shows that RESORT_LATER was the mode so far.
    // With RESORT_AT_ONCE the row moves within RowChanged, so no events are processed before the
    // check.
    EXPECT_EQ(list.SetResortMode(CVrixListModel::RESORT_AT_ONCE), CVrixListModel::RESORT_LATER);
    five->values[0] = 0;
    list.GetListModel()->RowChanged(3);
    EXPECT_EQ(Column(0), (std::vector<int>{0, 1, 3, 7, 9}));
    EXPECT_EQ(list.GetFocusedRow(), 0);

    list.SetResortMode(CVrixListModel::RESORT_NEVER);
    five->values[0] = 10;
    list.GetListModel()->RowChanged(0);
    // Gives a posted re-sort its chance to run, so that the unchanged order means something.
    QCoreApplication::processEvents();
    EXPECT_EQ(Column(0), (std::vector<int>{10, 1, 3, 7, 9}));
}

TEST_F(VrixListRows, ManyRowsChangedAtOnceEndInOrderWithOneSignalWhenNoneMoved)
{
    // Stretches of changed rows next to each other, rows that stay, rows that jump over changed neighbours and
    // rows that land in one gap: after the posted re-sort the list equals a full sort of the new values.
    list.GetListModel()->SortItems(0);
    // 37 and 60 share no factor, so the values 0 to 59 come once each in mixed order (0, 37, 14,
    // ...), and after sorting row n holds n.
    for (int i = 0; i < 60; ++i)
        Add({(i * 37) % 60});
    QCoreApplication::processEvents();
    // Rows are named by their place before the re-sort. That works because the posted mode leaves
    // rows where they are until the events are processed, so one change cannot shift the row of
    // the next.
    const auto changeAndSettle = [&](const std::vector<std::pair<int, int>>& changes)
    {
        for (const auto& [row, value] : changes)
        {
            auto* data = static_cast<SRow*>(list.GetItemParam(row));
            data->values[0] = value;
            list.GetListModel()->ItemChanged(data);
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        std::vector<int> values = Column(0);
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << ::testing::PrintToString(values);
    };
    changeAndSettle({{10, 10}, {11, 11}, {12, 12}});          // changed, yet each still in place
    changeAndSettle({{20, 55}, {21, 56}, {22, 2}});           // a changed stretch: two leave upwards, one downwards
    changeAndSettle({{0, 30}, {1, 30}, {2, 30}, {59, 30}});   // four rows for one gap
    changeAndSettle({{5, 100}, {6, 4}, {7, 3}});              // the first jumps, the two after it swap
    // The even rows get falling values, 59 for row 0 down to 1 for row 58, so that rows left alone
    // lie between the changed ones.
    std::vector<std::pair<int, int>> everyOther;
    for (int row = 0; row < 60; row += 2)
        everyOther.emplace_back(row, 59 - row);
    changeAndSettle(everyOther);

    // Rows that changed without moving are repainted by one signal over their stretch, and the layout stays.
    QSignalSpy changed(list.GetListModel(), &QAbstractItemModel::dataChanged);
    QSignalSpy layout(list.GetListModel(), &QAbstractItemModel::layoutChanged);
    // No value differs; the three rows are merely reported. One signal then spans rows 3 to 50,
    // the untouched ones between included.
    for (int row : {3, 30, 50})
        list.GetListModel()->RowChanged(row);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 3);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 50);
    EXPECT_EQ(layout.size(), 0);
}

TEST_F(VrixListRows, ABatchMergesIntoTheSortedRowsAndTheSelectionFollows)
{
    // (value, id): the new rows that tie with a row go after it, and after each other in the batch's order.
    list.GetListModel()->SortItems(0);
    for (int value : {8, 2, 6, 4})
        Add({value, value * 10});
    // Row 2 holds the 6 with id 60. The 4 with id 40 is detached next, so both 4s in the result
    // are from the batch, with ids 3 and 5. The selected 6 ends at row 4, ahead of the batch's own
    // 6.
    list.SelectSingleRow(2);
    list.GetListModel()->DetachRow(1);
    std::vector<CVrixListModel::ItemData> batch;
    for (const auto& [value, id] : std::vector<std::pair<int, int>>{{7, 1}, {1, 2}, {4, 3}, {9, 4}, {4, 5}, {6, 6}})
    {
        rows.push_back(std::make_unique<SRow>());
        rows.back()->values[0] = value;
        rows.back()->values[1] = id;
        batch.push_back(rows.back().get());
    }
    list.GetListModel()->InsertRows(batch);
    EXPECT_EQ(Column(0), (std::vector<int>{1, 2, 4, 4, 6, 6, 7, 8, 9}));
    EXPECT_EQ(Column(1), (std::vector<int>{2, 20, 3, 5, 60, 6, 1, 80, 4}));
    EXPECT_EQ(list.GetListModel()->GetDetachedCount(), 0);
    EXPECT_TRUE(list.IsRowSelected(4)) << "the selected row moved with the batch";
    EXPECT_EQ(list.GetFocusedRow(), 4);
}

// A batch of rows placed far below the rows in view of a long list leaves them as they were: they are not painted
// again. Rows placed in view, or above the rows in view of a list scrolled down, are.
TEST_F(VrixListRows, ABatchRepaintsTheRowsInViewOnlyWhenItChangesThem)
{
    struct CPaintCounter final : QObject
    {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } rowPaints;
    list.GetListModel()->SortItems(0);
    std::vector<CVrixListModel::ItemData> first;
    for (int i = 0; i < 2000; ++i)
    {
        rows.push_back(std::make_unique<SRow>());
        rows.back()->values[0] = i * 10;
        first.push_back(rows.back().get());
    }
    list.GetListModel()->InsertRows(first);
    list.resize(400, 200);
    list.show();
    list.viewport()->installEventFilter(&rowPaints);
    ASSERT_TRUE(WaitUntil([&] { return rowPaints.paints > 0; }));
    const auto insert = [&](std::initializer_list<int> values)
    {
        std::vector<CVrixListModel::ItemData> batch;
        for (int value : values)
        {
            rows.push_back(std::make_unique<SRow>());
            rows.back()->values[0] = value;
            batch.push_back(rows.back().get());
        }
        const int scrollRange = list.verticalScrollBar()->maximum();
        rowPaints.paints = 0;
        list.GetListModel()->InsertRows(batch);
        // Laid out again once the events are next processed, which the longer scroll range shows.
        EXPECT_TRUE(WaitUntil([&] { return list.verticalScrollBar()->maximum() > scrollRange; }));
        // A paint that the new layout asked for may still be queued; it has to be delivered before
        // a count of 0 means anything.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    };

    insert({50000, 30005, 19995});
    EXPECT_EQ(rowPaints.paints, 0) << "the rows in view are those painted";

    insert({15, 40000});
    EXPECT_TRUE(WaitUntil([&] { return rowPaints.paints > 0; })) << "a new row in view";
    EXPECT_EQ(list.GetListModel()->index(2, 0).data().toString(), QStringLiteral("15"));

    // Scrolled down, a row placed above the view moves the rows in it.
    rowPaints.paints = 0;
    list.verticalScrollBar()->setValue(500);
    EXPECT_TRUE(WaitUntil([&] { return rowPaints.paints > 0; })) << "scrolled";
    // The insert helper sets the counter to 0 again, so paints of the scrolling are not taken for
    // those of the batch.
    insert({1, 2});
    EXPECT_TRUE(WaitUntil([&] { return rowPaints.paints > 0; })) << "the rows in view moved down";
}

// With columns wider than the list both scroll bars show. Laying the rows out again after changed rows moved leaves
// the bars, their frames and the list's border unpainted; after rows were added only the vertical bar, whose range
// changed, paints (with what lies beneath it). A bar that appears paints.
TEST_F(VrixListRows, LayingTheRowsOutAgainPaintsOnlyTheScrollBarsThatChanged)
{
    struct CPaintSpy final : QObject
    {
        std::map<QObject*, QRegion> painted;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                painted[watched] += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } spy;
    list.GetListModel()->SortItems(0);
    for (int i = 0; i < 300; ++i)
        Add({i * 10});
    // The six columns take 510 pixels, more than 300 and less than 700, which decides when the
    // horizontal bar shows.
    list.resize(300, 200);
    list.show();
    // On a display the first paints come with the window's exposure.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QScrollBar& across = *list.horizontalScrollBar();
    QScrollBar& down = *list.verticalScrollBar();
    ASSERT_TRUE(WaitUntil([&] { return across.isVisible() && down.isVisible(); })) << "both bars shown";
    QWidget* const acrossFrame = across.parentWidget();
    QWidget* const downFrame = down.parentWidget();
    for (QObject* widget : std::initializer_list<QObject*>{&list, acrossFrame, downFrame, &across, &down})
        widget->installEventFilter(&spy);
    const auto settle = []
    {
        for (int round = 0; round < 3; ++round)
        {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    settle();
    const auto painted = [&](QObject* widget) { return spy.painted[widget]; };

    spy.painted.clear();
    for (int i = 0; i < 100; i += 7)
    {
        // Adding 1555 to multiples of 10 gives values that tie with none that stay: row 0 goes
        // from 0 to between 1550 and 1560.
        static_cast<SRow*>(list.GetItemParam(i))->values[0] += 1555;
        list.GetListModel()->RowChanged(i);
    }
    settle();
    const std::vector<int> values = Column(0);
    ASSERT_TRUE(std::is_sorted(values.begin(), values.end())) << "the changed rows moved";
    for (QObject* widget : std::initializer_list<QObject*>{&list, acrossFrame, downFrame, &across, &down})
        EXPECT_TRUE(painted(widget).isEmpty()) << widget->metaObject()->className() << " "
                                               << widget->objectName().toStdString();

    spy.painted.clear();
    std::vector<CVrixListModel::ItemData> batch;
    for (int i = 0; i < 50; ++i)
    {
        rows.push_back(std::make_unique<SRow>());
        rows.back()->values[0] = i * 13;
        batch.push_back(rows.back().get());
    }
    const int range = down.maximum();
    list.GetListModel()->InsertRows(batch);
    EXPECT_TRUE(WaitUntil([&] { return down.maximum() > range && !painted(&down).isEmpty(); }))
        << "the bar of the longer range";
    settle();
    EXPECT_TRUE(painted(acrossFrame).isEmpty());
    EXPECT_TRUE(painted(&across).isEmpty());
    const QRect border = painted(&list).boundingRect();
    // The frame's geometry and the painted region are both in the list's coordinates.
    // QRect::contains is false for a null rectangle, so the list must have painted something
    // beneath the bar.
    EXPECT_TRUE(downFrame->geometry().contains(border))
        << "the border only beneath the vertical bar, not " << border.x() << "," << border.y() << " "
        << border.width() << "x" << border.height();

    // Widened past its columns the list loses the horizontal bar; narrowed again, the bar comes back painted.
    list.resize(700, 200);
    ASSERT_TRUE(WaitUntil([&] { return !across.isVisible(); }));
    settle();
    spy.painted.clear();
    list.resize(300, 200);
    EXPECT_TRUE(WaitUntil([&] { return across.isVisible() && !painted(&across).isEmpty(); }))
        << "the bar that came back";
}

TEST_F(VrixListRows, CellsAreOnePlainLine)
{
    // A model on its own, apart from the fixture's list: the newline, the tab and the control
    // character each become one blank, while markup and the ampersand stay as typed.
    struct CNameModel final : CVrixListModel
    {
        using CVrixListModel::CVrixListModel;
        QString CellText(ItemData, int) const override { return QStringLiteral("<b>x</b> & a\nb\tc\x01"); }
    } names;
    names.AddColumn(QStringLiteral("Name"), Qt::AlignLeft);
    names.InsertRow(0, this);
    EXPECT_EQ(names.index(0, 0).data().toString(), QStringLiteral("<b>x</b> & a b c "));
    EXPECT_EQ(list.textElideMode(), Qt::ElideRight);
}

class VrixListKeys : public VrixListRows
{
protected:
    void SetUp() override
    {
        for (int value : {10, 20, 30})
            Add({value});
        list.SetFindFlags(true, true);
        list.show();
        list.setFocus();
    }
    CControlFeedbackRecorder feedback;
};

TEST_F(VrixListKeys, SharedKeysGiveTheOwnerTheirCommands)
{
    QSignalSpy commands(&list, &CVrixListCtrl::CommandIssued);
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int command;
    } cases[] = {
        {Qt::Key_Delete, Qt::NoModifier, 10325}, {Qt::Key_F2, Qt::NoModifier, 10331},
        {Qt::Key_C, Qt::ControlModifier, 10326}, {Qt::Key_V, Qt::ControlModifier, 10336},
        {Qt::Key_X, Qt::ControlModifier, 10335}, {Qt::Key_Return, Qt::AltModifier, 10330},
        {Qt::Key_Return, Qt::NoModifier, 32771},
    };
    for (const auto& c : cases)
    {
        commands.clear();
        QTest::keyClick(&list, c.key, c.modifiers);
        QCoreApplication::processEvents();
        ASSERT_EQ(commands.size(), 1) << c.command;
        EXPECT_EQ(commands[0][0].toInt(), c.command);
    }
    QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(list.selectionModel()->selectedRows().size(), 3);
}

TEST_F(VrixListKeys, FindSaysWhenNothingMatchesAndBeepsOnAnEmptyList)
{
    // Of 10, 20 and 30 just the 20 contains a 2, and it is the middle row whichever end the rows
    // were added at. The second search starts below it and does not come back to it, so it fails
    // with the message.
    list.SetFindText(QStringLiteral("2"), 0);
    EXPECT_TRUE(list.SearchRows(true, true));
    EXPECT_EQ(list.GetFocusedRow(), 1);
    EXPECT_FALSE(list.SearchRows(true, true)) << "the search starts below the found row";
    EXPECT_EQ(feedback.messages, QStringList{QStringLiteral("No matching entry found.")});

    list.SetFindFlags(false, false);
    QTest::keyClick(&list, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    list.SetFindFlags(true, true);
    list.GetListModel()->RemoveAll();
    QTest::keyClick(&list, Qt::Key_F3);
    QTest::keyClick(&list, Qt::Key_F, Qt::ControlModifier);
    // The count runs from the start of the test, so the search without a match and Ctrl+F with the
    // flags off must have made no beep.
    EXPECT_EQ(feedback.beeps, 2);
}

TEST(VrixListColours, SelectionColoursAreMixedFromBackgroundAndHighlight)
{
    // The expected values are white with a share of the highlight mixed in: a quarter for
    // selectedActive, an eighth for selectedInactive, a third for glow, a half for focusFrame, the
    // whole for focusFrameSelected. Red of selectedActive, for example, is 255 - (255 - 51) / 4 =
    // 204.
    const auto colours = CVrixListCtrl::DeriveColours(QColor(255, 255, 255), QColor(0, 0, 0), QColor(51, 153, 255));
    EXPECT_EQ(colours.selectedActive, QColor(204, 230, 255));
    EXPECT_EQ(colours.selectedInactive, QColor(230, 242, 255));
    EXPECT_EQ(colours.glow, QColor(187, 221, 255));
    EXPECT_EQ(colours.focusFrame, QColor(153, 204, 255));
    EXPECT_EQ(colours.focusFrameSelected, QColor(51, 153, 255));
}

TEST_F(VrixListRows, RowsAreFilledInTheListsColours)
{
    // This list is unsorted, so each row is added at the end to get the order 1, 2, 3.
    for (int value : {1, 2, 3})
        Add({value}, list.GetListModel()->GetRowCount());
    list.resize(300, 120);
    list.show();
    list.SelectSingleRow(1);
    list.clearFocus();
    const QRect second = list.visualRect(list.GetListModel()->index(1, 2));
    // A point near the right edge of the cell, away from its left-aligned text, so that the fill
    // is sampled.
    const QPoint inside = second.center() + QPoint(second.width() / 2 - 3, 0);
    const CVrixListCtrl::SListColours& colours = list.GetColours();
    EXPECT_EQ(list.viewport()->grab().toImage().pixelColor(inside), colours.selectedInactive);
    const QRect third = list.visualRect(list.GetListModel()->index(2, 2));
    EXPECT_EQ(list.viewport()->grab().toImage().pixelColor(third.center() + QPoint(third.width() / 2 - 3, 0)),
              colours.background);
    list.activateWindow();
    list.setFocus();
    // A platform may refuse to activate the window; then the active colour is not checked.
    if (QTest::qWaitForWindowActive(&list) && list.hasFocus())
    {
        // The style's focus frame of the whole row may shade the fill by a shade.
        const QColor active = list.viewport()->grab().toImage().pixelColor(inside);
        EXPECT_NEAR(active.red(), colours.selectedActive.red(), 3);
        EXPECT_NEAR(active.green(), colours.selectedActive.green(), 3);
        EXPECT_NEAR(active.blue(), colours.selectedActive.blue(), 3);
    }
    KeepControlScreenshot(list, QStringLiteral("list-control-rows"));
}

TEST_F(VrixListCtrlLayout, ColoursComeFromTheSkinUnderTheListsPrefixOrTheDefault)
{
    const QString skin = home.filePath(QStringLiteral("Test.OvrixSkin.ini"));
    QFile file(skin);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Colors]\nDefLvBk=10 , 20 , 30\nTestLvFg=200,210,220\nDefLvFg=1,2,3\n");
    file.close();
    CPreferenceStore::SetValue(EPref::SkinProfile, skin);
    CTestList list(QString{});
    // TestLvFg is there and wins over DefLvFg; there is no TestLvBk, so the background falls back
    // to DefLvBk, whose blanks around the commas are accepted. The prefix is set before the
    // colours are applied, since it decides which keys are looked up.
    list.SetSkinKeyPrefix(QStringLiteral("TestLv"));
    list.ApplySkinColors();
    EXPECT_EQ(list.GetColours().background, QColor(10, 20, 30));
    EXPECT_EQ(list.GetColours().text, QColor(200, 210, 220));
    EXPECT_EQ(list.palette().color(QPalette::Base), QColor(10, 20, 30));
}
