/*
 * Shows the shared folders and the disks in one tree, lets the user share or unshare folders by
 * menu or drag, and tells the file list which node to filter by. Two node trees own the data: root
 * holds the fixed nodes with the shared branches, allDirectories the disk folders read when
 * opened. Items and nodes point at each other without owning, so items are deleted before their
 * nodes. Initialize must run first. A change of sharing edits sharedFolders, redraws marks and
 * branches from it, and then goes to the settings.
 */
#include "gui/shared/SharedDirsTreeCtrl.h"

#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "files/shared/SharedFileIndex.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/TitleMenu.h"
#include "gui/shared/SharedFilesCtrl.h"
#include "platform/FileSystemRoots.h"
#include "platform/shell/ShellOpen.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QPainter>
#include <QStyle>

#include <set>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// Holds the address of the item's CDirectoryItem, which NodeOf reads back.
constexpr int NODE_ROLE = Qt::UserRole;
// Holds the icon without a mark, from which SetOverlay starts each time.
constexpr int BASE_ICON_ROLE = Qt::UserRole + 1;

// These are positions in images, so SetAllIcons must push the icons in this very order.
enum EImage : size_t
{
    IMAGE_ALLFILES = 0,
    IMAGE_INCOMPLETE,
    IMAGE_INCOMING,
    IMAGE_CATEGORY,
    IMAGE_HARDDISK,
    IMAGE_FOLDER,
    IMAGE_SHARED_OVERLAY,
    IMAGE_NOACCESS_OVERLAY,
};
// SetOverlay takes one of these two, or 0 for the bare icon.
constexpr int OVERLAY_SHARED = 1;
constexpr int OVERLAY_NOACCESS = 2;

// Folders are kept without a trailing slash here, so that equal folders compare equal; "/" alone
// keeps its own.
QString WithoutTrailingSlash(QString path)
{
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Serves prefix tests: "/a/b" starts with "/a/", while "/ab" does not.
QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Listing a folder needs the read right and entering it the search right. A folder that does not
// exist fails the call too and so counts as inaccessible.
bool IsAccessible(const QString& path)
{
    // By the rights the program reads with, not those of the user who started it.
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), R_OK | X_OK, AT_EACCESS) == 0;
}

// The subfolders a node lists and sharing with subfolders walks: real folders only, never a link to one, so a
// loop of links ends and every folder comes once.
QStringList Subfolders(const QString& path)
{
    return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                                QDir::Name);
}

// The root does not double its slash: "/" and "srv" give "/srv", and "/srv" and "films" give
// "/srv/films".
QString ChildPath(const QString& parent, const QString& name)
{
    return WithoutTrailingSlash(WithSlash(parent) + name);
}
} // namespace

CSharedDirsTreeCtrl::CSharedDirsTreeCtrl(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    // Deep folders scroll sideways instead of being cut.
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setMouseTracking(true);
    setExpandsOnDoubleClick(true);
    // Only openings outside a rebuild read the disk from here, so an item opened by the rebuild
    // itself does not start a second reading.
    connect(this, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item)
            {
                if (CDirectoryItem* node = NodeOf(item); node && !rebuilding)
                    ExpandNode(node);
            });
}

CSharedDirsTreeCtrl::~CSharedDirsTreeCtrl()
{
    // The items go first: the nodes they point at go with the members.
    rebuilding = true;
    clear();
}

// Gives null for no item and for an item without a stored address. The pointer is good only while
// the node lives, so it must not be kept across a rebuild.
CDirectoryItem* CSharedDirsTreeCtrl::NodeOf(QTreeWidgetItem* item) const
{
    return item ? reinterpret_cast<CDirectoryItem*>(item->data(0, NODE_ROLE).value<quintptr>()) : nullptr;
}

// MakeItem takes its pictures from images, so the icons come first, and RebuildBranches fills
// nodes that BuildStandardNodes has put into root.
void CSharedDirsTreeCtrl::Initialize(CSharedFilesCtrl* sharedList)
{
    list = sharedList;
    SetAllIcons();
    BuildStandardNodes();
    RebuildBranches();
    CreateMenus();
}

// Texts are fixed when items and menus are made, so both are made anew. Clearing the tree takes
// the current item away, and the rebuild then falls back to "All Shared Files".
void CSharedDirsTreeCtrl::Localize()
{
    BuildStandardNodes();
    RebuildBranches();
    CreateMenus();
}

void CSharedDirsTreeCtrl::changeEvent(QEvent* event)
{
    QTreeWidget::changeEvent(event);
    // Until Initialize has loaded the icons, a palette change builds nothing.
    if (event->type() == QEvent::PaletteChange && !images.empty())
    {
        SetAllIcons();
        CreateMenus();
    }
}

void CSharedDirsTreeCtrl::SetAllIcons()
{
    images.clear();
    // These five, the folder and the two marks make eight icons, at positions 0 to 7 of EImage.
    for (const char* name : {"AllFiles", "Incomplete", "Incoming", "Category", "HardDisk"})
        images.push_back(ControlSkin::LoadIcon(QString::fromLatin1(name)));
    images.push_back(FolderIcon(false));
    images.push_back(ControlSkin::LoadIcon(QStringLiteral("SharedFolderOvl")));
    images.push_back(ControlSkin::LoadIcon(QStringLiteral("NoAccessFolderOvl")));
    QPalette colours = palette();
    if (const auto background = ControlSkin::LoadColour(QStringLiteral("SharedDirsTvBk"), QStringLiteral("SharedFilesLvBk")))
        colours.setColor(QPalette::Base, *background);
    if (const auto text = ControlSkin::LoadColour(QStringLiteral("SharedDirsTvFg"), QStringLiteral("SharedFilesLvFg")))
        colours.setColor(QPalette::Text, *text);
    setPalette(colours);
}

