#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// A number typed into an edit, read as the C run time reads it: leading blanks, then the leading digits; no digits
// give nothing. Very long numbers stop growing at the largest 64-bit value.
inline std::optional<uint64_t> ReadEditNumber(const QString& text)
{
    qsizetype position = 0;
    while (position < text.size() && text[position].isSpace())
        ++position;
    if (position == text.size() || text[position] < u'0' || text[position] > u'9')
        return std::nullopt;
    uint64_t value = 0;
    for (; position < text.size() && text[position] >= u'0' && text[position] <= u'9'; ++position)
    {
        const uint64_t digit = uint64_t(text[position].unicode() - u'0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}
