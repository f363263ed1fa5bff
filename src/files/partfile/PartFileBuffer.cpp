/*
 * Connects a download with the component that receives, buffers and writes its blocks. Received
 * blocks go straight to `receiving`; a flush first loads the current settings and is skipped while
 * the data file is in use. In return, `receiving` reports through `CReceivingOwner`, whose methods
 * update the download's status, progress and pause state or pass the event on to the queue and the
 * shared files. Two further methods work out how much is left to transfer and how much disk space
 * that still takes.
 */
#include "files/partfile/PartFile.h"

#include "core/registry/ServiceRegistry.h"
#include "files/hashing/AICHFileHashSet.h"
#include "files/hashing/AICHHashTree.h"
#include "files/partfile/DownloadServices.h"
#include "files/queue/DownloadQueue.h"
#include "files/shared/SharedFileIndex.h"
#include "platform/Clock.h"
#include "core/settings/PreferenceStore.h"

#include <QFileInfo>

uint32_t CPartFile::StoreReceivedBlock(uint64_t bytesOnWire, const uint8_t* data, uint64_t start, uint64_t end,
                                       Requested_Block_Struct* block, const IDownloadPeer* sender)
{
    return receiving.StoreReceivedBlock(bytesOnWire, data, start, end, block, sender);
}

void CPartFile::WriteBufferedData(bool force, bool checkIncompleteCorrupted, bool noRecoveryRequest)
{
    // A frame grab has closed the data file, or a preview copy reads it: the data stays in memory until then.
    if (dataFileInUse)
        return;
    ApplyDataFileSettings();
    receiving.WriteBufferedData(force, checkIncompleteCorrupted, noRecoveryRequest);
}

void CPartFile::CReceivingOwner::OnReadyForNextBatch()
{
    // As in the tick: only a download that receives flushes; a paused or failed one keeps what it buffered.
    const PartFileStatus status = file.GetStatus();
    if (status != StatusReady && status != StatusEmpty)
        return;
    if (file.receiving.IsFlushDue())
        file.WriteBufferedData();
}

// Runs before a flush, so a changed preference takes effect with the next write. A `commitFiles`
// of 2 commits always, 1 only during shutdown and 0 not at all.
void CPartFile::ApplyDataFileSettings()
{
    SDataFileSettings settings = SDataFileSettings::FromPreferences();
    // The data reaches the disk whenever part.met does, so that part.met is never ahead of it.
    settings.commitToDisk = context.commitFiles > 1 || (context.commitFiles > 0 && context.shuttingDown);
    receiving.SetSettings(settings);
    receiving.SetICH(CPreferenceStore::GetBool(EPref::ICH));
}

uint64_t CPartFile::GetNeededAllocation() const
{
    // QFileInfo gives size 0 for a file that does not exist, which then needs its full size. The
    // comparison keeps the unsigned subtraction from wrapping when the data file is the longer
    // one.
    const uint64_t length = static_cast<uint64_t>(QFileInfo(GetFilePath()).size());
    return length < GetFileSize() ? GetFileSize() - length : 0;
}

void CPartFile::GetSizeToTransferAndNeededSpace(uint64_t& sizeToTransfer, uint64_t& neededSpace) const
{
    sizeToTransfer = ranges.GetTotalGapSize();
    neededSpace = 0;
    if (receiving.Writer().IsSparse())
    {
        neededSpace = sizeToTransfer;
        return;
    }
    if (GetNeededAllocation() == 0)
        return;
    // Without sparse storage only the gap that reaches the last byte counts as new space. With
    // size 1000 and gaps 100-199 and 700-999, 400 bytes are left to transfer but 300 are needed.
    for (const Gap_Struct& gap : ranges.GetGapList())
        if (gap.end == GetFileSize() - 1)
            neededSpace = gap.end - gap.start + 1;
}

void CPartFile::CReceivingOwner::OnProgressChanged()
{
    file.progressChanged = true;
    file.UpdateCompletionCounters();
}

// Takes effect on the step out of `StatusEmpty`; later parts return at the first test. The set of
// part hashes must be complete before the download is shared.
void CPartFile::CReceivingOwner::OnPartVerified(uint16_t)
{
    // A download is shared from its first verified part on.
    if (file.status != StatusEmpty || !theApp.IsRunning() || file.partHashesNeeded ||
        file.GetPartHashes().size() != file.GetPartHashCount())
        return;
    file.status = StatusReady;
    if (CSharedFileIndex* shared = DownloadServices().sharedFiles)
        shared->AddKnownFileToList(&file);
}

void CPartFile::CReceivingOwner::OnPartNeededAgain(uint16_t part)
{
    file.OnPartNeededAgain(part);
}

IDownloadPeerList* CPartFile::CReceivingOwner::GetPeerList()
{
    return DownloadServices().peerList;
}

bool CPartFile::CReceivingOwner::IsRecoveryRequestPending(uint16_t part) const
{
    return CAICHFileHashSet::IsClientRequestPending(&file, part);
}

void CPartFile::CReceivingOwner::OnWriteFailed(EWriteFailure failure)
{
    SDownloadServices& services = DownloadServices();
    const bool running = theApp.IsRunning();
    // `OutOfSpace` and `CheckAllDisks` hand over to `PauseFile` or the queue's disk check and
    // return. The other two go on to the shared pause code below, and of these only `Error`
    // changes the status.
    switch (failure)
    {
    case EWriteFailure::OutOfSpace:
        if (running)
            file.PauseFile(true, true);
        return;
    case EWriteFailure::CheckAllDisks:
        if (!running)
            return;
        if (services.downloadQueue != nullptr)
            services.downloadQueue->CheckDiskspace(true);
        file.RefreshListRow(true);
        return;
    case EWriteFailure::Error:
        file.status = StatusError;
        break;
    case EWriteFailure::DiskFullPaused:
        break;
    }
    file.paused = true;
    file.lastPause = static_cast<uint32_t>(CClock::GetTime());
    if (services.downloadQueue != nullptr)
        services.downloadQueue->RemoveLocalServerRequest(&file);
    file.downloadRate = 0;
    file.stateCounts[0] = 0;
    file.progressChanged = true;
    if (running)
        file.RefreshListRow(true);
}

void CPartFile::CReceivingOwner::OnImportantError(const QString& text)
{
    constexpr int IMPORTANT_ERROR_NOTIFIER = 5;
    if (theApp.IsRunning() && CPreferenceStore::GetBool(EPref::NotifyOnImportantError))
        DownloadListView().ShowNotifier(IMPORTANT_ERROR_NOTIFIER, text, {});
}
