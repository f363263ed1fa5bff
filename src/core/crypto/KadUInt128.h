#pragma once

#include <QString>

#include <cstdint>

namespace Kademlia
{
// The 128-bit unsigned number of the Kademlia node: identifiers, lookup targets, XOR distances and zone indices.
// Word 0 is the most significant; bit 0 is the highest bit of word 0.
class CKadUInt128 final
{
public:
    CKadUInt128() = default;
    explicit CKadUInt128(bool fill);
    explicit CKadUInt128(uint32_t value);
    explicit CKadUInt128(const unsigned char* valueBE);
    CKadUInt128(const CKadUInt128& value, unsigned numBits);

    CKadUInt128(const CKadUInt128&) = default;
    CKadUInt128& operator=(const CKadUInt128&) = default;
    CKadUInt128& operator=(uint32_t value);

    CKadUInt128& SetValue(const CKadUInt128& value);
    CKadUInt128& SetValue(uint32_t value);
    // Copies the first numBits bits of value and fills the rest with random bits (a random id inside a zone).
    CKadUInt128& SetValue(const CKadUInt128& value, unsigned numBits);
    CKadUInt128& SetValueBE(const unsigned char* valueBE);
    CKadUInt128& SetValueRandom();

    int Compare(const CKadUInt128& other) const;
    int CompareTo(uint32_t value) const;

    CKadUInt128& Xor(const CKadUInt128& value);
    CKadUInt128& Add(const CKadUInt128& value);
    CKadUInt128& Add(uint32_t value);
    CKadUInt128& ShiftLeft(unsigned bits);

    unsigned GetBitNumber(unsigned bit) const;
    CKadUInt128& SetBitNumber(unsigned bit, unsigned value);
    uint32_t GetChunk(int index) const { return data[index]; }
    const uint32_t* GetData() const { return data; }
    // The big-endian byte form, the inverse of SetValueBE.
    void ToByteArray(unsigned char* valueBE) const;

    QString ToHexString() const;
    void ToHexString(QString& out) const;
    QString ToBinaryString() const;

    bool operator==(const CKadUInt128& other) const { return Compare(other) == 0; }
    bool operator<(const CKadUInt128& other) const { return Compare(other) < 0; }
    bool operator<=(const CKadUInt128& other) const { return Compare(other) <= 0; }
    bool operator>(const CKadUInt128& other) const { return Compare(other) > 0; }
    bool operator>=(const CKadUInt128& other) const { return Compare(other) >= 0; }
    bool operator==(uint32_t value) const { return CompareTo(value) == 0; }
    bool operator<(uint32_t value) const { return CompareTo(value) < 0; }
    bool operator<=(uint32_t value) const { return CompareTo(value) <= 0; }
    bool operator>(uint32_t value) const { return CompareTo(value) > 0; }
    bool operator>=(uint32_t value) const { return CompareTo(value) >= 0; }

private:
    uint32_t data[4] = {};
};
} // namespace Kademlia
