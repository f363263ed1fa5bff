/*
 * Hashes one file on a thread of its own and hands the new file object back through a queued call.
 * Start launches Run, which registers the stop flag and calls the static HashFile; the finished
 * callback then fetches the object with TakeResult. The result is read only after a join, so it
 * needs no lock, while the stop flag is atomic because both threads use it at once.
 */
#include "files/hashing/AddFileThread.h"

#include "core/text/Localisation.h"
#include "core/log/Log.h"
#include "core/registry/ServiceRegistry.h"
#include "files/hashing/HashingControl.h"
#include "files/known/KnownFile.h"
#include "files/partfile/PartFile.h"

#include <QMetaObject>
#include <QObject>

CAddFileThread::CAddFileThread(UnknownFile_Struct unknownFile, QObject* receiver, Finished onFinished)
    : file(std::move(unknownFile)), context(receiver), finished(std::move(onFinished))
{
}

CAddFileThread::CAddFileThread(UnknownFile_Struct unknownFile, CPartFile* download, QObject* receiver,
                               Finished onFinished)
    : file(std::move(unknownFile)), partFile(download), partFileName(download ? download->GetFileName() : QString()),
      context(receiver), finished(std::move(onFinished))
{
}

CAddFileThread::~CAddFileThread()
{
    // Set before the join, so that a hash in progress gives up at its next part instead of running
    // to the end of the file.
    stopRequested = true;
    if (thread.joinable())
        thread.join();
}

void CAddFileThread::Start()
{
    thread = std::thread([this] { Run(); });
}

std::unique_ptr<CKnownFile> CAddFileThread::TakeResult()
{
    // The join makes the thread's write to the result visible here. The result is moved out, so a
    // second call gives null.
    if (thread.joinable())
        thread.join();
    return std::move(result);
}

std::unique_ptr<CKnownFile> CAddFileThread::HashFile(const UnknownFile_Struct& file, bool autoUploadPriority,
                                                     bool extractMetaData, CPartFile* partFile,
                                                     const QString& partFileName)
{
    std::lock_guard lock(CHashingControl::GetHashingMutex());
    const QString path = file.folder + file.name;
    WriteLog(LoadResourceString(647) +
             (partFile ? FormatPrintf(" \"%s\" \"%s\"", partFileName, path) : FormatPrintf(" \"%s\"", path)));
    auto known = std::make_unique<CKnownFile>(autoUploadPriority);
    // The flag is looked at again after the hashing: a file completed while a stop came in is
    // dropped.
    if (!known->HashFromDisk(file.folder, file.name, extractMetaData, partFile) || CHashingControl::IsStopRequested())
        return nullptr;
    known->SetSharedDirectory(file.sharedFolder);
    return known;
}

void CAddFileThread::Run()
{
    CHashingControl::LowerThreadPriority();
    // An empty name skips the hashing but still reaches the hand-back, with a null result.
    if (!file.name.isEmpty() && !stopRequested && theApp.IsRunning())
    {
        const CHashingControl::CStopFlagScope stopFlag(stopRequested);
        result = HashFile(file, autoUploadPriority, extractMetaData, partFile, partFileName);
    }
    if (stopRequested || !theApp.IsRunning())
        return;
    // The call runs on the context object's thread and is dropped with that object; the token makes it do nothing
    // once this thread object is gone, whichever of the two its owner destroys first.
    QMetaObject::invokeMethod(
        context,
        [weak = std::weak_ptr<CAddFileThread*>(token)]
        {
            if (const auto held = weak.lock())
                (*held)->finished(**held);
        },
        Qt::QueuedConnection);
}
