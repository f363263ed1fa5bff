/*
 * Shows the disks as a tree with check boxes and keeps the list of shared folders that the boxes
 * stand for. Items are made for a folder's subfolders when it is opened or ticked with its
 * subfolders, and each such reading throws the old items away. A click on a box or Space goes
 * through OnCheckClicked, which changes the list, renews the bold marks above the item and then
 * draws the tick. Paths in the list and in the items end in a slash, which the comparisons and
 * prefix tests rely on.
 */
#include "gui/shared/DirectoryTreeCtrl.h"

#include "core/fs/FileHelpers.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/TitleMenu.h"
#include "platform/FileSystemRoots.h"
#include "platform/shell/ShellOpen.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QStyle>

namespace
{
constexpr int PATH_ROLE = Qt::UserRole;

// Makes prefix tests exact: "/a/bc/" does not start with "/a/b/", but it does start with a bare
// "/a/b".
QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// The root "/" stays whole, because its size of 1 fails the first test.
QString WithoutSlash(QString path)
{
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Hidden folders count but links to folders do not, so a tick with subfolders cannot run round a
// loop of links.
QStringList Subfolders(const QString& path)
{
    return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
}
} // namespace

CDirectoryTreeCtrl::CDirectoryTreeCtrl(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    connect(this, &QTreeWidget::itemExpanded, this, &CDirectoryTreeCtrl::ExpandItem);
}

void CDirectoryTreeCtrl::SetSharedDirectories()
{
    shared.clear();
    for (const QString& folder : CPreferenceStore::GetSharedDirectories())
        if (!folder.startsWith(QStringLiteral("//")))
            shared.append(WithSlash(folder));
    Init();
}

void CDirectoryTreeCtrl::GetSharedDirectories(QStringList& target) const
{
    target.append(shared);
}

void CDirectoryTreeCtrl::Init()
{
    setUpdatesEnabled(false);
    clear();
    for (const QString& root : GetFileSystemRoots())
        AddChildItem(nullptr, root);
    setUpdatesEnabled(true);
}

QString CDirectoryTreeCtrl::GetFullPath(const QTreeWidgetItem* item) const
{
    return item ? item->data(0, PATH_ROLE).toString() : QString();
}

QTreeWidgetItem* CDirectoryTreeCtrl::AddChildItem(QTreeWidgetItem* parent, const QString& name)
{
    // Parent "/home/" and name "films" give "/home/films/". A disk has no parent and passes its
    // whole path as the name.
    const QString path = WithSlash(parent ? WithSlash(GetFullPath(parent)) + name : name);
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setText(0, parent ? name : WithoutSlash(name));
    item->setData(0, PATH_ROLE, path);
    item->setIcon(0, style()->standardIcon(parent ? QStyle::SP_DirIcon : QStyle::SP_DriveHDIcon));
    // The box shows the tick; clicks and Space reach it through OnCheckClicked only.
    QFont font = item->font(0);
    font.setBold(HasSharedSubdirectory(path));
    item->setFont(0, font);
    // The subfolders have no items yet, so the arrow is decided by a look at the disk. Without it
    // the user could not open the item and so have it filled.
    item->setChildIndicatorPolicy(HasSubdirectories(path) ? QTreeWidgetItem::ShowIndicator
                                                          : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    SetTick(item, IsShared(path));
    return item;
}

void CDirectoryTreeCtrl::SetTick(QTreeWidgetItem* item, bool ticked)
{
    settingTicks = true;
    item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    settingTicks = false;
}

void CDirectoryTreeCtrl::ExpandItem(QTreeWidgetItem* item)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setUpdatesEnabled(false);
    // takeChildren only detaches the items, so they are deleted here; pointers to items below this
    // one are dead afterwards.
    qDeleteAll(item->takeChildren());
    for (const QString& name : Subfolders(GetFullPath(item)))
        AddChildItem(item, name);
    setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
}

bool CDirectoryTreeCtrl::IsShared(const QString& path) const
{
    return shared.contains(WithSlash(path));
}

bool CDirectoryTreeCtrl::HasSharedSubdirectory(const QString& path) const
{
    const QString prefix = WithSlash(path);
    // The folder itself does not count: with "/a/" and "/a/b/" shared, "/a/" is bold because of
    // "/a/b/", and "/a/b/" is not.
    return std::any_of(shared.begin(), shared.end(),
                       [&prefix](const QString& entry) { return entry.startsWith(prefix) && entry != prefix; });
}

bool CDirectoryTreeCtrl::HasSubdirectories(const QString& path)
{
    // The root is answered without reading the disk.
    return path == QLatin1String("/") || !Subfolders(path).isEmpty();
}

void CDirectoryTreeCtrl::AddShare(const QString& path)
{
    // The real path is what gets stored, so adding one folder under two names makes one entry.
    const QString folder = WithSlash(CanonicalizePath(path));
    // The program's own folders are refused by their real place, whatever name leads there.
    if (shared.contains(folder) || !CPreferenceStore::IsShareableDirectory(folder) ||
        CompareDirectoryPaths(folder, CanonicalizePath(CPreferenceStore::GetFolderPath(OV_CONFIGDIR))) == 0)
        return;
    shared.append(folder);
}

void CDirectoryTreeCtrl::DelShare(const QString& path)
{
    shared.removeAll(WithSlash(path));
}

void CDirectoryTreeCtrl::CheckChanged(QTreeWidgetItem* item, bool ticked)
{
    const QString path = GetFullPath(item);
    if (ticked)
        AddShare(path);
    else
        DelShare(path);
    // An item's bold mark depends only on folders below it, so this change can touch the marks of
    // its ancestors but not its own.
    for (QTreeWidgetItem* ancestor = item->parent(); ancestor; ancestor = ancestor->parent())
    {
        QFont font = ancestor->font(0);
        font.setBold(HasSharedSubdirectory(GetFullPath(ancestor)));
        ancestor->setFont(0, font);
    }
    // Sent once for each folder handled, so a tick with subfolders sends it many times.
    Q_EMIT SharedListChanged();
}

void CDirectoryTreeCtrl::SetCheckRecursive(QTreeWidgetItem* item, bool ticked)
{
    CheckChanged(item, ticked);
    SetTick(item, ticked);
    const bool wasExpanded = item->isExpanded();
    // ExpandItem makes the items of the subfolders without opening the item on screen, so folders
    // that were closed until now are ticked as well.
    ExpandItem(item);
    for (int i = 0; i < item->childCount(); ++i)
        SetCheckRecursive(item->child(i), ticked);
    item->setExpanded(wasExpanded);
}

void CDirectoryTreeCtrl::OnCheckClicked(QTreeWidgetItem* item, bool withSubfolders)
{
    if (!item)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ticked = item->checkState(0) != Qt::Checked;
    // Rebuilding the subfolders can shift the view, so the top item is noted here and scrolled
    // back to the top at the end.
    QTreeWidgetItem* firstVisible = itemAt(0, 0);
    CheckChanged(item, ticked);
    SetTick(item, ticked);
    if (withSubfolders)
    {
        const bool wasExpanded = item->isExpanded();
        ExpandItem(item);
        for (int i = 0; i < item->childCount(); ++i)
            SetCheckRecursive(item->child(i), ticked);
        item->setExpanded(wasExpanded);
    }
    if (firstVisible)
        scrollToItem(firstVisible, QAbstractItemView::PositionAtTop);
    viewport()->update();
    QApplication::restoreOverrideCursor();
}

// Finds only folders that have an item by now; one below a folder whose subfolders were not read
// yet gives null.
QTreeWidgetItem* CDirectoryTreeCtrl::FindItemByPath(const QString& path) const
{
    const QString sought = WithSlash(path);
    // The iterator takes only a non-const tree, though nothing is changed through it here.
    QTreeWidgetItemIterator it(const_cast<CDirectoryTreeCtrl*>(this));
    for (; *it; ++it)
        if (GetFullPath(*it) == sought)
            return *it;
    return nullptr;
}

void CDirectoryTreeCtrl::mousePressEvent(QMouseEvent* event)
{
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    if (event->button() == Qt::RightButton)
    {
        // The base class does not see this press, so a right click leaves the current item as it
        // is.
        rememberedFolder = GetFullPath(item);
        return;
    }
    if (item && event->button() == Qt::LeftButton)
    {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualItemRect(item);
        // The style works out where the box is drawn. Without this flag it would reserve no place
        // for one, and no click could hit it.
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        const QRect box = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
        if (box.contains(event->position().toPoint()))
        {
            OnCheckClicked(item, event->modifiers() & Qt::ControlModifier);
            return;
        }
    }
    QTreeWidget::mousePressEvent(event);
}

void CDirectoryTreeCtrl::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && currentItem())
    {
        OnCheckClicked(currentItem(), event->modifiers() & Qt::ControlModifier);
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void CDirectoryTreeCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    CTitleMenu menu(this);
    menu.AddMenuTitle(LoadResourceString(224));
    // The command is the folder's index added to the base: the third folder gets 46901 + 2 =
    // 46903, and OnCommand takes the base off again.
    for (qsizetype i = 0; i < shared.size(); ++i)
        menu.AppendMenu(CTitleMenu::MF_STRING, MP_SHAREDFOLDERS_FIRST + int(i),
                        LoadResourceString(225) + WithoutSlash(shared[i]));
    // A menu opened from the keyboard belongs to the current item, not to whatever lies under the
    // pointer.
    if (event->reason() != QContextMenuEvent::Mouse)
        rememberedFolder = GetFullPath(currentItem());
    else
        rememberedFolder = GetFullPath(itemAt(event->pos()));
    if (!rememberedFolder.isEmpty() && !IsShared(rememberedFolder))
    {
        if (!shared.isEmpty())
            menu.AppendMenu(CTitleMenu::MF_SEPARATOR);
        menu.AppendMenu(CTitleMenu::MF_STRING, MP_SHAREDFOLDER_REMEMBERED,
                        LoadResourceString(225) + WithoutSlash(rememberedFolder) + LoadResourceString(226));
    }
    if (menu.actions().size() > 1)
        if (const int command = menu.TrackPopupMenu(event->globalPos()); command != 0)
            OnCommand(command);
}

bool CDirectoryTreeCtrl::OnCommand(int command)
{
    if (command == MP_SHAREDFOLDER_REMEMBERED)
        OpenWithShell(rememberedFolder, QStringLiteral("open"));
    else if (command >= MP_SHAREDFOLDERS_FIRST && command < MP_SHAREDFOLDERS_FIRST + shared.size())
        OpenWithShell(shared[command - MP_SHAREDFOLDERS_FIRST], QStringLiteral("open"));
    return true;
}
