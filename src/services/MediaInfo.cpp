#include "services/MediaInfo.h"

#include "services/MediaInfoLibrary.h"

#include <QFile>
#include <QStringList>

#include <cstring>
#include <memory>

extern "C"
{
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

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
QString MetadataText(const AVDictionary* metadata, const char* key)
{
    const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
    return entry ? QString::fromUtf8(entry->value) : QString();
}

double StreamSeconds(const AVStream& stream)
{
    return stream.duration > 0 ? static_cast<double>(stream.duration) * av_q2d(stream.time_base) : 0.0;
}

// Windows Media files (the ASF container) through the demuxer of the FFmpeg libraries.
bool ReadWindowsMedia(const QString& path, SMediaInfo& info)
{
    static const bool quiet = []
    {
        // The demuxer would otherwise comment on every odd file on the terminal.
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return false;
    const std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> closer(&context, avformat_close_input);
    if (std::strcmp(context->iformat->name, "asf") != 0 || avformat_find_stream_info(context, nullptr) < 0)
        return false;

    info = {};
    info.lengthSec = context->duration > 0 ? static_cast<double>(context->duration) / AV_TIME_BASE : 0.0;
    info.title = MetadataText(context->metadata, "title");
    info.author = MetadataText(context->metadata, "artist");
    if (info.author.isEmpty())
        info.author = MetadataText(context->metadata, "author");
    info.album = MetadataText(context->metadata, "album");
    for (unsigned i = 0; i < context->nb_streams; ++i)
    {
        const AVStream& stream = *context->streams[i];
        const AVCodecParameters& codec = *stream.codecpar;
        if (codec.codec_type == AVMEDIA_TYPE_VIDEO && info.videoStreams++ == 0)
        {
            info.videoLengthSec = StreamSeconds(stream);
            info.videoBitRate = static_cast<uint32_t>(codec.bit_rate);
            // The bitmap header's compression, a four-character code.
            info.videoCompression = codec.codec_tag;
        }
        else if (codec.codec_type == AVMEDIA_TYPE_AUDIO && info.audioStreams++ == 0)
        {
            info.audioLengthSec = StreamSeconds(stream);
            info.audioFormatTag = static_cast<uint16_t>(codec.codec_tag);
            info.audioAvgBytesPerSec = static_cast<uint32_t>(codec.bit_rate / 8);
        }
    }
    // Files without a rate per stream give only the whole file's; the picture takes what the sound leaves.
    const int64_t audioBits = int64_t(info.audioAvgBytesPerSec) * 8;
    if (info.videoStreams && info.videoBitRate == 0 && context->bit_rate > audioBits)
        info.videoBitRate = static_cast<uint32_t>(context->bit_rate - audioBits);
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
    return ReadWindowsMedia(path, info);
}
