#pragma once

#include <QString>

// Percent coding of URL components.
// UTF-8 bytes; ASCII letters and digits stay, white space becomes '+', every other byte "%XX".
QString EncodeUrlComponent(const QString& text);
// "%XX" becomes the character of that byte value (no UTF-8 decoding); decoded control characters are dropped,
// except a line feed when keepLineFeeds is set.
QString DecodeUrlEscapes(const QString& text, bool keepLineFeeds = false);
