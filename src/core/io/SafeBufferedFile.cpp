/*
 * Wraps a C stream and turns its failures into CFileException, while a failed Open is reported by
 * its return value. Open must succeed before the reading, writing and seeking methods are used, as
 * they pass the stream on unchecked. ThrowError picks up errno, so it has to follow the failing
 * call directly.
 */
#include "core/io/SafeBufferedFile.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

CSafeBufferedFile::~CSafeBufferedFile()
{
    // The result is ignored here; call Close first to learn whether the last buffered writes
    // succeeded.
    if (stream != nullptr)
        std::fclose(stream);
}

bool CSafeBufferedFile::Open(const QString& filePath, const char* mode)
{
    // Closing the previous file can throw, in which case the new path is not taken over.
    Close();
    path = filePath;
    stream = std::fopen(QFile::encodeName(filePath).constData(), mode);
    return stream != nullptr;
}

void CSafeBufferedFile::Close()
{
    if (stream == nullptr)
        return;
    const int result = std::fclose(stream);
    // Cleared before the throw, because fclose ends the stream even on failure and the destructor
    // must not close it again.
    stream = nullptr;
    if (result != 0)
        ThrowError(CFileException::hardIO);
}

void CSafeBufferedFile::Flush()
{
    if (std::fflush(stream) != 0)
        ThrowError(CFileException::hardIO);
}

void CSafeBufferedFile::ThrowError(CFileException::Cause cause) const
{
    throw CFileException(cause, errno, path);
}

size_t CSafeBufferedFile::Read(void* buffer, size_t count)
{
    if (std::fread(buffer, 1, count, stream) != count)
    {
        // A short fread means either an I/O error or the end of the file, and ferror tells them
        // apart.
        if (std::ferror(stream) != 0)
            ThrowError(CFileException::hardIO);
        ThrowEndOfFile();
    }
    return count;
}

void CSafeBufferedFile::Write(const void* buffer, size_t count)
{
    if (std::fwrite(buffer, 1, count, stream) != count)
        ThrowError(errno == ENOSPC ? CFileException::diskFull : CFileException::genericException);
}

uint64_t CSafeBufferedFile::Seek(int64_t offset, SeekOrigin origin)
{
    const int whence = origin == begin ? SEEK_SET : origin == current ? SEEK_CUR : SEEK_END;
    if (fseeko(stream, off_t(offset), whence) != 0)
        ThrowError(CFileException::badSeek);
    return GetPosition();
}

uint64_t CSafeBufferedFile::GetPosition() const
{
    const off_t position = ftello(stream);
    if (position < 0)
        ThrowError(CFileException::badSeek);
    return uint64_t(position);
}

uint64_t CSafeBufferedFile::GetLength() const
{
    // Buffered writes count too, so the stream is flushed before asking the file system.
    struct stat info
    {
    };
    if (std::fflush(stream) != 0 || fstat(fileno(stream), &info) != 0)
        ThrowError(CFileException::hardIO);
    return uint64_t(info.st_size);
}
