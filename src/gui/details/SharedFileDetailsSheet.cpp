#include "gui/details/SharedFileDetailsSheet.h"
#include "core/text/Localisation.h"
#include "files/known/ShareableFile.h"
#include "gui/details/CommentDialog.h"
#include "gui/details/ED2kLinkDlg.h"
#include "gui/details/MetaDataDlg.h"

namespace
{
constexpr uint32_t IDS_DETAILS = 891;
}

CSharedFileDetailsSheet::CSharedFileDetailsSheet(const std::vector<CShareableFile*>& files, int startPage,
                                                 CListCtrlItemWalk* itemWalker, QWidget* parent)
    : CDetailSheet(itemWalker, parent)
{
    setObjectName(QStringLiteral("SharedFileDetailsSheet"));
    for (CShareableFile* file : files)
        GetObjects().push_back(static_cast<CAbstractFile*>(file));
    AddDetailPage(new CMetaDataDlg(this));
    AddDetailPage(new CCommentDialog(this));
    AddDetailPage(new CED2kLinkDlg(this));
    SelectStartPage(startPage);
    const QString title = LoadResourceString(IDS_DETAILS);
    setWindowTitle(files.size() == 1 ? title + QStringLiteral(": ") + files.front()->GetFileName() : title);
    resize(540, 500);
}

void CSharedFileDetailsSheet::OnObjectsChanged()
{
    // The shared list's walker gives its rows' objects, which are shareable files.
    for (void*& object : GetObjects())
        object = static_cast<CAbstractFile*>(static_cast<CShareableFile*>(object));
    const auto* file = static_cast<const CAbstractFile*>(GetObjects().front());
    setWindowTitle(LoadResourceString(IDS_DETAILS) + QStringLiteral(": ") + file->GetFileName());
}
