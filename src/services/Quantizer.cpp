/*
 * Builds an octree of a bitmap's colours and folds it until no more than MAX_COLOURS leaves
 * remain. ProcessImage checks the header and hands each pixel to AddPixel, which sends it down the
 * tree with AddColour and then runs ReduceTree while there are too many leaves. The tree and its
 * per-level lists of inner nodes outlive the call, so further bitmaps add to the same palette.
 * SetColorTable reads the averages out at the end.
 */
#include "services/Quantizer.h"

#include <cstring>
#include <limits>

namespace
{
constexpr size_t INFO_HEADER_SIZE = 40;
constexpr uint32_t BI_RGB = 0;

uint32_t ReadUInt32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

uint16_t ReadUInt16(const uint8_t* bytes)
{
    return uint16_t(bytes[0] | bytes[1] << 8);
}
} // namespace

CQuantizer::CQuantizer() = default;

CQuantizer::~CQuantizer() = default;

void CQuantizer::AddColour(std::unique_ptr<SNode>& slot, uint8_t red, uint8_t green, uint8_t blue, uint32_t level)
{
    std::unique_ptr<SNode>* current = &slot;
    for (;; ++level)
    {
        if (!*current)
        {
            *current = std::make_unique<SNode>();
            SNode& created = **current;
            if (level == COLOUR_BITS)
            {
                created.isLeaf = true;
                ++leafCount;
            }
            else
            {
                // Inner nodes are chained per level for ReduceTree. The list only borrows them:
                // the tree owns the nodes, and folding frees leaves alone, which are never listed.
                created.nextReducible = reducibleNodes[level];
                reducibleNodes[level] = &created;
            }
        }
        SNode& node = **current;
        if (node.isLeaf)
        {
            ++node.pixelCount;
            node.redSum += red;
            node.greenSum += green;
            node.blueSum += blue;
            return;
        }
        // Level 0 takes the top bit of each channel. Red 200, green 100, blue 50 give bits 1, 0, 0
        // and child 4, then 1, 1, 0 and child 6 at level 1. Nodes at level 8 are leaves, so the
        // shift never goes below 0.
        const int shift = int(7 - level);
        const size_t index = size_t(((red >> shift) & 1) << 2 | ((green >> shift) & 1) << 1 | ((blue >> shift) & 1));
        current = &node.children[index];
    }
}

void CQuantizer::AddPixel(uint8_t red, uint8_t green, uint8_t blue)
{
    AddColour(root, red, green, blue, 0);
    while (leafCount > MAX_COLOURS)
        ReduceTree();
}

void CQuantizer::ReduceTree()
{
    // With the deepest listed level taken first, every child of the node is a leaf, so adding up
    // the direct children loses no pixels.
    int level = int(COLOUR_BITS) - 1;
    while (level > 0 && !reducibleNodes[size_t(level)])
        --level;
    SNode* node = reducibleNodes[size_t(level)];
    if (!node)
        return;
    reducibleNodes[size_t(level)] = node->nextReducible;
    uint64_t red = 0;
    uint64_t green = 0;
    uint64_t blue = 0;
    uint32_t children = 0;
    for (std::unique_ptr<SNode>& child : node->children)
    {
        if (!child)
            continue;
        red += child->redSum;
        green += child->greenSum;
        blue += child->blueSum;
        node->pixelCount += child->pixelCount;
        child.reset();
        ++children;
    }
    node->isLeaf = true;
    node->redSum = red;
    node->greenSum = green;
    node->blueSum = blue;
    // The children go and the node itself becomes a leaf: 257 leaves and 3 children leave 255. An
    // only child leaves the count at 257, which is why AddPixel loops.
    leafCount = leafCount + 1 - children;
}

bool CQuantizer::ProcessImage(const uint8_t* bitmap, size_t size)
{
    if (!bitmap || size < INFO_HEADER_SIZE)
        return false;
    const uint32_t headerSize = ReadUInt32(bitmap);
    const auto width = int32_t(ReadUInt32(bitmap + 4));
    const auto height = int32_t(ReadUInt32(bitmap + 8));
    const uint16_t bits = ReadUInt16(bitmap + 14);
    const uint32_t compression = ReadUInt32(bitmap + 16);
    const uint32_t usedColours = ReadUInt32(bitmap + 32);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
        return false;
    if (headerSize < INFO_HEADER_SIZE || headerSize > size || compression != BI_RGB || width <= 0 || height == 0 ||
        height == std::numeric_limits<int32_t>::min())
        return false;
    // Everything is checked against the buffer before the first pixel: a bitmap that does not fit adds nothing.
    const uint64_t rows = uint64_t(height < 0 ? -int64_t(height) : height);
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4 = 16
    // bytes.
    const uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
    // No used colours given means a full table, 16 entries at 4 bits. A palette depth thus has at
    // least one entry, and tableEntries - 1 below cannot wrap.
    const uint64_t tableEntries = bits == 24 ? 0 : (usedColours != 0 ? usedColours : 1u << bits);
    const uint64_t pixelStart = headerSize + tableEntries * 4;
    // size - pixelStart is only taken once pixelStart is known to fit, so it cannot wrap either.
    if (tableEntries > 256 || pixelStart > size || stride * rows > size - pixelStart)
        return false;
    const uint8_t* table = bitmap + headerSize;
    const uint8_t* pixels = bitmap + pixelStart;
    for (uint64_t row = 0; row < rows; ++row)
    {
        const uint8_t* line = pixels + row * stride;
        for (uint64_t x = 0; x < uint64_t(width); ++x)
        {
            if (bits == 24)
            {
                const uint8_t* pixel = line + x * 3;
                AddPixel(pixel[2], pixel[1], pixel[0]);
                continue;
            }
            // Pixels are packed from the high bits down: x = 3 at 4 bits is the low half of byte
            // 1, x = 10 at 1 bit is byte 1 shifted right by 5.
            uint32_t index = 0;
            if (bits == 8)
                index = line[x];
            else if (bits == 4)
                index = (x % 2 == 0) ? line[x / 2] >> 4 : line[x / 2] & 0x0F;
            else
                index = (line[x / 8] >> (7 - x % 8)) & 1;
            // An index past a short table has no colour of its own: the last entry stands in.
            const uint8_t* entry = table + std::min<uint64_t>(index, tableEntries - 1) * 4;
            AddPixel(entry[2], entry[1], entry[0]);
        }
    }
    return true;
}

void CQuantizer::WriteLeaves(const SNode& node, Palette& palette, uint32_t& index)
{
    if (node.isLeaf)
    {
        // At least one pixel ended in each leaf, so the divisor is not 0, and AddPixel's limit
        // keeps index below 256.
        uint8_t* entry = palette.data() + size_t(index) * 4;
        entry[0] = uint8_t(node.blueSum / node.pixelCount);
        entry[1] = uint8_t(node.greenSum / node.pixelCount);
        entry[2] = uint8_t(node.redSum / node.pixelCount);
        entry[3] = 0;
        ++index;
        return;
    }
    for (const std::unique_ptr<SNode>& child : node.children)
        if (child)
            WriteLeaves(*child, palette, index);
}

void CQuantizer::SetColorTable(Palette& palette) const
{
    uint32_t index = 0;
    if (root)
        WriteLeaves(*root, palette, index);
}
