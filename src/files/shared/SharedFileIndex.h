#pragma once

#include "core/crypto/CKey.h"
#include "core/crypto/SKey.h"
#include "files/hashing/AddFileThread.h"
#include "files/hashing/HashingWorker.h"
#include "files/known/KnownFilesStore.h"
#include "files/shared/KeywordPublishList.h"
#include "files/shared/SharedFolderScan.h"
#include "files/shared/SharedFolderSet.h"
#include "files/shared/SharedFilesOutput.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CFileDataIO;
class CKnownFile;
class CServer;
class CUpDownClient;

// The files offered to others: every file of the shared and incoming folders and the single shared files, minus
// the excluded ones. Known files are taken from the store when name, date and size match; the others wait in a
// queue that one long-lived hashing thread works through one file at a time, and are added when their result
// comes back.
class CSharedFileIndex final
{
public:
    using FileMap = std::unordered_map<CCKey, CKnownFile*>;
    static constexpr size_t FILE_MAP_BUCKETS = 1031;
    // Hashing is work a crash must not cost twice: the known files are saved when the queue runs dry, and after a
    // file (or a run of files) of this many bytes.
    static constexpr uint64_t SAVE_AFTER_HASHED_BYTES = 256 * 1024 * 1024;

    // Loads sharedfiles.dat and scans everything.
    CSharedFileIndex(CKnownFilesStore& store, SharedFolderSettings settings);
    CSharedFileIndex(const CSharedFileIndex&) = delete;
    CSharedFileIndex& operator=(const CSharedFileIndex&) = delete;
    // Stops a hashing under way; its result is dropped.
    ~CSharedFileIndex();

    bool IsPathShared(const QString& folder, const QString& filePath, bool incomingOnly = false) const
    {
        return folders.IsPathShared(folder, filePath, incomingOnly);
    }
    void FindSharedFiles();
    void Reload();
    // The folders changed in the settings: the next Reload scans these. Single and excluded files stay.
    void SetFolderSettings(SharedFolderSettings settings);
    bool AddSharedDirectory(const QString& folder);
    bool ShareSingleFile(const QString& path, bool doNotScan = false);
    bool UnshareSingleFile(const QString& path);
    bool HasSingleSharedFilesIn(const QString& folder) const { return folders.HasSingleSharedFilesIn(folder); }
    bool AddKnownFileToList(CKnownFile* file, bool doNotShow = false);
    bool AddFile(CKnownFile* file);
    bool RemoveFile(CKnownFile* file, bool deletedFromDisk = false);
    // Deletes the downloads that only the index still holds: neither the download queue nor the known files.
    void DeleteOrphanPartFiles();

    CKnownFile* FindFileByHash(const uint8_t* hash) const;
    bool IsFilePtrInList(const CKnownFile* file) const;
    CKnownFile* GetFileByIndex(size_t index) const;
    void CopySharedFileMap(FileMap& target) const;
    bool WasUnshared(const uint8_t* hash) const { return unshared.count(CSKey(hash)) > 0; }
    size_t GetCount() const { return files.size(); }
    uint64_t GetTotalSharedSize(uint64_t& largest) const;
    bool GetSingleFilesFound() const { return singleFilesFound; }
    const QStringList& GetSingleSharedFiles() const { return folders.GetSingleSharedFiles(); }

    // One file of a list for a server (client null) or for a peer (server null).
    static void WriteFileEntry(CFileDataIO& out, CKnownFile& file, const CServer* server, const CUpDownClient* client);
    const SharedFolderSettings& GetFolderSettings() const { return folders.GetSettings(); }
    QString GetPseudoDirName(const QString& folder) { return folders.GetPseudoDirName(folder); }
    QString GetDirNameByPseudo(const QString& pseudonym) const { return folders.GetDirNameByPseudo(pseudonym); }

    void SetOutputCtrl(CSharedFilesOutput* output);
    CSharedFilesOutput& GetOutput() const { return *output; }
    void UpdateFile(const CKnownFile* file) const { output->UpdateFile(file); }

    void StartNextHashing();
    void FileHashingFinished(CKnownFile* file);
    void HashFailed(const UnknownFile_Struct& record);
    void RemoveFromHashing(const CKnownFile* file);
    // Files waiting for hashing or being hashed; may be asked from any thread.
    size_t GetHashingCount() const { return hashingCount; }

