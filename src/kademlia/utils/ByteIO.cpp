/*
 * Moves a cursor through a caller's memory. Each operation keeps used + available equal to the
 * buffer's size and buffer - used at its start, which is what Reset and Seek compute from.
 */
#include "kademlia/utils/ByteIO.h"

#include "kademlia/utils/IOException.h"

#include <cstring>

namespace Kademlia
{
CByteIO::CByteIO(uint8_t* data, uint32_t size) : readOnly(false), buffer(data), available(size) {}

// The cursor of a read-only buffer is never written through.
CByteIO::CByteIO(const uint8_t* data, uint32_t size)
    : readOnly(true), buffer(const_cast<uint8_t*>(data)), available(size)
{
}

void CByteIO::ReadArray(void* out, uint32_t length)
{
    // Checked before anything moves, so after a throw the cursor is still where it was.
    if (available < length)
        throw CIOException(CIOException::ERR_END_OF_BUFFER);
    // memcpy must not be given null pointers even for 0 bytes, and an empty buffer may be null.
    if (length > 0)
        std::memcpy(out, buffer, length);
    buffer += length;
    used += length;
    available -= length;
}

void CByteIO::WriteArray(const void* in, uint32_t length)
{
    if (readOnly)
        throw CIOException(CIOException::ERR_READ_ONLY);
    if (available < length)
        throw CIOException(CIOException::ERR_END_OF_BUFFER);
    if (length > 0)
        std::memcpy(buffer, in, length);
    buffer += length;
    used += length;
    available -= length;
}

void CByteIO::Reset()
{
    buffer -= used;
    available += used;
    used = 0;
}

void CByteIO::Seek(uint32_t position)
{
    const uint64_t total = uint64_t(used) + available;
    if (position > total)
        throw CIOException(CIOException::ERR_END_OF_BUFFER);
    // With 10 bytes used and 20 available, Seek(25) moves the cursor 15 bytes on and leaves 5
    // available; Seek(30) is the end and still allowed.
    buffer = buffer - used + position;
    used = position;
    available = uint32_t(total - position);
}
} // namespace Kademlia
