#pragma once

#include "files/hashing/AddFileThread.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class CKnownFile;

// One long-lived thread that hashes files one at a time, taking each from the queue its owner keeps, so that a
// share of many small files costs neither a thread start nor a wait for the main thread per file. Each result goes
// to the finished callback on the context object's thread by a queued call, in queue order. Nothing is hashed and
// nothing is handed back while the application is closing.
class CHashingWorker final
{
public:
    // Takes the next file off the owner's queue; runs on the worker thread. Nothing when the queue is empty.
    using NextFile = std::function<std::optional<UnknownFile_Struct>()>;
    // The file and its hashed object, null when hashing failed.
    using Finished = std::function<void(const UnknownFile_Struct& file, std::unique_ptr<CKnownFile> result)>;

    // The context object must outlive the worker; deleting it drops the results not yet handed over.
    CHashingWorker(NextFile next, QObject* context, Finished finished);
    CHashingWorker(const CHashingWorker&) = delete;
    CHashingWorker& operator=(const CHashingWorker&) = delete;
    // Stops between two files (or two parts of one) and waits for the thread.
    ~CHashingWorker();

    // Files were queued: the worker takes them once it is done with the one at hand. Call on the context's thread:
    // the settings that shape new files are read here, as they are now.
    void Wake();

private:
    void Run();

    NextFile next;
    QObject* context = nullptr;
    Finished finished;
    std::mutex mutex;
    std::condition_variable wakeUp;
    bool woken = false;
    std::atomic<bool> autoUploadPriority = false;
    std::atomic<bool> extractMetaData = false;
    std::atomic<bool> stopRequested = false;
    std::thread thread;
};
