#pragma once

#include <QString>

#include <cstdint>

// Percent coding of URL components.
// UTF-8 bytes; ASCII letters and digits stay, white space becomes '+', every other byte "%XX".
QString EncodeUrlComponent(const QString& text);
// "%XX" becomes the character of that byte value (no UTF-8 decoding); decoded control characters are dropped,
// except a line feed when keepLineFeeds is set.
QString DecodeUrlEscapes(const QString& text, bool keepLineFeeds = false);

// "ed2k://|file|NAME|SIZE|HASH|" with the name made link-safe; "/" appended when asked.
QString MakeEd2kFileLink(const QString& fileName, uint64_t fileSize, const uint8_t* hash16, bool trailingSlash = false);
// The file link, followed by the tail (extra parts, sources), as an HTML anchor showing the file name; both
// escaped for HTML.
QString MakeEd2kHtmlLink(const QString& fileName, uint64_t fileSize, const uint8_t* hash16,
                         const QString& linkTail = {});
