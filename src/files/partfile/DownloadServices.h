#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class CKnownFile;
class CKnownFilesStore;
class CPartFile;
class CSharedFileIndex;

// Calls a service hook of the downloads when it is set; a service that is not there has nothing to do.
template <typename Hook, typename... Args> void CallIfSet(const Hook& hook, Args&&... args)
{
    if (hook)
        hook(std::forward<Args>(args)...);
}

// What the download list window shows of the downloads; the window implements it, the default shows nothing.
class IDownloadListView
{
public:
    virtual ~IDownloadListView() = default;
    // Shows or hides the row by the list's current category filter.
    virtual void UpdateFileVisibility(CPartFile&) {}
    virtual void RefreshRow(CPartFile&) {}
    virtual void RemoveRow(CPartFile&) {}
    virtual void HideSources(CPartFile&) {}
    virtual void ShowFilesCount() {}
    virtual void UpdateCategoryTabs() {}
    // A pop-up of the given kind (3: download finished) for a file path.
    virtual void ShowNotifier(int /*kind*/, const QString& /*text*/, const QString& /*path*/) {}
};

// What a download asks of the objects around it: the download queue that owns it, the shared-file index, the
// known files, the source search and the window. Every member may stay empty; then the step does nothing.
struct SDownloadServices
{
    // The download queue.
    std::function<void(CPartFile&)> removeLocalServerRequest;
    std::function<void()> sortByPriority;
    std::function<void(bool notNow)> checkDiskspace;
    std::function<void(CPartFile&)> priorityChanged;
    // Takes the file out of the queue and hands it over; null when the queue does not hold it.
    std::function<std::unique_ptr<CPartFile>(CPartFile&)> removeFile;
    std::function<void(uint32_t category)> startNextFileByPreference;
    // Whether the queue holds this download.
    std::function<bool(const CKnownFile&)> containsFile;
    // Hands every ready download to the shared-file index again, after a rescan emptied it.
    std::function<void()> shareReadyDownloads;
    std::function<bool()> isConnected;
    // The source search of the distributed network for the file.
    std::function<bool(CPartFile&)> isKadSearchRunning;
    // Starts a source lookup for the file, named after it; its id, 0 when none could start.
    std::function<uint32_t(CPartFile&)> startKadSearch;
    std::function<void(CPartFile&)> stopKadSearch;
    CSharedFileIndex* sharedFiles = nullptr;
    CKnownFilesStore* knownFiles = nullptr;
    // The finished downloads the mobile remote control lists.
    std::function<void(const CKnownFile&)> addFinishedDownload;
    // Program state.
    std::function<bool()> isHighContrast;
    IDownloadListView* view = nullptr;
};

// The services every download uses; the application fills them in at start.
SDownloadServices& DownloadServices();
IDownloadListView& DownloadListView();
