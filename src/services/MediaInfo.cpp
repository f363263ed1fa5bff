#include "services/MediaInfo.h"

#include "services/MediaInfoLibrary.h"

#include <QStringList>

namespace
{
// A four-character code as the bitmap header stores it: the first character in the lowest byte.
uint32_t FourCC(const QString& code)
{
    const QByteArray bytes = code.toLatin1();
    if (bytes.size() != 4)
        return 0;
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(bytes[i]);
    return value;
}

bool ReadMediaInfo(const QString& path, const QStringList& formats, SMediaInfo& info)
{
    const CMediaInfoFile file(path);
    if (!file.IsOpen() || !formats.contains(file.Get(CMediaInfoFile::General, QStringLiteral("Format"))))
        return false;
    info = {};
    info.lengthSec = file.GetNumber(CMediaInfoFile::General, QStringLiteral("Duration")) / 1000.0;
    info.title = file.Get(CMediaInfoFile::General, QStringLiteral("Title"));
    info.author = file.Get(CMediaInfoFile::General, QStringLiteral("Performer"));
    info.album = file.Get(CMediaInfoFile::General, QStringLiteral("Album"));

    info.videoStreams = static_cast<uint32_t>(file.StreamCount(CMediaInfoFile::Video));
    if (info.videoStreams)
    {
        info.videoLengthSec = file.GetNumber(CMediaInfoFile::Video, QStringLiteral("Duration")) / 1000.0;
        double bitRate = file.GetNumber(CMediaInfoFile::Video, QStringLiteral("BitRate"));
        if (bitRate == 0)
            bitRate = file.GetNumber(CMediaInfoFile::Video, QStringLiteral("BitRate_Nominal"));
        info.videoBitRate = static_cast<uint32_t>(bitRate);
        info.videoCompression = FourCC(file.Get(CMediaInfoFile::Video, QStringLiteral("CodecID")));
    }
    info.audioStreams = static_cast<uint32_t>(file.StreamCount(CMediaInfoFile::Audio));
    if (info.audioStreams)
    {
        info.audioLengthSec = file.GetNumber(CMediaInfoFile::Audio, QStringLiteral("Duration")) / 1000.0;
        // Containers of the wave format family name the codec by its format tag in hex.
        bool numeric = false;
        const uint32_t tag = file.Get(CMediaInfoFile::Audio, QStringLiteral("CodecID")).toUInt(&numeric, 16);
        info.audioFormatTag = numeric && tag <= 0xFFFF ? static_cast<uint16_t>(tag) : 0;
        info.audioAvgBytesPerSec =
            static_cast<uint32_t>(file.GetNumber(CMediaInfoFile::Audio, QStringLiteral("BitRate")) / 8);
    }
    return true;
}
} // namespace

bool GetRIFFHeaders(const QString& path, SMediaInfo& info, bool& partialFile, int)
{
    partialFile = false;
    return ReadMediaInfo(path, {QStringLiteral("AVI"), QStringLiteral("Wave")}, info);
}

bool GetRealMediaInfo(const QString& path, SMediaInfo& info, bool& partialFile, int)
{
    partialFile = false;
    return ReadMediaInfo(path, {QStringLiteral("RealMedia")}, info);
}

bool GetWindowsMediaInfo(const QString& path, SMediaInfo& info, bool& partialFile, int)
{
    partialFile = false;
    return ReadMediaInfo(path, {QStringLiteral("Windows Media")}, info);
}

QString GetWaveFormatName(uint16_t formatTag)
{
    switch (formatTag)
    {
    case 0x0001:
        return QStringLiteral("PCM");
    case 0x0002:
        return QStringLiteral("ADPCM");
    case 0x0003:
        return QStringLiteral("IEEE Float");
    case 0x0006:
        return QStringLiteral("A-Law");
    case 0x0007:
        return QStringLiteral("u-Law");
    case 0x0011:
        return QStringLiteral("IMA ADPCM");
    case 0x0050:
        return QStringLiteral("MPEG");
    case 0x0055:
        return QStringLiteral("MP3");
    case 0x00FF:
        return QStringLiteral("AAC");
    case 0x0160:
        return QStringLiteral("WMA1");
    case 0x0161:
        return QStringLiteral("WMA2");
    case 0x0162:
        return QStringLiteral("WMA Pro");
    case 0x0163:
        return QStringLiteral("WMA Lossless");
    case 0x2000:
        return QStringLiteral("AC3");
    case 0x2001:
        return QStringLiteral("DTS");
    default:
        return {};
    }
}
