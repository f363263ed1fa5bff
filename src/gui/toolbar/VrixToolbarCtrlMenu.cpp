/*
 * Builds the toolbar's context menu and carries out what is chosen in it. A right click fills the
 * submenus, with the files found in the bitmap and skin folders, and passes the chosen command to
 * OnCommand. The file entries carry no path: their command id is an offset into bitmapPaths or
 * skinPaths, so these lists have to stay as they were when the menu was built until the command
 * has been handled. Choices take effect at once through the toolbar's loading and layout methods
 * or the application's skin, and most are stored as preferences here.
 */
#include "app/OvrixApp.h"
#include "core/fs/UserFolders.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/TitleMenu.h"
#include "gui/toolbar/VrixToolbarCtrl.h"

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>

namespace
{
constexpr uint32_t IDS_SELECT_TOOLBAR_BITMAP = 1179;
constexpr uint32_t IDS_SELECT_TOOLBAR_BITMAP_DIR = 1180;
constexpr uint32_t IDS_TOOLBAR_SKINS = 1181;
constexpr uint32_t IDS_DEFAULT = 805;
constexpr uint32_t IDS_SKIN_PROFILES = 161;
constexpr uint32_t IDS_SELECT_SKIN_PROFILE = 142;
constexpr uint32_t IDS_SELECT_SKIN_PROFILE_DIR = 159;
constexpr uint32_t IDS_TEXT_LABEL_OPTIONS = 1184;
constexpr uint32_t IDS_NO_TEXT_LABELS = 1182;
constexpr uint32_t IDS_SHOW_TEXT_LABELS = 1185;
constexpr uint32_t IDS_TEXT_LABELS_ON_RIGHT = 1183;
constexpr uint32_t IDS_LARGE_ICONS = 1361;
constexpr uint32_t IDS_SMALL_ICONS = 1362;
constexpr uint32_t IDS_CUSTOMIZE_TOOLBAR = 1186;
constexpr uint32_t IDS_TOOLBAR_BITMAP_FILES = 1497;
constexpr uint32_t IDS_SKIN_FILES = 1498;
constexpr uint32_t IDS_SELECT_SKIN_DIR_TITLE = 1358;

// These patterns serve both the folder listing and the filter of the file dialog. The marker below
// is the part they share, where the name shown in the menu is cut off.
const QStringList BITMAP_PATTERNS = {QStringLiteral("*.OvrixToolbar.kad02.bmp"), QStringLiteral("*.OvrixToolbar.kad02.gif"),
                                     QStringLiteral("*.OvrixToolbar.kad02.png")};
const QStringList SKIN_PATTERNS = {QStringLiteral("*.OvrixSkin.ini")};
const QString BITMAP_MARKER = QStringLiteral(".OvrixToolbar.kad02");
const QString SKIN_MARKER = QStringLiteral(".OvrixSkin.ini");

// The current choice is greyed as well as checked, so it cannot be picked again.
unsigned CheckedIf(bool current)
{
    return current ? CTitleMenu::MF_CHECKED | CTitleMenu::MF_GRAYED : CTitleMenu::MF_STRING;
}
} // namespace

// The submenus are locals that have to live until TrackPopupMenu returns, as the main menu refers
// to them. A result of 0 means that nothing was chosen.
void CVrixToolbarCtrl::OnRightClick(const QPoint& globalPosition, Qt::KeyboardModifiers modifiers)
{
    if (modifiers & Qt::ControlModifier)
    {
        // The current bitmap and skin read again, as after editing their files.
        if (const QString bitmap = thePrefs.GetText(EPref::ToolbarBitmap); !bitmap.isEmpty())
            LoadImages(bitmap, true);
        if (const QString skin = thePrefs.GetText(EPref::SkinProfile); !skin.isEmpty())
            theOvrixApp.ApplySkinProfile(skin);
        return;
    }
    CTitleMenu menu(this);
    CTitleMenu bitmapMenu(this);
    CTitleMenu skinMenu(this);
    CTitleMenu labelMenu(this);
    BuildContextMenu(menu, bitmapMenu, skinMenu, labelMenu);
    if (const int command = menu.TrackPopupMenu(globalPosition); command != 0)
        OnCommand(command);
}

