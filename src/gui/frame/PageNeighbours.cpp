#include "gui/frame/PageNeighbours.h"

#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "gui/dialogs/CatDialog.h"
#include "files/partfile/PartFile.h"
#include "files/shared/SharedFileIndex.h"
#include "gui/search/SearchDlg.h"
#include "gui/search/SearchResultsWnd.h"
#include "gui/shared/SharedFilesCtrl.h"
#include "servers/search/SearchParameters.h"

#include <QApplication>

bool CPageNeighbours::CanSearchRelatedFiles() const
{
    return CSearchDlg::Find() != nullptr && CSearchResultsWnd::CanSearchRelatedFiles();
}

void CPageNeighbours::SearchRelatedFiles(const std::vector<CPartFile*>& files)
{
    CSearchDlg* search = CSearchDlg::Find();
    if (!search)
        return;
    search->SearchRelatedFiles(std::vector<const CAbstractFile*>(files.begin(), files.end()));
}

void CPageNeighbours::UpdateSearchCatTabs()
{
    if (CSearchDlg* search = CSearchDlg::Find())
        search->UpdateCatTabs();
}

void CPageNeighbours::ReloadSharedFiles()
{
    if (theApp.sharedfiles)
        theApp.sharedfiles->Reload();
}

bool CPageNeighbours::EditCategory(int index)
{
    if (index < 0 || size_t(index) >= CPreferenceStore::GetCategoryCount())
        return false;
    CCatDialog dialog(index, QApplication::activeWindow());
    return dialog.exec() == QDialog::Accepted;
}

void InstallSharedFilesSearch()
{
    CSharedFilesCtrl::SetSearchStarter(
        [](std::unique_ptr<SearchParameters> parameters)
        {
            if (CSearchDlg* search = CSearchDlg::Find())
                search->StartKadSearch(std::move(parameters));
        });
}
