/*
 * Draws a level meter into a base icon in two steps. CreateImages paints the bars and the base
 * icon into a colour image and marks in a mask which pixels are to show; Create joins the two into
 * one icon with transparency. Init has to come first, since no image is made without it, and the
 * bars are black until SetColorLevels gives a colour.
 */
#include "app/MeterIcon.h"

#include <QPainter>
#include <QPixmap>

void CMeterIcon::Init(const QIcon& icon, const QColor& border)
{
    baseIcon = icon;
    width = height = 16;
    leftOffset = 1;
    maximum = 100;
    bars = 1;
    borderColour = border;
    initialised = true;
}

void CMeterIcon::SetColorLevels(const QColor& colour)
{
    levelLimits = {100};
    levelColours = {colour};
}

QColor CMeterIcon::GetColor(int value) const
{
    // The first limit that reaches the value wins, so the limits have to ascend; a value above the
    // last limit takes the last colour.
    for (size_t i = 0; i < levelLimits.size(); ++i)
        if (levelLimits[i] >= value)
            return levelColours[i];
    return levelColours.empty() ? QColor(Qt::black) : levelColours.back();
}

bool CMeterIcon::CreateImages(const std::vector<int>& values, QImage& colour, QImage& mask) const
{
    // Both numbers are divisors below.
    if (!initialised || bars <= 0 || maximum <= 0)
        return false;
    colour = QImage(width, height, QImage::Format_RGB32);
    colour.fill(Qt::black);
    mask = QImage(width, height, QImage::Format_RGB32);
    mask.fill(Qt::white);
    QPainter colourPainter(&colour);
    QPainter maskPainter(&mask);
    // A rectangle from (left, top) to (right, bottom), the right and bottom edges left out, with a 1-pixel border.
    const auto rectangle = [](QPainter& painter, int left, int top, int right, int bottom, const QColor& fill,
                              const QColor& border)
    {
        if (right <= left || bottom <= top)
            return;
        painter.fillRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)), fill);
        painter.setPen(border);
        painter.setBrush(Qt::NoBrush);
        // With a 1-pixel pen drawRect covers one pixel more than its rectangle to the right and
        // below, so the border ends at right - 1 and bottom - 1, like the fill.
        painter.drawRect(QRect(QPoint(left, top), QPoint(right - 2, bottom - 2)));
    };
    const int barWidth = (width - 1) / bars;
    for (int bar = 0; bar < bars; ++bar)
    {
        const int value = bar < int(values.size()) ? std::clamp(values[size_t(bar)], 0, maximum) : 0;
        // Rows count from the top. With height 16 and maximum 100, a value of 50 gives 16 - 7 - 1
        // = 8, so the bar fills rows 8 to 15; 100 gives row 0 and 0 gives row 15.
        const int top = height - value * (height - 1) / maximum - 1;
        rectangle(colourPainter, bar * barWidth + leftOffset, top, barWidth * (bar + 1) + 1, height, GetColor(value),
                  borderColour);
        // Only the two rightmost columns of the bar become opaque. At 0 the mask stays untouched
        // and no bar shows.
        if (value > 0)
            rectangle(maskPainter, width - 2, top, width, height, Qt::black, Qt::black);
    }
    // The base icon over both: its opaque pixels stay opaque.
    const QImage base = baseIcon.pixmap(width, height).toImage().convertToFormat(QImage::Format_ARGB32);
    colourPainter.drawImage(0, 0, base);
    // The pixmap can be smaller than asked for, or empty for a null icon, so the loops stay within
    // both images.
    for (int y = 0; y < std::min(height, base.height()); ++y)
        for (int x = 0; x < std::min(width, base.width()); ++x)
            if (qAlpha(base.pixel(x, y)) != 0)
                mask.setPixel(x, y, qRgb(0, 0, 0));
    return true;
}

QIcon CMeterIcon::Create(const std::vector<int>& values) const
{
    QImage colour;
    QImage mask;
    if (!CreateImages(values, colour, mask))
        return {};
    QImage icon = colour.convertToFormat(QImage::Format_ARGB32);
    // The conversion made every pixel opaque; those not black in the mask become fully transparent
    // here.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (mask.pixel(x, y) != qRgb(0, 0, 0))
                icon.setPixel(x, y, qRgba(0, 0, 0, 0));
    return QIcon(QPixmap::fromImage(icon));
}
