/*
 * Turns typed name-value pairs into bytes and back. Reading folds the wire's many types into fewer
 * in memory: 8-bit and 16-bit integers become TagTypeUInt32, and the sixteen short-string types
 * become TagTypeString. The compact writer goes the other way and picks a small type from the
 * value at hand. The factories set the type together with the matching kind of value, while the
 * getters ask the variant and not the type, so a mismatch gives an empty result instead of an
 * exception. Both writers put the name first through WriteName, in the layouts that CTagFromFile
 * recognises.
 */
#include "core/io/Tag.h"

#include "core/io/FileDataIO.h"
#include "core/io/FileException.h"
#include "core/text/Printf.h"

#include <algorithm>
#include <cstring>

namespace
{
// A position beyond the end gives 0 instead of wrapping to a huge count: length 10 and position 12
// give 10 - min(10, 12) = 0.
uint64_t Remaining(const CFileDataIO& data)
{
    const uint64_t length = data.GetLength();
    return length - std::min(length, data.GetPosition());
}

// Checks before it moves, so a source that is too short throws with its position unchanged.
void Skip(CFileDataIO& data, uint64_t count)
{
    if (count > Remaining(data))
        throw CFileException(CFileException::endOfFile, 0, data.GetFilePath());
    data.Seek(int64_t(count), CFileDataIO::current);
}

float FloatFromBits(uint32_t bits)
{
    float result = 0;
    // Copied as bytes because reading a uint32_t through a float pointer breaks the aliasing
    // rules; 0x3F800000 becomes 1.0f.
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

uint32_t BitsFromFloat(float number)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &number, sizeof bits);
    return bits;
}
} // namespace

// The name id stays 0 for a tag with a text name; hasName is what tells the two kinds apart. The
// text must not be null, since a std::string is built from it.
CTag::CTag(uint8_t tagType, const char* text) : type(tagType), hasName(true), name(text) {}

CTag CTag::CTagString(uint8_t nameId, const QString& text)
{
    CTag tag(TagTypeString, nameId);
    tag.value = text;
    return tag;
}

CTag CTag::CTagStringByName(const char* name, const QString& text)
{
    CTag tag(TagTypeString, name);
    tag.value = text;
    return tag;
}

// Copies 16 bytes, so the caller's buffer must hold that many and may go away afterwards.
CTag CTag::CTagHash(uint8_t nameId, const unsigned char* hash)
{
    CTag tag(TagTypeHash16, nameId);
    Hash copy;
    std::memcpy(copy.data(), hash, copy.size());
    tag.value = copy;
    return tag;
}

CTag CTag::CTagBlob(uint8_t nameId, uint32_t size, const unsigned char* bytes)
{
    CTag tag(TagTypeBlob, nameId);
    tag.value = QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size));
    return tag;
}

CTag CTag::CTagIntById(uint8_t nameId, uint64_t number, bool is64Bit)
{
    CTag tag(is64Bit ? TagTypeUInt64 : TagTypeUInt32, nameId);
    // Cut to the low 32 bits so that the value fits its type: 0x100000005 is stored as 5 unless
    // is64Bit is set.
    tag.value = is64Bit ? number : uint64_t(uint32_t(number));
    return tag;
}

CTag CTag::CTagIntByName(const char* name, uint64_t number, bool is64Bit)
{
    CTag tag(is64Bit ? TagTypeUInt64 : TagTypeUInt32, name);
    tag.value = is64Bit ? number : uint64_t(uint32_t(number));
    return tag;
}

