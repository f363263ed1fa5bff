/*
 * Holds a named list of files and turns it into bytes and back. Loading looks at the first four
 * bytes to pick the binary or the text reader, and both hand their entries to AddEntry, which
 * keeps the owning list and the hash index in step and takes one entry per hash. Saving builds the
 * whole content in memory, appends a signature to the binary form when a signer is given, writes
 * it into the incoming folder and shares it. The binary writer and reader must agree field by
 * field.
 */
#include "files/links/FileCollection.h"

#include "core/registry/ServiceRegistry.h"
#include "core/crypto/MD5.h"
#include "core/fs/AtomicFile.h"
#include "core/fs/FileNames.h"
#include "core/io/FileException.h"
#include "core/io/LittleEndian.h"
#include "core/io/SafeMemFile.h"
#include "core/io/Tag.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/UrlCoding.h"
#include "files/links/CollectionFile.h"
#include "files/shared/SharedFileIndex.h"
#include "platform/Clock.h"

#include <QFile>
#include <QTextStream>

#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include <algorithm>

namespace
{
// These IDs are stored in the header of saved files. LoadBinary passes over an ID it does not
// know, so after a change of value older files would load without that field.
enum : uint8_t
{
    FT_COLLECTIONNAME = 0x01,
    FT_COLLECTIONAUTHOR = 0x31,
    FT_COLLECTIONAUTHORKEY = 0x32,
};

constexpr uint32_t COLLECTION_VERSION = 1;
// Version 2 tells readers that an entry is larger than the first version's largest file.
constexpr uint32_t COLLECTION_VERSION_LARGE = 2;
constexpr uint64_t LARGEST_VERSION_1_FILE = 4290048000ull;
constexpr size_t MAX_SIGNATURE = 500;

const QString EXTENSION = QStringLiteral(".ovrixcollection");
} // namespace

CFileCollection::CFileCollection() : name(QStringLiteral("New Collection-%1").arg(GetTickCount())) {}

CFileCollection::CFileCollection(const CFileCollection& other)
    : name(other.name), textFormat(other.textFormat), authorKey(other.authorKey)
{
    if (!authorKey.isEmpty())
        authorName = other.authorName;
    // The index must hold the addresses of the new copies: the other collection's entries die with
    // it.
    for (const auto& entry : other.entries)
    {
        auto copy = std::make_unique<CCollectionFile>(*entry);
        byHash[CSKey(copy->GetFileHash().data())] = copy.get();
        entries.push_back(std::move(copy));
    }
}

CFileCollection::~CFileCollection() = default;

CCollectionFile* CFileCollection::AddEntry(CAbstractFile* file, bool makeCopy)
{
    const CSKey key(file->GetFileHash().data());
    if (const auto found = byHash.find(key); found != byHash.end())
        return found->second;
    std::unique_ptr<CCollectionFile> entry;
    // Without a copy the collection will delete the given object, so it must come from new, and
    // the caller must give up ownership when, and only when, the returned pointer is the one it
    // passed in.
    if (makeCopy)
        entry = CCollectionFile::CreateFromKnownFile(*file);
    else if (auto* given = dynamic_cast<CCollectionFile*>(file))
        entry.reset(given);
    else
        return nullptr;
    // Taken before the move below empties entry. It stays valid while the vector grows, because
    // the objects themselves do not move.
    CCollectionFile* added = entry.get();
    byHash[key] = added;
    entries.push_back(std::move(entry));
    return added;
}

void CFileCollection::RemoveEntry(const CAbstractFile* file)
{
    const auto found = byHash.find(CSKey(file->GetFileHash().data()));
    if (found == byHash.end())
        return;
    // The file passed in may be the held entry itself, so its hash is read before anything is
    // deleted. The address is saved because erasing from the index invalidates found.
    const CCollectionFile* entry = found->second;
    byHash.erase(found);
    std::erase_if(entries, [entry](const auto& held) { return held.get() == entry; });
}

void CFileCollection::SetAuthorKey(uint32_t size, const uint8_t* bytes)
{
    authorKey = QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size));
}