QIcon CSharedDirsTreeCtrl::FolderIcon(bool open) const
{
    const QIcon folder = style()->standardIcon(open ? QStyle::SP_DirOpenIcon : QStyle::SP_DirIcon);
    return folder.isNull() ? ControlSkin::LoadIcon(QStringLiteral("OpenFolder")) : folder;
}

// Ties the item and the node to each other; without a parent the item becomes a top-level one. The
// base icon is stored apart from the shown one, because SetOverlay replaces the latter. The icons
// must have been loaded before.
QTreeWidgetItem* CSharedDirsTreeCtrl::MakeItem(CDirectoryItem* node, QTreeWidgetItem* parent, const QString& text,
                                               int image)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setText(0, text);
    item->setData(0, NODE_ROLE, QVariant::fromValue(reinterpret_cast<quintptr>(node)));
    item->setData(0, BASE_ICON_ROLE, images[size_t(image)]);
    item->setIcon(0, images[size_t(image)]);
    node->item = item;
    return item;
}

// Paints the mark onto a fresh copy of the base icon, so going from one mark to the other leaves
// no trace of the first. A node without an item, such as the copy made for a drag, is passed over.
void CSharedDirsTreeCtrl::SetOverlay(CDirectoryItem* node, int overlay)
{
    if (!node->item)
        return;
    const QIcon base = node->item->data(0, BASE_ICON_ROLE).value<QIcon>();
    if (overlay == 0)
    {
        node->item->setIcon(0, base);
        return;
    }
    QPixmap pixmap = base.pixmap(16, 16);
    // An icon without a picture gives a null pixmap, on which a painter cannot work, so a
    // transparent one takes its place.
    if (pixmap.isNull())
        pixmap = QPixmap(16, 16), pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const QIcon& mark = images[overlay == OVERLAY_SHARED ? IMAGE_SHARED_OVERLAY : IMAGE_NOACCESS_OVERLAY];
    mark.paint(&painter, QRect(0, 0, 16, 16));
    node->item->setIcon(0, QIcon(pixmap));
}

// Keeps the order of the settings, since Reload compares the two lists entry by entry.
void CSharedDirsTreeCtrl::CopySharedFolderList()
{
    sharedFolders.clear();
    for (const QString& folder : CPreferenceStore::GetSharedDirectories())
        sharedFolders.append(WithoutTrailingSlash(folder));
}

// Throws the whole tree away and makes the fixed nodes again. The list lets go of its node first,
// then the items go, then the nodes they point at. On screen three of the fixed nodes hang below
// "All Shared Files", but in root they are its siblings, so RebuildBranches reaches them all in
// one loop over root's children.
void CSharedDirsTreeCtrl::BuildStandardNodes()
{
    rebuilding = true;
    if (list)
        list->SetDirectoryFilter(nullptr, false);
    clear();
    root = std::make_unique<CDirectoryItem>(QString(), CDirectoryItem::SDI_NO);
    allDirectories = std::make_unique<CDirectoryItem>(QString(), CDirectoryItem::SDI_FILESYSTEMPARENT);
    CopySharedFolderList();

    CDirectoryItem* all = root->AddChild(std::make_unique<CDirectoryItem>(QString(), CDirectoryItem::SDI_ALL));
    QTreeWidgetItem* allItem = MakeItem(all, nullptr, LoadResourceString(1427), IMAGE_ALLFILES);
    CDirectoryItem* incoming =
        root->AddChild(std::make_unique<CDirectoryItem>(QString(), CDirectoryItem::SDI_INCOMING));
    MakeItem(incoming, allItem, LoadResourceString(1419), IMAGE_INCOMING);
    CDirectoryItem* temp = root->AddChild(std::make_unique<CDirectoryItem>(QString(), CDirectoryItem::SDI_TEMP));
    MakeItem(temp, allItem, LoadResourceString(1420), IMAGE_INCOMPLETE);
    CDirectoryItem* shared =
        root->AddChild(std::make_unique<CDirectoryItem>(QString(), CDirectoryItem::SDI_DIRECTORY));
    MakeItem(shared, allItem, LoadResourceString(1421), IMAGE_FOLDER);
    QTreeWidgetItem* disks = MakeItem(allDirectories.get(), nullptr, LoadResourceString(1428), IMAGE_HARDDISK);
    // No disk has been read yet; the arrow lets the user open the node, and that lists the disks.
    disks->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    allItem->setExpanded(true);
    shared->item->setExpanded(true);
    rebuilding = false;
}

void CSharedDirsTreeCtrl::DeleteChildren(CDirectoryItem* node)
{
    // Only the items of the node's own children: the fixed nodes hang below "All Shared Files" on screen but are
    // no children of it.
    for (const auto& child : node->children)
        delete child->item;
    // Each deleted item has taken the items below it along, so no item is left pointing at the
    // nodes freed here.
    node->DeleteChildren();
}

