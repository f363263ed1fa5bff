#pragma once

#include "core/crypto/AICHHash.h"
#include "files/known/AbstractFile.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

class CKnownFile;
class CSharedFileIndex;

struct KnownFilesSettings
{
    bool rememberDownloadedFiles = true;
    bool rememberCancelledFiles = true;
    bool partiallyPurgeOldKnownFiles = true;
    bool logFileSaving = false;
};

// Every file the program has hashed, kept in known.met so that it is never hashed twice, and the salted hashes of
// cancelled downloads, kept in cancelled.met.
class CKnownFilesStore final
{
public:
    using FileMap = std::unordered_map<FileHash, std::unique_ptr<CKnownFile>, FileHashHasher>;
    // Milliseconds between two saves of the periodic tick.
    static constexpr uint32_t MIN_SAVE_INTERVAL = 660000;

    explicit CKnownFilesStore(const QString& configDir, const KnownFilesSettings& settings = {});
    CKnownFilesStore(const CKnownFilesStore&) = delete;
    CKnownFilesStore& operator=(const CKnownFilesStore&) = delete;
    ~CKnownFilesStore();

    bool ReadKnownMet();
    bool ReadCancelledMet();
    bool AddKnownFile(std::unique_ptr<CKnownFile> file);
    CKnownFile* FindByHash(const FileHash& hash) const;
    CKnownFile* FindByNameDateSize(const QString& name, uint32_t date, uint64_t size) const;

    // The files by name as they are now, for a run of many look-ups (a folder scan): FindByNameDateSize walks the
    // whole store each time. Valid while the store is not changed.
    class CNameDateSizeIndex final
    {
    public:
        explicit CNameDateSizeIndex(const CKnownFilesStore& store);
        CKnownFile* Find(const QString& name, uint32_t date, uint64_t size) const;

    private:
        static size_t FoldedNameHash(const QString& name);

        std::unordered_multimap<size_t, CKnownFile*> byName;
    };
    CKnownFile* FindByPath(const QString& path) const;
    bool ContainsFile(const CKnownFile* file) const;
    bool IsKnownFile(const CKnownFile* file) const;
    void CopyFileMap(std::unordered_map<FileHash, CKnownFile*, FileHashHasher>& target) const;
    void AICHHashChanged(const CAICHHash* oldHash, const CAICHHash& newHash, CKnownFile* file);
    bool ShouldPurgeAICHHashSet(const CAICHHash& hash) const;
    bool IsCancelledFile(const FileHash& hash) const;
    void AddCancelledFile(const FileHash& hash);
    void Save();
    // Saves when the save interval has run out or a save was asked for since the last one.
    void SaveIfDue();
    // The next SaveIfDue saves: a record that must not be lost (a finished download) has come in.
    void SaveSoon() { saveAsked = true; }
    void Clear();

    size_t GetCount() const { return files.size(); }
    size_t GetCancelledCount() const { return cancelledFiles.size(); }
    uint32_t GetCancelledSalt() const { return cancelledSalt; }
    // The index whose files are kept even when downloaded files are not, and that follows replaced records.
    void SetSharedFileIndex(CSharedFileIndex* index) { sharedFiles = index; }
    CSharedFileIndex* GetSharedFileIndex() const { return sharedFiles; }

    void AddTotalRequests(uint32_t count) { totalRequested += count; }
    void AddTotalAccepted(uint32_t count) { totalAccepted += count; }
    void AddTotalTransferred(uint64_t bytes) { totalTransferred += bytes; }
    uint32_t GetTotalRequested() const { return totalRequested; }
    uint32_t GetTotalAccepted() const { return totalAccepted; }
    uint64_t GetTotalTransferred() const { return totalTransferred; }

private:
    QString PathOf(const char* name) const;
    FileHash SaltedDigest(const FileHash& hash) const;
    void MakeSalt();
    // A known.met that exists but could not be read is kept aside; one that could not be moved is never written.
    void SetAsideKnownMet(const QString& reason);
    bool SaveKnownMet();
    bool SaveCancelledMet();

    QString configDir;
    KnownFilesSettings settings;
    FileMap files;
    std::unordered_set<FileHash, FileHashHasher> cancelledFiles;
    std::unordered_map<CAICHHash, CKnownFile*, CAICHHashKeyHasher> masterHashes;
    mutable std::mutex mapsMutex;
    uint32_t totalRequested = 0;
    uint32_t totalAccepted = 0;
    uint64_t totalTransferred = 0;
    uint64_t lastSave = 0;
    bool saveAsked = false;
    bool keepKnownMet = false;
    uint32_t cancelledSalt = 0;
    CSharedFileIndex* sharedFiles = nullptr;
};