QString CFileCollection::GetAuthorKeyHashString() const
{
    if (authorKey.isEmpty())
        return {};
    CMD5 digest;
    return digest.Calculate(authorKey.constData(), size_t(authorKey.size())).toUpper();
}

QString CFileCollection::GetAuthorKeyString() const
{
    return QString::fromLatin1(authorKey.toHex().toUpper());
}

QString CFileCollection::GetFilePath() const
{
    // The name may come from a collection someone else wrote: it never leaves the incoming folder.
    return CPreferenceStore::GetFolderPath(OV_INCOMINGDIR) + StripInvalidFilenameChars(name) + EXTENSION;
}

bool CFileCollection::LoadFromDisk(const QString& path, const QString& collectionFileName)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    file.close();
    // Content shorter than four bytes counts as version 0 and goes to the text reader. The bytes
    // 01 00 00 00 read as 1 and choose the binary form, while a line starting with "ed2k" reads as
    // 0x6B326465 and is taken as text. A binary file that fails to load is not tried as text.
    const uint32_t version = content.size() >= 4 ? LoadLittleEndian<uint32_t>(reinterpret_cast<const unsigned char*>(content.constData())) : 0;
    if (version == COLLECTION_VERSION || version == COLLECTION_VERSION_LARGE)
        return LoadBinary(content);
    return LoadText(path, collectionFileName);
}

bool CFileCollection::LoadBinary(const QByteArray& content)
{
    CSafeMemFile in(reinterpret_cast<const unsigned char*>(content.constData()), size_t(content.size()));
    try
    {
        in.ReadUInt32();
        const uint32_t headerTags = in.ReadUInt32();
        for (uint32_t i = 0; i < headerTags; ++i)
        {
            const CTag tag = CTag::CTagFromFile(in, true);
            if (tag.HasName())
                continue;
            if (tag.GetNameID() == FT_COLLECTIONNAME && tag.IsStr())
                name = tag.GetStr();
            else if (tag.GetNameID() == FT_COLLECTIONAUTHOR && tag.IsStr())
                authorName = tag.GetStr();
            else if (tag.GetNameID() == FT_COLLECTIONAUTHORKEY && tag.IsBlob())
                SetAuthorKey(tag.GetBlobSize(), tag.GetBlob());
        }
        const uint32_t count = in.ReadUInt32();
        for (uint32_t i = 0; i < count; ++i)
        {
            // AddEntry gives back this same pointer only when it took the object, and release then
            // prevents a second delete. For a duplicate it gives back the older entry, and the new
            // one is freed at the end of the pass.
            std::unique_ptr<CCollectionFile> entry = CCollectionFile::CreateFromData(in);
            // A second entry of the same hash is not taken.
            if (AddEntry(entry.get(), false) == entry.get())
                entry.release();
        }
    }
    catch (const CFileException&)
    {
        return false;
    }
    // A name without a key cannot be checked, so it is dropped, and bytes after the last entry are
    // not looked at.
    if (authorKey.isEmpty())
    {
        authorName.clear();
        return true;
    }
    // What has been read so far is the signed part, the rest is the signature: with 1000 of 1128
    // bytes read, the last 128 are the signature. A field added after the entries must be read
    // before this point, or its bytes count as signature and the check fails.
    const auto signedLength = qsizetype(in.GetPosition());
    VerifyAuthor(content.left(signedLength), content.mid(signedLength));
    return true;
}

// A failed check, or a missing signature, costs the collection its key and author name but not its
// entries, and LoadBinary still returns true.
void CFileCollection::VerifyAuthor(const QByteArray& signedPart, const QByteArray& signature)
{
    bool verified = false;
    if (!signature.isEmpty())
    {
        try
        {
            CryptoPP::StringSource keySource(reinterpret_cast<const CryptoPP::byte*>(authorKey.constData()),
                                             size_t(authorKey.size()), true);
            const CryptoPP::RSASSA_PKCS1v15_SHA_Verifier verifier(keySource);
            verified = verifier.VerifyMessage(reinterpret_cast<const CryptoPP::byte*>(signedPart.constData()),
                                              size_t(signedPart.size()),
                                              reinterpret_cast<const CryptoPP::byte*>(signature.constData()),
                                              size_t(signature.size()));
        }
        catch (const CryptoPP::Exception&)
        {
            verified = false; // a key that does not load verifies nothing
        }
    }
    if (verified)
    {
        WriteDebugLog("Collection %s: Public key verified", name);
        return;
    }
    WriteDebugLogWarning("Collection %s: Verifying of public key failed!", name);
    authorKey.clear();
    authorName.clear();
}

