#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Where the logic paints a bar that stands for a byte range of a file (the download list's progress and
// availability bars). Colours are 0x00BBGGRR. The window draws it; the record keeps what was painted as values.
class ISpanBarCanvas
{
public:
    virtual ~ISpanBarCanvas() = default;
    // The byte range the bar stands for: 0 to size.
    virtual void SetFileSize(uint64_t size) = 0;
    // Paints bytes start to end (exclusive) over what was painted before.
    virtual void Fill(uint64_t start, uint64_t end, uint32_t colour) = 0;
    // Fills the whole rectangle, the bar's byte scale aside.
    virtual void FillRectangle(uint32_t colour) = 0;
    virtual void Draw(bool flat) = 0;
    // A strip three pixels high along the top: the first `share` of the width in the colour, over the background
    // when one is given.
    virtual void DrawTopStrip(double share, uint32_t colour, std::optional<uint32_t> background) = 0;
};

// Keeps the painting as values: the window-less default, and what tests read.
class CSpanBarRecord final : public ISpanBarCanvas
{
public:
    struct SFill
    {
        uint64_t start = 0;
        uint64_t end = 0;
        uint32_t colour = 0;
    };
    struct SStrip
    {
        double share = 0;
        uint32_t colour = 0;
        std::optional<uint32_t> background;
    };

    void SetFileSize(uint64_t size) override { fileSize = size; }
    void Fill(uint64_t start, uint64_t end, uint32_t colour) override;
    void FillRectangle(uint32_t colour) override { rectangle = colour; }
    void Draw(bool flat) override { drawnFlat = flat; }
    void DrawTopStrip(double share, uint32_t colour, std::optional<uint32_t> background) override;

    // The colour the byte ends up in; empty when nothing covers it.
    std::optional<uint32_t> ColourAt(uint64_t offset) const;
    uint64_t GetFileSize() const { return fileSize; }
    const std::optional<uint32_t>& GetRectangle() const { return rectangle; }
    const std::optional<bool>& GetDrawnFlat() const { return drawnFlat; }
    const std::vector<SStrip>& GetStrips() const { return strips; }

private:
    uint64_t fileSize = 0;
    std::vector<SFill> fills;
    std::vector<SStrip> strips;
    std::optional<uint32_t> rectangle;
    std::optional<bool> drawnFlat;
};
