#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Block handling shared by the 64-byte-block digests (MD4, SHA-1). `compress(blocks, count)` runs the compression
// function over `count` whole blocks.
namespace HashBlocks
{
constexpr size_t BLOCK_SIZE = 64;

// Appends input: a partly filled buffer is completed first, whole blocks are then compressed straight from the
// input, the rest waits in the buffer.
template <typename Compress>
inline void Feed(uint8_t* buffer, uint64_t& byteCount, const uint8_t* data, size_t size, Compress&& compress)
{
    if (size == 0)
        return;
    const size_t used = static_cast<size_t>(byteCount % BLOCK_SIZE);
    byteCount += size;
    if (used != 0)
    {
        const size_t take = size < BLOCK_SIZE - used ? size : BLOCK_SIZE - used;
        std::memcpy(buffer + used, data, take);
        if (used + take < BLOCK_SIZE)
            return;
        compress(buffer, 1);
        data += take;
        size -= take;
    }
    const size_t blocks = size / BLOCK_SIZE;
    if (blocks != 0)
        compress(data, blocks);
    std::memcpy(buffer, data + blocks * BLOCK_SIZE, size % BLOCK_SIZE);
}

// Appends 0x80, zeros up to 56 modulo 64 and the message length in bits as a 64-bit number, little- or big-endian.
template <typename Compress>
inline void Pad(uint8_t* buffer, uint64_t byteCount, bool bigEndianLength, Compress&& compress)
{
    size_t used = static_cast<size_t>(byteCount % BLOCK_SIZE);
    buffer[used++] = 0x80;
    if (used > BLOCK_SIZE - 8)
    {
        std::memset(buffer + used, 0, BLOCK_SIZE - used);
        compress(buffer, 1);
        used = 0;
    }
    std::memset(buffer + used, 0, BLOCK_SIZE - 8 - used);
    const uint64_t bits = byteCount << 3;
    for (size_t i = 0; i < 8; ++i)
        buffer[BLOCK_SIZE - 8 + i] = static_cast<uint8_t>(bits >> (bigEndianLength ? 56 - 8 * i : 8 * i));
    compress(buffer, 1);
}

inline uint32_t LoadLE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline uint32_t LoadBE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[3]) | static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[0]) << 24;
}

inline void StoreLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void StoreBE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

inline uint32_t Rotl(uint32_t v, int n)
{
    return (v << n) | (v >> (32 - n));
}
} // namespace HashBlocks
