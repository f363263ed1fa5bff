/*
 * Opens a media file through FFmpeg's demuxers and turns its streams into the media record and its
 * report. Run walks the streams in container order: the first video and the first audio stream go
 * into the record's fields, later ones become report sections. The two handlers rely on the
 * context pointer that Run sets before the walk, and they share the flag that becomes the result.
 * Lengths of all streams pass through one method that picks between record and report. The
 * record's overall length is filled in last, from what the walk has gathered.
 */
#include "services/media/MediaDetectorReader.h"

#include "core/text/Localisation.h"
#include "core/text/Printf.h"
#include "services/media/AvFormatInput.h"
#include "services/media/MediaFormatNames.h"
#include "services/media/MediaReaderDispatch.h"
#include "services/media/RichEditStream.h"

#include <algorithm>
#include <cstdlib>

// FFmpeg's headers are plain C and carry no linkage guard of their own; without this block the
// calls would be looked up under C++ names and fail to link.
extern "C"
{
#include <libavformat/avformat.h>
}

namespace
{
// Gives 0 when neither the stream nor the container states a length, which ReportLength takes as
// nothing to report.
double StreamSeconds(const AVFormatContext& context, const AVStream& stream)
{
    // A stream counts in its own time base: 450000 ticks of 1/90000 s are 5 seconds. FFmpeg's mark
    // for an unknown duration is negative, so the test for more than zero drops it too.
    if (stream.duration > 0)
        return double(stream.duration) * av_q2d(stream.time_base);
    return context.duration > 0 ? double(context.duration) / AV_TIME_BASE : 0.0;
}

// The stored code where the container keeps one, else the RIFF code of the codec.
uint32_t VideoCode(const AVCodecParameters& codec)
{
    // av_codec_get_tag walks a list of tables up to a null entry, so the closing nullptr must
    // stay.
    const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
    return codec.codec_tag ? codec.codec_tag : av_codec_get_tag(tables, codec.codec_id);
}

// Asks in the opposite order to VideoCode: the RIFF tag of the codec comes first, because a
// container may store a four-character code, of which only the low 16 bits would fit here.
uint16_t AudioTag(const AVCodecParameters& codec)
{
    const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
    const unsigned tag = av_codec_get_tag(tables, codec.codec_id);
    return uint16_t(tag ? tag : codec.codec_tag);
}

// Serves one call: it keeps references to the facts and the record, so both must outlive it.
class CDetectorRead final
{
public:
    CDetectorRead(const SMediaFileFacts& facts, SMediaInfo& record) : file(facts), info(record) {}

    bool Run();

private:
    void TakeVideo(const AVStream& stream);
    void TakeAudio(const AVStream& stream);
    void ReportLength(double seconds, double& first, bool& firstEstimated, bool isFirst);