CTag CTag::CTagFromFile(CFileDataIO& data, bool optUtf8)
{
    CTag tag(data.ReadUInt8(), uint8_t(0));
    // The high bit of the type byte announces a one-byte name id without a length: 83 05 is type 3
    // with id 5.
    if (tag.type & 0x80)
    {
        tag.type &= 0x7F;
        tag.nameId = data.ReadUInt8();
    }
    else
    {
        const uint16_t nameLength = data.ReadUInt16();
        // In the long form a name of length 1 is an id, which is how WriteName stores ids there.
        // Other lengths, zero included, give a text name.
        if (nameLength == 1)
            tag.nameId = data.ReadUInt8();
        else
        {
            tag.hasName = true;
            tag.name.resize(nameLength);
            data.Read(tag.name.data(), nameLength);
            tag.name.resize(std::strlen(tag.name.c_str())); // kept as a zero-terminated text
        }
    }

    switch (tag.type)
    {
    case TagTypeHash16:
    {
        Hash hash;
        data.ReadHash16(hash.data());
        tag.value = hash;
        break;
    }
    case TagTypeString:
        tag.value = data.ReadString(optUtf8);
        break;
    case TagTypeUInt32:
        tag.value = uint64_t(data.ReadUInt32());
        break;
    case TagTypeFloat32:
        tag.value = FloatFromBits(data.ReadUInt32());
        break;
    case TagTypeBool:
        // The value is passed over, not kept. The tag comes back with its type alone, and both
        // writers return false for it.
        Skip(data, 1);
        break;
    case TagTypeBoolArray:
        // The count is read before Skip runs, so the bytes left are measured from behind it. A
        // count of 7 skips 1 byte, a count of 8 skips 2.
        Skip(data, data.ReadUInt16() / 8 + 1);
        break;
    case TagTypeBlob:
    {
        const uint32_t size = data.ReadUInt32();
        QByteArray blob;
        // Compared with the bytes left before memory is claimed: a size of 4000000000 in a source
        // of 100 bytes gives an empty blob, not a huge allocation.
        if (size <= Remaining(data))
        {
            blob.resize(qsizetype(size));
            data.Read(blob.data(), size);
        }
        else
            // The declared size cannot be right, so where the next field starts is unknown: the rest of the
            // source is given up rather than read as tags.
            data.Seek(0, CFileDataIO::end);
        tag.value = blob;
        break;
    }
    case TagTypeUInt16:
        tag.value = uint64_t(data.ReadUInt16());
        // Widened in memory so that IsInt holds for the small integers too; the compact writer
        // finds the small type again from the value.
        tag.type = TagTypeUInt32;
        break;
    case TagTypeUInt8:
        tag.value = uint64_t(data.ReadUInt8());
        tag.type = TagTypeUInt32;
        break;
    case TagTypeUInt64:
        tag.value = data.ReadUInt64();
        break;
    default:
        if (tag.type >= TagTypeStr1 && tag.type <= TagTypeStr16)
        {
            // The length sits in the type itself and no length field follows: type 17 is 1 byte,
            // type 21 is 5 and type 32 is 16.
            tag.value = data.ReadString(optUtf8, size_t(tag.type - TagTypeStr1 + 1));
            tag.type = TagTypeString;
        }
        break;
    }
    return tag;
}

QString CTag::GetStr() const
{
    const QString* text = std::get_if<QString>(&value);
    return text != nullptr ? *text : QString();
}

uint64_t CTag::GetInt64() const
{
    // Integers of every width are kept as uint64_t, so this one alternative serves both integer
    // types, and GetInt cuts its result to 32 bits.
    const uint64_t* number = std::get_if<uint64_t>(&value);
    return number != nullptr ? *number : 0;
}

float CTag::GetFloat() const
{
    const float* number = std::get_if<float>(&value);
    return number != nullptr ? *number : 0.0f;
}

// The pointer leads into this tag: it is valid while the tag lives and its value is not replaced.
// Null when the tag holds no hash.
const unsigned char* CTag::GetHash() const
{
    const Hash* hash = std::get_if<Hash>(&value);
    return hash != nullptr ? hash->data() : nullptr;
}

// An empty blob gives null just as a tag without a blob does; GetBlobSize is 0 in both cases.
const unsigned char* CTag::GetBlob() const
{
    const QByteArray* blob = std::get_if<QByteArray>(&value);
    return blob != nullptr && !blob->isEmpty() ? reinterpret_cast<const unsigned char*>(blob->constData()) : nullptr;
}

uint32_t CTag::GetBlobSize() const
{
    const QByteArray* blob = std::get_if<QByteArray>(&value);
    return blob != nullptr ? uint32_t(blob->size()) : 0;
}

// An integer tag becomes 64-bit even for a small number, so IsInt turns false and the long form
// takes eight bytes. Tags of other types stay as they are.
void CTag::SetInt64(uint64_t number)
{
    if (type == TagTypeUInt32 || type == TagTypeUInt64)
    {
        value = number;
        type = TagTypeUInt64;
    }
}

void CTag::SetStr(const QString& text)
{
    if (type == TagTypeString)
        value = text;
}

// The caller passes the wire type because the compact form may write another one than the tag
// holds. A text name has the same layout in both forms.
void CTag::WriteName(CFileDataIO& data, uint8_t wireType, bool compact) const
{
    if (hasName)
    {
        // Limited before the cast, so an overlong name is shortened instead of its length wrapping
        // around in 16 bits.
        const auto length = uint16_t(std::min<size_t>(name.size(), CFileDataIO::MAX_SHORT_STRING));
        data.WriteUInt8(wireType);
        data.WriteUInt16(length);
        data.Write(name.data(), length);
    }
    else if (compact)
    {
        data.WriteUInt8(wireType | 0x80);
        data.WriteUInt8(nameId);
    }
    else
    {
        data.WriteUInt8(wireType);
        // An id counts as a name of length 1, which the reader turns back into an id.
        data.WriteUInt16(1);
        data.WriteUInt8(nameId);
    }
}

