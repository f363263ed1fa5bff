/*
 * Checks how CFileCollection reads, writes, signs and copies collections, in binary and in text
 * form. The expected binary files are put together by small helpers independent of the program's
 * own writer, and signatures are checked in both directions with the openssl program. The fixture
 * gives each test a temporary folder and points the incoming folder, where SaveToDisk puts its
 * files, inside it. Most tests save or write a file, load it into a new collection and compare the
 * two. The last one lets the shared file index hash saved collections and looks at what the known
 * files keep of them.
 */
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestTools.h"
#include "TestWait.h"
#include "core/settings/PreferenceStore.h"
#include "files/known/Known2File.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/links/CollectionFile.h"
#include "files/links/FileCollection.h"
#include "files/shared/SharedFileIndex.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
// The two hashes must differ, because a collection takes only one entry per hash.
const QByteArray HASH_A = QByteArray::fromHex("0123456789abcdef0123456789abcdef");
const QByteArray HASH_B = QByteArray::fromHex("fedcba9876543210fedcba9876543210");

// The collection file's pieces as its layout gives them, written here byte by byte and not by the program's tag
// code: little-endian numbers, long-form header tags, compact entry tags.
QByteArray U16(uint16_t v)
{
    QByteArray bytes;
    // The casts keep the low eight bits, so the low byte goes first: 0x1236 becomes 36 12. The
    // wider numbers are built from this one, low half first.
    bytes.append(char(v)).append(char(v >> 8));
    return bytes;
}
QByteArray U32(uint32_t v)
{
    return U16(uint16_t(v)) + U16(uint16_t(v >> 16));
}
QByteArray U64(uint64_t v)
{
    return U32(uint32_t(v)) + U32(uint32_t(v >> 32));
}
// The type byte, a name length that is always 1 here, the one-byte name, a 16-bit text length and
// the text. LongString(0x01, "My set") takes 12 bytes: 02, 01 00, 01, 06 00 and six letters.
QByteArray LongString(uint8_t id, const QByteArray& text)
{
    return QByteArray(1, char(0x02)) + U16(1) + char(id) + U16(uint16_t(text.size())) + text;
}
// Unlike a string, a blob has a 32-bit length.
QByteArray LongBlob(uint8_t id, const QByteArray& bytes)
{
    return QByteArray(1, char(0x07)) + U16(1) + char(id) + U32(uint32_t(bytes.size())) + bytes;
}
QByteArray LongInt(uint8_t id, uint32_t value)
{
    return QByteArray(1, char(0x03)) + U16(1) + char(id) + U32(value);
}
// The top bit of the type byte (0x80) marks the compact form, in which the one-byte id follows at
// once without a name length.
QByteArray CompactHash(uint8_t id, const QByteArray& hash)
{
    return QByteArray(1, char(0x81)) + char(id) + hash;
}
// The length is part of the type byte and is not written separately: "a.txt" has 5 bytes, so the
// byte is 0x80 | 0x15 = 0x95.
QByteArray CompactShortString(uint8_t id, const QByteArray& text) // 1 to 16 bytes
{
    return QByteArray(1, char(0x80 | (0x10 + text.size()))) + char(id) + text;
}
QByteArray CompactUInt8(uint8_t id, uint8_t value)
{
    return QByteArray(1, char(0x89)) + char(id) + char(value);
}
QByteArray CompactUInt64(uint8_t id, uint64_t value)
{
    return QByteArray(1, char(0x8B)) + char(id) + U64(value);
}
// The number of tags comes first, in 32 bits; an entry has no length in bytes, so a reader finds
// its end only by reading all its tags.
QByteArray Entry(const QList<QByteArray>& tags)
{
    QByteArray entry = U32(uint32_t(tags.size()));
    for (const QByteArray& tag : tags)
        entry += tag;
    return entry;
}

// The arguments are put in one after the other, so a name containing %2 or %3 would be filled by
// the next one. The hash is in lower case here, while saved collections have it in capitals.
QString Link(const QString& name, uint64_t size, const QByteArray& hash)
{
    return u"ed2k://|file|%1|%2|%3|/"_s.arg(name).arg(size).arg(QString::fromLatin1(hash.toHex()));
}

