/*
 * Edits a collection through two lists: candidate files on the left, the collection's own entries
 * on the right. SetCollection has to run before the dialog is of use, since it stores the borrowed
 * collection, sets up the list columns and fills both lists; until then adding, removing and
 * saving return at once. Moving files changes the collection immediately and the right list
 * follows it. Name, format and signature stay in the controls until OnSave copies them into the
 * collection and writes it to disk.
 */
#include "gui/dialogs/collection/CollectionCreateDialog.h"

#include "core/fs/FileNames.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/links/CollectionFile.h"
#include "files/links/FileCollection.h"
#include "files/shared/SharedFileIndex.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/controls/ControlSkin.h"
#include "gui/dialogs/collection/CollectionKey.h"
#include "gui/dialogs/collection/CollectionListCtrl.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cryptopp/cryptlib.h>

namespace
{
constexpr uint32_t IDS_CREATECOLLECTION = 1433;
constexpr uint32_t IDS_MODIFYCOLLECTION = 1434;
constexpr uint32_t IDS_SAVE = 1222;
constexpr uint32_t IDS_CANCEL = 126;
constexpr uint32_t IDS_COLL_SIGN = 1435;
constexpr uint32_t IDS_COLL_TEXTFORMAT = 1440;
constexpr uint32_t IDS_NAME = 354;
constexpr uint32_t IDS_BASIC_OPTIONS = 122;
constexpr uint32_t IDS_ADVANCED_OPTIONS = 125;
constexpr uint32_t IDS_COLLECTIONLIST = 1422;
constexpr uint32_t IDS_SHARED = 623;
constexpr uint32_t IDS_KNOWN = 1233;
constexpr uint32_t IDS_COLL_REPLACEEXISTING = 1431;
constexpr uint32_t IDS_COLL_SAVE_FAILED = 67802;
constexpr uint32_t IDS_COLL_SIGN_FAILED = 67803;
} // namespace

// Builds and connects the controls but loads no files. The lists get their columns from
// SetCollection.
CCollectionCreateDialog::CCollectionCreateDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CollectionCreateDlg"));
    auto* layout = new QVBoxLayout(this);
    auto* lists = new QGridLayout;
    auto* sharedIcon = new QLabel(this);
    sharedIcon->setPixmap(ControlSkin::LoadIcon(QStringLiteral("SharedFilesList")).pixmap(16, 16));
    fileListButton = new QPushButton(this);
    fileListButton->setObjectName(QStringLiteral("fileListButton"));
    // Auto-default is switched off on the buttons other than Save, so that Enter does not press
    // one of them in its place.
    fileListButton->setAutoDefault(false);
    fileListButton->setStyleSheet(QStringLiteral("text-align: left"));
    auto* leftHead = new QHBoxLayout;
    leftHead->addWidget(sharedIcon);
    leftHead->addWidget(fileListButton, 1);
    lists->addLayout(leftHead, 0, 0);
    fileList = new CCollectionListCtrl(this);
    fileList->setObjectName(QStringLiteral("FileList"));
    lists->addWidget(fileList, 1, 0);

    auto* moves = new QVBoxLayout;
    moves->addStretch(1);
    auto* add = new QPushButton(ControlSkin::LoadIcon(QStringLiteral("FORWARD")), QStringLiteral("-->"), this);
    add->setAutoDefault(false);
    auto* remove = new QPushButton(ControlSkin::LoadIcon(QStringLiteral("BACK")), QStringLiteral("<--"), this);
    remove->setAutoDefault(false);
    moves->addWidget(add);
    moves->addWidget(remove);
    moves->addStretch(1);
    lists->addLayout(moves, 1, 1);

    auto* collectionIcon = new QLabel(this);
    collectionIcon->setPixmap(ControlSkin::LoadIcon(QStringLiteral("AABCollectionFileType")).pixmap(16, 16));
    collectionCaption = new QLabel(LoadResourceString(IDS_COLLECTIONLIST), this);
    auto* rightHead = new QHBoxLayout;
    rightHead->addWidget(collectionIcon);
    rightHead->addWidget(collectionCaption, 1);
    lists->addLayout(rightHead, 0, 2);
    collectionList = new CCollectionListCtrl(this);
    collectionList->setObjectName(QStringLiteral("CollectionList"));
    lists->addWidget(collectionList, 1, 2);
    // The two list columns share the spare width equally, while the column with the move buttons
    // between them keeps its natural size.
    lists->setColumnStretch(0, 1);
    lists->setColumnStretch(2, 1);
    layout->addLayout(lists, 1);

    auto* basic = new QGroupBox(LoadResourceString(IDS_BASIC_OPTIONS), this);
    auto* basicForm = new QFormLayout(basic);
    nameEdit = new QLineEdit(basic);
    nameEdit->setObjectName(QStringLiteral("name"));
    basicForm->addRow(LoadResourceString(IDS_NAME) + QLatin1Char(':'), nameEdit);
    layout->addWidget(basic);
    auto* advanced = new QGroupBox(LoadResourceString(IDS_ADVANCED_OPTIONS), this);
    auto* advancedLayout = new QVBoxLayout(advanced);
    textFormat = new QCheckBox(LoadResourceString(IDS_COLL_TEXTFORMAT), advanced);
    sign = new QCheckBox(LoadResourceString(IDS_COLL_SIGN), advanced);
    advancedLayout->addWidget(textFormat);
    advancedLayout->addWidget(sign);
    layout->addWidget(advanced);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    saveButton = new QPushButton(LoadResourceString(IDS_SAVE), this);
    saveButton->setDefault(true);
    auto* cancel = new QPushButton(LoadResourceString(IDS_CANCEL), this);
    cancel->setAutoDefault(false);
    buttons->addWidget(saveButton);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    resize(820, 520);

    connect(add, &QPushButton::clicked, this, &CCollectionCreateDialog::AddSelected);
    connect(fileList, &QAbstractItemView::doubleClicked, this, &CCollectionCreateDialog::AddSelected);
    connect(remove, &QPushButton::clicked, this, &CCollectionCreateDialog::RemoveSelected);
    connect(collectionList, &QAbstractItemView::doubleClicked, this, &CCollectionCreateDialog::RemoveSelected);
    connect(fileListButton, &QPushButton::clicked, this, &CCollectionCreateDialog::ToggleFileList);
    // The clicked signal comes from the user and not from setChecked, which is why SetCollection
    // calls UpdateSignOption itself after setting the box.
    connect(textFormat, &QCheckBox::clicked, this, &CCollectionCreateDialog::UpdateSignOption);
    // Fires on Enter or when the field loses focus, so the name is not rewritten while the user is
    // still typing.
    connect(nameEdit, &QLineEdit::editingFinished, this, &CCollectionCreateDialog::NormaliseName);
    connect(saveButton, &QPushButton::clicked, this, &CCollectionCreateDialog::OnSave);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Does nothing for null. Otherwise the pointer is kept without taking ownership, so the collection
