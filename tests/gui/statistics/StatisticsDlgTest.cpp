/*
 * Runs the statistics window on the fixture's page and checks its graphs, splitters, tree and menu
 * against preferences, page items and pixels. Preferences that shape the window are set before
 * Open(); those changed later need an explicit call to show. Data comes in two ways: tests push
 * points straight into the graphs, while the tree's rows are written by a refresh or by the main
 * timer, on a clock moved by hand. The window is built on the page and on a flag of the fixture,
 * so it has to be destroyed before them.
 */
#include "TestPaths.h"
#include "LogCapture.h"
#include "TestWait.h"
#include "app/AppTimerSteps.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "app/stats/StatisticsPageFixture.h"
#include "core/registry/MainWindow.h"
#include "peers/MainTimer.h"
#include "gui/controls/OScopeCtrl.h"
#include "gui/controls/SplitterControl.h"
#include "gui/controls/TitleMenu.h"
#include "gui/statistics/StatisticsDlg.h"
#include "gui/statistics/StatisticsTreeCtrl.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace
{
class StatisticsDlgTest : public StatisticsPageTest
{
protected:
    void SetUp() override
    {
        StatisticsPageTest::SetUp();
        Load("statsDateTimeLastReset=5\n");
    }
    void TearDown() override
    {
        // The window was built on page, so it goes before the base takes its parts down; the
        // store's view is set through a static call and would otherwise outlast the test.
        window.reset();
        CPreferenceStore::SetStatisticsView(nullptr);
        StatisticsPageTest::TearDown();
    }

    CStatisticsDlg& Open()
    {
        // The lambda reads shown at each call, so a test can flip the flag while the window is
        // open.
        window = std::make_unique<CStatisticsDlg>(page, [this] { return shown; });
        window->resize(1024, 560);
        window->show();
        EXPECT_TRUE(WaitUntil([&] { return window->GetGraph(CStatisticsDlg::IDC_SCOPE_D).IsReady(); }, 5000));
        return *window;
    }

    void Drag(CSplitterControl& bar, QPoint toInParent)
    {
        const QPoint centre = bar.rect().center();
        QTest::mousePress(&bar, Qt::LeftButton, {}, centre);
        // mapFromParent() is worked out anew for the release, because the bar may have moved with
        // the pointer and its own coordinates with it.
        QTest::mouseMove(&bar, bar.mapFromParent(toInParent));
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, bar.mapFromParent(toInParent));
    }

    static void SaveShot(QWidget& widget, const QString& name)
    {
        const QString folder = QFileInfo(QStringLiteral(OVRIX_BINARY)).dir().filePath(u"screenshots"_s);
        QDir().mkpath(folder);
        widget.grab().save(QDir(folder).filePath(name));
    }

    std::unique_ptr<CStatisticsDlg> window;
    bool shown = true;
};

TEST_F(StatisticsDlgTest, TheWindowShowsTheTreeBesideThreeStackedGraphs)
{
    CStatisticsDlg& dlg = Open();
    RunEventsFor(300);
    SaveShot(dlg, u"statistics-window.png"_s);
    const QRect tree = dlg.GetTreeCtrl().geometry();
    EXPECT_NEAR(tree.right(), 1024 * 30 / 100, 6);
    const QRect down = dlg.GetGraph(CStatisticsDlg::IDC_SCOPE_D).geometry();
    const QRect up = dlg.GetGraph(CStatisticsDlg::IDC_SCOPE_U).geometry();
    const QRect conn = dlg.GetGraph(CStatisticsDlg::IDC_STATSSCOPE).geometry();
    EXPECT_GT(down.left(), tree.right());
    EXPECT_LT(down.bottom(), up.top());
    EXPECT_LT(up.bottom(), conn.top());
    EXPECT_EQ(conn.bottom(), 559);

    // The plot of the default colours: dark blue background.
    COScopeCtrl& graph = dlg.GetGraph(CStatisticsDlg::IDC_SCOPE_D);
    const QImage shot = graph.grab().toImage();
    const QRect plot = graph.GetPlotRect();
    int background = 0;
    int gridLine = 0;
    for (int x = plot.left() + 1; x < plot.right(); ++x)
    {
        // One row just below the plot's middle is sampled; more than half of it has to be
        // background, which leaves room for grid lines crossing it.
        const QColor colour = shot.pixelColor(x, plot.top() + plot.height() / 2 + 1);
        background += colour == QColor(0, 0, 64) ? 1 : 0;
        gridLine += colour == QColor(192, 192, 255) ? 1 : 0;
    }
    EXPECT_GT(background, plot.width() / 2);
    EXPECT_EQ(Text(page.GetItems().ratios[0]), u"Session UL:DL Ratio: Waiting..."_s);
    EXPECT_TRUE(dlg.GetResetLabel().text().startsWith(u"Statistics last reset: "_s));
    EXPECT_EQ(dlg.GetTreeCtrl().topLevelItemCount(), 7);
    EXPECT_TRUE(dlg.GetTreeCtrl().ItemOf(page.GetItems().transfer)->isExpanded());
}

