#pragma once

#include "files/known/AbstractFile.h"
#include "files/partfile/DownloadServices.h"

#include <functional>
#include <vector>

class CDownloadQueue;
class CKnownFilesStore;

// The headless program's download list: the downloads a list window would show, in the order they came, a
// finished one until it is cleared. Rows are kept by file hash and looked up again on every read, in the download
// queue and then among the known files, so a row never outlives the object it names.
class CAppDownloadList final : public IDownloadListView
{
public:
    CAppDownloadList() = default;
    CAppDownloadList(const CAppDownloadList&) = delete;
    CAppDownloadList& operator=(const CAppDownloadList&) = delete;

    // The list window beside these rows, told every change; null while there is none.
    void SetWindow(IDownloadListView* view) { window = view; }

    void AddFile(CPartFile& file) override;
    void RemoveRow(CPartFile& file) override;
    void GetAllFiles(std::vector<CPartFile*>& files) override;
    void AddSource(CPartFile& file, CUpDownClient& client, bool a4af) override;
    void RemoveSource(CUpDownClient& client, CPartFile* file) override;
    void UpdateFileVisibility(CPartFile& file) override;
    void RefreshRow(CPartFile& file) override;
    void HideSources(CPartFile& file) override;
    void ShowFilesCount() override;
    void UpdateCategoryTabs() override;
    // No pop-up to show: the kinds that are mailed go to the mail notifier.
    void ShowNotifier(int kind, const QString& text, const QString& path) override;

    // Drops the rows of the finished downloads for which the test holds.
    void RemoveFinished(const std::function<bool(CPartFile&)>& test);

private:
    std::vector<FileHash> rows;
    IDownloadListView* window = nullptr;
};
