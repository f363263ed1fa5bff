/*
 * Checks a cache's answer against the block asked for and finds the file offset at which its body
 * starts. Statuses 200 and 206 are treated alike; what decides is the length and range lines. A
 * contradiction throws a text that quotes the offending line or status, so a returned result has
 * passed every check.
 */
#include "peers/peercache/PeerCacheResponse.h"

#include "peers/http/HttpHeaderValue.h"

#include <cinttypes>
#include <cstdio>

namespace
{
QString UnexpectedField(const QByteArray& line)
{
    return QStringLiteral("Unexpected HTTP header field \"%1\"").arg(QString::fromLatin1(line));
}
} // namespace

SPeerCacheResponse SPeerCacheResponse::Check(const QList<QByteArray>& headerLines, uint64_t fileSize, uint64_t first,
                                             uint64_t last)
{
    const unsigned status = ReadHttpStatus(headerLines);
    if (status != 200 && status != 206)
        throw QStringLiteral("Unexpected HTTP status code \"%1\"").arg(status);

    SPeerCacheResponse response;
    bool rangeValid = false;
    bool hasLength = false;
    uint64_t length = 0;
    for (qsizetype i = 1; i < headerLines.size(); ++i)
    {
        const QByteArray& line = headerLines[i];
        QByteArray value;
        if (HttpHeaderValue(line, "Content-Length:", value))
        {
            bool ok = false;
            length = value.trimmed().toULongLong(&ok);
            // A shorter body is accepted, a longer one is not: for the block 1000 to 1999 the
            // limit is 1000 bytes.
            if (!ok || length > last - first + 1)
                throw UnexpectedField(line);
            hasLength = true;
        }
        else if (HttpHeaderValue(line, "Content-Range:", value))
        {
            uint64_t start = 0;
            uint64_t end = 0;
            uint64_t total = 0;
            // The range may cover part of the block but must not leave it. For the block 1000 to
            // 1999 of a 5000-byte file, "bytes 1200-1999/5000" passes and gives dataStart 1200.
            if (std::sscanf(value.constData(), " bytes %" SCNu64 " - %" SCNu64 " / %" SCNu64, &start, &end, &total) !=
                    3 ||
                end < start || total != fileSize || start < first || start > last || end < first || end > last)
                throw UnexpectedField(line);
            response.dataStart = start;
            rangeValid = true;
        }
        else if (HttpHeaderValue(line, "Server:", value))
            response.server = QString::fromLatin1(value.trimmed());
        else if (HttpHeaderValue(line, "X-Cache:", value))
            response.hit = value.trimmed().compare("HIT", Qt::CaseInsensitive) == 0;
    }
    if (!rangeValid)
    {
        // Without a range the body must be the whole file. As the length was held to the block's
        // size, this works only for a block spanning the file, such as 0 to 499 of 500 bytes.
        if (!hasLength || length != fileSize)
            throw QStringLiteral("Unexpected HTTP response - No valid HTTP content range found");
        response.dataStart = 0;
    }
    return response;
}