// Refills the shared branches from sharedFolders and the categories, and leaves the disk branch as
// it is. The selected node may be freed on the way, so a copy remembers it and is looked up by
// kind, path and category once the new nodes stand.
void CSharedDirsTreeCtrl::RebuildBranches()
{
    rebuilding = true;
    // The nodes the list may filter by are about to go.
    if (list)
        list->SetDirectoryFilter(nullptr, false);
    std::unique_ptr<CDirectoryItem> selected;
    if (CDirectoryItem* node = GetSelectedNode())
        selected = node->Clone();

    for (const auto& child : root->children)
    {
        CDirectoryItem* node = child.get();
        DeleteChildren(node);
        switch (node->kind)
        {
        case CDirectoryItem::SDI_INCOMING:
        {
            categoryIncoming.clear();
            bool anyInaccessible = false;
            if (CPreferenceStore::GetCategoryCount() > 1)
            {
                const QString main = WithoutTrailingSlash(CPreferenceStore::GetFolderPath(OV_INCOMINGDIR));
                for (size_t i = 0; i < CPreferenceStore::GetCategoryCount(); ++i)
                {
                    const QString folder = WithoutTrailingSlash(CPreferenceStore::GetCategory(i)->incomingPath);
                    // With "/in" as the main folder and categories at "/in", "/v" and "/v", one
                    // node is made, for "/v". Reload later compares the categories with the
                    // folders gathered here.
                    if (folder.isEmpty() || folder == main || categoryIncoming.contains(folder))
                        continue;
                    categoryIncoming.append(folder);
                    const bool accessible = IsAccessible(folder);
                    CDirectoryItem* category =
                        node->AddChild(std::make_unique<CDirectoryItem>(folder, CDirectoryItem::SDI_CATINCOMING));
                    MakeItem(category, node->item, GetFolderDisplayName(folder, true, accessible), IMAGE_FOLDER);
                    if (!accessible)
                    {
                        SetOverlay(category, OVERLAY_NOACCESS);
                        anyInaccessible = true;
                    }
                }
                node->item->sortChildren(0, Qt::AscendingOrder);
            }
            SetOverlay(node, anyInaccessible ? OVERLAY_NOACCESS : 0);
            break;
        }
        case CDirectoryItem::SDI_TEMP:
            if (CPreferenceStore::GetCategoryCount() > 1)
                for (size_t i = 0; i < CPreferenceStore::GetCategoryCount(); ++i)
                {
                    // The category nodes here have the same kind and an empty path, so the index
                    // alone tells them apart when the selection is restored.
                    CDirectoryItem* category =
                        node->AddChild(std::make_unique<CDirectoryItem>(QString(), CDirectoryItem::SDI_TEMP, int(i)));
                    MakeItem(category, node->item, CPreferenceStore::GetCategory(i)->title, IMAGE_CATEGORY);
                }
            break;
        case CDirectoryItem::SDI_DIRECTORY:
        {
            bool anyInaccessible = false;
            AddSharedFolderNodes(node, 0, anyInaccessible, true);
            // One folder out of reach anywhere in the branch marks the branch node as well, so it
            // can be seen while the branch is closed.
            SetOverlay(node, anyInaccessible ? OVERLAY_NOACCESS : 0);
            break;
        }
        default:
            break;
        }
    }

    // A selected disk folder is found only in the second tree, since root holds no node of that
    // kind.
    QTreeWidgetItem* reselect = selected ? root->FindItem(*selected) : nullptr;
    if (!reselect && selected && allDirectories)
        reselect = allDirectories->FindItem(*selected);
    // If the selected node is gone, an item that Qt has made current in its place stays so; the
    // first node is taken only when there is no current item.
    if (reselect)
    {
        setCurrentItem(reselect);
        scrollToItem(reselect);
    }
    else if (!currentItem() && topLevelItemCount() > 0)
        setCurrentItem(topLevelItem(0));
    rebuilding = false;
    // The list was cut off from its node at the start and now gets a live one again.
    if (list)
        list->SetDirectoryFilter(GetSelectedNode(), false);
}

// Adds the shared folders that lie below the parent with no other shared folder in between, then
// does the same for each of them. With "/a", "/a/b" and "/a/b/c" shared, the branch node gets
// "/a", which gets "/a/b", which gets "/a/b/c". With only "/a" and "/a/x/y" shared, "/a/x/y"
// stands directly below "/a", and "/a/x" has no node.
void CSharedDirsTreeCtrl::AddSharedFolderNodes(CDirectoryItem* parent, int level, bool& anyInaccessible,
                                               bool checkAccess)
{
    const QString parentPath = parent->fullPath;
    // The branch node has an empty path, and its empty prefix rules out no folder by its place.
    const QString prefix = parentPath.isEmpty() ? QString() : WithSlash(parentPath);
    QStringList children;
    for (const QString& entry : sharedFolders)
    {
        if (entry.isEmpty() || entry == parentPath || (!prefix.isEmpty() && !entry.startsWith(prefix)))
            continue;
        // Under its nearest shared ancestor below this parent, or here when it has none.
        const bool placedDeeper = std::any_of(sharedFolders.begin(), sharedFolders.end(),
                                              [&](const QString& other)
                                              {
                                                  return other != entry && !other.isEmpty() &&
                                                         entry.startsWith(WithSlash(other)) &&
                                                         (prefix.isEmpty() || other.startsWith(prefix));
                                              });
        // A folder that is listed twice still gets one node.
        if (!placedDeeper && !children.contains(entry))
            children.append(entry);
    }
    for (const QString& entry : children)
    {
        // Below a folder out of reach the disk is not asked again: checkAccess is false there, and
        // the folders nested in it are marked as out of reach too.
        const bool accessible = checkAccess && IsAccessible(entry);
        CDirectoryItem* child = parent->AddChild(std::make_unique<CDirectoryItem>(entry, CDirectoryItem::SDI_NO));
        MakeItem(child, parent->item, GetFolderDisplayName(entry, level == 0, accessible), IMAGE_FOLDER);
        if (!accessible)
        {
            SetOverlay(child, OVERLAY_NOACCESS);
            anyInaccessible = true;
        }
        // Levels count from 0, and the nesting ends after MAX_SHARED_LEVELS of them; shared
        // folders nested deeper get no node.
        if (level + 1 < MAX_SHARED_LEVELS)
            AddSharedFolderNodes(child, level + 1, anyInaccessible, accessible);
    }
    if (parent->item)
        parent->item->sortChildren(0, Qt::AscendingOrder);
}

