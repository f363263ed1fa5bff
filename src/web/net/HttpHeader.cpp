/*
 * Scans the raw head of an HTTP request for its end, its body length, its gzip support and single
 * fields. The caller first finds where the header ends, then passes that length to the other
 * functions, which walk the same bytes line by line. Nothing is kept between calls, and the bytes
 * are neither changed nor expected to end in a zero.
 */
#include "web/net/HttpHeader.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstring>

uint32_t FindHttpHeaderEnd(const char* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
    {
        if (bytes[i] != '\n')
            continue;
        size_t j = i + 1;
        while (j < length && bytes[j] == '\r')
            ++j;
        // In "A\r\n\r\n" the feed at 2 is followed by a return at 3 and a feed at 4, so 5 is
        // returned. The smallest possible result is 2, which leaves 0 free for "not found".
        if (j < length && bytes[j] == '\n')
            return uint32_t(j + 1);
    }
    return 0;
}

std::optional<uint32_t> ReadHttpContentLength(const char* header, size_t length, uint32_t bound)
{
    static constexpr char NAME[] = "content-length";
    constexpr size_t NAME_LENGTH = sizeof NAME - 1;
    size_t lineStart = 0;
    while (lineStart < length)
    {
        const char* lineEnd = static_cast<const char*>(std::memchr(header + lineStart, '\n', length - lineStart));
        const size_t lineLength = lineEnd ? size_t(lineEnd - (header + lineStart)) : length - lineStart;
        const char* line = header + lineStart;
        if (lineLength >= NAME_LENGTH && qstrnicmp(line, NAME, NAME_LENGTH) == 0)
        {
            const char* colon = static_cast<const char*>(std::memchr(line, ':', lineLength));
            if (!colon)
                return 0;
            size_t i = size_t(colon - line) + 1;
            while (i < lineLength && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            uint64_t value = 0;
            // Clamping at each digit rules out overflow: with a bound of 100, "2500" goes 2, 25,
            // 101, 101, and no further digit brings it back below.
            for (; i < lineLength && line[i] >= '0' && line[i] <= '9'; ++i)
                value = std::min<uint64_t>(value * 10 + uint64_t(line[i] - '0'), uint64_t(bound) + 1);
            return uint32_t(value);
        }
        lineStart += lineLength + 1;
    }
    return std::nullopt;
}

namespace
{
// The weight of one entry of an accept list ("gzip;q=0.5"): a quality of 0 refuses, any other weight or none admits.
bool AdmittedByQuality(const QByteArray& entry)
{
    const QList<QByteArray> parameters = entry.split(';');
    for (qsizetype i = 1; i < parameters.size(); ++i)
    {
        const QByteArray parameter = parameters[i].trimmed().toLower();
        if (!parameter.startsWith("q="))
            continue;
        bool number = false;
        const double quality = parameter.mid(2).trimmed().toDouble(&number);
        // The first "q" parameter decides; a value that is no number, as in "q=x", refuses.
        return number && quality > 0;
    }
    return true;
}
} // namespace

bool HttpAcceptsGzip(const char* header, size_t length)
{
    static constexpr char NAME[] = "accept-encoding:";
    constexpr size_t NAME_LENGTH = sizeof NAME - 1;
    std::optional<bool> named; // gzip listed by name: with its verdict
    bool wildcard = false;
    for (const QByteArray& line : QByteArray::fromRawData(header, qsizetype(length)).split('\n'))
    {
        if (size_t(line.size()) < NAME_LENGTH || qstrnicmp(line.constData(), NAME, NAME_LENGTH) != 0)
            continue;
        for (const QByteArray& entry : line.mid(qsizetype(NAME_LENGTH)).split(','))
        {
            const QByteArray coding = entry.split(';').front().trimmed().toLower();
            if (coding == "gzip" || coding == "x-gzip")
                named = named.value_or(false) || AdmittedByQuality(entry);
            else if (coding == "*")
                wildcard = AdmittedByQuality(entry);
        }
    }
    // The name outranks the wildcard in either order: "gzip;q=0, *" gives false, "*" alone gives
    // true.
    return named.value_or(wildcard);
}

std::optional<QByteArray> ReadHttpHeaderField(const char* header, size_t length, const QByteArray& name)
{
    // With the colon in the prefix, "Host" does not match "Hostname:". A field that is present but
    // blank gives an empty value, not nothing.
    const QByteArray prefix = name + ':';
    // The request line is no field.
    const QList<QByteArray> lines = QByteArray::fromRawData(header, qsizetype(length)).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i)
    {
        const QByteArray& line = lines[i];
        if (line.size() >= prefix.size() && qstrnicmp(line.constData(), prefix.constData(), size_t(prefix.size())) == 0)
            return line.mid(prefix.size()).trimmed();
    }
    return std::nullopt;
}
