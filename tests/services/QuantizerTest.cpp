#include "TestTools.h"
#include "services/FrameGrabThread.h"
#include "services/Quantizer.h"

#include <QImage>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct SColour
{
    uint8_t red, green, blue;
    bool operator==(const SColour&) const = default;
};

void PutUInt32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
}

// A bitmap as a picture file holds it after its 14-byte file header: the 40-byte information header, the colour
// table and the rows, written byte by byte.
std::vector<uint8_t> Bitmap(int32_t width, int32_t height, uint16_t bits, const std::vector<SColour>& table,
                            const std::vector<uint8_t>& rowBytes)
{
    std::vector<uint8_t> bitmap(40, 0);
    PutUInt32(bitmap, 0, 40);
    PutUInt32(bitmap, 4, uint32_t(width));
    PutUInt32(bitmap, 8, uint32_t(height));
    bitmap[12] = 1;
    bitmap[14] = uint8_t(bits);
    PutUInt32(bitmap, 32, uint32_t(table.size()));
    for (const SColour& colour : table)
        bitmap.insert(bitmap.end(), {colour.blue, colour.green, colour.red, 0});
    bitmap.insert(bitmap.end(), rowBytes.begin(), rowBytes.end());
    return bitmap;
}

std::vector<SColour> Palette(const CQuantizer& quantizer)
{
    CQuantizer::Palette entries{};
    quantizer.SetColorTable(entries);
    std::vector<SColour> colours;
    for (uint32_t i = 0; i < quantizer.GetColorCount(); ++i)
        colours.push_back({entries[i * 4 + 2], entries[i * 4 + 1], entries[i * 4]});
    return colours;
}

const SColour RED{200, 10, 10};
const SColour BLUE{10, 10, 200};
const SColour WHITE{250, 250, 250};

TEST(Quantizer, ReadsEachDepthThroughItsColourTable)
{
    struct SCase
    {
        const char* what;
        std::vector<uint8_t> bitmap;
        std::vector<SColour> palette; // tree order: by the top bit of red, green and blue first
    };
    const SCase cases[] = {
        // 1 bit: 10 pixels, indexes 1,0,1,... in the top bits of two bytes, rows padded to four bytes.
        {"1 bit", Bitmap(10, 1, 1, {RED, BLUE}, {0b10101010, 0b10000000, 0, 0}), {BLUE, RED}},
        // 4 bits: high nibble first; index 2 of a table of three.
        {"4 bits", Bitmap(3, 1, 4, {RED, BLUE, WHITE}, {0x02, 0x10, 0, 0}), {BLUE, RED, WHITE}},
        // 8 bits, two rows; the table's unused entry gives no colour.
        {"8 bits", Bitmap(2, 2, 8, {RED, BLUE, WHITE}, {2, 2, 0, 0, 2, 2, 0, 0}), {WHITE}},
        // 24 bits, blue green red, the second row of two pixels padded by two bytes.
        {"24 bits",
         Bitmap(2, 2, 24, {}, {10, 10, 200, 10, 10, 200, 0, 0, 250, 250, 250, 10, 10, 200, 0, 0}),
         {RED, WHITE}},
        // Top-down rows read the same.
        {"24 bits top-down", Bitmap(1, -1, 24, {}, {10, 10, 200, 0}), {RED}},
    };
    for (const SCase& c : cases)
    {
        CQuantizer quantizer;
        ASSERT_TRUE(quantizer.ProcessImage(c.bitmap.data(), c.bitmap.size())) << c.what;
        EXPECT_EQ(Palette(quantizer), c.palette) << c.what;
    }
}

