/*
 * Lets the user edit the incoming folder, the temporary folders and the shared folders.
 * OnInitDialog builds the widgets and fills them through LoadSettings and Localize; the other
 * overrides test `incoming` to see whether that has happened. The temporary folders travel as one
 * text joined with '|', which LoadSettings writes and OnApply splits again. OnApply checks the
 * incoming and temporary folders before it stores a setting, so a refusal leaves the stored ones
 * as they were.
 */
#include "gui/prefs/pages/PPgDirectories.h"

#include "core/fs/FileHelpers.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/BuddyButton.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/shared/DirectoryTreeCtrl.h"
#include "gui/shared/SharedFilesWnd.h"

#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
constexpr uint32_t STRING_INCOMING_IS_INSTALLATION = 1080;
constexpr uint32_t STRING_TEMP_IS_INSTALLATION = 1081;
constexpr uint32_t STRING_INCOMING_IS_TEMP = 1082;
constexpr uint32_t STRING_RESTART_FOR_CHANGES = 1091;
constexpr uint32_t STRING_MOVE_CATEGORIES = 1397;
constexpr uint32_t STRING_INCOMING_NOT_EMPTY = 1556;
constexpr int MAX_PATH_LENGTH = 260;
// 64 * 2^32 = 274877906944 bytes, or 256 GiB. A file of exactly this size still counts, since
// HoldsShareableFile skips only larger ones.
constexpr qint64 MAX_SHARED_FILE_SIZE = 64LL << 32;

// Whether the path is the folder itself or lies below it.
bool IsInFolder(const QString& path, const QString& folder)
{
    // The slash is added before the prefix test so that /data/in matches /data/in/films but not
    // /data/incoming. A folder that already ends in a slash, such as the root, gets no second one.
    return CompareDirectoryPaths(path, folder) == 0 ||
           path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}
} // namespace

CPPgDirectories::CPPgDirectories(QWidget* parent) : CPropertyPage(IDD, 97, parent) {}

bool CPPgDirectories::OnInitDialog()
{
    incomingGroup = new QGroupBox(this);
    tempGroup = new QGroupBox(this);
    sharedGroup = new QGroupBox(this);
    incoming = new QLineEdit(this);
    incoming->setMaxLength(MAX_PATH_LENGTH);
    browseIncoming = new QPushButton(QStringLiteral("..."), this);
    temp = new QLineEdit(this);
    browseTemp = new QPushButton(QStringLiteral("..."), this);
    addTemp = new QPushButton(QStringLiteral("+"), this);
    shareTree = new CDirectoryTreeCtrl(this);
    AttachBuddyButton(browseIncoming, incoming);
    AttachBuddyButton(browseTemp, temp);
    SetBrowseFolderIcon(browseIcon, browseIncoming);
    SetBrowseFolderIcon(browseIcon, browseTemp);

    (new QVBoxLayout(incomingGroup))->addWidget(incoming);
    auto* temps = new QHBoxLayout(tempGroup);
    temps->addWidget(temp, 1);
    temps->addWidget(addTemp);
    (new QVBoxLayout(sharedGroup))->addWidget(shareTree);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(incomingGroup);
    layout->addWidget(tempGroup);
    layout->addWidget(sharedGroup, 1);

    ConnectValueChanged({incoming, temp});
    connect(shareTree, &CDirectoryTreeCtrl::SharedListChanged, this, [this] { SetModified(true); });
    connect(browseIncoming, &QPushButton::clicked, this,
            [this]
            {
                const QString chosen =
                    QFileDialog::getExistingDirectory(this, LoadResourceString(689), incoming->text());
                if (!chosen.isEmpty())
                {
                    incoming->setText(chosen);
                    SetModified(true);
                }
            });
    connect(browseTemp, &QPushButton::clicked, this,
            [this]
            {
                const QString chosen = QFileDialog::getExistingDirectory(this, LoadResourceString(690), temp->text());
                if (!chosen.isEmpty())
                {
                    temp->setText(chosen);
                    SetModified(true);
                }
            });
    connect(addTemp, &QPushButton::clicked, this,
            [this]
            {
                const QString chosen = QFileDialog::getExistingDirectory(this, LoadResourceString(690));
                if (!chosen.isEmpty())
                {
                    // In an empty field this gives a text such as "|/data/t"; OnApply skips the
                    // empty piece in front.
                    temp->setText(temp->text() + u'|' + chosen);
                    SetModified(true);
                }
            });
    LoadSettings();
    Localize();
    return true;
}

