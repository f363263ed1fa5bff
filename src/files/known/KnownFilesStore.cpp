/*
 * Keeps the known files in memory, keyed by their eD2k hash, together with a salted list of
 * cancelled downloads, and carries both across runs in known.met and cancelled.met. The
 * constructor loads both lists, and SaveIfDue writes them back. The files map owns the objects;
 * masterHashes only points into it by AICH master hash, so the code that replaces or clears files
 * must update both under mapsMutex. A known.met that cannot be read is set aside first, and saving
 * it stays blocked if that fails.
 */
#include "files/known/KnownFilesStore.h"

#include "core/fs/AtomicFile.h"
#include "core/io/FileException.h"
#include "core/text/Localisation.h"
#include "core/text/ErrorText.h"
#include "core/crypto/Hash16.h"
#include "core/log/Log.h"
#include "core/crypto/MD5.h"
#include "core/io/Tag.h"
#include "core/io/SafeMemFile.h"
#include "files/known/Known2File.h"
#include "files/known/KnownFile.h"
#include "files/shared/SharedFileIndex.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>

#include <cryptopp/osrng.h>

#include <cstring>

namespace
{
constexpr uint8_t MET_HEADER = 0x0E;
// In known.met this header is written only when a large file is listed. In cancelled.met it marks
// the layout that carries a version and a salt.
constexpr uint8_t MET_HEADER_I64TAGS = 0x0F;
constexpr uint8_t CANCELLED_VERSION = 1;
// Date, file hash, part-hash count and tag count: the least a known.met record takes.
constexpr uint64_t MIN_KNOWN_RECORD_BYTES = 4 + 16 + 2 + 4;

// Reads a whole file into memory; parsing from memory keeps a load of many records fast. A file that is there but
// cannot be opened leaves the reason in openError.
bool ReadWholeFile(const QString& path, const char* failText, QByteArray& data, QString* openError = nullptr)
{
    QFile file(path);
    // A missing file, as on a first start, is not an error: nothing is logged and openError stays
    // empty, which is how ReadKnownMet tells it from a file it cannot open.
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly))
    {
        WriteLogErrorFlags(LogFlagStatusBar, QString::fromUtf8(failText) + QStringLiteral(" - ") + file.errorString());
        if (openError)
            *openError = file.errorString();
        return false;
    }
    data = file.readAll();
    return true;
}

// The written bytes, not copied: valid while the file lives.
QByteArray BytesOf(const CSafeMemFile& content)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(content.GetBuffer()),
                                   static_cast<qsizetype>(content.GetLength()));
}
} // namespace

CKnownFilesStore::CKnownFilesStore(const QString& configFolder, const KnownFilesSettings& storeSettings)
    : configDir(configFolder), settings(storeSettings), lastSave(CClock::GetTickCount64())
{
    files.reserve(2063);
    cancelledFiles.reserve(1031);
    // The cancelled list is read whatever became of known.met: a damaged known.met must not erase it at the
    // next save.
    ReadKnownMet();
    ReadCancelledMet();
}

CKnownFilesStore::~CKnownFilesStore()
{
    Clear();
}

QString CKnownFilesStore::PathOf(const char* name) const
{
    return QDir(configDir).filePath(QString::fromLatin1(name));
}

