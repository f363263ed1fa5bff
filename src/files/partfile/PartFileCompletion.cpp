#include "files/partfile/PartFile.h"

#include "core/text/ErrorText.h"
#include "core/text/Localisation.h"
#include "core/log/Log.h"
#include "core/log/LogService.h"
#include "core/app/OvrixApp.h"
#include "files/partfile/CompletionMove.h"
#include "files/partfile/DownloadServices.h"
#include "files/hashing/HashingControl.h"
#include "files/known/KnownFilesStore.h"
#include "files/shared/SharedFileIndex.h"
#include "platform/Clock.h"
#include "core/settings/PreferenceStore.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace
{
// A download paused, out of space or in error for longer than this is stopped: it lets go of its sources.
constexpr uint32_t AUTO_STOP_AFTER = 3600;

template <typename Hook, typename... Args> void Call(const Hook& hook, Args&&... args)
{
    if (hook)
        hook(std::forward<Args>(args)...);
}

void DeleteFileLogged(const QString& path, bool onlyWhenPresent)
{
    const QString failure = DeleteFileForFailureText(path, 175, onlyWhenPresent);
    if (!failure.isEmpty())
        WriteLogError(failure);
}
} // namespace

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
    activeTime += uint32_t(CClock::GetTime()) - activatedAt;
    activatedAt = 0;
}

void CPartFile::ResortQueue(bool resort)
{
    if (!resort)
        return;
    Call(DownloadServices().sortByPriority);
    Call(DownloadServices().checkDiskspace, false);
}