// Keeps paths and menu in step: the entry at paths[i] gets the command firstCommand + i. Index 0
// is an empty path and stands for the default, so with firstCommand 11000 the first file gets
// 11001. The list is started anew on each call, and an empty folder name leaves just the default
// and, if there is one, the current file.
void CVrixToolbarCtrl::FillFileMenu(CTitleMenu& menu, QStringList& paths, int firstCommand, const QString& folder,
                                    const QStringList& patterns, const QString& marker, const QString& current)
{
    paths = {QString()};
    menu.AppendMenu(CheckedIf(current.isEmpty()), firstCommand, LoadResourceString(IDS_DEFAULT));
    bool currentListed = current.isEmpty();
    if (!folder.isEmpty())
    {
        const QDir dir(folder);
        for (const QString& name : dir.entryList(patterns, QDir::Files, QDir::Name))
        {
            // The listing stops once paths holds 100 entries, the default and 99 files, which use
            // up the offsets 0 to 99 of the command range. The skin range is equally wide, so the
            // same limit serves both menus.
            if (paths.size() > MP_TOOLBAR_BITMAP_LAST - MP_TOOLBAR_BITMAP_FIRST)
                break;
            // "Blue.OvrixSkin.ini" is shown as "Blue". A name that begins with the marker is shown
            // whole, as nothing would be left of it.
            const qsizetype at = name.indexOf(marker, 0, Qt::CaseInsensitive);
            const QString path = dir.filePath(name);
            const bool isCurrent = path.compare(current, Qt::CaseInsensitive) == 0;
            currentListed = currentListed || isCurrent;
            menu.AppendMenu(CheckedIf(isCurrent), firstCommand + int(paths.size()),
                            CTitleMenu::PlainText(at > 0 ? name.left(at) : name));
            paths << path;
        }
    }
    // The current file may lie in another folder or be gone from this one. It is then added with
    // its full path, so that the menu still shows what is in use.
    if (!currentListed)
    {
        menu.AppendMenu(CheckedIf(true), firstCommand + int(paths.size()), CTitleMenu::PlainText(current));
        paths << current;
    }
}

