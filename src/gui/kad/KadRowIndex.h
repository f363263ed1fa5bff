#pragma once

#include "gui/controls/VrixListModel.h"

#include <QPersistentModelIndex>

#include <unordered_map>

// Which row of a list shows which engine object, kept current by the model as rows move: finding a row for an
// update or a removal takes no walk over the list.
class CKadRowIndex final
{
public:
    // Adds a row for the object unless it has one; false when it has one already.
    bool Insert(CVrixListModel& model, const void* object)
    {
        if (rows.contains(object))
            return false;
        const int row = model.InsertRow(model.GetRowCount(), const_cast<void*>(object));
        rows.emplace(object, QPersistentModelIndex(model.index(row, 0)));
        return true;
    }
    // The object's row; -1 when it has none.
    int Find(const void* object) const
    {
        const auto found = rows.find(object);
        return found == rows.end() || !found->second.isValid() ? -1 : found->second.row();
    }
    // Removes the object's row; false when it had none.
    bool Remove(CVrixListModel& model, const void* object)
    {
        const auto found = rows.find(object);
        if (found == rows.end())
            return false;
        const int row = found->second.isValid() ? found->second.row() : -1;
        rows.erase(found);
        if (row >= 0)
            model.RemoveRow(row);
        return true;
    }
    size_t GetCount() const { return rows.size(); }

private:
    std::unordered_map<const void*, QPersistentModelIndex> rows;
};
