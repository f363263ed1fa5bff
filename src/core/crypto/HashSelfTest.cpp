/*
 * Checks the program's SHA-1 and MD4 code by digesting one fixed text with it and with Crypto++
 * and comparing the bytes. The code under test comes in as two function pointers, so other
 * implementations can be passed; RunHashSelfTest uses the default pair and turns the message into
 * a yes or no.
 */
#include "core/crypto/HashSelfTest.h"

#include "core/crypto/MD4.h"
#include "core/crypto/SHA.h"

#include <cryptopp/md4.h>
#include <cryptopp/sha.h>

#include <cstring>

namespace
{
// The text with its terminating zero byte.
constexpr char TEST_DATA[] = "Ovrix Hash Verification Test Data";
constexpr size_t TEST_SIZE = sizeof TEST_DATA;
static_assert(TEST_SIZE == 34);

const auto* TestBytes()
{
    return reinterpret_cast<const CryptoPP::byte*>(TEST_DATA);
}
} // namespace

SHashCode SHashCode::Ours()
{
    // The copy happens within the same expression, so a temporary returned by CSHA::Hash is still
    // alive when memcpy reads it.
    return {&CMD4::Hash, [](const void* data, size_t size, uint8_t* digest)
            { std::memcpy(digest, CSHA::Hash(data, size).GetRawHash(), CryptoPP::SHA1::DIGESTSIZE); }};
}

// Both pointers in code must be set, as they are called unchecked. SHA-1 goes first, so if both
// digests differ, only its message is returned.
QString CompareHashImplementations(const SHashCode& code)
{
    CryptoPP::byte expectedSha[CryptoPP::SHA1::DIGESTSIZE];
    CryptoPP::SHA1().CalculateDigest(expectedSha, TestBytes(), TEST_SIZE);
    uint8_t sha[CryptoPP::SHA1::DIGESTSIZE];
    code.sha1(TEST_DATA, TEST_SIZE, sha);
    if (std::memcmp(sha, expectedSha, sizeof expectedSha) != 0)
        return QStringLiteral("Fatal Error: Implementation of SHA hashing is corrupted!");

    CryptoPP::byte expectedMd4[CryptoPP::Weak::MD4::DIGESTSIZE];
    CryptoPP::Weak::MD4().CalculateDigest(expectedMd4, TestBytes(), TEST_SIZE);
    uint8_t md4[CMD4::HASHSIZE];
    code.md4(TEST_DATA, TEST_SIZE, md4);
    if (std::memcmp(md4, expectedMd4, sizeof expectedMd4) != 0)
        return QStringLiteral("Fatal Error: Implementation of MD4 hashing is corrupted!");
    return {};
}

bool RunHashSelfTest(QString* failure)
{
    // The compression code reads plain fields of plain classes, so there is no field layout to verify here.
    const QString message = CompareHashImplementations();
    // Written on success too, which clears an old message.
    if (failure != nullptr)
        *failure = message;
    return message.isEmpty();
}
