#include "services/media/Id3TagLink.h"

#include "services/media/MediaFileReader.h"

#include <QByteArray>
#include <QFile>

#include <id3/tag.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
constexpr int64_t MAX_TAG_READ = 16 << 20;
constexpr uint8_t TAG_UNSYNCHRONISED = 0x80;
constexpr uint8_t TAG_EXTENDED_HEADER = 0x40;
// The compression flag of a v2.3 frame (0x80) and of a v2.4 frame (0x08), taken together whatever the version.
constexpr uint8_t FRAME_COMPRESSED = 0x88;

uint32_t SyncSafe(const uint8_t* bytes)
{
    return uint32_t(bytes[0] & 0x7F) << 21 | uint32_t(bytes[1] & 0x7F) << 14 | uint32_t(bytes[2] & 0x7F) << 7 |
           uint32_t(bytes[3] & 0x7F);
}

// Whether a v2.3 or v2.4 tag holds a compressed frame; v2.2 has no compression. Frames are walked by their sizes;
// padding (a zero id) ends the walk.
bool HasCompressedFrame(const QString& path)
{
    CMediaFileReader file(path);
    uint8_t header[10];
    if (!file.IsOpen() || !file.Read(header, sizeof header) || std::memcmp(header, "ID3", 3) != 0 || header[3] < 3)
        return false;
    const int version = header[3];
    QByteArray body;
    const int64_t size = std::min<int64_t>({SyncSafe(header + 6), file.Size() - 10, MAX_TAG_READ});
    if (size <= 0 || !file.Read(body, size))
        return false;
    if (header[5] & TAG_UNSYNCHRONISED)
        body.replace(QByteArray("\xFF\x00", 2), QByteArray("\xFF", 1));
    const auto* bytes = reinterpret_cast<const uint8_t*>(body.constData());
    const qsizetype end = body.size();
    qsizetype start = 0;
    if ((header[5] & TAG_EXTENDED_HEADER) && end >= 4)
        start = version == 3 ? 4 + qsizetype(GetBE32(bytes)) : qsizetype(SyncSafe(bytes));
    // v2.4 sizes are sync-safe, but a writer (or id3lib) may take them as plain: a v2.4 tag is walked both ways.
    for (const bool syncSafeSizes : {false, true})
    {
        if (syncSafeSizes && version == 3)
            break;
        for (qsizetype at = start; at >= 0 && at + 10 <= end && bytes[at] != 0;)
        {
            const uint8_t* frame = bytes + at;
            if (frame[9] & FRAME_COMPRESSED)
                return true;
            const uint32_t frameSize = syncSafeSizes ? SyncSafe(frame + 4) : GetBE32(frame + 4);
            if (frameSize > uint32_t(end))
                break;
            at += 10 + qsizetype(frameSize);
        }
    }
    return false;
}
} // namespace

void LinkId3Tag(ID3_Tag& tag, const QString& path)
{
    const QByteArray encodedPath = QFile::encodeName(path);
    if (!HasCompressedFrame(path) && tag.Link(encodedPath.constData(), ID3TT_ID3V2) != 0)
        return;
    tag.Clear();
    tag.Link(encodedPath.constData(), ID3TT_ID3V1);
}
