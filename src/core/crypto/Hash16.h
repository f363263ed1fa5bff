#pragma once

#include <cstdint>
#include <cstring>

// Helpers over the 16-byte hashes that name files, clients and Kademlia entries.

inline bool IsZeroHash(const uint8_t* hash)
{
    static constexpr uint8_t zero[16] = {};
    return std::memcmp(hash, zero, 16) == 0;
}

// 0 when the 16 bytes are equal, non-zero otherwise.
inline int CompareHash16(const uint8_t* a, const uint8_t* b)
{
    return std::memcmp(a, b, 16);
}

// The bucket function of maps keyed by a 16-byte hash (wrapping 32-bit arithmetic).
inline uint32_t HashKey16(const uint8_t* hash)
{
    uint32_t result = 1;
    for (uint32_t i = 0; i < 16; ++i)
        result += (hash[i] + 1u) * (i * i + 1u);
    return result;
}
