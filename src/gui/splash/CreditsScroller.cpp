/*
 * Turns a list of coded text lines into one tall picture and shows a moving slice of it inside a
 * rectangle of the owner widget. BuildCredits runs once in the constructor: it parses the lines,
 * adds up their heights, draws them and derives the mask. After that a timer advances the shared
 * scroll position and asks the owner for a repaint, and the owner's paint code calls Paint to draw
 * the slice. When building fails, the picture stays null and the starting, stepping and painting
 * code does nothing.
 */
#include "gui/splash/CreditsScroller.h"

#include "app/OvrixApp.h"
#include "gui/controls/ControlFeedback.h"
#include "platform/image/EnBitmap.h"

#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

namespace
{
// The row of the credits picture that stands at the top edge of the visible rectangle.
int scrollPosition = 0;

struct SCreditFont
{
    int height;
    QFont::Weight weight;
    bool antialiased;
};
// The first field of a text line is an index into this table, so reordering it changes the look of
// the lines in CreditLines.
constexpr std::array<SCreditFont, 4> FONTS = {{{12, QFont::Medium, false},
                                               {14, QFont::DemiBold, false},
                                               {16, QFont::Bold, true},
                                               {25, QFont::Black, true}}};
// Indexed by the second field of a text line. None of these is pure white, because white becomes
// transparent and such a line would not be seen.
const std::array<QColor, 9> COLOURS = {QColor(0, 0, 0),      QColor(90, 90, 90),   QColor(128, 128, 128),
                                       QColor(192, 192, 192), QColor(200, 50, 50),  QColor(255, 255, 128),
                                       QColor(0, 0, 128),     QColor(128, 128, 255), QColor(0, 106, 0)};

QFont CreditFont(size_t index)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(FONTS[index].height);
    font.setWeight(FONTS[index].weight);
    font.setStyleStrategy(FONTS[index].antialiased ? QFont::PreferAntialias : QFont::NoAntialias);
    return font;
}

// Measures a fixed sample with a tall letter and a descender, so that all lines of one font get
// the same height whatever their text. Both passes of BuildCredits rely on getting the same answer
// here.
int LineHeight(size_t font)
{
    return QFontMetrics(CreditFont(font)).boundingRect(QStringLiteral("Wy")).height();
}

struct SCreditLine
{
    enum EKind
    {
        TEXT,
        SPACE,
        BITMAP
    } kind = TEXT;
    int font = 0;
    int colour = 0;
    int space = 0;
    QString text;
};

// The font and colour are passed by reference and carry over from line to line: a text line
// updates them, and a field outside its table leaves them as they were. After "02:04:", a line
// starting "-1:06:" keeps font 2 and changes the colour to 6.
SCreditLine ParseLine(const QString& line, int& font, int& colour)
{
    SCreditLine parsed;
    if (line.startsWith(QLatin1String("S:")))
    {
        parsed.kind = SCreditLine::SPACE;
        // A negative space would pull later lines up over earlier ones, so it counts as 0.
        parsed.space = std::max(0, line.mid(2).toInt());
    }
    else if (line.startsWith(QLatin1String("B:")))
    {
        parsed.kind = SCreditLine::BITMAP;
        parsed.text = line.mid(2);
    }
    else
    {
        // The prefix has a fixed width of six characters: "03:00:Ovrix" gives font 3, colour 0 and
        // the text from position 6. Colons within the text are therefore harmless. A field that is
        // no number reads as 0, which selects entry 0 and does not keep the current one.
        const QStringList fields = line.left(6).split(QLatin1Char(':'));
        const int newFont = fields.value(0).toInt();
        const int newColour = fields.value(1).toInt();
        if (newFont >= 0 && newFont < int(FONTS.size()))
            font = newFont;
        if (newColour >= 0 && newColour < int(COLOURS.size()))
            colour = newColour;
        parsed.font = font;
        parsed.colour = colour;
        parsed.text = line.mid(6);
    }
    return parsed;
}
} // namespace

QStringList CCreditsScroller::CreditLines(int rectHeight)
{
    // The leading space is as high as the visible rectangle, 121 rows for the about box, so at
    // position 0 the rectangle is empty and the first line enters from below.
    QStringList lines = {QStringLiteral("S:%1").arg(rectHeight), QStringLiteral("03:00:Ovrix"),
                         QStringLiteral("02:01:Version %1").arg(CovrixApp::GetVersionText()), QStringLiteral("S:20")};
    const auto section = [&](const QString& heading, const QStringList& entries, int headingColour = 4)
    {
        // The colour is padded to two digits, 4 becoming "04", because ParseLine expects the text
        // to start at the seventh character.
        lines << QStringLiteral("02:%1:%2").arg(headingColour, 2, 10, QLatin1Char('0')).arg(heading)
              << QStringLiteral("S:5");
        for (const QString& entry : entries)
            lines << QStringLiteral("01:06:") + entry;
        lines << QStringLiteral("S:50");
    };
    section(QStringLiteral("Developers"), {QStringLiteral("The Ovrix team")});
    section(QStringLiteral("Tester"), {QStringLiteral("Everyone who reported a fault")});
    section(QStringLiteral("Retired Members"), {QStringLiteral("Those who built the first releases")});
    lines.removeLast();
    lines << QStringLiteral("S:50") << QStringLiteral("02:04:Thanks to these programmers")
          << QStringLiteral("02:04:for publishing useful codeparts") << QStringLiteral("S:5")
          << QStringLiteral("01:06:The authors of Qt, Crypto++ and zlib") << QStringLiteral("S:50")
          << QStringLiteral("02:04:Part of Ovrix is based on Kademlia:")
          << QStringLiteral("02:04:Peer-to-peer routing based on the XOR metric.") << QStringLiteral("S:50");
    lines << QStringLiteral("02:07:And thanks to the following") << QStringLiteral("02:07:people for translating Ovrix")
          << QStringLiteral("02:07:into different languages:") << QStringLiteral("S:5")
          << QStringLiteral("01:06:Every translator of the language modules") << QStringLiteral("S:100");
    return lines;
}

