#pragma once

#include "kademlia/utils/KadTag.h"
#include "core/crypto/KadUInt128.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace Kademlia
{
// Typed little-endian reads and writes of the Kademlia packets and store files, built on three primitives. A read
// past the end throws CIOException and consumes nothing of the field it failed on.
class CDataIO
{
public:
    virtual ~CDataIO() = default;

    virtual void ReadArray(void* buffer, uint32_t length) = 0;
    virtual void WriteArray(const void* buffer, uint32_t length) = 0;
    virtual uint32_t GetAvailable() const = 0;

    uint8_t ReadUInt8();
    uint16_t ReadUInt16();
    uint32_t ReadUInt32();
    uint64_t ReadUInt64();
    float ReadFloat();
    CKadUInt128 ReadUInt128();
    void ReadHash(uint8_t* value);
    // The bytes of a short binary value, their count in size; the caller owns them.
    std::unique_ptr<uint8_t[]> ReadBsob(uint8_t* size);
    // Strict: bytes that are not strict UTF-8 are read in the local code page; otherwise one character a byte.
    QString ReadStringUTF8(bool strict);
    // One tag; a type outside the tag table throws the text of the error.
    std::unique_ptr<CKadTag> readTag(bool strict = false);
    // A count and that many tags, their strings read strictly.
    void ReadTagList(TagList& tags);

    void WriteUInt8(uint8_t value);
    void WriteUInt16(uint16_t value);
    void WriteUInt32(uint32_t value);
    void WriteUInt64(uint64_t value);
    void WriteFloat(float value);
    void WriteUInt128(const CKadUInt128& value);
    void WriteHash(const uint8_t* value);
    void WriteBsob(const uint8_t* value, uint8_t size);
    // UTF-8 with a 16-bit byte count; a longer text is cut before the sequence that does not fit.
    void WriteString(const QString& text);
    void writeTag(const CKadTag& tag);
    // At most 255 tags fit the count; the rest are not written.
    void WriteTagList(const TagList& tags);

protected:
    CDataIO() = default;

private:
    void WriteTagValue(const CKadTag& tag, uint8_t wireType);
};
} // namespace Kademlia
