#pragma once

#include "TestBytes.h"

#include <QByteArray>
#include <QByteArrayList>

#include <cstdint>

// Tags and entries of server.met written out byte by byte from the file tables.
namespace ServerMetBytes
{
inline QByteArray U8(uint8_t v)
{
    return CFixtureBytes().U8(v).data;
}
inline QByteArray U16(uint16_t v)
{
    return CFixtureBytes().U16(v).data;
}
inline QByteArray U32(uint32_t v)
{
    return CFixtureBytes().U32(v).data;
}
// A string value: uint16 byte length, then the bytes.
inline QByteArray Str(const QByteArray& bytes)
{
    return CFixtureBytes().U16(uint16_t(bytes.size())).Raw(bytes).data;
}

// Long form named by a one-byte id: type, name length 1, the id, the value.
inline QByteArray IdTag(uint8_t type, uint8_t id, const QByteArray& value)
{
    return CFixtureBytes().U8(type).U16(1).U8(id).Raw(value).data;
}
// Compact form: the type with its high bit set, then the id.
inline QByteArray CompactTag(uint8_t type, uint8_t id, const QByteArray& value)
{
    return CFixtureBytes().U8(uint8_t(type | 0x80)).U8(id).Raw(value).data;
}
// Long form named by a text.
inline QByteArray NamedTag(uint8_t type, const QByteArray& name, const QByteArray& value)
{
    return CFixtureBytes().U8(type).U16(uint16_t(name.size())).Raw(name).Raw(value).data;
}
inline QByteArray IntTag(uint8_t id, uint32_t value)
{
    return IdTag(3, id, U32(value));
}
inline QByteArray StrTag(uint8_t id, const QByteArray& text)
{
    return IdTag(2, id, Str(text));
}

// One entry: IP (first byte lowest), port, tag count, tags.
inline QByteArray Entry(uint32_t ip, uint16_t port, const QByteArrayList& tags)
{
    CFixtureBytes b;
    b.U32(ip).U16(port).U32(uint32_t(tags.size()));
    for (const QByteArray& tag : tags)
        b.Raw(tag);
    return b.data;
}

inline QByteArray MetFile(uint8_t version, uint32_t count, const QByteArrayList& entries)
{
    CFixtureBytes b;
    b.U8(version).U32(count);
    for (const QByteArray& entry : entries)
        b.Raw(entry);
    return b.data;
}

// a.b.c.d as the program holds it: the first byte lowest.
constexpr uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}
} // namespace ServerMetBytes
