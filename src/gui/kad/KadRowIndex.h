#pragma once

#include "gui/controls/VrixListModel.h"

#include <QMetaObject>

#include <unordered_map>
#include <vector>

// Which row of a list shows which engine object: finding a row for an update or a removal takes no walk over the
// list. The row numbers are taken again from the model, in one pass, the first time they are asked for after the
// model moved its rows; rows come and go in batches, so that happens once a batch rather than once a row.
class CKadRowIndex final
{
public:
    CKadRowIndex() = default;
    ~CKadRowIndex() { Unwatch(); }
    CKadRowIndex(const CKadRowIndex&) = delete;
    CKadRowIndex& operator=(const CKadRowIndex&) = delete;

    // The model whose rows it follows.
    void Watch(CVrixListModel& watched)
    {
        Unwatch();
        model = &watched;
        const auto moved = [this] { stale = true; };
        connections = {
            QObject::connect(model, &QAbstractItemModel::rowsInserted, moved),
            QObject::connect(model, &QAbstractItemModel::rowsRemoved, moved),
            QObject::connect(model, &QAbstractItemModel::rowsMoved, moved),
            QObject::connect(model, &QAbstractItemModel::layoutChanged, moved),
            QObject::connect(model, &QAbstractItemModel::modelReset, moved),
        };
        stale = true;
    }
    // Rows for the objects that have none, in one insertion; how many were added.
    size_t Insert(const std::vector<const void*>& objects)
    {
        std::vector<CVrixListModel::ItemData> added;
        added.reserve(objects.size());
        for (const void* object : objects)
            if (rows.emplace(object, -1).second)
                added.push_back(const_cast<void*>(object));
        model->InsertRows(added);
        return added.size();
    }
    bool Contains(const void* object) const { return rows.contains(object); }
    // The object's row; -1 when it has none.
    int Find(const void* object) const
    {
        const auto found = rows.find(object);
        if (found == rows.end())
            return -1;
        if (stale)
            Renumber();
        return found->second;
    }
    // Detaches the object's row, which leaves with the model's next change of layout; false when it had none.
    bool Remove(const void* object)
    {
        const int row = Find(object);
        if (row < 0)
            return false;
        rows.erase(object);
        model->DetachRow(row);
        return true;
    }

private:
    void Renumber() const
    {
        for (int row = 0; row < model->GetRowCount(); ++row)
            if (const auto found = rows.find(model->GetItemParam(row)); found != rows.end())
                found->second = row;
        stale = false;
    }
    void Unwatch()
    {
        for (const QMetaObject::Connection& connection : connections)
            QObject::disconnect(connection);
        connections.clear();
    }

    CVrixListModel* model = nullptr;
    mutable std::unordered_map<const void*, int> rows;
    mutable bool stale = true;
    std::vector<QMetaObject::Connection> connections;
};
