/*
 * Paints a progress bar, horizontal or vertical, filled with a brush or a gradient of several
 * colours, with an optional text. In snake mode a segment runs to and fro instead, and SetPos,
 * OffsetPos and StepIt all hand over to SetSnakePos. The setters store their values and ask for a
 * repaint. paintEvent turns the position into a span of pixels counted from the bar's start, the
 * drawing methods cut and colour such spans, and SpanRect turns them into rectangles for the
 * orientation and direction.
 */
#include "gui/controls/ProgressCtrlX.h"

#include "core/text/Printf.h"

#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cstdlib>

CProgressCtrlX::CProgressCtrlX(QWidget* parent) : QWidget(parent)
{
    // The palette is read only here, so these colours stay until a setter replaces them.
    const QPalette colours = palette();
    background = colours.color(QPalette::Button);
    textOnBar = colours.color(QPalette::HighlightedText);
    textBesideBar = colours.color(QPalette::ButtonText);
    gradient = {colours.color(QPalette::Highlight), colours.color(QPalette::Highlight).lighter(150)};
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CProgressCtrlX::SetBarStyle(uint32_t bits)
{
    style = bits;
    update();
}

void CProgressCtrlX::SetRange(int from, int to)
{
    lower = from;
    upper = to;
    // The ends may come in either order, while std::clamp needs the smaller one first.
    position = std::clamp(position, std::min(lower, upper), std::max(lower, upper));
    update();
}

// Returns the position before the change, as OffsetPos and StepIt do through it; values outside
// the range are held at its ends.
int CProgressCtrlX::SetPos(int value)
{
    if (style & PBS_SNAKE)
        return SetSnakePos(value, false);
    const int previous = position;
    position = std::clamp(value, std::min(lower, upper), std::max(lower, upper));
    update();
    return previous;
}

int CProgressCtrlX::OffsetPos(int delta)
{
    if (style & PBS_SNAKE)
        return SetSnakePos(delta, true);
    return SetPos(position + delta);
}

int CProgressCtrlX::StepIt()
{
    if (style & PBS_SNAKE)
        return SetSnakePos(step, true);
    // A plain bar wraps to its start once it passes the end, as the system's bar does.
    int next = position + step;
    // In a range of 0 to 100, a step of 10 from 95 goes to 105 and so to 5. Landing exactly on 100
    // does not wrap, so the full bar is shown once.
    if (next > upper)
        next = lower + (next - upper);
    return SetPos(next);
}

int CProgressCtrlX::SetStep(int amount)
{
    return std::exchange(step, amount);
}

// The segment's head runs past the upper end until the tail reaches it; then the segment turns and comes back
// from the other side. The head's position is kept in the range, as the system's bar keeps it.
int CProgressCtrlX::SetSnakePos(int value, bool relative)
{
    const int previous = position;
    int next = value;
    if (relative)
    {
        // A position held at the upper end hides how far the head has really run, so it is worked
        // out from the tail. With an upper end of 100, a snakeLength of 20 and the tail at 90, the
        // head is at 110.
        int current = position;
        if (current == upper && current - snakeTail < snakeLength)
            current = snakeTail + snakeLength;
        // The amount counts without its sign: a negative offset also moves the segment onward, and
        // only PBS_REVERSE sets the direction on screen.
        next = std::abs(value) + current;
    }
    // The tail has passed the upper end, so the direction flips and the overshoot is carried into
    // the new run. In a range of 0 to 100 with a snakeLength of 20, a head at 115 moved by 10
    // passes 120 and starts again at 5.
    if (next > upper + snakeLength)
    {
        style ^= PBS_REVERSE;
        next = std::min(upper + snakeLength, next + lower - (upper + snakeLength));
    }
    // The tail waits at the lower end until the head is a full length away, so the segment grows
    // out of the edge.
    snakeTail = std::max(next - snakeLength, lower);
    position = std::clamp(next, std::min(lower, upper), std::max(lower, upper));
    update();
    return previous;
}

void CProgressCtrlX::SetGradientColors(const QColor& start, const QColor& end)
{
    SetGradientColorsX({start, end});
}

// At least two colours are needed for a gradient; with fewer, only a bar brush can fill the bar.
void CProgressCtrlX::SetGradientColorsX(const std::vector<QColor>& colours)
{
    gradient = colours;
    update();
}

void CProgressCtrlX::SetBkColor(const QColor& colour)
{
    background = colour;
    update();
}

void CProgressCtrlX::SetTextColor(const QColor& onBar, const QColor& besideBar)
{
    textOnBar = onBar;
    textBesideBar = besideBar;
    update();
}

// An empty optional takes the brush away and brings the gradient back.
void CProgressCtrlX::SetBarBrush(std::optional<QBrush> brush)
{
    barBrush = std::move(brush);
    update();
}

void CProgressCtrlX::SetBkBrush(std::optional<QBrush> brush)
{
    backgroundBrush = std::move(brush);
    update();
}

void CProgressCtrlX::SetBorders(int left, int top, int right, int bottom)
{
    borderLeft = left;
    borderTop = top;
    borderRight = right;
    borderBottom = bottom;
    update();
}

void CProgressCtrlX::SetTextFormat(const QString& format, uint32_t textBits)
{
    // The old text mode is cleared first, so an empty format turns the text off. The mask on the
    // new bits keeps a caller from changing other style bits here.
    style &= ~uint32_t(PBS_SHOW_TEXTONLY);
    textFormat = format;
    if (!format.isEmpty())
        style |= textBits & PBS_SHOW_TEXTONLY;
    update();
}

// A span counts from the bar's start: the left edge, or the bottom of a vertical bar, and the
// opposite edge when reversed. In a width of 200 from 0, the span 0 to 50 covers x 0 to 49,
// reversed 150 to 199. The far edges are computed as start plus size because QRect's own right()
// and bottom() are one less.
QRect CProgressCtrlX::SpanRect(const QRect& whole, SSpan span) const
{
    const bool reverse = style & PBS_REVERSE;
    if (style & PBS_VERTICAL)
    {
        const int bottom = whole.top() + whole.height();
        return reverse ? QRect(whole.left(), whole.top() + span.start, whole.width(), span.end - span.start)
                       : QRect(whole.left(), bottom - span.end, whole.width(), span.end - span.start);
    }
    const int right = whole.left() + whole.width();
    return reverse ? QRect(right - span.end, whole.top(), span.end - span.start, whole.height())
                   : QRect(whole.left() + span.start, whole.top(), span.end - span.start, whole.height());
}

void CProgressCtrlX::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect client = rect();
    painter.fillRect(client, backgroundBrush ? *backgroundBrush : QBrush(background));
    const QRect whole = client.adjusted(borderLeft, borderTop, -borderRight, -borderBottom);
    // With reversed range ends no position passes this test, so only the background is painted.
    if (position < lower || position > upper)
        return;
    const int length = (style & PBS_VERTICAL) ? whole.height() : whole.width();
    const int range = upper != lower ? upper - lower : 1;
    // The product is taken in 64 bits, as a wide range times the pixel length could overflow an
    // int. Position 250 in 0 to 1000 on 200 pixels gives 50.
    const SSpan bar{(style & PBS_SNAKE) ? int(int64_t(snakeTail - lower) * length / range) : 0,
                    int(int64_t(position - lower) * length / range)};
    if (barBrush)
        painter.fillRect(SpanRect(whole, bar), *barBrush);
    else
        DrawMultiGradient(painter, whole, (style & PBS_GRADIENT_BAR_ONLY) ? bar : SSpan{0, length}, bar);
    DrawText(painter, whole, bar);
}