TEST_F(StatisticsDlgTest, GraphRangesTimeTextAndTheConnectionRatio)
{
    // With no known capacity the range cannot come from the preference and starts at 16 instead.
    thePrefs.SetValue(EPref::UploadCapacityNew, CPreferenceStore::UNKNOWN_CAPACITY);
    CStatisticsDlg& dlg = Open();
    COScopeCtrl& upload = dlg.GetGraph(CStatisticsDlg::IDC_SCOPE_U);
    // The upload capacity is unknown and nothing was uploaded yet.
    EXPECT_EQ(upload.GetUpperRange(0), 16);
    // Only a new peak above the last one plus 1 KB/s widens it.
    CPreferenceStore::UpdateMaxUploadRate(40);
    EXPECT_EQ(upload.GetUpperRange(4), 44);
    // 41 is not above 40 + 1, so the range stays at the 44 set by the peak of 40.
    CPreferenceStore::UpdateMaxUploadRate(41);
    EXPECT_EQ(upload.GetUpperRange(4), 44);

    const int plotWidth = upload.GetPlotRect().width();
    thePrefs.SetValue(EPref::StatGraphsInterval, 3);
    dlg.UpdateGraphTimeLabels();
    // One pixel stands for one interval, so the time across is the plot's width times 3 seconds.
    EXPECT_EQ(upload.GetXUnits(), FormatTimeSpan(uint32_t(plotWidth * 3)));
    // 300 pixels at 3 s a pixel.
    upload.resize(upload.width() - plotWidth + 300, upload.height());
    // The frame around the plot keeps its width, so the plot should become 300 wide; it may be
    // laid out later, hence the wait. 300 * 3 = 900 seconds are shown as 15:00.
    ASSERT_TRUE(WaitUntil([&] { return upload.GetPlotRect().width() == 300; }, 5000));
    dlg.UpdateGraphTimeLabels();
    EXPECT_EQ(upload.GetXUnits(), u"15:00 mins"_s);
    thePrefs.SetValue(EPref::StatGraphsInterval, 0);
    dlg.UpdateGraphTimeLabels();
    EXPECT_EQ(upload.GetXUnits(), u"Stopped"_s);

    sources.connections.active = 30;
    // Adds a point straight away even with the interval at 0; the 30 active connections are kept
    // as a third of that, 10.
    dlg.AddGraphPoints(0, 0);
    const auto& kept = dlg.GetGraph(CStatisticsDlg::IDC_STATSSCOPE).GetKeptSamples(0);
    ASSERT_FALSE(kept.empty());
    EXPECT_DOUBLE_EQ(kept.back(), 10.0);
}

// The rows of the plot's right-most column drawn in the "Current" download colour. The plot lies over the frame by
// a bitwise OR, so the line of StatColor2 (0x80FF80) shows OR'ed with the background of StatColor0 (0x400000).
std::vector<int> CurrentLineRows(COScopeCtrl& graph)
{
    const QImage shot = graph.grab().toImage();
    const QRect plot = graph.GetPlotRect();
    // The colours hold red in the lowest byte, so 0x400000 is a blue of 0x40. The OR gives red
    // 0x80, green 0xFF and blue 0xC0, which is the colour searched for.
    const QColor shown(0x80 | 0x00, 0xFF | 0x00, 0x80 | 0x40);
    std::vector<int> rows;
    // Going from top to bottom leaves the rows in ascending order, so front() is the line's upper
    // edge and back() its lower one; no match gives an empty result.
    for (int y = plot.top(); y <= plot.bottom(); ++y)
        if (shot.pixelColor(plot.right() - 1, y) == shown)
            rows.push_back(y);
    return rows;
}

