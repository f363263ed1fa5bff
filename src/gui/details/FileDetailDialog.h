#pragma once

#include "gui/details/DetailSheet.h"

#include <vector>

class CAbstractFile;
class CDetailPage;
class CPartFile;

// The details of one or more downloads: General, Name (one file), Comments, Content (the archive page for one
// archive, else the media page), Meta Data (one file, extended controls) and eD2K Links. The sheet's objects are
// the files as CAbstractFile pointers; the download queue owns them, and one that leaves the queue while the
// sheet is open leaves the sheet (the sheet closes when none is left).
class CFileDetailDialog final : public CDetailSheet
{
    Q_OBJECT

public:
    // The template ids of the pages, for the start page.
    enum : int
    {
        IDD_FILEDETAILS_INFO = 2767,
        IDD_FILEDETAILS_NAME = 2770,
        IDD_COMMENTLST = 753,
        IDD_ARCHIVE_PREVIEW = 2980,
        IDD_MEDIAINFO = 713,
        IDD_META_DATA = 1170,
        IDD_ED2KLINK = 2787,
    };

    // startPage 0 opens on the page the last such sheet was closed on.
    CFileDetailDialog(const std::vector<CPartFile*>& files, int startPage, CListCtrlItemWalk* walker,
                      QWidget* parent = nullptr);
    ~CFileDetailDialog() override;

    int DoModal() { return exec(); }
    void OnInitDialog() override;
    void done(int result) override;

    // One file whose content is a ZIP, RAR or ACE archive or an ISO image: it gets the archive page.
    static bool IsSingleArchiveFile(const std::vector<void*>& files);
    // After a step to one file: the archive page or the media page, whichever that file wants, at the tab the other
    // had, and active when the other was.
    static void SwapArchiveAndMediaPage(CDetailSheet& sheet, CDetailPage* archivePage, CDetailPage* mediaPage);
    static int GetLastPageOnClose() { return s_lastPageOnClose; }
    CDetailPage* GetArchivePage() const { return archivePage; }
    CDetailPage* GetMediaPage() const { return mediaPage; }

protected:
    bool DropVanishedObjects() override;
    void OnObjectsChanged() override;

private:
    void UpdateTitle();

    static int s_lastPageOnClose;
    int startPage = 0;
    CDetailPage* archivePage = nullptr;
    CDetailPage* mediaPage = nullptr;
};