void CPartFile::BeginCompletion(bool hashingDone)
{
    SDownloadServices& services = DownloadServices();
    Call(services.removeLocalServerRequest, *this);
    if (services.isKadSearchRunning && services.isKadSearchRunning(*this))
        Call(services.stopKadSearch, *this);
    DownloadListView().HideSources(*this);

    if (!hashingDone)
    {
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
    WaitForCompletionThread();
    completionJob = MakeCompletionJob();
    fileOperation = PFOP_COPYING;
    fileOperationProgress = 0;
    try
    {
        completionThread = std::thread(
            [this]
            {
                CHashingControl::LowerThreadPriority();
                CompletionThreadProc(this);
            });
    }
    catch (const std::system_error&)
    {
        WriteLogError(LoadResourceString(781));
        fileOperation = PFOP_NONE;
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
    // A finished earlier hashing has delivered its result by now.
    rehashThread.reset();
    rehashContext = std::make_unique<QObject>();
    fileOperation = PFOP_HASHING;
    fileOperationProgress = 0;
    UnknownFile_Struct target{partMetName.chopped(4), GetTempFolder(), {}};
    rehashThread = std::make_unique<CAddFileThread>(std::move(target), this, rehashContext.get(),
                                                    [this](CAddFileThread& thread)
                                                    {
                                                        std::unique_ptr<CKnownFile> hashed = thread.TakeResult();
                                                        fileOperation = PFOP_NONE;
                                                        if (hashed)
                                                        {
                                                            OnRehashFinished(std::move(hashed));
                                                            return;
                                                        }
                                                        // Unreadable: resuming tries the whole completion again.
                                                        if (status == StatusCompleting)
                                                        {
                                                            paused = stopped = true;
                                                            completionFailed = true;
                                                        }
                                                        SetStatus(StatusError);
                                                    });
    try
    {
        rehashThread->Start();
    }
    catch (const std::system_error&)
    {
        rehashThread.reset();
        fileOperation = PFOP_NONE;
        return false;
    }
    return true;
}

void CPartFile::CReceivingOwner::OnNoGapLeft()
{
    // Called from within the write of the buffered data: the completion starts once that has returned.
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return;
    QMetaObject::invokeMethod(
        application,
        [token = std::weak_ptr<CPartFile*>(file.liveToken)]
        {
            const auto held = token.lock();
            if (!held || !theApp.IsRunning())
                return;
            CPartFile& partFile = **held;
            const PartFileStatus stored = partFile.status;
            if (stored != StatusCompleting && stored != StatusComplete && stored != StatusError &&
                !partFile.ranges.HasGaps())
                partFile.BeginCompletion(false);
        },
        Qt::QueuedConnection);
}

void CPartFile::WaitForCompletionThread()
{
    if (completionThread.joinable())
        completionThread.join();
}

int CPartFile::CompletionThreadProc(CPartFile* file)
{
    if (file == nullptr)
        return -1;
    file->RunCompletion();
    return 0;
}

SCompletionMoveJob CPartFile::MakeCompletionJob()
{
    SCompletionMoveJob job;
    job.dataFilePath = GetFilePath();
    job.partMetPath = partMetPath;
    job.fileName = GetFileName();
    if (const Category_Struct* record = CPreferenceStore::GetCategory(GetCategory()))
        job.categoryIncomingFolder = record->incomingPath;
    job.defaultIncomingFolder = CPreferenceStore::GetFolderPath(OV_INCOMINGDIR);
    job.adjustNtfsDaylightTime = CPreferenceStore::GetBool(EPref::AdjustNTFSDaylightFileTime);
    job.progress = [this](uint64_t total, uint64_t done) { SetFileOperationProgress(total, done); };
    return job;
}

bool CPartFile::RunCompletion()
{
    std::unique_lock lock(fileLock);
    CLogQueue& log = CLogService::Instance().Queue();
    // close() reports a write the page cache could not deliver.
    if (receiving.Writer().Close() != 0)
        log.QueueLogLineEx(LogFlagError, FormatPrintf(LoadResourceString(157), completionJob.dataFilePath,
                                                      completionJob.fileName, GetSystemErrorMessage(errno)));

    completionOutcome = MoveCompletedFile(completionJob, log);
    const bool moved = completionOutcome.moved;
    const uint32_t flags =
        moved ? uint32_t(COMPLETION_SUCCEEDED) | (completionOutcome.renamed ? uint32_t(COMPLETION_RENAMED) : 0u) : 0u;
    fileOperation = PFOP_NONE;
    lock.unlock();
    PostCompletionFinished(flags);
    return moved;
}

// The paths and the status change here, on the main thread, which reads them all the time.
void CPartFile::ApplyCompletionOutcome()
{
    std::lock_guard lock(fileLock);
    if (!completionOutcome.moved)
    {
        paused = stopped = true;
        completionFailed = true;
        status = StatusError;
        return;
    }
    dataFileDate = completionOutcome.fileDate;
    SetUtcFileDate(completionOutcome.fileDate);
    partMetPath = completionOutcome.destination;
    SetPath(completionOutcome.folder);
    SetFilePath(completionOutcome.destination);
    status = StatusComplete;
    paused = false;
}

void CPartFile::PostCompletionFinished(uint32_t flags)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QCoreApplication::closingDown())
    {
        // No main thread to hand over to: the download keeps the outcome as its state.
        ApplyCompletionOutcome();
        return;
    }
    QMetaObject::invokeMethod(
        application,
        [token = std::weak_ptr<CPartFile*>(liveToken), flags]
        {
            if (const auto file = token.lock())
                FinishCompletionOnGuiThread(*file, flags);
        },
        Qt::QueuedConnection);
}

void CPartFile::SetFileOperationProgress(uint64_t total, uint64_t done)
{
    if (total == 0)
        return;
    const auto percent = uint32_t(done * 100 / total);
    QCoreApplication* application = QCoreApplication::instance();
    if (percent == fileOperationProgress || application == nullptr)
        return;
    QMetaObject::invokeMethod(
        application,
        [token = std::weak_ptr<CPartFile*>(liveToken), percent]
        {
            if (const auto file = token.lock())
            {
                (*file)->fileOperationProgress = percent;
                (*file)->RefreshListRow(false);
            }
        },
        Qt::QueuedConnection);
}