// A 384-bit key as the program's own signing key is, its public half in DER public-key-info form, and its private
// half as PKCS #8 (for openssl).
struct SKeyPair
{
    // Makes a new random key pair each time, so no test can rely on fixed key or signature bytes.
    // The verifier is built from the signer and so yields the matching public half.
    SKeyPair()
    {
        CryptoPP::AutoSeededRandomPool random;
        CryptoPP::InvertibleRSAFunction key;
        key.Initialize(random, 384);
        signer = CryptoPP::RSASSA_PKCS1v15_SHA_Signer(key);
        std::string der;
        CryptoPP::StringSink publicSink(der);
        CryptoPP::RSASSA_PKCS1v15_SHA_Verifier(signer).AccessKey().Save(publicSink);
        publicKey = QByteArray::fromStdString(der);
        // Both sinks append to this one string. Without clearing it the private key would follow
        // the public one; publicKey already has its own copy.
        der.clear();
        CryptoPP::StringSink privateSink(der);
        signer.AccessKey().Save(privateSink);
        privateKey = QByteArray::fromStdString(der);
    }
    CryptoPP::RSASSA_PKCS1v15_SHA_Signer signer;
    QByteArray publicKey;
    QByteArray privateKey;
};

class FileCollectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(Incoming()));
        // The setting is global while the folder is new for each test, so it has to be set again
        // every time.
        CPreferenceStore::SetFolderPath(OV_INCOMINGDIR, Incoming() + u'/');
    }
    QString Incoming() const { return dir.filePath(u"incoming"_s); }
    QString Write(const QString& name, const QByteArray& bytes) const
    {
        const QString path = dir.filePath(name);
        WriteFile(path, bytes);
        return path;
    }
    // Returns what AddEntry returns, which is the new entry only if the collection took it.
    static CCollectionFile* AddLink(CFileCollection& collection, const QString& link)
    {
        auto entry = std::make_unique<CCollectionFile>();
        // EXPECT and not ASSERT, here and in Reload, because ASSERT can only be used in functions
        // that return void.
        EXPECT_TRUE(entry->InitFromLink(link));
        CCollectionFile* added = collection.AddEntry(entry.get(), false);
        // The collection owns the entry once it hands the same pointer back, so the unique_ptr has
        // to let go or the entry would be deleted twice. An entry that was not taken is freed
        // here.
        if (added == entry.get())
            entry.release();
        return added;
    }
    // A collection named "signed" by Alice with her key and one entry per link.
    static void MakeSigned(CFileCollection& collection, const SKeyPair& keys, const QStringList& links)
    {
        collection.SetCollectionName(u"signed"_s);
        collection.SetCollectionAuthorName(u"Alice"_s);
        collection.SetAuthorKey(uint32_t(keys.publicKey.size()),
                                reinterpret_cast<const uint8_t*>(keys.publicKey.data()));
        for (const QString& link : links)
            AddLink(collection, link);
    }
    // A saved collection read back as a new reader would.
    static std::unique_ptr<CFileCollection> Reload(const QString& path)
    {
        auto collection = std::make_unique<CFileCollection>();
        EXPECT_TRUE(collection->LoadFromDisk(path, QFileInfo(path).fileName()));
        return collection;
    }

    // Deletes the folder and its files when the fixture is destroyed, so nothing is left for the
    // next test.
    QTemporaryDir dir;
};

TEST_F(FileCollectionTest, WritesTheBinaryFormByteForByte)
{
    CFileCollection collection;
    collection.SetCollectionName(u"My set"_s);
    AddLink(collection, Link(u"a.txt"_s, 10, HASH_A));
    // A null signer saves without a signature.
    ASSERT_TRUE(collection.SaveToDisk(nullptr));

    // Version 1, one header tag with the name, then one entry with hash, size and file name in
    // this order. The size of 10 takes the one-byte form. In all 4 + 4 + 12 + 4 + 32 = 56 bytes.
    const QByteArray expected = U32(1) + U32(1) + LongString(0x01, "My set") + U32(1) +
                                Entry({CompactHash(0x28, HASH_A), CompactUInt8(0x02, 10),
                                       CompactShortString(0x01, "a.txt")});
    EXPECT_EQ(ReadFile(Incoming() + u"/My set.ovrixcollection"_s).toHex(), expected.toHex());
}

