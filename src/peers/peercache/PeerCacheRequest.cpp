/*
 * Turns the header lines of a cache's GET into a file hash, a half-open byte range and a push id.
 * The request starts with status 400, so an early return refuses it as malformed unless another
 * status was set first. The file is looked up before the other lines are read, so an unshared file
 * gives 404 even when its Range line is malformed.
 */
#include "peers/peercache/PeerCacheRequest.h"

#include "peers/http/HttpHeaderValue.h"

#include <cinttypes>
#include <cstdio>

namespace
{
bool ReadHash(const QByteArray& hex, SPeerCacheRequest::Hash& hash)
{
    if (hex.size() != 32)
        return false;
    // fromHex skips characters that are not hex digits, so the length alone proves little: 31
    // digits and one stray character still give 16 bytes. Converting back and comparing exposes
    // that; the comparison ignores case because toHex writes lower case.
    const QByteArray bytes = QByteArray::fromHex(hex);
    if (bytes.size() != 16 || bytes.toHex().compare(hex, Qt::CaseInsensitive) != 0)
        return false;
    std::copy(bytes.begin(), bytes.end(), hash.begin());
    return true;
}
} // namespace

SPeerCacheRequest SPeerCacheRequest::Parse(const QList<QByteArray>& headerLines, const FileSizeOf& fileSizeOf)
{
    SPeerCacheRequest request;
    if (headerLines.isEmpty())
        return request;
    char path[1024] = {};
    unsigned major = 0;
    unsigned minor = 0;
    if (std::sscanf(headerLines.first().constData(), "GET %1023s HTTP/%u.%u", path, &major, &minor) != 3 ||
        major != 1 || minor > 1)
        return request;
    char hex[33] = {};
    if (std::sscanf(path, "/.ed2khash=%32s", hex) != 1 || !ReadHash(QByteArray(hex), request.fileHash))
        return request;
    const std::optional<uint64_t> fileSize = fileSizeOf(request.fileHash);
    if (!fileSize)
    {
        request.status = 404;
        return request;
    }

    bool hasRange = false;
    bool rangeBackwards = false;
    uint64_t last = 0;
    for (qsizetype i = 1; i < headerLines.size(); ++i)
    {
        QByteArray value;
        if (HttpHeaderValue(headerLines[i], "Range:", value))
        {
            uint64_t first = 0;
            uint64_t end = 0;
            int consumed = 0;
            if (std::sscanf(value.constData(), " bytes = %" SCNu64 " - %" SCNu64, &first, &end) == 2)
                last = end;
            else if (std::sscanf(value.constData(), " bytes = %" SCNu64 " -%n", &first, &consumed) == 1 &&
                     consumed > 0 && value.mid(consumed).trimmed().isEmpty())
                last = *fileSize > 0 ? *fileSize - 1 : 0;
            else
                return request;
            request.start = first;
            rangeBackwards = last < first;
            hasRange = true;
        }
        else if (HttpHeaderValue(headerLines[i], "X-ED2K-PushId:", value))
        {
            bool ok = false;
            request.pushId = value.trimmed().toUInt(&ok);
            if (!ok)
                return request;
        }
    }
    if (!hasRange)
    {
        request.status = 411;
        return request;
    }
    // As HTTP serves ranges: nothing of the file at or past its end, the end cut to its last byte.
    if (rangeBackwards || request.start >= *fileSize)
    {
        request.status = 416;
        return request;
    }
    // For a file of 1000 bytes, "bytes=900-1500" gives last 1500, cut to 999, so end is 1000 and
    // 100 bytes are served. The check above rules out an empty file, so the subtraction cannot
    // wrap.
    request.end = std::min(last, *fileSize - 1) + 1;
    request.status = 200;
    return request;
}
