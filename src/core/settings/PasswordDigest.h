#pragma once

#include <QString>

// Stored form of the web and mobile login passwords: "pbkdf2-sha256$<iterations>$<salt hex>$<digest hex>".
// Values of the older form (32 lower-case hex digits, an unsalted MD5 of the UTF-16LE bytes) are still accepted.
class CPasswordDigest final
{
public:
    CPasswordDigest() = delete;

    static constexpr unsigned ITERATIONS = 100000;

    // A new stored value with a fresh salt; an empty password gives the empty value (no password set).
    static QString Make(const QString& password);

    // Whether the typed password matches the stored value, compared in constant time. When it matches a value of
    // the older form, upgraded receives the new form to store in its place.
    static bool Verify(const QString& password, const QString& stored, QString* upgraded = nullptr);

    static bool IsLegacyForm(const QString& stored);
};
