/*
 * Edits the settings for new downloads, for what starts next and for the preview player.
 * OnInitDialog builds and connects the widgets, then LoadSettings fills them and Localize labels
 * them; the other overrides use `startNext` to tell whether that has happened. User edits lead to
 * OnFilesChange, which marks the page as modified and updates the two category boxes. OnApply
 * writes everything back and reloads the page, except the cleanup words, which their own dialog
 * stores at once.
 */
#include "gui/prefs/pages/PPgFiles.h"

#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/BuddyButton.h"
#include "gui/controls/InputBox.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
// The values of the StartNextFile setting. Three check boxes stand for these four states, so
// LoadSettings and OnApply have to translate them the same way.
constexpr int START_NEXT_OFF = 0;
constexpr int START_NEXT_ANY = 1;
constexpr int START_NEXT_PREFER_CATEGORY = 2;
constexpr int START_NEXT_ONLY_CATEGORY = 3;

void SetBool(EPref id, bool value)
{
    CPreferenceStore::SetValue(id, value ? 1 : 0);
}
} // namespace

CPPgFiles::CPPgFiles(QWidget* parent) : CPropertyPage(IDD, 100, parent) {}

bool CPPgFiles::OnInitDialog()
{
    const auto box = [this] { return new QCheckBox(this); };
    miscGroup = new QGroupBox(this);
    initGroup = new QGroupBox(this);
    playerGroup = new QGroupBox(this);
    addPaused = box();
    sharedAutoPriority = box();
    downloadAutoPriority = box();
    autoCleanup = box();
    editCleanupWords = new QPushButton(this);
    fullChunks = box();
    previewFirst = box();
    watchClipboard = box();
    advancedRemaining = box();
    startNext = box();
    preferSameCategory = box();
    onlySameCategory = box();
    rememberDownloaded = box();
    rememberCancelled = box();
    playerCommand = new QLineEdit(this);
    browsePlayer = new QPushButton(this);
    playerArguments = new QLineEdit(this);
    previewBackup = box();
    commandLabel = new QLabel(this);
    argumentsLabel = new QLabel(this);

    auto* init = new QVBoxLayout(initGroup);
    init->addWidget(addPaused);
    init->addWidget(downloadAutoPriority);
    init->addWidget(sharedAutoPriority);
    auto* cleanup = new QHBoxLayout;
    cleanup->addWidget(autoCleanup, 1);
    cleanup->addWidget(editCleanupWords);
    init->addLayout(cleanup);
    auto* misc = new QVBoxLayout(miscGroup);
    for (QWidget* widget : std::initializer_list<QWidget*>{fullChunks, previewFirst, watchClipboard, advancedRemaining,
                                                           startNext})
        misc->addWidget(widget);
    // The indent places the two category boxes visibly under startNext, on which they depend.
    auto* categories = new QHBoxLayout;
    categories->addSpacing(20);
    categories->addWidget(preferSameCategory);
    categories->addWidget(onlySameCategory);
    categories->addStretch(1);
    misc->addLayout(categories);
    misc->addWidget(rememberDownloaded);
    misc->addWidget(rememberCancelled);
    auto* player = new QGridLayout(playerGroup);
    player->addWidget(commandLabel, 0, 0);
    player->addWidget(playerCommand, 0, 1);
    player->addWidget(argumentsLabel, 1, 0);
    player->addWidget(playerArguments, 1, 1);
    player->addWidget(previewBackup, 2, 0, 1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(initGroup);
    layout->addWidget(miscGroup);
    layout->addWidget(playerGroup);
    layout->addStretch(1);

    AttachBuddyButton(browsePlayer, playerCommand);
    SetBrowseFolderIcon(browseIcon, browsePlayer);

    // textEdited is emitted for typing but not for setText, so LoadSettings can fill the fields
    // without marking the page as modified. The check boxes use clicked for the same reason, as
    // setChecked does not emit it.
    connect(playerCommand, &QLineEdit::textEdited, this, &CPPgFiles::OnFilesChange);
    connect(playerArguments, &QLineEdit::textEdited, this, &CPPgFiles::OnFilesChange);
    for (QCheckBox* check : {fullChunks, previewFirst, addPaused, startNext, rememberDownloaded, rememberCancelled,
                             downloadAutoPriority, autoCleanup, watchClipboard, advancedRemaining, sharedAutoPriority,
                             previewBackup})
        connect(check, &QCheckBox::clicked, this, &CPPgFiles::OnFilesChange);
    // These two are left out of the list above because they must first settle which of them stays
    // ticked; OnSameCategory then calls OnFilesChange itself.
    connect(preferSameCategory, &QCheckBox::clicked, this, [this] { OnSameCategory(preferSameCategory); });
    connect(onlySameCategory, &QCheckBox::clicked, this, [this] { OnSameCategory(onlySameCategory); });
    connect(editCleanupWords, &QPushButton::clicked, this, &CPPgFiles::OnEditCleanupWords);
    connect(browsePlayer, &QPushButton::clicked, this, &CPPgFiles::OnBrowsePlayer);
    LoadSettings();
    Localize();
    return true;
}

void CPPgFiles::LoadSettings()
{
    if (!startNext)
        return;
    addPaused->setChecked(thePrefs.GetBool(EPref::AddNewFilesPaused));
    sharedAutoPriority->setChecked(thePrefs.GetBool(EPref::UAPPref));
    downloadAutoPriority->setChecked(thePrefs.GetBool(EPref::DAPPref));
    autoCleanup->setChecked(thePrefs.GetBool(EPref::AutoFilenameCleanup));
    fullChunks->setChecked(thePrefs.GetBool(EPref::FullChunkTransfers));
    previewFirst->setChecked(thePrefs.GetBool(EPref::PreviewPrio));
    watchClipboard->setChecked(thePrefs.GetBool(EPref::WatchClipboard4ED2kFilelinks));
    // Stored the other way round: the box is ticked when the simple computation is off. OnApply
    // inverts it again.
    advancedRemaining->setChecked(!thePrefs.GetBool(EPref::UseSimpleTimeRemainingcomputation));
    rememberDownloaded->setChecked(thePrefs.GetBool(EPref::RememberDownloadedFiles));
    rememberCancelled->setChecked(thePrefs.GetBool(EPref::RememberCancelledFiles));
    previewBackup->setChecked(thePrefs.GetBool(EPref::VideoPreviewBackupped));
    const int64_t next = thePrefs.GetInt(EPref::StartNextFile);
    // A stored 2 ticks startNext and preferSameCategory, and a 3 ticks startNext and
    // onlySameCategory. A value outside 0 to 3, such as 7, ticks startNext alone, and the next
    // OnApply stores it as 1.
    startNext->setChecked(next != START_NEXT_OFF);
    preferSameCategory->setChecked(next == START_NEXT_PREFER_CATEGORY);
    onlySameCategory->setChecked(next == START_NEXT_ONLY_CATEGORY);
    playerCommand->setText(thePrefs.GetText(EPref::VideoPlayer));
    playerArguments->setText(thePrefs.GetText(EPref::VideoPlayerArgs));
    // Needed here because setChecked emits no clicked signal, so OnFilesChange does not run while
    // the page is being filled.
    UpdateCategoryBoxes();
}

void CPPgFiles::Localize()
{
    if (!startNext)
        return;
    setWindowTitle(LoadResourceString(421));
    miscGroup->setTitle(LoadResourceString(412));
    advancedRemaining->setText(LoadResourceString(1333));
    sharedAutoPriority->setText(LoadResourceString(700));
    downloadAutoPriority->setText(LoadResourceString(795));
    previewFirst->setText(LoadResourceString(735));
    addPaused->setText(LoadResourceString(734));
    watchClipboard->setText(LoadResourceString(812));
    fullChunks->setText(LoadResourceString(743));
    startNext->setText(LoadResourceString(742));
    preferSameCategory->setText(LoadResourceString(938));
    onlySameCategory->setText(LoadResourceString(1267));
    editCleanupWords->setText(LoadResourceString(816));
    initGroup->setTitle(LoadResourceString(959));
    autoCleanup->setText(LoadResourceString(958));
    playerGroup->setTitle(LoadResourceString(770));
    commandLabel->setText(LoadResourceString(1473));
    argumentsLabel->setText(LoadResourceString(1474));
    previewBackup->setText(LoadResourceString(771));
    rememberDownloaded->setText(LoadResourceString(1406));
    rememberCancelled->setText(LoadResourceString(1407));
}

// Only enables or disables the boxes and leaves their ticks alone. Unticking startNext and ticking
// it again before applying thus brings back the earlier choice.
void CPPgFiles::UpdateCategoryBoxes()
{
    preferSameCategory->setEnabled(startNext->isChecked());
    onlySameCategory->setEnabled(startNext->isChecked());
}

void CPPgFiles::OnFilesChange()
{
    SetModified(true);
    UpdateCategoryBoxes();
}

// Keeps at most one of the two boxes ticked. Unlike radio buttons, both may be off, which means
// any file may start next. Clearing the other box emits no clicked signal, so this method is not
// entered again.
void CPPgFiles::OnSameCategory(QCheckBox* clicked)
{
    if (clicked->isChecked())
        (clicked == preferSameCategory ? onlySameCategory : preferSameCategory)->setChecked(false);
    OnFilesChange();
}

void CPPgFiles::OnBrowsePlayer()
{
    const QString chosen =
        QFileDialog::getOpenFileName(this, QString(), playerCommand->text(), QString(), nullptr,
                                     QFileDialog::ReadOnly);
    // A cancelled dialog returns an empty string, and the present command is kept.
    if (chosen.isEmpty())
        return;
    playerCommand->setText(chosen);
    // Has to be called here, since setText does not emit the textEdited signal that otherwise
    // reports a change.
    SetModified(true);
}

void CPPgFiles::OnEditCleanupWords()
{
    InputBox input(this);
    input.SetTexts(LoadResourceString(961), LoadResourceString(960), thePrefs.GetText(EPref::FilenameCleanups));
    // The words are stored as soon as the input box is accepted, so the page is not marked as
    // modified and does not need to be applied. Cancelling the input box leaves the stored words
    // unchanged.
    if (input.DoModal() == QDialog::Accepted)
        CPreferenceStore::SetValue(EPref::FilenameCleanups, input.GetInputText());
}

bool CPPgFiles::OnApply()
{
    if (!startNext)
        return CPropertyPage::OnApply();
    SetBool(EPref::PreviewPrio, previewFirst->isChecked());
    SetBool(EPref::DAPPref, downloadAutoPriority->isChecked());
    SetBool(EPref::UAPPref, sharedAutoPriority->isChecked());
    // Ticks in the disabled category boxes do not count: with startNext off the result is 0
    // whatever they show, and the LoadSettings call below then clears them. With startNext on,
    // preferSameCategory gives 2, onlySameCategory 3 and neither 1.
    int next = START_NEXT_OFF;
    if (startNext->isChecked())
        next = preferSameCategory->isChecked()  ? START_NEXT_PREFER_CATEGORY
               : onlySameCategory->isChecked() ? START_NEXT_ONLY_CATEGORY
                                                : START_NEXT_ANY;
    CPreferenceStore::SetValue(EPref::StartNextFile, next);
    SetBool(EPref::FullChunkTransfers, fullChunks->isChecked());
    SetBool(EPref::WatchClipboard4ED2kFilelinks, watchClipboard->isChecked());
    SetBool(EPref::RememberDownloadedFiles, rememberDownloaded->isChecked());
    SetBool(EPref::RememberCancelledFiles, rememberCancelled->isChecked());
    SetBool(EPref::AddNewFilesPaused, addPaused->isChecked());
    SetBool(EPref::AutoFilenameCleanup, autoCleanup->isChecked());
    SetBool(EPref::UseSimpleTimeRemainingcomputation, !advancedRemaining->isChecked());
    // Spaces around the command and the arguments are cut off, so a field holding only spaces is
    // stored as an empty text.
    CPreferenceStore::SetValue(EPref::VideoPlayer, playerCommand->text().trimmed());
    CPreferenceStore::SetValue(EPref::VideoPlayerArgs, playerArguments->text().trimmed());
    SetBool(EPref::VideoPreviewBackupped, previewBackup->isChecked());
    // Shows the settings as stored, for example the trimmed player texts. It does not mark the
    // page as modified again, because filling the widgets triggers none of the handlers connected
    // above.
    LoadSettings();
    return CPropertyPage::OnApply();
}
