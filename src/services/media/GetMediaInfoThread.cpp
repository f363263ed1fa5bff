#include "services/media/GetMediaInfoThread.h"

#include "files/known/KnownFile.h"
#include "platform/MainThreadCalls.h"

#include <exception>

CGetMediaInfoThread::~CGetMediaInfoThread()
{
    Stop();
    if (thread.joinable())
        thread.join();
}

void CGetMediaInfoThread::Prepare(CMainThreadCalls& calls, uint64_t number,
                                  const std::vector<const CKnownFile*>& knownFiles, Receive onReady)
{
    std::vector<SMediaFileFacts> facts;
    facts.reserve(knownFiles.size());
    for (const CKnownFile* file : knownFiles)
        if (file)
            facts.push_back(SMediaFileFacts::Of(*file));
    files = std::move(facts);
    mainThread = &calls;
    job = number;
    receive = std::move(onReady);
}

void CGetMediaInfoThread::Start()
{
    running = true;
    thread = std::thread([this] { Run(); });
}

void CGetMediaInfoThread::Run()
{
    auto result = std::make_shared<SMediaInfoReport>();
    result->job = job;
    try
    {
        for (const SMediaFileFacts& file : files)
        {
            SMediaInfo info;
            info.announceFileName = files.size() > 1;
            info.fileName = file.name;
            info.report = &result->report;
            if (stop || !CollectMediaInfo(file, info, stop, files.size() == 1))
            {
                result->aborted = true;
                result->records.clear();
                break;
            }
            info.fileName.clear();
            info.report = nullptr;
            result->records.push_back(std::move(info));
        }
    }
    catch (const std::exception&)
    {
        // The records read so far go out; fewer than the files make the page blank its values.
    }
    // The page waits for this thread before its queue of calls goes, and drops what is still queued then.
    if (!stop && mainThread)
        mainThread->Post([onReady = receive, result] { onReady(result); });
    running = false;
}
