#include "gui/details/SearchResultFileDetailSheet.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/DialogPlacement.h"
#include "gui/details/CommentDialogLst.h"
#include "gui/details/DetailPage.h"
#include "gui/details/MetaDataDlg.h"
#include "gui/search/SearchResultsWnd.h"
#include "servers/search/SearchFile.h"

namespace
{
constexpr uint32_t IDS_DETAILS = 891;
} // namespace

int CSearchResultFileDetailSheet::s_lastPageOnClose = 0;

CSearchResultFileDetailSheet::CSearchResultFileDetailSheet(const std::vector<CSearchFile*>& results, int requestedPage,
                                                           CListCtrlItemWalk* itemWalker,
                                                           const CSearchResultsWnd* resultsWnd, QWidget* parent)
    : CDetailSheet(itemWalker, parent), startPage(requestedPage)
{
    setObjectName(QLatin1String(PLACEMENT_NAME));
    for (CSearchFile* result : results)
        GetObjects().push_back(static_cast<CAbstractFile*>(result));
    if (results.size() == 1 && CPreferenceStore::GetBool(EPref::ShowExtControls))
        AddDetailPage(new CMetaDataDlg(this));
    AddDetailPage(new CCommentDialogLst(this));
    // Nothing on these pages is written back.
    SetApplyButtonShown(false);
    SelectStartPage(startPage != 0 ? startPage : s_lastPageOnClose);
    UpdateTitle();
    resize(560, 480);
    CDialogPlacement::Keep(*this, QLatin1String(PLACEMENT_NAME));
    if (!resultsWnd)
        return;
    // Told before the results go, while the objects can still be read.
    connect(
        resultsWnd, &CSearchResultsWnd::ResultRemoved, this,
        [this](const CSearchFile* gone)
        { std::erase(GetObjects(), static_cast<void*>(static_cast<CAbstractFile*>(const_cast<CSearchFile*>(gone)))); });
    connect(
        resultsWnd, &CSearchResultsWnd::SearchResultsRemoved, this,
        [this](uint32_t searchID)
        {
            std::erase_if(
                GetObjects(), [searchID](void* object)
                { return static_cast<CSearchFile*>(static_cast<CAbstractFile*>(object))->GetSearchID() == searchID; });
        });
}

void CSearchResultFileDetailSheet::done(int result)
{
    if (startPage == 0)
        if (CDetailPage* active = GetActivePage())
            s_lastPageOnClose = active->GetTemplateId();
    CDetailSheet::done(result);
}

void CSearchResultFileDetailSheet::OnObjectsChanged()
{
    // The result list's walker gives its rows' objects, which are search results.
    for (void*& object : GetObjects())
        object = static_cast<CAbstractFile*>(static_cast<CSearchFile*>(object));
    UpdateTitle();
}

void CSearchResultFileDetailSheet::UpdateTitle()
{
    QString title = LoadResourceString(IDS_DETAILS);
    if (GetObjects().size() == 1)
        title += QStringLiteral(": ") + static_cast<const CAbstractFile*>(GetObjects().front())->GetFileName();
    setWindowTitle(title);
}
