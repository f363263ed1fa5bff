/*
 * Displays a collection read-only and queues chosen entries for download. ShowCollection runs the
 * dialog modally, and SetCollection fills and fully selects the list. DownloadSelected then picks
 * a category and hands the download queue a link for each selected entry. The category search and
 * the making of a new one share a convention: index 0 stands for no category of that name.
 */
#include "gui/dialogs/collection/CollectionViewDialog.h"

#include "app/OvrixDlg.h"
#include "core/fs/UserFolders.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "core/text/UrlCoding.h"
#include "files/links/CollectionFile.h"
#include "files/links/FileCollection.h"
#include "files/queue/DownloadQueue.h"
#include "gui/controls/ControlSkin.h"
#include "gui/dialogs/collection/CollectionListCtrl.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/search/SearchDlg.h"
#include "gui/transfer/TransferWnd.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
constexpr uint32_t IDS_VIEWCOLLECTION = 1439;
constexpr uint32_t IDS_DOWNLOAD = 199;
constexpr uint32_t IDS_CLOSE = 389;
constexpr uint32_t IDS_AUTHOR = 1436;
constexpr uint32_t IDS_AUTHORKEY = 1437;
constexpr uint32_t IDS_COLL_ADDINCAT = 1438;
constexpr uint32_t IDS_DETAILS = 891;
constexpr uint32_t IDS_OPTIONS = 1060;
constexpr uint32_t IDS_COLLECTIONLIST = 1422;
} // namespace

CCollectionViewDialog::CCollectionViewDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CollectionViewDlg"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(ControlSkin::LoadIcon(QStringLiteral("AABCollectionFileType")).pixmap(16, 16));
    top->addWidget(icon);
    caption = new QLabel(LoadResourceString(IDS_COLLECTIONLIST), this);
    top->addWidget(caption, 1);
    layout->addLayout(top);
    list = new CCollectionListCtrl(this);
    list->setObjectName(QStringLiteral("CollectionList"));
    layout->addWidget(list, 1);

    auto* details = new QGroupBox(LoadResourceString(IDS_DETAILS), this);
    auto* form = new QFormLayout(details);
    author = new QLineEdit(details);
    author->setReadOnly(true);
    authorKey = new QLineEdit(details);
    authorKey->setReadOnly(true);
    form->addRow(LoadResourceString(IDS_AUTHOR) + QLatin1Char(':'), author);
    form->addRow(LoadResourceString(IDS_AUTHORKEY) + QLatin1Char(':'), authorKey);
    layout->addWidget(details);
    auto* options = new QGroupBox(LoadResourceString(IDS_OPTIONS), this);
    auto* optionsLayout = new QVBoxLayout(options);
    categoryBox = new QCheckBox(LoadResourceString(IDS_COLL_ADDINCAT), options);
    optionsLayout->addWidget(categoryBox);
    layout->addWidget(options);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* download = new QPushButton(LoadResourceString(IDS_DOWNLOAD), this);
    download->setObjectName(QStringLiteral("downloadButton"));
    download->setAutoDefault(false);
    auto* close = new QPushButton(LoadResourceString(IDS_CLOSE), this);
    // Close is the default button, so pressing Enter does not start downloads by accident.
    close->setDefault(true);
    buttons->addWidget(download);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // The button queues the selection and closes the dialog, whereas a double click in the list
    // queues it and leaves the dialog open.
    connect(download, &QPushButton::clicked, this,
            [this]
            {
                DownloadSelected();
                accept();
            });
    // Closing accepts just as downloading does, so the dialog's result does not tell the two
    // apart.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(list, &QAbstractItemView::doubleClicked, this, &CCollectionViewDialog::DownloadSelected);
    resize(720, 440);
}

