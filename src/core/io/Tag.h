#pragma once

#include "core/io/StringEncoding.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <string>
#include <variant>

class CFileDataIO;

enum TagType : uint8_t
{
    TagTypeHash16 = 1,
    TagTypeString = 2,
    TagTypeUInt32 = 3,
    TagTypeFloat32 = 4,
    TagTypeBool = 5,
    TagTypeBoolArray = 6,
    TagTypeBlob = 7,
    TagTypeUInt16 = 8,
    TagTypeUInt8 = 9,
    TagTypeBsob = 10,
    TagTypeUInt64 = 11,
    TagTypeStr1 = 17,
    TagTypeStr16 = 32,
    // An integer whose wire type is the smallest that holds its value; never on the wire itself.
    TagTypeUInt = 0xFE,
};

// The typed name-value pair of hello packets, file descriptions, search results and the metadata files. Read in
// one form, written in a long form and a compact one. Copies are deep.
class CTag final
{
public:
    using Hash = std::array<unsigned char, 16>;

    static CTag CTagString(uint8_t nameId, const QString& value);
    static CTag CTagStringByName(const char* name, const QString& value);
    static CTag CTagHash(uint8_t nameId, const unsigned char* hash);
    static CTag CTagBlob(uint8_t nameId, uint32_t size, const unsigned char* bytes);
    static CTag CTagIntById(uint8_t nameId, uint64_t value, bool is64Bit = false);
    static CTag CTagIntByName(const char* name, uint64_t value, bool is64Bit = false);
    // Reads one tag; a short source throws CFileException.
    static CTag CTagFromFile(CFileDataIO& data, bool optUtf8 = false);

    uint8_t GetType() const { return type; }
    uint8_t GetNameID() const { return nameId; }
    bool HasName() const { return hasName; }
    // The text name, or null when the tag is named by its id.
    const char* GetName() const { return hasName ? name.c_str() : nullptr; }

    bool IsStr() const { return type == TagTypeString; }
    bool IsInt() const { return type == TagTypeUInt32; }
    bool IsInt64() const { return type == TagTypeUInt64; }
    bool IsFloat() const { return type == TagTypeFloat32; }
    bool IsHash() const { return type == TagTypeHash16; }
    bool IsBlob() const { return type == TagTypeBlob; }

    // Accessors of the wrong type give an empty value.
    QString GetStr() const;
    uint32_t GetInt() const { return uint32_t(GetInt64()); }
    uint64_t GetInt64() const;
    float GetFloat() const;
    const unsigned char* GetHash() const;
    const unsigned char* GetBlob() const;
    uint32_t GetBlobSize() const;

    void SetInt64(uint64_t value);
    void SetStr(const QString& text);

    // Long form; writes nothing and returns false for a type it has no form for.
    bool WriteTagToFile(CFileDataIO& data, StringEncoding encoding = StrEncodingLocal) const;
    // Compact form: one-byte names, integers and short strings in their smallest type.
    bool WriteCompactTag(CFileDataIO& data, StringEncoding encoding = StrEncodingLocal) const;

    using NameOfId = const char* (*)(uint8_t nameId);
    QString GetDebugText(NameOfId nameOf = nullptr) const;

private:
    CTag(uint8_t tagType, uint8_t tagNameId) : type(tagType), nameId(tagNameId) {}
    CTag(uint8_t tagType, const char* text);

    void WriteName(CFileDataIO& data, uint8_t wireType, bool compact) const;

    uint8_t type = 0;
    uint8_t nameId = 0;
    bool hasName = false;
    std::string name;
    std::variant<std::monostate, QString, uint64_t, float, Hash, QByteArray> value;
};
