/*
 * Turns a login password into a salted PBKDF2 string and checks a typed password against such a
 * string or the older MD5 form. Verify chooses the form from the stored text alone, then
 * recomputes the digest and compares the bytes. Salt and iteration count come from the stored
 * string, so values made with another ITERATIONS still verify.
 */
#include "core/settings/PasswordDigest.h"

#include <QByteArray>
#include <QStringList>

// Must precede md5.h, which offers MD5 under CryptoPP::Weak only when this is set.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>
#include <cryptopp/misc.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

namespace
{
constexpr int SALT_SIZE = 16;
constexpr int DIGEST_SIZE = 32;
const QString PREFIX = QStringLiteral("pbkdf2-sha256");

QByteArray Utf16LeBytes(const QString& text)
{
    // The low byte goes first on every host, so "A" gives 41 00 and older digests keep matching.
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (QChar c : text)
    {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

QByteArray Derive(const QString& password, const QByteArray& salt, unsigned iterations)
{
    const QByteArray secret = password.toUtf8();
    QByteArray out(DIGEST_SIZE, '\0');
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256> kdf;
    // The 0 is the purpose byte, which PBKDF2 does not use.
    kdf.DeriveKey(reinterpret_cast<CryptoPP::byte*>(out.data()), out.size(), 0,
                  reinterpret_cast<const CryptoPP::byte*>(secret.constData()), secret.size(),
                  reinterpret_cast<const CryptoPP::byte*>(salt.constData()), salt.size(), iterations);
    return out;
}

QByteArray LegacyDigest(const QString& password)
{
    const QByteArray bytes = Utf16LeBytes(password);
    QByteArray out(CryptoPP::Weak::MD5::DIGESTSIZE, '\0');
    CryptoPP::Weak::MD5().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(out.data()),
                                          reinterpret_cast<const CryptoPP::byte*>(bytes.constData()), bytes.size());
    return out;
}

bool EqualInConstantTime(const QByteArray& a, const QByteArray& b)
{
    return a.size() == b.size() && CryptoPP::VerifyBufsEqual(reinterpret_cast<const CryptoPP::byte*>(a.constData()),
                                                             reinterpret_cast<const CryptoPP::byte*>(b.constData()),
                                                             a.size());
}
} // namespace

QString CPasswordDigest::Make(const QString& password)
{
    if (password.isEmpty())
        return {};
    QByteArray salt(SALT_SIZE, '\0');
    CryptoPP::AutoSeededRandomPool().GenerateBlock(reinterpret_cast<CryptoPP::byte*>(salt.data()), salt.size());
    return QStringLiteral("%1$%2$%3$%4")
        .arg(PREFIX)
        .arg(ITERATIONS)
        .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(Derive(password, salt, ITERATIONS).toHex()));
}

bool CPasswordDigest::IsLegacyForm(const QString& stored)
{
    // The newer form contains "$" and so can never pass as this one; upper-case hex digits are
    // refused too.
    if (stored.size() != 32)
        return false;
    for (QChar c : stored)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

bool CPasswordDigest::Verify(const QString& password, const QString& stored, QString* upgraded)
{
    if (IsLegacyForm(stored))
    {
        const bool match = EqualInConstantTime(LegacyDigest(password), QByteArray::fromHex(stored.toLatin1()));
        // Only a match in the older form writes to upgraded; otherwise the caller's string stays
        // untouched.
        if (match && upgraded)
            *upgraded = Make(password);
        return match;
    }
    // An empty stored value splits into a single part, so no password matches it, not even an
    // empty one.
    const QStringList parts = stored.split(u'$');
    if (parts.size() != 4 || parts[0] != PREFIX)
        return false;
    bool ok = false;
    const unsigned iterations = parts[1].toUInt(&ok);
    if (!ok || iterations == 0)
        return false;
    const QByteArray salt = QByteArray::fromHex(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromHex(parts[3].toLatin1());
    // fromHex skips characters that are not hex digits, so damaged text tends to show up here as a
    // wrong length.
    if (salt.isEmpty() || expected.size() != DIGEST_SIZE)
        return false;
    return EqualInConstantTime(Derive(password, salt, iterations), expected);
}
