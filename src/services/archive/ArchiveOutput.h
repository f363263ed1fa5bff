#pragma once

#include "platform/UniqueFd.h"

#include <QString>

#include <cstdint>
#include <vector>

// The rebuilt archive, written through a buffer. Any write error throws CFileException.
class CArchiveOutput final
{
public:
    CArchiveOutput() = default;
    ~CArchiveOutput();
    CArchiveOutput(const CArchiveOutput&) = delete;
    CArchiveOutput& operator=(const CArchiveOutput&) = delete;

    // Creates the file new; a file or link already there is removed first, never written through.
    bool Create(const QString& path);
    uint64_t GetPosition() const { return position; }
    void Write(const void* data, size_t size);
    void WriteUInt8(uint8_t value);
    void WriteUInt16(uint16_t value);
    void WriteUInt32(uint32_t value);
    void Flush();
    // Cuts the file back to an earlier position, dropping a member that could not be written whole.
    void CutBack(uint64_t offset);
    // Flushes and closes; false when that failed.
    bool Close();

private:
    CUniqueFd file;
    QString path;
    uint64_t position = 0;
    uint64_t flushedTo = 0;
    std::vector<unsigned char> pending;
};
