/*
 * Brings the stored hash trees into line with the shared files on a background thread. Start
 * copies what the thread needs to know about the files; the thread then tests the trees in the
 * Known2 store, drops those that are damaged or no longer wanted, and computes trees for files
 * that have no usable one. The shared file objects are not changed from the thread: updates are
 * queued with OnMainThread and look the file up again by its hash. The destructor asks the thread
 * to stop and waits for it.
 */
#include "files/hashing/AICHSyncThread.h"

#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "core/log/Log.h"
#include "files/hashing/HashingControl.h"
#include "files/known/Known2File.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/shared/SharedFileIndex.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <unordered_set>

namespace
{
constexpr auto WAIT_STEP = std::chrono::milliseconds(100);
constexpr char DAMAGED_TREE[] = "The stored hash tree of \"%s\" in known2_64.met is damaged: it is computed again";

struct AICHHashHasher
{
    size_t operator()(const CAICHHash& hash) const
    {
        size_t value = 0;
        std::memcpy(&value, hash.GetRawHash(), sizeof value);
        return value;
    }
};
using AICHHashSet = std::unordered_set<CAICHHash, AICHHashHasher>;
} // namespace

CAICHSyncThread::CAICHSyncThread(CSharedFileIndex& sharedIndex, CKnownFilesStore& knownStore, Settings syncSettings)
    : index(sharedIndex), store(knownStore), settings(syncSettings)
{
}

CAICHSyncThread::~CAICHSyncThread()
{
    stopRequested = true;
    if (thread.joinable())
        thread.join();
}

void CAICHSyncThread::Start()
{
    CSharedFileIndex::FileMap shared;
    index.CopySharedFileMap(shared);
    for (const auto& [key, file] : shared)
    {
        if (file->IsPartFile())
            continue;
        const CAICHFileHashSet& set = file->GetAICHHashset();
        // Values are copied, so the thread needs no access to the file objects, which can change
        // or go while it runs.
        sharedFiles.push_back({file->GetFileHash(), set.GetMasterHash(),
                               set.GetStatus() == AICHStatusComplete && set.HasValidMasterHash(), file->GetFileName(),
                               file->GetPath(), file->GetFilePath(), file->GetFileSize()});
    }
    // These are the only settings under which SyncStoredFile consults keptByStore.
    if (settings.rememberDownloadedFiles && settings.partiallyPurgeOldKnownFiles)
    {
        std::unordered_map<FileHash, CKnownFile*, FileHashHasher> known;
        store.CopyFileMap(known);
        for (const auto& [hash, file] : known)
        {
            const CAICHFileHashSet& set = file->GetAICHHashset();
            if (set.HasValidMasterHash() && !store.ShouldPurgeAICHHashSet(set.GetMasterHash()))
                keptByStore.push_back(set.GetMasterHash());
        }
    }
    thread = std::thread([this] { Run(); });
}

void CAICHSyncThread::OnMainThread(std::function<void()> call)
{
    // Runs later on the thread callContext lives on, in the order queued. Qt drops calls whose
    // context object is gone, so lambdas that capture this depend on callContext not outliving it.
    QMetaObject::invokeMethod(callContext.get(), std::move(call), Qt::QueuedConnection);
}

std::vector<CAICHSyncThread::SharedFileRecord> CAICHSyncThread::SyncStoredFile(bool& converted)
{
    std::vector<CAICHHash> stored;
    bool readToEnd = false;
    {
        std::lock_guard lock(CKnown2File::GetMutex());
        converted = CKnown2File::ConvertOldFile();
        // Records past a read error are unknown here: nothing is purged then, lest a good tree go.
        readToEnd = CKnown2File::ReadStoredHashes(stored);
    }
    const AICHHashSet storedSet(stored.begin(), stored.end());

    AICHHashSet used;
    AICHHashSet damaged;
    std::vector<SharedFileRecord> withoutTree;
    for (const SharedFileRecord& record : sharedFiles)
    {
        // An empty result makes Run skip the hashing. Leaving here also avoids the compaction
        // below, which would take trees not reached yet for unused ones.
        if (stopRequested)
            return {};
        const CAICHHash& master = record.masterHash;
        bool usable = record.hasCompleteSet && storedSet.count(master) > 0 && damaged.count(master) == 0;
        // Files with the same master hash share one stored tree: once the hash is in used or
        // damaged, the tree is not read again.
        if (usable && used.count(master) == 0 && !StoredTreeIsSound(record))
        {
            WriteLogWarning(FormatPrintf(DAMAGED_TREE, record.name));
            damaged.insert(master);
            usable = false;
        }
        if (usable)
            used.insert(master);
        else
        {
            withoutTree.push_back(record);
            // Queued before any ComputeTree call, so the error status is set first and
            // ApplyMasterHash can replace it later.
            OnMainThread([this, hash = record.fileHash] { MarkWithoutTree(hash); });
        }
    }

    const bool allUsed = std::all_of(stored.begin(), stored.end(), [&](const CAICHHash& h) { return used.count(h); });
    const bool keepAll = settings.rememberDownloadedFiles && !settings.partiallyPurgeOldKnownFiles;
    // A damaged record goes whatever the purge rules say: its tree, computed again, is stored under the same hash.
    if (readToEnd && !stored.empty() && (!damaged.empty() || (!allUsed && !keepAll)))
    {
        const AICHHashSet kept(keptByStore.begin(), keptByStore.end());
        std::lock_guard lock(CKnown2File::GetMutex());
        CKnown2File::CompactResult result;
        CKnown2File::Compact(
            [&](const CAICHHash& hash)
            {
                // Tested before keepAll: with that setting, damaged trees are the only reason to
                // compact, and the others must stay.
                if (damaged.count(hash) > 0)
                    return CKnown2File::Verdict::Remove;
                if (keepAll)
                    return CKnown2File::Verdict::Keep;
                if (!settings.rememberDownloadedFiles)
                    return used.count(hash) > 0 ? CKnown2File::Verdict::Keep : CKnown2File::Verdict::Remove;
                return kept.count(hash) > 0 ? CKnown2File::Verdict::Keep : CKnown2File::Verdict::Purge;
            },
            result);
    }
    return withoutTree;
}