// "/srv/films" becomes "films  (/srv)" with the parent and "films" without it. The slash has to
// come off first, because QFileInfo gives an empty file name for a path that ends in one. The note
// on missing access is added only together with the parent, so nested folders show it by their
// mark alone.
QString CSharedDirsTreeCtrl::GetFolderDisplayName(const QString& path, bool withParent, bool accessible)
{
    const QString folder = WithoutTrailingSlash(path);
    // The root has no file name, so its path serves as its name.
    if (folder == QLatin1String("/"))
        return folder;
    const QFileInfo info(folder);
    QString name = info.fileName();
    if (withParent)
        name += QStringLiteral("  (") + info.path() + QLatin1Char(')');
    if (!accessible && withParent)
        name += QStringLiteral(" [") + LoadResourceString(210) + QLatin1Char(']');
    return name;
}

// Reads the folders below a disk node anew at each call and replaces the old nodes. Nodes of other
// kinds get their children from RebuildBranches and are left alone.
void CSharedDirsTreeCtrl::ExpandNode(CDirectoryItem* node)
{
    if (node->kind != CDirectoryItem::SDI_UNSHAREDDIRECTORY && node->kind != CDirectoryItem::SDI_FILESYSTEMPARENT)
        return;
    // The list must not keep a node that is about to be replaced.
    if (CDirectoryItem* selected = GetSelectedNode();
        selected && selected != node && selected->kind == CDirectoryItem::SDI_UNSHAREDDIRECTORY &&
        (node->kind == CDirectoryItem::SDI_FILESYSTEMPARENT || selected->fullPath.startsWith(WithSlash(node->fullPath))))
        setCurrentItem(node->item);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The old value is put back at the end, so a call made during a rebuild does not lower the
    // flag too early.
    const bool wasRebuilding = rebuilding;
    rebuilding = true;
    DeleteChildren(node);
    if (node->kind == CDirectoryItem::SDI_FILESYSTEMPARENT)
    {
        // The disks keep the order in which they are delivered; only subfolders are sorted.
        for (const QString& rootPath : GetFileSystemRoots())
            AddDiskFolderNode(node, rootPath, true);
    }
    else if (!node->fullPath.isEmpty())
    {
        for (const QString& name : Subfolders(node->fullPath))
            AddDiskFolderNode(node, name, false);
        node->item->sortChildren(0, Qt::AscendingOrder);
    }
    rebuilding = wasRebuilding;
    QApplication::restoreOverrideCursor();
}

