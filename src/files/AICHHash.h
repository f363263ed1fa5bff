#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <cstring>

class CFileDataIO;

// A 20-byte SHA-1 digest: a node of the block hash tree, and the master hash at its root.
class CAICHHash final
{
public:
    static constexpr int HASHSIZE = 20;

    CAICHHash() = default;
    explicit CAICHHash(const uint8_t* raw) { std::memcpy(hash.data(), raw, HASHSIZE); }

    void Read(CFileDataIO& file);
    void Write(CFileDataIO& file) const;
    QString GetBase32String() const;

    uint8_t* GetRawHash() { return hash.data(); }
    const uint8_t* GetRawHash() const { return hash.data(); }
    static constexpr int GetHashSize() { return HASHSIZE; }

    bool operator==(const CAICHHash& other) const = default;

private:
    std::array<uint8_t, HASHSIZE> hash{};
};

struct CAICHHashKeyHasher
{
    size_t operator()(const CAICHHash& key) const
    {
        size_t value;
        std::memcpy(&value, key.GetRawHash(), sizeof(value));
        return value;
    }
};
