/*
 * Puts a QFile behind the CFileDataIO interface and reports failed operations as exceptions, apart
 * from Open, which returns false. Read and Seek work out their ranges from GetPosition and
 * GetLength before they touch the file.
 */
#include "core/io/SafeFile.h"

#include <cerrno>

bool CSafeFile::Open(const QString& path, QIODevice::OpenMode mode)
{
    file.setFileName(path);
    return file.open(mode);
}

void CSafeFile::Close()
{
    file.close();
}

void CSafeFile::Flush()
{
    if (!file.flush())
        ThrowError(CFileException::hardIO);
}

void CSafeFile::SetLength(uint64_t newLength)
{
    if (!file.resize(qint64(newLength)))
        ThrowError(CFileException::hardIO);
}

void CSafeFile::ThrowError(CFileException::Cause cause) const
{
    throw CFileException(cause, errno, file.fileName());
}

size_t CSafeFile::Read(void* buffer, size_t count)
{
    const uint64_t position = GetPosition();
    const uint64_t length = GetLength();
    // Subtracting avoids the overflow that position + count could have. At position 90 of 100, a
    // read of 20 exceeds the 10 bytes left and throws.
    if (position > length || count > length - position)
        ThrowEndOfFile();
    const qint64 got = file.read(static_cast<char*>(buffer), qint64(count));
    if (got != qint64(count))
    {
        // Puts the position back, so a short read does not leave the caller partway through a
        // value.
        file.seek(qint64(position));
        ThrowError(got < 0 ? CFileException::hardIO : CFileException::endOfFile);
    }
    return count;
}

void CSafeFile::Write(const void* buffer, size_t count)
{
    if (file.write(static_cast<const char*>(buffer), qint64(count)) != qint64(count))
        ThrowError(errno == ENOSPC ? CFileException::diskFull : CFileException::genericException);
}

uint64_t CSafeFile::Seek(int64_t offset, SeekOrigin origin)
{
    int64_t base = 0;
    if (origin == current)
        base = int64_t(GetPosition());
    else if (origin == end)
        base = int64_t(GetLength());
    // The offset may be negative, as in -16 from the end of a 100-byte file, which gives 84; a
    // target below 0 is refused.
    if (base + offset < 0 || !file.seek(base + offset))
        ThrowError(CFileException::badSeek);
    return GetPosition();
}

uint64_t CSafeFile::GetPosition() const
{
    return uint64_t(file.pos());
}

uint64_t CSafeFile::GetLength() const
{
    return uint64_t(file.size());
}
