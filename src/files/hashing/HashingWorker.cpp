#include "files/hashing/HashingWorker.h"

#include "core/app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "files/hashing/HashingControl.h"
#include "files/known/KnownFile.h"

#include <QMetaObject>

CHashingWorker::CHashingWorker(NextFile nextFile, QObject* receiver, Finished onFinished)
    : next(std::move(nextFile)), context(receiver), finished(std::move(onFinished)), thread([this] { Run(); })
{
}

CHashingWorker::~CHashingWorker()
{
    {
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
            std::unique_lock lock(mutex);
            wakeUp.wait(lock, [this] { return woken || stopRequested; });
            woken = false;
            continue;
        }
        std::unique_ptr<CKnownFile> result;
        if (!file->name.isEmpty())
            result = CAddFileThread::HashFile(*file, autoUploadPriority, extractMetaData);
        if (stopRequested || !theApp.IsRunning())
            return;
        QMetaObject::invokeMethod(
            context,
            [this, done = std::move(*file), hashed = std::move(result)]() mutable
            { finished(done, std::move(hashed)); },
            Qt::QueuedConnection);
    }
}