void CProgressCtrlX::DrawMultiGradient(QPainter& painter, const QRect& whole, SSpan span, SSpan clip) const
{
    const int parts = int(gradient.size()) - 1;
    if (parts < 1)
        return;
    const int length = span.end - span.start;
    for (int k = 0; k < parts; ++k)
    {
        // Neighbouring parts share their border, and the last one ends exactly at the span's end,
        // so rounding leaves no gap. Three colours over 101 pixels give the parts 0 to 50 and 50
        // to 101.
        const SSpan part{span.start + k * length / parts,
                         k == parts - 1 ? span.end : span.start + (k + 1) * length / parts};
        if (part.end > clip.start && part.start < clip.end)
            DrawGradient(painter, whole, part, clip, gradient[size_t(k)], gradient[size_t(k) + 1]);
        if (part.end >= clip.end)
            break;
    }
}

void CProgressCtrlX::DrawGradient(QPainter& painter, const QRect& whole, SSpan part, SSpan clip, const QColor& from,
                                  const QColor& to) const
{
    const int length = part.end - part.start;
    const int dr = to.red() - from.red();
    const int dg = to.green() - from.green();
    const int db = to.blue() - from.blue();
    // More bands than pixels, or than the largest difference in a colour channel, would add
    // nothing visible. The minimum of 1 prevents a division by zero and paints two equal colours
    // as one piece.
    const int steps = std::max(1, std::min(length, std::max({std::abs(dr), std::abs(dg), std::abs(db)})));
    for (int i = 0; i < steps; ++i)
    {
        const int start = part.start + i * length / steps;
        const int end = i == steps - 1 ? part.end : part.start + (i + 1) * length / steps;
        if (end <= clip.start)
            continue;
        // Only the painted piece is cut to the bar. The band's colour still follows from its place
        // in the whole part, so a spot keeps its colour while the bar grows over it.
        const SSpan piece{std::max(start, clip.start), std::min(end, clip.end)};
        if (piece.end > piece.start)
            painter.fillRect(SpanRect(whole, piece), QColor(from.red() + i * dr / steps, from.green() + i * dg / steps,
                                                            from.blue() + i * db / steps));
        if (end >= clip.end)
            break;
    }
}