bool CKnownFilesStore::ReadKnownMet()
{
    QByteArray data;
    QString openError;
    if (!ReadWholeFile(PathOf("known.met"), "Failed to load known.met file", data, &openError))
    {
        // Only a file that exists but would not open is set aside; without one there is nothing to
        // protect from the next save.
        if (!openError.isEmpty())
            SetAsideKnownMet(openError);
        return false;
    }

    uint32_t recordCount = 0;
    uint32_t loaded = 0;
    bool countDamaged = false;
    try
    {
        CSafeMemFile file(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<uint32_t>(data.size()));
        const uint8_t header = file.ReadUInt8();
        if (header != MET_HEADER && header != MET_HEADER_I64TAGS)
        {
            WriteLogErrorFlags(LogFlagStatusBar, LoadResourceString(329));
            SetAsideKnownMet(QStringLiteral("unknown header 0x%1").arg(unsigned(header), 2, 16, QLatin1Char('0')));
            return false;
        }
        WriteDebugLog("Known.met file version is %u (%s support 64bit tags)", unsigned(header),
                      header == MET_HEADER ? "doesn't" : "does");
        recordCount = file.ReadUInt32();
        // A record holds at least its date, hash, part-hash count and tag count: a larger count is damage, and how
        // many records it lost cannot be told.
        const uint64_t fitting = (file.GetLength() - file.GetPosition()) / MIN_KNOWN_RECORD_BYTES;
        // With 265 bytes in all, 260 remain after the header byte and the count, so at most 260 /
        // 26 = 10 records fit. A declared count of 1000 is then cut to 10 and the loop still reads
        // what is there.
        if (recordCount > fitting)
        {
            WriteLogWarning("known.met declares %u records but has room for %u at most", recordCount,
                            static_cast<uint32_t>(fitting));
            recordCount = static_cast<uint32_t>(fitting);
            countDamaged = true;
        }
        for (; loaded < recordCount; ++loaded)
        {
            // A record that ReadKnownRecord rejects without throwing is dropped and the loop goes
            // on with the next one. It still counts in loaded, which measures progress through the
            // file and not the files kept.
            auto record = std::make_unique<CKnownFile>();
            if (record->ReadKnownRecord(file))
                AddKnownFile(std::move(record));
        }
    }
    catch (const CFileException& error)
    {
        const bool endOfFile = error.GetCause() == CFileException::endOfFile;
        const QString reason =
            endOfFile ? QStringLiteral("it ends within a record") : GetSystemErrorText(error.GetOsError());
        if (endOfFile)
            WriteLogErrorFlags(LogFlagStatusBar, LoadResourceString(329));
        else
            WriteLogErrorFlags(LogFlagStatusBar, FormatPrintf(LoadResourceString(330).toUtf8().constData(), reason));
        // If reading breaks off in the 41st of 100 records, loaded is 40 and 60 are reported lost.
        // After a cut count the number would be invented, so this message is left out.
        if (recordCount > loaded && !countDamaged)
            WriteLogErrorFlags(LogFlagStatusBar,
                               FormatPrintf("known.met is damaged after %u of %u records: %u records were lost", loaded,
                                            recordCount, recordCount - loaded));
        SetAsideKnownMet(reason);
        return false;
    }
    return true;
}

// keepKnownMet becomes true when the file could not be set aside. SaveKnownMet then refuses to
// write, because it would replace the only copy of the records that were not read.
void CKnownFilesStore::SetAsideKnownMet(const QString& reason)
{
    // The records read before the damage stay; those after it are in the copy kept aside.
    keepKnownMet = !SetAsideUnreadableStateFile(PathOf("known.met"), reason,
                                                files.empty() ? QStringLiteral("the known files")
                                                              : QStringLiteral("the known files after the damage"));
}

bool CKnownFilesStore::ReadCancelledMet()
{
    // With remembering switched off nothing is loaded and the salt stays 0; SaveCancelledMet then
    // writes an empty list.
    if (!settings.rememberCancelledFiles)
        return true;
    QByteArray data;
    if (!ReadWholeFile(PathOf("cancelled.met"), "Failed to load cancelled.met file", data))
        return false;
    try
    {
        CSafeMemFile file(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<uint32_t>(data.size()));
        const uint8_t header = file.ReadUInt8();
        bool convert = false;
        // The newer layout is header, version, salt, count and salted digests. The older one has
        // neither version nor salt and holds the plain file hashes, which are converted while
        // reading.
        if (header == MET_HEADER_I64TAGS)
        {
            if (file.ReadUInt8() >= 2)
                return false;
            cancelledSalt = file.ReadUInt32();
        }
        else if (header == MET_HEADER)
        {
            WriteLog("Deprecated version of cancelled.met found, converting to new version");
            convert = true;
        }
        else
            return false;
        // The salt must be settled before the loop, since converting an old entry digests it with
        // this salt. A stored 0 means that no salt had been chosen yet.
        if (cancelledSalt == 0)
            MakeSalt();

        const uint32_t count = file.ReadUInt32();
        for (uint32_t i = 0; i < count; ++i)
        {
            FileHash hash;
            file.ReadHash16(hash.data());
            const uint8_t tagCount = file.ReadUInt8();
            // The tags are parsed only to reach the next entry; their values are discarded.
            for (uint8_t t = 0; t < tagCount; ++t)
                CTag::CTagFromFile(file, false);
            cancelledFiles.insert(convert ? SaltedDigest(hash) : hash);
        }
    }
    catch (const CFileException& error)
    {
        if (error.GetCause() == CFileException::endOfFile)
            WriteLogErrorFlags(LogFlagStatusBar,
                               FormatPrintf(LoadResourceString(1403).toUtf8().constData(), "cancelled.met"));
        else
            WriteLogErrorFlags(LogFlagStatusBar, FormatPrintf(LoadResourceString(1399).toUtf8().constData(),
                                                              "cancelled.met", GetSystemErrorText(error.GetOsError())));
        return false;
    }
    return true;
}