void CPartFile::FinishCompletionOnGuiThread(CPartFile* file, uint32_t flags)
{
    SDownloadServices& services = DownloadServices();
    file->WaitForCompletionThread();
    file->ApplyCompletionOutcome();
    const uint32_t fileCategory = file->GetCategory();
    if ((flags & COMPLETION_SUCCEEDED) == 0)
    {
        file->UpdateListItem();
        file->RefreshListRow(true);
    }
    else
    {
        file->SetStatus(StatusComplete);
        // The download queue lets go of the file and the known files keep it from now on.
        std::unique_ptr<CPartFile> owned = services.removeFile ? services.removeFile(*file) : nullptr;
        if (owned && services.knownFiles != nullptr)
            services.knownFiles->AddKnownFile(std::move(owned));
        Call(services.addFinishedDownload, *file);
        if (CPreferenceStore::GetBool(EPref::AutoClearCompleted))
            DownloadListView().RemoveRow(*file);
        else
            file->RefreshListRow(true);
        DownloadListView().ShowFilesCount();

        CPreferenceStore::AddDownCompletedFile();
        CPreferenceStore::SaveCompletedDownloadsStat();

        // The index lists the download since its first verified part; the completed object stays that entry.
        file->UpdateMetaDataTags(CPreferenceStore::GetInt(EPref::ExtractMetaData) != 0);

        WriteLog(FormatPrintf(LoadResourceString(174), file->GetFileName()));
        DownloadListView().ShowNotifier(3, LoadResourceString(572) + QLatin1Char('\n') + file->GetFileName(),
                                        file->GetFilePath());
        if (flags & COMPLETION_RENAMED)
            WriteLog(FormatPrintf(LoadResourceString(571), QFileInfo(file->GetFilePath()).fileName()));
        // `owned` still holds the file when nothing took it over; it goes here.
    }
    Call(services.startNextFileByPreference, fileCategory);
}

void CPartFile::PauseFile(bool outOfSpace, bool resort)
{
    if (outOfSpace && insufficientSpace)
        return;
    if (!paused && !insufficientSpace)
        lastPause = uint32_t(CClock::GetTime());
    SDownloadServices& services = DownloadServices();
    Call(services.removeLocalServerRequest, *this);
    if (services.isKadSearchRunning && services.isKadSearchRunning(*this))
    {
        Call(services.stopKadSearch, *this);
        nextKadSearch = 0;
    }
    StopActiveTime();
    if (status == StatusComplete || status == StatusCompleting)
        return;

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

void CPartFile::StopFile(bool cancel, bool resort)
{
    PauseFile(false, resort);
    nextKadSearch = 0;
    kadSearchCount = 0;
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
    if (held && !stopped && uint32_t(CClock::GetTime()) - lastPause > AUTO_STOP_AFTER)
    {
        StopFile(false, true);
        return;
    }
    if (deleteWhenAllocated && !receiving.Writer().IsAllocating())
        DeleteDownload();
}

void CPartFile::DeleteDownload()
{
    StopFile(true, true);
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
    std::unique_ptr<CPartFile> owned = services.removeFile ? services.removeFile(*this) : nullptr;
    DownloadListView().RemoveRow(*this);
    if (services.knownFiles != nullptr)
        services.knownFiles->AddCancelledFile(GetFileHash());

    // Data still buffered belongs to the cancelled download: nothing may write it back.
    ranges.BufferedData().clear();
    ranges.ReleaseBufferedBytes(ranges.GetBufferedBytes());
    receiving.Writer().Close();
    DeleteFileLogged(partMetPath, false);
    DeleteFileLogged(GetFilePath(), false);
    DeleteFileLogged(partMetPath + QStringLiteral(".bak"), true);
    DeleteFileLogged(partMetPath + QStringLiteral(".backup"), true);
}

void CPartFile::SetDownloadPriority(uint8_t priority, bool resort)
{
    if (priority > PR_HIGH)
        priority = PR_NORMAL;
    if (priority == downPriority)
        return;
    downPriority = priority;
    if (resort)
    {
        Call(DownloadServices().sortByPriority);
        Call(DownloadServices().priorityChanged, *this);
    }
    RefreshListRow(true);
    SavePartMet();
}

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

bool CPartFile::CanResume() const
{
    const PartFileStatus reported = GetStatus();
    return reported == StatusPaused || reported == StatusInsufficientSpace ||
           (reported == StatusError && completionFailed);
}
