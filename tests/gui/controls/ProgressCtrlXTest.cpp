/*
 * Checks a progress bar by painting it into an image and reading single pixels. The tests cover
 * the gradient, unusual ranges, the snake style that moves a segment through the bar, and text
 * that changes colour at the bar's end. Bar widths of 100 and 200 pixels make it easy to turn a
 * position into an x coordinate.
 */
#include "TestPaths.h"
#include "gui/controls/ProgressCtrlX.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
// The fixed format has no alpha, so pixels can be compared directly with opaque colours.
QImage Paint(CProgressCtrlX& bar)
{
    return bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Compares each channel on its own. A gradient pixel is rarely the pure colour, even next to the
// point where that colour belongs.
bool Near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST(ProgressCtrlXTest, ThreeColoursMeetInTheMiddleOfTheBar)
{
    CProgressCtrlX bar;
    bar.resize(200, 20);
    bar.SetGradientColorsX({QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)});
    bar.SetPos(100);
    const QImage full = Paint(bar);
    EXPECT_TRUE(Near(full.pixelColor(0, 10), QColor(255, 0, 0)));
    EXPECT_TRUE(Near(full.pixelColor(100, 10), QColor(0, 255, 0)));
    EXPECT_TRUE(Near(full.pixelColor(199, 10), QColor(0, 0, 255), 16));
    // Without bit 0x2000 the gradient spans the whole length: a half bar ends in green and leaves the rest bare.
    bar.SetBkColor(QColor(128, 128, 128));
    // Position 50 fills x 0 to 99 of 200. Pixel 98 is close to the middle of the full gradient and
    // so nearly green, and pixel 150 lies in the bare part.
    bar.SetPos(50);
    const QImage half = Paint(bar);
    EXPECT_TRUE(Near(half.pixelColor(98, 10), QColor(0, 255, 0), 16));
    EXPECT_EQ(half.pixelColor(150, 10), QColor(128, 128, 128));
    // With it the whole gradient fits into the bar.
    bar.SetBarStyle(CProgressCtrlX::PBS_GRADIENT_BAR_ONLY);
    // The gradient is now squeezed into 100 pixels, which moves its green middle from x 100 to x
    // 50.
    EXPECT_TRUE(Near(Paint(bar).pixelColor(50, 10), QColor(0, 255, 0)));
}

TEST(ProgressCtrlXTest, ARangeOfOneValueOrAPositionOutsideDrawsSafely)
{
    CProgressCtrlX bar;
    bar.resize(100, 10);
    bar.SetBkColor(QColor(128, 128, 128));
    bar.SetBarBrush(QBrush(QColor(0, 0, 255)));
    bar.SetRange(5, 5);
    bar.SetPos(5);
    EXPECT_EQ(Paint(bar).pixelColor(50, 5), QColor(128, 128, 128)); // position 0 of a range of 1
    bar.SetRange(0, 10);
    bar.SetPos(10);
    EXPECT_EQ(Paint(bar).pixelColor(99, 5), QColor(0, 0, 255));
    // The old position 10 lies below the new range and is raised to its lower end, 20.
    bar.SetRange(20, 30); // the position is kept inside
    EXPECT_EQ(bar.GetPos(), 20);
}

TEST(ProgressCtrlXTest, TheSnakeRunsOutAtTheEndAndTurns)
{
    CProgressCtrlX bar;
    bar.resize(100, 10);
    bar.SetBkColor(QColor(128, 128, 128));
    bar.SetBarBrush(QBrush(QColor(0, 0, 255)));
    bar.SetBarStyle(CProgressCtrlX::PBS_SNAKE);
    bar.SetRange(0, 100);
    bar.SetSnakeLength(40);
    bar.SetStep(10);
    bar.SetPos(100);
    // The tail follows the position by the snake's length: 100 - 40 = 60.
    EXPECT_EQ(bar.GetSnakeTail(), 60);
    // The position stays at 100 while the tail moves up by the step of 10, so the segment shrinks
    // until the tail reaches 100.
    for (int tail : {70, 80, 90, 100})
    {
        bar.StepIt();
        EXPECT_EQ(bar.GetPos(), 100);
        EXPECT_EQ(bar.GetSnakeTail(), tail);
    }
    // Nothing of the segment is left at this moment. The picture must be taken before the next
    // step, which starts the way back.
    const QImage leaving = Paint(bar);
    bar.StepIt();
    // The new run begins with one step. The tail would be 10 - 40 and is held at 0.
    EXPECT_EQ(bar.GetPos(), 10);
    EXPECT_EQ(bar.GetSnakeTail(), 0);
    EXPECT_TRUE(bar.GetBarStyle() & CProgressCtrlX::PBS_REVERSE);
    // The segment now comes in from the right.
    const QImage back = Paint(bar);
    // In reverse, position 10 covers the last tenth of the bar, x 90 to 99.
    EXPECT_EQ(back.pixelColor(95, 5), QColor(0, 0, 255));
    EXPECT_EQ(back.pixelColor(5, 5), QColor(128, 128, 128));
    EXPECT_EQ(leaving.pixelColor(95, 5), QColor(128, 128, 128));
}

TEST(ProgressCtrlXTest, TwoTextColoursChangeExactlyAtTheBarsEnd)
{
    CProgressCtrlX bar;
    bar.resize(200, 30);
    QFont big = bar.font();
    // Large letters give enough solid pixels that are not blended with the ground at their edges.
    big.setPixelSize(24);
    bar.setFont(big);
    bar.SetBkColor(QColor(128, 128, 128));
    bar.SetBarBrush(QBrush(QColor(0, 0, 0)));
    bar.SetTextColor(QColor(255, 0, 0), QColor(0, 255, 0));
    bar.SetTextFormat(u"%d%% done"_s, CProgressCtrlX::PBS_SHOW_PERCENT);
    // Half of 200 pixels puts the end of the bar at x 100, the border used in the loop below.
    bar.SetPos(50);
    const QImage shot = Paint(bar);
    const QString folder = QFileInfo(QStringLiteral(OVRIX_BINARY)).dir().filePath(u"screenshots"_s);
    QDir().mkpath(folder);
    shot.save(QDir(folder).filePath(u"progress-bar.png"_s));
    int red = 0;
    int green = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
        {
            const QColor c = shot.pixelColor(x, y);
            // The limits skip blended edge pixels as well as the black bar and the grey ground,
            // whose channels are all 0 or 128.
            const bool isRed = c.red() > 150 && c.green() < 80;
            const bool isGreen = c.green() > 150 && c.red() < 80;
            EXPECT_FALSE(isRed && x >= 100) << x << "," << y;
            EXPECT_FALSE(isGreen && x < 100) << x << "," << y;
            red += isRed;
            green += isGreen;
        }
    // Without these counts the test would pass even if no text were drawn.
    EXPECT_GT(red, 10);
    EXPECT_GT(green, 10);
}
} // namespace