// Fills the menus passed in and replaces bitmapPaths and skinPaths on the way. The folders are
// read on each call, so files added or removed since the last right click are taken into account.
void CVrixToolbarCtrl::BuildContextMenu(CTitleMenu& menu, CTitleMenu& bitmapMenu, CTitleMenu& skinMenu,
                                        CTitleMenu& labelMenu)
{
    bitmapMenu.AppendMenu(CTitleMenu::MF_STRING, MP_SELECT_TOOLBAR_BITMAP,
                          LoadResourceString(IDS_SELECT_TOOLBAR_BITMAP));
    bitmapMenu.AppendMenu(CTitleMenu::MF_STRING, MP_SELECT_TOOLBAR_BITMAP_DIR,
                          LoadResourceString(IDS_SELECT_TOOLBAR_BITMAP_DIR));
    bitmapMenu.AppendMenu(CTitleMenu::MF_SEPARATOR);
    FillFileMenu(bitmapMenu, bitmapPaths, MP_TOOLBAR_BITMAP_FIRST, CPreferenceStore::GetFolderPath(OV_TOOLBARDIR, false),
                 BITMAP_PATTERNS, BITMAP_MARKER, thePrefs.GetText(EPref::ToolbarBitmap));
    menu.AppendSubMenu(&bitmapMenu, LoadResourceString(IDS_TOOLBAR_SKINS));

    skinMenu.AppendMenu(CTitleMenu::MF_STRING, MP_SELECT_SKIN_FILE, LoadResourceString(IDS_SELECT_SKIN_PROFILE));
    skinMenu.AppendMenu(CTitleMenu::MF_STRING, MP_SELECT_SKIN_DIR, LoadResourceString(IDS_SELECT_SKIN_PROFILE_DIR));
    skinMenu.AppendMenu(CTitleMenu::MF_SEPARATOR);
    FillFileMenu(skinMenu, skinPaths, MP_SKIN_PROFILE_FIRST, CPreferenceStore::GetFolderPath(OV_SKINDIR, false),
                 SKIN_PATTERNS, SKIN_MARKER, thePrefs.GetText(EPref::SkinProfile));
    menu.AppendSubMenu(&skinMenu, LoadResourceString(IDS_SKIN_PROFILES));

    labelMenu.AppendMenu(CheckedIf(labelMode == NO_LABELS), MP_NO_TEXT_LABELS, LoadResourceString(IDS_NO_TEXT_LABELS));
    labelMenu.AppendMenu(CheckedIf(labelMode == LABELS_BELOW), MP_TEXT_LABELS, LoadResourceString(IDS_SHOW_TEXT_LABELS));
    labelMenu.AppendMenu(CheckedIf(labelMode == LABELS_RIGHT), MP_TEXT_LABELS_ON_RIGHT,
                         LoadResourceString(IDS_TEXT_LABELS_ON_RIGHT));
    labelMenu.AppendMenu(CTitleMenu::MF_SEPARATOR);
    // iconWidth is either 32 or 16, so exactly one of these two is checked.
    labelMenu.AppendMenu(CheckedIf(iconWidth == 32), MP_LARGE_ICONS, LoadResourceString(IDS_LARGE_ICONS));
    labelMenu.AppendMenu(CheckedIf(iconWidth == 16), MP_SMALL_ICONS, LoadResourceString(IDS_SMALL_ICONS));
    menu.AppendSubMenu(&labelMenu, LoadResourceString(IDS_TEXT_LABEL_OPTIONS));

    menu.AppendMenu(CTitleMenu::MF_STRING, MP_CUSTOMIZE, LoadResourceString(IDS_CUSTOMIZE_TOOLBAR));
}

// An empty path is the default entry and makes LoadImages use the skin's icons.
void CVrixToolbarCtrl::ChooseToolbarBitmap(const QString& path)
{
    // Stored even when it does not fit: the skin's icons stand in, and a later size change may make it fit.
    LoadImages(path, true);
    thePrefs.SetValue(EPref::ToolbarBitmap, path);
}

// Only passes the path on; unlike the bitmap's, the preference is not written here. An empty path
// stands for the default entry.
void CVrixToolbarCtrl::ChooseSkinProfile(const QString& path)
{
    theOvrixApp.ApplySkinProfile(path);
}

