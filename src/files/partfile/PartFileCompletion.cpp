/*
 * Takes a download with no gaps left to its finished place. `OnNoGapLeft` queues
 * `BeginCompletion(false)`, which starts the rehash; a good result calls `BeginCompletion(true)`,
 * which starts a thread that moves the file. That thread stores its `outcome` under `lock` and
 * posts to the main thread, where `FinishCompletionOnGuiThread` joins it, applies the outcome and
 * hands the file from the download queue to the known and shared files. Queued calls hold a weak
 * token, so they do nothing once the download is gone.
 */
#include "files/partfile/PartFileCompletion.h"

#include "core/registry/ServiceRegistry.h"
#include "core/log/Log.h"
#include "core/log/LogService.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/ErrorText.h"
#include "core/text/Localisation.h"
#include "files/hashing/AddFileThread.h"
#include "files/hashing/HashingControl.h"
#include "files/known/KnownFilesStore.h"
#include "files/links/FileCollection.h"
#include "files/partfile/DownloadServices.h"
#include "files/queue/DownloadQueue.h"
#include "files/partfile/PartFile.h"
#include "files/shared/SharedFileIndex.h"

#include <QCoreApplication>
#include <QFileInfo>

// The token lives as long as this object. A queued lambda locks its weak pointer when it runs on
// the main thread, and gets null if this object was destroyed in between.
CPartFileCompletion::CPartFileCompletion(CPartFile& download)
    : file(download), token(std::make_shared<CPartFile*>(&download))
{
}

// Destroying a joinable `std::thread` ends the program, and the move thread uses this object until
// its end. The destructor therefore blocks until a running move is done.
CPartFileCompletion::~CPartFileCompletion()
{
    StopRehash();
    WaitForMove();
}

bool CPartFileCompletion::StartRehash()
{
    // A finished earlier hashing has delivered its result by now.
    rehashThread.reset();
    rehashContext = std::make_unique<QObject>();
    operation = PFOP_HASHING;
    progress = 0;
    // Dropping the last four characters turns a name such as 001.part.met into 001.part, the name
    // to hash.
    UnknownFile_Struct target{file.partMetName.chopped(4), file.GetTempFolder(), {}};
    rehashThread = std::make_unique<CAddFileThread>(std::move(target), &file, rehashContext.get(),
                                                    [this](CAddFileThread& thread)
                                                    {
                                                        std::unique_ptr<CKnownFile> hashed = thread.TakeResult();
                                                        // Cleared before the result is passed on:
                                                        // `OnRehashFinished` can lead to `StartMove`, which
                                                        // sets `PFOP_COPYING`, and a later reset would wipe
                                                        // that out.
                                                        operation = PFOP_NONE;
                                                        if (hashed)
                                                        {
                                                            file.OnRehashFinished(std::move(hashed));
                                                            return;
                                                        }
                                                        // Unreadable: resuming tries the whole completion again.
                                                        if (file.status == StatusCompleting)
                                                        {
                                                            file.paused = file.stopped = true;
                                                            file.completionFailed = true;
                                                        }
                                                        file.SetStatus(StatusError);
                                                    });
    try
    {
        rehashThread->Start();
    }
    catch (const std::system_error&)
    {
        rehashThread.reset();
        operation = PFOP_NONE;
        return false;
    }
    return true;
}

void CPartFileCompletion::StopRehash()
{
    rehashThread.reset();
}

bool CPartFileCompletion::StartMove(SCompletionMoveJob moveJob)
{
    // An earlier thread has to be joined first: it works from `job`, and assigning to a joinable
    // `std::thread` ends the program.
    WaitForMove();
    job = std::move(moveJob);
    operation = PFOP_COPYING;
    progress = 0;
    try
    {
        moveThread = std::thread(
            [this]
            {
                CHashingControl::LowerThreadPriority();
                CPartFile::CompletionThreadProc(&file);
            });
    }
    catch (const std::system_error&)
    {
        operation = PFOP_NONE;
        return false;
    }
    return true;
}

void CPartFileCompletion::WaitForMove()
{
    // False when no move was started or it was joined before, so repeated calls do nothing.
    if (moveThread.joinable())
        moveThread.join();
}

bool CPartFileCompletion::RunMove()
{
    // Held throughout the move, so `ApplyOutcome` cannot read a half-written `outcome`.
    std::unique_lock guard(lock);
    CLogQueue& log = CLogService::Instance().Queue();
    // close() reports a write the page cache could not deliver.
    if (file.receiving.Writer().Close() != 0)
        log.QueueLogLineEx(LogFlagError, FormatPrintf(LoadResourceString(157), job.dataFilePath, job.fileName,
                                                      GetSystemErrorMessage(errno)));

    outcome = MoveCompletedFile(job, log);
    const bool moved = outcome.moved;
    // A rename counts only together with success: a moved and renamed file gives both flags, a
    // failed move gives 0.
    const uint32_t flags =
        moved ? uint32_t(COMPLETION_SUCCEEDED) | (outcome.renamed ? uint32_t(COMPLETION_RENAMED) : 0u) : 0u;
    operation = PFOP_NONE;
    // Released before posting, because without a running application `PostFinished` calls
    // `ApplyOutcome` on this same thread, and that takes the lock again.
    guard.unlock();
    PostFinished(flags);
    return moved;
}

