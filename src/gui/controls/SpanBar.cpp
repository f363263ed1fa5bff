/*
 * Keeps a byte range as a map from offset to colour and draws it scaled to a pixel width, its rows
 * shaded by a table built from a depth. An entry's colour holds up to the next key; the last key
 * only marks the end. As a canvas it needs SetTarget first, then SetFileSize to reset the spans,
 * then the fills, and Draw after them. A new width or height leaves the spans alone, since they
 * count in bytes.
 */
#include "gui/controls/SpanBar.h"
#include "core/settings/PreferenceStore.h"
#include "gui/controls/ControlSkin.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

CSpanBar::CSpanBar(int newWidth, int newHeight) : width(newWidth), height(newHeight)
{
    BuildShadingTable();
}

// The spans still end at the old size after this; PaintAll has to follow, as in SetFileSize, to
// put the end marker at the new one.
void CSpanBar::SetRangeSize(uint64_t size)
{
    if (size == rangeSize)
        return;
    rangeSize = size;
    UpdateScale();
}

void CSpanBar::SetPixelWidth(int newWidth)
{
    if (newWidth == width)
        return;
    width = newWidth;
    UpdateScale();
}

void CSpanBar::UpdateScale()
{
    pixelsPerByte = rangeSize != 0 ? double(width) / double(rangeSize) : 0;
    bytesPerPixel = width != 0 ? double(rangeSize) / double(width) : 0;
}

void CSpanBar::SetPixelHeight(int newHeight)
{
    if (newHeight == height)
        return;
    height = newHeight;
    BuildShadingTable();
}

void CSpanBar::SetPreviewDepth(int newDepth)
{
    // From here on this bar no longer follows the depth setting.
    previewMode = true;
    depth = std::clamp(newDepth, MIN_DEPTH, MAX_DEPTH);
    BuildShadingTable();
}

int CSpanBar::GetSettingDepth()
{
    // Beyond 6 the shading divides by zero or turns into nonsense.
    return std::clamp(int(CPreferenceStore::GetInt(EPref::Depth3D)), MIN_DEPTH, MAX_DEPTH);
}

void CSpanBar::BuildShadingTable()
{
    if (!previewMode)
        depth = GetSettingDepth();
    // Half the rows, rounded up, are enough because FillArea mirrors them: 16 rows need 8 factors,
    // and so do 15, where both halves meet in the middle row.
    const int count = std::max(1, (height + 1) / 2);
    shading.assign(size_t(count), 1.0f);
    // A single row keeps the factor 1; the step below would divide by count - 1, which is 0.
    if (count < 2)
        return;
    // The angles run from pi/2 - pi/base to pi/2, so the factor is cos(pi/base) at the edge and 1
    // in the middle. Depth 0 gives about 0.90 at the edge and depth 5 gives 0.
    const double base = 7.0 - depth;
    const double start = std::numbers::pi / base * (base * 0.5 - 1);
    const double step = (std::numbers::pi / base) / (count - 1);
    for (int i = 0; i < count; ++i)
        shading[size_t(i)] = float(std::sin(start + step * i));
}

void CSpanBar::PaintAll(uint32_t colour)
{
    spans.clear();
    spans[0] = colour;
    // With a range size of 0 this overwrites the entry above, and Render draws nothing for a
    // single entry.
    spans[rangeSize] = 0;
}

uint32_t CSpanBar::ColourBefore(uint64_t offset) const
{
    auto it = spans.upper_bound(offset);
    return it == spans.begin() ? 0 : std::prev(it)->second;
}

void CSpanBar::PaintRange(uint64_t start, uint64_t end, uint32_t colour)
{
    end = std::min(end, rangeSize);
    if (end <= start)
        return;
    // Read before the map changes, as the bytes from `end` on must keep their colour. Painting 20
    // to 50 with B on {0: A, 100: 0} gives {0: A, 20: B, 50: A, 100: 0}.
    const uint32_t endColour = ColourBefore(end);
    spans[end] = endColour;
    spans.erase(spans.upper_bound(start), spans.find(end));
    if (ColourBefore(start) != colour)
        spans[start] = colour;
}

