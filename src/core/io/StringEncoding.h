#pragma once

#include "core/text/Utf8Conversion.h"
#include "platform/CodePage.h"

#include <QString>

#include <cstddef>
#include <cstring>
#include <memory>

enum StringEncoding : int
{
    StrEncodingLocal = 0,
    StrEncodingOptionalUtf8 = 1,
    StrEncodingRawUtf8 = 2,
};

// Byte storage for an encoded text: inline for short texts, one heap block only when the inline space can be too
// small, so that writing names and short strings never allocates.
template <size_t INLINE_SIZE> class InlineByteBuffer
{
public:
    InlineByteBuffer(const InlineByteBuffer&) = delete;
    InlineByteBuffer& operator=(const InlineByteBuffer&) = delete;

    const unsigned char* Data() const { return data; }
    size_t Size() const { return count; }

protected:
    InlineByteBuffer() = default;

    unsigned char* Reserve(size_t capacity)
    {
        if (capacity > INLINE_SIZE)
        {
            heap = std::make_unique<unsigned char[]>(capacity);
            data = heap.get();
        }
        return data;
    }

    size_t count = 0;
    unsigned char* data = inlineBytes;

private:
    unsigned char inlineBytes[INLINE_SIZE];
    std::unique_ptr<unsigned char[]> heap;
};

// The UTF-8 form of a text, without byte-order mark.
class Utf8Buffer final : public InlineByteBuffer<1024>
{
public:
    explicit Utf8Buffer(const QString& text)
    {
        const size_t units = size_t(text.size());
        unsigned char* out = Reserve(4 * units > 1020 ? 4 * units : 1024);
        count = EncodeUtf8(reinterpret_cast<const char16_t*>(text.utf16()), units, out);
    }
};

// The byte-order mark EF BB BF followed by the UTF-8 form of a text.
class Utf8BomBuffer final : public InlineByteBuffer<1024>
{
public:
    explicit Utf8BomBuffer(const QString& text)
    {
        const size_t units = size_t(text.size());
        unsigned char* out = Reserve(4 * units > 1020 ? 4 * units + 3 : 1024);
        out[0] = 0xEF;
        out[1] = 0xBB;
        out[2] = 0xBF;
        count = 3 + EncodeUtf8(reinterpret_cast<const char16_t*>(text.utf16()), units, out + 3);
    }
};

// A text in the local code page.
class LocalCodePageBuffer final : public InlineByteBuffer<512>
{
public:
    explicit LocalCodePageBuffer(const QString& text)
    {
        const size_t units = size_t(text.size());
        size_t capacity = 2 * units > 510 ? 2 * units : 512;
        count = CCodePage::FromWide(text, reinterpret_cast<char*>(Reserve(capacity)), capacity);
        if (count > capacity) // a code page with more than two bytes per character
            count = CCodePage::FromWide(text, reinterpret_cast<char*>(Reserve(count)), count);
    }
};

inline bool HasNonAscii(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() >= 128)
            return true;
    return false;
}

// Calls use(bytes, count) with the text encoded as the encoding asks; unknown encodings are treated as local.
template <typename Use> decltype(auto) WithEncodedString(const QString& text, StringEncoding encoding, Use&& use)
{
    if (encoding == StrEncodingRawUtf8)
    {
        const Utf8Buffer buffer(text);
        return use(buffer.Data(), buffer.Size());
    }
    if (encoding == StrEncodingOptionalUtf8 && HasNonAscii(text))
    {
        const Utf8BomBuffer buffer(text);
        return use(buffer.Data(), buffer.Size());
    }
    const LocalCodePageBuffer buffer(text);
    return use(buffer.Data(), buffer.Size());
}
