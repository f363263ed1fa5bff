#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

class CKnownFile;
class IUploadClient;

// Grabs frames of a video for a preview a peer asked for. Until frame grabbing is built no frame is grabbed:
// each request is answered at once, without images.
class CFrameGrabThread final
{
public:
    CFrameGrabThread() = delete;

    static void Start(CKnownFile& file, const QString& path, uint8_t frameCount, double startSeconds, bool reduceColors,
                      uint16_t maxWidth, IUploadClient* requester);
};
