#pragma once

#include "files/import/ConvertJob.h"
#include "files/import/PartFileConvertView.h"
#include "platform/MainThreadCalls.h"
#include "platform/UniqueFd.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The import of unfinished downloads of other clients and of older versions: a list of jobs, one per foreign
// metadata file, and a worker thread that turns them one by one into new part files in the first temporary folder
// and adds them to the download queue. The worker copies the data on its own thread; the download queue, the
// shared-file index and the settings are the main thread's, so it reaches them through queued calls and waits for
// their answer. The job list is shared with the main thread (the window retries and removes jobs) under a lock.
class CPartFileConvert final
{
public:
    using ViewFactory = std::function<std::unique_ptr<IPartFileConvertView>(CPartFileConvert& importer)>;

    CPartFileConvert();
    ~CPartFileConvert();
    CPartFileConvert(const CPartFileConvert&) = delete;
    CPartFileConvert& operator=(const CPartFileConvert&) = delete;

    // What ShowGUI opens: the window once the windows are there, the log lines until then (and again after null).
    static void SetViewFactory(ViewFactory factory) { viewFactory = std::move(factory); }
    // Opens the window, or brings it to the front; a running job shows as being fetched.
    void ShowGUI();
    void CloseGUI();

    // A job for every foreign download in the folder and below it (folders whose names begin with "." are not
    // entered); the number of jobs made.
    int ScanFolderToAdd(const QString& folder, bool removeSource);
    // A job for the metadata file when it exists (false when not); the worker starts on it.
    bool AddJob(const QString& path, bool removeSource);
    void StartThread();
    // The window's commands. A job in progress is neither removed nor retried; a finished one is not retried.
    bool RemoveJob(const ConvertJob* job);
    void RetryJob(const ConvertJob* job);
    // At shut-down: the running job is given up (what it made is taken back) and every job goes.
    void RemoveAllJobs();

    // The job's row, or with none the fields of the running job set to waiting. Nothing while the window is closed.
    void UpdateJobInfo(const ConvertJob* job);
    void UpdateProgress(double percent, const QString& text, const QString& name);

    // Converts the job on the worker thread; the job's new state.
    int PerformConvert(ConvertJob* job);

    // Copies of the jobs, in order, with the addresses that name them.
    std::vector<std::pair<const ConvertJob*, ConvertJob>> GetJobs() const;
    bool IsThreadRunning() const { return running.load(); }

private:
    // What the new download got in the temporary folder before its data arrived.
    struct SNewDownload
    {
        QString metPath;
        QString dataPath;
    };
    // A per-part file of the split layout, "STEM.N.part" with N counted from 1; 0 when N is no number.
    struct SSplitPart
    {
        QString path;
        uint32_t number = 0;
    };
    struct SHeader;
    using Progress = std::function<void(double percent, const QString& text)>;

    void ThreadProc();
    // Runs the call on the main thread and waits for it; false when the importer is stopping.
    bool OnMainThread(const std::function<void()>& call);
    bool IsStopping() const { return stopping.load(); }
    SHeader ReadHeader(const QString& folder, const QString& metName);
    bool CreateDownload(const QString& folder, const QString& metName, const SHeader& header, SNewDownload& created);
    int AddConvertedDownload(const SNewDownload& created, const SHeader& header, uint8_t format);
    int CopyDataFile(const QString& source, const QString& target, uint64_t length, bool canMove, bool& moved);
    static std::vector<SSplitPart> FindSplitParts(const QString& folder, const QString& stem);
    int AssembleSplitParts(const std::vector<SSplitPart>& parts, uint64_t size, uint64_t length, const QString& target,
                           const Progress& progress);
    // Copies at most length bytes from the start of the source to the target at the offset; 0 or an errno.
    int CopyRange(const QString& source, int target, uint64_t offset, uint64_t length) const;
    void SetJob(ConvertJob* job, const std::function<void(ConvertJob&)>& change);
    ConvertJob* FindJob(const ConvertJob* job) const;

    mutable std::mutex mutex;
    std::vector<std::unique_ptr<ConvertJob>> jobs;
    ConvertJob* currentJob = nullptr;
    std::thread worker;
    std::atomic<bool> running = false;
    std::atomic<bool> stopping = false;
    // Readable while stopping: ends the worker's waits for the main thread.
    CUniqueFd stopEvent;
    // Calls queued by a worker that has been stopped since are dropped: each stop makes a new generation (main
    // thread only), and a worker keeps the one it was started in.
    uint32_t generation = 0;
    uint32_t threadGeneration = 0;
    static inline ViewFactory viewFactory;
    std::unique_ptr<IPartFileConvertView> view;
    std::unique_ptr<CMainThreadCalls> mainThread = std::make_unique<CMainThreadCalls>();
};
