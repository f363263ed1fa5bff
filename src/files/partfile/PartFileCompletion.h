#pragma once

#include "files/partfile/CompletionMove.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class CAddFileThread;
class CPartFile;

// The long operation on the data file the status text names.
enum EPartFileOp : int32_t
{
    PFOP_NONE = 0,
    PFOP_HASHING = 1,
    PFOP_COPYING = 2,
    PFOP_UNCOMPRESSING = 3
};

// Flags of a finished completion.
enum : uint32_t
{
    COMPLETION_SUCCEEDED = 0x1,
    COMPLETION_RENAMED = 0x2
};

// The completion machinery of one download: the hashing of the whole data file again, the move into the incoming
// folder on a thread of its own, and the hand-over of the outcome to the main thread, which alone applies it.
// Queued calls from either thread hold the download's token weakly and do nothing once the download is gone.
class CPartFileCompletion final
{
public:
    explicit CPartFileCompletion(CPartFile& download);
    // Stops the hashing and waits for a running move.
    ~CPartFileCompletion();
    CPartFileCompletion(const CPartFileCompletion&) = delete;
    CPartFileCompletion& operator=(const CPartFileCompletion&) = delete;

    // Hashes the data file again; its result goes to the download's OnRehashFinished. False when no thread started.
    bool StartRehash();
    void StopRehash();
    // Starts the move of the finished file on the completion thread; false when no thread could be started.
    bool StartMove(SCompletionMoveJob job);
    // On the completion thread: closes the data file and moves it, then hands the outcome to the main thread.
    bool RunMove();
    void WaitForMove();
    bool IsMoveRunning() const { return moveThread.joinable(); }
    // On the main thread: the paths and the status of the download become what the move left.
    void ApplyOutcome();
    // The progress of the move; called on the completion thread.
    void SetProgress(uint64_t total, uint64_t done);

    EPartFileOp GetOperation() const { return operation; }
    void SetOperation(EPartFileOp value) { operation = value; }
    uint32_t GetProgress() const { return progress; }
    std::weak_ptr<CPartFile*> GetToken() const { return token; }
    // The download's one file lock: the move holds it, and a frame grab waits for it only briefly.
    std::timed_mutex& GetFileLock() { return lock; }

private:
    void PostFinished(uint32_t flags);

    CPartFile& file;
    std::timed_mutex lock;
    std::thread moveThread;
    // The result of a hashing that comes too late is dropped with this context.
    std::unique_ptr<QObject> rehashContext;
    std::unique_ptr<CAddFileThread> rehashThread;
    // Handed to the completion thread and back, each under the lock.
    SCompletionMoveJob job;
    SCompletionMoveResult outcome;
    const std::shared_ptr<CPartFile*> token;
    std::atomic<EPartFileOp> operation = PFOP_NONE;
    std::atomic<uint32_t> progress = 0;
};
