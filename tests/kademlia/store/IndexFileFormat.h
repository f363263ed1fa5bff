#pragma once

// The index files and tag lists of the Kademlia store as their format tables give them, built and taken apart here
// byte by byte, so that the tests never read a file with the reader they check: integers little-endian, an id as
// its four 32-bit words from the most significant one on, each little-endian; strings UTF-8 behind a 16-bit
// length; a tag as type, 16-bit name length, name, value by type; a tag list as a count byte and its tags.

#include "TestBytes.h"
#include "core/crypto/KadUInt128.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace IndexFile
{
enum : uint8_t
{
    TYPE_HASH = 1,
    TYPE_STRING = 2,
    TYPE_UINT32 = 3,
    TYPE_FLOAT = 4,
    TYPE_UINT16 = 8,
    TYPE_UINT8 = 9,
    TYPE_BSOB = 10,
    TYPE_UINT64 = 11,
};

// One tag as it stands in a file: integers in value, strings, hashes and short binaries in bytes.
struct STag
{
    uint8_t type = 0;
    QByteArray name;
    uint64_t value = 0;
    QByteArray bytes;

    bool operator==(const STag&) const = default;
};

// For the test output: type, name and value in hexadecimal.
inline void PrintTo(const STag& tag, std::ostream* out)
{
    *out << "{type " << int(tag.type) << ", name " << tag.name.toHex().constData() << ", value " << tag.value
         << ", bytes " << tag.bytes.toHex().constData() << "}";
}

inline STag Str(const char* name, const QString& text)
{
    return {TYPE_STRING, name, 0, text.toUtf8()};
}

inline STag Int(uint8_t type, const char* name, uint64_t value)
{
    return {type, name, value, {}};
}

// The id in its file form.
inline QByteArray Id(const Kademlia::CKadUInt128& id)
{
    CFixtureBytes bytes;
    for (int word = 0; word < 4; ++word)
        bytes.U32(id.GetChunk(word));
    return bytes.data;
}

class CWriter final
{
public:
    CWriter& U8(uint8_t v)
    {
        bytes.U8(v);
        return *this;
    }
    CWriter& U16(uint16_t v)
    {
        bytes.U16(v);
        return *this;
    }
    CWriter& U32(uint32_t v)
    {
        bytes.U32(v);
        return *this;
    }
    CWriter& U64(uint64_t v) { return U32(uint32_t(v)).U32(uint32_t(v >> 32)); }
    CWriter& Id(const Kademlia::CKadUInt128& id)
    {
        bytes.Raw(IndexFile::Id(id));
        return *this;
    }
    CWriter& String(const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        return U16(uint16_t(utf8.size())).Raw(utf8);
    }
    CWriter& Raw(const QByteArray& raw)
    {
        bytes.Raw(raw);
        return *this;
    }
    CWriter& Tag(const STag& tag)
    {
        U8(tag.type).U16(uint16_t(tag.name.size())).Raw(tag.name);
        switch (tag.type)
        {
        case TYPE_STRING:
            return U16(uint16_t(tag.bytes.size())).Raw(tag.bytes);
        case TYPE_UINT8:
            return U8(uint8_t(tag.value));
        case TYPE_UINT16:
            return U16(uint16_t(tag.value));
        case TYPE_UINT32:
        case TYPE_FLOAT:
            return U32(uint32_t(tag.value));
        case TYPE_UINT64:
            return U64(tag.value);
        case TYPE_BSOB:
            return U8(uint8_t(tag.bytes.size())).Raw(tag.bytes);
        default:
            return Raw(tag.bytes);
        }
    }
    CWriter& Tags(const std::vector<STag>& tags)
    {
        U8(uint8_t(tags.size()));
        for (const STag& tag : tags)
            Tag(tag);
        return *this;
    }

    const QByteArray& Data() const { return bytes.data; }

private:
    CFixtureBytes bytes;
};

// Reads what CWriter writes; a read past the end throws std::out_of_range.
class CReader final
{
public:
    explicit CReader(QByteArray data) : bytes(std::move(data)) {}

    QByteArray Raw(qsizetype count)
    {
        if (count < 0 || position + count > bytes.size())
            throw std::out_of_range("index file ends early");
        const QByteArray part = bytes.mid(position, count);
        position += count;
        return part;
    }
    uint64_t Little(int count)
    {
        const QByteArray part = Raw(count);
        uint64_t value = 0;
        for (int i = count - 1; i >= 0; --i)
            value = value << 8 | uint8_t(part.at(i));
        return value;
    }
    uint8_t U8() { return uint8_t(Little(1)); }
    uint16_t U16() { return uint16_t(Little(2)); }
    uint32_t U32() { return uint32_t(Little(4)); }
    uint64_t U64() { return Little(8); }
    QByteArray Id() { return Raw(16); }
    QString String() { return QString::fromUtf8(Raw(U16())); }
    STag Tag()
    {
        STag tag;
        tag.type = U8();
        tag.name = Raw(U16());
        switch (tag.type)
        {
        case TYPE_HASH:
            tag.bytes = Raw(16);
            break;
        case TYPE_STRING:
            tag.bytes = Raw(U16());
            break;
        case TYPE_UINT32:
        case TYPE_FLOAT:
            tag.value = U32();
            break;
        case TYPE_UINT16:
            tag.value = U16();
            break;
        case TYPE_UINT8:
            tag.value = U8();
            break;
        case TYPE_BSOB:
            tag.bytes = Raw(U8());
            break;
        case TYPE_UINT64:
            tag.value = U64();
            break;
        default:
            throw std::out_of_range("unknown tag type");
        }
        return tag;
    }
    std::vector<STag> Tags()
    {
        std::vector<STag> tags(U8());
        for (STag& tag : tags)
            tag = Tag();
        return tags;
    }
    bool AtEnd() const { return position == bytes.size(); }

private:
    QByteArray bytes;
    qsizetype position = 0;
};

// One keyword entry of key_index.dat.
struct SKeyEntry
{
    uint32_t lifetime = 0;
    std::vector<std::pair<QString, uint32_t>> names;
    std::vector<std::pair<uint32_t, uint32_t>> publishers;
    std::vector<STag> tags;
};

// Names with popularity, then publishers with their times: the publish tracking data.
inline void ReadTracking(CReader& in, SKeyEntry& entry)
{
    for (uint32_t count = in.U32(); count > 0; --count)
    {
        const QString name = in.String();
        entry.names.emplace_back(name, in.U32());
    }
    for (uint32_t count = in.U32(); count > 0; --count)
    {
        const uint32_t ip = in.U32();
        entry.publishers.emplace_back(ip, in.U32());
    }
}

inline void WriteTracking(CWriter& out, const SKeyEntry& entry)
{
    out.U32(uint32_t(entry.names.size()));
    for (const auto& [name, popularity] : entry.names)
        out.String(name).U32(popularity);
    out.U32(uint32_t(entry.publishers.size()));
    for (const auto& [ip, time] : entry.publishers)
        out.U32(ip).U32(time);
}

struct SKeyFile
{
    uint32_t version = 0;
    uint32_t expiry = 0;
    QByteArray kadID;
    // keyword id → file id → entries, in file order.
    std::vector<std::pair<QByteArray, std::vector<std::pair<QByteArray, std::vector<SKeyEntry>>>>> keywords;

    size_t EntryCount() const
    {
        size_t count = 0;
        for (const auto& keyword : keywords)
            for (const auto& file : keyword.second)
                count += file.second.size();
        return count;
    }
};

inline SKeyFile ReadKeyFile(const QByteArray& data)
{
    CReader in(data);
    SKeyFile file;
    file.version = in.U32();
    file.expiry = in.U32();
    file.kadID = in.Id();
    for (uint32_t keywords = in.U32(); keywords > 0; --keywords)
    {
        auto& keyword =
            file.keywords.emplace_back(in.Id(), std::vector<std::pair<QByteArray, std::vector<SKeyEntry>>>{});
        for (uint32_t files = in.U32(); files > 0; --files)
        {
            auto& stored = keyword.second.emplace_back(in.Id(), std::vector<SKeyEntry>{});
            for (uint32_t entries = in.U32(); entries > 0; --entries)
            {
                SKeyEntry& entry = stored.second.emplace_back();
                entry.lifetime = in.U32();
                ReadTracking(in, entry);
                entry.tags = in.Tags();
            }
        }
    }
    if (!in.AtEnd())
        throw std::out_of_range("bytes after the last keyword");
    return file;
}

// One entry of src_index.dat.
struct SSourceEntry
{
    uint32_t lifetime = 0;
    std::vector<STag> tags;
};

struct SSourceFile
{
    uint32_t version = 0;
    uint32_t expiry = 0;
    // file id → (source id, entries), in file order.
    std::vector<std::pair<QByteArray, std::vector<std::pair<QByteArray, std::vector<SSourceEntry>>>>> files;
};

inline SSourceFile ReadSourceFile(const QByteArray& data)
{
    CReader in(data);
    SSourceFile file;
    file.version = in.U32();
    file.expiry = in.U32();
    for (uint32_t files = in.U32(); files > 0; --files)
    {
        auto& stored =
            file.files.emplace_back(in.Id(), std::vector<std::pair<QByteArray, std::vector<SSourceEntry>>>{});
        for (uint32_t sources = in.U32(); sources > 0; --sources)
        {
            auto& source = stored.second.emplace_back(in.Id(), std::vector<SSourceEntry>{});
            for (uint32_t entries = in.U32(); entries > 0; --entries)
            {
                SSourceEntry& entry = source.second.emplace_back();
                entry.lifetime = in.U32();
                entry.tags = in.Tags();
            }
        }
    }
    if (!in.AtEnd())
        throw std::out_of_range("bytes after the last file");
    return file;
}

struct SLoadFile
{
    uint32_t version = 0;
    uint32_t saveTime = 0;
    std::vector<std::pair<QByteArray, uint32_t>> records;
};

inline SLoadFile ReadLoadFile(const QByteArray& data)
{
    CReader in(data);
    SLoadFile file;
    file.version = in.U32();
    file.saveTime = in.U32();
    for (uint32_t count = in.U32(); count > 0; --count)
    {
        const QByteArray id = in.Id();
        file.records.emplace_back(id, in.U32());
    }
    if (!in.AtEnd())
        throw std::out_of_range("bytes after the last record");
    return file;
}
} // namespace IndexFile
