/*
 * Paints byte ranges of a file onto small bars and checks the resulting pixels and the span map
 * behind them. A test sets the range size first, then paints ranges, then draws through RenderBar
 * or a painter of its own. The stored Depth3D value is shared by the whole process, so tests that
 * depend on shading set it themselves before building a bar. The last test gives the depth preview
 * the limits that the clamping test assumes.
 */
#include "ControlTestKit.h"
#include "core/settings/PreferenceStore.h"
#include "files/partfile/PartFileDisplay.h"
#include "files/partfile/SpanBarCanvas.h"
#include "gui/controls/3DPreviewControl.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/SpanBar.h"

#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
// Colours hold red in the lowest byte and blue in the third, the reverse of Qt's QRgb, so 0x0000FF
// is drawn as QColor(255, 0, 0).
constexpr uint32_t RED = 0x0000FF;
constexpr uint32_t BLUE = 0xFF0000;
constexpr uint32_t GREEN = 0x00FF00;

// The image takes its size from the bar and starts white, so a pixel the bar fails to cover shows
// up as white in the checks.
QImage RenderBar(CSpanBar& bar, bool flat)
{
    QImage image(bar.GetWidth(), bar.GetHeight(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    bar.Render(painter, 0, 0, flat);
    return image;
}

// The pixel as ImageMagick reads it from the saved file, "r,g,b".
QString PixelByConvert(const QString& path, int x, int y)
{
    // The finished "p{x,y}" replaces all three %1 marks in the format below. Adding 0.5 before
    // int() rounds the channel where it would otherwise be cut.
    const QString at = QStringLiteral("p{%1,%2}").arg(x).arg(y);
    QProcess convert;
    convert.start(QStringLiteral("convert"),
                  {path, QStringLiteral("-format"),
                   QStringLiteral("%[fx:int(255*%1.r+0.5)],%[fx:int(255*%1.g+0.5)],%[fx:int(255*%1.b+0.5)]").arg(at),
                   QStringLiteral("info:")});
    // If the program is missing or too slow, the output is empty and splits into one piece, so the
    // caller's check for three channels fails.
    convert.waitForFinished(20000);
    return QString::fromUtf8(convert.readAllStandardOutput()).trimmed();
}
} // namespace

TEST(SpanBar, SpansNarrowerThanAPixelMixTheirColours)
{
    CPreferenceStore::SetValue(EPref::Depth3D, 5);
    CSpanBar bar(10, 4);
    bar.SetRangeSize(1000);
    bar.PaintAll(RED);
    // Odd bytes turn blue and even ones stay red. With 1000 bytes over 10 pixels, a pixel covers
    // 50 bytes of each colour, and 255 * 50 / 100 = 127.5, hence 128 give or take 1.
    for (uint64_t byte = 1; byte < 1000; byte += 2)
        bar.PaintRange(byte, byte + 1, BLUE);
    const QImage image = RenderBar(bar, true);
    for (int x = 0; x < 10; ++x)
    {
        const QColor pixel = image.pixelColor(x, 2);
        EXPECT_NEAR(pixel.red(), 128, 1) << x;
        EXPECT_EQ(pixel.green(), 0) << x;
        EXPECT_NEAR(pixel.blue(), 128, 1) << x;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bar.png"));
    ASSERT_TRUE(image.save(path));
    const QStringList channels = PixelByConvert(path, 6, 1).split(QLatin1Char(','));
    ASSERT_EQ(channels.size(), 3);
    EXPECT_NEAR(channels[0].toInt(), 128, 1);
    EXPECT_EQ(channels[1].toInt(), 0);
    EXPECT_NEAR(channels[2].toInt(), 128, 1);
}

TEST(SpanBar, TheSpanMapKeepsOnlyColourChanges)
{
    CSpanBar bar(100, 16);
    bar.SetRangeSize(100);
    bar.PaintAll(RED);
    // The start at 10 adds no key because red is already running there, but the end does leave a
    // key: {20, RED} stays in the map with red on both sides.
    bar.PaintRange(10, 20, RED);
    EXPECT_EQ(bar.GetSpans().count(10), 0u) << "a range in the colour before it joins that span";
    // An empty range changes nothing, and the next one, running to 500, is cut at the range size
    // of 100.
    bar.PaintRange(30, 30, GREEN);
    bar.PaintRange(90, 500, GREEN);
    // A key is where a colour starts, and it holds until the next key. The entry at 100 with
    // colour 0 marks the end of the range.
    EXPECT_EQ(bar.GetSpans(), (std::map<uint64_t, uint32_t>{{0, RED}, {20, RED}, {90, GREEN}, {100, 0}}));
    // This covers the old start of green at 90, so that key goes and green begins again at 95,
    // where the blue ends.
    bar.PaintRange(40, 95, BLUE);
    EXPECT_EQ(bar.GetSpans(), (std::map<uint64_t, uint32_t>{{0, RED}, {20, RED}, {40, BLUE}, {95, GREEN}, {100, 0}}));
    // At 100 bytes on 100 pixels, x equals the byte offset, so the three columns fall inside the
    // red, blue and green spans.
    const QImage image = RenderBar(bar, true);
    EXPECT_EQ(image.pixelColor(30, 8), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(60, 8), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(97, 8), QColor(0, 255, 0));
}

TEST(SpanBar, ShadingDarkensTheEdgesButNotBlackNorFlatBars)
{
    CPreferenceStore::SetValue(EPref::Depth3D, 5);
    CSpanBar bar(8, 16);
    bar.SetRangeSize(8);
    bar.PaintAll(GREEN);
    // One byte is one pixel here, so columns 6 and 7 are black and column 2 stays green.
    bar.PaintRange(6, 8, 0);
    const QImage shaded = RenderBar(bar, false);
    EXPECT_EQ(shaded.pixelColor(2, 0), QColor(0, 0, 0));
    EXPECT_EQ(shaded.pixelColor(2, 15), QColor(0, 0, 0));
    EXPECT_EQ(shaded.pixelColor(2, 7), QColor(0, 255, 0));
    // Row 3 lies between the black edge and the full colour of row 7, so its green must be
    // strictly between the two.
    EXPECT_GT(shaded.pixelColor(2, 3).green(), 0);
    EXPECT_LT(shaded.pixelColor(2, 3).green(), 255);
    EXPECT_EQ(shaded.pixelColor(7, 7), QColor(0, 0, 0));

    const QImage flat = RenderBar(bar, true);
    EXPECT_EQ(flat.pixelColor(2, 0), QColor(0, 255, 0));

    // Depth 0 still shades a little: the outermost factor is about 0.90, not 1.
    CPreferenceStore::SetValue(EPref::Depth3D, 0);
    CSpanBar depthZero(8, 16);
    EXPECT_NEAR(depthZero.GetShadingTable().front(), 0.90, 0.01);
}

TEST(SpanBar, DepthsBeyondThePreviewsRangeAreClamped)
{
    // The preview accepts -5 and 5 but refuses 6, so these stored values all lie outside its
    // range. The factors must still be finite and within 0 to 1, with 0.01 allowed for rounding.
    for (int stored : {6, 7, 50, -9})
    {
        CPreferenceStore::SetValue(EPref::Depth3D, stored);
        CSpanBar bar(4, 16);
        for (float factor : bar.GetShadingTable())
        {
            EXPECT_TRUE(std::isfinite(factor)) << stored;
            EXPECT_GE(factor, -0.01f) << stored;
            EXPECT_LE(factor, 1.01f) << stored;
        }
    }
    // A bar two pixels high has a single factor of 1, so it is drawn unshaded whatever depth is
    // stored; here that is still the -9 of the last round.
    CSpanBar thin(4, 2);
    EXPECT_EQ(thin.GetShadingTable(), std::vector<float>{1.0f});
}

TEST(SpanBar, APartFilesBarShowsTheColoursItsPaintingRecorded)
{
    CPreferenceStore::SetValue(EPref::Depth3D, 5);
    const uint64_t size = 3 * 9728000ull;
    CProgressSpans spans(size, {0, 2, 5});
    // Both ends of a gap are inclusive. The three gaps leave bytes 0 to 999999 and the first
    // 4000000 of the third part, which together make the 5000000 set as completed below.
    spans.AddGap(1000000, 9727999);
    spans.AddGap(9728000, 2 * 9728000ull - 1);
    spans.AddGap(2 * 9728000ull + 4000000, size - 1);
    spans.AddRequested(2 * 9728000ull + 4000000, 2 * 9728000ull + 6000000, 0);
    SProgressBarState state;
    state.completed = 5000000;
    // The same painting routine fills the record and the bar, so the record tells which colour a
    // byte should have on screen.
    CSpanBarRecord record;
    PaintProgressBar(record, spans, state);

    QImage image(300, 16, QImage::Format_RGB32);
    image.fill(Qt::white);
    CSpanBar bar;
    {
        QPainter painter(&image);
        bar.SetTarget(&painter, image.rect());
        PaintProgressBar(bar, spans, state);
    }
    const double bytesPerPixel = double(size) / 300;
    for (int x = 0; x < 300; ++x)
    {
        // A pixel stands for 29184000 / 300 = 97280 bytes. Pixel 10 runs from 972800 to 1070079
        // and so contains byte 1000000, where the first gap begins.
        const uint64_t from = uint64_t(x * bytesPerPixel), to = uint64_t((x + 1) * bytesPerPixel) - 1;
        const auto colour = record.ColourAt(from);
        if (!colour || record.ColourAt(to) != colour)
            continue; // a pixel where two colours meet is a mix
        EXPECT_EQ(image.pixelColor(x, 8), ControlSkin::FromColorRef(*colour)) << x;
    }
    EXPECT_EQ(image.pixelColor(0, 1), ControlSkin::FromColorRef(GetProgressColours(false, false, true).done))
        << "the top strip of what is done";
}

TEST(DepthPreview, ShowsItsDepthAndRefusesOthers)
{
    C3DPreviewControl preview;
    preview.SetDepth(-5);
    EXPECT_EQ(preview.GetDepth(), -5);
    // A refused depth leaves the last accepted one in place.
    preview.SetDepth(6);
    EXPECT_EQ(preview.GetDepth(), -5);
    preview.SetDepth(5);
    const QImage image = preview.grab().toImage();
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0x68, 0x68, 0x68));
    EXPECT_EQ(image.pixelColor(10, 1), QColor(0, 0, 0));
    EXPECT_EQ(image.pixelColor(10, 8), QColor(0xC0, 0xC0, 0xFF));
    KeepControlScreenshot(preview, QStringLiteral("3d-preview"));
}
