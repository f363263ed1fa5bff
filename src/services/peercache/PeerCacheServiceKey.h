#pragma once

#include <QString>

#include <cryptopp/integer.h>

#include <optional>

// The public half of the cache service's signing key, read from a PEM file ("PUBLIC KEY" or "RSA PUBLIC KEY").
// Only the last 16 bytes of the raw result carry the digest, so a small exponent would let anyone forge a
// descriptor: keys below 65537 are refused.
struct CPeerCacheServiceKey final
{
    static constexpr long MIN_EXPONENT = 65537;
    static constexpr size_t MODULUS_BYTES = 256;

    CryptoPP::Integer modulus;
    CryptoPP::Integer exponent;

    // The key, or nothing with the reason in error.
    static std::optional<CPeerCacheServiceKey> Load(const QString& path, QString& error);
};
