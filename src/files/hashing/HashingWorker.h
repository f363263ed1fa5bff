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
#include <vector>

class CKnownFile;

// One long-lived thread that hashes files one at a time, taking each from the queue its owner keeps, so that a
// share of many small files costs neither a thread start nor a wait for the main thread per file. The results go
// to the finished callback on the thread that made the worker, in queue order and in batches: when the queue runs
// dry, after a large file, and every HAND_OVER_BATCH small ones. Nothing is hashed and nothing is handed back while
// the application is closing.
class CHashingWorker final
{
public:
    // Results of small files are handed over this many at a time, and whenever the queue runs dry.
    static constexpr size_t HAND_OVER_BATCH = 64;

    // Takes the next file off the owner's queue; runs on the worker thread. Nothing when the queue is empty.
    using NextFile = std::function<std::optional<UnknownFile_Struct>()>;
    // The file and its hashed object, null when hashing failed.
    using Finished = std::function<void(const UnknownFile_Struct& file, std::unique_ptr<CKnownFile> result)>;

    // The results are handed to the thread that makes the worker; those not yet handed over go with it.
    CHashingWorker(NextFile next, Finished finished);
    CHashingWorker(const CHashingWorker&) = delete;
    CHashingWorker& operator=(const CHashingWorker&) = delete;
    // Stops between two files (or two parts of one) and waits for the thread.
    ~CHashingWorker();

    // Files were queued: the worker takes them once it is done with the one at hand. Call on the owner's thread:
    // the settings that shape new files are read here, as they are now.
    void Wake();

private:
    struct Result
    {
        UnknownFile_Struct file;
        std::unique_ptr<CKnownFile> known;
    };

    void Run();
    // Asks the owner's thread to take the results gathered, unless it was asked already.
    void HandOver();
    // On the owner's thread: hands over every result gathered so far, in order.
    void Deliver();

    NextFile next;
    Finished finished;
    // Lives on the owner's thread; the hand-overs queued to it are dropped with it.
    std::unique_ptr<QObject> receiver = std::make_unique<QObject>();
    std::mutex mutex;
    std::condition_variable wakeUp;
    bool woken = false;
    // Taken when the worker is made and again at every wake: a file queued before the first wake is hashed with
    // the settings of then, not with made-up ones.
    std::atomic<bool> autoUploadPriority = CPreferenceStore::GetBool(EPref::UAPPref);
    std::atomic<bool> extractMetaData = CPreferenceStore::GetInt(EPref::ExtractMetaData) != 0;
    std::atomic<bool> stopRequested = false;
    std::mutex resultsLock;
    std::vector<Result> results;
    bool handOverQueued = false;
    std::thread thread;
};
