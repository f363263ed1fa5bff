/*
 * Puts together the details sheet for one or more files of the download queue. The constructor
 * fills the object array, chooses the pages by the number and content of the files and picks the
 * start page; done records the page that was open last. After a step OnObjectsChanged brings the
 * new pointers into the expected form, renews the title and exchanges the archive and media pages
 * if needed. The array's void pointers must come from CAbstractFile pointers, because they are
 * cast back to that type wherever they are read.
 */
#include "gui/details/FileDetailDialog.h"
#include "app/OvrixApp.h"
#include "core/fs/FileTypes.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "files/known/KnownFileContent.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "gui/controls/DialogPlacement.h"
#include "gui/details/ArchivePreviewDlg.h"
#include "gui/details/CommentDialogLst.h"
#include "gui/details/DetailPage.h"
#include "gui/details/ED2kLinkDlg.h"
#include "gui/details/FileDetailDialogInfo.h"
#include "gui/details/FileDetailDialogName.h"
#include "gui/details/FileInfoDialog.h"
#include "gui/details/MetaDataDlg.h"

#include <QTabWidget>

namespace
{
constexpr uint32_t IDS_DETAILS = 891;

CAbstractFile* FileAt(const std::vector<void*>& files, size_t index)
{
    return static_cast<CAbstractFile*>(files[index]);
}
} // namespace

// Shared by all sheets while the program runs. The initial 0 makes SelectStartPage open the first
// tab.
int CFileDetailDialog::s_lastPageOnClose = 0;

CFileDetailDialog::CFileDetailDialog(const std::vector<CPartFile*>& files, int requestedPage,
                                     CListCtrlItemWalk* itemWalker, QWidget* parent)
    : CDetailSheet(itemWalker, parent), startPage(requestedPage)
{
    setObjectName(QStringLiteral("FileDetailDialog"));
    // Opens where and as large as it was last left.
    CDialogPlacement::Keep(*this, objectName());
    for (CPartFile* file : files)
        GetObjects().push_back(static_cast<CAbstractFile*>(file));

    // Both pages are made at once, though only one gets a tab, so that a later step can exchange
    // them. The other stays hidden, or it would appear as a loose child on top of the sheet.
    archivePage = new CArchivePreviewDlg(this);
    mediaPage = new CFileInfoDialog(this);
    archivePage->hide();
    mediaPage->hide();

    const bool single = files.size() == 1;
    AddDetailPage(new CFileDetailDialogInfo(this));
    if (single)
        AddDetailPage(new CFileDetailDialogName(this));
    AddDetailPage(new CCommentDialogLst(this));
    AddDetailPage(IsSingleArchiveFile(GetObjects()) ? archivePage : mediaPage);
    if (single && CPreferenceStore::GetBool(EPref::ShowExtControls))
        AddDetailPage(new CMetaDataDlg(this));
    AddDetailPage(new CED2kLinkDlg(this));

    // The remembered page may be absent, for instance the name page when several files are shown;
    // the first tab opens then.
    SelectStartPage(startPage != 0 ? startPage : s_lastPageOnClose);
    resize(640, 560);
}

CFileDetailDialog::~CFileDetailDialog() = default;

bool CFileDetailDialog::IsSingleArchiveFile(const std::vector<void*>& files)
{
    if (files.size() != 1)
        return false;
    // An object that is not a known file counts as no archive, which leads to the media page.
    auto* file = dynamic_cast<const CKnownFile*>(FileAt(files, 0));
    if (!file)
        return false;
    const int type = GetKnownFileContentType(*file);
    return type == CONTENT_ZIP || type == CONTENT_RAR || type == CONTENT_ACE || type == CONTENT_ISO;
}

void CFileDetailDialog::OnInitDialog()
{
    GetPages()->setUsesScrollButtons(true);
    CDetailSheet::OnInitDialog();
    UpdateTitle();
}

void CFileDetailDialog::done(int result)
{
    // A sheet opened at a requested page leaves the remembered one alone. OK and Cancel both end
    // in done, so either way of closing is recorded.
    if (startPage == 0)
        if (CDetailPage* active = GetActivePage())
            s_lastPageOnClose = active->GetTemplateId();
    CDetailSheet::done(result);
}

bool CFileDetailDialog::DropVanishedObjects()
{
    // Only the pointers are compared: a file the queue let go may be gone already.
    const CDownloadQueue* queue = theOvrixApp.downloadqueue.get();
    std::erase_if(GetObjects(),
                  [queue](void* object)
                  {
                      // Without a queue the loop does not run, all objects count as gone and the
                      // sheet closes.
                      for (size_t i = 0; queue && i < queue->GetFileCount(); ++i)
                          if (static_cast<CAbstractFile*>(queue->GetFileByIndex(i)) == object)
                              return false;
                      return true;
                  });
    return !GetObjects().empty();
}

void CFileDetailDialog::OnObjectsChanged()
{
    // The download list's walker gives its rows' objects, which are part files.
    for (void*& object : GetObjects())
        object = static_cast<CAbstractFile*>(static_cast<CPartFile*>(object));
    // Title and page swap both read the array as CAbstractFile pointers, so they have to follow
    // the conversion above.
    UpdateTitle();
    SwapArchiveAndMediaPage(*this, archivePage, mediaPage);
}

void CFileDetailDialog::UpdateTitle()
{
    const std::vector<void*>& files = GetObjects();
    QString title = LoadResourceString(IDS_DETAILS);
    if (files.size() == 1)
        title += QStringLiteral(": ") + FileAt(files, 0)->GetFileName();
    setWindowTitle(title);
}

void CFileDetailDialog::SwapArchiveAndMediaPage(CDetailSheet& sheet, CDetailPage* archivePage, CDetailPage* mediaPage)
{
    // With several files, or none, the tabs stay as they are.
    if (sheet.GetObjects().size() != 1)
        return;
    CDetailPage* wanted = IsSingleArchiveFile(sheet.GetObjects()) ? archivePage : mediaPage;
    CDetailPage* other = wanted == archivePage ? mediaPage : archivePage;
    if (sheet.IndexOfPage(wanted) >= 0)
        return;
    const int index = sheet.IndexOfPage(other);
    if (index < 0)
        return;
    // Asked before the removal, because the tab widget makes a neighbour active as soon as the
    // current tab goes.
    const bool wasActive = sheet.GetActivePage() == other;
    // Painting is held back so that the moment between removing one tab and inserting the other
    // does not show.
    sheet.setUpdatesEnabled(false);
    sheet.RemoveDetailPage(other);
    // The new page takes the position of the old one, so the order of the tabs does not change.
    sheet.InsertDetailPageAt(index, wanted);
    if (wasActive)
        sheet.SetActivePage(wanted);
    sheet.setUpdatesEnabled(true);
    sheet.update();
}
