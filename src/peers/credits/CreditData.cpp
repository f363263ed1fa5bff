/*
 * Converts a user's credits between the struct and the byte layout of clients.met. Fields are
 * placed at fixed offsets, lowest byte first, so neither struct padding nor the machine's byte
 * order reaches the file. The upper halves of the totals lie behind the last-seen time, apart from
 * their lower halves.
 */
#include "peers/credits/CreditData.h"

#include "core/io/FileDataIO.h"
#include "core/io/LittleEndian.h"

#include <algorithm>

void SCreditData::SetUploaded(uint64_t bytes)
{
    // 5 GiB, or 5368709120 bytes, is stored as a high half of 1 and a low half of 1073741824.
    uploadedLo = uint32_t(bytes);
    uploadedHi = uint32_t(bytes >> 32);
}

void SCreditData::SetDownloaded(uint64_t bytes)
{
    downloadedLo = uint32_t(bytes);
    downloadedHi = uint32_t(bytes >> 32);
}

void SCreditData::Read(CFileDataIO& file, size_t recordSize)
{
    // Zero-filled so that a 38-byte record, which ends before the key length at offset 38, comes
    // out with keySize 0 and no key.
    std::array<uint8_t, RECORD_SIZE> record{};
    file.Read(record.data(), std::min(recordSize, RECORD_SIZE));
    const uint8_t* at = record.data();
    std::copy_n(at, key.size(), key.begin());
    uploadedLo = LoadLittleEndian<uint32_t>(at + 16);
    downloadedLo = LoadLittleEndian<uint32_t>(at + 20);
    lastSeen = LoadLittleEndian<uint32_t>(at + 24);
    uploadedHi = LoadLittleEndian<uint32_t>(at + 28);
    downloadedHi = LoadLittleEndian<uint32_t>(at + 32);
    reserved = LoadLittleEndian<uint16_t>(at + 36);
    keySize = at[38];
    std::copy_n(at + 39, secureIdent.size(), secureIdent.begin());
}

void SCreditData::Write(CFileDataIO& file) const
{
    std::array<uint8_t, RECORD_SIZE> record{};
    uint8_t* at = record.data();
    std::copy(key.begin(), key.end(), at);
    StoreLittleEndian(uploadedLo, at + 16);
    StoreLittleEndian(downloadedLo, at + 20);
    StoreLittleEndian(lastSeen, at + 24);
    StoreLittleEndian(uploadedHi, at + 28);
    StoreLittleEndian(downloadedHi, at + 32);
    StoreLittleEndian(reserved, at + 36);
    at[38] = keySize;
    std::copy(secureIdent.begin(), secureIdent.end(), at + 39);
    file.Write(record.data(), record.size());
}
