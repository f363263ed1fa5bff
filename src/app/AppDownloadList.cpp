/*
 * Keeps the order of downloads as a vector of file hashes and passes every change on to an
 * optional second view, the window. Adding and removing change the hashes first and then tell the
 * window; the calls about sources, visibility, refresh, counts and tabs change no row and reach
 * only the window. Reading turns the hashes back into file objects and drops those that no longer
 * lead to one.
 */
#include "app/AppDownloadList.h"

#include "app/AppPopupNotifier.h"
#include "files/known/KnownFilesStore.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"

#include <algorithm>

void CAppDownloadList::AddFile(CPartFile& file)
{
    // A hash already listed keeps its place, so adding the same file twice gives one row. The
    // window is told both times.
    if (std::find(rows.begin(), rows.end(), file.GetFileHash()) == rows.end())
        rows.push_back(file.GetFileHash());
    if (window)
        window->AddFile(file);
}

void CAppDownloadList::RemoveRow(CPartFile& file)
{
    rows.erase(std::remove(rows.begin(), rows.end(), file.GetFileHash()), rows.end());
    if (window)
        window->RemoveRow(file);
}

void CAppDownloadList::AddSource(CPartFile& file, CUpDownClient& client, bool a4af)
{
    if (window)
        window->AddSource(file, client, a4af);
}

void CAppDownloadList::RemoveSource(CUpDownClient& client, CPartFile* file)
{
    if (window)
        window->RemoveSource(client, file);
}

void CAppDownloadList::UpdateFileVisibility(CPartFile& file)
{
    if (window)
        window->UpdateFileVisibility(file);
}

void CAppDownloadList::RefreshRow(CPartFile& file)
{
    if (window)
        window->RefreshRow(file);
}

void CAppDownloadList::HideSources(CPartFile& file)
{
    if (window)
        window->HideSources(file);
}

void CAppDownloadList::ShowFilesCount()
{
    if (window)
        window->ShowFilesCount();
}

void CAppDownloadList::UpdateCategoryTabs()
{
    if (window)
        window->UpdateCategoryTabs();
}

void CAppDownloadList::GetAllFiles(std::vector<CPartFile*>& files)
{
    // Appends to the caller's vector without clearing it. While both services are null no hash can
    // be found, so such a call empties the rows.
    const SDownloadServices& services = DownloadServices();
    // A row whose file went without telling the list (the known files replaced it) goes with it.
    std::vector<FileHash> kept;
    for (const FileHash& hash : rows)
    {
        CPartFile* file = services.downloadQueue ? services.downloadQueue->FindFileByHash(hash.data()) : nullptr;
        // The cast gives null for a known file that is not a CPartFile, and its row is then
        // dropped like one that was not found.
        if (!file && services.knownFiles)
            file = dynamic_cast<CPartFile*>(services.knownFiles->FindByHash(hash));
        if (!file)
            continue;
        kept.push_back(hash);
        files.push_back(file);
    }
    // With rows A, B, C and B found nowhere, the caller gets A and C and the rows become A, C,
    // still in order.
    rows = std::move(kept);
}

void CAppDownloadList::RemoveFinished(const std::function<bool(CPartFile&)>& test)
{
    // Works on a copy of the list because RemoveRow changes the rows during the loop. The test is
    // asked only about files that are no longer part files.
    std::vector<CPartFile*> files;
    GetAllFiles(files);
    for (CPartFile* file : files)
        if (!file->IsPartFile() && test(*file))
            RemoveRow(*file);
}

void CAppDownloadList::ShowNotifier(int kind, const QString& text, const QString& /*path*/)
{
    CAppPopupNotifier::Show(kind, text);
}
