#include "services/MediaInfo.h"

#include "core/text/Localisation.h"
#include "files/known/KnownFile.h"
#include "services/media/RichEditStream.h"

#include <QFile>

#include <cstring>
#include <memory>

extern "C"
{
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace
{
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

    info.fileFormat = QStringLiteral("Windows Media");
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
            info.videoHeader.bitRate = static_cast<uint32_t>(codec.bit_rate);
            // The bitmap header's compression, a four-character code.
            info.videoHeader.bmiHeader.compression = codec.codec_tag;
        }
        else if (codec.codec_type == AVMEDIA_TYPE_AUDIO && info.audioStreams++ == 0)
        {
            info.audioLengthSec = StreamSeconds(stream);
            info.audioWaveFormat.formatTag = static_cast<uint16_t>(codec.codec_tag);
            info.audioWaveFormat.avgBytesPerSec = static_cast<uint32_t>(codec.bit_rate / 8);
        }
    }
    // Files without a rate per stream give only the whole file's; the picture takes what the sound leaves.
    const int64_t audioBits = int64_t(info.audioWaveFormat.avgBytesPerSec) * 8;
    if (info.videoStreams && info.videoHeader.bitRate == 0 && context->bit_rate > audioBits)
        info.videoHeader.bitRate = static_cast<uint32_t>(context->bit_rate - audioBits);
    return true;
}
} // namespace

void SMediaInfo::FillLengthFromStreams()
{
    if (lengthSec == 0)
        lengthSec = videoLengthSec != 0 ? videoLengthSec : audioLengthSec;
}

void SMediaInfo::OutputFileName()
{
    if (!report || fileNameShown)
        return;
    fileNameShown = true;
    if (!report->IsEmpty())
        *report << QStringLiteral("\n");
    report->SetFormat(CRichEditStream::EFormat::Heading);
    *report << LoadResourceString(198) + QStringLiteral(": ") + fileName + QStringLiteral("\n");
    report->SetFormat(CRichEditStream::EFormat::Normal);
}

void SMediaInfo::OutputSection(const QString& heading)
{
    if (!report)
        return;
    if (!report->IsEmpty())
        *report << QStringLiteral("\n");
    OutputFileName();
    report->SetFormat(CRichEditStream::EFormat::Heading);
    *report << heading + QStringLiteral("\n");
    report->SetFormat(CRichEditStream::EFormat::Normal);
}

void SMediaInfo::OutputLine(const QString& label, const QString& value)
{
    if (report)
        *report << QStringLiteral("   ") + label + QStringLiteral(":\t") + value + QStringLiteral("\n");
}

QString FormatMediaLength(double seconds)
{
    return FormatSecondsAsTime(seconds >= 4294967295.0 ? UINT32_MAX : seconds > 0 ? uint32_t(seconds) : 0u);
}

bool GetWindowsMediaInfo(const QString& path, SMediaInfo& info, bool& isOfKind, bool)
{
    isOfKind = false;
    return ReadWindowsMedia(path, info);
}
