#include "services/media/AvFormatInput.h"

#include <QFile>

extern "C"
{
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

CAvFormatInput::CAvFormatInput(const QString& path, const char* demuxer)
{
    static const bool quiet = []
    {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    const AVInputFormat* format = demuxer ? av_find_input_format(demuxer) : nullptr;
    if (demuxer && !format)
        return;
    if (avformat_open_input(&context, QFile::encodeName(path).constData(), format, nullptr) < 0)
        return;
    if (avformat_find_stream_info(context, nullptr) < 0)
        avformat_close_input(&context);
}

CAvFormatInput::~CAvFormatInput()
{
    if (context)
        avformat_close_input(&context);
}

double AverageFrameRate(const AVStream& stream)
{
    return stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0 ? av_q2d(stream.avg_frame_rate) : 0.0;
}
