/*
 * Drives the statistics preferences page together with a live statistics window, since applying
 * the page must change the preferences and also the graphs and tree on screen. SetUp() loads
 * statistics and waits for the download graph; Open() then builds a fresh page and connects it to
 * that window. Tests change a control, apply, and read the store, the window's state or the pixels
 * of the graph.
 */
#include "TestWait.h"
#include "app/stats/StatisticsPageFixture.h"
#include "gui/controls/ColorButton.h"
#include "gui/controls/OScopeCtrl.h"
#include "gui/prefs/pages/PPgStats.h"
#include "gui/statistics/StatisticsDlg.h"
#include "gui/statistics/StatisticsTreeCtrl.h"
#include "../../controls/ControlTestKit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <memory>

using namespace Qt::StringLiterals;

namespace
{
class PPgStatsTest : public StatisticsPageTest
{
protected:
    void SetUp() override
    {
        // The base runs first because Load() and the page given to the window come from it.
        StatisticsPageTest::SetUp();
        Load("statsDateTimeLastReset=5\n");
        window = std::make_unique<CStatisticsDlg>(page, [] { return true; });
        window->resize(900, 500);
        window->show();
        // Graph pixels are read later, so nothing starts until this graph reports ready or the
        // wait runs out.
        ASSERT_TRUE(WaitUntil([&] { return window->GetGraph(CStatisticsDlg::IDC_SCOPE_D).IsReady(); }, 5000));
    }
    void TearDown() override
    {
        // The preferences page was given a plain pointer to the window, so it goes first. The
        // store's statistics view is cleared before the base takes down the rest.
        prefsPage.reset();
        window.reset();
        CPreferenceStore::SetStatisticsView(nullptr);
        StatisticsPageTest::TearDown();
    }

    // Each call replaces the previous page, and a reference from an earlier call is dead
    // afterwards.
    CPPgStats& Open()
    {
        prefsPage = std::make_unique<CPPgStats>();
        prefsPage->SetStatisticsWindow(window.get());
        prefsPage->BeginOpening();
        prefsPage->Activate();
        prefsPage->resize(480, 460);
        prefsPage->show();
        return *prefsPage;
    }

    // The share of the download graph's plot, along its middle, in the colour.
    double PlotShareOf(const QColor& colour) const
    {
        COScopeCtrl& graph = window->GetGraph(CStatisticsDlg::IDC_SCOPE_D);
        const QImage shot = graph.grab().toImage();
        const QRect plot = graph.GetPlotRect();
        int matching = 0;
        // Looks at one row of pixels and leaves out the outermost column on each side. The sum is
        // divided by the full width, so a plot 100 wide gives at most 0.98; the tests ask for more
        // than half, as curves and grid lines cover some background.
        for (int x = plot.left() + 1; x < plot.right(); ++x)
            matching += shot.pixelColor(x, plot.top() + plot.height() / 2 + 1) == colour ? 1 : 0;
        return double(matching) / plot.width();
    }

    std::unique_ptr<CStatisticsDlg> window;
    std::unique_ptr<CPPgStats> prefsPage;
};

TEST_F(PPgStatsTest, TheScaleIsBoundByTheConnectionLimit)
{
    thePrefs.SetValue(EPref::MaxConnections, 500);
    struct SCase
    {
        const char* typed;
        int stored;
    };
    // With 500 connections the highest scale is 505. Both 506 and 2000 come down to it, -1 gives
    // 505 too, and 300 is kept.
    const SCase cases[] = {{"2000", 505}, {"505", 505}, {"300", 300}, {"-1", 505}, {"506", 505}};
    CPPgStats& stats = Open();
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.typed);
        stats.GetScaleEdit()->setText(QString::fromLatin1(c.typed));
        // After the first case the field already shows 505, so typing 505 changes nothing and
        // sends no signal. The flag is set by hand because an unmodified page does not carry its
        // values over.
        stats.SetModified(true);
        ASSERT_TRUE(stats.OnApply());
        EXPECT_EQ(thePrefs.GetInt(EPref::VariousStatisticsMaxValue), c.stored);
        EXPECT_EQ(stats.GetScaleEdit()->text(), QString::number(c.stored));
    }
}

