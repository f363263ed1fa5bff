#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// One frame of an ID3 tag: id3lib's frame id, its label (the frame kind's description, else its text id) and the
// text the report shows for it, empty for the kinds that show nothing.
struct SId3Frame
{
    int id = 0;
    QString label;
    QString text;
};

// What id3lib finds in an MPEG audio file: the first frame header and every frame of the ID3v2 (else v1) tag.
struct SId3Reading
{
    bool hasHeader = false;
    int version = -1;     // id3lib's MPEG version: 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
    int layer = -1;       // 1 layer III, 2 layer II, 3 layer I
    int channelMode = -1; // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    uint32_t bitRate = 0;
    uint32_t vbrBitRate = 0; // the average of a stream with a VBR header, else 0
    uint32_t sampleRate = 0;
    uint32_t seconds = 0;
    std::vector<SId3Frame> frames;
};

// Reads a file through id3lib in a child process: id3lib loops or crashes on some damaged tags, which a file from a
// peer may hold. A child that fails, or runs past a few seconds, gives an empty reading.
SId3Reading ReadId3(const QString& path);
