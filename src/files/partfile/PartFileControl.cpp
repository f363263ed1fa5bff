/*
 * Holds a download's user-facing controls: pausing, stopping, resuming, deleting and setting its
 * priority. The paused, stopped and insufficientSpace flags carry the held state, while the
 * completing and complete statuses shut most of these calls out. StopFile builds on PauseFile, and
 * DeleteDownload builds on StopFile. CheckAutoStop has to be called repeatedly, because it ends
 * long pauses and carries out a deletion that had to wait for the allocation of the data file.
 */
#include "files/partfile/PartFile.h"

#include "core/io/Packet.h"
#include "core/log/Log.h"
#include "core/text/Localisation.h"
#include "files/known/KnownFilesStore.h"
#include "files/partfile/DownloadServices.h"
#include "files/queue/DownloadQueue.h"
#include "files/shared/SharedFileIndex.h"
#include "peers/client/UpDownClient.h"
#include "platform/Clock.h"

namespace
{
// A download paused, out of space or in error for longer than this is stopped: it lets go of its sources.
constexpr uint32_t AUTO_STOP_AFTER = 3600;

void DeleteFileLogged(const QString& path, bool onlyWhenPresent)
{
    // An empty text means there is nothing to report, so only failures reach the log.
    const QString failure = DeleteFileForFailureText(path, 175, onlyWhenPresent);
    if (!failure.isEmpty())
        WriteLogError(failure);
}
} // namespace

// activatedAt doubles as the running flag: 0 means the clock is stopped. A second call while it
// runs therefore keeps the first start time, and nothing is counted while unconnected.
void CPartFile::StartActiveTime()
{
    const auto& connected = DownloadServices().isConnected;
    if (activatedAt == 0 && (connected ? connected() : context.connected))
        activatedAt = uint32_t(CClock::GetTime());
}

void CPartFile::StopActiveTime()
{
    if (activatedAt == 0)
        return;
    // A clock started at 5000 and stopped at 5600 adds 600 to activeTime. Setting activatedAt back
    // to 0 keeps a second stop from adding the same span again.
    activeTime += uint32_t(CClock::GetTime()) - activatedAt;
    activatedAt = 0;
}

void CPartFile::ResortQueue(bool resort)
{
    if (!resort)
        return;
    if (CDownloadQueue* queue = DownloadServices().downloadQueue)
    {
        queue->SortByPriority();
        queue->CheckDiskspace(false);
    }
}

// The two kinds of pause exclude each other: running out of space sets insufficientSpace, while a
// user's pause sets paused and clears insufficientSpace, so that ResumeFromInsufficientSpace
// cannot undo it.
void CPartFile::PauseFile(bool outOfSpace, bool resort)
{
    if (outOfSpace && insufficientSpace)
        return;
    // Only the step from running to held sets the time. Pausing a download that is already out of
    // space keeps the earlier time, so the auto-stop delay does not start again.
    if (!paused && !insufficientSpace)
        lastPause = uint32_t(CClock::GetTime());
    SDownloadServices& services = DownloadServices();
    if (services.downloadQueue != nullptr)
        services.downloadQueue->RemoveLocalServerRequest(this);
    if (services.isKadSearchRunning && services.isKadSearchRunning(*this))
    {
        CallIfSet(services.stopKadSearch, *this);
        nextKadSearch = 0;
    }
    // Comes before the status test, so the active time also ends for a download that is completing
    // or complete; the rest of the pause does not apply to those.
    StopActiveTime();
    if (status == StatusComplete || status == StatusCompleting)
        return;

    // Transferring sources are told to stop; the walk keeps a copy, as the state change edits the list.
    const std::list<CUpDownClient*> transferring = downloadingSourceList;
    for (CUpDownClient* client : transferring)
        if (client->GetDownloadState() == DS_DOWNLOADING)
        {
            client->CancelTransfer(std::make_unique<Packet>(OP_CANCELTRANSFER, 0, PROT_EDONKEY));
            client->SetDownloadState(DS_ONQUEUE,
                                     QStringLiteral("You cancelled the download. Sending OP_CANCELTRANSFER"));
        }

    if (outOfSpace)
    {
        WriteLogError("Insufficient diskspace - pausing download of \"%s\"", GetFileName());
        insufficientSpace = true;
    }
    else
    {
        paused = true;
        insufficientSpace = false;
    }
    UpdateListItem();
    downloadRate = 0;
    stateCounts[0] = 0;
    if (!outOfSpace)
    {
        ResortQueue(resort);
        SavePartMet();
    }
    RefreshListRow(true);
}

// Goes further than a pause: all sources are dropped and the counters about them cleared. With
// cancel set the buffered data is left unwritten, as DeleteDownload discards it afterwards.
void CPartFile::StopFile(bool cancel, bool resort)
{
    PauseFile(false, resort);
    nextKadSearch = 0;
    kadSearchCount = 0;
    RemoveAllSources();
    paused = stopped = true;
    insufficientSpace = false;
    downloadRate = 0;
    stateCounts.fill(0);
    sourceOrigins.fill(0);
    if (!cancel)
        WriteBufferedData(true);
    ResortQueue(resort);
    RefreshListRow(true);
}

