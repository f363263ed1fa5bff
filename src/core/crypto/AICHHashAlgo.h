#pragma once

#include "core/crypto/AICHHash.h"

#include <cstddef>

// The hash algorithm of the hash trees; lets them run over any 20-byte digest.
class CAICHHashAlgo
{
public:
    virtual ~CAICHHashAlgo() = default;

    virtual void Reset() = 0;
    virtual void Add(const void* data, size_t size) = 0;
    // Finalises the digest and copies it out in one call.
    virtual void Finish(CAICHHash& hash) = 0;
    // Copies out the digest of the last Finish.
    virtual void GetHash(CAICHHash& hash) const = 0;
};
