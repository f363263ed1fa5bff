#pragma once

#include <QString>

#include <cstdint>

// What the media readers tell about a file's streams.
struct SMediaInfo
{
    double lengthSec = 0;
    uint32_t videoStreams = 0;
    double videoLengthSec = 0;
    uint32_t videoBitRate = 0;
    uint32_t videoCompression = 0;
    uint32_t audioStreams = 0;
    double audioLengthSec = 0;
    uint16_t audioFormatTag = 0;
    uint32_t audioAvgBytesPerSec = 0;
    QString title;
    QString author;
    QString album;
};

// Each reader answers true when the file is of its kind and the record was filled: AVI and WAV files and RealMedia
// through the media-information library (without it they are not recognised), Windows Media through the FFmpeg
// demuxer.
bool GetRIFFHeaders(const QString& path, SMediaInfo& info, bool& partialFile, int flags);
bool GetRealMediaInfo(const QString& path, SMediaInfo& info, bool& partialFile, int flags);
bool GetWindowsMediaInfo(const QString& path, SMediaInfo& info, bool& partialFile, int flags);
