#pragma once

#include "files/partfile/PartFileRanges.h"
#include "platform/UniqueFd.h"

#include <QString>

#include <cstdint>
#include <vector>

// The archive being scanned, read through a buffer. Given the filled ranges, it reads only bytes inside them: a
// read stops at the first byte that has not arrived, as at the end of the file. A short typed read yields 0.
class CArchiveInput final
{
public:
    CArchiveInput() = default;
    CArchiveInput(const CArchiveInput&) = delete;
    CArchiveInput& operator=(const CArchiveInput&) = delete;

    bool Open(const QString& path, const std::vector<Gap_Struct>* readable = nullptr);
    bool IsOpen() const { return file.IsValid(); }
    uint64_t GetLength() const { return length; }
    uint64_t GetPosition() const { return position; }
    void Seek(uint64_t offset) { position = offset; }
    void Skip(uint64_t count) { position += count; }
    // The bytes read, fewer at the end of the file or of a filled range; a read error throws CFileException.
    size_t Read(void* buffer, size_t count);
    uint8_t ReadUInt8();
    uint16_t ReadUInt16();
    uint32_t ReadUInt32();

private:
    // How many bytes from offset on may be read.
    uint64_t ReadableFrom(uint64_t offset) const;
    bool Fill();

    CUniqueFd file;
    QString path;
    uint64_t length = 0;
    uint64_t position = 0;
    const std::vector<Gap_Struct>* readableRanges = nullptr;
    std::vector<unsigned char> buffer;
    uint64_t bufferStart = 0;
    size_t bufferSize = 0;
};