bool CAICHSyncThread::StoredTreeIsSound(const SharedFileRecord& record)
{
    // A throwaway set without an owner. ReadFromKnown2 asks for the size, a master hash and the
    // complete status, then rebuilds the root from the stored leaves; the result is true only if
    // that root equals the master hash.
    CAICHFileHashSet set(nullptr);
    set.SetFileSize(record.size);
    set.SetMasterHash(record.masterHash, AICHStatusComplete);
    return set.ReadFromKnown2();
}

void CAICHSyncThread::Run()
{
    CHashingControl::LowerThreadPriority();
    const CHashingControl::CStopFlagScope stopFlag(stopRequested);
    if (stopRequested)
        return;
    bool converted = false;
    const std::vector<SharedFileRecord> withoutTree = SyncStoredFile(converted);
    if (!withoutTree.empty() && !stopRequested)
    {
        if (settings.firstStartAfterUpdate && !converted)
            WriteLogWarning(LoadResourceString(1347));
        WriteLog(FormatPrintf(LoadResourceString(1345), uint32_t(withoutTree.size())));
        ShowRemaining(withoutTree.size());

        // Waits before taking the hashing mutex, so that other hashing can run down to zero; a
        // stop request ends the wait too.
        while (index.GetHashingCount() > 0 && !stopRequested)
            std::this_thread::sleep_for(WAIT_STEP);
        // Held over all files, so other users of this mutex wait until the loop has ended.
        std::lock_guard lock(CHashingControl::GetHashingMutex());
        for (size_t i = 0; i < withoutTree.size() && !stopRequested; ++i)
        {
            ShowRemaining(withoutTree.size() - i);
            ComputeTree(withoutTree[i]);
        }
        // Reached after a stop as well, so the flush covers the trees computed up to then and the
        // count shown returns to zero.
        CKnown2File::Flush();
        ShowRemaining(0);
    }
    WriteDebugLog("AICHSyncThread finished");
    finished = true;
}

void CAICHSyncThread::ComputeTree(const SharedFileRecord& record)
{
    WriteLog(FormatPrintf(LoadResourceString(1346), record.name));
    // A private copy: the shared object stays untouched while its tree is computed.
    CKnownFile copy;
    copy.SetFileName(record.name, false, false);
    copy.SetPath(record.folder);
    copy.SetFilePath(record.path);
    copy.SetFileSize(record.size);
    if (!copy.ComputeAICHOnly() || !copy.GetAICHHashset().HasValidMasterHash())
    {
        if (!stopRequested)
            WriteDebugLog("Failed to create AICH Hashset while sync. for file %s", record.name);
        return;
    }
    // The private copy is destroyed on return, possibly before the queued call runs, so the master
    // hash is captured by value.
    OnMainThread([this, hash = record.fileHash, master = copy.GetAICHHashset().GetMasterHash()]
                 { ApplyMasterHash(hash, master); });
}

void CAICHSyncThread::MarkWithoutTree(const FileHash& fileHash)
{
    if (CKnownFile* file = index.FindFileByHash(fileHash.data()))
        file->GetAICHHashset().SetStatus(AICHStatusError);
}

void CAICHSyncThread::ApplyMasterHash(const FileHash& fileHash, const CAICHHash& masterHash)
{
    CKnownFile* file = index.FindFileByHash(fileHash.data());
    // The file may have been removed or replaced since the thread began; the result is applied
    // only if the index and the store hold the same object.
    if (file == nullptr || file != store.FindByHash(fileHash))
        return;
    CAICHFileHashSet& set = file->GetAICHHashset();
    const bool hadMasterHash = set.HasValidMasterHash();
    // GetMasterHash returns a reference into the set, so the old value is copied before
    // SetMasterHash overwrites it; the store is given both.
    const CAICHHash oldMasterHash = set.GetMasterHash();
    set.SetMasterHash(masterHash, AICHStatusComplete);
    store.AICHHashChanged(hadMasterHash ? &oldMasterHash : nullptr, masterHash, file);
    index.UpdateFile(file);
}

void CAICHSyncThread::ShowRemaining(size_t count)
{
    OnMainThread([this, count] { index.GetOutput().SetAICHHashing(count); });
}
