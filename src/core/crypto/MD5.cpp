/*
 * Computes the digest with Crypto++ in a single call and keeps it both as raw bytes and as hex, so
 * each new call overwrites the previous result.
 */
#include "core/crypto/MD5.h"

#include <cryptopp/md5.h>

void CMD5::ConstructFromBytes(const void* data, size_t size)
{
    CryptoPP::Weak::MD5().CalculateDigest(rawHash, static_cast<const CryptoPP::byte*>(data), size);
    hashString = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(rawHash), HASHSIZE).toHex());
}

void CMD5::ConstructFromString(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (const QChar ch : text)
    {
        // The low byte goes first whatever the machine's own order: U+20AC is fed as AC 20.
        bytes.append(static_cast<char>(ch.unicode() & 0xFF));
        bytes.append(static_cast<char>(ch.unicode() >> 8));
    }
    ConstructFromBytes(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString CMD5::Calculate(const void* data, size_t size)
{
    ConstructFromBytes(data, size);
    return hashString;
}
