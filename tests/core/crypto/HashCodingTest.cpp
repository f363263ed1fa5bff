/*
 * Checks the conversion of hashes to hex and Base32 text and back, including lengths and
 * characters that must be refused. The hex decoders answer with a bool, the Base32 ones with a
 * byte count in which 0 means failure. The Base32 encoder is compared with the basenc program, so
 * that encoder and decoder cannot just agree on the same mistake.
 */
#include "core/crypto/HashCoding.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <array>

namespace
{
const uint8_t SAMPLE_HASH[16] = {0x31, 0xD6, 0xCF, 0xE0, 0xD1, 0x6A, 0xE9, 0x31,
                                 0xB7, 0x3C, 0x59, 0xD7, 0xE0, 0xC0, 0x89, 0xC0};

TEST(HashCoding, HexRoundTrip)
{
    const QString text = HashToHexString(SAMPLE_HASH);
    EXPECT_EQ(text, QStringLiteral("31D6CFE0D16AE931B73C59D7E0C089C0"));
    EXPECT_EQ(HashToHex8(SAMPLE_HASH), text.toLatin1());
    uint8_t decoded[16] = {};
    ASSERT_TRUE(DecodeHashFromHex(text.toLower(), decoded));
    EXPECT_EQ(0, memcmp(decoded, SAMPLE_HASH, 16));
    EXPECT_EQ(BytesToHexString(SAMPLE_HASH, 3), QStringLiteral("31D6CF"));
}

TEST(HashCoding, MalformedHexLeavesOutputAlone)
{
    struct Case
    {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"31D6CFE0D16AE931B73C59D7E0C089C", false},   // 31 digits
        {"31D6CFE0D16AE931B73C59D7E0C089C00", false}, // 33 digits
        {"31D6CFE0D16AE931B73C59D7E0C089CG", false},  // not hex
        {"31D6CFE0D16AE931B73C59D7E0C089 0", false},  {"", false}, {"00000000000000000000000000000000", true},
    };
    for (const Case& c : cases)
    {
        // Filled with a value that the one valid text, all zeros, does not decode to, so a write
        // by a refused call shows in the first byte.
        std::array<uint8_t, 16> out;
        out.fill(0xAA);
        EXPECT_EQ(DecodeHashFromHex(QString::fromLatin1(c.text), out.data()), c.ok) << c.text;
        EXPECT_EQ(out[0], c.ok ? 0 : 0xAA) << c.text;
    }
    uint8_t out[16] = {};
    EXPECT_FALSE(DecodeHashFromHex8("31D6", out));
    // Only the first 32 digits are read here, so a longer text passes, unlike in
    // DecodeHashFromHex.
    EXPECT_TRUE(DecodeHashFromHex8("31D6CFE0D16AE931B73C59D7E0C089C0trailing", out));
    EXPECT_EQ(0, memcmp(out, SAMPLE_HASH, 16));
}

TEST(HashCoding, HexToBytesBounds)
{
    uint8_t out[17] = {};
    EXPECT_TRUE(DecodeHexToBytes(out, QStringLiteral("0aFf")));
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    // 34 digits are 17 bytes, which is refused although this buffer would hold them.
    EXPECT_FALSE(DecodeHexToBytes(out, QString(34, QLatin1Char('0'))));
    EXPECT_FALSE(DecodeHexToBytes(out, QStringLiteral("abc")));
    EXPECT_FALSE(DecodeHexToBytes(out, QStringLiteral("zz")));
}

TEST(HashCoding, Base32MatchesBasenc)
{
    uint8_t hash[20];
    for (int i = 0; i < 20; ++i)
        hash[i] = static_cast<uint8_t>(i * 37 + 11);
    QProcess basenc;
    basenc.start(QStringLiteral("basenc"), {QStringLiteral("--base32")});
    ASSERT_TRUE(basenc.waitForStarted());
    basenc.write(reinterpret_cast<const char*>(hash), 20);
    // basenc reads to the end of its input, so without this it would not finish.
    basenc.closeWriteChannel();
    ASSERT_TRUE(basenc.waitForFinished());
    const QString expected = QString::fromLatin1(basenc.readAllStandardOutput()).trimmed().remove(QLatin1Char('='));

    const QString encoded = EncodeBase32Hash20(hash);
    EXPECT_EQ(encoded, expected);
    // 20 bytes are 160 bits, at 5 bits a character exactly 32 characters without padding.
    EXPECT_EQ(encoded.size(), 32);

    uint8_t decoded[20] = {};
    EXPECT_EQ(DecodeBase32Hash20(decoded, encoded.toLower()), 20u);
    EXPECT_EQ(0, memcmp(decoded, hash, 20));
}

TEST(HashCoding, Base32SizesAndErrors)
{
    const QString text32(32, QLatin1Char('A'));
    uint8_t buffer[20];
    // Without a buffer, or with a length of 0, the call only reports the size needed: 32 * 5 / 8 =
    // 20. A length of 19 is too small and gives 0.
    EXPECT_EQ(DecodeBase32(nullptr, text32, 0), 20u);
    EXPECT_EQ(DecodeBase32(buffer, text32, 0), 20u);
    EXPECT_EQ(DecodeBase32(buffer, text32, 19), 0u);
    // 3 characters hold 15 bits, which round up to 2 bytes.
    EXPECT_EQ(DecodeBase32(nullptr, QStringLiteral("ABC"), 0), 2u);
    EXPECT_EQ(DecodeBase32(buffer, QStringLiteral("AB1A"), 20), 0u); // '1' is outside the alphabet
    EXPECT_EQ(DecodeBase32(buffer, QStringLiteral("AB=A"), 20), 0u);
    // "MZXW6" is "foo" with its last quantum partly filled.
    EXPECT_EQ(DecodeBase32(buffer, QStringLiteral("MZXW6"), 20), 4u);
    // 5 characters hold 25 bits, so the count rounds up to 4, but only the first 3 bytes are full.
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buffer), 3), QByteArray("foo"));
}
} // namespace
