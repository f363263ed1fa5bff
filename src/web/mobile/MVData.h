#pragma once

#include "core/io/SafeMemFile.h"

#include <QString>

#include <cstddef>
#include <cstdint>

// The reader of one request's payload: a byte, a little-endian 16-bit value, a string as a length byte and text
// in the local code page. Reading past the end throws CFileException.
class CMVData final
{
public:
    CMVData(const unsigned char* payload, size_t size) : file(payload, size) {}

    uint8_t ReadByte() { return file.ReadUInt8(); }
    uint16_t ReadUInt16() { return file.ReadUInt16(); }
    QString ReadString();

private:
    CSafeMemFile file;
};
