/*
 * Reads an archive through one buffer and treats bytes outside the given ranges as if the file
 * ended there. Read copies from the buffer and calls Fill when the position lies outside it; Fill
 * asks ReadableFrom how far it may go. Seeking only moves the position, so short jumps inside the
 * buffer cost no file access.
 */
#include "services/archive/ArchiveInput.h"

#include "core/io/FileException.h"
#include "core/io/LittleEndian.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{
constexpr size_t BUFFER_CAPACITY = 256 * 1024;
}

bool CArchiveInput::Open(const QString& filePath, const std::vector<Gap_Struct>* readable)
{
    file = CUniqueFd(filePath, O_RDONLY);
    struct stat info
    {
    };
    if (!file.IsValid() || ::fstat(file.Get(), &info) != 0)
        return false;
    path = filePath;
    length = uint64_t(info.st_size);
    position = 0;
    // Only the pointer is kept: the ranges must outlive the input and stay unchanged while it is
    // used.
    readableRanges = readable;
    buffer.resize(BUFFER_CAPACITY);
    bufferStart = 0;
    bufferSize = 0;
    return true;
}

uint64_t CArchiveInput::ReadableFrom(uint64_t offset) const
{
    if (offset >= length)
        return 0;
    if (!readableRanges)
        return length - offset;
    // The ranges must be sorted by start, with inclusive ends. The one before the first that
    // starts after offset is the only candidate. With 0-99 and 200-299 in a longer file, offset
    // 250 yields 299 - 250 + 1 = 50 bytes and offset 150 yields 0.
    const auto range = std::upper_bound(readableRanges->begin(), readableRanges->end(), offset,
                                        [](uint64_t value, const Gap_Struct& filled) { return value < filled.start; });
    if (range == readableRanges->begin() || std::prev(range)->end < offset)
        return 0;
    return std::min(std::prev(range)->end, length - 1) - offset + 1;
}

bool CArchiveInput::Fill()
{
    const size_t wanted = size_t(std::min<uint64_t>(buffer.size(), ReadableFrom(position)));
    bufferStart = position;
    bufferSize = 0;
    while (bufferSize < wanted)
    {
        const ssize_t got =
            ::pread(file.Get(), buffer.data() + bufferSize, wanted - bufferSize, off_t(position + bufferSize));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw CFileException(CFileException::hardIO, errno, path);
        if (got == 0)
            break;
        bufferSize += size_t(got);
    }
    return bufferSize > 0;
}

size_t CArchiveInput::Read(void* target, size_t count)
{
    size_t done = 0;
    while (done < count)
    {
        if (position < bufferStart || position >= bufferStart + bufferSize)
            if (!Fill())
                break;
        const size_t offset = size_t(position - bufferStart);
        const size_t chunk = std::min(count - done, bufferSize - offset);
        std::memcpy(static_cast<unsigned char*>(target) + done, buffer.data() + offset, chunk);
        done += chunk;
        position += chunk;
    }
    return done;
}

uint8_t CArchiveInput::ReadUInt8()
{
    unsigned char value = 0;
    // A 0 may be a stored zero or a failed read; callers that must tell them apart use Read and
    // its count.
    return Read(&value, 1) == 1 ? value : 0;
}

uint16_t CArchiveInput::ReadUInt16()
{
    unsigned char bytes[2];
    return Read(bytes, sizeof bytes) == sizeof bytes ? LoadLittleEndian<uint16_t>(bytes) : 0;
}

uint32_t CArchiveInput::ReadUInt32()
{
    unsigned char bytes[4];
    return Read(bytes, sizeof bytes) == sizeof bytes ? LoadLittleEndian<uint32_t>(bytes) : 0;
}
