#pragma once

#include "kademlia/utils/DataIO.h"

#include <cstdint>

namespace Kademlia
{
// Kademlia I/O over a caller's buffer, which the caller keeps. A read or write that does not fit throws
// CIOException and moves nothing.
class CByteIO final : public CDataIO
{
public:
    CByteIO(uint8_t* buffer, uint32_t available);
    CByteIO(const uint8_t* buffer, uint32_t available);
    CByteIO(const CByteIO&) = delete;
    CByteIO& operator=(const CByteIO&) = delete;

    void ReadArray(void* buffer, uint32_t length) override;
    void WriteArray(const void* buffer, uint32_t length) override;
    uint32_t GetAvailable() const override { return available; }
    uint32_t GetUsed() const { return used; }

    // Back to the start of the buffer.
    void Reset();
    // To a position from the start; beyond the end of the buffer throws.
    void Seek(uint32_t position);

private:
    bool readOnly;
    uint8_t* buffer;
    uint32_t available;
    uint32_t used = 0;
};
} // namespace Kademlia
