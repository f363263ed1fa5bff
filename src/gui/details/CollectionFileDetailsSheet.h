#pragma once

#include "gui/details/DetailSheet.h"

#include <vector>

class CAbstractFile;

// The details of a collection's entries: the meta data of one entry. Over several entries, or with the extended
// controls off, the sheet would have no page, and it is not opened.
class CCollectionFileDetailsSheet final : public CDetailSheet
{
    Q_OBJECT

public:
    CCollectionFileDetailsSheet(const std::vector<CAbstractFile*>& files, CListCtrlItemWalk* walker,
                                QWidget* parent = nullptr);

    // Whether a sheet over that many entries has a page to show.
    static bool HasPages(size_t fileCount);
    int DoModal() { return exec(); }

protected:
    void OnObjectsChanged() override;

private:
    void UpdateTitle();
};
