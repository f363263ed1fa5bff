/*
 * Compares the MD4, SHA-1 and MD5 classes with published vectors and with the openssl command,
 * which acts as an independent reference. Small helpers turn each class's result into a
 * QByteArray, so the tests can compare whole digests or their hex text. Further tests feed the
 * same data in pieces, reuse objects after a reset, and run the two SHA-1 compression functions
 * side by side. The tests that call OpensslDigest need the openssl program at run time.
 */
#include "TestBytes.h"
#include "TestTools.h"
#include "core/crypto/MD4.h"
#include "core/crypto/MD5.h"
#include "core/crypto/SHA.h"
#include "core/crypto/SHA1Compress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
QByteArray Md4(const QByteArray& data)
{
    uint8_t out[CMD4::HASHSIZE];
    CMD4::Hash(data.constData(), static_cast<size_t>(data.size()), out);
    // The array form of sizeof gives the full 16 bytes here; the explicit length matters because a
    // digest may contain zero bytes.
    return QByteArray(reinterpret_cast<const char*>(out), sizeof out);
}

QByteArray Sha1(const QByteArray& data)
{
    const CAICHHash hash = CSHA::Hash(data.constData(), static_cast<size_t>(data.size()));
    return QByteArray(reinterpret_cast<const char*>(hash.GetRawHash()), CAICHHash::HASHSIZE);
}

QByteArray Md5(const QByteArray& data)
{
    CMD5 md5;
    md5.ConstructFromBytes(data.constData(), static_cast<size_t>(data.size()));
    return QByteArray(reinterpret_cast<const char*>(md5.GetRawHash()), CMD5::HASHSIZE);
}

// The raw digest `openssl dgst` computes over `data`.
QByteArray OpensslDigest(const QStringList& digestArgs, const QByteArray& data)
{
    // With -binary the tool prints the bare digest bytes, so the result compares directly with the
    // helpers above, without parsing any text.
    return RunTool(QStringLiteral("openssl"),
                   QStringList{QStringLiteral("dgst")} + digestArgs + QStringList{QStringLiteral("-binary")}, data);
}

// OpenSSL 3 keeps MD4 in its legacy provider. Naming a provider stops the default one from loading
// by itself, so both are listed.
const QStringList OPENSSL_MD4 = {QStringLiteral("-md4"), QStringLiteral("-provider"), QStringLiteral("legacy"),
                                 QStringLiteral("-provider"), QStringLiteral("default")};
const QStringList OPENSSL_SHA1 = {QStringLiteral("-sha1")};
const QStringList OPENSSL_MD5 = {QStringLiteral("-md5")};

struct KnownAnswer
{
    const char* input;
    const char* md4;
    const char* sha1;
    const char* md5;
};

// The published test vectors of the three digests (nullptr where a standard gives none for that input).
const KnownAnswer KNOWN_ANSWERS[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24", nullptr, "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "d9130a8164549fe818874806e1c7014b", nullptr, "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9", nullptr, "c3fcd3d76192e4007dfb496cca67e13b"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", nullptr, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
     nullptr},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "e33b4ddc9c38f2199c3e7b164fcc0536", nullptr, "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(HashDigests, MatchPublishedTestVectors)
{
    for (const KnownAnswer& answer : KNOWN_ANSWERS)
    {
        SCOPED_TRACE(answer.input);
        // The length is found by the terminating zero, so a vector in the table cannot contain a
        // zero byte.
        const QByteArray input(answer.input);
        if (answer.md4 != nullptr)
        {
            EXPECT_EQ(Md4(input).toHex(), answer.md4);
        }
        if (answer.sha1 != nullptr)
        {
            EXPECT_EQ(Sha1(input).toHex(), answer.sha1);
        }
        if (answer.md5 != nullptr)
        {
            EXPECT_EQ(Md5(input).toHex(), answer.md5);
        }
    }
}

TEST(HashDigests, MatchOpensslAroundTheBlockBoundary)
{
    // Lengths where the padding spills into a second block (56) or a block completes exactly (64, 128).
    const qsizetype lengths[] = {0, 1, 3, 54, 55, 56, 57, 63, 64, 65, 118, 119, 120, 127, 128, 129, 191, 192, 1000};
    // The padding adds one 0x80 byte and an 8-byte length. With 55 bytes, 55 + 1 + 8 = 64 still
    // fits one block; with 56 the sum is 65 and a second block is needed. The lengths 119 and 120
    // meet the same edge one block later.
    for (const qsizetype length : lengths)
    {
        SCOPED_TRACE(length);
        const QByteArray data = PseudoRandomBytes(length, static_cast<unsigned>(length));
        EXPECT_EQ(Md4(data), OpensslDigest(OPENSSL_MD4, data));
        EXPECT_EQ(Sha1(data), OpensslDigest(OPENSSL_SHA1, data));
        EXPECT_EQ(Md5(data), OpensslDigest(OPENSSL_MD5, data));
    }
}