bool CKnownFilesStore::AddKnownFile(std::unique_ptr<CKnownFile> file)
{
    // Taken now because moving the file into the map below leaves the parameter null, while the
    // shared index still needs the object at the end.
    CKnownFile* const added = file.get();
    const FileHash key = file->GetFileHash();
    std::unique_ptr<CKnownFile> previous;
    {
        std::lock_guard lock(mapsMutex);
        const auto old = files.find(key);
        if (old != files.end())
        {
            // The old object is moved out instead of erased with its entry: its address, size and
            // statistics are still needed below, after the lock is released.
            previous = std::move(old->second);
            // Without this the master hash would keep pointing to an object about to be destroyed.
            // It must also come before the new file is entered, which may have the same master
            // hash.
            if (previous->GetAICHHashset().HasValidMasterHash())
                masterHashes.erase(previous->GetAICHHashset().GetMasterHash());
            files.erase(old);
        }
    }
    // The index lists objects, not hashes: the replaced object leaves it before it goes, and the new one takes
    // its place there.
    const bool shareNew = previous && sharedFiles && sharedFiles->FindFileByHash(key.data()) == previous.get();
    if (shareNew)
        sharedFiles->RemoveFile(previous.get());
    // Upload counts carry over only if the size matches too; a record with the same hash but
    // another size starts without the old file's numbers.
    if (previous && previous->GetFileSize() == file->GetFileSize())
        file->Statistic().Merge(previous->Statistic());
    // The old object is destroyed here, outside the lock and after the shared index has let go of
    // it.
    previous.reset();

    file->SetStore(this);
    {
        std::lock_guard lock(mapsMutex);
        if (file->GetAICHHashset().HasValidMasterHash())
            masterHashes[file->GetAICHHashset().GetMasterHash()] = file.get();
        files.emplace(key, std::move(file));
    }
    if (shareNew)
        sharedFiles->AddKnownFileToList(added);
    return true;
}

CKnownFile* CKnownFilesStore::FindByHash(const FileHash& hash) const
{
    // An all-zero hash stands for no hash, so it matches nothing. The returned pointer is
    // borrowed: it ends when the file is replaced through AddKnownFile or the store is cleared.
    if (IsZeroHash(hash.data()))
        return nullptr;
    const auto found = files.find(hash);
    return found == files.end() ? nullptr : found->second.get();
}

namespace
{
bool HasDateAndSize(const CKnownFile& file, uint32_t date, uint64_t size)
{
    return file.GetUtcFileDate() == date && file.GetFileSize() == size;
}
} // namespace

CKnownFile* CKnownFilesStore::FindByNameDateSize(const QString& name, uint32_t date, uint64_t size) const
{
    // This walks the whole map, comparing the two numbers before the costlier name. For many
    // lookups in a row, CNameDateSizeIndex answers the same question without the walk.
    for (const auto& [hash, file] : files)
        if (HasDateAndSize(*file, date, size) && file->GetFileName().compare(name, Qt::CaseInsensitive) == 0)
            return file.get();
    return nullptr;
}

