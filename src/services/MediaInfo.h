#pragma once

#include <QString>

#include <cstdint>

class CRichEditStream;

// The bitmap information header of a video stream, as RIFF files store it.
struct SBitmapInfoHeader
{
    uint32_t size = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0; // a four-character code, the first character in the lowest byte
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
};

struct SVideoInfoHeader
{
    uint32_t bitRate = 0; // bit/s
    uint32_t bitErrorRate = 0;
    int64_t avgTimePerFrame = 0; // 100 ns
    SBitmapInfoHeader bmiHeader;
};

// The leading fields of an audio stream's wave format.
struct SWaveFormat
{
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};

// What the media readers tell about a file's streams, and, when a report is given, their human-readable lines.
struct SMediaInfo
{
    QString fileName; // shown above the report's first section
    QString fileFormat;
    QString mimeType;
    uint64_t fileSize = 0;
    double lengthSec = 0;
    bool lengthEstimated = false;
    QString title;
    QString author;
    QString album;
    uint32_t videoStreams = 0;
    QString videoFormat;
    SVideoInfoHeader videoHeader;
    double videoLengthSec = 0;
    bool videoLengthEstimated = false;
    double videoFrameRate = 0;
    double videoAspectRatio = 0;
    uint32_t audioStreams = 0;
    QString audioFormat;
    SWaveFormat audioWaveFormat;
    double audioLengthSec = 0;
    bool audioLengthEstimated = false;
    QString audioLanguage;
    bool announceFileName = true;      // a selection of one file shows no "File:" headings
    CRichEditStream* report = nullptr; // not owned; none for the quick read of a known file

    // The length from the video, else the audio, while the file gave none of its own.
    void FillLengthFromStreams();
    // The "File: name" heading, once per record.
    void OutputFileName();
    // A heading line for a section, after the file name.
    void OutputSection(const QString& heading);
    // "   label:\tvalue".
    void OutputLine(const QString& label, const QString& value);
    // The lines of an audio stream after the first: codec, bit rate, channels, sample rate, bits per sample.
    void OutputAudioFormatLines(const SWaveFormat& wave);
    // "   Length:\tm:ss", marked " (estimated)" in the warning format for a length guessed from a partial file.
    void OutputLengthLine(double seconds, bool estimated);
    // A remark in the warning format, after a line break when the report holds text.
    void OutputWarning(const QString& text);
    // Warns that the file's extension is none of the container's usual ones (a blank-separated list).
    void ReportExtensionMismatch(const QString& extensions);
};

// "1 (Mono)", "2 (Stereo)", "5.1 (Surround)", else the count.
QString GetChannelsText(unsigned channels);
// A bit rate in bytes per second as a report shows it: "Variable" for 0xFFFFFFFF, else "N kBit/s".
QString FormatAudioBitRate(uint32_t avgBytesPerSec);

// A length in whole seconds as the report shows it.
QString FormatMediaLength(double seconds);

// The readers share one form: true when the file held information of the reader's kind; isOfKind tells that the
// container was recognised even when nothing could be read from it; with fullInfo the report, if any, is written.
