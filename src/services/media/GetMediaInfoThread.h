#pragma once

#include "services/MediaInfo.h"
#include "services/media/MediaReaderDispatch.h"
#include "services/media/RichEditStream.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class CKnownFile;
class CMainThreadCalls;

// What one run hands back: a record per file read, in the order of the files, and the report of them all.
struct SMediaInfoReport
{
    uint64_t job = 0;
    bool aborted = false; // a file gave nothing at all; the records are then empty
    std::vector<SMediaInfo> records;
    CRichEditStream report;
};

// Reads the media information of a selection on a thread of its own and hands the result to the main thread through
// its queue of calls. Stopping (or destroying the worker, which waits for its thread) ends the run
// at the next file or reader step, and nothing is delivered.
class CGetMediaInfoThread final
{
public:
    using Receive = std::function<void(std::shared_ptr<SMediaInfoReport>)>;

    CGetMediaInfoThread() = default;
    ~CGetMediaInfoThread();
    CGetMediaInfoThread(const CGetMediaInfoThread&) = delete;
    CGetMediaInfoThread& operator=(const CGetMediaInfoThread&) = delete;

    // On the main thread, before Start: copies what the readers need of each file, since the core may drop a
    // file while the run goes on.
    void Prepare(CMainThreadCalls& mainThread, uint64_t job, const std::vector<const CKnownFile*>& files,
                 Receive receive);
    void Start();
    void Stop() { stop = true; }
    bool IsRunning() const { return running; }

private:
    void Run();

    CMainThreadCalls* mainThread = nullptr;
    uint64_t job = 0;
    std::vector<SMediaFileFacts> files;
    Receive receive;
    std::atomic<bool> stop = false;
    std::atomic<bool> running = false;
    std::thread thread;
};