// For a disk the name is its whole path, for a folder it is joined to the parent's path. The
// folder's own subfolders get no nodes yet; the disk is only asked whether there are any, to
// decide on the arrow.
void CSharedDirsTreeCtrl::AddDiskFolderNode(CDirectoryItem* parent, const QString& name, bool topLevel)
{
    const QString path = topLevel ? WithoutTrailingSlash(name) : ChildPath(parent->fullPath, name);
    CDirectoryItem* node = parent->AddChild(std::make_unique<CDirectoryItem>(path, CDirectoryItem::SDI_UNSHAREDDIRECTORY));
    QTreeWidgetItem* item = MakeItem(node, parent->item, topLevel ? path : name, topLevel ? IMAGE_HARDDISK : IMAGE_FOLDER);
    // This has to come before the SetOverlay call below, which takes the icon it shows from this
    // role.
    if (!topLevel)
        item->setData(0, BASE_ICON_ROLE, FolderIcon(false));
    QFont font = item->font(0);
    font.setBold(HasSharedSubdirectory(path, true) || IsShared(path));
    item->setFont(0, font);
    item->setChildIndicatorPolicy(HasSubdirectories(path) ? QTreeWidgetItem::ShowIndicator
                                                          : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    SetOverlay(node, IsShared(path) ? OVERLAY_SHARED : 0);
}

// Looks for this very folder: with "/a" shared, "/a/" is found, but "/a/b" is not, although it
// lies inside.
bool CSharedDirsTreeCtrl::IsShared(const QString& path) const
{
    return sharedFolders.contains(WithoutTrailingSlash(path));
}

// Excluding the folder itself matters for "/", whose prefix equals its path; an entry such as "/a"
// has no slash at the end and cannot start with "/a/". Files shared singly are asked about only
// when no folder was found and the index of shared files exists.
bool CSharedDirsTreeCtrl::HasSharedSubdirectory(const QString& path, bool alsoSingleFiles) const
{
    const QString prefix = WithSlash(path);
    for (const QString& entry : sharedFolders)
        if (entry.startsWith(prefix) && entry != WithoutTrailingSlash(path))
            return true;
    return alsoSingleFiles && theApp.sharedfiles && theApp.sharedfiles->HasSingleSharedFilesIn(prefix);
}

bool CSharedDirsTreeCtrl::HasSubdirectories(const QString& path)
{
    return path == QLatin1String("/") || !Subfolders(path).isEmpty();
}

// Touches only nodes that exist; a folder not listed yet gets its mark when AddDiskFolderNode
// makes it. A node without a path keeps its icon, but its children are still visited.
void CSharedDirsTreeCtrl::UpdateSharedOverlay(CDirectoryItem* node, bool recursive)
{
    if (node->item && !node->fullPath.isEmpty())
        SetOverlay(node, IsShared(node->fullPath) ? OVERLAY_SHARED : 0);
    if (recursive)
        for (const auto& child : node->children)
            UpdateSharedOverlay(child.get(), true);
}

// Null stands for the whole disk tree. Sharing one folder can change the bold mark of each folder
// above it, which is why ShareOrUnshare has the whole tree walked.
void CSharedDirsTreeCtrl::UpdateBoldMarks(CDirectoryItem* node)
{
    if (!node)
        node = allDirectories.get();
    if (!node)
        return;
    if (node->item && node->kind == CDirectoryItem::SDI_UNSHAREDDIRECTORY)
    {
        QFont font = node->item->font(0);
        font.setBold(IsShared(node->fullPath) || HasSharedSubdirectory(node->fullPath, true));
        node->item->setFont(0, font);
    }
    for (const auto& child : node->children)
        UpdateBoldMarks(child.get());
}

CDirectoryItem* CSharedDirsTreeCtrl::GetSelectedNode() const
{
    return NodeOf(currentItem());
}

// BuildStandardNodes makes "All Shared Files" before the other items, so it is top-level item 0.
void CSharedDirsTreeCtrl::SelectAllSharedFiles()
{
    if (topLevelItemCount() == 0)
        return;
    setCurrentItem(topLevelItem(0));
    scrollToItem(topLevelItem(0));
}

// Looks only at the first level of the branch: with "/a" and "/a/b" shared, "/a/b" stands below
// "/a" and gives false. An empty path selects the branch node itself. The fixed nodes must have
// been built before.
bool CSharedDirsTreeCtrl::SelectSharedFolder(const QString& path)
{
    CDirectoryItem* shared = nullptr;
    for (const auto& child : root->children)
        if (child->kind == CDirectoryItem::SDI_DIRECTORY)
            shared = child.get();
    if (!shared || !shared->item)
        return false;
    shared->item->setExpanded(true);
    if (path.isEmpty())
    {
        setCurrentItem(shared->item);
        return true;
    }
    for (const auto& child : shared->children)
        if (WithSlash(child->fullPath) == WithSlash(path))
        {
            setCurrentItem(child->item);
            scrollToItem(child->item);
            return true;
        }
    return false;
}

// Walks down from the disks, opening one level at a time and following the child whose path leads
// to the folder. For "/home/x" with the disks "/" and "/home", the second wins, as "/home/" has 6
// characters against 1. A folder the tree does not list, such as one reached through a link, ends
// the walk with false.
bool CSharedDirsTreeCtrl::SelectHardDiskFolder(const QString& path)
{
    const QString sought = WithSlash(path);
    CDirectoryItem* node = allDirectories.get();
    // Longest root first: the home folder or a volume, not "/", when the folder lies on one.
    while (node)
    {
        node->item->setExpanded(true);
        // An item that was open already sends no signal when it is opened, so a node still without
        // children is read directly.
        if (node->children.empty())
            ExpandNode(node);
        CDirectoryItem* next = nullptr;
        size_t longest = 0;
        for (const auto& child : node->children)
        {
            const QString childPath = WithSlash(child->fullPath);
            if (childPath == sought)
            {
                setCurrentItem(child->item);
                scrollToItem(child->item);
                return true;
            }
            if (sought.startsWith(childPath) && size_t(childPath.size()) > longest)
            {
                next = child.get();
                longest = size_t(childPath.size());
            }
        }
        node = next;
    }
    return false;
}

// A folder that may not be shared does not stop the walk, and its subfolders are tried all the
// same. One that is shared already is not added again. Only the list in memory changes;
// ShareOrUnshare passes it on to the settings.
void CSharedDirsTreeCtrl::AddSharedDirectory(const QString& path, bool withSubfolders)
{
    const QString folder = WithoutTrailingSlash(path);
    if (!IsShared(folder) && CPreferenceStore::IsShareableDirectory(WithSlash(folder)))
        sharedFolders.append(folder);
    if (withSubfolders)
        for (const QString& name : Subfolders(folder))
            AddSharedDirectory(ChildPath(folder, name), true);
}

// Works on the list without reading the disk, so folders that have since been deleted are removed
// as well. With "/a", "/a/b" and "/ab" shared, removing "/a" with its subfolders leaves "/ab".
void CSharedDirsTreeCtrl::RemoveSharedDirectory(const QString& path, bool withSubfolders)
{
    const QString folder = WithoutTrailingSlash(path);
    const QString prefix = WithSlash(folder);
    sharedFolders.removeIf([&](const QString& entry)
                           { return entry == folder || (withSubfolders && entry.startsWith(prefix)); });
}

// The list changes first, because the marks, the branches and the stored settings are all derived
// from it. RebuildBranches may free the given node, so neither the code after it nor a caller may
// use the node any more.
void CSharedDirsTreeCtrl::ShareOrUnshare(CDirectoryItem* node, bool share, bool withSubfolders)
{
    if (!node)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int kind = node->kind;
    const QString path = node->fullPath;
    // Unsharing "Shared Directories" empties the whole list, with or without subfolders; other
    // nodes remove their own folder.
    if (share)
        AddSharedDirectory(path, withSubfolders);
    else if (kind == CDirectoryItem::SDI_DIRECTORY)
        sharedFolders.clear();
    else
        RemoveSharedDirectory(path, withSubfolders);

    // A node of the shared branch may have a counterpart anywhere in the disk tree, so the marks
    // there are all renewed. For other nodes their own mark is enough, or those of their subtree.
    if (kind == CDirectoryItem::SDI_NO || kind == CDirectoryItem::SDI_DIRECTORY)
        UpdateSharedOverlay(allDirectories.get(), true);
    else
        UpdateSharedOverlay(node, withSubfolders);
    UpdateBoldMarks(nullptr);
    RebuildBranches();

    // Folders are handed over with the slash that CopySharedFolderList takes off again. The
    // settings get the list before the signal is sent, so a receiver that reads them finds the new
    // state.
    QStringList stored;
    for (const QString& folder : sharedFolders)
        stored.append(WithSlash(folder));
    CPreferenceStore::SetSharedDirectories(stored);
    Q_EMIT SharingChanged();
    CPreferenceStore::Save();
    QApplication::restoreOverrideCursor();
}

// Compares before it rebuilds, because a rebuild replaces the nodes of the shared branches and
// resets the list's filter. With force set, the comparisons are skipped.
void CSharedDirsTreeCtrl::Reload(bool force)
{
    bool changed = force;
    const QStringList& settings = CPreferenceStore::GetSharedDirectories();
    if (!changed)
    {
        changed = settings.size() != sharedFolders.size();
        // Order counts: the same folders in another order are a change too.
        for (qsizetype i = 0; !changed && i < settings.size(); ++i)
            changed = WithoutTrailingSlash(settings[i]) != sharedFolders[i];
    }
    if (!changed)
    {
        const QString main = WithoutTrailingSlash(CPreferenceStore::GetFolderPath(OV_INCOMINGDIR));
        // Gathers the distinct category folders other than the main one. A new folder is noticed
        // in the loop, a dropped one by the count: if "/v" and "/w" have nodes and the several
        // categories now name only "/v", 1 against 2 calls for a rebuild.
        std::set<QString> seen;
        for (size_t i = 0; i < CPreferenceStore::GetCategoryCount() && !changed; ++i)
        {
            const QString folder = WithoutTrailingSlash(CPreferenceStore::GetCategory(i)->incomingPath);
            if (!folder.isEmpty() && folder != main && seen.insert(folder).second && !categoryIncoming.contains(folder))
                changed = true;
        }
        changed = changed || (CPreferenceStore::GetCategoryCount() > 1 && seen.size() != size_t(categoryIncoming.size()));
    }
    if (!changed)
        return;
    CopySharedFolderList();
    RebuildBranches();
}

// Texts and icons are put in when the menus are made, so a change of either needs another call.
// The priority menu is made first, since the files menu takes it in as a submenu.
void CSharedDirsTreeCtrl::CreateMenus()
{
    delete filesMenu;
    delete folderMenu;
    delete priorityMenu;
    priorityMenu = new QMenu(this);
    for (const auto& [command, text] : std::initializer_list<std::pair<int, int>>{
             {CSharedFilesCtrl::MP_PRIOVERYLOW, 290}, {CSharedFilesCtrl::MP_PRIOLOW, 227},
             {CSharedFilesCtrl::MP_PRIONORMAL, 228}, {CSharedFilesCtrl::MP_PRIOHIGH, 229},
             {CSharedFilesCtrl::MP_PRIOVERYHIGH, 291}, {CSharedFilesCtrl::MP_PRIOAUTO, 691}})
    {
        QAction* action = priorityMenu->addAction(LoadResourceString(uint32_t(text)));
        // contextMenuEvent compares this number with the one from GetPriorityCommand to decide
        // which entry is ticked.
        action->setData(command);
        action->setCheckable(true);
    }
    filesMenu = new CTitleMenu(this);
    filesMenu->AddMenuTitle(LoadResourceString(289), true);
    filesMenu->AppendMenu(CTitleMenu::MF_STRING, CSharedFilesCtrl::MP_OPENFOLDER, LoadResourceString(1171),
                          QStringLiteral("OPENFOLDER"));
    filesMenu->AppendMenu(CTitleMenu::MF_STRING, CSharedFilesCtrl::MP_DELETE, LoadResourceString(1173),
                          QStringLiteral("DELETE"));
    filesMenu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    filesMenu->AppendSubMenu(priorityMenu,
                             LoadResourceString(231) + QStringLiteral(" (") + LoadResourceString(559) +
                                 QLatin1Char(')'),
                             QStringLiteral("FILEPRIORITY"));
    filesMenu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    filesMenu->AppendMenu(CTitleMenu::MF_STRING, CSharedFilesCtrl::MP_DETAIL, LoadResourceString(241),
                          QStringLiteral("FILEINFO"));
    filesMenu->AppendMenu(CTitleMenu::MF_STRING, CSharedFilesCtrl::MP_CMT, LoadResourceString(712),
                          QStringLiteral("FILECOMMENTS"));
    // Only one of the two link commands is in the menu. contextMenuEvent still names both, since
    // its helper passes over a command that is not found.
    if (thePrefs.GetBool(EPref::ShowCopyEd2kLinkCmd))
        filesMenu->AppendMenu(CTitleMenu::MF_STRING, CSharedFilesCtrl::MP_GETED2KLINK, LoadResourceString(239),
                              QStringLiteral("ED2KLINK"));
    else
        filesMenu->AppendMenu(CTitleMenu::MF_STRING, CSharedFilesCtrl::MP_SHOWED2KLINK, LoadResourceString(132),
                              QStringLiteral("ED2KLINK"));
    filesMenu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    filesMenu->AppendMenu(CTitleMenu::MF_STRING, MP_UNSHAREDIR, LoadResourceString(1425));
    filesMenu->AppendMenu(CTitleMenu::MF_STRING, MP_UNSHAREDIRSUB, LoadResourceString(1426));

    folderMenu = new CTitleMenu(this);
    folderMenu->AddMenuTitle(LoadResourceString(289), true);
    folderMenu->AppendMenu(CTitleMenu::MF_STRING, CSharedFilesCtrl::MP_OPENFOLDER, LoadResourceString(1171),
                           QStringLiteral("OPENFOLDER"));
    folderMenu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    folderMenu->AppendMenu(CTitleMenu::MF_STRING, MP_SHAREDIR, LoadResourceString(1423));
    folderMenu->AppendMenu(CTitleMenu::MF_STRING, MP_SHAREDIRSUB, LoadResourceString(1424));
    folderMenu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    folderMenu->AppendMenu(CTitleMenu::MF_STRING, MP_UNSHAREDIR, LoadResourceString(1425));
    folderMenu->AppendMenu(CTitleMenu::MF_STRING, MP_UNSHAREDIRSUB, LoadResourceString(1426));
}

// Acts on the current node, which a right press in mousePressEvent has already moved to the item
// under the pointer. Disk folders get folderMenu and the other nodes filesMenu, while "All
// Directories" has no menu.
void CSharedDirsTreeCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    CDirectoryItem* node = GetSelectedNode();
    if (!node || node->kind == CDirectoryItem::SDI_FILESYSTEMPARENT)
        return;
    const auto enable = [](CTitleMenu* menu, int command, bool on)
    {
        if (QAction* action = menu->FindCommand(command))
            action->setEnabled(on);
    };
    CTitleMenu* shown = nullptr;
    if (node->kind == CDirectoryItem::SDI_UNSHAREDDIRECTORY)
    {
        const bool shareable = CPreferenceStore::IsShareableDirectory(WithSlash(node->fullPath));
        const bool shared = IsShared(node->fullPath);
        enable(folderMenu, MP_SHAREDIR, !shared && shareable);
        // Stays available for a folder that is shared already, since its subfolders may not be.
        enable(folderMenu, MP_SHAREDIRSUB, HasSubdirectories(node->fullPath) && shareable);
        enable(folderMenu, MP_UNSHAREDIR, shared);
        // Single files do not count here, because unsharing removes only folders from the list.
        enable(folderMenu, MP_UNSHAREDIRSUB, shared || HasSharedSubdirectory(node->fullPath, false));
        shown = folderMenu;
    }
    else
    {
        const std::vector<CShareableFile*> files = list ? list->GetAllFiles() : std::vector<CShareableFile*>{};
        const bool any = !files.empty();
        // True for the fixed nodes and for a category's incoming folder. False for a shared
        // folder, and for a category below "Incomplete Files", whose index is 0 or more.
        const bool restricted = node->category == -1 && node->kind != CDirectoryItem::SDI_NO;
        const int priority = CSharedFilesCtrl::GetPriorityCommand(files);
        for (QAction* action : priorityMenu->actions())
            action->setChecked(action->data().toInt() == priority);
        priorityMenu->menuAction()->setEnabled(any);
        enable(filesMenu, CSharedFilesCtrl::MP_OPENFOLDER, true);
        enable(filesMenu, CSharedFilesCtrl::MP_DELETE,
               CSharedFilesCtrl::GetCompleteState(files) == 1 && !restricted);
        enable(filesMenu, CSharedFilesCtrl::MP_CMT, any && !restricted);
        enable(filesMenu, CSharedFilesCtrl::MP_DETAIL, any);
        enable(filesMenu, CSharedFilesCtrl::MP_GETED2KLINK, any);
        enable(filesMenu, CSharedFilesCtrl::MP_SHOWED2KLINK, any);
        const bool sharedFolderNode = node->kind == CDirectoryItem::SDI_NO && !node->fullPath.isEmpty();
        enable(filesMenu, MP_UNSHAREDIR, sharedFolderNode && IsShared(node->fullPath));
        // For "Shared Directories" one child is enough, since the command empties the whole list.
        enable(filesMenu, MP_UNSHAREDIRSUB,
               (node->kind == CDirectoryItem::SDI_DIRECTORY && !node->children.empty()) ||
                   (sharedFolderNode && (IsShared(node->fullPath) || HasSharedSubdirectory(node->fullPath, false))));
        shown = filesMenu;
    }
    // A menu asked for from the keyboard opens at the current item instead of at the pointer.
    const QPoint position = event->reason() == QContextMenuEvent::Mouse
                                ? event->globalPos()
                                : viewport()->mapToGlobal(visualItemRect(currentItem()).topLeft());
    if (const int command = shown->TrackPopupMenu(position); command != 0)
        OnCommand(command);
}

