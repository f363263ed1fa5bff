/*
 * Keeps the set of shared files in step with the folders and with the results of hashing. A scan
 * turns each directory entry into a known file, which joins the map at once, or into a record in
 * the hashing queue. The worker takes records one by one, and a finished file goes through the
 * same insertion as a known one before the store takes ownership of it. The map, the ordered
 * vector and the places change together under listLock; the two hashing lists and their look-up
 * are guarded by hashingLock. Each change to the queue ends in a new count, which the output and
 * the saving rely on.
 */
#include "files/shared/SharedFileIndex.h"

#include "core/fs/FileHelpers.h"
#include "core/text/Localisation.h"
#include "core/log/Log.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/links/FileCollection.h"
#include "files/partfile/DownloadServices.h"
#include "files/queue/DownloadQueue.h"
#include "platform/Clock.h"
#include "platform/Volume.h"
#include "core/settings/PreferenceStore.h"

#include <QFileInfo>

#include <algorithm>
#include <unordered_map>

namespace
{
// Gives "/a" and "/a/" the same form, so that both compare equal and a file name can be appended
// directly. An empty folder would become "/", the root, so callers must rule it out first.
QString WithTrailingSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}
} // namespace

// The scan is built from the settings the folder set already holds, so folders must stay declared
// before scan. The single files are loaded before the scan that looks at them.
CSharedFileIndex::CSharedFileIndex(CKnownFilesStore& knownStore, SharedFolderSettings settings)
    : store(knownStore), folders(std::move(settings)),
      scan(folders.GetSettings().resolveSharedShellLinks, folders.GetSettings().configFolder)
{
    LoadSingleSharedFiles();
    FindSharedFiles();
}

// The worker's callbacks use this object. Its pointer is the last member declared and so the first
// destroyed, while the lists, the lock and the store reference still exist.
CSharedFileIndex::~CSharedFileIndex() = default;

// Empties the index and fills it again. Every erased file is noted as unshared, and AddFile takes
// the note back when the file turns up again, so only those that did not return stay noted.
void CSharedFileIndex::FindSharedFiles()
{
    if (!files.empty())
    {
        std::lock_guard lock(listLock);
        for (auto entry = files.begin(); entry != files.end();)
        {
            // A download that only the index holds stays until the shut-down deletes it.
            if (IsOrphanPartFile(*entry->second) && QFileInfo::exists(entry->second->GetFilePath()))
            {
                ++entry;
                continue;
            }
            unshared.insert(CSKey(entry->first.GetHash()));
            entry = EraseFile(entry);
        }
    }
    // The downloads of the queue are no files of the folders: the queue shares them again.
    if (CDownloadQueue* queue = DownloadServices().downloadQueue)
        queue->AddPartFilesToShare();

    // One index over the store serves the whole scan, instead of one being built for each file.
    const CKnownFilesStore::CNameDateSizeIndex known(store);
    {
        // Most known files are shared again: the maps grow once, not step by step.
        std::lock_guard lock(listLock);
        files.reserve(store.GetCount());
        places.reserve(store.GetCount());
        order.reserve(store.GetCount());
    }
    std::vector<QString> scanned;
    // A folder may be incoming, category and shared folder at once; it is read only the first
    // time. The empty check must come before the slash is added, or an unset folder would scan the
    // root.
    auto scanOnce = [&](const QString& folder)
    {
        if (folder.isEmpty())
            return;
        const QString slashed = WithTrailingSlash(folder);
        if (std::find(scanned.begin(), scanned.end(), slashed) != scanned.end())
            return;
        scanned.push_back(slashed);
        ScanFolder(slashed, known);
    };
    const SharedFolderSettings& settings = folders.GetSettings();
    scanOnce(settings.incomingFolder);
    for (const QString& folder : settings.categoryIncomingFolders)
        scanOnce(folder);
    for (const QString& folder : settings.sharedFolders)
        scanOnce(folder);
    for (const QString& path : folders.GetSingleSharedFiles())
        if (const auto entry = scan.ReadFile(path))
        {
            singleFilesFound = true;
            CheckEntry(*entry, known);
        }

    // The lock is held just for the count, and is free again before the logging and
    // StartNextHashing, which takes it itself.
    const size_t waiting = [this]
    {
        std::lock_guard lock(hashingLock);
        return waitingForHash.size();
    }();
    if (waiting == 0)
        WriteLogLine(true, FormatPrintf(LoadResourceString(333), uint32_t(files.size())));
    else
        WriteLogLine(true, FormatPrintf(LoadResourceString(334), uint32_t(files.size()), uint32_t(waiting)));
    StartNextHashing();
}

