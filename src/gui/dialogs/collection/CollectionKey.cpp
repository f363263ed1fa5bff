/*
 * Supplies the RSA key pair that signs collections. LoadOrCreate writes a new key file when it
 * finds none or an empty one, then reads the file back, so a fresh key and an old one take the
 * same path. The public half is derived from the private key and is not stored separately.
 */
#include "gui/dialogs/collection/CollectionKey.h"

#include "core/fs/AtomicFile.h"
#include "core/fs/UserFolders.h"
#include "core/settings/PreferenceStore.h"

#include <QDir>
#include <QFile>

#include <cryptopp/base64.h>
#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>

namespace
{
constexpr unsigned KEY_BITS = 1024;
constexpr unsigned PUBLIC_EXPONENT = 17;
constexpr int BASE64_LINE = 72;

// Generates a key and returns it as Base64 text. Nothing is written to disk here.
QByteArray MakeKeyFileText()
{
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::InvertibleRSAFunction key;
    key.Initialize(random, KEY_BITS, CryptoPP::Integer(PUBLIC_EXPONENT));
    const CryptoPP::RSASSA_PKCS1v15_SHA_Signer signer(key);
    std::string text;
    // The encoder takes ownership of the sink, while the string stays a local that the sink fills.
    CryptoPP::Base64Encoder encoder(new CryptoPP::StringSink(text), true, BASE64_LINE);
    signer.GetKey().Save(encoder);
    // Flushes the bytes the encoder still holds back; without it the end of the key would be
    // missing from the text.
    encoder.MessageEnd();
    return QByteArray::fromStdString(text);
}
} // namespace

namespace CollectionKey
{
QString KeyFilePath()
{
    return QDir(CPreferenceStore::GetFolderPath(OV_CONFIGDIR)).filePath(QStringLiteral("collectioncryptkey.dat"));
}

SCollectionKey LoadOrCreate(QString& error)
{
    SCollectionKey result;
    const QString path = KeyFilePath();
    try
    {
        QFile existing(path);
        // An empty file is treated like a missing one, since no key could be decoded from it.
        if (!existing.open(QIODevice::ReadOnly) || existing.size() == 0)
        {
            QString writeError;
            if (!WriteFileAtomically(path, MakeKeyFileText(), &writeError,
                                     QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            {
                error = QStringLiteral("The key file \"%1\" could not be written - %2").arg(path, writeError);
                return result;
            }
        }
        // Closed before the same path is opened again by the Crypto++ source.
        existing.close();
        CryptoPP::FileSource source(path.toLocal8Bit().constData(), true, new CryptoPP::Base64Decoder);
        auto signer = std::make_unique<CryptoPP::RSASSA_PKCS1v15_SHA_Signer>(source);
        const CryptoPP::RSASSA_PKCS1v15_SHA_Verifier verifier(*signer);
        std::string publicKey;
        CryptoPP::StringSink sink(publicKey);
        verifier.GetKey().Save(sink);
        result.publicKey = QByteArray::fromStdString(publicKey);
        result.signer = std::move(signer);
    }
    catch (const CryptoPP::Exception& exception)
    {
        error = QStringLiteral("The key file \"%1\" could not be read - %2")
                    .arg(path, QString::fromStdString(exception.what()));
        // Drops anything already filled in, so callers can rely on the signer alone to tell
        // success from failure.
        result = {};
    }
    return result;
}
} // namespace CollectionKey
