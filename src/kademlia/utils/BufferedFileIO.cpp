/*
 * Reads and writes through a buffered C stream, turning a read that hits the end of the file into
 * CIOException and letting other file errors pass. For read-only files it keeps its own position,
 * which GetAvailable relies on.
 */
#include "kademlia/utils/BufferedFileIO.h"

#include "kademlia/utils/IOException.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Kademlia
{
bool CBufferedFileIO::Open(const QString& path, const char* mode)
{
    readOnly = false;
    if (!file.Open(path, mode))
        return false;
    // setvbuf must come before any other operation on the stream, hence right after opening.
    std::setvbuf(file.GetStream(), nullptr, _IOFBF, BUFFER_SIZE);
    // "rb" counts as read-only, "r+b" does not.
    if (std::strchr(mode, 'r') != nullptr && std::strchr(mode, '+') == nullptr)
    {
        readOnly = true;
        readLength = file.GetLength();
        readPosition = 0;
    }
    return true;
}

void CBufferedFileIO::ReadArray(void* buffer, uint32_t length)
{
    try
    {
        file.Read(buffer, length);
        readPosition += length;
    }
    catch (const CFileException& error)
    {
        if (error.GetCause() != CFileException::endOfFile)
            throw;
        // A short read has taken what was left.
        readPosition = readLength;
        throw CIOException(CIOException::ERR_SHORT_FILE_READ);
    }
}

void CBufferedFileIO::WriteArray(const void* buffer, uint32_t length)
{
    file.Write(buffer, length);
}

uint32_t CBufferedFileIO::GetAvailable() const
{
    const uint64_t length = readOnly ? readLength : file.GetLength();
    // Capping the position at the length keeps the subtraction from wrapping; a remainder of 5 GiB
    // is reported as UINT32_MAX.
    const uint64_t position = std::min(length, readOnly ? readPosition : file.GetPosition());
    return uint32_t(std::min<uint64_t>(length - position, UINT32_MAX));
}
} // namespace Kademlia