// Records still waiting are dropped and found again by the scan. Those in currentlyHashing keep
// their look-up entry, so the scan does not queue them a second time.
void CSharedFileIndex::Reload()
{
    ClearVolumeInfoCache();
    folders.ClearPseudonyms();
    {
        std::lock_guard lock(hashingLock);
        // The look-up holds iterators into the waiting list, so its entries must go before the
        // list is cleared.
        for (const UnknownFile_Struct& record : waitingForHash)
            queuedByPath.erase(record.folder + record.name);
        waitingForHash.clear();
    }
    CountHashing();
    singleFilesFound = false;
    keywords.RemoveAllFiles();
    FindSharedFiles();
    // Purged only after the scan has given the words their files back; before it, none would have
    // a reference.
    keywords.PurgeUnreferencedKeywords();
    output->ReloadFileList();
}

void CSharedFileIndex::SetFolderSettings(SharedFolderSettings settings)
{
    folders.SetSettings(std::move(settings));
}

void CSharedFileIndex::ScanFolder(const QString& folder, const CKnownFilesStore::CNameDateSizeIndex& known)
{
    for (const SharedFolderEntry& entry : scan.ReadFolder(folder))
        CheckEntry(entry, known);
}

void CSharedFileIndex::AddSingleSharedFile(const QString& path, bool single)
{
    if (const auto entry = scan.ReadFile(path))
    {
        singleFilesFound = singleFilesFound || single;
        CheckEntry(*entry, CKnownFilesStore::CNameDateSizeIndex(store));
    }
    StartNextHashing();
}

// Decides what becomes of one directory entry: ignored, shared at once as a known file, or queued
// for hashing. Exclusion is tested first, so an excluded file is neither shared nor hashed.
void CSharedFileIndex::CheckEntry(const SharedFolderEntry& entry, const CKnownFilesStore::CNameDateSizeIndex& known)
{
    const QString path = entry.GetFilePath();
    if (folders.IsExcluded(path))
        return;
    if (CKnownFile* file = known.Find(entry.name, entry.date, entry.size))
    {
        // The content is shared already. A download with this hash wins silently. Otherwise the
        // known file's stored path, not yet changed to the new one, is compared: a different path
        // is a second copy on disk, an equal one the same file met again, for example through its
        // folder and as a single file.
        if (const CKnownFile* mapped = FindFileByHash(file->GetFileHash().data()))
        {
            if (mapped->IsPartFile())
                return;
            if (mapped->GetFilePath() != file->GetFilePath())
                WriteLogWarning(FormatPrintf(LoadResourceString(1063), mapped->GetFilePath(), path));
            else
                WriteLog("File shared twice, might have been a single shared file before - %s", mapped->GetFilePath());
            return;
        }
        if (!entry.sharedFolder.isEmpty())
            WriteLog("Shared link: %s from %s", path, entry.sharedFolder);
        // The paths are set before AddFile, which reads them for its warning and to load a
        // collection from disk.
        file->SetPath(entry.folder);
        file->SetFilePath(path);
        file->SetSharedDirectory(entry.sharedFolder);
        AddFile(file);
        return;
    }
    // A file met by two scans, or still being hashed during a reload, is not queued twice.
    if (IsWaitingOrHashing(entry.name, entry.folder) || CPreferenceStore::IsTempFile(entry.folder, entry.name))
        return;
    QueueForHashing({entry.name, entry.folder, entry.sharedFolder});
}