bool CFileCollection::LoadText(const QString& path, const QString& collectionFileName)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream lines(&file);
    while (!lines.atEnd())
    {
        const QString line = lines.readLine();
        if (line.startsWith(u'#'))
            continue;
        auto entry = std::make_unique<CCollectionFile>();
        // Lines that InitFromLink does not accept are skipped and do not make the load fail.
        if (entry->InitFromLink(line) && AddEntry(entry.get(), false) == entry.get())
            entry.release();
    }
    // A read error can end the loop just as the end of the file does. This test tells them apart,
    // so name and format change only after a full read.
    if (file.error() != QFileDevice::NoError)
        return false;
    name = collectionFileName;
    textFormat = true;
    return true;
}

QByteArray CFileCollection::TextForm() const
{
    QByteArray text;
    for (const auto& entry : entries)
        text += MakeEd2kFileLink(entry->GetFileName(), entry->GetFileSize(), entry->GetFileHash().data(), true)
                    .toUtf8() +
                '\n';
    return text;
}

QByteArray CFileCollection::BinaryForm() const
{
    CSafeMemFile out;
    // One entry above the limit raises the version of the whole file: at 4290048000 bytes it stays
    // 1, at 4290048001 it becomes 2.
    const bool large = std::any_of(entries.begin(), entries.end(), [](const auto& entry)
                                   { return entry->GetFileSize() > LARGEST_VERSION_1_FILE; });
    out.WriteUInt32(large ? COLLECTION_VERSION_LARGE : COLLECTION_VERSION);
    const bool withKey = !authorKey.isEmpty();
    // Must match the number of tags written below: name, author and key, or the name alone.
    // LoadBinary reads exactly this many before it expects the entry count.
    out.WriteUInt32(withKey ? 3 : 1);
    CTag::CTagString(FT_COLLECTIONNAME, name).WriteTagToFile(out, StrEncodingRawUtf8);
    if (withKey)
    {
        CTag::CTagString(FT_COLLECTIONAUTHOR, authorName).WriteTagToFile(out, StrEncodingRawUtf8);
        CTag::CTagBlob(FT_COLLECTIONAUTHORKEY, uint32_t(authorKey.size()),
                       reinterpret_cast<const unsigned char*>(authorKey.constData()))
            .WriteTagToFile(out, StrEncodingRawUtf8);
    }
    out.WriteUInt32(uint32_t(entries.size()));
    for (const auto& entry : entries)
        entry->WriteCollectionInfo(out);
    return QByteArray(reinterpret_cast<const char*>(out.GetBuffer()), qsizetype(out.GetLength()));
}

bool CFileCollection::SaveToDisk(const CryptoPP::PK_Signer* signer)
{
    // A name with nothing usable left would give a file called by its extension alone.
    if (StripInvalidFilenameChars(name).trimmed().isEmpty())
        return false;
    QByteArray content = textFormat ? TextForm() : BinaryForm();
    // The text form is not signed. The signature covers the content as built so far and goes
    // behind it. The signer has to belong to authorKey, since that is the key a reader checks
    // with.
    if (!textFormat && signer)
    {
        try
        {
            CryptoPP::AutoSeededRandomPool random;
            std::vector<CryptoPP::byte> signature(std::min(signer->MaxSignatureLength(), MAX_SIGNATURE));
            const size_t length =
                signer->SignMessage(random, reinterpret_cast<const CryptoPP::byte*>(content.constData()),
                                    size_t(content.size()), signature.data());
            content.append(reinterpret_cast<const char*>(signature.data()), qsizetype(length));
        }
        catch (const CryptoPP::Exception&)
        {
            return false;
        }
    }
    const QString path = GetFilePath();
    if (!WriteFileAtomically(path, content))
        return false;
    if (theApp.sharedfiles)
        theApp.sharedfiles->ShareSingleFile(path);
    return true;
}