TEST_F(FileCollectionTest, ReadsAForeignCollectionTakingWhatItKnowsOfTheHeader)
{
    // Version 2, header tags of other ids and of the wrong type, a program typed "Pro", a file over 4 GiB.
    const QByteArray bytes = U32(2) + U32(4) + LongString(0x55, "other") + LongInt(0x31, 7) +
                             LongString(0x01, "Shared set") + LongString(0x31, "an author without key") + U32(2) +
                             Entry({CompactHash(0x28, HASH_A), CompactUInt64(0x02, 5000000000ull),
                                    CompactShortString(0x01, "disc.iso")}) +
                             Entry({CompactShortString(0x03, "Pro"), CompactHash(0x28, HASH_B),
                                    CompactUInt8(0x02, 99), CompactShortString(0x01, "tool.exe")});
    CFileCollection collection;
    ASSERT_TRUE(collection.LoadFromDisk(Write(u"in.ovrixcollection"_s, bytes), u"in.ovrixcollection"_s));

    EXPECT_EQ(collection.GetCollectionName(), u"Shared set"_s);
    EXPECT_TRUE(collection.GetCollectionAuthorName().isEmpty()) << "no key, no author";
    EXPECT_FALSE(collection.IsTextFormat());
    ASSERT_EQ(collection.GetEntries().size(), 2u);
    const CCollectionFile& big = *collection.GetEntries()[0];
    // More than 32 bits can hold, so a reader that cuts the size would show here.
    EXPECT_EQ(big.GetFileSize(), 5000000000ull);
    EXPECT_EQ(big.GetFileName(), u"disc.iso"_s);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(big.GetFileHash().data()), 16), HASH_A);
    const CCollectionFile& tool = *collection.GetEntries()[1];
    EXPECT_EQ(tool.GetFileType(), u"Pro"_s) << "the extension names a program";
    EXPECT_EQ(tool.GetFileSize(), 99u);
}

TEST_F(FileCollectionTest, DamagedBinaryCollectionsDoNotLoad)
{
    const QByteArray whole = U32(1) + U32(1) + LongString(0x01, "cut") + U32(1) +
                             Entry({CompactHash(0x28, HASH_A), CompactUInt8(0x02, 10)});
    // The whole file has 46 bytes. 6 ends inside the header tag count, 12 inside the first header
    // tag just before its text length, and 45 lacks only the last byte, the size of the entry.
    for (qsizetype length : {qsizetype(6), qsizetype(12), whole.size() - 1})
    {
        CFileCollection collection;
        EXPECT_FALSE(collection.LoadFromDisk(Write(u"cut.ovrixcollection"_s, whole.left(length)), u"cut"_s))
            << length << " bytes";
    }
    // An entry count far beyond the file ends at the end of the file.
    CFileCollection collection;
    // 16 bytes in all: the first entry claims as many tags as the file claims entries. Loading has
    // to fail for want of data and must not trust either count.
    EXPECT_FALSE(collection.LoadFromDisk(
        Write(u"huge.ovrixcollection"_s, U32(1) + U32(0) + U32(0xFFFFFFFF) + U32(0xFFFFFFFF)), u"huge"_s));
    EXPECT_FALSE(collection.LoadFromDisk(dir.filePath(u"missing.ovrixcollection"_s), u"missing"_s));
}

TEST_F(FileCollectionTest, TheVersionTellsEntriesOverTheFirstVersionsLimit)
{
    // 4290048000 is the last size that version 1 may hold; a single entry one byte larger raises
    // the version of the whole file to 2.
    for (const auto& [size, version] : {std::pair{4290048000ull, 1u}, std::pair{4290048001ull, 2u}})
    {
        CFileCollection collection;
        collection.SetCollectionName(u"limit"_s);
        AddLink(collection, Link(u"big.bin"_s, size, HASH_A));
        ASSERT_TRUE(collection.SaveToDisk(nullptr));
        const QByteArray written = ReadFile(collection.GetFilePath());
        EXPECT_EQ(written.left(4), U32(version)) << size;
        EXPECT_EQ(Reload(collection.GetFilePath())->GetEntries().at(0)->GetFileSize(), size);
    }
}

