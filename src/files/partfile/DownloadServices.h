#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CDownloadQueue;
class CKnownFile;
class CKnownFilesStore;
class CPartFile;
class CPreviewApps;
class CSharedFileIndex;
class CUpDownClient;
class IDownloadPeerList;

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
    virtual void AddFile(CPartFile&) {}
    // A source row under the file; a4af: the source is attached to another download.
    virtual void AddSource(CPartFile&, CUpDownClient&, bool /*a4af*/) {}
    // Every row of the source, or only its row under the file when one is given.
    virtual void RemoveSource(CUpDownClient&, CPartFile* /*file*/) {}
    // Shows or hides the row by the list's current category filter.
    virtual void UpdateFileVisibility(CPartFile&) {}
    virtual void RefreshRow(CPartFile&) {}
    virtual void RemoveRow(CPartFile&) {}
    virtual void HideSources(CPartFile&) {}
    virtual void ShowFilesCount() {}
    virtual void UpdateCategoryTabs() {}
    // A pop-up of the given kind (3: download finished) for a file path.
    virtual void ShowNotifier(int /*kind*/, const QString& /*text*/, const QString& /*path*/) {}
    // Appends every download the list shows, finished ones not yet cleared included.
    virtual void GetAllFiles(std::vector<CPartFile*>& /*files*/) {}
};

// What a download asks of the objects around it: the download queue that owns it, the shared-file index, the
// known files, the source search and the window. Every member may stay empty; then the step does nothing.
struct SDownloadServices
{
    // The owner of every download; a download outside it (a tool, a test) has no queue to tell.
    CDownloadQueue* downloadQueue = nullptr;
    std::function<bool()> isConnected;
    // The source search of the distributed network for the file.
    std::function<bool(CPartFile&)> isKadSearchRunning;
    // Starts a source lookup for the file, named after it; its id, 0 when none could start.
    std::function<uint32_t(CPartFile&)> startKadSearch;
    std::function<void(CPartFile&)> stopKadSearch;
    CSharedFileIndex* sharedFiles = nullptr;
    CKnownFilesStore* knownFiles = nullptr;
    // The known peers, of which the senders of corrupt data are judged and banned.
    IDownloadPeerList* peerList = nullptr;
    // The user's preview applications by file type; a download of such a type previews with its application.
    CPreviewApps* previewApps = nullptr;
    // The finished downloads the mobile remote control lists.
    std::function<void(const CKnownFile&)> addFinishedDownload;
    // Program state.
    std::function<bool()> isHighContrast;
    IDownloadListView* view = nullptr;
};

// The services every download uses; the application fills them in at start.
SDownloadServices& DownloadServices();
IDownloadListView& DownloadListView();
