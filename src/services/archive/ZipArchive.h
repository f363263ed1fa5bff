#pragma once

#include "platform/UniqueFd.h"

#include <QString>

#include <cstdint>
#include <vector>

class ZipArchive;

// One member of a ZIP archive's central directory.
class ZipArchiveEntry final
{
public:
    const QString& GetName() const { return name; }
    uint64_t GetUncompressedSize() const { return uncompressedSize; }
    uint32_t GetMethod() const { return method; }
    // Writes the member's data to a new file; true when all of it was written and its CRC matched. An existing
    // file fails untouched; on failure no file is left.
    bool Extract(const QString& destination) const;

private:
    friend class ZipArchive;
    const ZipArchive* archive = nullptr;
    QString name;
    uint64_t uncompressedSize = 0;
    uint64_t localHeaderOffset = 0;
    uint64_t compressedSize = 0;
    uint32_t method = 0;
    uint32_t crc = 0;
};

// A minimal ZIP reader: the central directory, and stored or deflated members, for pulling one file out of a
// downloaded archive.
class ZipArchive final
{
public:
    ZipArchive() = default;
    ~ZipArchive() { Close(); }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // True when the file opened and its central directory held at least one readable entry.
    bool Open(const QString& path);
    void Close();
    int32_t GetEntryCount() const { return int32_t(entries.size()); }
    const ZipArchiveEntry* GetEntry(int32_t index) const;
    // The first entry of that name, ignoring case.
    const ZipArchiveEntry* FindEntry(const QString& name) const;

private:
    friend class ZipArchiveEntry;
    bool ReadCentralDirectory();

    CUniqueFd file;
    uint64_t fileSize = 0;
    std::vector<ZipArchiveEntry> entries;
};