CCreditsScroller::CCreditsScroller(QWidget& ownerWidget, const QRect& creditsRect)
    : owner(ownerWidget), rect(creditsRect)
{
    timer.setInterval(STEP_DELAY_MS);
    connect(&timer, &QTimer::timeout, this, &CCreditsScroller::SingleStep);
    BuildCredits();
}

// Works in two passes, since the picture's height must be known before anything is drawn. The
// first pass parses and measures, the second draws at a running top; a new kind of line must add
// the same height in both.
void CCreditsScroller::BuildCredits()
{
    int font = 0;
    int colour = 0;
    std::vector<SCreditLine> lines;
    std::vector<QImage> bitmaps;
    int height = 0;
    for (const QString& line : CreditLines(rect.height()))
    {
        SCreditLine parsed = ParseLine(line, font, colour);
        switch (parsed.kind)
        {
        case SCreditLine::SPACE:
            height += parsed.space;
            break;
        case SCreditLine::BITMAP:
        {
            CEnBitmap bitmap;
            // One bitmap that can't be loaded gives up the whole credits: the picture has not been
            // created yet, so it stays null and Start leaves the timer off.
            if (!bitmap.LoadImage(parsed.text, QStringLiteral("BMP"), CEnBitmap::NO_BACKGROUND))
            {
                CControlFeedback::Information(
                    &owner, QStringLiteral("Could not find bitmap resource \"%1\". Be sure to assign the bitmap a "
                                           "QUOTED resource name")
                                .arg(parsed.text));
                return;
            }
            height += bitmap.GetImage().height();
            bitmaps.push_back(bitmap.TakeImage());
            break;
        }
        case SCreditLine::TEXT:
            height += LineHeight(size_t(parsed.font));
            break;
        }
        lines.push_back(std::move(parsed));
    }
    // At least one row is kept, as an image of height 0 would be null and count as a failed build.
    credits = QImage(rect.width(), std::max(1, height), QImage::Format_RGB32);
    credits.fill(Qt::white);
    QPainter painter(&credits);
    int top = 0;
    size_t bitmapIndex = 0;
    for (const SCreditLine& line : lines)
    {
        if (line.kind == SCreditLine::SPACE)
            top += line.space;
        else if (line.kind == SCreditLine::BITMAP)
        {
            // Bitmaps were stored in line order, so taking the next one for each bitmap line
            // matches them up again.
            const QImage& bitmap = bitmaps[bitmapIndex++];
            painter.drawImage((rect.width() - bitmap.width()) / 2, top, bitmap);
            top += bitmap.height();
        }
        else
        {
            const int lineHeight = LineHeight(size_t(line.font));
            painter.setFont(CreditFont(size_t(line.font)));
            painter.setPen(COLOURS[size_t(line.colour)]);
            painter.drawText(QRect(0, top, rect.width(), lineHeight), Qt::AlignHCenter | Qt::AlignTop, line.text);
            top += lineHeight;
        }
    }
    painter.end();
    // White is the transparent colour: the box's picture shows through it.
    mask = QBitmap::fromImage(credits.createMaskFromColor(QColor(Qt::white).rgb(), Qt::MaskInColor));
}

void CCreditsScroller::Start()
{
    if (!credits.isNull())
        timer.start();
}

void CCreditsScroller::Stop()
{
    timer.stop();
}

int CCreditsScroller::GetScrollPosition()
{
    return scrollPosition;
}

void CCreditsScroller::SetScrollPosition(int position)
{
    scrollPosition = position;
}

void CCreditsScroller::SingleStep()
{
    if (credits.isNull())
        return;
    scrollPosition += SCROLL_STEP;
    // With credits 1000 rows high, position 999 is followed by 0, where the leading space is
    // showing.
    if (scrollPosition >= credits.height())
        scrollPosition = 0;
    else if (scrollPosition < 0)
        scrollPosition = credits.height();
    owner.update(rect);
}

void CCreditsScroller::Paint(QPainter& painter) const
{
    if (credits.isNull())
        return;
    // Near the end fewer rows are left than the rectangle holds: at position 950 of 1000 only 50
    // are taken, and the owner's picture stays visible below them.
    const QRect source(0, scrollPosition, rect.width(), std::min(rect.height(), credits.height() - scrollPosition));
    QPixmap visible = QPixmap::fromImage(credits.copy(source));
    // The mask is cut with the same rectangle as the picture, or the transparent places would not
    // line up with the text.
    visible.setMask(QBitmap::fromPixmap(mask.copy(source)));
    painter.save();
    painter.setClipRect(rect);
    painter.drawPixmap(rect.topLeft(), visible);
    painter.restore();
}
