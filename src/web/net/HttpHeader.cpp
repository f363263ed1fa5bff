#include "web/net/HttpHeader.h"

#include <QByteArray>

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
            for (; i < lineLength && line[i] >= '0' && line[i] <= '9'; ++i)
                value = std::min<uint64_t>(value * 10 + uint64_t(line[i] - '0'), uint64_t(bound) + 1);
            return uint32_t(value);
        }
        lineStart += lineLength + 1;
    }
    return std::nullopt;
}
