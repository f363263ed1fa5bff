#pragma once

#include <QByteArray>
#include <QList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

// What a provider cache asks an uploader over the connection the uploader opened for one push id: one range of a
// shared file. Read from the request's header lines; anything else is refused with the HTTP status to answer.
struct SPeerCacheRequest final
{
    using Hash = std::array<uint8_t, 16>;
    // The size of the shared file of a hash, none when the hash names no shared file.
    using FileSizeOf = std::function<std::optional<uint64_t>(const Hash&)>;

    uint32_t status = 400;
    Hash fileHash{};
    uint64_t start = 0;
    // Exclusive.
    uint64_t end = 0;
    uint32_t pushId = 0;

    // 200 for a range to serve; 400 for a malformed request, 404 for an unshared file, 411 without a Range line,
    // 416 for a range that is empty or starts past the file (an end past the last byte is cut to it).
    static SPeerCacheRequest Parse(const QList<QByteArray>& headerLines, const FileSizeOf& fileSizeOf);
};
