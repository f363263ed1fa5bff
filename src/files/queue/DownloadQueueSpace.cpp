/*
 * Watches free disk space for the downloads and picks the temp folder for a new one. The timed
 * check runs CheckDiskspace at an interval that depends on whether a download waits for room; that
 * check then pauses or resumes downloads one by one. The folder choice works per volume instead of
 * per folder, subtracting what unfinished downloads will still take.
 */
#include "files/queue/DownloadQueue.h"

#include "core/settings/Category.h"
#include "core/settings/PreferenceStore.h"
#include "files/hashing/AICHHashTree.h"
#include "files/partfile/PartFile.h"
#include "platform/Clock.h"
#include "platform/Volume.h"

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <vector>

namespace
{
// 900000 ms are 15 minutes.
constexpr uint32_t DISKSPACE_CHECK_MS = 900000;
// While a download waits for room the check comes sooner: freed space lets it go on within a minute.
constexpr uint32_t DISKSPACE_RECHECK_MS = 60000;

// Downloads that neither take nor give back space.
bool IsHeld(PartFileStatus status)
{
    // StatusInsufficientSpace is deliberately absent: a download waiting for room must be looked
    // at again, or it would never resume.
    return status == StatusError || status == StatusPaused || status == StatusCompleting || status == StatusComplete;
}
} // namespace

void CDownloadQueue::CheckDiskspaceTimed()
{
    const bool waiting = std::any_of(filelist.begin(), filelist.end(),
                                     [](const auto& file) { return file->GetStatus() == StatusInsufficientSpace; });
    if (GetTickCount() - lastDiskSpaceCheck > (waiting ? DISKSPACE_RECHECK_MS : DISKSPACE_CHECK_MS))
        CheckDiskspace(false);
}

// With outOfSpaceNow the free space counts as 0 without asking the volume. Downloads that need no
// more room can still go on.
void CDownloadQueue::CheckDiskspace(bool outOfSpaceNow)
{
    lastDiskSpaceCheck = GetTickCount();
    if (!CPreferenceStore::GetBool(EPref::CheckDiskspace))
    {
        // With the check switched off nothing is paused here, and a shortage just met resumes
        // nothing either. A timed run releases the downloads that an earlier check left waiting.
        if (outOfSpaceNow)
            return;
        for (const auto& file : filelist)
            if (!IsHeld(file->GetStatus()))
                file->ResumeFromInsufficientSpace();
        return;
    }

    // With a single temp folder the volume is asked once for all downloads instead of once per
    // file.
    const bool oneFolder = CPreferenceStore::GetTempDirCount() == 1;
    const uint64_t sharedFree =
        outOfSpaceNow || !oneFolder ? 0 : GetFreeDiskSpace(CPreferenceStore::GetTempDirectory(0));
    // A negative setting becomes 0; cast directly, -1 would turn into a huge minimum and hold back
    // the downloads.
    const uint64_t minFree = uint64_t(std::max<int64_t>(0, CPreferenceStore::GetInt(EPref::MinFreeDiskSpace)));
    for (const auto& file : filelist)
    {
        if (IsHeld(file->GetStatus()))
            continue;
        const uint64_t freeSpace = outOfSpaceNow ? 0 : oneFolder ? sharedFree : GetFreeDiskSpace(file->GetTempFolder());
        uint64_t toTransfer = 0;
        uint64_t needed = 0;
        file->GetSizeToTransferAndNeededSpace(toTransfer, needed);
        // Without a minimum the file's own need decides: 300 MB needed with 200 MB free pauses it.
        // With a minimum the free space is measured against that, and a non-sparse file that needs
        // nothing goes on even below it.
        if (minFree == 0)
        {
            if (needed > freeSpace)
                file->PauseFile(true);
            else
                file->ResumeFromInsufficientSpace();
        }
        // A sparse file takes its space as data arrives, so it may need room whatever it reports.
        else if (freeSpace < minFree && (file->IsDataFileSparse() || needed > 0))
            file->PauseFile(true);
        else
            file->ResumeFromInsufficientSpace();
    }
}

