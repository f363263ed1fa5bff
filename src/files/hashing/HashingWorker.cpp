/*
 * Hashes queued files one after another on a single thread and gives the results back in batches.
 * Run asks the owner's queue for a file and sleeps when there is none until Wake sets a flag.
 * Finished files gather under a lock of their own; HandOver queues one Deliver call to the
 * receiver's thread, which passes them on.
 */
#include "files/hashing/HashingWorker.h"

#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "files/hashing/HashingControl.h"
#include "files/known/KnownFile.h"

#include <QMetaObject>

CHashingWorker::CHashingWorker(NextFile nextFile, Finished onFinished)
    : next(std::move(nextFile)), finished(std::move(onFinished)), thread([this] { Run(); })
{
}

CHashingWorker::~CHashingWorker()
{
    {
        // The flag is atomic, yet it is set under the mutex: otherwise the change could fall
        // between the worker's test of the wait condition and its sleep, and the notification
        // would be lost.
        std::lock_guard lock(mutex);
        stopRequested = true;
    }
    wakeUp.notify_one();
    thread.join();
}

void CHashingWorker::Wake()
{
    autoUploadPriority = CPreferenceStore::GetBool(EPref::UAPPref);
    extractMetaData = CPreferenceStore::GetInt(EPref::ExtractMetaData) != 0;
    {
        std::lock_guard lock(mutex);
        woken = true;
    }
    wakeUp.notify_one();
}

void CHashingWorker::Run()
{
    CHashingControl::LowerThreadPriority();
    const CHashingControl::CStopFlagScope stopFlag(stopRequested);
    while (!stopRequested)
    {
        std::optional<UnknownFile_Struct> file;
        if (theApp.IsRunning())
            file = next();
        if (!file)
        {
            // What has gathered goes before the worker sleeps.
            HandOver();
            std::unique_lock lock(mutex);
            // A Wake that came while a file was being hashed has left the flag set, so the wait
            // ends at once and the queue is asked again.
            wakeUp.wait(lock, [this] { return woken || stopRequested; });
            woken = false;
            continue;
        }
        std::unique_ptr<CKnownFile> result;
        if (!file->name.isEmpty())
            result = CAddFileThread::HashFile(*file, autoUploadPriority, extractMetaData);
        if (stopRequested || !theApp.IsRunning())
            return;
        // A file of several parts took long enough to be worth a call of its own; small ones go in batches.
        const bool large = result && result->GetFileSize() > ED2K_PART_SIZE;
        size_t gathered = 0;
        {
            std::lock_guard lock(resultsLock);
            results.push_back({std::move(*file), std::move(result)});
            gathered = results.size();
        }
        if (large || gathered >= HAND_OVER_BATCH)
            HandOver();
    }
}

void CHashingWorker::HandOver()
{
    {
        std::lock_guard lock(resultsLock);
        if (results.empty() || handOverQueued)
            return;
        handOverQueued = true;
    }
    QMetaObject::invokeMethod(
        receiver.get(), [this] { Deliver(); }, Qt::QueuedConnection);
}

void CHashingWorker::Deliver()
{
    std::vector<Result> ready;
    {
        std::lock_guard lock(resultsLock);
        // Swapped out so that the callbacks run without the lock. Clearing the flag in the same
        // locked step lets the next result queue a new call.
        ready.swap(results);
        handOverQueued = false;
    }
    for (Result& result : ready)
        finished(result.file, std::move(result.known));
}