void CPPgDirectories::LoadSettings()
{
    if (!incoming)
        return;
    incoming->setText(CPreferenceStore::GetFolderPath(OV_INCOMINGDIR));
    QStringList temps;
    for (size_t i = 0; i < CPreferenceStore::GetTempDirCount(); ++i)
        temps << CPreferenceStore::GetTempDirectory(i);
    temp->setText(temps.join(u'|'));
    // The extended controls can be switched on the tweaks page after this page was built.
    addTemp->setVisible(thePrefs.GetBool(EPref::ShowExtControls));
    shareTree->SetSharedDirectories();
}

void CPPgDirectories::Localize()
{
    if (!incoming)
        return;
    setWindowTitle(LoadResourceString(391));
    incomingGroup->setTitle(LoadResourceString(393));
    tempGroup->setTitle(LoadResourceString(394));
    sharedGroup->setTitle(LoadResourceString(396));
}

// Looks only at files directly in the folder and stops at the first one that counts. A folder that
// does not exist yields no entries and so gives false.
bool CPPgDirectories::HoldsShareableFile(const QString& folder)
{
    const bool followLinks = thePrefs.GetBool(EPref::ResolveSharedShellLinks);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext())
    {
        const QFileInfo file(it.next());
        if (file.size() == 0 || file.size() > MAX_SHARED_FILE_SIZE)
            continue;
        if (file.isSymLink() && !followLinks)
            continue;
        if (file.fileName().compare(QStringLiteral("thumbs.db"), Qt::CaseInsensitive) == 0)
            continue;
        return true;
    }
    return false;
}

// Tells OnApply whether it may go on. An installation folder is refused outright; for a folder
// that holds files the user decides, and No counts as a refusal.
bool CPPgDirectories::CheckIncoming(const QString& folder, const QString& old)
{
    if (CPreferenceStore::IsInstallationDirectory(folder))
    {
        CControlFeedback::Information(this, LoadResourceString(STRING_INCOMING_IS_INSTALLATION));
        return false;
    }
    const QString defaultFolder = CanonicalizePath(CPreferenceStore::GetDefaultDirectory(OV_INCOMINGDIR));
    // The scan is the last operand, so the disk is read only for a folder that is neither the
    // current nor the default one.
    if (CompareDirectoryPaths(folder, old) != 0 && CompareDirectoryPaths(folder, defaultFolder) != 0 &&
        HoldsShareableFile(folder))
        return CControlFeedback::AskYesNo(this, LoadResourceString(STRING_INCOMING_NOT_EMPTY));
    return true;
}

