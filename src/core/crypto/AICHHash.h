/*
 * Holds a 20-byte digest by value and hands its bytes to file, text and map code.
 */
#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

class CFileDataIO;

// A 20-byte SHA-1 digest as the hash trees keep it: all zero until set, compared bytewise.
class CAICHHash final
{
public:
    static constexpr size_t HASHSIZE = 20;

    CAICHHash() = default;
    // raw must point to at least 20 readable bytes.
    explicit CAICHHash(const uint8_t* raw) { std::memcpy(hash.data(), raw, HASHSIZE); }

    uint8_t* GetRawHash() { return hash.data(); }
    const uint8_t* GetRawHash() const { return hash.data(); }

    void Read(CFileDataIO& file);
    void Write(CFileDataIO& file) const;
    QString GetBase32String() const;

    bool operator==(const CAICHHash&) const = default;

private:
    std::array<uint8_t, HASHSIZE> hash{};
};

struct CAICHHashKeyHasher
{
    size_t operator()(const CAICHHash& key) const
    {
        size_t value;
        // Digest bytes are already well spread, so the leading ones serve as the bucket value;
        // memcpy avoids an unaligned access.
        std::memcpy(&value, key.GetRawHash(), sizeof(value));
        return value;
    }
};