// The caller must have checked IsWaitingOrHashing: a second record under the same key would take
// over the look-up entry and leave the first in the list with nothing pointing to it.
void CSharedFileIndex::QueueForHashing(UnknownFile_Struct record)
{
    std::lock_guard lock(hashingLock);
    // Built before the record is moved from.
    const QString key = record.folder + record.name;
    waitingForHash.push_back(std::move(record));
    queuedByPath[key] = {std::prev(waitingForHash.end()), false};
    hashingCount = waitingForHash.size() + currentlyHashing.size();
}

bool CSharedFileIndex::IsWaitingOrHashing(const QString& name, const QString& folder) const
{
    std::lock_guard lock(hashingLock);
    return queuedByPath.count(folder + name) > 0;
}

bool CSharedFileIndex::AddSharedDirectory(const QString& folder)
{
    if (!CPreferenceStore::IsShareableDirectory(folder) || !folders.AddSharedFolder(folder))
        return false;
    QStringList stored = CPreferenceStore::GetSharedDirectories();
    // Stores the folder in the form the folder set keeps, not as the caller wrote it.
    stored.append(folders.GetSettings().sharedFolders.back());
    CPreferenceStore::SetSharedDirectories(stored);
    ScanFolder(WithTrailingSlash(CanonicalizePath(folder)), CKnownFilesStore::CNameDateSizeIndex(store));
    StartNextHashing();
    return true;
}

bool CSharedFileIndex::ShareSingleFile(const QString& path, bool doNotScan)
{
    const QString canonical = CanonicalizePath(path);
    // Refused only for a file its folder shares already; such a file may be new there (a collection just saved)
    // and is looked at all the same.
    const bool added = folders.ShareSingleFile(canonical);
    if (!doNotScan)
        AddSingleSharedFile(canonical, added);
    return added;
}

// True once the folder set has let go of the file, even if the index did not hold it, for instance
// because it was still waiting for hashing. The file is searched by path, which takes a walk over
// the map.
bool CSharedFileIndex::UnshareSingleFile(const QString& path)
{
    const QString canonical = CanonicalizePath(path);
    if (!folders.UnshareSingleFile(canonical))
        return false;
    const auto found = std::find_if(files.begin(), files.end(),
                                    [&](const auto& item) { return item.second->GetFilePath() == canonical; });
    if (found != files.end())
        RemoveFile(found->second);
    return true;
}

// The hashing entry is removed even if the file is then refused as a duplicate, so that it cannot
// block the queue. After a hashing it is usually gone already, and the call does nothing.
bool CSharedFileIndex::AddKnownFileToList(CKnownFile* file, bool doNotShow)
{
    RemoveHashingEntry(file->GetFileName(), file->GetPath());
    const bool added = AddFile(file);
    if (added && !doNotShow)
    {
        output->AddFile(file);
        output->ShowFilesCount();
    }
    reofferWanted = true;
    StartNextHashing();
    return added;
}

// Shares a file unless its hash is in the map; then false, and the caller still owns the file.
// Only a finished file with the same hash gives a warning, as a download and its copy may meet
// here.
bool CSharedFileIndex::AddFile(CKnownFile* file)
{
    if (const CKnownFile* mapped = FindFileByHash(file->GetFileHash().data()))
    {
        if (!mapped->IsPartFile())
            WriteLogWarning(FormatPrintf(LoadResourceString(1063), mapped->GetFilePath(), file->GetFilePath()));
        return false;
    }
    unshared.erase(CSKey(file->GetFileHash().data()));
    {
        std::lock_guard lock(listLock);
        InsertFile(file);
    }
    bool renamed = false;
    if (!file->IsPartFile() && !file->GetCollection() && CFileCollection::HasCollectionExtension(file->GetFileName()))
    {
        // A signed collection is found by its author's key too: the rename rebuilds the keywords with it and
        // publishes them.
        auto collection = std::make_unique<CFileCollection>();
        if (collection->LoadFromDisk(file->GetFilePath(), file->GetFileName()) &&
            !collection->GetAuthorKeyString().isEmpty())
        {
            file->SetCollection(std::move(collection));
            file->SetFileNameAndKeywords(file->GetFileName());
            renamed = true;
        }
    }
    if (!renamed)
        keywords.AddFileKeywords(file);
    file->SetLastSeen(uint32_t(CClock::GetTime()));
    return true;
}

