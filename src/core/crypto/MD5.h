#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// MD5 digest (RFC 1321) of one whole buffer, with its lower-case hex text. An empty object has an empty text and
// 16 zero bytes.
class CMD5 final
{
public:
    static constexpr size_t HASHSIZE = 16;

    CMD5() = default;

    void ConstructFromBytes(const void* data, size_t size);
    // Hashes the text's UTF-16 code units as little-endian byte pairs, without a terminating zero.
    void ConstructFromString(const QString& text);
    // Hashes the buffer and returns the hex text.
    QString Calculate(const void* data, size_t size);

    const QString& GetHashString() const { return hashString; }
    const uint8_t* GetRawHash() const { return rawHash; }

private:
    QString hashString;
    uint8_t rawHash[HASHSIZE] = {};
};