TEST(HashDigests, PiecewiseInputGivesTheSameDigest)
{
    // Large enough to pass many whole blocks straight from the input between partly filled buffers.
    const QByteArray data = PseudoRandomBytes(3 * 1024 * 1024 + 17, 7);
    const QByteArray expectedMd4 = OpensslDigest(OPENSSL_MD4, data);
    const QByteArray expectedSha1 = OpensslDigest(OPENSSL_SHA1, data);
    // The one-shot digests must be right first; otherwise a mismatch further down would not point
    // to the splitting of the input.
    ASSERT_EQ(Md4(data), expectedMd4);
    ASSERT_EQ(Sha1(data), expectedSha1);

    // Each list is a pattern of piece sizes, repeated until the data is used up. Pieces of 64 stay
    // on block boundaries, while 63 shifts the boundary with each call. In the last pattern, 13
    // bytes open a block; the next 65539 bytes complete it with 51, cover 1023 whole blocks (65472
    // bytes) and leave 16 over.
    const std::vector<size_t> pieceSizes[] = {{1}, {63}, {1000}, {64}, {65, 1, 4095, 7}, {13, 64 * 1024 + 3}};
    for (const std::vector<size_t>& pattern : pieceSizes)
    {
        // The first size is enough to tell the patterns apart, as no two lists begin with the same
        // number.
        SCOPED_TRACE(pattern.front());
        CMD4 md4;
        CSHA sha;
        size_t offset = 0;
        for (size_t step = 0; offset < static_cast<size_t>(data.size()); ++step)
        {
            // The modulo restarts the pattern, and the minimum cuts the last piece down to what is
            // left. No piece has size 0, so offset grows on each pass and the loop ends exactly at
            // the end of the data.
            const size_t piece = std::min(pattern[step % pattern.size()], static_cast<size_t>(data.size()) - offset);
            md4.Add(data.constData() + offset, piece);
            sha.Add(data.constData() + offset, piece);
            offset += piece;
        }
        // Both objects must be finished before their digests are read, since the padding and the
        // length are part of the hashed message.
        md4.Finish();
        CAICHHash shaHash;
        sha.Finish(shaHash);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(md4.GetHash()), CMD4::HASHSIZE), expectedMd4);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(shaHash.GetRawHash()), CAICHHash::HASHSIZE), expectedSha1);
    }
}

TEST(HashDigests, ResetStartsOverAndEmptyAddsChangeNothing)
{
    const QByteArray data = PseudoRandomBytes(200, 3);
    CMD4 md4;
    CSHA sha;
    md4.Add("left over", 9);
    sha.Add("left over", 9);
    // MD4 is finished before its reset and SHA-1 is not, so Reset is tried both on a completed
    // digest and on one with 9 bytes pending.
    md4.Finish();
    md4.Reset();
    sha.Reset();
    // A null pointer is accepted together with length 0. The later empty add has a valid pointer
    // and comes after 200 bytes, that is 3 blocks and 8 pending bytes, which it must leave alone.
    md4.Add(nullptr, 0);
    sha.Add(nullptr, 0);
    md4.Add(data.constData(), static_cast<size_t>(data.size()));
    sha.Add(data.constData(), static_cast<size_t>(data.size()));
    md4.Add(data.constData(), 0);
    md4.Finish();
    CAICHHash finished, again;
    sha.Finish(finished);
    // Reading the hash again after Finish has to give the same value and not pad a second time.
    sha.GetHash(again);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(md4.GetHash()), CMD4::HASHSIZE), Md4(data));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(finished.GetRawHash()), CAICHHash::HASHSIZE), Sha1(data));
    EXPECT_EQ(again, finished);
}

TEST(HashDigests, ShaInstructionsAgreeWithPortableCompression)
{
    // A null function pointer means that the processor lacks the instructions, so it has to be
    // tested before the call.
    const SHA1Compress::Function shaExtensions = SHA1Compress::ShaExtensions();
    if (shaExtensions == nullptr)
        GTEST_SKIP() << "the processor has no SHA instructions";
    const QByteArray data = PseudoRandomBytes(64 * 257, 11);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    for (const size_t blocks : {size_t{1}, size_t{2}, size_t{257}})
    {
        // These are the five starting words that the SHA-1 standard defines. Both functions update
        // their state in place, so each needs its own copy, made anew for every block count.
        uint32_t portable[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
        uint32_t accelerated[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
        SHA1Compress::Portable(portable, bytes, blocks);
        shaExtensions(accelerated, bytes, blocks);
        EXPECT_TRUE(std::equal(portable, portable + 5, accelerated)) << blocks << " blocks";
    }
    // It is not enough that the fast function is right: where it exists, CSHA must also report
    // that it uses it.
    EXPECT_TRUE(CSHA::UsesShaExtensions());
}

TEST(MD5, TextFormAndEmptyObject)
{
    const CMD5 empty;
    // An object without a digest gives an empty text, although its raw bytes can still be read and
    // are zero.
    EXPECT_TRUE(empty.GetHashString().isEmpty());
    const uint8_t zero[CMD5::HASHSIZE] = {};
    EXPECT_TRUE(std::equal(zero, zero + CMD5::HASHSIZE, empty.GetRawHash()));

    CMD5 md5;
    // Upper-case digits would show in this digest's hex text.
    EXPECT_EQ(md5.Calculate("abc", 3), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_EQ(md5.GetHashString(), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
}

TEST(MD5, StringIsHashedAsLittleEndianUtf16)
{
    // The byte lengths are explicit because the UTF-16 text contains zero bytes. U+20AC becomes AC
    // 20 and "b" becomes 62 00. The literal is split before the b because b is a hex digit and
    // would otherwise be taken into the \x20 escape.
    const struct
    {
        QString text;
        QByteArray bytes;
    } cases[] = {
        {QStringLiteral("a"), QByteArray("a\0", 2)},
        {QString(), QByteArray()},
        {QString::fromUtf16(u"\u20ACb"), QByteArray("\xAC\x20"
                                                    "b\0",
                                                    4)},
    };
    for (const auto& c : cases)
    {
        CMD5 fromString;
        fromString.ConstructFromString(c.text);
        EXPECT_EQ(fromString.GetHashString(), QString::fromLatin1(OpensslDigest(OPENSSL_MD5, c.bytes).toHex()))
            << c.text.toStdString();
    }
}
} // namespace
