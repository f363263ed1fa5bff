#pragma once

#include <QString>

#include <cstdint>

// The texts shown for the raw codes of media files: video compressions, audio format tags, picture shapes and the
// codec column of file lists.

// A four-character code: the first character in the lowest byte, as the files store it.
constexpr uint32_t MakeFourCC(char first, char second, char third, char fourth)
{
    return uint32_t(uint8_t(first)) | uint32_t(uint8_t(second)) << 8 | uint32_t(uint8_t(third)) << 16 |
           uint32_t(uint8_t(fourth)) << 24;
}

// The code's four characters without its trailing spaces.
QString FourCCToText(uint32_t fourcc);
bool FourCCEqualNoCase(uint32_t first, uint32_t second);

// The bitmap compressions 0 to 5 by name, or a known video code as stored with what it is; empty for other codes.
QString GetKnownVideoFormatName(uint32_t code);
// As above, falling back to the code's characters upper-cased.
QString GetVideoFormatDisplayName(uint32_t code);

// The short name of an audio format tag, empty for an unknown tag: the codec name of the known files' metadata.
QString GetWaveFormatName(uint16_t tag);
// Name and description of a tag; an unknown tag is named by its number, with no description.
QString GetWaveFormatNameAndDescription(uint16_t tag, QString& description);
// The name, followed by the description in parentheses when there is one.
QString GetWaveFormatDisplayName(uint16_t tag);
// The display name of the format of that short name (in any case), only for a described, non-zero tag; else empty.
QString GetWaveFormatDisplayNameByName(const QString& name);

// A RealMedia codec code's characters, followed by the codec in parentheses when it is known.
QString GetRealMediaCodecName(uint32_t fourcc);

// The usual name of a picture's width-to-height ratio ("4/3", "16/9", ...); empty outside the known shapes.
QString GetAspectRatioText(float ratio);

// The text of a file list's codec column for the codec text of a file's metadata ("xvid", "mp3", "rgb", ...).
QString GetCodecDisplayName(const QString& codec);

// Text building for reports; each returns the text so that calls chain.
QString& AppendNumberToText(QString& text, unsigned number);
QString& AppendToText(QString& text, const QString& string);
