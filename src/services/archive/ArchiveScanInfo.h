#pragma once

#include "files/partfile/PartFileRanges.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// A ZIP member as its central directory header describes it.
struct ZIP_CentralDirectory
{
    uint32_t signature = 0x02014B50;
    uint16_t versionMadeBy = 0;
    uint16_t versionToExtract = 0;
    uint16_t generalPurposeFlag = 0;
    uint16_t compressionMethod = 0;
    uint16_t lastModFileTime = 0;
    uint16_t lastModFileDate = 0;
    uint32_t crc32 = 0;
    uint32_t lenCompressed = 0;
    uint32_t lenUncompressed = 0;
    uint16_t lenFilename = 0;
    uint16_t lenExtraField = 0;
    uint16_t lenComment = 0;
    uint16_t diskNumberStart = 0;
    uint16_t internalFileAttributes = 0;
    uint32_t externalFileAttributes = 0;
    uint32_t relativeOffsetOfLocalHeader = 0;
    QByteArray filename;
    QByteArray extraField;
    QByteArray comment;
    // The member's local header with its own name and extra field, where its data starts; 0 while unknown (the
    // central directory's extra field often differs from the local one).
    uint32_t localHeaderLength = 0;
};

// A RAR 2.x/3.x file header.
struct RAR_BlockFile
{
    uint16_t HEAD_CRC = 0;
    uint8_t HEAD_TYPE = 0;
    uint16_t HEAD_FLAGS = 0;
    uint16_t HEAD_SIZE = 0;
    uint32_t PACK_SIZE = 0;
    uint32_t UNP_SIZE = 0;
    uint8_t HOST_OS = 0;
    uint32_t FILE_CRC = 0;
    uint32_t FTIME = 0;
    uint8_t UNP_VER = 0;
    uint8_t METHOD = 0;
    uint16_t NAME_SIZE = 0;
    uint32_t ATTR = 0;
    uint32_t HIGH_PACK_SIZE = 0;
    uint32_t HIGH_UNP_SIZE = 0;
    QByteArray FILE_NAME;
    QByteArray SALT;
    QByteArray EXT_DATE; // what follows the name and salt in the header
    // The header as read, written back unchanged when the member is taken.
    QByteArray rawHeader;
    uint64_t offsetData = 0;
    uint64_t dataLength = 0;
};

// An ACE archive header.
struct ACE_ArchiveHeader
{
    uint16_t HEAD_CRC = 0;
    uint16_t HEAD_SIZE = 0;
    uint8_t HEAD_TYPE = 0;
    uint16_t HEAD_FLAGS = 0;
    QByteArray ACESIGN; // "**ACE**"
    uint8_t VER_EXTRACT = 0;
    uint8_t VER_CREATED = 0;
    uint8_t HOST_CREATED = 0;
    uint8_t VOLUME_NUM = 0;
    uint32_t TIME_CREATED = 0;
    QByteArray RESERVED; // 8 bytes
    uint8_t AV_SIZE = 0;
    QByteArray AV;
    uint16_t COMMENT_SIZE = 0;
    QByteArray COMMENT;
    QByteArray DUMP; // the header's remaining bytes
    // The header as read, written back unchanged.
    QByteArray rawHeader;
};

// An ACE file header.
struct ACE_BlockFile
{
    uint16_t HEAD_CRC = 0;
    uint16_t HEAD_SIZE = 0;
    uint8_t HEAD_TYPE = 0;
    uint16_t HEAD_FLAGS = 0;
    uint32_t PACK_SIZE = 0;
    uint32_t ORIG_SIZE = 0;
    uint32_t FTIME = 0;
    uint32_t FILE_ATTRIBS = 0;
    uint32_t CRC32 = 0;
    uint8_t TECHINFO_TYPE = 0;
    uint8_t TECHINFO_QUAL = 0;
    uint16_t TECHINFO_PARM = 0;
    uint16_t RESERVED = 0;
    uint16_t FNAME_SIZE = 0;
    QByteArray FNAME;
    uint16_t COMM_SIZE = 0;
    QByteArray COMM;
    // The header as read, written back unchanged when the member is taken.
    QByteArray rawHeader;
    uint64_t data_offset = 0;
};

// A file or folder of an ISO 9660 image: the fixed part of its directory record and its full path.
struct ISO_FileFolderEntry
{
    uint8_t lenRecord = 0;
    uint8_t extendedAttributeLength = 0;
    uint32_t extentLocation = 0;
    uint32_t dataLength = 0;
    uint8_t recordingDate[7] = {};
    uint8_t fileFlags = 0;
    uint8_t fileUnitSize = 0;
    uint8_t interleaveGapSize = 0;
    uint16_t volumeSequenceNumber = 0;
    uint8_t lenFileId = 0;
    QString name; // full path, folders end with '\'

    // The recording time with the offset from GMT it was recorded at applied; invalid when the bytes name none.
    QDateTime GetRecordingTime() const;
};

inline constexpr uint8_t ISO_VOLUME_PRIMARY = 0x01;
inline constexpr uint8_t ISO_VOLUME_JOLIET = 0x02;
inline constexpr uint8_t ISO_VOLUME_UDF_NSR02 = 0x04;
inline constexpr uint8_t ISO_VOLUME_UDF_NSR03 = 0x08;

// What a scan found, for the archive preview.
struct ArchiveScanInfo
{
    std::vector<ZIP_CentralDirectory> centralDirectoryEntries;
    std::vector<RAR_BlockFile> rarFileBlocks;
    std::vector<ACE_BlockFile> aceFileBlocks;
    std::vector<ISO_FileFolderEntry> isoEntries;
    bool centralDirectoryRead = false;
    uint16_t rarMainHeaderFlags = 0;
    std::optional<ACE_ArchiveHeader> aceArchiveHeader;
    bool isoBootable = false;
    uint32_t isoBlockSize = 0;
    int jolietLevel = 0;
    uint8_t isoVolumeFlags = 0;
};

// One scan for the archive preview, run on its worker thread; clearing running cancels it.
struct ArchiveScanContext
{
    ArchiveScanInfo info;
    std::vector<Gap_Struct> filledRanges;
    int archiveType = 0;
    uint64_t fileSize = 0;
    // Called on the scanning thread with the progress in per mille.
    std::function<void(uint32_t)> progress;
    uint32_t lastProgress = 0;
    std::atomic<bool> running{true};
};
