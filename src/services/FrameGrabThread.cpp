#include "services/FrameGrabThread.h"

#include "core/app/OvrixApp.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/queue/DownloadQueue.h"
#include "files/shared/SharedFileIndex.h"

#include <QCoreApplication>
#include <QFile>

#include <memory>
#include <thread>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace
{
struct SFormatCloser
{
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct SCodecCloser
{
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct SFrameCloser
{
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct SPacketCloser
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SScaleCloser
{
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// The first decodable frame at or after the position, converted to a picture of the given size.
QImage DecodeFrameAt(AVFormatContext& format, AVCodecContext& codec, int streamIndex, double seconds, int width,
                     int height)
{
    const AVStream& stream = *format.streams[streamIndex];
    const auto target = int64_t(seconds / av_q2d(stream.time_base));
    if (av_seek_frame(&format, streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0)
        return {};
    avcodec_flush_buffers(&codec);
    const std::unique_ptr<AVPacket, SPacketCloser> packet(av_packet_alloc());
    const std::unique_ptr<AVFrame, SFrameCloser> frame(av_frame_alloc());
    if (!packet || !frame)
        return {};
    bool draining = false;
    while (true)
    {
        if (!draining)
        {
            const int read = av_read_frame(&format, packet.get());
            if (read < 0)
            {
                draining = true;
                avcodec_send_packet(&codec, nullptr);
            }
            else
            {
                const bool ours = packet->stream_index == streamIndex;
                if (ours && avcodec_send_packet(&codec, packet.get()) < 0)
                {
                    av_packet_unref(packet.get());
                    return {};
                }
                av_packet_unref(packet.get());
                if (!ours)
                    continue;
            }
        }
        const int received = avcodec_receive_frame(&codec, frame.get());
        if (received == AVERROR(EAGAIN))
        {
            if (draining)
                return {};
            continue;
        }
        if (received < 0)
            return {};
        // Frames before the position only lead up to it.
        const int64_t pts = frame->best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE && pts < target && !draining)
            continue;
        const std::unique_ptr<SwsContext, SScaleCloser> scale(
            sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), width, height, AV_PIX_FMT_RGB24,
                           SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!scale)
            return {};
        QImage image(width, height, QImage::Format_RGB888);
        uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
        int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
        sws_scale(scale.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
        return image;
    }
}
} // namespace

std::vector<QImage> CFrameGrabThread::GrabFrames(const QString& path, uint8_t frameCount, double startSeconds,
                                                 bool reduceColors, uint16_t maxWidth)
{
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return {};
    const std::unique_ptr<AVFormatContext, SFormatCloser> format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return {};
    const AVCodec* decoder = nullptr;
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || !decoder)
        return {};
    const AVStream& stream = *format->streams[streamIndex];
    const std::unique_ptr<AVCodecContext, SCodecCloser> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream.codecpar) < 0 ||
        avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return {};
    int width = stream.codecpar->width;
    int height = stream.codecpar->height;
    if (width <= 0 || height <= 0)
        return {};
    if (maxWidth != 0 && maxWidth < width)
    {
        height = std::max(1, int(int64_t(height) * maxWidth / width));
        width = maxWidth;
    }
    const double length = format->duration != AV_NOPTS_VALUE ? double(format->duration) / AV_TIME_BASE : 0.0;
    if (length < startSeconds)
        startSeconds = 0.0;

    std::vector<QImage> frames;
    for (uint8_t j = 0; j < frameCount; ++j)
    {
        QImage image =
            DecodeFrameAt(*format, *codec, streamIndex, startSeconds + FRAME_STEP_SECONDS * j, width, height);
        if (image.isNull())
            break;
        if (reduceColors)
            image = image.convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither);
        frames.push_back(std::move(image));
    }
    return frames;
}

void CFrameGrabThread::Start(CKnownFile& file, const QString& path, uint8_t frameCount, double startSeconds,
                             bool reduceColors, uint16_t maxWidth, IUploadClient* requester)
{
    CKnownFile* target = &file;
    QObject* application = QCoreApplication::instance();
    std::thread(
        [=]
        {
            std::vector<QImage> frames = GrabFrames(path, frameCount, startSeconds, reduceColors, maxWidth);
            QMetaObject::invokeMethod(
                application,
                [target, requester, frames = std::move(frames)]
                {
                    // The file may have been removed while its frames were grabbed.
                    const bool known = (theApp.downloadqueue && theApp.downloadqueue->ContainsFile(target)) ||
                                       (theApp.knownfiles && theApp.knownfiles->ContainsFile(target)) ||
                                       (theApp.sharedfiles && theApp.sharedfiles->IsFilePtrInList(target));
                    if (known)
                        target->OnImageGrabbed(frames, requester);
                },
                Qt::QueuedConnection);
        })
        .detach();
}
