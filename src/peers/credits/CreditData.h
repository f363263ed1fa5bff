#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class CFileDataIO;

// The credits of one user as a record of clients.met stores them, field by field.
struct SCreditData
{
    static constexpr size_t MAX_KEY_SIZE = 80;
    // The current record; the older one ends after the reserved field and has no bound key.
    static constexpr size_t RECORD_SIZE = 119;
    static constexpr size_t RECORD_SIZE_WITHOUT_KEY = 38;

    std::array<uint8_t, 16> key{}; // the user hash
    uint32_t uploadedLo = 0;
    uint32_t downloadedLo = 0;
    uint32_t lastSeen = 0; // seconds since 1970
    uint32_t uploadedHi = 0;
    uint32_t downloadedHi = 0;
    uint16_t reserved = 0;
    uint8_t keySize = 0; // length of the bound public key, 0 for none
    std::array<uint8_t, MAX_KEY_SIZE> secureIdent{};

    uint64_t GetUploaded() const { return uint64_t(uploadedHi) << 32 | uploadedLo; }
    uint64_t GetDownloaded() const { return uint64_t(downloadedHi) << 32 | downloadedLo; }
    void SetUploaded(uint64_t bytes);
    void SetDownloaded(uint64_t bytes);

    // Reads one record of the given size (RECORD_SIZE or RECORD_SIZE_WITHOUT_KEY); a short file throws end of file
    // before anything is taken from it.
    void Read(CFileDataIO& file, size_t recordSize);
    // Writes the current record.
    void Write(CFileDataIO& file) const;
};
