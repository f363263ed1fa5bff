#pragma once

#include "core/crypto/SKey.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <unordered_map>
#include <vector>

class CAbstractFile;
class CCollectionFile;
namespace CryptoPP
{
class PK_Signer;
}

// A named list of files kept in a ".ovrixcollection" file, so that a set of downloads travels as one file. A
// collection may carry its author's name and RSA public key; it is then signed by that key over its contents, and
// a reader that cannot verify the signature drops the author. Besides the binary form it reads and writes a text
// form of one eD2k link per line.
class CFileCollection final
{
public:
    CFileCollection();
    // A copy of every entry; the author's name goes with the copy only together with a key.
    CFileCollection(const CFileCollection& other);
    CFileCollection& operator=(const CFileCollection&) = delete;
    ~CFileCollection();

    // The entry with the file's hash when there is one. Otherwise, with makeCopy, a new entry made from the file;
    // without, the file itself when it is an entry (the collection takes it over), else null.
    CCollectionFile* AddEntry(CAbstractFile* file, bool makeCopy);
    void RemoveEntry(const CAbstractFile* file);
    void SetAuthorKey(uint32_t size, const uint8_t* bytes);
    // The MD5 digest of the key, and the key itself, as upper-case hex; empty without a key.
    QString GetAuthorKeyHashString() const;
    QString GetAuthorKeyString() const;

    // True when the path holds ".ovrixcollection" anywhere, in that case.
    static bool HasCollectionExtension(const QString& path)
    {
        return path.contains(QStringLiteral(".ovrixcollection"), Qt::CaseSensitive);
    }
    // True when a collection was read from the file: the binary form, or else the text form, which takes the
    // file's name as the collection's.
    bool LoadFromDisk(const QString& path, const QString& collectionFileName);
    // Writes the collection into the incoming folder, signed when a signer is given, and shares the new file.
    // False when nothing was written.
    bool SaveToDisk(const CryptoPP::PK_Signer* signer);

    const QString& GetCollectionName() const { return name; }
    void SetCollectionName(const QString& newName) { name = newName; }
    const QString& GetCollectionAuthorName() const { return authorName; }
    void SetCollectionAuthorName(const QString& newName) { authorName = newName; }
    bool IsTextFormat() const { return textFormat; }
    void SetTextFormat(bool text) { textFormat = text; }
    const QByteArray& GetAuthorKey() const { return authorKey; }
    // The entries in the order they were added.
    const std::vector<std::unique_ptr<CCollectionFile>>& GetEntries() const { return entries; }
    // Where SaveToDisk writes: the incoming folder, the name cleaned of what a file name cannot hold.
    QString GetFilePath() const;

private:
    bool LoadBinary(const QByteArray& content);
    bool LoadText(const QString& path, const QString& collectionFileName);
    void VerifyAuthor(const QByteArray& signedPart, const QByteArray& signature);
    QByteArray BinaryForm() const;
    QByteArray TextForm() const;

    QString name;
    QString authorName;
    bool textFormat = false;
    std::vector<std::unique_ptr<CCollectionFile>> entries;
    std::unordered_map<CSKey, CCollectionFile*> byHash;
    QByteArray authorKey;
};