// Ignores null. The list rows point at entries owned by the collection, so it has to outlive the
// dialog's use of them.
void CCollectionViewDialog::SetCollection(const CFileCollection* shown)
{
    if (!shown)
        return;
    collection = shown;
    list->Init(QStringLiteral("CollectionView"));
    setWindowIcon(ControlSkin::LoadIcon(QStringLiteral("Collection_View")));
    categoryBox->setChecked(false);
    setWindowTitle(LoadResourceString(IDS_VIEWCOLLECTION) + QStringLiteral(": ") + collection->GetCollectionName());
    author->setText(collection->GetCollectionAuthorName());
    authorKey->setText(collection->GetAuthorKeyHashString());
    for (const auto& entry : collection->GetEntries())
        list->AppendFile(entry.get());
    // With everything selected at the start, Download takes the whole collection unless the user
    // narrows the selection.
    list->selectAll();
    caption->setText(LoadResourceString(IDS_COLLECTIONLIST) + QStringLiteral(" (%1)").arg(list->GetFileCount()));
}

// Returns the first category whose title equals the name regardless of case, or 0 when there is
// none. With "Music" at index 2, the name "music" gives 2. The loop starts at 1, which leaves 0
// free to mean not found.
int CCollectionViewDialog::FindCategory(const QString& collectionName)
{
    for (size_t index = 1; index < CPreferenceStore::GetCategoryCount(); ++index)
        if (CPreferenceStore::GetCategory(index)->title.compare(collectionName, Qt::CaseInsensitive) == 0)
            return int(index);
    return 0;
}

int CCollectionViewDialog::MakeTransferCategory(const QString& title)
{
    // Each cast may give null, for instance when no main window exists, and the next step then
    // passes the null on.
    auto* dialog = dynamic_cast<CovrixDlg*>(theApp.ovrixdlg);
    auto* main = dialog ? dynamic_cast<CMainDialogWindow*>(&dialog->GetWindow()) : nullptr;
    auto* transfer = main ? qobject_cast<CTransferWnd*>(main->GetChildWindow(CMainDialogWindow::TRANSFER_WND)) : nullptr;
    const QString incoming = CPreferenceStore::GetFolderPath(OV_INCOMINGDIR);
    int index = 0;
    // With a transfer window the category is added through it; without one it goes straight into
    // the preference store. Both ways yield the index of the new category.
    if (transfer)
        index = transfer->AddCategory(title, incoming, QString(), QString(), true);
    else
    {
        Category_Struct category;
        category.title = title;
        category.incomingPath = incoming;
        index = int(CPreferenceStore::AddCategory(category));
    }
    // Saved after either route, before the search window refreshes its category tabs.
    CPreferenceStore::SaveCategories();
    if (CSearchDlg* search = CSearchDlg::Find())
        search->UpdateCatTabs();
    return index;
}

// Leaves at once without a collection, and queues nothing when there is no download queue. An
// empty selection also queues nothing.
void CCollectionViewDialog::DownloadSelected()
{
    if (!collection)
        return;
    // An existing category with the collection's name is used whether or not the box is ticked.
    // The tick matters only when the search gives 0: ticked, categoryMaker supplies an index;
    // unticked, the files go in with category 0.
    int category = FindCategory(collection->GetCollectionName());
    if (categoryBox->isChecked() && category == 0)
        category = categoryMaker(collection->GetCollectionName());
    if (!theApp.downloadqueue)
        return;
    const int paused = CPreferenceStore::GetBool(EPref::AddNewFilesPaused) ? 1 : 0;
    // Entries are queued in row order, all with the same paused setting and category. Each goes in
    // as link text built from its name, size and hash, so the queue keeps no pointer into the
    // collection from this call.
    for (const CAbstractFile* entry : list->GetSelectedFiles())
        theApp.downloadqueue->AddFromLinkText(
            MakeEd2kFileLink(entry->GetFileName(), entry->GetFileSize(), entry->GetFileHash().data(), true), paused,
            uint32_t(category));
}

void CCollectionViewer::ShowCollection(const CFileCollection& collection)
{
    // The parent is null when no window of the application is active, and the dialog then stands
    // on its own.
    CCollectionViewDialog dialog(QApplication::activeWindow());
    dialog.SetCollection(&collection);
    // Blocks until the dialog closes, so the borrowed collection need not live longer than this
    // call.
    dialog.exec();
}
