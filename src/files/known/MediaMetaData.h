#pragma once

#include <QString>

#include <memory>
#include <vector>

class CTag;

// The media tags (artist, album, title, length, bit rate, codec) of the file at path, chosen by the extension of
// its name: ID3 tags and the MPEG header for MPEG audio, the media readers for everything else.
std::vector<std::unique_ptr<CTag>> ExtractMediaTags(const QString& path, const QString& name);

// White space trimmed at both ends, cut to 80 characters and trimmed again.
QString TrimMetaDataText(const QString& text);
QString GetVideoCodecName(uint32_t compression);
