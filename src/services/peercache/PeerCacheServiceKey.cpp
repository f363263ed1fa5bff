/*
 * Loads an RSA public key from a PEM file and keeps its modulus and exponent. Load reads the text,
 * PemBody cuts out and decodes the base64 between the armour lines, and Crypto++ parses the
 * resulting DER. The two numbers must then pass the size and exponent checks; a failure puts its
 * reason into error and returns nothing.
 */
#include "services/peercache/PeerCacheServiceKey.h"

#include <QFile>

#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>

namespace
{
constexpr qint64 MAX_KEY_FILE_BYTES = 16384;

// The base64 body between the armour lines of the given label, decoded; empty when there is none.
QByteArray PemBody(const QByteArray& text, const QByteArray& label)
{
    const QByteArray begin = "-----BEGIN " + label + "-----";
    const QByteArray end = "-----END " + label + "-----";
    const qsizetype from = text.indexOf(begin);
    // The search for the end line starts at the begin line, so an end line standing earlier in the
    // text is not paired with it.
    const qsizetype to = from < 0 ? -1 : text.indexOf(end, from);
    if (to < 0)
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(
        text.mid(from + begin.size(), to - from - begin.size()).simplified().replace(' ', ""));
    return decoded ? *decoded : QByteArray();
}
} // namespace

std::optional<CPeerCacheServiceKey> CPeerCacheServiceKey::Load(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // A longer file is cut here; if that loses the end line, PemBody finds no key.
    const QByteArray text = file.read(MAX_KEY_FILE_BYTES);
    CryptoPP::RSA::PublicKey key;
    try
    {
        const QByteArray spki = PemBody(text, "PUBLIC KEY");
        const QByteArray pkcs1 = spki.isEmpty() ? PemBody(text, "RSA PUBLIC KEY") : QByteArray();
        if (spki.isEmpty() && pkcs1.isEmpty())
        {
            error = QStringLiteral("%1 holds no PEM public key").arg(path);
            return std::nullopt;
        }
        CryptoPP::ByteQueue queue;
        const QByteArray& der = spki.isEmpty() ? pkcs1 : spki;
        queue.Put(reinterpret_cast<const CryptoPP::byte*>(der.constData()), size_t(der.size()));
        queue.MessageEnd();
        // The two labels hold different structures: "RSA PUBLIC KEY" is the bare modulus and
        // exponent, while "PUBLIC KEY" wraps them with an algorithm identifier, so each needs its
        // own decoder.
        if (spki.isEmpty())
            key.BERDecodePublicKey(queue, false, queue.MaxRetrievable());
        else
            key.BERDecode(queue);
    }
    catch (const CryptoPP::Exception& e)
    {
        error = QStringLiteral("%1 is no RSA public key: %2").arg(path, QString::fromStdString(e.what()));
        return std::nullopt;
    }
    CPeerCacheServiceKey result;
    result.modulus = key.GetModulus();
    result.exponent = key.GetPublicExponent();
    // ByteCount ignores leading zero bytes, so the zero that DER puts before a modulus with its
    // top bit set does not make 257 of 256.
    if (result.modulus.ByteCount() != MODULUS_BYTES)
    {
        error = QStringLiteral("%1 is not a 2048-bit key").arg(path);
        return std::nullopt;
    }
    if (result.exponent < CryptoPP::Integer(MIN_EXPONENT))
    {
        error = QStringLiteral("%1 has a public exponent below 65537").arg(path);
        return std::nullopt;
    }
    return result;
}
