#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

// Reduces the colours of a device-independent bitmap (an information header, its colour table and its rows) to
// an optimised palette of at most 256 entries with an octree: each pixel's colour goes down the tree by one bit
// of red, green and blue per level, and whenever there are more leaves than colours the deepest reducible node is
// folded into a leaf.
class CQuantizer final
{
public:
    static constexpr uint32_t MAX_COLOURS = 256;
    static constexpr uint32_t COLOUR_BITS = 8;
    // Entries of the 4-byte palette: blue, green, red, 0.
    using Palette = std::array<uint8_t, MAX_COLOURS * 4>;

    CQuantizer();
    ~CQuantizer();
    CQuantizer(const CQuantizer&) = delete;
    CQuantizer& operator=(const CQuantizer&) = delete;

    // Adds every pixel of the bitmap of `size` bytes; false for depths other than 1, 4, 8 and 24 bits, for
    // compressed bitmaps and for a bitmap whose header, colour table or rows do not fit in it. Nothing is added
    // then.
    bool ProcessImage(const uint8_t* bitmap, size_t size);
    // The leaves' average colours, in tree order; entries past the colour count stay as they are.
    void SetColorTable(Palette& palette) const;
    uint32_t GetColorCount() const { return leafCount; }

private:
    struct SNode
    {
        bool isLeaf = false;
        uint32_t pixelCount = 0;
        // Wide enough for a picture of 8192 x 8192 pixels of one colour.
        uint64_t redSum = 0;
        uint64_t greenSum = 0;
        uint64_t blueSum = 0;
        std::array<std::unique_ptr<SNode>, 8> children;
        SNode* nextReducible = nullptr;
    };

    void AddColour(std::unique_ptr<SNode>& slot, uint8_t red, uint8_t green, uint8_t blue, uint32_t level);
    void AddPixel(uint8_t red, uint8_t green, uint8_t blue);
    void ReduceTree();
    static void WriteLeaves(const SNode& node, Palette& palette, uint32_t& index);

    std::unique_ptr<SNode> root;
    uint32_t leafCount = 0;
    std::array<SNode*, COLOUR_BITS + 1> reducibleNodes{};
};
