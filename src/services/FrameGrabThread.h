#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

class CKnownFile;
class IUploadClient;

// Grabs still frames of a video for a peer's preview request, on a thread of its own, through the FFmpeg
// libraries. The frames go back to the file's OnImageGrabbed on the main thread, or nowhere when the file has
// gone meanwhile.
class CFrameGrabThread final
{
public:
    // Frame j is taken this many seconds after the first.
    static constexpr double FRAME_STEP_SECONDS = 50.0;

    CFrameGrabThread() = delete;

    static void Start(CKnownFile& file, const QString& path, uint8_t frameCount, double startSeconds, bool reduceColors,
                      uint16_t maxWidth, IUploadClient* requester);

    // The grab itself: up to frameCount frames of the first video stream, at startSeconds + 50 s × j (from the
    // start when the video is shorter than startSeconds); frames wider than maxWidth (0: any width) are scaled
    // down, and with reduceColors they get an 8-bit palette. A frame that cannot be had stays a null image; the
    // list ends at the first frame that cannot be decoded. No video, no frames.
    // Frames larger than this either way come from no real camera: they give no picture.
    static constexpr int MAX_FRAME_SIDE = 8192;

    // The picture with at most 256 colours of its own, chosen by the octree quantizer, as an 8-bit picture whose
    // pixels are mapped to them with error diffusion.
    static QImage ReduceColors(const QImage& picture);

    static std::vector<QImage> GrabFrames(const QString& path, uint8_t frameCount, double startSeconds,
                                          bool reduceColors, uint16_t maxWidth);
};
