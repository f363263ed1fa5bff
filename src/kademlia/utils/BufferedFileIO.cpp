#include "kademlia/utils/BufferedFileIO.h"

#include "kademlia/utils/IOException.h"

#include <algorithm>

namespace Kademlia
{
void CBufferedFileIO::ReadArray(void* buffer, uint32_t length)
{
    try
    {
        file.Read(buffer, length);
    }
    catch (const CFileException& error)
    {
        if (error.GetCause() != CFileException::endOfFile)
            throw;
        throw CIOException(CIOException::ERR_SHORT_FILE_READ);
    }
}

void CBufferedFileIO::WriteArray(const void* buffer, uint32_t length)
{
    file.Write(buffer, length);
}

uint32_t CBufferedFileIO::GetAvailable() const
{
    const uint64_t length = file.GetLength();
    const uint64_t position = std::min(length, file.GetPosition());
    return uint32_t(std::min<uint64_t>(length - position, UINT32_MAX));
}
} // namespace Kademlia
