/*
 * Draws a picture of distorted characters, remembers the text it shows and encodes it as a bitmap.
 * A drawing run picks a character, size, position and angle from the random source, draws the
 * glyph in gray, rotates it, reduces it to black and white and lays it over the picture. A last
 * pass then shifts single pixels. The random numbers are taken in a fixed order, so a source that
 * repeats its numbers repeats the captcha. Picture and text are replaced together and belong to
 * the same run.
 */
#include "peers/chat/ChatCaptcha.h"

#include "core/io/FileDataIO.h"
#include "core/net/NetworkHelpers.h"

#include <QBuffer>
#include <QFont>
#include <QImageWriter>
#include <QPainter>

#include <utility>

namespace
{
// The size of the array counts its closing null character, so one is taken off and 34 characters
// remain to choose from.
constexpr int ALPHABET_SIZE = int(sizeof CChatCaptcha::ALPHABET) - 1;
constexpr int GRAY_THRESHOLD = 128;

QImage BlankPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_Mono);
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(CChatCaptcha::INDEX_WHITE);
    return image;
}

QImage WhiteGray(int size)
{
    QImage image(size, size, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    return image;
}

// The character with its baseline on the glyph's lower edge, drawn without smoothing: the picture has two colours.
QImage DrawGlyph(QChar character, int pixelSize, int x)
{
    QImage glyph = WhiteGray(CChatCaptcha::GLYPH_SIZE);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Black);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStyleStrategy(QFont::NoAntialias);
    QPainter painter(&glyph);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(x, CChatCaptcha::GLYPH_SIZE), QString(character));
    return glyph;
}

// Rotated about the glyph's centre with bilinear sampling; the corners the rotation uncovers stay white.
QImage RotateGlyph(const QImage& glyph, int degrees)
{
    QImage rotated = WhiteGray(CChatCaptcha::GLYPH_SIZE);
    QPainter painter(&rotated);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const qreal centre = CChatCaptcha::GLYPH_SIZE / 2.0;
    painter.translate(centre, centre);
    painter.rotate(degrees);
    painter.translate(-centre, -centre);
    painter.drawImage(0, 0, glyph);
    painter.end();

    // Bilinear sampling leaves gray edges. A value of 127 becomes black and 128 stays white, which
    // brings the glyph back to the picture's two colours.
    QImage mono = BlankPicture(CChatCaptcha::GLYPH_SIZE, CChatCaptcha::GLYPH_SIZE);
    for (int y = 0; y < rotated.height(); ++y)
    {
        const uchar* row = rotated.constScanLine(y);
        for (int c = 0; c < rotated.width(); ++c)
            if (row[c] < GRAY_THRESHOLD)
                mono.setPixel(c, y, CChatCaptcha::INDEX_BLACK);
    }
    return mono;
}
} // namespace

CChatCaptcha::CChatCaptcha(RandomSource source) : random(std::move(source))
{
    DrawNewCaptcha();
}

uint16_t CChatCaptcha::NextRandom() const
{
    return random ? random() : GetRandomUInt16();
}

void CChatCaptcha::ResetCaptcha()
{
    picture = QImage();
    captchaText.clear();
}

void CChatCaptcha::OverlayGlyph(QImage& target, const QImage& glyph, int offset)
{
    // Glyphs are 32 columns wide but 18 apart, so neighbours share 14 columns. Skipping pixels
    // already black keeps a later glyph's white from erasing the earlier character. The bounds cut
    // off at the right and lower edges, so the offset must be zero or more.
    for (int y = 0; y < glyph.height() && y < target.height(); ++y)
        for (int c = 0; c < glyph.width() && offset + c < target.width(); ++c)
            if (target.pixelIndex(offset + c, y) != INDEX_BLACK)
                target.setPixel(offset + c, y, uint(glyph.pixelIndex(c, y)));
}

void CChatCaptcha::DrawNewCaptcha()
{
    ResetCaptcha();
    QImage drawn = BlankPicture(WIDTH, HEIGHT);
    // The offsets are 0, 18, 36 and 54, and the last glyph ends exactly at the picture's width, 54
    // + 32 = 86.
    for (int offset = 0; offset < LAST_OFFSET; offset += GLYPH_STEP)
    {
        const QChar character = QLatin1Char(ALPHABET[NextRandom() % ALPHABET_SIZE]);
        captchaText += character;
        // The remainders give a size of 31 to 40 pixels, a start column of 3 to 13 and an angle of
        // -34 to 35 degrees.
        const int pixelSize = 40 - NextRandom() % 10;
        const int x = NextRandom() % 11 + 3;
        const int angle = 35 - NextRandom() % 70;
        OverlayGlyph(drawn, RotateGlyph(DrawGlyph(character, pixelSize, x), angle), offset);
    }

    // Every pixel takes the colour of a neighbour at most one pixel away in each direction.
    const QImage source = drawn;
    // The neighbours are read from the copy. Reading from the picture being changed would carry
    // one pixel's colour along over several steps.
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x)
        {
            const int nx = x + NextRandom() % 3 - 1;
            const int ny = y + NextRandom() % 3 - 1;
            // A neighbour outside the picture leaves the pixel as it is. Both random numbers are
            // already taken by then, so the count used per pixel stays two.
            if (nx >= 0 && nx < WIDTH && ny >= 0 && ny < HEIGHT)
                drawn.setPixel(x, y, uint(source.pixelIndex(nx, ny)));
        }
    picture = std::move(drawn);
}

bool CChatCaptcha::WritePicture(CFileDataIO& data) const
{
    if (picture.isNull())
        return false;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "bmp");
    if (!writer.write(picture) || bytes.isEmpty())
        return false;
    data.Write(bytes.constData(), size_t(bytes.size()));
    return true;
}
