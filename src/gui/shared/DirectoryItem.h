#pragma once

#include <QString>

#include <memory>
#include <vector>

class QTreeWidgetItem;

// One node of the shared-folders tree: what the file list shows while it is selected. Children are owned.
class CDirectoryItem final
{
public:
    enum EKind : int
    {
        SDI_NO = 0,             // the invisible root, or a shared folder under "Shared Directories"
        SDI_ALL = 1,            // "All Shared Files"
        SDI_INCOMING = 2,       // "Incoming Files"
        SDI_TEMP = 3,           // "Incomplete Files", or one category below it
        SDI_DIRECTORY = 4,      // "Shared Directories"
        SDI_CATINCOMING = 5,    // a category's own incoming folder
        SDI_UNSHAREDDIRECTORY = 6, // a folder of the disks under "All Directories"
        SDI_FILESYSTEMPARENT = 7,  // "All Directories"
    };

    CDirectoryItem(const QString& path, int nodeKind, int nodeCategory = -1)
        : fullPath(path), kind(nodeKind), category(nodeCategory)
    {
    }
    CDirectoryItem(const CDirectoryItem&) = delete;
    CDirectoryItem& operator=(const CDirectoryItem&) = delete;

    // A childless copy without a tree item.
    std::unique_ptr<CDirectoryItem> Clone() const { return std::make_unique<CDirectoryItem>(fullPath, kind, category); }
    // The tree item of the first node of this subtree (this one included) of equal kind, path and category.
    QTreeWidgetItem* FindItem(const CDirectoryItem& sought) const;
    bool Equals(const CDirectoryItem& other) const
    {
        return kind == other.kind && category == other.category && fullPath == other.fullPath;
    }

    CDirectoryItem* AddChild(std::unique_ptr<CDirectoryItem> child)
    {
        children.push_back(std::move(child));
        return children.back().get();
    }
    void DeleteChildren() { children.clear(); }

    QString fullPath;
    QTreeWidgetItem* item = nullptr;
    int kind = SDI_NO;
    int category = -1;
    std::vector<std::unique_ptr<CDirectoryItem>> children;
};
