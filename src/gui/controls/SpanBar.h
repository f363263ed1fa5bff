#pragma once

#include "files/partfile/SpanBarCanvas.h"

#include <QRect>

#include <cstdint>
#include <map>
#include <vector>

class QPainter;

// Paints a bar that stands for a byte range: spans of colour over bytes, flat or shaded from dark edges to the full
// colour in the middle. Spans narrower than a pixel are mixed into it by their share. Colours are 0x00BBGGRR.
//
// As the logic's ISpanBarCanvas it paints into the target the cell painter set with SetTarget.
class CSpanBar final : public ISpanBarCanvas
{
public:
    static constexpr int MIN_DEPTH = -5;
    static constexpr int MAX_DEPTH = 5;

    CSpanBar(int width = 1, int height = 16);

    void SetRangeSize(uint64_t size);
    void SetPixelWidth(int width);
    void SetPixelHeight(int height);
    void PaintAll(uint32_t colour);
    void PaintRange(uint64_t start, uint64_t end, uint32_t colour);
    void Render(QPainter& painter, int left, int top, bool flat);

    // The depth comes from the "3DDepth" setting unless the preview sets it.
    void SetPreviewDepth(int depth);
    // The setting, kept to the range the shading is defined for.
    static int GetSettingDepth();

    int GetWidth() const { return width; }
    int GetHeight() const { return height; }
    const std::map<uint64_t, uint32_t>& GetSpans() const { return spans; }
    const std::vector<float>& GetShadingTable() const { return shading; }

    // Where the logic's painting lands.
    void SetTarget(QPainter* painter, const QRect& rectangle);
    void SetFileSize(uint64_t size) override;
    void Fill(uint64_t start, uint64_t end, uint32_t colour) override { PaintRange(start, end, colour); }
    void FillRectangle(uint32_t colour) override;
    void Draw(bool flat) override;
    void DrawTopStrip(double share, uint32_t colour, std::optional<uint32_t> background) override;

private:
    void BuildShadingTable();
    void UpdateScale();
    void FillArea(QPainter& painter, int x, int top, int count, uint32_t colour, bool flat);
    uint32_t ColourBefore(uint64_t offset) const;

    int width = 1;
    int height = 16;
    double pixelsPerByte = 0;
    double bytesPerPixel = 0;
    uint64_t rangeSize = 1;
    bool previewMode = false;
    std::map<uint64_t, uint32_t> spans{{0, 0}, {1, 0}};
    std::vector<float> shading;
    int depth = 0;
    QPainter* targetPainter = nullptr;
    QRect target;
};