TEST_F(FileCollectionTest, ASignedCollectionVerifiesWithOpensslAndBackAndLosesItsAuthorWhenChanged)
{
    const SKeyPair keys;
    CFileCollection collection;
    MakeSigned(collection, keys, {Link(u"a.txt"_s, 10, HASH_A), Link(u"b.txt"_s, 20, HASH_B)});
    // Read before the signed save, which goes to the same path because the name is unchanged. The
    // author and the key are already in this file, so it differs from the signed one only by the
    // missing signature.
    const QByteArray unsigned_ = [&]
    {
        EXPECT_TRUE(collection.SaveToDisk(nullptr));
        return ReadFile(collection.GetFilePath());
    }();
    ASSERT_TRUE(collection.SaveToDisk(&keys.signer));
    const QByteArray ours = ReadFile(collection.GetFilePath());
    ASSERT_TRUE(ours.startsWith(unsigned_)) << "the signature follows the entries";
    // An RSA signature is as long as the modulus: 384 / 8 = 48 bytes.
    EXPECT_EQ(ours.size() - unsigned_.size(), 48) << "a 384-bit signature";

    // openssl checks our signature over every byte before it.
    const QString publicPem = Write(u"public.der"_s, keys.publicKey);
    const QString message = Write(u"message"_s, unsigned_);
    const QString signature = Write(u"signature"_s, ours.mid(unsigned_.size()));
    EXPECT_EQ(RunToolStatus(u"openssl"_s, {u"dgst"_s, u"-sha1"_s, u"-keyform"_s, u"DER"_s, u"-verify"_s, publicPem,
                                           u"-signature"_s, signature, message})
                  .exitCode,
              0);

    // A collection signed by openssl with the same kind of key verifies with us.
    const QString privateKey = Write(u"private.der"_s, keys.privateKey);
    const SToolRun signedByOpenssl = RunToolStatus(
        u"openssl"_s, {u"dgst"_s, u"-sha1"_s, u"-keyform"_s, u"DER"_s, u"-sign"_s, privateKey, message});
    ASSERT_EQ(signedByOpenssl.exitCode, 0) << signedByOpenssl.errors.toStdString();
    CLogCapture log;
    // The signature is simply appended; nothing in the file announces it or gives its length.
    const auto theirs = Reload(Write(u"theirs.ovrixcollection"_s, unsigned_ + signedByOpenssl.output));
    EXPECT_EQ(theirs->GetCollectionAuthorName(), u"Alice"_s);
    EXPECT_EQ(theirs->GetAuthorKey(), keys.publicKey);
    EXPECT_TRUE(log.Contains(u"Collection signed: Public key verified"_s));

    // One changed byte in an entry, or no signature at all: every entry, but no author.
    QByteArray changed = ours;
    // The last byte before the signature is the final letter of "b.txt", as the name is the last
    // tag written. Flipping 0x20 turns it into "b.txT", so the file still reads well and only the
    // signature no longer matches.
    changed[unsigned_.size() - 1] = char(changed[unsigned_.size() - 1] ^ 0x20);
    for (const auto& [what, bytes] : {std::pair{"a changed byte", changed}, std::pair{"no signature", unsigned_}})
    {
        // Without this a message from an earlier load could satisfy the check below.
        log.Clear();
        const auto loaded = Reload(Write(u"damaged.ovrixcollection"_s, bytes));
        EXPECT_EQ(loaded->GetEntries().size(), 2u) << what;
        EXPECT_TRUE(loaded->GetCollectionAuthorName().isEmpty()) << what;
        EXPECT_TRUE(loaded->GetAuthorKey().isEmpty()) << what;
        EXPECT_TRUE(log.Contains(u"Collection signed: Verifying of public key failed!"_s)) << what;
    }
}

TEST_F(FileCollectionTest, TheTextFormTakesLinkLinesAndSkipsTheRest)
{
    // A remark, two good links, a line that is no link, a server link, and a third file link that
    // repeats the first hash under another name.
    const QByteArray text = "# my downloads\n" + Link(u"a.txt"_s, 10, HASH_A).toUtf8() +
                            "\nnot a link\ned2k://|server|1.2.3.4|4661|/\n" + Link(u"b.txt"_s, 20, HASH_B).toUtf8() +
                            "\n" + Link(u"again.txt"_s, 30, HASH_A).toUtf8() + "\n";
    CLogCapture log;
    CFileCollection collection;
    ASSERT_TRUE(collection.LoadFromDisk(Write(u"list.txt"_s, text), u"list"_s));
    // Text files hold no name of their own, so the collection takes the one passed to
    // LoadFromDisk.
    EXPECT_EQ(collection.GetCollectionName(), u"list"_s);
    EXPECT_TRUE(collection.IsTextFormat());
    ASSERT_EQ(collection.GetEntries().size(), 2u) << "the second entry of one hash is not added";
    EXPECT_EQ(collection.GetEntries()[0]->GetFileName(), u"a.txt"_s);
    EXPECT_EQ(collection.GetEntries()[1]->GetFileName(), u"b.txt"_s);
    // Two problems for six lines: the plain text and the server link. Neither the remark nor the
    // repeated hash is reported.
    EXPECT_EQ(log.problems.filter(u"Invalid link: This eD2K link is invalid ("_s).size(), 2) << log.lines.join('\n').toStdString();
    EXPECT_TRUE(log.problems.join('\n').contains(u"Not a file link"_s));

    // Saved again, it stays text: one link with its closing slash per line.
    collection.SetCollectionName(u"list copy"_s);
    ASSERT_TRUE(collection.SaveToDisk(nullptr));
    EXPECT_EQ(ReadFile(collection.GetFilePath()),
              "ed2k://|file|a.txt|10|" + HASH_A.toHex().toUpper() + "|/\n" + "ed2k://|file|b.txt|20|" +
                  HASH_B.toHex().toUpper() + "|/\n");
}

