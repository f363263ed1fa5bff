/*
 * Checks a scrolling graph control by reading its painted pixels, axis labels and reports. The
 * control redraws some time after a resize or a new range, so the tests wait for IsReady before
 * they look at the plot. The fixture uses one trend and the range 0 to 100, and its helper finds
 * the trend by its red colour in the plot row that belongs to a value.
 */
#include "TestPaths.h"
#include "TestWait.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "gui/controls/OScopeCtrl.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
class OScopeCtrlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The graph reads preferences, and one test changes one of them, so each test starts from
        // the defaults.
        CPreferenceStore::SetDefaults();
        graph.resize(300, 200);
        graph.show();
        ASSERT_TRUE(WaitUntil([&] { return graph.IsReady(); }, 5000));
        graph.SetRanges(0, 100);
        // The new range calls for another redraw, so the first wait is not enough.
        ASSERT_TRUE(WaitUntil([&] { return graph.IsReady(); }, 5000));
    }

    // The columns of the plot's row at a value that show the first trend's red.
    std::vector<int> RedColumnsAt(double value)
    {
        const QImage shot = graph.grab().toImage();
        const QRect plot = graph.GetPlotRect();
        // Values grow upwards while y grows downwards. With a plot height of 160, value 50 lies 80
        // pixels above the bottom. The divisor 100 is the range from SetUp and has to change with
        // it.
        const int y = plot.bottom() - int(value * plot.height() / 100.0);
        std::vector<int> columns;
        for (int x = plot.left(); x <= plot.right(); ++x)
            if (shot.pixelColor(x, y) == QColor(255, 0, 0))
                columns.push_back(x);
        return columns;
    }

    COScopeCtrl graph{1};
};

TEST_F(OScopeCtrlTest, ALowPlotLabelsOnlyTopMiddleAndBottom)
{
    EXPECT_EQ(graph.GetAxisLabels().size(), 7u);
    graph.resize(300, 100);
    // This guards the premise of the test: the plot must be low enough for the short set of three
    // labels instead of seven.
    ASSERT_LT(graph.GetPlotRect().height(), 84);
    std::vector<QString> texts;
    for (const COScopeCtrl::SAxisLabel& label : graph.GetAxisLabels())
        texts.push_back(label.text);
    EXPECT_EQ(texts, (std::vector<QString>{u"100.0"_s, u"50.0"_s, u"0.0"_s}));
    // A range without width changes nothing.
    graph.SetRanges(5, 5);
    EXPECT_EQ(graph.GetAxisLabels().front().text, u"100.0"_s);
}

TEST_F(OScopeCtrlTest, AResizeReplaysTheKeptSamplesFromTheRight)
{
    // Each sample takes one column, so 20 samples fill about the last 20 columns of the plot.
    for (int i = 0; i < 20; ++i)
        graph.AppendPoints({50});
    graph.resize(400, 200);
    // Right after the resize the plot is still bare. The kept samples come back with the delayed
    // redraw.
    EXPECT_TRUE(RedColumnsAt(50).empty());
    ASSERT_TRUE(WaitUntil([&] { return graph.IsReady(); }, 5000));
    const std::vector<int> columns = RedColumnsAt(50);
    ASSERT_FALSE(columns.empty());
    EXPECT_GE(columns.front(), graph.GetPlotRect().right() - 20);
    EXPECT_EQ(columns.back(), graph.GetPlotRect().right());
    const QString folder = QFileInfo(QStringLiteral(OVRIX_BINARY)).dir().filePath(u"screenshots"_s);
    QDir().mkpath(folder);
    graph.grab().save(QDir(folder).filePath(u"graph.png"_s));

    // Without re-creation the history is not drawn again; new samples start at the right.
    CPreferenceStore::SetValue(EPref::DontRecreateStatGraphsOnResize, 1);
    graph.resize(300, 200);
    // With the preference set there is no redraw to wait for: the graph is ready at once and stays
    // empty until new samples arrive.
    EXPECT_TRUE(graph.IsReady());
    EXPECT_TRUE(RedColumnsAt(50).empty());
    graph.AppendPoints({50});
    graph.AppendPoints({50});
    EXPECT_EQ(RedColumnsAt(50).back(), graph.GetPlotRect().right());
}

TEST_F(OScopeCtrlTest, ARatioDividesTheKeptSamplesAndTheGridShowsThroughBlack)
{
    graph.AppendPoints({1024});
    graph.AppendPoints({2048});
    // The ratio also changes samples that are already kept: 1024 / 1024 is 1 and 2048 / 1024 is 2.
    graph.SetTrendRatio(1024);
    EXPECT_EQ(graph.GetKeptSamples(0), (std::deque<double>{1, 2}));
    ASSERT_TRUE(WaitUntil([&] { return graph.IsReady(); }, 5000));
    const QRect plot = graph.GetPlotRect();
    const QImage shot = graph.grab().toImage();
    // A grid line runs one sixth below the top. It is dotted, so its first pixel is cyan and the
    // next shows the black ground. The trend values 1 and 2 stay near the bottom and do not cover
    // it.
    EXPECT_EQ(shot.pixelColor(plot.left(), plot.top() + plot.height() / 6), QColor(0, 255, 255));
    EXPECT_EQ(shot.pixelColor(plot.left() + 1, plot.top() + plot.height() / 6), QColor(0, 0, 0));
}

TEST_F(OScopeCtrlTest, HoldingTheButtonReportsValueAndTimeAndReleasingClearsOnce)
{
    std::vector<QString> reports;
    QObject::connect(&graph, &COScopeCtrl::PointInfo, [&](const QString& text) { reports.push_back(text); });
    const QRect plot = graph.GetPlotRect();
    const QPoint at(plot.right() - 10, plot.bottom() - plot.height() / 2);
    // The last argument is the set of buttons held during the event. It is what tells a drag from
    // a plain move.
    const auto send = [&](QEvent::Type type, QPoint where, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, where, graph.mapToGlobal(where), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&graph, &event);
    };
    send(QEvent::MouseMove, at, Qt::NoButton);
    EXPECT_TRUE(reports.empty());
    send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    send(QEvent::MouseMove, at, Qt::LeftButton);
    ASSERT_EQ(reports.size(), 1u);
    // The expected value is computed in integers from the real plot height. With a height of 161
    // the middle is 80 * 100 / 161 = 49 and not 50.
    const unsigned value = unsigned((plot.bottom() - at.y()) * 100 / plot.height());
    EXPECT_TRUE(reports[0].startsWith(u"Y units: %1 @ "_s.arg(value))) << reports[0].toStdString();
    // Ten pixels left of the right edge at one sample each StatGraphsInterval (3 s).
    EXPECT_TRUE(reports[0].endsWith(u" ("_s + FormatTimeSpanLong(30) + u" ago)"_s)) << reports[0].toStdString();
    send(QEvent::MouseButtonRelease, at, Qt::NoButton);
    send(QEvent::MouseMove, at, Qt::NoButton);
    // The release sends one empty text, which clears the display. The move after it adds no
    // further report.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].isEmpty());
}
} // namespace
