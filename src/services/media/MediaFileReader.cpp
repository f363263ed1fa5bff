#include "services/media/MediaFileReader.h"

#include <QtEndian>

CMediaFileReader::CMediaFileReader(const QString& path) : file(path)
{
    // Unbuffered: the walks read a few header bytes and skip far, which a read-ahead buffer would only slow down.
    file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool CMediaFileReader::Read(void* data, int64_t size)
{
    return size >= 0 && file.read(static_cast<char*>(data), size) == size;
}

bool CMediaFileReader::Read(QByteArray& data, int64_t size)
{
    // The size comes from the file: never allocate more than the file still holds.
    if (size < 0 || size > Size() - Pos())
        return false;
    data.resize(qsizetype(size));
    return Read(data.data(), size);
}

bool CMediaFileReader::Skip(int64_t size)
{
    return size >= 0 && file.seek(file.pos() + size);
}

bool CMediaFileReader::SeekTo(int64_t position)
{
    return position >= 0 && file.seek(position);
}

uint16_t GetLE16(const uint8_t* bytes)
{
    return qFromLittleEndian<uint16_t>(bytes);
}

uint32_t GetLE32(const uint8_t* bytes)
{
    return qFromLittleEndian<uint32_t>(bytes);
}

uint16_t GetBE16(const uint8_t* bytes)
{
    return qFromBigEndian<uint16_t>(bytes);
}

uint32_t GetBE32(const uint8_t* bytes)
{
    return qFromBigEndian<uint32_t>(bytes);
}
