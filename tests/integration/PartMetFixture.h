#pragma once

#include "TestBytes.h"

#include <QByteArray>

#include <cstdint>

// A tag in its long form: type, a one-byte or text name, value.
inline void PartMetTag(CFixtureBytes& out, uint8_t type, const QByteArray& name)
{
    out.U8(type).U16(uint16_t(name.size())).Raw(name);
}

// A download's metadata as the format table lays it out: version 0xE0, an unknown date, the hash, no part
// hashes (one part), the name, size, priority and one gap over the whole file.
inline QByteArray PartMet(const QByteArray& name, uint32_t size, const QByteArray& hash)
{
    CFixtureBytes met;
    met.U8(0xE0).U32(0xFFFFFFFF).Raw(hash).U16(0).U32(5);
    PartMetTag(met, 0x02, QByteArray(1, '\x01'));
    met.U16(uint16_t(name.size())).Raw(name);
    PartMetTag(met, 0x03, QByteArray(1, '\x02'));
    met.U32(size);
    PartMetTag(met, 0x03, QByteArray(1, '\x18'));
    met.U32(1);
    PartMetTag(met, 0x03,
               "\x09"
               "0");
    met.U32(0);
    PartMetTag(met, 0x03,
               "\x0A"
               "0");
    met.U32(size);
    return met.data;
}