bool CTag::WriteTagToFile(CFileDataIO& data, StringEncoding encoding) const
{
    switch (type)
    {
    case TagTypeString:
        WriteName(data, type, false);
        data.WriteString(GetStr(), encoding);
        return true;
    case TagTypeUInt32:
        WriteName(data, type, false);
        // Nothing is lost by the cut to 32 bits: the factories and the reader store no larger
        // value under this type, and SetInt64 changes the type.
        data.WriteUInt32(GetInt());
        return true;
    case TagTypeFloat32:
        WriteName(data, type, false);
        data.WriteUInt32(BitsFromFloat(GetFloat()));
        return true;
    case TagTypeBlob:
        WriteName(data, type, false);
        data.WriteUInt32(GetBlobSize());
        data.Write(GetBlob(), GetBlobSize());
        return true;
    case TagTypeUInt64:
        WriteName(data, type, false);
        data.WriteUInt64(GetInt64());
        return true;
    default:
        // Reached before a byte is written, name included, so the output stays untouched. Hash
        // tags end here: they have a compact form but no long one.
        return false;
    }
}

bool CTag::WriteCompactTag(CFileDataIO& data, StringEncoding encoding) const
{
    switch (type)
    {
    case TagTypeHash16:
        WriteName(data, type, true);
        data.WriteHash16(GetHash());
        return true;
    case TagTypeString:
        WithEncodedString(GetStr(), encoding,
                          [&](const unsigned char* bytes, size_t count)
                          {
                              // Counts encoded bytes, not characters. Five bytes give type 17 - 1
                              // + 5 = 21, which the reader maps back to length 5. An empty text
                              // has no short type and goes out as a plain string.
                              if (count >= 1 && count <= 16)
                              {
                                  WriteName(data, uint8_t(TagTypeStr1 - 1 + count), true);
                                  data.Write(bytes, count);
                              }
                              else
                              {
                                  WriteName(data, TagTypeString, true);
                                  data.WriteString(GetStr(), encoding);
                              }
                          });
        return true;
    case TagTypeUInt32:
    case TagTypeUInt64:
    {
        // The value decides the width, not the tag's type: a 64-bit tag holding 300 is written as
        // TagTypeUInt16 and reads back as TagTypeUInt32.
        const uint64_t number = GetInt64();
        if (number <= 0xFF)
        {
            WriteName(data, TagTypeUInt8, true);
            data.WriteUInt8(uint8_t(number));
        }
        else if (number <= 0xFFFF)
        {
            WriteName(data, TagTypeUInt16, true);
            data.WriteUInt16(uint16_t(number));
        }
        else if (number <= 0xFFFFFFFFu)
        {
            WriteName(data, TagTypeUInt32, true);
            data.WriteUInt32(uint32_t(number));
        }
        else
        {
            WriteName(data, TagTypeUInt64, true);
            data.WriteUInt64(number);
        }
        return true;
    }
    case TagTypeFloat32:
    case TagTypeBlob:
        WriteName(data, type, true);
        if (type == TagTypeFloat32)
            data.WriteUInt32(BitsFromFloat(GetFloat()));
        else
        {
            data.WriteUInt32(GetBlobSize());
            data.Write(GetBlob(), GetBlobSize());
        }
        return true;
    default:
        return false; // no tag of another type is ever written
    }
}

// A text name wins over nameOf, and without either the id is shown in hex: id 1 with the integer 5
// gives Tag0x01=(Int32)5. Types without a case show their number, so a hash ends in Type=1.
QString CTag::GetDebugText(NameOfId nameOf) const
{
    QString text;
    if (hasName)
        text = FormatPrintf("\"%s\"", name);
    else if (nameOf != nullptr)
        text = FormatPrintf("\"%s\"", nameOf(nameId));
    else
        text = FormatPrintf("Tag0x%02X", unsigned(nameId));
    text += QLatin1Char('=');
    switch (type)
    {
    case TagTypeString:
        text += FormatPrintf("\"%s\"", GetStr());
        break;
    case TagTypeUInt32:
        text += FormatPrintf("(Int32)%u", GetInt());
        break;
    case TagTypeFloat32:
        text += FormatPrintf("(Float32)%f", double(GetFloat()));
        break;
    case TagTypeBlob:
        text += FormatPrintf("(Blob)%u", GetBlobSize());
        break;
    case TagTypeUInt64:
        text += FormatPrintf("(Int64)%llu", static_cast<unsigned long long>(GetInt64()));
        break;
    default:
        text += FormatPrintf("Type=%u", unsigned(type));
        break;
    }
    return text;
}
