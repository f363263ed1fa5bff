#pragma once

#include "gui/shared/DirectoryItem.h"

#include <QStringList>
#include <QTreeWidget>

#include <memory>

class CSharedFilesCtrl;
class CTitleMenu;
class QMenu;

// The tree left of the shared-files list: its selection chooses what the list shows (all shared files, the
// incoming files, the downloads of all or one category, one shared folder, or any folder of the disks with its
// unshared files). Folders of the disks are read when their node opens; they are shared and unshared through the
// menu or by dragging one onto "Shared Directories". The tree keeps its own copy of the shared folders (without
// trailing '/') and writes it back to the settings after each change.
class CSharedDirsTreeCtrl final : public QTreeWidget
{
    Q_OBJECT

public:
    enum ECommand : int
    {
        MP_SHAREDIR = 10346,
        MP_SHAREDIRSUB = 10347,
        MP_UNSHAREDIR = 10348,
        MP_UNSHAREDIRSUB = 10349,
    };
    static constexpr int MAX_SHARED_LEVELS = 15;

    explicit CSharedDirsTreeCtrl(QWidget* parent = nullptr);
    ~CSharedDirsTreeCtrl() override;

    void Initialize(CSharedFilesCtrl* list);
    void Localize();
    void Reload(bool force);
    CDirectoryItem* GetSelectedNode() const;
    bool IsRebuilding() const { return rebuilding; }
    void SelectAllSharedFiles();
    bool SelectSharedFolder(const QString& path);
    bool SelectHardDiskFolder(const QString& path);
    void UpdateBoldMarks(CDirectoryItem* node);

    bool IsShared(const QString& path) const;
    bool HasSharedSubdirectory(const QString& path, bool alsoSingleFiles) const;
    static bool HasSubdirectories(const QString& path);
    static QString GetFolderDisplayName(const QString& path, bool withParent, bool accessible);

    void ShareOrUnshare(CDirectoryItem* node, bool share, bool withSubfolders);
    bool OnCommand(int command);
    const QStringList& GetSharedFolderCopy() const { return sharedFolders; }

    CDirectoryItem* GetRootNode() const { return root.get(); }
    CDirectoryItem* GetAllDirectoriesNode() const { return allDirectories.get(); }
    CDirectoryItem* NodeOf(QTreeWidgetItem* item) const;
    // Reads the node's subfolders anew, as opening it does.
    void ExpandNode(CDirectoryItem* node);

    // Dragging a folder of the disks onto "Shared Directories" shares it.
    bool IsDragging() const { return dragNode != nullptr; }

Q_SIGNALS:
    // The shared folders changed: the window rescans them.
    void SharingChanged();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void SetAllIcons();
    void BuildStandardNodes();
    void RebuildBranches();
    void CopySharedFolderList();
    void CreateMenus();
    QTreeWidgetItem* MakeItem(CDirectoryItem* node, QTreeWidgetItem* parent, const QString& text, int image);
    void AddSharedFolderNodes(CDirectoryItem* parent, int level, bool& anyInaccessible, bool checkAccess);
    void AddDiskFolderNode(CDirectoryItem* parent, const QString& name, bool topLevel);
    void DeleteChildren(CDirectoryItem* node);
    void UpdateSharedOverlay(CDirectoryItem* node, bool recursive);
    void SetOverlay(CDirectoryItem* node, int overlay);
    void AddSharedDirectory(const QString& path, bool withSubfolders);
    void RemoveSharedDirectory(const QString& path, bool withSubfolders);
    void EndDrag(bool share);
    QIcon FolderIcon(bool open) const;

    std::unique_ptr<CDirectoryItem> root;
    std::unique_ptr<CDirectoryItem> allDirectories;
    std::unique_ptr<CDirectoryItem> dragNode;
    QPoint dragStart;
    CDirectoryItem* pressedNode = nullptr;
    CSharedFilesCtrl* list = nullptr;
    QStringList sharedFolders;
    QStringList categoryIncoming;
    std::vector<QIcon> images;
    bool rebuilding = false;
    CTitleMenu* filesMenu = nullptr;
    CTitleMenu* folderMenu = nullptr;
    QMenu* priorityMenu = nullptr;
};
