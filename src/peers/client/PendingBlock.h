#pragma once

#include "files/partfile/PartFileRanges.h"

#include <zlib.h>

#include <cstdint>
#include <memory>

// A block asked of the peer and not yet complete. A peer that sends it compressed keeps one inflate stream for
// the whole block, fed packet by packet.
struct Pending_Block_Struct
{
    Pending_Block_Struct() = default;
    explicit Pending_Block_Struct(std::unique_ptr<Requested_Block_Struct> requested) : block(std::move(requested)) {}
    ~Pending_Block_Struct() { FreeZStream(); }
    Pending_Block_Struct(const Pending_Block_Struct&) = delete;
    Pending_Block_Struct& operator=(const Pending_Block_Struct&) = delete;

    void FreeZStream()
    {
        if (zStream)
        {
            inflateEnd(zStream.get());
            zStream.reset();
        }
    }

    std::unique_ptr<Requested_Block_Struct> block;
    std::unique_ptr<z_stream> zStream;
    // Bytes inflated so far for this block.
    uint64_t totalUnzipped = 0;
};
