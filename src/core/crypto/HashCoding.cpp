/*
 * Converts between raw bytes and hex or Base32 text. Each hex decoder checks the text length and
 * then runs the same pair loop, differing only in how a character is fetched. Base32 goes through
 * a small bit buffer in both directions, filled at the low end and drained from the top. The
 * decoders validate the whole text before they touch the caller's output.
 */
#include "core/crypto/HashCoding.h"

#include <cstring>

namespace
{
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
constexpr char BASE32_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

// Decodes `count` hex digit pairs read through `at`; writes only when every pair is valid.
template <typename CharAt> bool DecodeHexPairs(uint8_t* output, size_t byteCount, CharAt at)
{
    // Pairs are collected here first, so a bad digit near the end leaves output unchanged. The
    // callers ask for at most 16 bytes.
    uint8_t decoded[32];
    for (size_t i = 0; i < byteCount; ++i)
    {
        const int high = HexValue(at(2 * i));
        const int low = HexValue(at(2 * i + 1));
        if (high < 0 || low < 0)
            return false;
        // The digits '3' and 'f' give 3 << 4 | 15 = 0x3F.
        decoded[i] = static_cast<uint8_t>(high << 4 | low);
    }
    std::memcpy(output, decoded, byteCount);
    return true;
}

int Base32Value(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a';
    if (c >= u'2' && c <= u'7')
        return c - u'2' + 26;
    return -1;
}
} // namespace

QByteArray HashToHex8(const uint8_t* hash16)
{
    QByteArray text(32, '\0');
    for (int i = 0; i < 16; ++i)
    {
        text[2 * i] = HEX_DIGITS[hash16[i] >> 4];
        text[2 * i + 1] = HEX_DIGITS[hash16[i] & 0x0F];
    }
    return text;
}

QString HashToHexString(const uint8_t* hash16)
{
    return QString::fromLatin1(HashToHex8(hash16));
}

QString BytesToHexString(const uint8_t* bytes, size_t count)
{
    QString text;
    text.reserve(static_cast<qsizetype>(count * 2));
    for (size_t i = 0; i < count; ++i)
    {
        text += QLatin1Char(HEX_DIGITS[bytes[i] >> 4]);
        text += QLatin1Char(HEX_DIGITS[bytes[i] & 0x0F]);
    }
    return text;
}

bool IsHexDigit(QChar c)
{
    return HexValue(c.unicode()) >= 0;
}

bool DecodeHashFromHex(const QString& text, uint8_t* hash16)
{
    if (text.size() != 32)
        return false;
    // The length test has to come first, because the pair loop reads 32 characters without
    // checking bounds.
    return DecodeHexPairs(hash16, 16, [&text](size_t i) { return text[static_cast<qsizetype>(i)].unicode(); });
}

bool DecodeHashFromHex8(const QByteArray& text, uint8_t* hash16)
{
    if (text.size() < 32)
        return false;
    return DecodeHexPairs(hash16, 16, [&text](size_t i) { return char16_t(uint8_t(text[static_cast<qsizetype>(i)])); });
}

bool DecodeHexToBytes(uint8_t* output, const QString& digits)
{
    // A length of 33 passes the first test but is odd, so 32 digits is the real maximum. Empty
    // text succeeds and writes nothing.
    if (digits.size() > 33 || digits.size() % 2 != 0)
        return false;
    return DecodeHexPairs(output, static_cast<size_t>(digits.size() / 2),
                          [&digits](size_t i) { return digits[static_cast<qsizetype>(i)].unicode(); });
}

QString EncodeBase32Hash20(const uint8_t* hash20)
{
    QString text;
    text.reserve(32);
    uint32_t buffer = 0;
    int bits = 0;
    for (int i = 0; i < 20; ++i)
    {
        buffer = buffer << 8 | hash20[i];
        bits += 8;
        // At most 4 bits are left from the previous byte, so each byte yields one or two
        // characters. The 160 bits split into exactly 32 groups of 5, so nothing remains after the
        // loop.
        while (bits >= 5)
        {
            bits -= 5;
            text += QLatin1Char(BASE32_ALPHABET[(buffer >> bits) & 0x1F]);
        }
    }
    return text;
}

size_t DecodeBase32(uint8_t* output, const QString& text, size_t outputSize)
{
    const size_t length = static_cast<size_t>(text.size());
    // A started byte counts as a whole one: 32 characters carry 160 bits and give 20, while 26
    // carry 130 bits and give 16 + 1 = 17.
    const size_t decodedSize = length * 5 / 8 + (length % 8 != 0 ? 1 : 0);
    if (output == nullptr || outputSize == 0)
        return decodedSize;
    if (outputSize < decodedSize)
        return 0;
    for (QChar c : text)
    {
        if (Base32Value(c.unicode()) < 0)
            return 0;
    }
    std::memset(output, 0, decodedSize);
    uint32_t buffer = 0;
    int bits = 0;
    size_t written = 0;
    for (QChar c : text)
    {
        // Fewer than 8 bits are waiting when 5 more arrive, so the 16 kept bits hold everything
        // still needed.
        buffer = (buffer << 5 | static_cast<uint32_t>(Base32Value(c.unicode()))) & 0xFFFF;
        bits += 5;
        if (bits >= 8)
        {
            bits -= 8;
            output[written++] = static_cast<uint8_t>(buffer >> bits);
        }
    }
    // Leftover bits of an incomplete quantum go into the last, partial byte, high bits first.
    if (bits > 0 && written < decodedSize)
        output[written] = static_cast<uint8_t>(buffer << (8 - bits));
    return decodedSize;
}

// A shorter text also succeeds and fills fewer bytes, so a caller that needs a full hash has to
// compare the result with 20.
size_t DecodeBase32Hash20(uint8_t* hash20, const QString& text)
{
    return DecodeBase32(hash20, text, 20);
}
