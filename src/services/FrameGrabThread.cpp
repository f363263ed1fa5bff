#include "services/FrameGrabThread.h"

#include "files/known/KnownFile.h"

void CFrameGrabThread::Start(CKnownFile& file, const QString& /*path*/, uint8_t /*frameCount*/, double /*startSeconds*/,
                             bool /*reduceColors*/, uint16_t /*maxWidth*/, IUploadClient* requester)
{
    file.OnImageGrabbed({}, requester);
}