size_t CKnownFilesStore::CNameDateSizeIndex::FoldedNameHash(const QString& name)
{
    // FNV-1a over the case-folded code points, the folding the case-insensitive comparison uses: names it finds
    // equal hash alike, and no folded copy of each name is made.
    uint64_t hash = 14695981039346656037ull;
    const QChar* text = name.constData();
    for (qsizetype i = 0; i < name.size(); ++i)
    {
        char32_t point = text[i].unicode();
        // A character outside the basic plane takes two UTF-16 units. They are joined before
        // folding, as neither half has a case of its own, and the extra step skips the second
        // half.
        if (text[i].isHighSurrogate() && i + 1 < name.size() && text[i + 1].isLowSurrogate())
        {
            point = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        // For example, "A" and "a" both fold to 0x61 and so change the hash in the same way.
        hash = (hash ^ QChar::toCaseFolded(point)) * 1099511628211ull;
    }
    return size_t(hash);
}

// The index is a snapshot of borrowed pointers and name hashes. Adding, replacing or renaming a
// file afterwards makes it stale, so it should live only for one run of lookups.
CKnownFilesStore::CNameDateSizeIndex::CNameDateSizeIndex(const CKnownFilesStore& store)
{
    byName.reserve(store.files.size());
    for (const auto& [hash, file] : store.files)
        byName.emplace(FoldedNameHash(file->GetFileName()), file.get());
}

CKnownFile* CKnownFilesStore::CNameDateSizeIndex::Find(const QString& name, uint32_t date, uint64_t size) const
{
    // The range can hold different names whose hashes collide, and equal names with other dates or
    // sizes, so each candidate is compared in full.
    const auto [begin, end] = byName.equal_range(FoldedNameHash(name));
    for (auto it = begin; it != end; ++it)
        if (HasDateAndSize(*it->second, date, size) &&
            it->second->GetFileName().compare(name, Qt::CaseInsensitive) == 0)
            return it->second;
    return nullptr;
}

CKnownFile* CKnownFilesStore::FindByPath(const QString& path) const
{
    for (const auto& [hash, file] : files)
        if (file->GetFilePath().compare(path, Qt::CaseInsensitive) == 0)
            return file.get();
    return nullptr;
}

// Asks by hash alone: another object with the same file hash also counts as contained. IsKnownFile
// is the stricter test.
bool CKnownFilesStore::ContainsFile(const CKnownFile* file) const
{
    if (!file)
        return false;
    std::lock_guard lock(mapsMutex);
    return files.contains(file->GetFileHash());
}

bool CKnownFilesStore::IsKnownFile(const CKnownFile* file) const
{
    if (!file)
        return false;
    // True only for the very object the store owns. The argument's hash is read to find the entry,
    // so the pointer must still be valid.
    const auto found = files.find(file->GetFileHash());
    return found != files.end() && found->second.get() == file;
}

// Entries already in the target stay unless their hash is also here; those are overwritten. The
// pointers remain owned by the store.
void CKnownFilesStore::CopyFileMap(std::unordered_map<FileHash, CKnownFile*, FileHashHasher>& target) const
{
    for (const auto& [hash, file] : files)
        target[hash] = file.get();
}

void CKnownFilesStore::AICHHashChanged(const CAICHHash* oldHash, const CAICHHash& newHash, CKnownFile* file)
{
    std::lock_guard lock(mapsMutex);
    // oldHash is null when the file had no master hash before. Erasing comes first, so that an
    // unchanged hash still ends up with an entry.
    if (oldHash)
        masterHashes.erase(*oldHash);
    masterHashes[newHash] = file;
}

// A tree that no known file refers to may go at once; otherwise the file that owns the master hash
// decides by the purge setting.
bool CKnownFilesStore::ShouldPurgeAICHHashSet(const CAICHHash& hash) const
{
    std::lock_guard lock(mapsMutex);
    const auto found = masterHashes.find(hash);
    return found == masterHashes.end() || found->second->ShouldPartiallyPurge(settings.partiallyPurgeOldKnownFiles);
}

FileHash CKnownFilesStore::SaltedDigest(const FileHash& hash) const
{
    uint8_t input[20];
    const uint32_t salt = cancelledSalt;
    // The salt goes in lowest byte first, whatever the machine's byte order, so a saved list still
    // matches elsewhere: 0x01020304 becomes 04 03 02 01. The 16 bytes of the file hash follow,
    // making 20.
    for (int i = 0; i < 4; ++i)
        input[i] = static_cast<uint8_t>(salt >> (8 * i));
    std::memcpy(input + 4, hash.data(), hash.size());
    CMD5 md5;
    md5.Calculate(input, sizeof(input));
    FileHash digest;
    std::memcpy(digest.data(), md5.GetRawHash(), digest.size());
    return digest;
}

void CKnownFilesStore::MakeSalt()
{
    CryptoPP::AutoSeededRandomPool random;
    uint32_t value = 0;
    random.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(&value), sizeof(value));
    // Keeps the salt between 1 and 0xFFFFFFFE, since 0 means that none is set: a random 0 gives 1,
    // and 0xFFFFFFFF gives 1 + 1 = 2.
    cancelledSalt = value % 0xFFFFFFFEu + 1;
}

