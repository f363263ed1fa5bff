#include "BitmapReader.h"
#include "TestTools.h"
#include "core/io/SafeMemFile.h"
#include "peers/chat/ChatCaptcha.h"

#include <QByteArray>
#include <QSet>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace
{
QByteArray PictureBytes(const CChatCaptcha& captcha)
{
    CSafeMemFile file;
    EXPECT_TRUE(captcha.WritePicture(file));
    return QByteArray(reinterpret_cast<const char*>(file.GetBuffer()), qsizetype(file.GetLength()));
}

// Hands out the given draws, then 1: a jitter draw of 1 moves no pixel.
CChatCaptcha::RandomSource Scripted(std::deque<uint16_t> draws)
{
    auto queue = std::make_shared<std::deque<uint16_t>>(std::move(draws));
    return [queue]() -> uint16_t
    {
        if (queue->empty())
            return 1;
        const uint16_t next = queue->front();
        queue->pop_front();
        return next;
    };
}

// The columns that hold a black pixel in some row.
QSet<int> BlackColumns(const SBitmapView& view)
{
    QSet<int> columns;
    for (const QString& row : view.rows)
        for (int x = 0; x < row.size(); ++x)
            if (row[x] == QLatin1Char('1'))
                columns.insert(x);
    return columns;
}
} // namespace

TEST(ChatCaptcha, OutsideReaderSeesTwoColourPictureOfTheFixedSize)
{
    for (int run = 0; run < 10; ++run)
    {
        const CChatCaptcha captcha;
        const QByteArray bytes = PictureBytes(captcha);
        const SBitmapView view = ReadBitmapOutside(bytes);
        EXPECT_EQ(view.width, 86);
        EXPECT_EQ(view.height, 32);
        EXPECT_EQ(view.bitsPerPixel, 1);
        EXPECT_EQ(view.compression, 0);
        EXPECT_EQ(view.palette, (QStringList{QStringLiteral("ffffff"), QStringLiteral("000000")}));
        EXPECT_EQ(view.fileSizeField, bytes.size());
        // The file header, the info header, two palette entries and 32 rows of 12 bytes.
        EXPECT_EQ(bytes.size(), 14 + 40 + 8 + 32 * 12);
        ASSERT_EQ(view.rows.size(), 32);
        const QString all = view.rows.join(QString());
        EXPECT_TRUE(all.contains(QLatin1Char('1')) && all.contains(QLatin1Char('0')));
        // A peer refuses pictures outside 129 to 4095 bytes.
        EXPECT_GE(bytes.size(), 129);
        EXPECT_LE(bytes.size(), 4095);
    }
}

TEST(ChatCaptcha, FileToolNamesItAMonochromeBitmap)
{
    const CChatCaptcha captcha;
    const QString described = QString::fromUtf8(
        RunTool(QStringLiteral("file"), {QStringLiteral("-b"), QStringLiteral("-")}, PictureBytes(captcha)));
    EXPECT_TRUE(described.contains(QStringLiteral("PC bitmap"))) << described.toStdString();
    EXPECT_TRUE(described.contains(QStringLiteral("86 x 32 x 1"))) << described.toStdString();
}

TEST(ChatCaptcha, TextHasFourCharactersOfTheAlphabetAndEveryOneOccurs)
{
    const QString alphabet = QString::fromLatin1(CChatCaptcha::ALPHABET);
    ASSERT_EQ(alphabet.size(), 34);
    QSet<QChar> seen;
    CChatCaptcha captcha;
    for (int run = 0; run < 600; ++run)
    {
        captcha.DrawNewCaptcha();
        const QString text = captcha.GetCaptchaText();
        ASSERT_EQ(text.size(), 4);
        for (const QChar c : text)
        {
            ASSERT_TRUE(alphabet.contains(c)) << text.toStdString();
            seen.insert(c);
        }
    }
    EXPECT_FALSE(seen.contains(QLatin1Char('O')));
    EXPECT_FALSE(seen.contains(QLatin1Char('0')));
    EXPECT_EQ(seen.size(), 34);
}

// Each glyph draws its character, then the font size, then the column, then the angle. An upright "I" shows where
// each glyph went: a narrow band of black columns from glyph offset + column on.
TEST(ChatCaptcha, GlyphsLandAtTheirOffsetAndColumnInDrawOrder)
{
    // 'I' is alphabet index 8. Size draw 10: size 40 (10 mod 10 = 0); column draw 99: column 3 (99 mod 11 = 0), or
    // 8 with 104; angle draw 35: upright. Drawn the other way round the columns would be 13 and 12.
    const CChatCaptcha captcha(Scripted({8, 10, 99, 35, 8, 10, 104, 35, 8, 10, 99, 35, 42, 10, 104, 35}));
    EXPECT_EQ(captcha.GetCaptchaText(), QStringLiteral("IIII"));
    const SBitmapView view = ReadBitmapOutside(PictureBytes(captcha));
    const QSet<int> black = BlackColumns(view);
    const int starts[] = {0 + 3, 18 + 8, 36 + 3, 54 + 8};
    QSet<int> allowed;
    for (const int start : starts)
    {
        bool inBand = false;
        for (int x = start; x < start + 12; ++x)
        {
            allowed.insert(x);
            inBand = inBand || black.contains(x);
        }
        EXPECT_TRUE(inBand) << "no stroke from column " << start;
    }
    for (const int x : black)
        EXPECT_TRUE(allowed.contains(x)) << "black column " << x << " outside every glyph's band";
    // Upright capitals stand on the lower edge: the bottom row is black, the top rows white.
    EXPECT_TRUE(view.rows.last().contains(QLatin1Char('1')));
    EXPECT_FALSE(view.rows.first().contains(QLatin1Char('1')));
}

TEST(ChatCaptcha, OverlayKeepsEarlierBlackAndReachesTheLastColumn)
{
    QImage target(CChatCaptcha::WIDTH, CChatCaptcha::HEIGHT, QImage::Format_Mono);
    target.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    target.fill(CChatCaptcha::INDEX_WHITE);
    target.setPixel(60, 5, CChatCaptcha::INDEX_BLACK);

    QImage glyph(CChatCaptcha::GLYPH_SIZE, CChatCaptcha::GLYPH_SIZE, QImage::Format_Mono);
    glyph.setColorTable(target.colorTable());
    glyph.fill(CChatCaptcha::INDEX_WHITE);
    for (int y = 0; y < glyph.height(); ++y)
        glyph.setPixel(31, y, CChatCaptcha::INDEX_BLACK);

    CChatCaptcha::OverlayGlyph(target, glyph, 54);
    // Where the new glyph is white, the earlier glyph's black stays.
    EXPECT_EQ(target.pixelIndex(60, 5), CChatCaptcha::INDEX_BLACK);
    // The glyph's last column is the picture's last one.
    for (int y = 0; y < target.height(); ++y)
        EXPECT_EQ(target.pixelIndex(85, y), CChatCaptcha::INDEX_BLACK);
    EXPECT_EQ(target.pixelIndex(84, 0), CChatCaptcha::INDEX_WHITE);
}

TEST(ChatCaptcha, WithoutPictureNothingIsWritten)
{
    CChatCaptcha captcha;
    captcha.ResetCaptcha();
    EXPECT_TRUE(captcha.GetCaptchaText().isEmpty());
    CSafeMemFile file;
    EXPECT_FALSE(captcha.WritePicture(file));
    EXPECT_EQ(file.GetLength(), 0u);
}
