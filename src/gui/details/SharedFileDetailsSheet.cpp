#include "gui/details/SharedFileDetailsSheet.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "files/known/ShareableFile.h"
#include "gui/controls/DialogPlacement.h"
#include "gui/details/ArchivePreviewDlg.h"
#include "gui/details/CommentDialog.h"
#include "gui/details/ED2kLinkDlg.h"
#include "gui/details/FileDetailDialog.h"
#include "gui/details/FileInfoDialog.h"
#include "gui/details/MetaDataDlg.h"

namespace
{
constexpr uint32_t IDS_DETAILS = 891;
}

int CSharedFileDetailsSheet::s_lastPageOnClose = 0;

CSharedFileDetailsSheet::CSharedFileDetailsSheet(const std::vector<CShareableFile*>& files, int requestedPage,
                                                 CListCtrlItemWalk* itemWalker, QWidget* parent)
    : CDetailSheet(itemWalker, parent), startPage(requestedPage)
{
    setObjectName(QStringLiteral("SharedFileDetailsSheet"));
    // Opens where and as large as it was last left.
    CDialogPlacement::Keep(*this, objectName());
    for (CShareableFile* file : files)
        GetObjects().push_back(static_cast<CAbstractFile*>(file));

    archivePage = new CArchivePreviewDlg(this);
    mediaPage = new CFileInfoDialog(this);
    archivePage->hide();
    mediaPage->hide();

    AddDetailPage(new CCommentDialog(this));
    AddDetailPage(CFileDetailDialog::IsSingleArchiveFile(GetObjects()) ? archivePage : mediaPage);
    if (files.size() == 1 && CPreferenceStore::GetBool(EPref::ShowExtControls))
        AddDetailPage(new CMetaDataDlg(this));
    AddDetailPage(new CED2kLinkDlg(this));
    SelectStartPage(startPage != 0 ? startPage : s_lastPageOnClose);
    UpdateTitle();
    resize(600, 540);
}

void CSharedFileDetailsSheet::done(int result)
{
    if (startPage == 0)
        if (CDetailPage* active = GetActivePage())
            s_lastPageOnClose = active->GetTemplateId();
    CDetailSheet::done(result);
}

void CSharedFileDetailsSheet::OnObjectsChanged()
{
    // The shared list's walker gives its rows' objects, which are shareable files.
    for (void*& object : GetObjects())
        object = static_cast<CAbstractFile*>(static_cast<CShareableFile*>(object));
    UpdateTitle();
    CFileDetailDialog::SwapArchiveAndMediaPage(*this, archivePage, mediaPage);
}

void CSharedFileDetailsSheet::UpdateTitle()
{
    const std::vector<void*>& files = GetObjects();
    QString title = LoadResourceString(IDS_DETAILS);
    if (files.size() == 1)
        title += QStringLiteral(": ") + static_cast<const CAbstractFile*>(files.front())->GetFileName();
    setWindowTitle(title);
}
