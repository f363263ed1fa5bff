/*
 * Implements a growable byte buffer and a read-only view of a caller's buffer in one class. Reads
 * go through Take and writes through Place, which check the range, advance the position and return
 * the address to copy from or to. A growBytes of 0 marks the read-only view, where owned is empty
 * and data points to the caller's bytes. In a growable file data follows owned.
 */
#include "core/io/SafeMemFile.h"

#include "core/io/FileException.h"
#include "core/io/MemoryException.h"
#include "core/io/LittleEndian.h"

#include <algorithm>
#include <cstring>

// At least 1, since 0 would mark the file as read-only and Place divides by this value.
CSafeMemFile::CSafeMemFile(size_t growBy) : growBytes(std::max<size_t>(growBy, 1)) {}

CSafeMemFile::CSafeMemFile(const unsigned char* buffer, size_t size) : data(buffer), capacity(size), length(size) {}

const unsigned char* CSafeMemFile::Take(size_t count)
{
    // Checked before anything moves, so a failed read consumes nothing.
    if (position > length || count > length - position)
        ThrowEndOfFile();
    const unsigned char* at = data + position;
    position += count;
    return at;
}

unsigned char* CSafeMemFile::Place(size_t count)
{
    if (growBytes == 0 && count > 0)
        throw CMemoryException(); // a file over a caller's buffer is only read
    const size_t needed = position + count;
    if (needed > capacity)
    {
        // Grows by half or to the needed size, then rounds up to a multiple of growBytes. With
        // steps of 512 and a capacity of 512, needing 513 bytes gives 768, rounded to 1024.
        size_t grown = std::max(needed, capacity + capacity / 2);
        grown = (grown + growBytes - 1) / growBytes * growBytes;
        auto block = std::unique_ptr<unsigned char[]>(new unsigned char[grown]);
        if (length > 0)
            std::memcpy(block.get(), data, length);
        owned = std::move(block);
        data = owned.get();
        capacity = grown;
    }
    // Taken after any reallocation, and valid only until a later Place moves the buffer.
    unsigned char* at = owned.get() + position;
    if (position > length)
        std::memset(owned.get() + length, 0, position - length); // the gap left by a seek past the end
    position = needed;
    length = std::max(length, needed);
    return at;
}

size_t CSafeMemFile::Read(void* buffer, size_t count)
{
    // A read of 0 bytes skips Take, so it succeeds even when the position is past the end.
    if (count > 0)
        std::memcpy(buffer, Take(count), count);
    return count;
}

void CSafeMemFile::Write(const void* buffer, size_t count)
{
    if (count > 0)
        std::memcpy(Place(count), buffer, count);
}

uint64_t CSafeMemFile::Seek(int64_t offset, SeekOrigin origin)
{
    int64_t base = 0;
    if (origin == current)
        base = int64_t(position);
    else if (origin == end)
        base = int64_t(length);
    const int64_t target = base + offset;
    if (target < 0)
        throw CFileException(CFileException::badSeek, 0, QString());
    // A target past the end is accepted: the next read throws, while the next write fills the gap
    // with zeros.
    position = size_t(target);
    return position;
}

uint8_t CSafeMemFile::ReadUInt8()
{
    return *Take(1);
}

uint16_t CSafeMemFile::ReadUInt16()
{
    return LoadLittleEndian<uint16_t>(Take(2));
}

uint32_t CSafeMemFile::ReadUInt32()
{
    return LoadLittleEndian<uint32_t>(Take(4));
}

uint64_t CSafeMemFile::ReadUInt64()
{
    return LoadLittleEndian<uint64_t>(Take(8));
}

void CSafeMemFile::ReadUInt128(Kademlia::CKadUInt128& value)
{
    LoadUInt128(Take(16), value);
}

void CSafeMemFile::ReadHash16(unsigned char* hash)
{
    std::memcpy(hash, Take(16), 16);
}

void CSafeMemFile::WriteUInt8(uint8_t value)
{
    *Place(1) = value;
}

void CSafeMemFile::WriteUInt16(uint16_t value)
{
    StoreLittleEndian(value, Place(2));
}

void CSafeMemFile::WriteUInt32(uint32_t value)
{
    StoreLittleEndian(value, Place(4));
}

void CSafeMemFile::WriteUInt64(uint64_t value)
{
    StoreLittleEndian(value, Place(8));
}

void CSafeMemFile::WriteUInt128(const Kademlia::CKadUInt128& value)
{
    StoreUInt128(value, Place(16));
}

void CSafeMemFile::WriteHash16(const unsigned char* hash)
{
    std::memcpy(Place(16), hash, 16);
}

// Reset clears the length too, so a caller that needs it must ask GetLength first.
std::unique_ptr<unsigned char[]> CSafeMemFile::Detach()
{
    std::unique_ptr<unsigned char[]> block;
    // An owned block is handed over without a copy, and its capacity may exceed the length. A
    // view's bytes are copied instead, as the caller keeps that buffer.
    if (owned)
        block = std::move(owned);
    else
    {
        block = std::unique_ptr<unsigned char[]>(new unsigned char[std::max<size_t>(length, 1)]);
        if (length > 0)
            std::memcpy(block.get(), data, length);
        // Turns a former read-only view into an ordinary growable file, so it can be written after
        // this.
        growBytes = 512;
    }
    data = nullptr;
    capacity = length = position = 0;
    return block;
}