void CPartFile::ResumeFile(bool resort)
{
    // The data is all there and only the completion failed, so resuming retries the completion
    // instead of the download. With a gap left there is nothing to complete, and the call does
    // nothing.
    if (status == StatusError && completionFailed)
    {
        if (ranges.HasGaps())
            return;
        completionFailed = false;
        BeginCompletion(false);
        return;
    }
    if (status == StatusCompleting || status == StatusComplete)
        return;
    paused = stopped = false;
    insufficientSpace = false;
    StartActiveTime();
    lastLocalServerRequest = 0;
    ResortQueue(resort);
    SavePartMet();
    UpdateListItem();
    RefreshListRow(true);
}

// Clears only the space flag; paused and stopped stay as they are. Unlike ResumeFile it neither
// sorts the queue again nor saves part.met.
void CPartFile::ResumeFromInsufficientSpace()
{
    if (status == StatusComplete || status == StatusCompleting || !insufficientSpace)
        return;
    WriteLog("Resuming download of \"%s\"", GetFileName());
    insufficientSpace = false;
    StartActiveTime();
    lastLocalServerRequest = 0;
    RefreshListRow(true);
}

void CPartFile::CheckAutoStop()
{
    const PartFileStatus reported = GetStatus();
    const bool held = reported == StatusError || reported == StatusInsufficientSpace || reported == StatusPaused;
    // The comparison is strict: a pause begun at 10000 is still kept at 13600 and becomes a stop
    // at 13601. The stopped flag prevents a second stop on later calls.
    if (held && !stopped && uint32_t(CClock::GetTime()) - lastPause > AUTO_STOP_AFTER)
    {
        StopFile(false, true);
        return;
    }
    // Picks up a deletion that DeleteDownload put off. It must stay the last statement, because
    // DeleteDownload may destroy this object.
    if (deleteWhenAllocated && !receiving.Writer().IsAllocating())
        DeleteDownload();
}

void CPartFile::DeleteDownload()
{
    StopFile(true, true);
    // While the allocation runs, only the stop takes effect and the file stays in the queue.
    // CheckAutoStop calls again once the allocation has ended, and the whole function then runs
    // from the top.
    if (receiving.Writer().IsAllocating())
    {
        WriteLogWarning(FormatPrintf(LoadResourceString(266), GetFileName()));
        deleteWhenAllocated = true;
        return;
    }
    SDownloadServices& services = DownloadServices();
    if (services.sharedFiles != nullptr)
        services.sharedFiles->RemoveFile(this);
    // Holding the file destroys it when this function returns.
    std::unique_ptr<CPartFile> owned = services.downloadQueue ? services.downloadQueue->RemoveFile(this) : nullptr;
    DownloadListView().RemoveRow(*this);
    if (services.knownFiles != nullptr)
        services.knownFiles->AddCancelledFile(GetFileHash());

    // Data still buffered belongs to the cancelled download: nothing may write it back.
    receiving.DiscardBufferedData();
    // The data file is closed before its path is deleted. The paths are members, so these last
    // steps rely on the local owner keeping the object alive to the end.
    receiving.Writer().Close();
    DeleteFileLogged(partMetPath, false);
    DeleteFileLogged(GetFilePath(), false);
    DeleteFileLogged(partMetPath + QStringLiteral(".bak"), true);
    DeleteFileLogged(partMetPath + QStringLiteral(".backup"), true);
}

void CPartFile::SetDownloadPriority(uint8_t priority, bool resort)
{
    // A value above PR_HIGH is replaced by PR_NORMAL, not cut down to PR_HIGH.
    if (priority > PR_HIGH)
        priority = PR_NORMAL;
    if (priority == downPriority)
        return;
    downPriority = priority;
    if (resort)
    {
        if (CDownloadQueue* queue = DownloadServices().downloadQueue)
        {
            queue->SortByPriority();
            queue->CheckDiskspaceTimed();
        }
    }
    RefreshListRow(true);
    SavePartMet();
}

void CPartFile::SetPreviewPrio(bool on)
{
    if (previewFirst == on)
        return;
    previewFirst = on;
    RefreshListRow(true);
    SavePartMet();
}

// The flag is set first, so a save made by the inner call already includes it. That call saves
// only when the priority changes; a flag that changes alone is saved here, which avoids saving
// twice.
void CPartFile::SetDownloadPriority(bool automatic, uint8_t priority, bool resort)
{
    const bool flagChanged = autoDownPriority != automatic;
    const uint8_t before = downPriority;
    autoDownPriority = automatic;
    SetDownloadPriority(priority, resort);
    if (flagChanged && downPriority == before)
        SavePartMet();
}

// A download held for lack of space can still be paused, which turns the hold into a user's pause.
bool CPartFile::CanPause() const
{
    const PartFileStatus reported = GetStatus();
    return reported != StatusComplete && reported != StatusCompleting && reported != StatusPaused &&
           reported != StatusError;
}

bool CPartFile::CanStop() const
{
    const PartFileStatus reported = GetStatus();
    return !stopped && reported != StatusError && reported != StatusComplete && reported != StatusCompleting;
}

// An error can be resumed only when it came from a failed completion, the case ResumeFile answers
// by completing again.
bool CPartFile::CanResume() const
{
    const PartFileStatus reported = GetStatus();
    return reported == StatusPaused || reported == StatusInsufficientSpace ||
           (reported == StatusError && completionFailed);
}