void CProgressCtrlX::DrawText(QPainter& painter, const QRect& whole, SSpan bar) const
{
    if (!(style & PBS_SHOW_TEXTONLY))
        return;
    const int range = upper != lower ? upper - lower : 1;
    QString format = textFormat;
    int value = 0;
    // A text mode that is neither percent nor position formats the value 0, which suits a fixed
    // text without a placeholder.
    if ((style & PBS_SHOW_TEXTONLY) == PBS_SHOW_PERCENT)
    {
        value = int(int64_t(position - lower) * 100 / range);
        // This default serves text bits set through SetBarStyle, because SetTextFormat clears them
        // when the format is empty.
        if (format.isEmpty())
            format = QStringLiteral("%d%%");
    }
    else if ((style & PBS_SHOW_TEXTONLY) == PBS_SHOW_POSITION)
    {
        value = position;
        if (format.isEmpty())
            format = QStringLiteral("%d");
    }
    const QString text = FormatPrintf(format, value);
    if (text.isEmpty())
        return;
    painter.save();
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const QSize size(metrics.horizontalAdvance(text), metrics.height());
    const int alongAxis = (style & PBS_VERTICAL) ? size.height() : size.width();
    const QRect barRect = SpanRect(whole, bar);
    const auto centred = [&](const QRect& in)
    { return QRect(in.center() - QPoint(size.width() / 2, size.height() / 2), size); };
    if ((style & PBS_TEXT_MIDDLE))
    {
        // The text goes in the middle of the bar and is left out while the bar is too short for
        // it, measured by height on a vertical bar since the text is not turned.
        if (bar.end - bar.start >= alongAxis)
        {
            painter.setPen(textOnBar);
            DrawClippedText(painter, barRect, centred(barRect), text);
        }
    }
    else if (textOnBar == textBesideBar)
    {
        painter.setPen(textOnBar);
        DrawClippedText(painter, whole, centred(whole), text);
    }
    else
    {
        const int length = (style & PBS_VERTICAL) ? whole.height() : whole.width();
        // The same text is drawn at one place up to three times, cut to the bar and to the areas
        // after and before it, so a letter across the bar's end changes colour right at the edge.
        // The area before is empty unless a snake's tail has left the start.
        const QRect textRect = centred(whole);
        if (bar.end > bar.start)
        {
            painter.setPen(textOnBar);
            DrawClippedText(painter, barRect, textRect, text);
        }
        painter.setPen(textBesideBar);
        DrawClippedText(painter, SpanRect(whole, {bar.end, length}), textRect, text);
        DrawClippedText(painter, SpanRect(whole, {0, bar.start}), textRect, text);
    }
    painter.restore();
}

void CProgressCtrlX::DrawClippedText(QPainter& painter, const QRect& clip, const QRect& textRect,
                                     const QString& text) const
{
    if (clip.isEmpty())
        return;
    painter.setClipRect(clip);
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, text);
    painter.setClipping(false);
}
