#include "services/FrameGrabThread.h"

#include "core/registry/ServiceRegistry.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/queue/DownloadQueue.h"
#include "files/shared/SharedFileIndex.h"
#include "services/Quantizer.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <limits>
#include <array>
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
        if (received < 0 || frame->width <= 0 || frame->height <= 0 ||
            frame->width > CFrameGrabThread::MAX_FRAME_SIDE || frame->height > CFrameGrabThread::MAX_FRAME_SIDE)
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

namespace
{
constexpr size_t INFO_HEADER_SIZE = 40;

void PutUInt32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
}

// The picture as a top-down 24-bit bitmap: information header and rows of blue, green and red, each padded to
// four bytes.
std::vector<uint8_t> MakeBitmap(const QImage& rgb)
{
    const size_t stride = (size_t(rgb.width()) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> bitmap(INFO_HEADER_SIZE + stride * size_t(rgb.height()), 0);
    PutUInt32(bitmap.data(), INFO_HEADER_SIZE);
    PutUInt32(bitmap.data() + 4, uint32_t(rgb.width()));
    PutUInt32(bitmap.data() + 8, uint32_t(-rgb.height()));
    bitmap[12] = 1;  // planes
    bitmap[14] = 24; // bits per pixel
    for (int y = 0; y < rgb.height(); ++y)
    {
        const uchar* in = rgb.constScanLine(y);
        uint8_t* out = bitmap.data() + INFO_HEADER_SIZE + size_t(y) * stride;
        for (int x = 0; x < rgb.width(); ++x)
        {
            out[x * 3] = in[x * 3 + 2];
            out[x * 3 + 1] = in[x * 3 + 1];
            out[x * 3 + 2] = in[x * 3];
        }
    }
    return bitmap;
}

int NearestColour(const QList<QRgb>& palette, int red, int green, int blue)
{
    int best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (int i = 0; i < palette.size(); ++i)
    {
        const int dr = qRed(palette[i]) - red;
        const int dg = qGreen(palette[i]) - green;
        const int db = qBlue(palette[i]) - blue;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
            if (distance == 0)
                break;
        }
    }
    return best;
}

// Floyd-Steinberg error diffusion of an RGB888 picture onto the palette.
QImage Diffuse(const QImage& rgb, const QList<QRgb>& palette)
{
    const int width = rgb.width();
    QImage indexed(rgb.size(), QImage::Format_Indexed8);
    indexed.setColorTable(palette);
    // The error carried into this row and the next, per channel, with one pixel of margin on each side.
    std::vector<int> current(size_t(width + 2) * 3, 0);
    std::vector<int> next(size_t(width + 2) * 3, 0);
    for (int y = 0; y < rgb.height(); ++y)
    {
        const uchar* in = rgb.constScanLine(y);
        uchar* out = indexed.scanLine(y);
        std::fill(next.begin(), next.end(), 0);
        for (int x = 0; x < width; ++x)
        {
            int* error = &current[size_t(x + 1) * 3];
            std::array<int, 3> wanted{};
            for (size_t c = 0; c < 3; ++c)
                wanted[c] = std::clamp(int(in[x * 3 + int(c)]) + error[c] / 16, 0, 255);
            const int index = NearestColour(palette, wanted[0], wanted[1], wanted[2]);
            out[x] = uchar(index);
            const std::array<int, 3> got{qRed(palette[index]), qGreen(palette[index]), qBlue(palette[index])};
            for (size_t c = 0; c < 3; ++c)
            {
                const int rest = wanted[c] - got[c];
                current[size_t(x + 2) * 3 + c] += rest * 7;
                next[size_t(x) * 3 + c] += rest * 3;
                next[size_t(x + 1) * 3 + c] += rest * 5;
                next[size_t(x + 2) * 3 + c] += rest;
            }
        }
        std::swap(current, next);
    }
    return indexed;
}
} // namespace

QImage CFrameGrabThread::ReduceColors(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    const std::vector<uint8_t> bitmap = MakeBitmap(rgb);
    CQuantizer quantizer;
    if (!quantizer.ProcessImage(bitmap.data(), bitmap.size()) || quantizer.GetColorCount() == 0)
        return picture;
    CQuantizer::Palette entries{};
    quantizer.SetColorTable(entries);
    // Only the colours the tree found: padding entries would offer black to pixels that never were.
    QList<QRgb> palette;
    for (uint32_t i = 0; i < quantizer.GetColorCount(); ++i)
        palette.append(qRgb(entries[i * 4 + 2], entries[i * 4 + 1], entries[i * 4]));
    return Diffuse(rgb, palette);
}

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
    if (width <= 0 || height <= 0 || width > MAX_FRAME_SIDE || height > MAX_FRAME_SIDE)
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
            image = ReduceColors(image);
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