// has to outlive its use by the dialog. The creating flag affects the window title alone.
void CCollectionCreateDialog::SetCollection(CFileCollection* edited, bool creating)
{
    if (!edited)
        return;
    collection = edited;
    create = creating;
    setWindowIcon(ControlSkin::LoadIcon(QStringLiteral("AABCollectionFileType")));
    setWindowTitle(create ? LoadResourceString(IDS_CREATECOLLECTION)
                          : LoadResourceString(IDS_MODIFYCOLLECTION) + QStringLiteral(": ") +
                                collection->GetCollectionName());
    // The different suffixes give the two lists separate saved layouts. Both need their columns
    // before rows are added.
    collectionList->Init(QStringLiteral("CollectionCreateR"));
    fileList->Init(QStringLiteral("CollectionCreateL"));
    for (const auto& entry : collection->GetEntries())
        collectionList->AddFileToList(entry.get());
    UpdateCollectionCount();
    // The member shared starts as false, so this first flip turns it true and fills the left list
    // with the shared files.
    ToggleFileList();
    nameEdit->setText(CleanupFileName(collection->GetCollectionName(), true));
    textFormat->setChecked(collection->IsTextFormat());
    // Has to follow the format box, whose state decides whether signing is offered.
    UpdateSignOption();
    // Signing starts unticked even when the collection carried a signature before, so the user
    // chooses it anew for this save.
    sign->setChecked(false);
}

// Has to run after a change to the right list, as it refreshes both the count in the caption and
// the Save button. An empty collection cannot be saved through the button: removing the last entry
// disables it and adding one enables it again.
void CCollectionCreateDialog::UpdateCollectionCount()
{
    collectionCaption->setText(LoadResourceString(IDS_COLLECTIONLIST) +
                               QStringLiteral(" (%1)").arg(collectionList->GetFileCount()));
    saveButton->setEnabled(collectionList->GetFileCount() > 0);
}

