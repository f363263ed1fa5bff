#pragma once

#include "core/crypto/Hash16.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

// Map key that keeps its own copy of a 16-byte hash; all zero when built without one.
class CSKey final
{
public:
    CSKey() = default;
    explicit CSKey(const uint8_t* hash) { std::memcpy(key, hash, sizeof key); }

    static uint32_t HashKey(const CSKey& k) { return HashKey16(k.key); }
    friend bool operator==(const CSKey& a, const CSKey& b) { return CompareHash16(a.key, b.key) == 0; }

    const uint8_t* GetHash() const { return key; }

private:
    uint8_t key[16] = {};
};

template <> struct std::hash<CSKey>
{
    size_t operator()(const CSKey& k) const { return CSKey::HashKey(k); }
};