void CSpanBar::FillArea(QPainter& painter, int x, int top, int count, uint32_t colour, bool flat)
{
    const QColor full = ControlSkin::FromColorRef(colour);
    if (flat || colour == 0)
    {
        painter.fillRect(x, top, count, height, full);
        return;
    }
    // The setting may have changed since the table was built, so it is compared at each shaded
    // fill, except in preview.
    if ((!previewMode && depth != GetSettingDepth()) || shading.size() != size_t(std::max(1, (height + 1) / 2)))
        BuildShadingTable();
    for (size_t i = 0; i < shading.size(); ++i)
    {
        const float factor = shading[i];
        const QColor shade(int(std::lround(full.red() * factor)), int(std::lround(full.green() * factor)),
                           int(std::lround(full.blue() * factor)));
        painter.fillRect(x, top + int(i), count, 1, shade);
        painter.fillRect(x, top + height - 1 - int(i), count, 1, shade);
    }
}

void CSpanBar::Render(QPainter& painter, int left, int top, bool flat)
{
    if (spans.size() < 2)
        return;
    const uint64_t whole = uint64_t(std::llround(bytesPerPixel));
    auto current = spans.begin();
    auto spanEnd = std::next(current);
    uint32_t colour = current->second;
    uint64_t p = 0;
    int x = left;
    while (x < left + width && spanEnd != spans.end())
    {
        // The loop at the end keeps the span end beyond p, so the unsigned difference can't wrap.
        // At 10 bytes a pixel, a span of 24 bytes fills 2 pixels and p moves to 20; the 4 bytes
        // left round to 0 pixels and are mixed at 0.4 with the next 6 bytes at 0.6.
        const long long k = std::llround(double(spanEnd->first - p) * pixelsPerByte);
        if (k >= 1)
        {
            const int count = int(std::min<long long>(k, left + width - x));
            FillArea(painter, x, top, count, colour, flat);
            x += count;
            p += uint64_t(std::llround(double(k) * bytesPerPixel));
        }
        else
        {
            // The pixel stands for bytes p to p + whole: each span in it adds its colour by its share.
            double red = 0, green = 0, blue = 0;
            for (auto walk = current; std::next(walk) != spans.end(); ++walk)
            {
                const uint64_t spanStart = std::max(walk->first, p);
                const uint64_t to = std::next(walk)->first;
                const uint64_t limit = std::min(to, p + whole);
                const double share = limit > spanStart ? double(limit - spanStart) * pixelsPerByte : 0;
                red += double(walk->second & 0xFF) * share;
                green += double((walk->second >> 8) & 0xFF) * share;
                blue += double((walk->second >> 16) & 0xFF) * share;
                if (to > p + whole)
                    break;
            }
            // The shares can add up to more than 1 because `whole` is rounded: at 2.5 bytes a
            // pixel it is 3, and 3 * 0.4 is 1.2.
            const auto channel = [](double value) { return uint32_t(std::clamp(std::lround(value), 0L, 255L)); };
            FillArea(painter, x, top, 1, channel(red) | channel(green) << 8 | channel(blue) << 16, flat);
            ++x;
            p += whole;
        }
        // One mixed pixel can carry p past several short spans, so this goes on to the span that
        // holds p.
        while (spanEnd != spans.end() && spanEnd->first <= p)
        {
            current = spanEnd;
            colour = current->second;
            ++spanEnd;
        }
    }
}

void CSpanBar::SetTarget(QPainter* painter, const QRect& rectangle)
{
    targetPainter = painter;
    target = rectangle;
    SetPixelWidth(rectangle.width());
    SetPixelHeight(rectangle.height());
}

void CSpanBar::SetFileSize(uint64_t size)
{
    SetRangeSize(size);
    PaintAll(0);
}

void CSpanBar::FillRectangle(uint32_t colour)
{
    if (targetPainter)
        targetPainter->fillRect(target, ControlSkin::FromColorRef(colour));
}

void CSpanBar::Draw(bool flat)
{
    if (targetPainter)
        Render(*targetPainter, target.left(), target.top(), flat);
}

void CSpanBar::DrawTopStrip(double share, uint32_t colour, std::optional<uint32_t> background)
{
    if (!targetPainter)
        return;
    // This paints over the bar, so it has to come after Draw, which fills the full height. A share
    // of 0.25 of 200 pixels fills 50; without a background the rest keeps what is there.
    const QRect strip(target.left(), target.top(), target.width(), std::min(3, target.height()));
    if (background)
        targetPainter->fillRect(strip, ControlSkin::FromColorRef(*background));
    const int filled = int(std::lround(std::clamp(share, 0.0, 1.0) * target.width()));
    targetPainter->fillRect(QRect(strip.left(), strip.top(), filled, strip.height()),
                            ControlSkin::FromColorRef(colour));
}
