#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// eD2k file types: derived from the extension, published to servers and the Kademlia network.
enum EED2KFileType : int
{
    ED2KFT_ANY = 0,
    ED2KFT_AUDIO = 1,
    ED2KFT_VIDEO = 2,
    ED2KFT_IMAGE = 3,
    ED2KFT_PROGRAM = 4,
    ED2KFT_DOCUMENT = 5,
    ED2KFT_ARCHIVE = 6,
    ED2KFT_CDIMAGE = 7,
    ED2KFT_OVRIXCOLLECTION = 8,
};

int GetFileTypeIdFromName(const QString& fileName);
QString GetEd2kFileTypeName(const QString& fileName);
// The tag value published for a type; empty for an unknown id.
QByteArray GetEd2kFileTypeTagById(int typeId);
int GetEd2kTypeOfFileType(int typeId);
QString GetEd2kFileTypeDisplayName(const QString& typeName);

// The object id that opens every ASF (Windows Media) file.
inline constexpr uint8_t ASF_HEADER_OBJECT_ID[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// Content types, recognised from a file's first bytes.
enum EContentType : int
{
    CONTENT_UNKNOWN = 0,
    CONTENT_WINEXE = 1,
    CONTENT_ZIP = 2,
    CONTENT_RAR = 3,
    CONTENT_ACE = 4,
    CONTENT_ISO = 5,
    CONTENT_MP3 = 6,
    CONTENT_AVI = 7,
    CONTENT_MPG = 8,
    CONTENT_WM = 9,
    CONTENT_JPG = 10,
    CONTENT_PNG = 11,
    CONTENT_GIF = 12,
    CONTENT_PDF = 13,
};

// What content detection needs of a file; the known and part files implement it. The detected type is cached
// in the object.
class CContentTypeSource
{
public:
    virtual ~CContentTypeSource() = default;
    virtual QString GetFilePath() const = 0;
    virtual QString GetFileName() const = 0;
    virtual uint64_t GetFileSize() const = 0;
    virtual bool IsPartFile() const = 0;
    // Whether the inclusive byte range is already on disk; always true for a complete file.
    virtual bool IsComplete(uint64_t start, uint64_t end) const = 0;

    int cachedContentType = CONTENT_UNKNOWN;
};

// The content type by the file's bytes, else (when allowed) by its extension; only a result from the bytes is
// cached, so a later call with more bytes on disk can still decide by content.
int GetFileTypeByContent(CContentTypeSource& file, bool allowExtension);
QString GetFileTypeName(int contentType);
// 1 when the content type lists the extension (upper case, no dot), -1 when another type does, 0 when none.
int MatchExtensionToFileType(int contentType, const QString& extension);
