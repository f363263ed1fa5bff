#pragma once

#include <cstddef>
#include <cstdint>

// Extra room a gzip member needs beyond the deflate output: the 10-byte header and the 8-byte trailer.
constexpr size_t GZIP_FRAME_BYTES = 18;

// Compresses the source into one gzip member with fixed header fields (no name, no time, system unknown).
// destinationLength holds the room on entry and the bytes written on success. Returns 0 on success, else a zlib
// error code (also when the room does not suffice).
int GzipCompress(uint8_t* destination, size_t* destinationLength, const uint8_t* source, size_t sourceLength);
