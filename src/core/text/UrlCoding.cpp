/*
 * Encodes and decodes percent escapes and builds ed2k links, the HTML form on top of the plain
 * one. Encoding works on UTF-8 bytes, while decoding gives one character for each escape, so
 * decoding alone does not restore an encoded non-ASCII text.
 */
#include "core/text/UrlCoding.h"

#include "core/fs/FileNames.h"
#include "core/crypto/HashCoding.h"
#include "core/text/Printf.h"
#include "core/text/Utf8Conversion.h"

namespace
{
int HexValue(QChar c)
{
    if (!IsHexDigit(c))
        return -1;
    const char16_t u = c.unicode();
    // For 'B', 0x42 | 0x20 is 0x62; less 0x61 and plus 10 that gives 11, the same as for 'b'.
    return u <= u'9' ? u - u'0' : (u | 0x20) - u'a' + 10;
}
} // namespace

QString EncodeUrlComponent(const QString& text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    QString encoded;
    for (const char byte : text.toUtf8())
    {
        const auto b = static_cast<uint8_t>(byte);
        // Only ASCII letters and digits pass unchanged: "-" becomes "%2D", and U+00E9 becomes
        // "%C3%A9".
        if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'))
            encoded += QLatin1Char(byte);
        else if (b == ' ' || (b >= '\t' && b <= '\r'))
            encoded += QLatin1Char('+');
        else
        {
            encoded += QLatin1Char('%');
            encoded += QLatin1Char(hex[b >> 4]);
            encoded += QLatin1Char(hex[b & 0x0F]);
        }
    }
    return encoded;
}

QString DecodeUrlEscapes(const QString& text, bool keepLineFeeds)
{
    QString decoded;
    decoded.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        // An incomplete or non-hex escape, such as "%4" at the end, is copied as it stands.
        if (text[i] == QLatin1Char('%') && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0)
        {
            const char16_t value = static_cast<char16_t>(HexValue(text[i + 1]) << 4 | HexValue(text[i + 2]));
            i += 2;
            // Escapes for values below 32 are dropped, except a line feed when the caller keeps
            // those.
            if (value >= 32 || (value == u'\n' && keepLineFeeds))
                decoded += QChar(value);
            continue;
        }
        decoded += text[i];
    }
    return decoded;
}

QString MakeEd2kFileLink(const QString& fileName, uint64_t fileSize, const uint8_t* hash16, bool trailingSlash)
{
    // The cast makes the argument match %llu whatever type uint64_t is on the platform.
    QString link =
        FormatPrintf("ed2k://|file|%s|%llu|%s|", EscapeNonAsciiUtf8(StripInvalidFilenameChars(fileName, false)),
                     static_cast<unsigned long long>(fileSize), HashToHexString(hash16));
    if (trailingSlash)
        link += QLatin1Char('/');
    return link;
}

QString MakeEd2kHtmlLink(const QString& fileName, uint64_t fileSize, const uint8_t* hash16, const QString& linkTail)
{
    // Escaping comes after the tail is added, so a quote or ampersand in either part cannot end
    // the href value early.
    return QStringLiteral("<a href=\"") + (MakeEd2kFileLink(fileName, fileSize, hash16) + linkTail).toHtmlEscaped() +
           QStringLiteral("\">") + StripInvalidFilenameChars(fileName, true).toHtmlEscaped() + QStringLiteral("</a>");
}
