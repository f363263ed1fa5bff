/*
 * Builds the typed fields of the Kademlia format on the ReadArray, WriteArray and GetAvailable of
 * a derived class, so packets in memory and files on disk share one encoding. Variable-length
 * fields carry their count in front, and it is checked against what is left before memory is
 * allocated. Tags combine these fields: readTag picks the tag class by the type byte, writeTag
 * picks the type byte and lets WriteTagValue write the matching value. Nothing is rolled back:
 * when a later field fails, earlier ones stay consumed or written.
 */
#include "kademlia/utils/DataIO.h"

#include "core/io/LittleEndian.h"
#include "core/io/SafeMemFile.h"
#include "core/log/Log.h"
#include "core/text/Utf8Conversion.h"
#include "kademlia/utils/IOException.h"
#include "kademlia/utils/KadTagBsob.h"
#include "kademlia/utils/KadTagFloat.h"
#include "kademlia/utils/KadTagHash.h"
#include "kademlia/utils/KadTagInt.h"
#include "kademlia/utils/KadTagStr.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <bit>

namespace Kademlia
{
namespace
{
// Goes through a byte array so that the result does not depend on the host's byte order: the bytes
// 34 12 give 0x1234 everywhere.
template <typename T> T ReadLittleEndian(CDataIO& io)
{
    uint8_t bytes[sizeof(T)];
    io.ReadArray(bytes, sizeof bytes);
    return LoadLittleEndian<T>(bytes);
}

template <typename T> void WriteLittleEndian(CDataIO& io, T value)
{
    uint8_t bytes[sizeof(T)];
    StoreLittleEndian(value, bytes);
    io.WriteArray(bytes, sizeof bytes);
}

// Reads count bytes at once, refusing a count beyond what is left before allocating for it.
std::unique_ptr<uint8_t[]> ReadBytes(CDataIO& io, uint32_t count)
{
    if (io.GetAvailable() < count)
        throw CIOException(CIOException::ERR_END_OF_BUFFER);
    auto bytes = std::make_unique<uint8_t[]>(count > 0 ? count : 1);
    io.ReadArray(bytes.get(), count);
    return bytes;
}

// The narrowest type that holds the value without loss: 255 takes 8 bits, 256 takes 16, 65536
// takes 32 and 4294967296 takes 64.
uint8_t SmallestIntegerType(uint64_t value)
{
    if (value <= 0xFF)
        return TagTypeUInt8;
    if (value <= 0xFFFF)
        return TagTypeUInt16;
    if (value <= 0xFFFFFFFF)
        return TagTypeUInt32;
    return TagTypeUInt64;
}
} // namespace

uint8_t CDataIO::ReadUInt8()
{
    return ReadLittleEndian<uint8_t>(*this);
}

uint16_t CDataIO::ReadUInt16()
{
    return ReadLittleEndian<uint16_t>(*this);
}

uint32_t CDataIO::ReadUInt32()
{
    return ReadLittleEndian<uint32_t>(*this);
}

uint64_t CDataIO::ReadUInt64()
{
    return ReadLittleEndian<uint64_t>(*this);
}

float CDataIO::ReadFloat()
{
    // The float's bits travel as a 32-bit integer, which gives them the same byte order and keeps
    // them unchanged.
    return std::bit_cast<float>(ReadUInt32());
}

CKadUInt128 CDataIO::ReadUInt128()
{
    uint8_t bytes[16];
    ReadArray(bytes, sizeof bytes);
    CKadUInt128 value;
    LoadUInt128(bytes, value);
    return value;
}

void CDataIO::ReadHash(uint8_t* value)
{
    ReadArray(value, 16);
}

std::unique_ptr<uint8_t[]> CDataIO::ReadBsob(uint8_t* size)
{
    const uint8_t count = ReadUInt8();
    // *size is set only after this succeeds, so a throw leaves the caller's value untouched.
    auto bytes = ReadBytes(*this, count);
    *size = count;
    return bytes;
}

QString CDataIO::ReadStringUTF8(bool strict)
{
    const uint16_t count = ReadUInt16();
    const auto bytes = ReadBytes(*this, count);
    // Every UTF-8 sequence gives at most as many UTF-16 units as it has bytes, and so does every fallback.
    QString text(qsizetype(count), Qt::Uninitialized);
    // QChar is one 16-bit unit, so the decoders can write straight into the string's own storage.
    auto* out = reinterpret_cast<char16_t*>(text.data());
    if (!strict)
    {
        // The string was made one unit per byte; the decoder returns how many it filled. The bytes
        // C3 A9 start with 2 units and end as the single character é.
        text.truncate(DecodeUtf8OrBytes(out, count, bytes.get(), count));
        return text;
    }
    // A negative result means the bytes are not strict UTF-8; the partly filled text is then given
    // up and the raw bytes are converted again from the start.
    const ptrdiff_t decoded = DecodeUtf8Strict(out, count, bytes.get(), count);
    if (decoded >= 0)
    {
        text.truncate(decoded);
        return text;
    }
    return CCodePage::ToWide(reinterpret_cast<const char*>(bytes.get()), count);
}

// On the wire a tag is a type byte, a 16-bit name length, the name and then the value. Type,
// length and name are declared outside the try so that the handler can log how far reading got;
// what was not reached shows as 0.
std::unique_ptr<CKadTag> CDataIO::readTag(bool strict)
{
    uint8_t type = 0;
    uint16_t nameLength = 0;
    QByteArray name;
    try
    {
        type = ReadUInt8();
        nameLength = ReadUInt16();
        const auto nameBytes = ReadBytes(*this, nameLength);
        name = QByteArray(reinterpret_cast<const char*>(nameBytes.get()), nameLength);
        switch (type)
        {
        case TagTypeHash16:
        {
            uint8_t hash[16];
            ReadHash(hash);
            return std::make_unique<CKadTagHash>(name, hash);
        }
        case TagTypeString:
            return std::make_unique<CKadTagStr>(name, ReadStringUTF8(strict));
        case TagTypeUInt32:
            return std::make_unique<CKadTagUInt32>(name, ReadUInt32());
        case TagTypeFloat32:
            return std::make_unique<CKadTagFloat>(name, ReadFloat());
        case TagTypeUInt16:
            return std::make_unique<CKadTagUInt16>(name, ReadUInt16());
        case TagTypeUInt8:
            return std::make_unique<CKadTagUInt8>(name, ReadUInt8());
        case TagTypeBsob:
        {
            uint8_t size = 0;
            const auto bytes = ReadBsob(&size);
            return std::make_unique<CKadTagBsob>(name, bytes.get(), size);
        }
        case TagTypeUInt64:
            return std::make_unique<CKadTagUInt64>(name, ReadUInt64());
        default:
            // The value's length follows from its type, so an unknown type cannot be skipped and
            // the rest of the data is lost with it. What is thrown is a QString: a handler for
            // CIOException alone does not catch it.
            throw QStringLiteral("Unsupported Kad tag type 0x%1").arg(type, 2, 16, QLatin1Char('0'));
        }
    }
    catch (...)
    {
        WriteDebugLogError("Invalid Kad tag; type=0x%02x  lenName=%u  name=0x%02x", type, nameLength,
                           name.isEmpty() ? 0u : unsigned(uint8_t(name.at(0))));
        // Rethrows the same exception object, so callers can still tell a short read from an
        // unsupported type.
        throw;
    }
}

// Appends to tags without clearing it. If a tag fails, the ones read before it remain in the list.
void CDataIO::ReadTagList(TagList& tags)
{
    const uint8_t count = ReadUInt8();
    for (uint8_t i = 0; i < count; ++i)
        tags.push_back(readTag(true));
}

void CDataIO::WriteUInt8(uint8_t value)
{
    WriteArray(&value, 1);
}

void CDataIO::WriteUInt16(uint16_t value)
{
    WriteLittleEndian(*this, value);
}

void CDataIO::WriteUInt32(uint32_t value)
{
    WriteLittleEndian(*this, value);
}

void CDataIO::WriteUInt64(uint64_t value)
{
    WriteLittleEndian(*this, value);
}

void CDataIO::WriteFloat(float value)
{
    WriteUInt32(std::bit_cast<uint32_t>(value));
}

void CDataIO::WriteUInt128(const CKadUInt128& value)
{
    uint8_t bytes[16];
    StoreUInt128(value, bytes);
    WriteArray(bytes, sizeof bytes);
}

void CDataIO::WriteHash(const uint8_t* value)
{
    WriteArray(value, 16);
}

void CDataIO::WriteBsob(const uint8_t* value, uint8_t size)
{
    WriteUInt8(size);
    WriteArray(value, size);
}

void CDataIO::WriteString(const QString& text)
{
    // The eD2k writer already knows how to count and cut a UTF-8 text for a 16-bit length.
    CSafeMemFile encoded;
    encoded.WriteString(text, StrEncodingRawUtf8);
    // The encoded buffer already starts with the 16-bit count, so it is copied whole and no length
    // is written here.
    WriteArray(encoded.GetBuffer(), uint32_t(encoded.GetLength()));
}

// wireType can differ from tag.type, since writeTag replaces TagTypeUInt by a sized type. The
// narrowing casts lose nothing in that case, because the type was chosen to fit the value.
void CDataIO::WriteTagValue(const CKadTag& tag, uint8_t wireType)
{
    switch (wireType)
    {
    case TagTypeHash16:
        WriteHash(tag.GetHash());
        break;
    case TagTypeString:
        WriteString(tag.GetStr());
        break;
    case TagTypeUInt32:
        WriteUInt32(uint32_t(tag.GetInt()));
        break;
    case TagTypeFloat32:
        WriteFloat(tag.GetFloat());
        break;
    case TagTypeUInt16:
        WriteUInt16(uint16_t(tag.GetInt()));
        break;
    case TagTypeUInt8:
        WriteUInt8(uint8_t(tag.GetInt()));
        break;
    case TagTypeBsob:
        WriteBsob(tag.GetBsob(), tag.GetBsobSize());
        break;
    case TagTypeUInt64:
        WriteUInt64(tag.GetInt());
        break;
    default:
        break;
    }
}

void CDataIO::writeTag(const CKadTag& tag)
{
    try
    {
        // TagTypeUInt leaves the width open and has no case in readTag, so it must be resolved
        // before writing: a value of 300 goes out as TagTypeUInt16 with two bytes.
        const uint8_t wireType = tag.type == TagTypeUInt ? SmallestIntegerType(tag.GetInt()) : tag.type;
        WriteUInt8(wireType);
        WriteUInt16(uint16_t(tag.name.size()));
        WriteArray(tag.name.constData(), uint32_t(tag.name.size()));
        WriteTagValue(tag, wireType);
    }
    catch (const CIOException& error)
    {
        WriteDebugLogError("Exception in CDataIO:writeTag (IO Error(%i))", error.cause);
        // Logged and passed on. The bytes written before the failure stay in the output, so the
        // caller must not treat it as complete.
        throw;
    }
    catch (...)
    {
        WriteDebugLogError("Exception in CDataIO:writeTag");
        throw;
    }
}

void CDataIO::WriteTagList(const TagList& tags)
{
    // The capped number is both written and used for the loop, so the count matches the tags that
    // follow: of 300 tags, the first 255 go out. The 8-bit index stops at 255 without wrapping.
    const uint8_t count = uint8_t(std::min<size_t>(tags.size(), 0xFF));
    WriteUInt8(count);
    for (uint8_t i = 0; i < count; ++i)
        writeTag(*tags[i]);
}
} // namespace Kademlia