    const SMediaFileFacts& file;
    SMediaInfo& info;
    // Points into the input that is local to Run, so it is valid only while the walk is running.
    const AVFormatContext* context = nullptr;
    bool found = false;
};

bool CDetectorRead::Run()
{
    const CAvFormatInput input(file.path);
    if (!input.IsOpen())
        return false;
    const AVFormatContext* opened = &input.Context();
    context = opened;
    for (unsigned i = 0; i < opened->nb_streams; ++i)
    {
        const AVStream& stream = *opened->streams[i];
        switch (stream.codecpar->codec_type)
        {
        case AVMEDIA_TYPE_VIDEO:
            TakeVideo(stream);
            break;
        case AVMEDIA_TYPE_AUDIO:
            TakeAudio(stream);
            break;
        // Other kinds, such as subtitles, get a section numbered by their place in the container,
        // while video and audio sections count within their own kind.
        default:
        {
            info.OutputSection(LoadResourceString(250) + QStringLiteral(" Stream #") + QString::number(i + 1));
            // ReportLength wants targets for a first stream; with isFirst false it never writes to
            // them.
            double unused = 0;
            bool unusedMark = false;
            ReportLength(StreamSeconds(*opened, stream), unused, unusedMark, false);
            if (info.report)
                *info.report << QStringLiteral("\n");
            break;
        }
        }
    }
    // Has to follow the loop, when the first video and audio lengths are in the record.
    if (found)
        info.FillLengthFromStreams();
    return found;
}

void CDetectorRead::TakeVideo(const AVStream& stream)
{
    const AVCodecParameters& codec = *stream.codecpar;
    // Counted before the codec is looked at, so the second video stream is headed #2 whatever the
    // codecs are.
    const bool isFirst = ++info.videoStreams == 1;
    if (!isFirst)
        info.OutputSection(LoadResourceString(657) + QStringLiteral(" #") + QString::number(info.videoStreams));
    const double frameRate = AverageFrameRate(stream);
    const uint32_t code = VideoCode(codec);
    if (codec.codec_id != AV_CODEC_ID_NONE)
    {
        if (isFirst)
        {
            SBitmapInfoHeader& bitmap = info.videoHeader.bmiHeader;
            bitmap.size = 40;
            bitmap.width = codec.width;
            bitmap.height = codec.height;
            bitmap.bitCount = uint16_t(codec.bits_per_coded_sample);
            bitmap.compression = code;
            // The frame time is in units of 100 ns: 25 frames per second give 400000. A rate of
            // zero would divide by zero, so the field is then left alone.
            if (frameRate > 0)
                info.videoHeader.avgTimePerFrame = int64_t(10000000.0 / frameRate);
            // Both sizes must be nonzero for the division, and the absolute values keep the ratio
            // positive if a height is stored as negative.
            if (codec.width != 0 && codec.height != 0)
                info.videoAspectRatio = double(std::abs(codec.width)) / double(std::abs(codec.height));
            info.videoHeader.bitRate = 0;
            info.videoFormat = GetVideoFormatDisplayName(code);
            info.videoFrameRate = frameRate;
            found = true;
        }
        else
        {
            info.OutputLine(LoadResourceString(660), GetVideoFormatDisplayName(code));
            info.OutputLine(LoadResourceString(662) + QStringLiteral(" x ") + LoadResourceString(666),
                            QStringLiteral("%1 x %2").arg(std::abs(codec.width)).arg(std::abs(codec.height)));
            if (frameRate > 0)
                info.OutputLine(LoadResourceString(663), FormatPrintf("%.3f", frameRate));
        }
    }
    // Stands outside the codec test, so a stream of unknown codec still has its length reported.
    ReportLength(StreamSeconds(*context, stream), info.videoLengthSec, info.videoLengthEstimated, isFirst);
}

void CDetectorRead::TakeAudio(const AVStream& stream)
{
    const AVCodecParameters& codec = *stream.codecpar;
    const bool isFirst = ++info.audioStreams == 1;
    if (!isFirst)
        info.OutputSection(LoadResourceString(658) + QStringLiteral(" #") + QString::number(info.audioStreams));
    if (codec.codec_id != AV_CODEC_ID_NONE)
    {
        // The byte rate is the bit rate divided by 8, so 128000 gives 16000. It is capped one
        // below UINT32_MAX, which keeps a stated rate apart from the mark for a missing one.
        SWaveFormat wave;
        wave.formatTag = AudioTag(codec);
        wave.channels = uint16_t(codec.ch_layout.nb_channels);
        wave.samplesPerSec = uint32_t(codec.sample_rate);
        // A stream without a stated rate has samples of varying size.
        wave.avgBytesPerSec =
            codec.bit_rate > 0 ? uint32_t(std::min<int64_t>(codec.bit_rate / 8, UINT32_MAX - 1)) : UINT32_MAX;
        wave.blockAlign = uint16_t(codec.block_align);
        wave.bitsPerSample = uint16_t(codec.bits_per_coded_sample);
        if (isFirst)
        {
            SWaveFormat& record = info.audioWaveFormat;
            record.formatTag = wave.formatTag;
            record.channels = wave.channels;
            record.samplesPerSec = wave.samplesPerSec;
            record.avgBytesPerSec = wave.avgBytesPerSec;
            record.blockAlign = wave.blockAlign;
            info.audioFormat = GetWaveFormatDisplayName(wave.formatTag);
        }
        else
            info.OutputAudioFormatLines(wave);
        found = true;
    }
    ReportLength(StreamSeconds(*context, stream), info.audioLengthSec, info.audioLengthEstimated, isFirst);
}

// Expects the caller to have opened the section of a further stream already, since the length line
// is added to the report as it stands. The length of a part file is marked as estimated.
void CDetectorRead::ReportLength(double seconds, double& first, bool& firstEstimated, bool isFirst)
{
    if (seconds <= 0)
        return;
    if (isFirst)
    {
        first = seconds;
        firstEstimated = file.isPartFile;
        return;
    }
    info.OutputLengthLine(seconds, file.isPartFile);
}
} // namespace

bool GetMediaDetectorInfo(const SMediaFileFacts& file, SMediaInfo& info)
{
    return CDetectorRead(file, info).Run();
}
