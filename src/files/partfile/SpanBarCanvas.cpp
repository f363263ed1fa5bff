#include "files/partfile/SpanBarCanvas.h"

void CSpanBarRecord::Fill(uint64_t start, uint64_t end, uint32_t colour)
{
    if (start < end)
        fills.push_back({start, end, colour});
}

void CSpanBarRecord::DrawTopStrip(double share, uint32_t colour, std::optional<uint32_t> background)
{
    strips.push_back({share, colour, background});
}

std::optional<uint32_t> CSpanBarRecord::ColourAt(uint64_t offset) const
{
    for (auto fill = fills.rbegin(); fill != fills.rend(); ++fill)
    {
        if (offset >= fill->start && offset < fill->end)
            return fill->colour;
    }
    return std::nullopt;
}
