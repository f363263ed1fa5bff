#pragma once

#include "gui/details/DetailSheet.h"

#include <vector>

class CDetailPage;
class CShareableFile;

// The details of shared files: the user's own comment and rating, the content (the archive page for one archive,
// else the media page), the meta data (one file, extended controls) and the eD2k links. The sheet's objects are
// the files as CAbstractFile pointers; the shared-file index owns them.
class CSharedFileDetailsSheet final : public CDetailSheet
{
    Q_OBJECT

public:
    // startPage 0 opens on the page the last such sheet was closed on.
    CSharedFileDetailsSheet(const std::vector<CShareableFile*>& files, int startPage, CListCtrlItemWalk* walker,
                            QWidget* parent = nullptr);

    int DoModal() { return exec(); }
    void done(int result) override;
    CDetailPage* GetArchivePage() const { return archivePage; }
    CDetailPage* GetMediaPage() const { return mediaPage; }

protected:
    void OnObjectsChanged() override;

private:
    void UpdateTitle();

    static int s_lastPageOnClose;
    int startPage = 0;
    CDetailPage* archivePage = nullptr;
    CDetailPage* mediaPage = nullptr;
};