bool CSharedDirsTreeCtrl::OnCommand(int command)
{
    CDirectoryItem* node = GetSelectedNode();
    if (!node)
        return true;
    switch (command)
    {
    case CSharedFilesCtrl::MP_OPENFOLDER:
        // The fixed nodes have no path of their own: "Incoming Files" opens the folder from the
        // settings and "Incomplete Files" the first temporary folder, while "All Shared Files" and
        // "Shared Directories" open nothing.
        if (!node->fullPath.isEmpty())
            OpenWithShell(node->fullPath, QStringLiteral("open"));
        else if (node->kind == CDirectoryItem::SDI_INCOMING)
            OpenWithShell(CPreferenceStore::GetFolderPath(OV_INCOMINGDIR), QStringLiteral("open"));
        else if (node->kind == CDirectoryItem::SDI_TEMP)
            OpenWithShell(CPreferenceStore::GetTempDirectory(0), QStringLiteral("open"));
        return true;
    case MP_SHAREDIR:
    case MP_SHAREDIRSUB:
    case MP_UNSHAREDIR:
    case MP_UNSHAREDIRSUB:
        ShareOrUnshare(node, command == MP_SHAREDIR || command == MP_SHAREDIRSUB,
                       command == MP_SHAREDIRSUB || command == MP_UNSHAREDIRSUB);
        return true;
    // Other commands are meant for files and run on all the files the list returns; with none
    // there, nothing happens.
    default:
        if (list)
        {
            const std::vector<CShareableFile*> files = list->GetAllFiles();
            if (!files.empty())
                list->RunFileCommand(command, files);
        }
        return true;
    }
}