// The paths and the status change here, on the main thread, which reads them all the time.
void CPartFileCompletion::ApplyOutcome()
{
    std::lock_guard guard(lock);
    if (!outcome.moved)
    {
        // A failed move leaves the stored paths as they were; only the flags and the status
        // change.
        file.paused = file.stopped = true;
        file.completionFailed = true;
        file.status = StatusError;
        return;
    }
    file.dataFileDate = outcome.fileDate;
    file.SetUtcFileDate(outcome.fileDate);
    file.partMetPath = outcome.destination;
    file.SetPath(outcome.folder);
    file.SetFilePath(outcome.destination);
    file.status = StatusComplete;
    file.paused = false;
    // Who sent which bytes matters no more once the data is whole and verified.
    file.receiving.BlackBox().Clear();
}

void CPartFileCompletion::PostFinished(uint32_t flags)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QCoreApplication::closingDown())
    {
        // No main thread to hand over to: the download keeps the outcome as its state.
        ApplyOutcome();
        return;
    }
    // The queued connection runs the lambda on the application's thread, not on the move thread
    // that gets here.
    QMetaObject::invokeMethod(
        application,
        [weak = std::weak_ptr<CPartFile*>(token), flags]
        {
            if (const auto held = weak.lock())
                CPartFile::FinishCompletionOnGuiThread(*held, flags);
        },
        Qt::QueuedConnection);
}

void CPartFileCompletion::SetProgress(uint64_t total, uint64_t done)
{
    if (total == 0)
        return;
    // Whole percent, rounded down: 50 of 200 bytes gives 25, and 199 of 200 gives 99.
    const auto percent = uint32_t(done * 100 / total);
    QCoreApplication* application = QCoreApplication::instance();
    // Reports within the percent already shown post nothing, which spares the main thread's event
    // queue.
    if (percent == progress || application == nullptr)
        return;
    QMetaObject::invokeMethod(
        application,
        [weak = std::weak_ptr<CPartFile*>(token), percent]
        {
            if (const auto held = weak.lock())
            {
                (*held)->completion.progress = percent;
                (*held)->RefreshListRow(false);
            }
        },
        Qt::QueuedConnection);
}

// The download's own completion operations, as its callers know them.

void CPartFile::BeginCompletion(bool hashingDone)
{
    SDownloadServices& services = DownloadServices();
    if (services.downloadQueue != nullptr)
        services.downloadQueue->RemoveLocalServerRequest(this);
    if (services.isKadSearchRunning && services.isKadSearchRunning(*this))
        CallIfSet(services.stopKadSearch, *this);
    DownloadListView().HideSources(*this);

    // A normal completion passes through here twice: with false to hash the data file, then with
    // true from `OnRehashFinished` to move it.
    if (!hashingDone)
    {
        // Set before the hashing starts, since `OnRehashFinished` and the handler for an
        // unreadable file tell a completion from an ordinary rehash by this status.
        SetStatus(StatusCompleting);
        downloadRate = 0;
        if (!StartRehash())
        {
            WriteLogError(LoadResourceString(781));
            SetStatus(StatusError);
        }
        return;
    }

    StopFile(false, true);
    SetStatus(StatusCompleting);
    if (!completion.StartMove(MakeCompletionJob()))
    {
        WriteLogError(LoadResourceString(781));
        SetStatus(StatusError);
        return;
    }
    DownloadListView().ShowFilesCount();
    if (CPreferenceStore::GetBool(EPref::ShowInfoOnCatTabs))
        DownloadListView().UpdateCategoryTabs();
    RefreshListRow(true);
}

bool CPartFile::StartRehash()
{
    return completion.StartRehash();
}

void CPartFile::CReceivingOwner::OnNoGapLeft()
{
    // Called from within the write of the buffered data: the completion starts once that has returned.
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return;
    QMetaObject::invokeMethod(
        application,
        [weak = file.completion.GetToken()]
        {
            const auto held = weak.lock();
            if (!held || !theApp.IsRunning())
                return;
            CPartFile& partFile = **held;
            // The state may have changed since the call was queued. If two calls were queued, the
            // first sets `StatusCompleting` and the second stops here; a gap that has come back
            // stops it too.
            const PartFileStatus stored = partFile.status;
            if (stored != StatusCompleting && stored != StatusComplete && stored != StatusError &&
                !partFile.ranges.HasGaps())
                partFile.BeginCompletion(false);
        },
        Qt::QueuedConnection);
}

