#pragma once

#include <QStringList>
#include <QTreeWidget>

// The folder tree of the folders preferences: the disks and, read when opened, their subfolders, each with a check
// box that is ticked while the folder is in the tree's list of shared folders. Folders holding shared folders
// further down are bold. A tick with Ctrl held applies to every subfolder too. The configuration folder and the
// temporary folders never enter the list.
class CDirectoryTreeCtrl final : public QTreeWidget
{
    Q_OBJECT

public:
    static constexpr int MP_SHAREDFOLDERS_FIRST = 46901;
    static constexpr int MP_SHAREDFOLDER_REMEMBERED = 46900;

    explicit CDirectoryTreeCtrl(QWidget* parent = nullptr);

    // From the settings, leaving out network shares ("//..."), which the page keeps itself; rebuilds the tree.
    void SetSharedDirectories();
    // Appends the list to the settings' shared folders.
    void GetSharedDirectories(QStringList& target) const;
    const QStringList& GetSharedList() const { return shared; }
    void Init();

    QString GetFullPath(const QTreeWidgetItem* item) const;
    bool IsShared(const QString& path) const;
    bool HasSharedSubdirectory(const QString& path) const;
    static bool HasSubdirectories(const QString& path);
    void AddShare(const QString& path);
    void DelShare(const QString& path);
    // The tick of the item changed: the list and the bold marks of its ancestors follow.
    void CheckChanged(QTreeWidgetItem* item, bool ticked);
    void SetCheckRecursive(QTreeWidgetItem* item, bool ticked);
    // A click or Space on the item's box, with subfolders when Ctrl is held.
    void OnCheckClicked(QTreeWidgetItem* item, bool withSubfolders);
    QTreeWidgetItem* FindItemByPath(const QString& path) const;
    // Reads the item's subfolders anew.
    void ExpandItem(QTreeWidgetItem* item);
    bool OnCommand(int command);

Q_SIGNALS:
    // The list of shared folders changed.
    void SharedListChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QTreeWidgetItem* AddChildItem(QTreeWidgetItem* parent, const QString& name);
    void SetTick(QTreeWidgetItem* item, bool ticked);

    QStringList shared;
    QString rememberedFolder;
    bool settingTicks = false;
};