void CCollectionCreateDialog::AddSelected()
{
    if (!collection)
        return;
    // The row shows the entry the collection returns, not the file picked on the left. A null
    // return adds no row, and AddFileToList skips an entry that is already listed.
    for (CAbstractFile* file : fileList->GetSelectedFiles())
        if (CCollectionFile* entry = collection->AddEntry(file, true))
            collectionList->AddFileToList(entry);
    UpdateCollectionCount();
}

void CCollectionCreateDialog::RemoveSelected()
{
    if (!collection)
        return;
    // GetSelectedFiles returns its own vector, so removing rows inside the loop does not disturb
    // the iteration.
    for (CAbstractFile* entry : collectionList->GetSelectedFiles())
    {
        // The row goes first, so the list at no point holds a pointer to an entry the collection
        // has already dropped.
        collectionList->RemoveFileFromList(entry);
        collection->RemoveEntry(entry);
    }
    UpdateCollectionCount();
}

// Switches the left list between shared and known files and refills it from scratch. If the store
// in question does not exist, the list stays empty and the button shows a count of 0.
void CCollectionCreateDialog::ToggleFileList()
{
    shared = !shared;
    // Emptied before the refill, because AppendFile does not look for existing rows and would list
    // files twice.
    fileList->RemoveAllFiles();
    if (shared && theApp.sharedfiles)
    {
        CSharedFileIndex::FileMap files;
        // The loop below runs over this local copy of the map, not over the index itself.
        theApp.sharedfiles->CopySharedFileMap(files);
        for (const auto& [hash, file] : files)
            fileList->AppendFile(file);
    }
    else if (!shared && theApp.knownfiles)
    {
        std::unordered_map<FileHash, CKnownFile*, FileHashHasher> files;
        theApp.knownfiles->CopyFileMap(files);
        for (const auto& [hash, file] : files)
            fileList->AppendFile(file);
    }
    fileListButton->setText(QStringLiteral("   ") + LoadResourceString(shared ? IDS_SHARED : IDS_KNOWN) +
                            QStringLiteral(" (%1)").arg(fileList->GetFileCount()));
}

void CCollectionCreateDialog::UpdateSignOption()
{
    // Unticked as well as disabled, because OnSave looks at the tick alone and a greyed box left
    // ticked would still sign.
    if (textFormat->isChecked())
        sign->setChecked(false);
    sign->setEnabled(!textFormat->isChecked());
}

void CCollectionCreateDialog::NormaliseName()
{
    const QString cleaned = MakeTitleFileName(nameEdit->text());
    // Writing an unchanged text back would still move the cursor to the end and clear the undo
    // history.
    if (cleaned != nameEdit->text())
        nameEdit->setText(cleaned);
}

void CCollectionCreateDialog::OnSave()
{
    if (!collection)
        return;
    // Repeated here because OnSave can run without the name field having lost focus first.
    NormaliseName();
    if (nameEdit->text().isEmpty())
        return;
    // Author and key are cleared first, so an unsigned save does not keep those of an earlier
    // signature. From here on the collection is changed in place: a later return leaves the new
    // name and format in it, and the next Save sets them again.
    collection->SetCollectionAuthorName(QString());
    collection->SetAuthorKey(0, nullptr);
    collection->SetCollectionName(nameEdit->text());
    collection->SetTextFormat(textFormat->isChecked());

    // Declared outside the block because the signer it owns is lent to SaveToDisk further down.
    SCollectionKey key;
    if (sign->isChecked())
    {
        QString error;
        key = CollectionKey::LoadOrCreate(error);
        // Without a usable key the user decides: No goes back to the dialog, Yes carries on and
        // saves unsigned.
        if (!key.signer && !CControlFeedback::AskYesNo(this, ResText(IDS_COLL_SIGN_FAILED, error)))
            return;
        if (key.signer)
        {
            collection->SetAuthorKey(uint32_t(key.publicKey.size()),
                                     reinterpret_cast<const uint8_t*>(key.publicKey.constData()));
            collection->SetCollectionAuthorName(CPreferenceStore::GetText(EPref::Nick));
        }
    }
    // The new file is renamed over the old one, so a failed save leaves the old file whole.
    if (QFileInfo::exists(collection->GetFilePath()) &&
        !CControlFeedback::AskYesNo(this, LoadResourceString(IDS_COLL_REPLACEEXISTING)))
        return;
    // The signer is null when signing was not ticked or the user agreed to go on without a key.
    if (!collection->SaveToDisk(key.signer.get()))
    {
        CControlFeedback::Information(this, ResText(IDS_COLL_SAVE_FAILED, collection->GetFilePath()));
        return;
    }
    accept();
}