// The commands come from the context menu. A dialog that is cancelled returns an empty path, which
// leaves everything as it was.
bool CVrixToolbarCtrl::OnCommand(int command)
{
    switch (command)
    {
    case MP_SELECT_TOOLBAR_BITMAP_DIR:
    {
        const QString folder =
            QFileDialog::getExistingDirectory(this, LoadResourceString(IDS_SELECT_TOOLBAR_BITMAP_DIR),
                                              CPreferenceStore::GetFolderPath(OV_TOOLBARDIR, false));
        if (!folder.isEmpty())
        {
            // Choosing a folder does not change the images in use; it is a matter of which files
            // the menu offers.
            CPreferenceStore::SetFolderPath(OV_TOOLBARDIR, folder);
            thePrefs.SetValue(EPref::ToolbarBitmapFolder, folder);
        }
        break;
    }
    case MP_SELECT_TOOLBAR_BITMAP:
    {
        // Qt expects a filter as a name followed by the patterns in brackets, separated by spaces.
        const QString filter = LoadResourceString(IDS_TOOLBAR_BITMAP_FILES) + QStringLiteral(" (") +
                               BITMAP_PATTERNS.join(QLatin1Char(' ')) + QLatin1Char(')');
        const QString path = QFileDialog::getOpenFileName(this, QString(), CPreferenceStore::GetFolderPath(OV_TOOLBARDIR, false),
                                                          filter);
        if (!path.isEmpty() && path != thePrefs.GetText(EPref::ToolbarBitmap))
            ChooseToolbarBitmap(path);
        break;
    }
    case MP_NO_TEXT_LABELS:
    case MP_TEXT_LABELS:
    case MP_TEXT_LABELS_ON_RIGHT:
        // The three commands are consecutive and in the order of ELabelMode: 10238 less 10236
        // gives 2, LABELS_RIGHT. Renumbering one of them would select and store the wrong mode.
        RefreshTextRows();
        SetLabelMode(command - MP_NO_TEXT_LABELS, true, false);
        thePrefs.SetValue(EPref::ToolbarLabels, command - MP_NO_TEXT_LABELS);
        break;
    case MP_CUSTOMIZE:
        Customize();
        break;
    case MP_SELECT_SKIN_FILE:
    {
        const QString filter = LoadResourceString(IDS_SKIN_FILES) + QStringLiteral(" (") + SKIN_PATTERNS.join(QLatin1Char(' ')) +
                               QLatin1Char(')');
        const QString path =
            QFileDialog::getOpenFileName(this, QString(), CPreferenceStore::GetFolderPath(OV_SKINDIR, false), filter);
        if (!path.isEmpty() && path.compare(thePrefs.GetText(EPref::SkinProfile), Qt::CaseInsensitive) != 0)
            ChooseSkinProfile(path);
        break;
    }
    case MP_SELECT_SKIN_DIR:
    {
        const QString folder = QFileDialog::getExistingDirectory(this, LoadResourceString(IDS_SELECT_SKIN_DIR_TITLE),
                                                                 CPreferenceStore::GetFolderPath(OV_SKINDIR, false));
        if (!folder.isEmpty())
        {
            CPreferenceStore::SetFolderPath(OV_SKINDIR, folder);
            thePrefs.SetValue(EPref::SkinProfileDir, folder);
        }
        break;
    }
    case MP_LARGE_ICONS:
    case MP_SMALL_ICONS:
        // The size must change before LoadImages, which checks the strip against it and cuts the
        // pictures by it. A strip of 448 by 32 pixels no longer fits after a change to 16, so the
        // skin's icons appear; the bitmap's preference stays, and changing back to 32 shows the
        // strip again.
        iconWidth = iconHeight = command == MP_LARGE_ICONS ? 32 : 16;
        RefreshTextRows();
        LoadImages(thePrefs.GetText(EPref::ToolbarBitmap), true);
        thePrefs.SetValue(EPref::ToolbarIconSize, iconWidth);
        break;
    default:
        if (command >= MP_TOOLBAR_BITMAP_FIRST && command <= MP_TOOLBAR_BITMAP_LAST)
        {
            // Command 11003 gives index 3, the third file after the default at 0. The check
            // against the list's size covers ids in the range that have no entry, and choosing the
            // path already in use does nothing, whatever its case.
            const qsizetype index = command - MP_TOOLBAR_BITMAP_FIRST;
            if (index < bitmapPaths.size() &&
                bitmapPaths[index].compare(thePrefs.GetText(EPref::ToolbarBitmap), Qt::CaseInsensitive) != 0)
                ChooseToolbarBitmap(bitmapPaths[index]);
        }
        else if (command >= MP_SKIN_PROFILE_FIRST && command <= MP_SKIN_PROFILE_LAST)
        {
            const qsizetype index = command - MP_SKIN_PROFILE_FIRST;
            if (index < skinPaths.size() &&
                skinPaths[index].compare(thePrefs.GetText(EPref::SkinProfile), Qt::CaseInsensitive) != 0)
                ChooseSkinProfile(skinPaths[index]);
        }
        break;
    }
    return true;
}
