/*
 * Does arithmetic, comparison and text conversion on a 128-bit number kept as four 32-bit words.
 * Byte input and output go through shifts, so they do not depend on the host's byte order. Bits
 * are counted from the top, so a prefix of the number is simply its lowest bit numbers. The
 * methods that change the value return the object itself, which lets calls be chained.
 */
#include "core/crypto/KadUInt128.h"

#include <cryptopp/osrng.h>

#include <cstdlib>

namespace Kademlia
{
CKadUInt128::CKadUInt128(bool fill)
{
    const uint32_t word = fill ? 0xFFFFFFFFu : 0;
    for (uint32_t& w : data)
        w = word;
}

CKadUInt128::CKadUInt128(uint32_t value)
{
    SetValue(value);
}

CKadUInt128::CKadUInt128(const unsigned char* valueBE)
{
    SetValueBE(valueBE);
}

CKadUInt128::CKadUInt128(const CKadUInt128& value, unsigned numBits)
{
    SetValue(value, numBits);
}

CKadUInt128& CKadUInt128::operator=(uint32_t value)
{
    return SetValue(value);
}

CKadUInt128& CKadUInt128::SetValue(const CKadUInt128& value)
{
    *this = value;
    return *this;
}

CKadUInt128& CKadUInt128::SetValue(uint32_t value)
{
    data[0] = data[1] = data[2] = 0;
    data[3] = value;
    return *this;
}

CKadUInt128& CKadUInt128::SetValue(const CKadUInt128& value, unsigned numBits)
{
    if (numBits > 128)
        numBits = 128;
    unsigned i = 0;
    // With numBits 40, word 0 is copied whole, bits 32 to 39 one at a time, and bits 40 to 127
    // become random. A count of 0 makes the whole number random.
    for (; i + 32 <= numBits; i += 32)
        data[i / 32] = value.data[i / 32];
    for (; i < numBits; ++i)
        SetBitNumber(i, value.GetBitNumber(i));
    // Zone-random ids need no cryptographic quality; the C runtime's generator is enough.
    for (; i < 128; ++i)
        SetBitNumber(i, unsigned(std::rand()) & 1u);
    return *this;
}

CKadUInt128& CKadUInt128::SetValueBE(const unsigned char* valueBE)
{
    for (int i = 0; i < 4; ++i)
        data[i] = uint32_t(valueBE[4 * i]) << 24 | uint32_t(valueBE[4 * i + 1]) << 16 |
                  uint32_t(valueBE[4 * i + 2]) << 8 | uint32_t(valueBE[4 * i + 3]);
    return *this;
}

CKadUInt128& CKadUInt128::SetValueRandom()
{
    // A generator seeded from the operating system is built on each call, unlike the rand bits
    // that fill up a zone prefix.
    CryptoPP::AutoSeededRandomPool rng;
    unsigned char random[16];
    rng.GenerateBlock(random, sizeof random);
    return SetValueBE(random);
}

void CKadUInt128::ToByteArray(unsigned char* valueBE) const
{
    for (int i = 0; i < 4; ++i)
    {
        valueBE[4 * i] = static_cast<unsigned char>(data[i] >> 24);
        valueBE[4 * i + 1] = static_cast<unsigned char>(data[i] >> 16);
        valueBE[4 * i + 2] = static_cast<unsigned char>(data[i] >> 8);
        valueBE[4 * i + 3] = static_cast<unsigned char>(data[i]);
    }
}

int CKadUInt128::Compare(const CKadUInt128& other) const
{
    for (int i = 0; i < 4; ++i)
    {
        if (data[i] < other.data[i])
            return -1;
        if (data[i] > other.data[i])
            return 1;
    }
    return 0;
}

int CKadUInt128::CompareTo(uint32_t value) const
{
    // A bit set in the upper three words makes the number larger than any 32-bit value.
    if (data[0] != 0 || data[1] != 0 || data[2] != 0)
        return 1;
    if (data[3] < value)
        return -1;
    return data[3] > value ? 1 : 0;
}

CKadUInt128& CKadUInt128::Xor(const CKadUInt128& value)
{
    for (int i = 0; i < 4; ++i)
        data[i] ^= value.data[i];
    return *this;
}

CKadUInt128& CKadUInt128::Add(const CKadUInt128& value)
{
    uint64_t carry = 0;
    // Starts at the least significant word so that each carry reaches the next higher one. A carry
    // out of word 0 is dropped, so sums wrap modulo 2^128: all ones plus 1 gives 0.
    for (int i = 3; i >= 0; --i)
    {
        const uint64_t sum = uint64_t(data[i]) + value.data[i] + carry;
        data[i] = uint32_t(sum);
        carry = sum >> 32;
    }
    return *this;
}

CKadUInt128& CKadUInt128::Add(uint32_t value)
{
    return Add(CKadUInt128(value));
}

CKadUInt128& CKadUInt128::ShiftLeft(unsigned bits)
{
    if (bits >= 128)
        return SetValue(0u);
    const unsigned words = bits / 32;
    const unsigned rest = bits % 32;
    uint32_t result[4] = {};
    // Shifting by 40 gives words 1 and rest 8, so result[0] is data[1] << 8 with the top 8 bits of
    // data[2] below it. Words with no source stay zero.
    for (unsigned i = 0; i + words < 4; ++i)
    {
        result[i] = data[i + words] << rest;
        // Without the test on rest, a whole-word shift would shift right by 32, which is undefined
        // for a 32-bit value.
        if (rest != 0 && i + words + 1 < 4)
            result[i] |= data[i + words + 1] >> (32 - rest);
    }
    for (int i = 0; i < 4; ++i)
        data[i] = result[i];
    return *this;
}

unsigned CKadUInt128::GetBitNumber(unsigned bit) const
{
    if (bit > 127)
        return 0;
    // Bit 33 lies in word 33 / 32 = 1 and is moved down by 31 - 1 = 30 places.
    return (data[bit / 32] >> (31 - bit % 32)) & 1u;
}

CKadUInt128& CKadUInt128::SetBitNumber(unsigned bit, unsigned value)
{
    if (bit > 127)
        return *this;
    const uint32_t mask = 1u << (31 - bit % 32);
    if (value != 0)
        data[bit / 32] |= mask;
    else
        data[bit / 32] &= ~mask;
    return *this;
}

QString CKadUInt128::ToHexString() const
{
    QString out;
    ToHexString(out);
    return out;
}

void CKadUInt128::ToHexString(QString& out) const
{
    out.clear();
    // Padding each word to eight digits keeps its leading zeros, so the text is 32 digits long for
    // any value.
    for (uint32_t word : data)
        out += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0')).toUpper();
}

QString CKadUInt128::ToBinaryString() const
{
    QString out(128, QLatin1Char('0'));
    for (unsigned bit = 0; bit < 128; ++bit)
        if (GetBitNumber(bit) != 0)
            out[bit] = QLatin1Char('1');
    return out;
}
} // namespace Kademlia
