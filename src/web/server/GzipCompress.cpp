/*
 * Builds a gzip member by hand around a raw deflate stream: fixed header, compressed data, then
 * checksum and source length.
 */
#include "web/server/GzipCompress.h"

#include <zlib.h>

#include <cstring>
#include <limits>

namespace
{
constexpr uint8_t GZIP_HEADER[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 255};

void PutLittleEndian32(uint8_t* out, uint32_t value)
{
    // Shifting makes the result independent of the host's byte order: 0x12345678 is written as 78
    // 56 34 12.
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t(value >> (8 * i));
}
} // namespace

int GzipCompress(uint8_t* destination, size_t* destinationLength, const uint8_t* source, size_t sourceLength)
{
    // The room is tested first, so that the subtraction further on cannot wrap below zero.
    if (*destinationLength < GZIP_FRAME_BYTES || sourceLength > std::numeric_limits<uInt>::max() ||
        *destinationLength - GZIP_FRAME_BYTES > std::numeric_limits<uInt>::max())
        return Z_BUF_ERROR;
    z_stream stream{};
    // Negative window bits make zlib leave out its own header and trailer.
    int result = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    if (result != Z_OK)
        return result;
    std::memcpy(destination, GZIP_HEADER, sizeof GZIP_HEADER);
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = uInt(sourceLength);
    stream.next_out = destination + sizeof GZIP_HEADER;
    // Both frame parts are held back, so the trailer fits: room 118 gives deflate 100; if it
    // writes 60, the trailer starts at 70 and the length becomes 78.
    stream.avail_out = uInt(*destinationLength - GZIP_FRAME_BYTES);
    result = deflate(&stream, Z_FINISH);
    if (result != Z_STREAM_END)
    {
        deflateEnd(&stream);
        // Z_OK after Z_FINISH means that the output room ran out before the stream ended.
        return result == Z_OK ? Z_BUF_ERROR : result;
    }
    const size_t compressed = stream.total_out;
    result = deflateEnd(&stream);
    uint8_t* trailer = destination + sizeof GZIP_HEADER + compressed;
    PutLittleEndian32(trailer, uint32_t(crc32(0L, source, uInt(sourceLength))));
    PutLittleEndian32(trailer + 4, uint32_t(sourceLength));
    *destinationLength = sizeof GZIP_HEADER + compressed + 8;
    return result;
}
