#pragma once

#include "core/io/StringEncoding.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace Kademlia
{
class CKadUInt128;
}

// Typed little-endian reads and writes over a byte stream. A read past the end throws CFileException (end of
// file), so a parser reads field after field and catches once around the whole record.
class CFileDataIO
{
public:
    enum SeekOrigin
    {
        begin = 0,
        current = 1,
        end = 2,
    };

    // The 16-bit string forms cannot carry more; longer texts are cut so that the length always matches the bytes.
    static constexpr size_t MAX_SHORT_STRING = 0xFFFF;

    virtual ~CFileDataIO() = default;

    virtual size_t Read(void* buffer, size_t count) = 0;
    virtual void Write(const void* buffer, size_t count) = 0;
    virtual uint64_t Seek(int64_t offset, SeekOrigin origin) = 0;
    virtual uint64_t GetPosition() const = 0;
    virtual uint64_t GetLength() const = 0;

    virtual uint8_t ReadUInt8();
    virtual uint16_t ReadUInt16();
    virtual uint32_t ReadUInt32();
    virtual uint64_t ReadUInt64();
    virtual void ReadUInt128(Kademlia::CKadUInt128& value);
    virtual void ReadHash16(unsigned char* hash);
    virtual QString ReadString(bool optUtf8, size_t byteCount);
    virtual QString ReadString(bool optUtf8 = false);
    virtual QString ReadStringUTF8();

    virtual void WriteUInt8(uint8_t value);
    virtual void WriteUInt16(uint16_t value);
    virtual void WriteUInt32(uint32_t value);
    virtual void WriteUInt64(uint64_t value);
    virtual void WriteUInt128(const Kademlia::CKadUInt128& value);
    virtual void WriteHash16(const unsigned char* hash);
    virtual void WriteString(const char* text);
    virtual void WriteString(const QString& text, StringEncoding encoding = StrEncodingLocal);
    virtual void WriteLongString(const char* text);
    virtual void WriteLongString(const QString& text, StringEncoding encoding = StrEncodingLocal);

    // The name carried by CFileException; empty for memory files.
    virtual QString GetFilePath() const { return {}; }

protected:
    CFileDataIO() = default;
    [[noreturn]] void ThrowEndOfFile() const;

private:
    template <typename Decode> QString ReadAndDecode(size_t byteCount, Decode&& decode);
    void WriteShortBytes(const unsigned char* bytes, size_t count, bool utf8);
};

// Decodes the bytes of a stored string: a leading byte-order mark means UTF-8 (falling back to one character per
// byte); otherwise UTF-8 when optUtf8 is set and the bytes are strict UTF-8, else the local code page.
QString DecodeStoredString(const unsigned char* bytes, size_t count, bool optUtf8);