TEST(Quantizer, RefusesWhatItCannotReadAndAddsNothing)
{
    std::vector<uint8_t> wholeRow(4 * 2, 0);
    const std::vector<uint8_t> refused[] = {
        Bitmap(2, 1, 32, {}, wholeRow),
        Bitmap(2, 1, 16, {}, wholeRow),
        Bitmap(2, 2, 24, {}, {1, 2, 3, 4, 5, 6, 0, 0}), // the second row is missing
        Bitmap(2, 1, 8, {RED}, {0, 0}),                 // the row lacks its padding
        Bitmap(0x40000000, 1, 24, {}, wholeRow),        // a width no buffer holds
        std::vector<uint8_t>(39, 0),
    };
    for (const std::vector<uint8_t>& bitmap : refused)
    {
        CQuantizer quantizer;
        EXPECT_FALSE(quantizer.ProcessImage(bitmap.data(), bitmap.size()));
        EXPECT_EQ(quantizer.GetColorCount(), 0u);
        EXPECT_TRUE(Palette(quantizer).empty());
    }
    // An 8-bit table that claims more entries than the buffer holds.
    std::vector<uint8_t> shortTable = Bitmap(1, 1, 8, {RED}, {0, 0, 0, 0});
    PutUInt32(shortTable, 32, 200);
    CQuantizer quantizer;
    EXPECT_FALSE(quantizer.ProcessImage(shortTable.data(), shortTable.size()));
}

TEST(Quantizer, TenColoursStayTenInTreeOrder)
{
    std::vector<SColour> colours;
    for (uint8_t i = 0; i < 10; ++i)
        colours.push_back({uint8_t(25 * i), uint8_t(255 - 20 * i), uint8_t(i * i)});
    std::vector<uint8_t> row;
    for (int repeat = 0; repeat < 3; ++repeat)
        for (const SColour& c : colours)
            row.insert(row.end(), {c.blue, c.green, c.red});
    row.resize((row.size() + 3) / 4 * 4, 0);
    const std::vector<uint8_t> bitmap = Bitmap(30, 1, 24, {}, row);
    CQuantizer quantizer;
    ASSERT_TRUE(quantizer.ProcessImage(bitmap.data(), bitmap.size()));
    // Tree order is the order of the colours' bits, red over green over blue, most significant first.
    std::vector<SColour> sorted = colours;
    const auto key = [](const SColour& c)
    {
        uint32_t k = 0;
        for (int bit = 7; bit >= 0; --bit)
            k = k << 3 | uint32_t((c.red >> bit) & 1) << 2 | uint32_t((c.green >> bit) & 1) << 1 |
                uint32_t((c.blue >> bit) & 1);
        return k;
    };
    std::sort(sorted.begin(), sorted.end(), [&](const SColour& a, const SColour& b) { return key(a) < key(b); });
    EXPECT_EQ(Palette(quantizer), sorted);
}

TEST(Quantizer, ManyColoursNeverHoldMoreThan256Leaves)
{
    // 300 colours, one pixel each: fed one row at a time, the count is looked at after each pixel.
    CQuantizer quantizer;
    for (int i = 0; i < 300; ++i)
    {
        const std::vector<uint8_t> bitmap =
            Bitmap(1, 1, 24, {}, {uint8_t(i * 7), uint8_t(i >> 1), uint8_t(255 - i % 256), 0});
        ASSERT_TRUE(quantizer.ProcessImage(bitmap.data(), bitmap.size()));
        ASSERT_LE(quantizer.GetColorCount(), CQuantizer::MAX_COLOURS) << "after pixel " << i;
    }
    EXPECT_GT(quantizer.GetColorCount(), 200u);

    // The frame grabber's 8-bit result of a picture of 300 colours, as a tool outside ours counts its colours.
    QImage picture(300, 20, QImage::Format_RGB888);
    for (int x = 0; x < 300; ++x)
        for (int y = 0; y < 20; ++y)
            picture.setPixel(x, y, qRgb(x * 7 % 256, x / 2 + y, 255 - x % 256));
    const QImage reduced = CFrameGrabThread::ReduceColors(picture);
    EXPECT_EQ(reduced.format(), QImage::Format_Indexed8);
    EXPECT_LE(reduced.colorCount(), 256);
    QTemporaryDir dir;
    const QString file = dir.filePath("reduced.png");
    ASSERT_TRUE(reduced.save(file));
    const QString colours = QString::fromUtf8(RunTool("identify", {"-format", "%k", file})).trimmed();
    EXPECT_GT(colours.toInt(), 100);
    EXPECT_LE(colours.toInt(), 256);
}
} // namespace
