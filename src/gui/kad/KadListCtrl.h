#pragma once

#include "gui/controls/VrixListCtrl.h"
#include "gui/kad/KadRowIndex.h"

#include <QString>

#include <functional>

// What the two Kad lists share: rows that point at engine objects and are found through their index, header
// clicks that sort (ascending first, descending when clicked again), the stored sort applied at set-up, and every
// routed command answered as handled.
class CKadListCtrl : public CVrixListCtrl
{
    Q_OBJECT

public:
    static constexpr int DESCENDING = 100;

    explicit CKadListCtrl(QWidget* parent = nullptr);

    // The caption of the window above the list is renewed after every add and remove.
    void SetCountChanged(std::function<void()> action) { countChanged = std::move(action); }
    int GetRowCount() const { return GetListModel()->GetRowCount(); }
    int FindObjectRow(const void* object) const { return rowIndex.Find(object); }

    // A header click on the column.
    void SortByColumn(int column);

protected:
    // Layout name, skin prefix, find, then the stored sort with its arrow.
    void SetUp(const QString& layout, const QString& skinPrefix);
    bool AddObject(const void* object);
    void RemoveObject(const void* object);
    void UpdateObject(const void* object);
    bool OnCommand(int commandId) override;

private:
    CKadRowIndex rowIndex;
    std::function<void()> countChanged;
};
