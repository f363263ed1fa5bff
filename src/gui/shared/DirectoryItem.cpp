/*
 * Searches a node and then its children depth first for the matching tree item.
 */
#include "gui/shared/DirectoryItem.h"

QTreeWidgetItem* CDirectoryItem::FindItem(const CDirectoryItem& sought) const
{
    if (Equals(sought))
        return item;
    for (const auto& child : children)
        if (QTreeWidgetItem* found = child->FindItem(sought))
            return found;
    return nullptr;
}
