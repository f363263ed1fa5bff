/*
 * Opens the meta data page for a single collection entry and names that entry in the window title.
 * The page is decided once, in the constructor, while the title follows each change of the
 * objects.
 */
#include "gui/details/CollectionFileDetailsSheet.h"

#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "files/known/AbstractFile.h"
#include "gui/details/MetaDataDlg.h"

namespace
{
constexpr uint32_t IDS_DETAILS = 891;
}

CCollectionFileDetailsSheet::CCollectionFileDetailsSheet(const std::vector<CAbstractFile*>& files,
                                                         CListCtrlItemWalk* itemWalker, QWidget* parent)
    : CDetailSheet(itemWalker, parent)
{
    setObjectName(QStringLiteral("CollectionFileDetailsSheet"));
    for (CAbstractFile* file : files)
        GetObjects().push_back(file);
    if (HasPages(files.size()))
        AddDetailPage(new CMetaDataDlg(this));
    UpdateTitle();
    resize(540, 500);
}

// Static, so that it can be asked before a sheet is built. A count of 0 gives false, as does 2.
bool CCollectionFileDetailsSheet::HasPages(size_t fileCount)
{
    return fileCount == 1 && CPreferenceStore::GetBool(EPref::ShowExtControls);
}

void CCollectionFileDetailsSheet::OnObjectsChanged()
{
    UpdateTitle();
}

void CCollectionFileDetailsSheet::UpdateTitle()
{
    const QString title = LoadResourceString(IDS_DETAILS);
    // front() needs an object, so none and several both end here with the plain title.
    if (GetObjects().size() != 1)
    {
        setWindowTitle(title);
        return;
    }
    const auto* file = static_cast<const CAbstractFile*>(GetObjects().front());
    setWindowTitle(title + QStringLiteral(": ") + file->GetFileName());
}
