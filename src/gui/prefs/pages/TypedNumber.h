#pragma once

#include <QString>

#include <cstdint>
#include <limits>

// A number typed into an edit, read as the C library reads one: leading blanks, an optional sign and the digits
// that follow; no digits give 0, and a number too long for 64 bits stays at the limit.
inline int64_t ReadTypedNumber(const QString& text)
{
    qsizetype at = 0;
    while (at < text.size() && text[at].isSpace())
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+'))
        negative = text[at++] == u'-';
    int64_t value = 0;
    constexpr int64_t LIMIT = std::numeric_limits<int64_t>::max() / 10;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at)
        value = value > LIMIT ? std::numeric_limits<int64_t>::max() : value * 10 + (text[at].unicode() - u'0');
    return negative ? -value : value;
}
