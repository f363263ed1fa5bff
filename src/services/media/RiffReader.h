#pragma once

#include "services/MediaInfo.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

class CMediaFileReader;

// One stream of an AVI file's header list.
struct SAVIStreamDescription
{
    std::array<uint8_t, 56> header{}; // the stream header as stored
    QByteArray format;                // the stream format data
    QString name;
};

// The headers of a RIFF AVI or WAVE file; isAvi is set for AVI files even when they cannot be read.
bool GetRIFFHeaders(const QString& path, SMediaInfo& info, bool& isAvi, bool fullInfo);
// The chunks of one stream list of listLength bytes, the reader standing at its first chunk.
bool ReadAVIStreamList(CMediaFileReader& file, uint32_t listLength, SAVIStreamDescription& stream);
