/*
 * Draws meter icons for several values and looks at single pixels of the result. The first test
 * uses a transparent base, so that whatever is coloured or opaque comes from the bar; the second
 * puts a square under it and checks that both survive in the finished icon. In both, Init and
 * SetColorLevels come before the drawing.
 */
#include "TestPaths.h"
#include "app/MeterIcon.h"

#include <QDir>
#include <QFileInfo>
#include <QPixmap>

#include <gtest/gtest.h>

namespace
{
const QColor LEVEL(0, 200, 0);

// The rows of column x that are not black in the colour picture.
std::pair<int, int> ColouredRows(const QImage& colour, int x)
{
    // Stays -1 for a column that is black throughout, so such a column gives {-1, -1}.
    int first = -1;
    int last = -1;
    for (int y = 0; y < colour.height(); ++y)
        if (colour.pixelColor(x, y) != Qt::black)
        {
            first = first < 0 ? y : first;
            last = y;
        }
    return {first, last};
}

// Black in the mask marks a pixel of the icon that is shown.
int OpaqueMaskPixels(const QImage& mask)
{
    int opaque = 0;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            opaque += mask.pixel(x, y) == qRgb(0, 0, 0) ? 1 : 0;
    return opaque;
}

TEST(MeterIconTest, BarsFollowTheValueOfTheMaximum)
{
    QPixmap clear(16, 16);
    clear.fill(Qt::transparent);
    CMeterIcon meter;
    QImage colour, mask;
    // Without Init there is no base picture to draw on: CreateImages reports failure and Create
    // hands back a null icon.
    EXPECT_FALSE(meter.CreateImages({50}, colour, mask)) << "not initialised";
    EXPECT_TRUE(meter.Create({50}).isNull());
    meter.Init(QIcon(clear), LEVEL);
    meter.SetColorLevels(LEVEL);

    const struct
    {
        int value;
        int firstRow;
        int maskPixels;
    } cases[] = {{50, 8, 2 * 8}, {100, 0, 2 * 16}, {0, 15, 0}, {150, 0, 2 * 16}};
    for (const auto& c : cases)
    {
        ASSERT_TRUE(meter.CreateImages({c.value}, colour, mask)) << c.value;
        EXPECT_EQ(ColouredRows(colour, 8), std::make_pair(c.firstRow, 15)) << c.value;
        EXPECT_EQ(colour.pixelColor(8, 15), LEVEL) << c.value;
        EXPECT_EQ(colour.pixelColor(0, 15), Qt::black) << "the bar starts at the offset";
        EXPECT_EQ(OpaqueMaskPixels(mask), c.maskPixels) << c.value;
    }
    EXPECT_EQ(meter.GetColor(100), LEVEL);
    EXPECT_EQ(meter.GetColor(101), LEVEL) << "above every limit: the last level";
}

TEST(MeterIconTest, TheBaseIconStaysOpaqueAndTheTrayIconsAreKept)
{
    QImage base(16, 16, QImage::Format_ARGB32);
    base.fill(Qt::transparent);
    // The square covers rows and columns 2 to 11, which leaves column 14 to the bar.
    for (int y = 2; y < 12; ++y)
        for (int x = 2; x < 12; ++x)
            base.setPixelColor(x, y, QColor(40, 90, 200));
    CMeterIcon meter;
    meter.Init(QIcon(QPixmap::fromImage(base)), Qt::black);
    meter.SetColorLevels(LEVEL);
    const QString folder = QFileInfo(QStringLiteral(OVRIX_BINARY)).absolutePath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    for (const int level : {0, 50, 100})
    {
        const QImage icon = meter.Create({level}).pixmap(16, 16).toImage();
        EXPECT_EQ(icon.pixelColor(5, 5), QColor(40, 90, 200)) << level;
        // Row 1 lies above a half-full bar, which starts at row 8, so only level 100 reaches it.
        EXPECT_EQ(qAlpha(icon.pixel(14, 1)), level == 100 ? 255 : 0) << level;
        EXPECT_EQ(qAlpha(icon.pixel(14, 15)), level > 0 ? 255 : 0) << level;
        // The pictures are enlarged and kept beside the program for looking at.
        EXPECT_TRUE(icon.scaled(64, 64).save(folder + QStringLiteral("/TrayMeterIcon-%1.png").arg(level)));
    }
}
} // namespace