// Takes the file out by its hash. The object itself is not deleted, and the output and the
// keywords are told even when the map did not hold it.
bool CSharedFileIndex::RemoveFile(CKnownFile* file, bool deletedFromDisk)
{
    bool removed = false;
    {
        std::lock_guard lock(listLock);
        if (const auto entry = files.find(CCKey(file->GetFileHash().data())); entry != files.end())
        {
            EraseFile(entry);
            removed = true;
        }
    }
    output->RemoveFile(file, deletedFromDisk);
    keywords.RemoveFileKeywords(file);
    if (removed)
        unshared.insert(CSKey(file->GetFileHash().data()));
    return removed;
}

// A hash already in the map leaves all three containers as they were. A new file's place is the
// vector's size before the append.
void CSharedFileIndex::InsertFile(CKnownFile* file)
{
    if (files.emplace(CCKey(file->GetFileHash().data()), file).second)
    {
        places.emplace(file, order.size());
        order.push_back(file);
    }
}

// Removes in constant time by moving the last file into the gap: with A, B, C in order, erasing A
// leaves C, B and C's place becomes 0. If the erased file is the last, it is written over itself
// and then popped. The place is erased last, since its index is needed until then.
CSharedFileIndex::FileMap::iterator CSharedFileIndex::EraseFile(FileMap::iterator entry)
{
    const auto place = places.find(entry->second);
    CKnownFile* const last = order.back();
    order[place->second] = last;
    places[last] = place->second;
    order.pop_back();
    places.erase(place);
    return files.erase(entry);
}

// Without a download queue nothing counts as an orphan, so no download is deleted merely because
// the queue cannot be asked.
bool CSharedFileIndex::IsOrphanPartFile(const CKnownFile& file) const
{
    const CDownloadQueue* queue = DownloadServices().downloadQueue;
    return file.IsPartFile() && queue != nullptr && !queue->ContainsFile(&file) && !store.IsKnownFile(&file);
}

void CSharedFileIndex::DeleteOrphanPartFiles()
{
    // Collected first, because RemoveFile erases from the map this loop walks.
    std::vector<CKnownFile*> orphans;
    for (const auto& [key, file] : files)
        if (IsOrphanPartFile(*file))
            orphans.push_back(file);
    for (CKnownFile* file : orphans)
    {
        // Must come before the delete: it reads the file's hash and clears the pointers in the
        // index and the keywords.
        RemoveFile(file);
        delete file;
    }
}

CKnownFile* CSharedFileIndex::FindFileByHash(const uint8_t* hash) const
{
    const auto found = files.find(CCKey(hash));
    return found == files.end() ? nullptr : found->second;
}

bool CSharedFileIndex::IsFilePtrInList(const CKnownFile* file) const
{
    return file != nullptr && places.contains(file);
}

CKnownFile* CSharedFileIndex::GetFileByIndex(size_t index) const
{
    return index < order.size() ? order[index] : nullptr;
}

// Adds to what target holds; a hash already there keeps its entry. The files are not copied, only
// the pointers to them.
void CSharedFileIndex::CopySharedFileMap(FileMap& target) const
{
    std::lock_guard lock(listLock);
    target.insert(files.begin(), files.end());
}

uint64_t CSharedFileIndex::GetTotalSharedSize(uint64_t& largest) const
{
    uint64_t total = 0;
    largest = 0;
    for (const auto& [key, file] : files)
    {
        total += file->GetFileSize();
        largest = std::max(largest, file->GetFileSize());
    }
    return total;
}

// Null brings back the built-in output, so output can be used everywhere without a check.
void CSharedFileIndex::SetOutputCtrl(CSharedFilesOutput* value)
{
    output = value != nullptr ? value : &defaultOutput;
    output->ReloadFileList();
    StartNextHashing();
}

// Called after each change to the queue. The worker is created with the first file to hash and
// woken later on, outside the lock that its TakeNextToHash needs.
void CSharedFileIndex::StartNextHashing()
{
    // Counted first: the caption shows the files still to hash, the one just done no more.
    CountHashing();
    output->ShowFilesCount();
    {
        std::lock_guard lock(hashingLock);
        if (waitingForHash.empty())
            return;
    }
    if (!hashingThread)
        hashingThread = std::make_unique<CHashingWorker>(
            [this] { return TakeNextToHash(); },
            [this](const UnknownFile_Struct& record, std::unique_ptr<CKnownFile> result)
            { OnHashingDone(record, std::move(result)); });
    hashingThread->Wake();
}

