#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace CryptoPP
{
class PK_Signer;
}

// The user's own key pair for signing collections, kept in collectioncryptkey.dat of the configuration folder as the
// Base64 text (lines of 72) of its private key in the DER form of PKCS #8, readable by the user alone. The key is
// made on the first signing: 1024 bits with the public exponent 17, which other clients' readers expect; a key
// file that exists is used as it stands.
struct SCollectionKey
{
    std::unique_ptr<CryptoPP::PK_Signer> signer;
    // The public key in the DER form of X.509, as the collection carries it.
    QByteArray publicKey;
};

namespace CollectionKey
{
QString KeyFilePath();
// Null signer, with the reason, when the key could not be made, kept or read.
SCollectionKey LoadOrCreate(QString& error);
} // namespace CollectionKey