TEST_F(StatisticsDlgTest, TheCurrentDownloadLineStandsWhereTheRatePutsIt)
{
    // A capacity of 96 fixes the range, so the three rates land at a half, a quarter and fifteen
    // sixteenths of the height.
    thePrefs.SetValue(EPref::DownloadCapacity, 96);
    CStatisticsDlg& dlg = Open();
    COScopeCtrl& download = dlg.GetGraph(CStatisticsDlg::IDC_SCOPE_D);
    ASSERT_EQ(download.GetUpperRange(2), 96);
    const QRect plot = download.GetPlotRect();
    // Each rate a while, so that the line runs flat at the right edge; the averages stay at 0 beneath it.
    for (const float rate : {48.0f, 24.0f, 90.0f})
    {
        for (int point = 0; point < 8; ++point)
            dlg.AddGraphPoints(0, rate);
        const std::vector<int> rows = CurrentLineRows(download);
        ASSERT_FALSE(rows.empty()) << rate;
        // Rows count downwards, so the height is taken off the bottom; a plot of 101 rows has 100
        // steps, and a rate of 24 lands 25 rows above the bottom.
        const double expected = plot.bottom() - rate / 96.0 * (plot.height() - 1);
        EXPECT_NEAR(rows.front(), expected, 2.0) << rate;
        EXPECT_NEAR(rows.back(), expected, 2.0) << rate;
    }
    SaveShot(download, u"statistics-download-current.png"_s);
}
TEST_F(StatisticsDlgTest, SplittersFollowTheStoredPercentagesAndTheirDrags)
{
    thePrefs.SetValue(EPref::SplitterbarPositionStat, 95);
    CStatisticsDlg& dlg = Open();
    // 95 percent would be 972, but a share this high puts the bar near the right edge instead, at
    // 1011.
    EXPECT_EQ(dlg.GetSplitter(CStatisticsDlg::IDC_SPLITTER_STAT).geometry().left(), 1024 - 13);
    window.reset();

    thePrefs.SetValue(EPref::SplitterbarPositionStat, 30);
    CStatisticsDlg& again = Open();
    CSplitterControl& bar = again.GetSplitter(CStatisticsDlg::IDC_SPLITTER_STAT);
    Drag(bar, QPoint(512, 200));
    // The bar's left edge ends 2 pixels before the pointer, and whole numbers are stored: 510 *
    // 100 / 1024 gives 49. Read back, 49 percent is 501 pixels, not the 510 dragged to.
    const int percent = (512 - 2) * 100 / 1024;
    EXPECT_EQ(thePrefs.GetInt(EPref::SplitterbarPositionStat), percent);
    // The tree ends where the stored share puts the bar.
    EXPECT_EQ(again.GetTreeCtrl().geometry().right() + 1, 1024 * percent / 100);

    // All the way left: the tree, its menu button and the date label go.
    Drag(bar, QPoint(0, 200));
    EXPECT_TRUE(again.IsTreeHidden());
    EXPECT_FALSE(again.GetTreeCtrl().isVisible());
    EXPECT_FALSE(again.GetMenuButton().isVisible());
    EXPECT_FALSE(again.GetResetLabel().isVisible());
    Drag(bar, QPoint(300, 200));
    EXPECT_FALSE(again.IsTreeHidden());
    EXPECT_TRUE(again.GetTreeCtrl().isVisible());
}