void CSharedFileIndex::CountHashing()
{
    std::lock_guard lock(hashingLock);
    hashingCount = waitingForHash.size() + currentlyHashing.size();
}

std::optional<UnknownFile_Struct> CSharedFileIndex::TakeNextToHash()
{
    std::lock_guard lock(hashingLock);
    if (waitingForHash.empty())
        return std::nullopt;
    const auto next = waitingForHash.begin();
    // Splicing moves the list node itself, so the iterator in the look-up stays valid and only the
    // flag has to change. The sum of both lists stays the same, and so does hashingCount.
    currentlyHashing.splice(currentlyHashing.end(), waitingForHash, next);
    queuedByPath[next->folder + next->name].hashing = true;
    // A copy, made while the lock is held: the worker's record does not depend on the list node.
    return *next;
}

void CSharedFileIndex::OnHashingDone(const UnknownFile_Struct& record, std::unique_ptr<CKnownFile> result)
{
    // By the record itself: the hashed file's name may have been cleaned of characters it cannot carry.
    RemoveHashingEntry(record.name, record.folder);
    if (result)
        FileHashingFinished(result.release());
    else
        HashFailed(record);
}

// Takes ownership of the file. It passes to the store only if the file gets shared; on the other
// paths the object is deleted on return.
void CSharedFileIndex::FileHashingFinished(CKnownFile* file)
{
    std::unique_ptr<CKnownFile> owned(file);
    if (const CKnownFile* mapped = FindFileByHash(file->GetFileHash().data()))
        WriteLogWarning(FormatPrintf(LoadResourceString(1063), mapped->GetFilePath(), file->GetFilePath()));
    else
    {
        const QString folder = file->GetSharedDirectory().isEmpty() ? file->GetPath() : file->GetSharedDirectory();
        // The folder may have been unshared while the file was hashed. For a file reached through
        // a link, the shared directory counts, not the folder it lies in.
        if (IsPathShared(folder, file->GetFilePath()))
        {
            hashedSinceSave = true;
            bytesHashedSinceSave += file->GetFileSize();
            // This also updates hashingCount, on which SaveHashedFiles below decides.
            AddKnownFileToList(file);
            store.AddKnownFile(std::move(owned));
            SaveHashedFiles();
            return;
        }
    }
    RemoveFromHashing(file);
}

void CSharedFileIndex::HashFailed(const UnknownFile_Struct& record)
{
    RemoveHashingEntry(record.name, record.folder);
    StartNextHashing();
    // If the last file of the queue fails, the ones hashed before it are still saved here.
    SaveHashedFiles();
}

void CSharedFileIndex::RemoveFromHashing(const CKnownFile* file)
{
    RemoveHashingEntry(file->GetFileName(), file->GetPath());
    StartNextHashing();
    SaveHashedFiles();
}

// Saves only when something new was hashed, and then at the end of the queue or from 256 MiB on.
// With more waiting, three files of 100 MiB save once, after the third (300), and the sum starts
// again at 0.
void CSharedFileIndex::SaveHashedFiles()
{
    if (!hashedSinceSave || (hashingCount > 0 && bytesHashedSinceSave < SAVE_AFTER_HASHED_BYTES))
        return;
    hashedSinceSave = false;
    bytesHashedSinceSave = 0;
    store.Save();
}

// Does nothing for an unknown key, so it may be called twice for one file. The flag must name the
// list that holds the node, as the iterator is erased from that one.
void CSharedFileIndex::RemoveHashingEntry(const QString& name, const QString& folder)
{
    std::lock_guard lock(hashingLock);
    const auto found = queuedByPath.find(folder + name);
    if (found == queuedByPath.end())
        return;
    (found->second.hashing ? currentlyHashing : waitingForHash).erase(found->second.entry);
    queuedByPath.erase(found);
}
