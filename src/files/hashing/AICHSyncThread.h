#pragma once

#include "core/crypto/AICHHash.h"
#include "files/known/AbstractFile.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class CKnownFilesStore;
class CSharedFileIndex;

// Runs once at start-up: converts known2.met, drops stored trees that no file needs any more or that do not lead
// back to their master hash, and computes the trees of shared files that have none stored or a damaged one. The file
// objects are read and changed on the main thread only: the thread works on a copy of what it needs and hands its
// results back by queued calls.
class CAICHSyncThread final
{
public:
    struct Settings
    {
        bool rememberDownloadedFiles = true;
        bool partiallyPurgeOldKnownFiles = true;
        // The program version differs from the one that last wrote the settings.
        bool firstStartAfterUpdate = false;
    };

    // The index and the store must outlive this object.
    CAICHSyncThread(CSharedFileIndex& index, CKnownFilesStore& store, Settings settings);
    CAICHSyncThread(const CAICHSyncThread&) = delete;
    CAICHSyncThread& operator=(const CAICHSyncThread&) = delete;
    // Stops the thread between two files (or between two parts of one) and waits for it.
    ~CAICHSyncThread();

    // Takes the copy of the shared and known files and starts the thread; call on the main thread.
    void Start();
    bool IsFinished() const { return finished; }

private:
    struct SharedFileRecord
    {
        FileHash fileHash{};
        CAICHHash masterHash;
        bool hasCompleteSet = false;
        QString name;
        QString folder;
        QString path;
        uint64_t size = 0;
    };

    void Run();
    // Converts and reads known2_64.met and drops the records no file needs; gives the files whose tree must be
    // computed.
    std::vector<SharedFileRecord> SyncStoredFile(bool& converted);
    // The stored leaves lead back to the master hash. A record whose header survived damage to its leaves looks
    // stored, and nothing else reads it back before a peer asks for recovery data (never, for a file of one block).
    static bool StoredTreeIsSound(const SharedFileRecord& record);
    void ComputeTree(const SharedFileRecord& record);
    void OnMainThread(std::function<void()> call);
    void MarkWithoutTree(const FileHash& fileHash);
    void ApplyMasterHash(const FileHash& fileHash, const CAICHHash& masterHash);
    void ShowRemaining(size_t count);

    CSharedFileIndex& index;
    CKnownFilesStore& store;
    Settings settings;
    std::vector<SharedFileRecord> sharedFiles;
    // Master hashes the store wants kept, for the purge with downloaded files remembered.
    std::vector<CAICHHash> keptByStore;
    std::atomic<bool> stopRequested = false;
    std::atomic<bool> finished = false;
    std::unique_ptr<QObject> callContext = std::make_unique<QObject>();
    std::thread thread;
};
