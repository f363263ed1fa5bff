#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// The MD4 (16-byte digest) and SHA-1 (20-byte digest) code the self test checks.
struct SHashCode
{
    using Digest = void (*)(const void* data, size_t size, uint8_t* digest);
    Digest md4 = nullptr;
    Digest sha1 = nullptr;

    // The program's own.
    static SHashCode Ours();
};

// Checks the code against the crypto library on a fixed text. Returns an empty text when they agree, else the
// fatal message naming the digest that differs.
QString CompareHashImplementations(const SHashCode& code = SHashCode::Ours());

// True when the MD4 and SHA-1 code are sound; the start-up stops the program otherwise. On failure `failure`
// (when given) receives the message to show.
bool RunHashSelfTest(QString* failure = nullptr);
