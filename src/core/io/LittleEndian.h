#pragma once

#include "core/crypto/KadUInt128.h"

#include <cstddef>
#include <vector>

// Byte-order helpers for the wire and file formats, independent of the host's byte order.
template <typename T> T LoadLittleEndian(const unsigned char* bytes)
{
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value |= T(bytes[i]) << (8 * i);
    return value;
}

template <typename T> void StoreLittleEndian(T value, unsigned char* bytes)
{
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

template <typename T> void AppendLittleEndian(std::vector<unsigned char>& out, T value)
{
    for (size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A 128-bit id is stored as its four 32-bit words, most significant first, each little-endian.
inline void LoadUInt128(const unsigned char* bytes, Kademlia::CKadUInt128& value)
{
    unsigned char bigEndian[16];
    for (int i = 0; i < 16; ++i)
        bigEndian[i] = bytes[(i & ~3) + 3 - (i & 3)];
    value.SetValueBE(bigEndian);
}

inline void StoreUInt128(const Kademlia::CKadUInt128& value, unsigned char* bytes)
{
    for (int i = 0; i < 4; ++i)
        StoreLittleEndian(value.GetChunk(i), bytes + 4 * i);
}
