#pragma once

#include "core/crypto/AICHHashAlgo.h"

#include <cstddef>
#include <cstdint>

// SHA-1 message digest (FIPS 180-1), incremental. Uses the processor's SHA instructions where it has them. One
// instance belongs to one thread at a time; no allocation.
class CSHA final : public CAICHHashAlgo
{
public:
    static constexpr size_t HASHSIZE = CAICHHash::HASHSIZE;

    CSHA() { Reset(); }

    void Reset() override;
    void Add(const void* data, size_t size) override;
    void Finish(CAICHHash& hash) override;
    void GetHash(CAICHHash& hash) const override;

    // One-shot digest of a whole buffer.
    static CAICHHash Hash(const void* data, size_t size);
    // True when the processor's SHA instructions do the compression.
    static bool UsesShaExtensions();

private:
    uint64_t byteCount = 0;
    uint32_t state[5] = {};
    uint8_t buffer[64] = {};
};
