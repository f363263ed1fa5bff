#include "services/media/GetMediaInfoThread.h"

#include "files/known/KnownFile.h"

#include <QMetaObject>
#include <QObject>

#include <exception>

CGetMediaInfoThread::~CGetMediaInfoThread()
{
    Stop();
    if (thread.joinable())
        thread.join();
}

void CGetMediaInfoThread::Prepare(QObject* owner, uint64_t number, const std::vector<const CKnownFile*>& knownFiles,
                                  Receive onReady)
{
    std::vector<SMediaFileFacts> facts;
    facts.reserve(knownFiles.size());
    for (const CKnownFile* file : knownFiles)
        if (file)
            facts.push_back(SMediaFileFacts::Of(*file));
    Prepare(owner, number, std::move(facts), std::move(onReady));
}

void CGetMediaInfoThread::Prepare(QObject* owner, uint64_t number, std::vector<SMediaFileFacts> facts, Receive onReady)
{
    receiver = owner;
    job = number;
    files = std::move(facts);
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
    // The receiver's owner waits for this thread before it goes, so the receiver still exists here.
    if (!stop && receiver)
        QMetaObject::invokeMethod(
            receiver, [onReady = receive, result] { onReady(result); }, Qt::QueuedConnection);
    running = false;
}
