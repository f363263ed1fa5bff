/*
 * Converts text between UTF-16 and UTF-8 and handles byte strings whose encoding is uncertain.
 * DecodeUtf8Strict does the decoding for the others, which differ in what they do when it rejects
 * the input: DecodeUtf8OrBytes widens the bytes one by one, Utf8ToWide turns to the local code
 * page. In the other direction EncodeUtf8 feeds WideToUtf8 and, through it, the percent escaping
 * for links.
 */
#include "core/text/Utf8Conversion.h"

#include "platform/CodePage.h"

namespace
{
bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}
} // namespace

ptrdiff_t DecodeUtf8Strict(char16_t* out, size_t outCapacity, const unsigned char* bytes, size_t count)
{
    size_t in = 0;
    size_t written = 0;
    // A full output buffer also ends the loop: the result is then the count written so far, not
    // -1, and the bytes that follow stay unchecked.
    while (in < count && written < outCapacity)
    {
        const unsigned char lead = bytes[in];
        if (lead < 0x80)
        {
            out[written++] = lead;
            ++in;
            continue;
        }
        size_t length = 0;
        char32_t cp = 0;
        // Smallest code point that needs this sequence length. It exposes overlong forms: E0 80 80
        // decodes to 0, which is below 0x800.
        char32_t minimum = 0;
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            length = 2;
            cp = lead & 0x1F;
            minimum = 0x80;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            cp = lead & 0x0F;
            minimum = 0x800;
        }
        else if (lead >= 0xF0 && lead <= 0xF7)
        {
            length = 4;
            cp = lead & 0x07;
            minimum = 0x10000;
        }
        else
            return -1; // continuation byte as lead, C0/C1 overlong, or a sequence longer than four bytes
        if (count - in < length)
            return -1;
        for (size_t i = 1; i < length; ++i)
        {
            if (!IsContinuation(bytes[in + i]))
                return -1;
            cp = cp << 6 | (bytes[in + i] & 0x3F);
        }
        if (cp < minimum || cp > 0x10FFFF)
            return -1;
        if (cp > 0xFFFF)
        {
            // A surrogate pair is written whole or not at all.
            if (outCapacity - written < 2)
                break;
            // U+1F600 becomes D83D DE00: 0xF600 >> 10 is 0x3D, and the low ten bits are 0x200.
            out[written++] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            out[written++] = char16_t(0xDC00 + (cp & 0x3FF));
        }
        else
            out[written++] = char16_t(cp);
        in += length;
    }
    return ptrdiff_t(written);
}

ptrdiff_t DecodeUtf8OrBytes(char16_t* out, size_t outCapacity, const unsigned char* bytes, size_t count)
{
    const ptrdiff_t decoded = DecodeUtf8Strict(out, outCapacity, bytes, count);
    if (decoded >= 0)
        return decoded;
    // The failed attempt may have left units in out, so the fallback starts again from the first
    // byte and overwrites them.
    size_t written = 0;
    while (written < count && written < outCapacity && bytes[written] != 0)
    {
        out[written] = bytes[written];
        ++written;
    }
    return ptrdiff_t(written);
}

size_t EncodeUtf8(const char16_t* units, size_t count, unsigned char* out)
{
    size_t written = 0;
    for (size_t i = 0; i < count; ++i)
    {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp < 0xE000)
        {
            // The increment consumes the low surrogate, so a pair counts once: D83D DE00 gives
            // 0x10000 + 0xF400 + 0x200, which is U+1F600.
            if (cp < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
            else
                cp = 0xFFFD;
        }
        if (cp < 0x80)
            out[written++] = static_cast<unsigned char>(cp);
        else if (cp < 0x800)
        {
            out[written++] = static_cast<unsigned char>(0xC0 | cp >> 6);
            out[written++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        }
        else if (cp < 0x10000)
        {
            out[written++] = static_cast<unsigned char>(0xE0 | cp >> 12);
            out[written++] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
            out[written++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        }
        else
        {
            out[written++] = static_cast<unsigned char>(0xF0 | cp >> 18);
            out[written++] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
            out[written++] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
            out[written++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        }
    }
    return written;
}

QByteArray WideToUtf8(const QString& text)
{
    // One unit needs at most three bytes; a surrogate pair takes four for two units, so this size
    // is enough for any text.
    QByteArray result(text.size() * 3, Qt::Uninitialized);
    const size_t written = EncodeUtf8(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()),
                                      reinterpret_cast<unsigned char*>(result.data()));
    result.truncate(qsizetype(written));
    return result;
}

QString Utf8ToWide(const QByteArray& bytes)
{
    // UTF-8 never yields more units than it has bytes, so a buffer of this size cannot cut the
    // result short.
    QString result(bytes.size(), Qt::Uninitialized);
    const ptrdiff_t decoded =
        DecodeUtf8Strict(reinterpret_cast<char16_t*>(result.data()), size_t(bytes.size()),
                         reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
    if (decoded <= 0)
        return CCodePage::ToWide(bytes);
    result.truncate(decoded);
    return result;
}

QString DecodeUtf8InWideString(const QString& text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        // A character above 255 cannot be a byte, so the text is already proper and goes back
        // whole. Otherwise U+00C3 U+00A9 becomes the bytes C3 A9 and then U+00E9.
        if (text[i].unicode() >= 256)
            return text;
        bytes[i] = char(text[i].unicode());
    }
    return Utf8ToWide(bytes);
}

QString EscapeNonAsciiUtf8(const QString& text)
{
    static const char HEX[] = "0123456789ABCDEF";
    const QByteArray utf8 = WideToUtf8(text);
    QString result;
    result.reserve(utf8.size());
    for (char c : utf8)
    {
        const auto byte = static_cast<unsigned char>(c);
        // A percent sign or space in the text stays as it is, while U+00E9 becomes "%C3%A9". The
        // unsigned copy matters, as a signed char of 128 and above would compare as negative.
        if (byte < 127)
            result += QLatin1Char(c);
        else
        {
            result += QLatin1Char('%');
            result += QLatin1Char(HEX[byte >> 4]);
            result += QLatin1Char(HEX[byte & 0x0F]);
        }
    }
    return result;
}

bool HasNoQuestionMark(const QString& text)
{
    return !text.contains(QLatin1Char('?'));
}
