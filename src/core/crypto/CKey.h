#pragma once

#include "core/crypto/Hash16.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// Map key over a 16-byte hash owned elsewhere (the known file, credit record or Kademlia entry holding it); the
// hash must outlive the map entry.
class CCKey final
{
public:
    explicit CCKey(const uint8_t* hash) : key(hash) {}

    static uint32_t HashKey(const CCKey& k) { return HashKey16(k.key); }
    friend bool operator==(const CCKey& a, const CCKey& b) { return CompareHash16(a.key, b.key) == 0; }

    const uint8_t* GetHash() const { return key; }

private:
    const uint8_t* key;
};

template <> struct std::hash<CCKey>
{
    size_t operator()(const CCKey& k) const { return CCKey::HashKey(k); }
};
