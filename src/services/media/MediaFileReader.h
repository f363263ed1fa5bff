#pragma once

#include <QFile>
#include <QString>

#include <cstdint>

// Reads container headers of a media file: exact reads, forward skips, and numbers of either byte order. Any read
// past the end fails, so that a cut file ends a walk early instead of giving made-up values.
class CMediaFileReader final
{
public:
    explicit CMediaFileReader(const QString& path);

    bool IsOpen() const { return file.isOpen(); }
    int64_t Pos() const { return file.pos(); }
    int64_t Size() const { return file.size(); }
    bool Read(void* data, int64_t size);
    bool Read(QByteArray& data, int64_t size);
    bool Skip(int64_t size);
    bool SeekTo(int64_t position);

private:
    QFile file;
};

// Numbers from raw bytes; callers have checked the bytes are there.
uint16_t GetLE16(const uint8_t* bytes);
uint32_t GetLE32(const uint8_t* bytes);
uint16_t GetBE16(const uint8_t* bytes);
uint32_t GetBE32(const uint8_t* bytes);