bool CPPgDirectories::OnApply()
{
    if (!incoming)
        return CPropertyPage::OnApply();
    // Read before anything is stored, because the category step near the end still needs the
    // folder that was in force until now.
    const QString old = CanonicalizePath(CPreferenceStore::GetFolderPath(OV_INCOMINGDIR));
    QString newIncoming = CanonicalizePath(incoming->text().trimmed());
    if (newIncoming.isEmpty())
    {
        newIncoming = CanonicalizePath(CPreferenceStore::GetDefaultDirectory(OV_INCOMINGDIR, true));
        incoming->setText(newIncoming);
    }
    else if (!CheckIncoming(newIncoming, old))
        return false;

    if (temp->text().trimmed().isEmpty())
        temp->setText(CPreferenceStore::GetDefaultDirectory(OV_TEMPDIR, true));
    QStringList taken;
    bool tempChanged = false;
    for (const QString& piece : temp->text().split(u'|'))
    {
        const QString folder = CanonicalizePath(piece.trimmed());
        if (folder.isEmpty())
            continue;
        // Compared with the new incoming folder, not the stored one, so that one has to be settled
        // first. Only equality is refused; a temporary folder below the incoming one passes this
        // test.
        if (CompareDirectoryPaths(folder, newIncoming) == 0)
        {
            CControlFeedback::Information(this, LoadResourceString(STRING_INCOMING_IS_TEMP));
            return false;
        }
        if (CPreferenceStore::IsInstallationDirectory(folder))
        {
            CControlFeedback::Information(this, LoadResourceString(STRING_TEMP_IS_INSTALLATION));
            return false;
        }
        // A folder named twice counts once: "/a|/a|/b" becomes /a and /b. The repeat must go
        // before the index is taken, or /b would be compared with the wrong stored entry.
        if (std::any_of(taken.begin(), taken.end(),
                        [&](const QString& t) { return CompareDirectoryPaths(t, folder) == 0; }))
            continue;
        // The position this folder will get. Because positions are compared, order counts: with /a
        // and /b stored, "/b|/a" is a change.
        const size_t index = size_t(taken.size());
        if (CPreferenceStore::GetTempDirCount() <= index ||
            CompareDirectoryPaths(CanonicalizePath(CPreferenceStore::GetTempDirectory(index)), folder) != 0)
            tempChanged = true;
        taken << folder;
    }
    if (taken.isEmpty())
        taken << CanonicalizePath(CPreferenceStore::GetDefaultDirectory(OV_TEMPDIR, true));
    // Catches folders removed from the end: with /a and /b stored, "/a" matches at position 0 and
    // only the count, 1 against 2, shows the change.
    if (size_t(taken.size()) != CPreferenceStore::GetTempDirCount())
        tempChanged = true;
    if (tempChanged)
    {
        std::vector<QString> folders;
        // mkpath also succeeds for a folder that exists already. One that cannot be created is
        // left out without a message.
        for (const QString& folder : taken)
            if (QDir().mkpath(folder) && QFileInfo(folder).isDir())
                folders.push_back(folder);
        if (folders.empty())
            folders.push_back(CPreferenceStore::GetDefaultDirectory(OV_TEMPDIR, true));
        CPreferenceStore::SetTempDirectories(folders);
    }

    CPreferenceStore::SetFolderPath(OV_INCOMINGDIR, newIncoming);
    // Category 0 follows the incoming folder without a question, which is why the loop over the
    // categories below starts at 1.
    if (Category_Struct* first = CPreferenceStore::GetCategory(0))
        first->incomingPath = CPreferenceStore::GetFolderPath(OV_INCOMINGDIR);

    QStringList shared;
    shareTree->GetSharedDirectories(shared);
    shared.erase(std::remove_if(shared.begin(), shared.end(),
                                [](const QString& folder) { return !CPreferenceStore::IsShareableDirectory(folder); }),
                 shared.end());
    CPreferenceStore::SetSharedDirectories(shared);

    if (tempChanged)
        CControlFeedback::Information(this, LoadResourceString(STRING_RESTART_FOR_CHANGES));

    if (CompareDirectoryPaths(old, newIncoming) != 0)
    {
        bool asked = false;
        for (size_t i = 1; i < CPreferenceStore::GetCategoryCount(); ++i)
        {
            Category_Struct* category = CPreferenceStore::GetCategory(i);
            const QString path = CanonicalizePath(category->incomingPath);
            // The old folder itself or a folder below it, never one that merely begins with the same letters.
            if (!IsInFolder(path, old))
                continue;
            // One answer holds for all categories, and the question appears only once a category
            // in the old folder is found.
            if (!asked)
            {
                asked = true;
                if (!CControlFeedback::AskYesNo(this, LoadResourceString(STRING_MOVE_CATEGORIES)))
                    break;
            }
            // Swaps the front and keeps the rest: with old /data/in, new /mnt/in and path
            // /data/in/films, mid(8) is "/films" and the result is /mnt/in/films.
            category->incomingPath = newIncoming + path.mid(old.size());
        }
        if (asked)
            CPreferenceStore::SaveCategories();
    }

    // Climbs until a widget's parent is the main window. At the top the parent is null, the cast
    // gives null too, and the reload is skipped.
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget())
        if (auto* mainWindow = dynamic_cast<CMainDialogWindow*>(ancestor->parentWidget()))
        {
            if (auto* sharedFiles =
                    dynamic_cast<CSharedFilesWnd*>(mainWindow->GetChildWindow(CMainDialogWindow::SHARED_FILES_WND)))
                sharedFiles->Reload(false);
            break;
        }
    SetModified(false);
    return CPropertyPage::OnApply();
}
