#pragma once

#include <QByteArray>
#include <QString>

// S/MIME enveloping for one recipient: the first certificate of the certificate folder whose subject holds the
// given text (without case) is the recipient, and the entity is enveloped for its RSA key with Triple DES in CBC
// mode. The folder holds PEM certificates, read in file-name order; nothing else of the recipient is needed.
class CSmimeEncryptor final
{
public:
    // Files above this are no certificates and are skipped.
    static constexpr qint64 MAX_FILE_BYTES = 64 * 1024;
    static constexpr const char* FOLDER_NAME = "addressbook";

    CSmimeEncryptor() = delete;

    // The enveloped data in DER; false with a debug warning when no certificate fits or enveloping fails, and
    // then the output is empty.
    static bool EncryptMessage(const QByteArray& entity, QByteArray& encrypted, const QString& certSubject,
                               const QString& folder);
    // The certificate folder of the configuration.
    static QString DefaultFolder();
};