void CSharedDirsTreeCtrl::mousePressEvent(QMouseEvent* event)
{
    pressedNode = nullptr;
    if (event->button() == Qt::RightButton)
    {
        // The current item moves here because the base class does not see this press, and the
        // context menu works on the current node.
        if (QTreeWidgetItem* item = itemAt(event->position().toPoint()))
            setCurrentItem(item);
        return;
    }
    QTreeWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
    {
        CDirectoryItem* node = NodeOf(itemAt(event->position().toPoint()));
        // Only a disk folder that is not shared yet can start a drag, since the one thing a drag
        // does is share.
        if (node && node->kind == CDirectoryItem::SDI_UNSHAREDDIRECTORY && !IsShared(node->fullPath))
        {
            pressedNode = node;
            dragStart = event->position().toPoint();
        }
    }
}

void CSharedDirsTreeCtrl::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    // Until the pointer has gone the platform's drag distance, its moves are treated as ordinary
    // ones, so a slightly unsteady click shares nothing.
    if (!dragNode && pressedNode && (event->buttons() & Qt::LeftButton) &&
        (point - dragStart).manhattanLength() >= QApplication::startDragDistance())
    {
        // A copy is carried, as the node itself may be replaced while the drag lasts; EndDrag
        // finds the live node by it.
        dragNode = pressedNode->Clone();
        // The viewport holds the pointer: the positions stay those of the items.
        viewport()->grabMouse();
    }
    if (!dragNode)
    {
        QTreeWidget::mouseMoveEvent(event);
        return;
    }
    CDirectoryItem* target = NodeOf(itemAt(point));
    // The target only decides whether the drop counts. Its path plays no part, because the dragged
    // folder is shared where it lies and is not moved.
    const bool droppable =
        target && (target->kind == CDirectoryItem::SDI_DIRECTORY || target->kind == CDirectoryItem::SDI_NO);
    setCursor(droppable ? Qt::ArrowCursor : Qt::ForbiddenCursor);
    for (QTreeWidgetItem* item : selectedItems())
        if (item != currentItem())
            item->setSelected(false);
}

// The press is forgotten in either case. Without a drag the release goes to the base class as the
// end of a normal click.
void CSharedDirsTreeCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    pressedNode = nullptr;
    if (!dragNode)
    {
        QTreeWidget::mouseReleaseEvent(event);
        return;
    }
    CDirectoryItem* target = NodeOf(itemAt(event->position().toPoint()));
    EndDrag(target && (target->kind == CDirectoryItem::SDI_DIRECTORY || target->kind == CDirectoryItem::SDI_NO));
}

// The drag state is taken over and emptied before anything else, so events that arrive while the
// folder is being shared find no drag. The mouse and the cursor are given back even when the drop
// does not count.
void CSharedDirsTreeCtrl::EndDrag(bool share)
{
    std::unique_ptr<CDirectoryItem> dragged = std::move(dragNode);
    viewport()->releaseMouse();
    unsetCursor();
    if (!share || !dragged)
        return;
    // The live node is preferred, because its item can show the new mark. If it is gone, the copy
    // still carries the path, which is enough to share the folder.
    QTreeWidgetItem* item = allDirectories ? allDirectories->FindItem(*dragged) : nullptr;
    ShareOrUnshare(item ? NodeOf(item) : dragged.get(), true, false);
}
