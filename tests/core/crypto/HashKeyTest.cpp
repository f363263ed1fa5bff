/*
 * Checks the two 16-byte hash keys that serve as map keys, CCKey and CSKey, together with the
 * IsZeroHash and CompareHash16 helpers. The tests share constant arrays; SOME and LAST_DIFFERS are
 * equal up to byte 15, so the pair shows up code that stops short of the end. The map test depends
 * on its order: it inserts, changes the source array, looks up, and then changes the array back.
 */
#include "core/crypto/CKey.h"
#include "core/crypto/Hash16.h"
#include "core/crypto/SKey.h"

#include <gtest/gtest.h>

#include <unordered_map>

namespace
{
const uint8_t ZERO[16] = {};
const uint8_t SOME[16] = {0x31, 0xD6, 0xCF, 0xE0, 0xD1, 0x6A, 0xE9, 0x31,
                          0xB7, 0x3C, 0x59, 0xD7, 0xE0, 0xC0, 0x89, 0xC0};
const uint8_t LAST_DIFFERS[16] = {0x31, 0xD6, 0xCF, 0xE0, 0xD1, 0x6A, 0xE9, 0x31,
                                  0xB7, 0x3C, 0x59, 0xD7, 0xE0, 0xC0, 0x89, 0xC1};
const uint8_t ALL_FF[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST(HashKeys, BucketFunction)
{
    EXPECT_EQ(CCKey::HashKey(CCKey(ZERO)), 1257u);
    EXPECT_EQ(CSKey::HashKey(CSKey()), 1257u);
    // 1 + 256 * sum(i * i + 1): every byte at its largest.
    EXPECT_EQ(CCKey::HashKey(CCKey(ALL_FF)), 1u + 256u * 1256u);
    EXPECT_EQ(CCKey::HashKey(CCKey(SOME)), CSKey::HashKey(CSKey(SOME)));
    // Byte 15 has the weight 15 * 15 + 1 = 226 in the sum above, so going from 0xC0 to 0xC1 moves
    // the result by 226.
    EXPECT_NE(CCKey::HashKey(CCKey(SOME)), CCKey::HashKey(CCKey(LAST_DIFFERS)));
}

TEST(HashKeys, EqualityIsBytewise)
{
    const uint8_t copy[16] = {0x31, 0xD6, 0xCF, 0xE0, 0xD1, 0x6A, 0xE9, 0x31,
                              0xB7, 0x3C, 0x59, 0xD7, 0xE0, 0xC0, 0x89, 0xC0};
    EXPECT_TRUE(CCKey(SOME) == CCKey(copy));
    EXPECT_FALSE(CCKey(SOME) == CCKey(LAST_DIFFERS));
    EXPECT_TRUE(CSKey() == CSKey(ZERO));
    EXPECT_TRUE(CSKey(SOME) == CSKey(copy));
    EXPECT_FALSE(CSKey(SOME) == CSKey(LAST_DIFFERS));
}

TEST(HashKeys, KeysFindTheirEntriesInMaps)
{
    uint8_t owned[16];
    std::copy(SOME, SOME + 16, owned);
    std::unordered_map<CCKey, int> byPointer{{CCKey(owned), 1}, {CCKey(LAST_DIFFERS), 2}};
    std::unordered_map<CSKey, int> byValue{{CSKey(owned), 1}, {CSKey(), 2}};
    // The value key keeps its copy when the source changes; the pointer key follows it.
    owned[0] ^= 1;
    EXPECT_EQ(byValue.count(CSKey(SOME)), 1u);
    EXPECT_EQ(byValue.at(CSKey(ZERO)), 2);
    // The entry stored under owned is not looked up while the array is changed, as its bytes no
    // longer match the bucket chosen at insertion.
    EXPECT_EQ(byPointer.at(CCKey(LAST_DIFFERS)), 2);
    // The first flip made 0x31 into 0x30; the second gives 0x31 back, so SOME finds the entry
    // again.
    owned[0] ^= 1;
    EXPECT_EQ(byPointer.at(CCKey(SOME)), 1);
}

TEST(HashKeys, ZeroAndCompareHelpers)
{
    EXPECT_TRUE(IsZeroHash(ZERO));
    EXPECT_FALSE(IsZeroHash(SOME));
    uint8_t lastByteSet[16] = {};
    lastByteSet[15] = 1;
    EXPECT_FALSE(IsZeroHash(lastByteSet));
    EXPECT_EQ(CompareHash16(SOME, SOME), 0);
    EXPECT_NE(CompareHash16(SOME, LAST_DIFFERS), 0);
    EXPECT_NE(CompareHash16(ZERO, lastByteSet), 0);
}
} // namespace
