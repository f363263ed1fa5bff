/*
 * Builds the pieces of search and publish payloads as byte arrays that nest: tags go into a list,
 * expressions into larger expressions, and the caller adds the datagram header. Answers take the
 * opposite path: ReadAnswer inflates the datagram, puts a CReader on the payload and reads IDs,
 * results and tags through one shared position, so the order of the calls is the wire layout.
 * Short data or an unknown tag type throws a std::string, which ReadAnswer turns into a test
 * failure.
 */
#pragma once

// Search and publish datagrams laid out and taken apart from the wire tables, independently of the node's own
// reader and writer: requests, tag lists and search expressions out; search answers in.

#include "TestBytes.h"
#include "core/crypto/KadUInt128.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kadwire
{
inline void PutID(CFixtureBytes& out, const Kademlia::CKadUInt128& id)
{
    for (int i = 0; i < 4; ++i)
        out.U32(id.GetChunk(i));
}

// Each 32-bit word is little-endian on the wire, while SetValueBE takes the highest byte first, so
// the bytes turn round within a word and the words keep their order: 04 03 02 01 becomes 01 02 03
// 04. Bounds are not checked here; 16 bytes must follow the offset.
inline Kademlia::CKadUInt128 ReadID(const QByteArray& bytes, qsizetype offset)
{
    Kademlia::CKadUInt128 id;
    unsigned char be[16];
    for (int word = 0; word < 4; ++word)
        qToBigEndian(qFromLittleEndian<uint32_t>(bytes.constData() + offset + 4 * word), be + 4 * word);
    id.SetValueBE(be);
    return id;
}

inline void PutText(CFixtureBytes& out, const QByteArray& utf8)
{
    // The length counts UTF-8 bytes, not characters, so "ü" is written with length 2. It has 16
    // bits, so the text must not exceed 65535 bytes.
    out.U16(uint16_t(utf8.size())).Raw(utf8);
}

// One tag: type, name length and name, value.
inline QByteArray StrTag(uint8_t name, const QString& value)
{
    CFixtureBytes out;
    out.U8(0x02).U16(1).U8(name);
    PutText(out, value.toUtf8());
    return out.data;
}
inline QByteArray U8Tag(uint8_t name, uint8_t value)
{
    return CFixtureBytes().U8(0x09).U16(1).U8(name).U8(value).data;
}
inline QByteArray U16Tag(uint8_t name, uint16_t value)
{
    return CFixtureBytes().U8(0x08).U16(1).U8(name).U16(value).data;
}
inline QByteArray U32Tag(uint8_t name, uint32_t value)
{
    return CFixtureBytes().U8(0x03).U16(1).U8(name).U32(value).data;
}
inline QByteArray U64Tag(uint8_t name, uint64_t value)
{
    // The low half goes first: 0x100000002 is written as the words 2 and 1, which Int(8) joins
    // again.
    return CFixtureBytes().U8(0x0B).U16(1).U8(name).U32(uint32_t(value)).U32(uint32_t(value >> 32)).data;
}
// A size as the 8-byte byte string of large files.
inline QByteArray BsobSizeTag(uint64_t value)
{
    // This type has a one-byte length, here 8, unlike the two-byte length of strings. ReadTag
    // returns such a value in bytes, not in number.
    return CFixtureBytes().U8(0x0A).U16(1).U8(0x02).U8(8).U32(uint32_t(value)).U32(uint32_t(value >> 32)).data;
}
inline QByteArray Tags(const std::vector<QByteArray>& tags)
{
    CFixtureBytes out;
    // The count is one byte, so a list holds at most 255 tags; 256 would be announced as 0.
    out.U8(uint8_t(tags.size()));
    for (const QByteArray& tag : tags)
        out.Raw(tag);
    return out.data;
}

// Search expressions in prefix order.
inline QByteArray ExprBool(uint8_t op, const QByteArray& left, const QByteArray& right)
{
    // The operands carry no total length: each expression shows its own end, so the right one
    // starts where the left one stops.
    return CFixtureBytes().U8(0x00).U8(op).Raw(left).Raw(right).data;
}
inline QByteArray ExprAnd(const QByteArray& left, const QByteArray& right)
{
    return ExprBool(0, left, right);
}
inline QByteArray ExprString(const QString& text)
{
    CFixtureBytes out;
    out.U8(0x01);
    PutText(out, text.toUtf8());
    return out.data;
}
inline QByteArray ExprMeta(const QString& value, const QByteArray& name)
{
    // The value comes before the name, the reverse of the order in a tag.
    CFixtureBytes out;
    out.U8(0x02);
    PutText(out, value.toUtf8());
    PutText(out, name);
    return out.data;
}
// comparison: 0 =, 1 >, 2 <, 3 >=, 4 <=, 5 <>.
inline QByteArray ExprNumber(uint64_t value, uint8_t comparison, const QByteArray& name, bool wide = false)
{
    // The first byte tells the reader the width of the value. Without wide only the low 32 bits
    // are written, so 0x100000001 would go out as 1.
    CFixtureBytes out;
    if (wide)
        out.U8(0x08).U32(uint32_t(value)).U32(uint32_t(value >> 32));
    else
        out.U8(0x03).U32(uint32_t(value));
    out.U8(comparison);
    PutText(out, name);
    return out.data;
}
// depth boolean nodes, each with a string leaf on its right, nested on the left.
inline QByteArray ExprNested(int depth)
{
    // Depth 0 is the bare leaf. Nesting on the left puts all node headers in front: depth 2 gives
    // two 2-byte headers, then three 6-byte leaves, 22 bytes in all, and a recursive reader goes
    // down two levels before it meets a leaf.
    QByteArray expression = ExprString(QStringLiteral("abc"));
    for (int i = 0; i < depth; ++i)
        expression = ExprAnd(expression, ExprString(QStringLiteral("abc")));
    return expression;
}

// The type decides which field ReadTag fills: text for 0x02, bytes for 0x0A and 0x01, number for
// the integer types. The others keep their defaults.
struct STag
{
    uint8_t type = 0;
    QByteArray name;
    uint64_t number = 0;
    QString text;
    QByteArray bytes;
};

struct SResult
{
    Kademlia::CKadUInt128 id;
    std::vector<STag> tags;

    // Returns the first match, or null. The pointer refers into tags and ends with the result or a
    // change to the vector. CountOf reveals duplicates that this hides.
    const STag* Find(uint8_t name) const
    {
        for (const STag& tag : tags)
            if (tag.name == QByteArray(1, char(name)))
                return &tag;
        return nullptr;
    }
    int CountOf(uint8_t name) const
    {
        int count = 0;
        for (const STag& tag : tags)
            count += tag.name == QByteArray(1, char(name)) ? 1 : 0;
        return count;
    }
};

// One answer datagram, unpacked: its opcode, the answering node's ID (second generation), target and results.
struct SAnswer
{
    uint8_t opcode = 0;
    uint32_t size = 0; // unpacked, header included
    std::optional<Kademlia::CKadUInt128> senderID;
    Kademlia::CKadUInt128 target;
    std::vector<SResult> results;
};

// The datagram with its header, inflated when it came packed.
inline QByteArray Unpacked(const QByteArray& datagram)
{
    // Protocol and opcode stay outside the compression, so inflating starts at byte 2. The output
    // must fit into 65536 bytes, or uncompress reports an error.
    if (uint8_t(datagram.at(0)) != 0xE5)
        return datagram;
    std::vector<Bytef> inflated(65536);
    uLongf size = uLongf(inflated.size());
    EXPECT_EQ(uncompress(inflated.data(), &size, reinterpret_cast<const Bytef*>(datagram.constData() + 2),
                         uLong(datagram.size() - 2)),
              Z_OK);
    return QByteArray(1, char(0xE4)) + datagram.at(1) +
           QByteArray(reinterpret_cast<const char*>(inflated.data()), qsizetype(size));
}

class CReader
{
public:
    explicit CReader(const QByteArray& bytes) : data(bytes) {}
    bool Has(qsizetype n) const { return pos + n <= data.size(); }
    // Reads little-endian by going from the last byte to the first: 34 12 gives 0x1234. At most 8
    // bytes fit. The check comes before the position moves, so a failed read consumes nothing.
    uint64_t Int(int bytes)
    {
        if (!Has(bytes))
            throw std::string("short");
        uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | uint8_t(data.at(pos + i));
        pos += bytes;
        return value;
    }
    QByteArray Take(qsizetype n)
    {
        if (!Has(n))
            throw std::string("short");
        const QByteArray bytes = data.mid(pos, n);
        pos += n;
        return bytes;
    }
    Kademlia::CKadUInt128 ID() { return ReadID(Take(16), 0); }
    bool AtEnd() const { return pos == data.size(); }

private:
    // A reference, not a copy: the array must outlive the reader, so a temporary must not be
    // passed in.
    const QByteArray& data;
    qsizetype pos = 0;
};

inline STag ReadTag(CReader& in)
{
    STag tag;
    tag.type = uint8_t(in.Int(1));
    tag.name = in.Take(qsizetype(in.Int(2)));
    switch (tag.type)
    {
    case 0x02:
        tag.text = QString::fromUtf8(in.Take(qsizetype(in.Int(2))));
        break;
    case 0x03:
        tag.number = in.Int(4);
        break;
    case 0x08:
        tag.number = in.Int(2);
        break;
    case 0x09:
        tag.number = in.Int(1);
        break;
    case 0x0B:
        tag.number = in.Int(8);
        break;
    case 0x0A:
        tag.bytes = in.Take(qsizetype(in.Int(1)));
        break;
    case 0x01:
        tag.bytes = in.Take(16);
        break;
    default:
        // The length of an unknown type cannot be known, so the tag cannot be skipped and decoding
        // ends here.
        throw std::string("tag type");
    }
    return tag;
}

// A search answer read to its last byte; a datagram that does not decode fails the test.
inline SAnswer ReadAnswer(const QByteArray& datagram)
{
    const QByteArray plain = Unpacked(datagram);
    SAnswer answer;
    answer.opcode = uint8_t(plain.at(1));
    answer.size = uint32_t(plain.size());
    const QByteArray payload = plain.mid(2);
    CReader in(payload);
    try
    {
        // Only this opcode puts the answering node's ID before the target; for others senderID
        // stays empty.
        if (answer.opcode == 0x3B)
            answer.senderID = in.ID();
        answer.target = in.ID();
        for (uint64_t count = in.Int(2); count > 0; --count)
        {
            SResult result;
            result.id = in.ID();
            for (uint64_t tags = in.Int(1); tags > 0; --tags)
                result.tags.push_back(ReadTag(in));
            // Added after its last tag was read, so a result cut short is left out while the
            // earlier ones remain.
            answer.results.push_back(std::move(result));
        }
        EXPECT_TRUE(in.AtEnd()) << "bytes after the last result";
    }
    catch (const std::string& error)
    {
        ADD_FAILURE() << "answer does not decode: " << error;
    }
    // Also reached after a decoding failure, which does not stop the test: the caller then gets
    // the part read so far.
    return answer;
}
} // namespace kadwire