TEST_F(StatisticsDlgTest, TheTreeFollowsTheUsersExpandingAndTheMenuCommands)
{
    CStatisticsDlg& dlg = Open();
    CStatisticsTreeCtrl& tree = dlg.GetTreeCtrl();
    QTreeWidgetItem* connection = tree.ItemOf(page.GetItems().connection);
    ASSERT_NE(connection, nullptr);
    // Expanding the item in the control acts like a user's click: it reaches the page's tree and
    // the preference at once.
    connection->setExpanded(true);
    EXPECT_TRUE(CStatisticsTree::IsExpanded(page.GetItems().connection));
    EXPECT_EQ(thePrefs.GetText(EPref::StatsstatsExpandedTreeItems), page.GetTree().GetExpandString());

    tree.OnCommand(CStatisticsTreeCtrl::MP_STATTREE_COLLAPSEALL);
    EXPECT_FALSE(tree.ItemOf(page.GetItems().transfer)->isExpanded());
    EXPECT_EQ(thePrefs.GetText(EPref::StatsstatsExpandedTreeItems), QString(35, u'0'));
    tree.OnCommand(CStatisticsTreeCtrl::MP_STATTREE_EXPANDMAIN);
    EXPECT_TRUE(tree.ItemOf(page.GetItems().transfer)->isExpanded());
    EXPECT_FALSE(tree.ItemOf(page.GetItems().software)->isExpanded());

    // Restore is offered only once a backup exists.
    auto restoreEnabled = [&]
    {
        // Built anew on each call, since the state of the entry is worked out while the menu is
        // built.
        CTitleMenu menu;
        CTitleMenu htmlMenu;
        tree.BuildMenu(menu, htmlMenu);
        return menu.FindCommand(CStatisticsTreeCtrl::MP_STATTREE_RESTORE)->isEnabled();
    };
    EXPECT_FALSE(restoreEnabled());

    // Reset: backup written, logged, the date renewed.
    tree.SetConfirmation([](const QString&) { return true; });
    // The clock counts milliseconds: 1000000 of them are the 1000 seconds expected in the new
    // reset date.
    CClock::Advance(1000000);
    CLogCapture log;
    tree.OnCommand(CStatisticsTreeCtrl::MP_STATTREE_RESET);
    EXPECT_TRUE(log.Contains(u"Statistics have been reset!"_s));
    EXPECT_TRUE(restoreEnabled());
    EXPECT_TRUE(QFile::exists(CPreferenceStore::GetStatsFile(CPreferenceStore::STATS_BACKUP)));
    EXPECT_EQ(CPreferenceStore::GetStoredStat(EStat::statsDateTimeLastReset), double(NOW + 1000));
    EXPECT_EQ(dlg.GetResetLabel().text(), ResText(1028, CPreferenceStore::GetStatsLastResetText()));

    // Export through the menu command into a folder that cannot take it: nothing is written, the window goes on.
    QTemporaryDir folder;
    tree.SetExportPathChooser([&] { return folder.filePath(u"missing/Ovrix Statistics.html"_s); });
    // The path comes from the chooser set above; the export does not create the folder it is
    // pointed at.
    tree.OnCommand(CStatisticsTreeCtrl::MP_STATTREE_HTMLEXPORT);
    EXPECT_FALSE(QFile::exists(folder.filePath(u"missing/Ovrix Statistics.html"_s)));
    tree.SetExportPathChooser([&] { return folder.filePath(u"Ovrix Statistics.html"_s); });
    tree.OnCommand(CStatisticsTreeCtrl::MP_STATTREE_HTMLEXPORT);
    EXPECT_TRUE(QFile::exists(folder.filePath(u"stats_visible.gif"_s)));
}

TEST_F(StatisticsDlgTest, ADoubleClickOnAGraphOpensTheStatisticsPreferences)
{
    struct SPages final : IMainWindow
    {
        int ShowPreferencesPage(int page) override
        {
            pages.push_back(page);
            return 0;
        }
        std::vector<int> pages;
    } mainWindow;
    CovrixDlg dialog;
    dialog.SetWindow(&mainWindow);
    // The double click finds its way to mainWindow through this global pointer and the dialog.
    theApp.ovrixdlg = &dialog;
    CStatisticsDlg& dlg = Open();
    for (int id : {CStatisticsDlg::IDC_SCOPE_D, CStatisticsDlg::IDC_SCOPE_U, CStatisticsDlg::IDC_STATSSCOPE})
    {
        COScopeCtrl& graph = dlg.GetGraph(id);
        QTest::mouseDClick(&graph, Qt::LeftButton, {}, graph.GetPlotRect().center());
    }
    // Both pointers are cleared before the locals they point to go out of scope; theApp and the
    // window opened above live longer.
    theApp.ovrixdlg = nullptr;
    dialog.SetWindow(nullptr);
    EXPECT_EQ(mainWindow.pages, (std::vector<int>{623, 623, 623}));
}