// Returns a folder index. In order of preference: a folder with room on the incoming folder's
// volume, the one with most room left, the first on the volume with most free space, the first
// usable one, and finally 0.
size_t CDownloadQueue::GetOptimalTempDir(uint32_t category, uint64_t fileSize) const
{
    const size_t count = CPreferenceStore::GetTempDirCount();
    if (count <= 1)
        return 0;

    struct SVolume
    {
        int64_t free = 0;
        int64_t reserved = 0;
    };
    // Folders on the same volume share one entry, so its free space is not counted twice and
    // reservations add up in one place.
    std::map<uint64_t, SVolume> volumes;
    std::vector<uint64_t> folderVolume(count, 0);
    const int64_t minFree = CPreferenceStore::GetInt(EPref::MinFreeDiskSpace);
    uint64_t freest = 0;
    // The lowest possible value lets the first volume win even when its free space is negative.
    int64_t freestSpace = INT64_MIN;
    for (size_t index = 0; index < count; ++index)
    {
        const QString folder = CPreferenceStore::GetTempDirectory(index);
        folderVolume[index] = GetVolumeID(folder);
        if (volumes.count(folderVolume[index]) != 0)
            continue;
        SVolume& volume = volumes[folderVolume[index]];
        // Signed, as it may drop below zero: 5 GB free with a minimum of 8 GB gives -3 GB.
        volume.free = int64_t(GetFreeDiskSpace(folder)) - minFree;
        if (volume.free > freestSpace)
        {
            freestSpace = volume.free;
            freest = folderVolume[index];
        }
    }
    for (const auto& file : filelist)
    {
        const PartFileStatus status = file->GetStatus(true);
        if (status != StatusReady && status != StatusEmpty && status != StatusWaitingForHash &&
            status != StatusInsufficientSpace)
            continue;
        // What the data file already takes on its volume: a sparse one takes less than its length.
        const int64_t onDisk = int64_t(GetFileSizeOnDisk(file->GetFilePath()));
        // A 700 MB file with 200 MB on disk reserves 500 MB. The lower bound of 0 covers files
        // whose disk blocks take more than their length.
        const int64_t reserve = std::max<int64_t>(0, int64_t(file->GetFileSize()) - onDisk);
        const auto found = volumes.find(GetVolumeID(file->GetTempFolder()));
        if (found != volumes.end())
            found->second.reserved += reserve;
    }

    QString incoming = CPreferenceStore::GetFolderPath(OV_INCOMINGDIR);
    if (const Category_Struct* record = CPreferenceStore::GetCategory(category);
        record != nullptr && !record->incomingPath.isEmpty())
        incoming = record->incomingPath;
    const uint64_t incomingVolume = GetVolumeID(incoming);

    std::optional<size_t> largest;
    int64_t largestFree = 0;
    std::optional<size_t> onFreestVolume;
    std::optional<size_t> firstUsable;
    for (size_t index = 0; index < count; ++index)
    {
        const QString folder = CPreferenceStore::GetTempDirectory(index);
        const SVolume& volume = volumes[folderVolume[index]];
        const int64_t freeHere = volume.free - volume.reserved;
        // FAT cannot hold files that large, so such a folder is passed over before it can become
        // any of the candidates.
        if (fileSize > OLD_MAX_FILE_SIZE && IsFATVolume(folder))
            continue;
        if (!firstUsable)
            firstUsable = index;
        const bool fits = freeHere > int64_t(fileSize);
        // Ends the search at once, even if a later folder has more room: within one volume a
        // finished file can be moved without copying its data.
        if (folderVolume[index] == incomingVolume && fits)
            return index;
        if (fits && (!largest || freeHere > largestFree))
        {
            largest = index;
            largestFree = freeHere;
        }
        // Reached also by folders without enough room. The freest volume was chosen before
        // reservations were subtracted.
        if (!onFreestVolume && folderVolume[index] == freest)
            onFreestVolume = index;
    }
    if (largest)
        return *largest;
    if (onFreestVolume)
        return *onFreestVolume;
    return firstUsable.value_or(0);
}