void CPartFile::WaitForCompletionThread()
{
    completion.WaitForMove();
}

int CPartFile::CompletionThreadProc(CPartFile* file)
{
    if (file == nullptr)
        return -1;
    file->RunCompletion();
    return 0;
}

// Gathers paths, name and settings on the calling thread before the move thread exists, so that
// the move works from the job and need not ask the download or the preferences.
SCompletionMoveJob CPartFile::MakeCompletionJob()
{
    SCompletionMoveJob job;
    job.dataFilePath = GetFilePath();
    job.partMetPath = partMetPath;
    job.fileName = GetFileName();
    // The category's folder is set only if its record exists; the default folder goes along either
    // way.
    if (const Category_Struct* record = CPreferenceStore::GetCategory(GetCategory()))
        job.categoryIncomingFolder = record->incomingPath;
    job.defaultIncomingFolder = CPreferenceStore::GetFolderPath(OV_INCOMINGDIR);
    job.adjustNtfsDaylightTime = CPreferenceStore::GetBool(EPref::AdjustNTFSDaylightFileTime);
    job.progress = [this](uint64_t total, uint64_t done) { SetFileOperationProgress(total, done); };
    return job;
}

bool CPartFile::RunCompletion()
{
    return completion.RunMove();
}

void CPartFile::SetFileOperationProgress(uint64_t total, uint64_t done)
{
    completion.SetProgress(total, done);
}

void CPartFile::FinishCompletionOnGuiThread(CPartFile* file, uint32_t flags)
{
    SDownloadServices& services = DownloadServices();
    // The thread posts this call just before it returns, so it may still be winding down; the join
    // is short.
    file->completion.WaitForMove();
    file->completion.ApplyOutcome();
    // Copied now because the file may be destroyed at the end of the success branch, while the
    // queue needs the category after it.
    const uint32_t fileCategory = file->GetCategory();
    if ((flags & COMPLETION_SUCCEEDED) == 0)
    {
        file->UpdateListItem();
        file->RefreshListRow(true);
    }
    else
    {
        file->RemoveArchivePreview();
        file->SetStatus(StatusComplete);
        // The download queue lets go of the file and the known files keep it from now on.
        std::unique_ptr<CPartFile> owned =
            services.downloadQueue ? services.downloadQueue->RemoveFile(file) : nullptr;
        // Ownership moves on only if the queue gave up the file and there is a store to take it.
        // Otherwise `owned` keeps what it got to the end of this branch, so `file` stays usable
        // below.
        if (owned && services.knownFiles != nullptr)
        {
            services.knownFiles->AddKnownFile(std::move(owned));
            // Stored with the next save step: a crash after completion must not cost a rehash of the file.
            services.knownFiles->SaveSoon();
        }
        CallIfSet(services.addFinishedDownload, *file);
        if (CPreferenceStore::GetBool(EPref::AutoClearCompleted))
            DownloadListView().RemoveRow(*file);
        else
            file->RefreshListRow(true);
        DownloadListView().ShowFilesCount();

        CPreferenceStore::AddDownCompletedFile();
        CPreferenceStore::SaveCompletedDownloadsStat();

        // The index lists the download since its first verified part; the completed object stays that entry.
        file->UpdateMetaDataTags(CPreferenceStore::GetInt(EPref::ExtractMetaData) != 0);
        if (services.sharedFiles != nullptr)
            services.sharedFiles->AddCompletedFile(file);

        WriteLog(FormatPrintf(LoadResourceString(174), file->GetFileName()));
        DownloadListView().ShowNotifier(3, LoadResourceString(572) + QLatin1Char('\n') + file->GetFileName(),
                                        file->GetFilePath());
        if (flags & COMPLETION_RENAMED)
            WriteLog(FormatPrintf(LoadResourceString(571), QFileInfo(file->GetFilePath()).fileName()));
        // A finished collection is read right away; if loading fails, the file simply stays
        // without one.
        if (!file->GetCollection() && CFileCollection::HasCollectionExtension(file->GetFileName()))
        {
            auto collection = std::make_unique<CFileCollection>();
            if (collection->LoadFromDisk(file->GetFilePath(), file->GetFileName()))
                file->SetCollection(std::move(collection));
        }
        // `owned` still holds the file when nothing took it over; it goes here.
    }
    // Reached after success and failure alike, so a failed move does not keep the queue from
    // starting another download.
    if (services.downloadQueue != nullptr)
        services.downloadQueue->StartNextFileByPreference(fileCategory);
}