    bool SaveSingleSharedFiles() const { return folders.SaveSingleSharedFiles(); }
    void LoadSingleSharedFiles() { folders.LoadSingleSharedFiles(); }

    // Every second: publishes the next due keyword, source and note in Kademlia, and offers the next batch of
    // files the server does not have yet, at most once a minute.
    void Process();
    // Starts the Kademlia lookups that publish the next keyword, the next file as a source and its note, each kind
    // at most every two seconds and while few of its lookups run.
    void Publish();
    // Sends the files not yet offered to the connected server, as many as it takes in one list.
    void OfferFilesToServer();
    // A new or lost server connection: every file is to be offered again.
    void ClearServerPublishedFlags();
    // Files changed: the next offer to the server is due.
    void SetReofferWanted() { reofferWanted = true; }
    // A finished download is offered again, now as a complete file, to a server that tells the two apart.
    void AddCompletedFile(CKnownFile* file);

    // The words of the files' names that Kademlia publishes; a renamed file leaves them before and joins after.
    void AddFileKeywords(CKnownFile* file) { keywords.AddFileKeywords(file); }
    void RemoveFileKeywords(const CKnownFile* file) { keywords.RemoveFileKeywords(file); }
    CKeywordPublishList& GetKeywords() { return keywords; }

    // Held while the file map is changed or walked by another thread.
    std::mutex& GetListLock() const { return listLock; }

private:
    // The server's form of WriteFileEntry.
    static void WriteServerFileEntry(CFileDataIO& out, CKnownFile& file, const CServer& server);
    void ScanFolder(const QString& folder, const CKnownFilesStore::CNameDateSizeIndex& known);
    // Hashes the file unless it is known; single tells a file shared on its own from one its folder shares.
    void AddSingleSharedFile(const QString& path, bool single);
    void CheckEntry(const SharedFolderEntry& entry, const CKnownFilesStore::CNameDateSizeIndex& known);
    bool IsWaitingOrHashing(const QString& name, const QString& folder) const;
    void RemoveHashingEntry(const QString& name, const QString& folder);
    // On the hashing thread: moves the head of the waiting list to the files being hashed.
    std::optional<UnknownFile_Struct> TakeNextToHash();
    void OnHashingDone(const UnknownFile_Struct& record, std::unique_ptr<CKnownFile> result);
    void QueueForHashing(UnknownFile_Struct record);
    void CountHashing();
    bool IsOrphanPartFile(const CKnownFile& file) const;
    void SaveHashedFiles();
    // Both under the list lock: the map, the files in their order and their places change together.
    void InsertFile(CKnownFile* file);
    FileMap::iterator EraseFile(FileMap::iterator entry);

    mutable std::mutex listLock;
    FileMap files{FILE_MAP_BUCKETS};
    // The map's files in the order the publishing cursors walk (the last one takes the place of a removed one),
    // and each one's place in it: the n-th file and whether an object is shared are answered without a walk.
    std::vector<CKnownFile*> order;
    std::unordered_map<const CKnownFile*, size_t> places;
    CKeywordPublishList keywords;
    std::unordered_set<CSKey> unshared;
    // The two lists below and the look-up over them, shared with the hashing thread.
    mutable std::mutex hashingLock;
    std::list<UnknownFile_Struct> waitingForHash;
    // Taken by the hashing thread and not yet handed back: the file at hand and finished ones on their way.
    std::list<UnknownFile_Struct> currentlyHashing;
    struct QueuedFile
    {
        std::list<UnknownFile_Struct>::iterator entry;
        bool hashing = false;
    };
    // By folder and name: a folder of thousands of new files is queued and worked off without a walk per file.
    std::unordered_map<QString, QueuedFile> queuedByPath;
    std::atomic<size_t> hashingCount = 0;
    bool hashedSinceSave = false;
    uint64_t bytesHashedSinceSave = 0;
    CKnownFilesStore& store;
    CSharedFolderSet folders;
    CSharedFolderScan scan;
    CSharedFilesOutput defaultOutput;
    CSharedFilesOutput* output = &defaultOutput;
    bool reofferWanted = true;
    uint32_t lastOfferTick = 0;
    // The files whose sources and notes are published next, by their place in the map, and when.
    size_t sourceCursor = 0;
    uint32_t nextSourceStep = 0;
    size_t notesCursor = 0;
    uint32_t nextNotesStep = 0;
    bool singleFilesFound = false;
    std::unique_ptr<CHashingWorker> hashingThread;
};
