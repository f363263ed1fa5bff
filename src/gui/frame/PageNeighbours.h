#pragma once

#include "gui/transfer/TransferWnd.h"

// What the transfer page asks of the pages beside it: related searches and the search page's category tabs go to
// the search page, a changed incoming folder reloads the shared files.
class CPageNeighbours final : public ITransferNeighbours
{
public:
    bool CanSearchRelatedFiles() const override;
    void SearchRelatedFiles(const std::vector<CPartFile*>& files) override;
    void UpdateSearchCatTabs() override;
    void ReloadSharedFiles() override;
    bool EditCategory(int index) override;
};

// Where the shared-files list starts the search for a collection's author: the search page.
void InstallSharedFilesSearch();
