#pragma once

#include "core/io/SafeMemFile.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <type_traits>

// Fixture bytes written out value by value, e.g. Bytes({0x01, 0xFF}).
inline QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values)
        bytes.append(char(v));
    return bytes;
}

inline QByteArray View(const unsigned char* data, size_t count)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(count));
}

// One packet as a TCP connection carries it: protocol byte, 32-bit little-endian length of opcode and payload,
// opcode, payload.
inline QByteArray Frame(uint8_t protocol, uint8_t opcode, const QByteArray& payload)
{
    QByteArray frame;
    const uint32_t length = uint32_t(payload.size()) + 1;
    frame.append(char(protocol));
    for (int i = 0; i < 4; ++i)
        frame.append(char((length >> (8 * i)) & 0xFF));
    frame.append(char(opcode));
    frame.append(payload);
    return frame;
}

// Everything written to a memory file so far.
inline QByteArray Contents(const CSafeMemFile& file)
{
    return View(file.GetBuffer(), size_t(file.GetLength()));
}

// File and packet fixtures laid out field by field, little-endian, as the format tables give them.
class CFixtureBytes final
{
public:
    CFixtureBytes& U8(uint8_t v)
    {
        data.append(char(v));
        return *this;
    }
    CFixtureBytes& U16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
    CFixtureBytes& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
    CFixtureBytes& Raw(const QByteArray& bytes)
    {
        data.append(bytes);
        return *this;
    }
    CFixtureBytes& Zeros(size_t count)
    {
        data.append(qsizetype(count), '\0');
        return *this;
    }

    QByteArray data;
};

// One generator value per byte. Tests that draw their decisions from the same generator fill their data with it,
// and a file written in chunks from one seed holds the same bytes as PseudoRandomBytes of that seed.
template <typename Range> void FillPseudoRandom(std::mt19937& generator, Range&& bytes)
{
    for (auto& byte : bytes)
        byte = static_cast<std::remove_reference_t<decltype(byte)>>(generator());
}

// `size` bytes from a fixed seed, the same on every run: test data that is not all one value. Bytes is QByteArray
// or std::vector<uint8_t>.
template <typename Bytes = QByteArray> Bytes PseudoRandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(size, 0);
    FillPseudoRandom(generator, bytes);
    return bytes;
}

// Text as UTF-16LE with its byte-order mark, the form of the list files such as shareddir.dat.
inline QByteArray Utf16WithMark(const QString& text)
{
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar c : text)
        bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return bytes;
}
