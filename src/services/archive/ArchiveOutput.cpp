/*
 * Collects written bytes in memory and puts them into a newly created file in large pieces.
 * Throughout, position equals flushedTo plus the size of pending, where flushedTo is the file
 * offset the next flush writes to. Flush and CutBack both keep to this, so a caller can note
 * GetPosition before a member and return to it after a failure. Close must be called to keep the
 * last bytes.
 */
#include "services/archive/ArchiveOutput.h"

#include "core/io/FileException.h"
#include "core/io/LittleEndian.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

namespace
{
constexpr size_t FLUSH_SIZE = 256 * 1024;
}

CArchiveOutput::~CArchiveOutput()
{
    // Bytes still pending are dropped here, as a destructor has no way to report that flushing
    // them failed.
    file.Close();
}

bool CArchiveOutput::Create(const QString& filePath)
{
    ::unlink(QFile::encodeName(filePath).constData());
    file = CUniqueFd(filePath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
    path = filePath;
    position = 0;
    flushedTo = 0;
    pending.clear();
    return file.IsValid();
}

void CArchiveOutput::Write(const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    pending.insert(pending.end(), bytes, bytes + size);
    position += size;
    if (pending.size() >= FLUSH_SIZE)
        Flush();
}

void CArchiveOutput::WriteUInt8(uint8_t value)
{
    Write(&value, 1);
}

void CArchiveOutput::WriteUInt16(uint16_t value)
{
    unsigned char bytes[2];
    StoreLittleEndian(value, bytes);
    Write(bytes, sizeof bytes);
}

void CArchiveOutput::WriteUInt32(uint32_t value)
{
    unsigned char bytes[4];
    StoreLittleEndian(value, bytes);
    Write(bytes, sizeof bytes);
}

void CArchiveOutput::Flush()
{
    size_t done = 0;
    while (done < pending.size())
    {
        const ssize_t written = ::pwrite(file.Get(), pending.data() + done, pending.size() - done, off_t(flushedTo));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            // What did reach the file leaves pending before the throw, so the offsets still agree
            // and CutBack works afterwards.
            pending.erase(pending.begin(), pending.begin() + qsizetype(done));
            throw CFileException(errno == ENOSPC ? CFileException::diskFull : CFileException::hardIO, errno, path);
        }
        done += size_t(written);
        flushedTo += uint64_t(written);
    }
    pending.clear();
}

void CArchiveOutput::CutBack(uint64_t offset)
{
    // With 1000 bytes flushed and 500 pending, cutting to 1200 just shortens pending to 200, while
    // cutting to 800 empties it and truncates the file.
    if (offset >= flushedTo)
        pending.resize(size_t(std::min<uint64_t>(offset - flushedTo, pending.size())));
    else
    {
        pending.clear();
        if (::ftruncate(file.Get(), off_t(offset)) != 0)
            throw CFileException(CFileException::hardIO, errno, path);
        flushedTo = offset;
    }
    position = flushedTo + pending.size();
}

bool CArchiveOutput::Close()
{
    if (!file.IsValid())
        return false;
    try
    {
        Flush();
    }
    catch (const CFileException&)
    {
        file.Close();
        return false;
    }
    return file.Close() == 0;
}