TEST_F(FileCollectionTest, CopiesKeepTheAuthorOnlyWithAKeyAndNamesStayInTheIncomingFolder)
{
    CFileCollection original;
    // An author name without a key, which a copy does not take over.
    original.SetCollectionAuthorName(u"Bob"_s);
    AddLink(original, Link(u"a.txt"_s, 10, HASH_A));
    const CFileCollection copy(original);
    EXPECT_TRUE(copy.GetCollectionAuthorName().isEmpty());
    EXPECT_EQ(copy.GetEntries().size(), 1u);
    // The copy has entry objects of its own, so either collection can be changed or destroyed
    // without the other.
    EXPECT_NE(copy.GetEntries()[0].get(), original.GetEntries()[0].get());
    // A collection that was given no name gets a generated one.
    EXPECT_TRUE(original.GetCollectionName().startsWith(u"New Collection-"_s));

    // A name taken from someone else's file cannot point the save anywhere else.
    CFileCollection hostile(original);
    hostile.SetCollectionName(u"../../outside/x"_s);
    ASSERT_TRUE(hostile.SaveToDisk(nullptr));
    EXPECT_EQ(QFileInfo(hostile.GetFilePath()).absolutePath(), QFileInfo(Incoming()).absoluteFilePath());
    EXPECT_TRUE(QFile::exists(hostile.GetFilePath()));
    hostile.SetCollectionName(u"/"_s);
    EXPECT_FALSE(hostile.SaveToDisk(nullptr)) << "nothing is left of the name";
}

TEST_F(FileCollectionTest, ASharedSignedCollectionKeepsItsCollectionAndIsFoundByItsKey)
{
    const SKeyPair keys;
    CFileCollection collection;
    MakeSigned(collection, keys, {Link(u"a.txt"_s, 10, HASH_A)});
    // Must be saved before the key is removed below, as the same object then writes the second,
    // unsigned file.
    ASSERT_TRUE(collection.SaveToDisk(&keys.signer));
    collection.SetCollectionName(u"plain"_s);
    collection.SetAuthorKey(0, nullptr);
    ASSERT_TRUE(collection.SaveToDisk(nullptr));

    // Kept apart from the incoming folder, so that the index finds exactly the two collections
    // there.
    const QString config = dir.filePath(u"config"_s);
    ASSERT_TRUE(QDir().mkpath(config));
    CKnown2File::SetFolder(config);
    // Declared before the index that is built on it, and so destroyed after it.
    CKnownFilesStore store(config);
    SharedFolderSettings settings;
    settings.configFolder = config;
    settings.incomingFolder = Incoming();
    CSharedFileIndex index(store, settings);
    // Hashing goes on in the background. An empty queue alone could also mean that nothing has
    // started yet, so the count of finished files is awaited too.
    ASSERT_TRUE(WaitUntil([&] { return index.GetHashingCount() == 0 && index.GetCount() == 2; }, 60000));

    const CKnownFile* signedFile = store.FindByPath(Incoming() + u"/signed.ovrixcollection"_s);
    const CKnownFile* plainFile = store.FindByPath(Incoming() + u"/plain.ovrixcollection"_s);
    // Both pointers are used below, so a file that was not found has to end the test here.
    ASSERT_TRUE(signedFile && plainFile);
    ASSERT_NE(signedFile->GetCollection(), nullptr);
    EXPECT_EQ(signedFile->GetCollection()->GetCollectionAuthorName(), u"Alice"_s);
    EXPECT_EQ(plainFile->GetCollection(), nullptr) << "only a collection with an author is kept";
    // The surplus has to come from the kept collection, since the two file names have the same
    // number of words.
    EXPECT_GT(signedFile->GetKeywords().size(), plainFile->GetKeywords().size());
}
} // namespace