TEST_F(StatisticsDlgTest, ALanguageRebuildOpensTheSameSections)
{
    CStatisticsDlg& dlg = Open();
    CStatisticsTreeCtrl& tree = dlg.GetTreeCtrl();
    tree.ItemOf(page.GetItems().connection)->setExpanded(true);
    // This section starts open, so closing it makes a state that a rebuild falling back to the
    // start would lose.
    tree.ItemOf(page.GetItems().transfer)->setExpanded(false);
    const QString stored = thePrefs.GetText(EPref::StatsstatsExpandedTreeItems);
    // What a change of language runs.
    dlg.BuildTree();
    dlg.RefreshCaptions();
    dlg.RefreshTreeTexts(true);
    EXPECT_EQ(thePrefs.GetText(EPref::StatsstatsExpandedTreeItems), stored) << "the rebuild is no user's click";
    // The stored string may be longer than the tree's own, so only as many characters as the tree
    // gives are compared.
    EXPECT_EQ(page.GetTree().GetExpandString(), stored.left(page.GetTree().GetExpandString().size()));
    ASSERT_NE(tree.ItemOf(page.GetItems().connection), nullptr);
    EXPECT_TRUE(tree.ItemOf(page.GetItems().connection)->isExpanded());
    EXPECT_FALSE(tree.ItemOf(page.GetItems().transfer)->isExpanded());
    EXPECT_EQ(tree.topLevelItemCount(), 7);
    EXPECT_FALSE(Text(page.GetItems().sessionRunTime).isEmpty()) << "rows written again at once";
}

// The main timer rewrites the tree every StatsInterval seconds of the clock, only while the page is the one shown.
TEST_F(StatisticsDlgTest, TheRunTimeRowAdvancesEveryIntervalWhileThePageIsShown)
{
    thePrefs.SetValue(EPref::StatsInterval, 5);
    CStatisticsDlg& dlg = Open();
    page.GetTree().ExpandAll(false);
    // Writes the row once, so that start below holds a text to compare with.
    dlg.RefreshTreeTexts(true);
    CAppTimerSteps steps(theOvrixApp);
    CMainTimer timer(steps);
    // The state belongs to the whole program and is put back at the end.
    const uint32_t state = theApp.GetAppState();
    theApp.SetAppState(APP_STATE_RUNNING);
    const auto runTime = [&] { return Text(page.GetItems().sessionRunTime); };
    // One second of the clock is ten ticks.
    const auto seconds = [&](int count)
    {
        for (int tick = 0; tick < 10 * count; ++tick)
        {
            CClock::Advance(100);
            timer.UploadTimer();
        }
    };
    const QString start = runTime();
    QStringList seen;
    // seen[n] is the text after second n + 1: with an interval of 5 it changes at seen[4] and
    // seen[9] and holds in between.
    for (int second = 1; second <= 10; ++second)
    {
        seconds(1);
        seen.append(runTime());
    }
    EXPECT_EQ(seen[0], start);
    EXPECT_EQ(seen[3], start) << "not before the fifth second";
    EXPECT_NE(seen[4], start) << seen.join(u" | ").toStdString();
    EXPECT_EQ(seen[8], seen[4]);
    EXPECT_NE(seen[9], seen[4]);
    EXPECT_EQ(seen[9], u"Runtime: "_s + FormatTimeSpanLong(theStats.GetRunTimeSeconds()));

    shown = false;
    const QString hidden = runTime();
    // Twelve seconds span at least two intervals of 5, so a refresh that ignored the flag would be
    // caught.
    seconds(12);
    EXPECT_EQ(runTime(), hidden) << "another page is shown";
    theApp.SetAppState(state);
}
} // namespace
