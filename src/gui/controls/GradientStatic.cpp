/*
 * Paints a caption over a gradient from a cached picture. The setters and a resize only mark the
 * picture stale; the next paint event calls Render, stores the result and copies it to the widget.
 * Render reads the members without changing them, so it can also be called on its own.
 */
#include "gui/controls/GradientStatic.h"

#include <QFontMetrics>
#include <QPainter>

namespace
{
// One step of the gradient: each component moved from `from` towards `to` by the share, truncated.
QColor Blend(const QColor& from, const QColor& to, int step, int steps)
{
    // With steps as the divisor the share stays below 1: four steps from 0 to 255 give 0, 63, 127
    // and 191, and the end colour itself is not reached.
    const double share = double(step) / double(steps);
    return QColor(int(from.red() + share * (to.red() - from.red())),
                  int(from.green() + share * (to.green() - from.green())),
                  int(from.blue() + share * (to.blue() - from.blue())));
}
} // namespace

CGradientStatic::CGradientStatic(QWidget* parent) : QWidget(parent)
{
    // The picture covers the whole widget, so Qt need not erase the background before each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CGradientStatic::SetText(const QString& caption)
{
    text = caption;
    Invalidate();
}

void CGradientStatic::SetFont(const QFont& font)
{
    ownFont = font;
    Invalidate();
}

void CGradientStatic::SetHorizontal(bool on)
{
    horizontal = on;
    Invalidate();
}

void CGradientStatic::SetColors(const QColor& first, const QColor& second)
{
    colour1 = first;
    colour2 = second;
    Invalidate();
}

void CGradientStatic::SetTextColor(const QColor& colour)
{
    textColour = colour;
    Invalidate();
}

void CGradientStatic::Invalidate()
{
    redrawNeeded = true;
    update();
}

QImage CGradientStatic::Render() const
{
    const QSize area = size();
    QImage image(area, QImage::Format_RGB32);
    // A painter cannot start on an image without pixels.
    if (area.isEmpty())
        return image;
    QPainter painter(&image);
    const int width = area.width();
    const int height = area.height();
    if (horizontal)
        for (int x = 0; x < width; ++x)
        {
            painter.setPen(Blend(colour2, colour1, x, width));
            painter.drawLine(x, 0, x, height - 1);
        }
    else
        for (int y = 0; y < height; ++y)
        {
            painter.setPen(Blend(colour1, colour2, y, height));
            painter.drawLine(0, y, width - 1, y);
        }
    if (text.isEmpty())
        return image;

    painter.setPen(textColour);
    if (horizontal)
    {
        painter.setFont(ownFont.value_or(font()));
        const QFontMetrics metrics(painter.font());
        painter.drawText(QRect(0, 0, width, height), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         metrics.elidedText(text, Qt::ElideRight, width));
        return image;
    }
    // Upwards, its lower edge on the centre line's right so that it is centred, ending 5 pixels above the bottom.
    QFont turned = ownFont.value_or(font());
    // Only the family changes here; size and weight still come from the widget's font.
    if (!ownFont)
        turned.setFamily(QStringLiteral("Arial"));
    painter.setFont(turned);
    const QFontMetrics metrics(turned);
    painter.setClipRect(QRect(0, 0, width, height));
    // After the turn the text's x axis points up and its y axis to the right. In a width of 20,
    // with a font height of 14 and a descent of 3, the origin is at x 17 and the baseline at 14,
    // so the text fills 3 to 17.
    painter.translate(width / 2 + metrics.height() / 2, height - 5);
    painter.rotate(-90);
    painter.drawText(0, -metrics.descent(), text);
    return image;
}

void CGradientStatic::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    redrawNeeded = true;
}

void CGradientStatic::paintEvent(QPaintEvent*)
{
    // The flag stands for changed content, the size comparison for a picture that no longer fits
    // the widget.
    if (redrawNeeded || picture.size() != size())
    {
        picture = QPixmap::fromImage(Render());
        redrawNeeded = false;
    }
    QPainter(this).drawPixmap(0, 0, picture);
}
