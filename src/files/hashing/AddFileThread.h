#pragma once

#include "core/settings/PreferenceStore.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class CKnownFile;
class CPartFile;

// A file found on disk that is not known yet.
struct UnknownFile_Struct
{
    QString name;
    // With a trailing '/'.
    QString folder;
    // The folder of the link the file was found through, else empty.
    QString sharedFolder;
};

// Hashes one file on a thread of its own. The thread touches only the new file object it creates; when it is done
// the finished callback runs on the thread of the context object through a queued call, and takes the result. The
// call holds the thread object weakly: it is dropped when either the context or the thread object has gone.
// A download that hashes its own data file again is the part file of the thread: it is shown the progress. Nothing
// is hashed and nothing is handed back while the application is closing.
class CAddFileThread final
{
public:
    using Finished = std::function<void(CAddFileThread&)>;

    CAddFileThread(UnknownFile_Struct file, class QObject* context, Finished finished);
    CAddFileThread(UnknownFile_Struct file, CPartFile* partFile, class QObject* context, Finished finished);
    CAddFileThread(const CAddFileThread&) = delete;
    CAddFileThread& operator=(const CAddFileThread&) = delete;
    // Asks the thread to stop and waits for it.
    ~CAddFileThread();

    void Start();
    const UnknownFile_Struct& GetFile() const { return file; }
    // The hashed file, once the finished callback runs; null when hashing failed.
    std::unique_ptr<CKnownFile> TakeResult();

    // Hashes one file on the calling thread under the hashing mutex: the work of every hashing thread. The new
    // file gets the automatic upload priority and media tags as asked. Null when hashing failed or was stopped.
    static std::unique_ptr<CKnownFile> HashFile(const UnknownFile_Struct& file, bool autoUploadPriority,
                                                bool extractMetaData, CPartFile* partFile = nullptr,
                                                const QString& partFileName = {});

private:
    void Run();

    UnknownFile_Struct file;
    CPartFile* partFile = nullptr;
    // Taken on the creating thread: the download may be renamed while its data is hashed.
    QString partFileName;
    class QObject* context = nullptr;
    Finished finished;
    std::unique_ptr<CKnownFile> result;
    // Read on the creating thread, as the settings are now: the new file's upload priority and its media tags.
    const bool autoUploadPriority = CPreferenceStore::GetBool(EPref::UAPPref);
    const bool extractMetaData = CPreferenceStore::GetInt(EPref::ExtractMetaData) != 0;
    std::atomic<bool> stopRequested = false;
    // Held weakly by the queued hand-back; declared before the thread, so it outlives every use of it there.
    const std::shared_ptr<CAddFileThread*> token = std::make_shared<CAddFileThread*>(this);
    std::thread thread;
};
