#pragma once

#include <cstddef>
#include <cstdint>

// MD4 message digest (RFC 1320), incremental. One instance belongs to one thread at a time; no allocation.
class CMD4 final
{
public:
    static constexpr size_t HASHSIZE = 16;

    CMD4() { Reset(); }

    void Reset();
    void Add(const void* data, size_t size);
    // Finalises the digest; GetHash then returns it until the next Reset.
    void Finish();
    const uint8_t* GetHash() const { return digest; }

    // One-shot digest of a whole buffer into 16 bytes.
    static void Hash(const void* data, size_t size, uint8_t* out);

private:
    uint32_t state[4] = {};
    uint64_t byteCount = 0;
    uint8_t buffer[64] = {};
    uint8_t digest[HASHSIZE] = {};
};
