#include "core/io/FileDataIO.h"

#include "core/io/FileException.h"
#include "core/io/LittleEndian.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
template <typename T> T ReadLittleEndian(CFileDataIO& file)
{
    unsigned char bytes[sizeof(T)];
    file.Read(bytes, sizeof bytes);
    return LoadLittleEndian<T>(bytes);
}

template <typename T> void WriteLittleEndian(CFileDataIO& file, T value)
{
    unsigned char bytes[sizeof(T)];
    StoreLittleEndian(value, bytes);
    file.Write(bytes, sizeof bytes);
}

// Cuts a text to at most limit bytes; a UTF-8 text is cut before a whole sequence.
size_t CutToLimit(const unsigned char* bytes, size_t count, size_t limit, bool utf8)
{
    if (count <= limit)
        return count;
    size_t cut = limit;
    while (utf8 && cut > 0 && (bytes[cut] & 0xC0) == 0x80)
        --cut;
    return cut;
}

bool StartsWithBom(const unsigned char* bytes, size_t count)
{
    return count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
}
} // namespace

QString DecodeStoredString(const unsigned char* bytes, size_t count, bool optUtf8)
{
    QString result(qsizetype(count), Qt::Uninitialized);
    auto* out = reinterpret_cast<char16_t*>(result.data());
    if (count > 2 && StartsWithBom(bytes, count))
    {
        result.truncate(DecodeUtf8OrBytes(out, count, bytes + 3, count - 3));
        return result;
    }
    if (optUtf8)
    {
        const ptrdiff_t decoded = DecodeUtf8Strict(out, count, bytes, count);
        if (decoded >= 0)
        {
            result.truncate(decoded);
            return result;
        }
    }
    return CCodePage::ToWide(reinterpret_cast<const char*>(bytes), count);
}

void CFileDataIO::ThrowEndOfFile() const
{
    throw CFileException(CFileException::endOfFile, 0, GetFilePath());
}

uint8_t CFileDataIO::ReadUInt8()
{
    return ReadLittleEndian<uint8_t>(*this);
}

uint16_t CFileDataIO::ReadUInt16()
{
    return ReadLittleEndian<uint16_t>(*this);
}

uint32_t CFileDataIO::ReadUInt32()
{
    return ReadLittleEndian<uint32_t>(*this);
}

uint64_t CFileDataIO::ReadUInt64()
{
    return ReadLittleEndian<uint64_t>(*this);
}

void CFileDataIO::ReadUInt128(Kademlia::CKadUInt128& value)
{
    unsigned char bytes[16];
    Read(bytes, sizeof bytes);
    LoadUInt128(bytes, value);
}

void CFileDataIO::ReadHash16(unsigned char* hash)
{
    Read(hash, 16);
}

template <typename Decode> QString CFileDataIO::ReadAndDecode(size_t byteCount, Decode&& decode)
{
    unsigned char stackBuffer[1024];
    std::unique_ptr<unsigned char[]> heap;
    unsigned char* bytes = stackBuffer;
    if (byteCount > sizeof stackBuffer)
    {
        // Refuse an impossible count before allocating for it.
        if (byteCount > GetLength() - std::min(GetLength(), GetPosition()))
            ThrowEndOfFile();
        heap = std::make_unique<unsigned char[]>(byteCount);
        bytes = heap.get();
    }
    Read(bytes, byteCount);
    return decode(bytes, byteCount);
}

QString CFileDataIO::ReadString(bool optUtf8, size_t byteCount)
{
    return ReadAndDecode(byteCount, [optUtf8](const unsigned char* bytes, size_t count)
                         { return DecodeStoredString(bytes, count, optUtf8); });
}

QString CFileDataIO::ReadString(bool optUtf8)
{
    return ReadString(optUtf8, ReadUInt16());
}

QString CFileDataIO::ReadStringUTF8()
{
    return ReadAndDecode(ReadUInt16(),
                         [](const unsigned char* bytes, size_t count)
                         {
                             QString result(qsizetype(count), Qt::Uninitialized);
                             result.truncate(
                                 DecodeUtf8OrBytes(reinterpret_cast<char16_t*>(result.data()), count, bytes, count));
                             return result;
                         });
}

void CFileDataIO::WriteUInt8(uint8_t value)
{
    Write(&value, 1);
}

void CFileDataIO::WriteUInt16(uint16_t value)
{
    WriteLittleEndian(*this, value);
}

void CFileDataIO::WriteUInt32(uint32_t value)
{
    WriteLittleEndian(*this, value);
}

void CFileDataIO::WriteUInt64(uint64_t value)
{
    WriteLittleEndian(*this, value);
}

void CFileDataIO::WriteUInt128(const Kademlia::CKadUInt128& value)
{
    unsigned char bytes[16];
    StoreUInt128(value, bytes);
    Write(bytes, sizeof bytes);
}

void CFileDataIO::WriteHash16(const unsigned char* hash)
{
    Write(hash, 16);
}

void CFileDataIO::WriteShortBytes(const unsigned char* bytes, size_t count, bool utf8)
{
    const size_t written = CutToLimit(bytes, count, MAX_SHORT_STRING, utf8);
    WriteUInt16(uint16_t(written));
    Write(bytes, written);
}

void CFileDataIO::WriteString(const char* text)
{
    WriteShortBytes(reinterpret_cast<const unsigned char*>(text), std::strlen(text), false);
}

void CFileDataIO::WriteString(const QString& text, StringEncoding encoding)
{
    WithEncodedString(text, encoding,
                      [this, encoding](const unsigned char* bytes, size_t count) {
                          WriteShortBytes(bytes, count, encoding == StrEncodingRawUtf8 || StartsWithBom(bytes, count));
                      });
}

void CFileDataIO::WriteLongString(const char* text)
{
    const size_t count = std::strlen(text);
    WriteUInt32(uint32_t(count));
    Write(text, count);
}

void CFileDataIO::WriteLongString(const QString& text, StringEncoding encoding)
{
    WithEncodedString(text, encoding,
                      [this](const unsigned char* bytes, size_t count)
                      {
                          WriteUInt32(uint32_t(count));
                          Write(bytes, count);
                      });
}