TEST_F(PPgStatsTest, TheRatioIsStoredAndChosenAgainOnReopening)
{
    const int ratios[] = {1, 2, 3, 4, 5, 10, 20};
    for (int index = 0; index < 7; ++index)
    {
        SCOPED_TRACE(index);
        CPPgStats& stats = Open();
        stats.GetRatioList()->setCurrentIndex(index);
        // setCurrentIndex() does not emit activated(), which is sent when a user picks an entry.
        Q_EMIT stats.GetRatioList()->activated(index);
        ASSERT_TRUE(stats.IsModified());
        ASSERT_TRUE(stats.OnApply());
        EXPECT_EQ(thePrefs.GetInt(EPref::StatsstatsConnectionsGraphRatio), ratios[index]);
        EXPECT_EQ(Open().GetRatioList()->currentIndex(), index);
        // Goes through the member because the Open() above has destroyed the page that the local
        // reference named.
        EXPECT_EQ(prefsPage->GetRatioList()->currentText(), u"1:%1"_s.arg(ratios[index]));
    }
}

TEST_F(PPgStatsTest, ABackgroundColourRecoloursTheGraphs)
{
    EXPECT_GT(PlotShareOf(QColor(0, 0, 64)), 0.5);
    CPPgStats& stats = Open();
    ASSERT_EQ(stats.GetColourList()->currentIndex(), 0);
    EXPECT_EQ(stats.GetColourButton()->GetColor(), QColor(0, 0, 64));
    // COLORREF keeps red in the lowest byte, then green, then blue. The middle byte A0 is 160,
    // hence QColor(0, 160, 0) below.
    stats.OnColorChosen(0x00A000u); // green, as COLORREF
    EXPECT_TRUE(stats.IsModified());
    ASSERT_TRUE(stats.OnApply());
    EXPECT_EQ(thePrefs.GetInt(EPref::StatsStatColor0), 0x00A000);
    window->repaint();
    EXPECT_GT(PlotShareOf(QColor(0, 160, 0)), 0.5);
    EXPECT_EQ(PlotShareOf(QColor(0, 0, 64)), 0.0);
}

TEST_F(PPgStatsTest, SlidersSetTheIntervalsAndATreeIntervalOfZeroDisablesTheTree)
{
    CPPgStats& stats = Open();
    stats.GetGraphSlider()->setValue(0);
    EXPECT_EQ(stats.GetGraphLabel()->text(), u"Disabled"_s);
    // The average has a lowest value of one minute, so zero ends up as 1, whereas the graph and
    // tree intervals accept 0.
    stats.GetAverageSlider()->setValue(0);
    EXPECT_EQ(stats.GetAverageLabel()->text(), u"Time for average graph: 1 mins"_s);
    stats.GetTreeSlider()->setValue(0);
    ASSERT_TRUE(stats.IsModified());
    ASSERT_TRUE(stats.OnApply());
    EXPECT_EQ(thePrefs.GetInt(EPref::StatGraphsInterval), 0);
    EXPECT_EQ(thePrefs.GetInt(EPref::StatsAverageMinutes), 1);
    EXPECT_EQ(thePrefs.GetInt(EPref::StatsInterval), 0);
    EXPECT_FALSE(window->GetTreeCtrl().isEnabled());

    // The tree must come back in the same window, without the page or the window being opened
    // again.
    stats.GetTreeSlider()->setValue(30);
    ASSERT_TRUE(stats.OnApply());
    EXPECT_TRUE(window->GetTreeCtrl().isEnabled());
}

TEST_F(PPgStatsTest, ApplyingWithoutAChangeLeavesTheWindowUntouched)
{
    CPPgStats& stats = Open();
    // Changed behind the page's back: only a change on the page may carry it into the window.
    thePrefs.SetValue(EPref::StatsStatColor0, 0x00A000);
    // Both changes would be visible if Apply pushed them: the plot would turn green and the tree
    // would be disabled.
    thePrefs.SetValue(EPref::StatsInterval, 0);
    ASSERT_FALSE(stats.IsModified());
    ASSERT_TRUE(stats.OnApply());
    window->repaint();
    EXPECT_GT(PlotShareOf(QColor(0, 0, 64)), 0.5);
    EXPECT_TRUE(window->GetTreeCtrl().isEnabled());
}

TEST_F(PPgStatsTest, Screenshot)
{
    CPPgStats& stats = Open();
    KeepControlScreenshot(stats, u"prefs-statistics"_s);
}
} // namespace