bool CKnownFilesStore::IsCancelledFile(const FileHash& hash) const
{
    // Without a salt no digest has been stored yet, so no file can be on the list.
    if (!settings.rememberCancelledFiles || cancelledSalt == 0)
        return false;
    return cancelledFiles.contains(SaltedDigest(hash));
}

void CKnownFilesStore::AddCancelledFile(const FileHash& hash)
{
    if (!settings.rememberCancelledFiles)
        return;
    // The salt is made once, with the first entry, and must then stay: the stored digests cannot
    // be converted to another salt, because the plain hashes are not kept.
    if (cancelledSalt == 0)
        MakeSalt();
    cancelledFiles.insert(SaltedDigest(hash));
}

void CKnownFilesStore::Save()
{
    // The timer and the request are reset before writing, so a failed save is not repeated at each
    // call of SaveIfDue but waits for the next interval or request.
    lastSave = CClock::GetTickCount64();
    saveAsked = false;
    // The trees of the files listed reach their file first: a list naming a tree that is not stored costs a
    // rehash of that file's tree at the next start.
    CKnown2File::Flush();
    SaveKnownMet();
    SaveCancelledMet();
}

bool CKnownFilesStore::SaveKnownMet()
{
    if (keepKnownMet)
        return false;
    if (settings.logFileSaving)
        WriteDebugLog("Saving known files list file \"%s\"", "known.met");
    CSafeMemFile content(static_cast<uint32_t>(files.size()) * 128 + 16);
    // These five bytes only hold the place of the header and the count, which are known after the
    // loop and written over them.
    content.WriteUInt8(0);
    content.WriteUInt32(0);
    uint32_t count = 0;
    bool containsLargeFile = false;
    for (const auto& [hash, file] : files)
    {
        // When downloaded files are not to be remembered, only those in the shared index as this
        // same object are written. With no index attached, that leaves none.
        if (!settings.rememberDownloadedFiles &&
            !(sharedFiles && sharedFiles->FindFileByHash(hash.data()) == file.get()))
            continue;
        file->WriteKnownRecord(content, settings.partiallyPurgeOldKnownFiles);
        containsLargeFile = containsLargeFile || file->IsLargeFile();
        ++count;
    }
    content.Seek(0, CFileDataIO::begin);
    // A single large file is enough to switch the header for the whole list.
    content.WriteUInt8(containsLargeFile ? MET_HEADER_I64TAGS : MET_HEADER);
    content.WriteUInt32(count);
    return WriteStateFile(PathOf("known.met"), BytesOf(content), QStringLiteral("Failed to save known.met file"));
}

bool CKnownFilesStore::SaveCancelledMet()
{
    if (settings.logFileSaving)
        WriteDebugLog("Saving known files list file \"%s\"", "cancelled.met");
    // An entry takes 17 bytes, 16 for the digest and one for its tag count. Three entries need 10
    // + 51 = 61 bytes, within the 67 asked for.
    CSafeMemFile content(static_cast<uint32_t>(cancelledFiles.size()) * 17 + 16);
    content.WriteUInt8(MET_HEADER_I64TAGS);
    content.WriteUInt8(CANCELLED_VERSION);
    content.WriteUInt32(cancelledSalt);
    if (settings.rememberCancelledFiles)
    {
        content.WriteUInt32(static_cast<uint32_t>(cancelledFiles.size()));
        for (const FileHash& digest : cancelledFiles)
        {
            content.WriteHash16(digest.data());
            // A tag count of zero, which ReadCancelledMet expects after each digest.
            content.WriteUInt8(0);
        }
    }
    else
        content.WriteUInt32(0);
    return WriteStateFile(PathOf("cancelled.met"), BytesOf(content),
                          QStringLiteral("Failed to save cancelled.met file"));
}

void CKnownFilesStore::SaveIfDue()
{
    // A requested save does not wait for the interval. The clock starts at construction, so the
    // first timed save comes a full interval after loading.
    if (saveAsked || CClock::GetTickCount64() - lastSave > MIN_SAVE_INTERVAL)
        Save();
}

void CKnownFilesStore::Clear()
{
    std::lock_guard lock(mapsMutex);
    // The borrowed pointers go before the objects they point to.
    masterHashes.clear();
    files.clear();
}
