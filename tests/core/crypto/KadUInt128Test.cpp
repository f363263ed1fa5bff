/*
 * Pins down the 128-bit number CKadUInt128: its byte order in memory and in files, bit numbering,
 * shifts, addition, comparison, random filling and hex text. Values are mostly built by Words from
 * four 32-bit words, the most significant first, or from COUNTING, whose bytes equal their own
 * positions and so reveal any reordering. Many expectations compare two CKadUInt128 objects, so
 * they also lean on its equality operator.
 */
#include "TestBytes.h"
#include "core/io/SafeMemFile.h"
#include "core/crypto/KadUInt128.h"

#include <gtest/gtest.h>

using Kademlia::CKadUInt128;

namespace
{
const unsigned char COUNTING[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

CKadUInt128 Words(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
    // The words are split into big-endian bytes by shifting, so the result does not depend on the
    // byte order of the machine.
    const unsigned char be[16] = {static_cast<unsigned char>(w0 >> 24), static_cast<unsigned char>(w0 >> 16),
                                  static_cast<unsigned char>(w0 >> 8),  static_cast<unsigned char>(w0),
                                  static_cast<unsigned char>(w1 >> 24), static_cast<unsigned char>(w1 >> 16),
                                  static_cast<unsigned char>(w1 >> 8),  static_cast<unsigned char>(w1),
                                  static_cast<unsigned char>(w2 >> 24), static_cast<unsigned char>(w2 >> 16),
                                  static_cast<unsigned char>(w2 >> 8),  static_cast<unsigned char>(w2),
                                  static_cast<unsigned char>(w3 >> 24), static_cast<unsigned char>(w3 >> 16),
                                  static_cast<unsigned char>(w3 >> 8),  static_cast<unsigned char>(w3)};
    return CKadUInt128(be);
}

TEST(KadUInt128, HashBytesAreBigEndianAndTheWireFormReversesEachWord)
{
    const CKadUInt128 id(COUNTING);
    EXPECT_EQ(id.GetChunk(0), 0x00010203u);
    EXPECT_EQ(id.GetChunk(3), 0x0C0D0E0Fu);
    CSafeMemFile file;
    file.WriteUInt128(id);
    // The words keep their order and the bytes inside each are turned round: 0x00010203 is stored
    // as 03 02 01 00.
    const QByteArray expected("\x03\x02\x01\x00\x07\x06\x05\x04\x0B\x0A\x09\x08\x0F\x0E\x0D\x0C", 16);
    EXPECT_EQ(Contents(file), expected);

    CSafeMemFile reader(file.GetBuffer(), size_t(file.GetLength()));
    CKadUInt128 back;
    reader.ReadUInt128(back);
    EXPECT_EQ(back, id);
    unsigned char bytes[16];
    back.ToByteArray(bytes);
    EXPECT_EQ(0, memcmp(bytes, COUNTING, 16));
}

TEST(KadUInt128, BitsCountFromTheMostSignificantEnd)
{
    CKadUInt128 value = Words(0x80000000u, 0, 0, 1);
    EXPECT_EQ(value.GetBitNumber(0), 1u);
    EXPECT_EQ(value.GetBitNumber(1), 0u);
    EXPECT_EQ(value.GetBitNumber(127), 1u);
    // Bit 127 is the last one; asking for bit 128 is allowed and gives 0.
    EXPECT_EQ(value.GetBitNumber(128), 0u);
    // Bit 33 is the second bit from the top of word 1, hence 0x40000000. The calls are chained,
    // and the check on value shows that both act on the same object.
    value.SetBitNumber(0, 0).SetBitNumber(33, 1);
    EXPECT_EQ(value, Words(0, 0x40000000u, 0, 1));
    // The argument's type picks the meaning: the bool true sets all 128 bits, while 1u in other
    // tests is the number one.
    EXPECT_EQ(CKadUInt128(true).ToBinaryString(), QString(128, QLatin1Char('1')));
    EXPECT_EQ(CKadUInt128().ToBinaryString(), QString(128, QLatin1Char('0')));
    EXPECT_EQ(value.ToBinaryString().mid(32, 3), QStringLiteral("010"));
}

TEST(KadUInt128, ShiftLeftMovesBitsAcrossWords)
{
    struct Case
    {
        unsigned bits;
        CKadUInt128 expected;
    };
    const CKadUInt128 source = Words(0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF0Fu);
    // A shift of 68 is two words and four bits: word 2, 0x99AABBCC, loses its top 9 and takes in
    // the D of word 3, giving 0x9AABBCCD. From 128 on nothing is left, and larger counts must not
    // wrap round.
    const Case cases[] = {
        {0, source},
        {8, Words(0x22334455u, 0x66778899u, 0xAABBCCDDu, 0xEEFF0F00u)},
        {32, Words(0x55667788u, 0x99AABBCCu, 0xDDEEFF0Fu, 0)},
        {68, Words(0x9AABBCCDu, 0xDEEFF0F0u, 0, 0)},
        {124, Words(0xF0000000u, 0, 0, 0)},
        {127, Words(0x80000000u, 0, 0, 0)},
        {128, Words(0, 0, 0, 0)},
        {500, Words(0, 0, 0, 0)},
    };
    for (const Case& c : cases)
    {
        // ShiftLeft changes its object, so each case starts from a new copy of source.
        CKadUInt128 value = source;
        value.ShiftLeft(c.bits);
        EXPECT_EQ(value.ToHexString(), c.expected.ToHexString()) << c.bits;
    }
    CKadUInt128 one(1u);
    EXPECT_EQ(one.ShiftLeft(127), Words(0x80000000u, 0, 0, 0));
}

TEST(KadUInt128, AddCarriesAndWraps)
{
    // Adding 1 to three full words carries through all of them into word 0.
    CKadUInt128 value = Words(0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
    value.Add(1u);
    EXPECT_EQ(value, Words(1, 0, 0, 0));
    CKadUInt128 all(true);
    // The sum is taken modulo 2^128: all ones is -1 in that arithmetic, and -1 + 2 gives 1.
    all.Add(CKadUInt128(2u));
    EXPECT_EQ(all, CKadUInt128(1u));
    value.Add(CKadUInt128());
    EXPECT_EQ(value, Words(1, 0, 0, 0));
}

TEST(KadUInt128, ComparesAsUnsignedNumbers)
{
    EXPECT_LT(Words(0, 0, 0, 0xFFFFFFFFu), Words(0, 0, 1, 0));
    // With signed words the left side would be negative and compare as the smaller one.
    EXPECT_GT(Words(0x80000000u, 0, 0, 0), Words(0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu));
    // The low word is 0 and so below 5; the set bit in word 0 must decide.
    EXPECT_EQ(Words(1, 0, 0, 0).CompareTo(5), 1);
    EXPECT_EQ(Words(0, 0, 0, 4).CompareTo(5), -1);
    EXPECT_TRUE(CKadUInt128() == 0u);
    EXPECT_TRUE(Words(0, 0, 0, 5) >= 5u);
    CKadUInt128 a(COUNTING);
    const CKadUInt128 b = a;
    EXPECT_EQ(a.Xor(b), CKadUInt128(0u));
}

TEST(KadUInt128, SetValueKeepsThePrefixAndRandomisesTheRest)
{
    const CKadUInt128 x(COUNTING);
    // With all 128 bits kept there is nothing left to randomise, so the copy is exact.
    EXPECT_EQ(CKadUInt128(x, 128), x);
    // 40 bits kept: word 0 and the top byte of word 1 are x's; the low 88 bits differ from x's at least once in
    // a few draws (the odds that eight draws all reproduce them are nil).
    bool differed = false;
    for (int i = 0; i < 8; ++i)
    {
        const CKadUInt128 y(x, 40);
        EXPECT_EQ(y.GetChunk(0), x.GetChunk(0));
        EXPECT_EQ(y.GetChunk(1) >> 24, x.GetChunk(1) >> 24);
        differed = differed || y != x;
    }
    EXPECT_TRUE(differed);
    bool anyDiffer = false;
    // With 0 bits kept the whole value is drawn anew, so two numbers made from the same x should
    // differ.
    for (int i = 0; i < 8; ++i)
        anyDiffer = anyDiffer || CKadUInt128(x, 0) != CKadUInt128(x, 0);
    EXPECT_TRUE(anyDiffer);
    CKadUInt128 r1, r2;
    r1.SetValueRandom();
    r2.SetValueRandom();
    EXPECT_NE(r1, r2);
}

TEST(KadUInt128, HexStringIsUpperCaseWordByWord)
{
    // Each word is padded to eight digits: 0x10 appears as 00000010, which keeps the text at 32
    // characters.
    EXPECT_EQ(Words(0xABCDEF01u, 0, 0x10u, 0xFFFFFFFFu).ToHexString(), QStringLiteral("ABCDEF01"
                                                                                      "00000000"
                                                                                      "00000010"
                                                                                      "FFFFFFFF"));
    // The old text must be replaced, not appended to.
    QString out = QStringLiteral("junk");
    CKadUInt128(COUNTING).ToHexString(out);
    EXPECT_EQ(out, QStringLiteral("000102030405060708090A0B0C0D0E0F"));
}
} // namespace
