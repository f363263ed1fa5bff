#pragma once

#include "gui/controls/VrixListCtrl.h"
#include "gui/kad/KadRowIndex.h"

#include <QString>

#include <functional>
#include <unordered_set>
#include <vector>

// What the two Kad lists share: rows that point at engine objects and are found through their index, header
// clicks that sort (ascending first, descending when clicked again), the stored sort applied at set-up, and every
// routed command answered as handled. Rows come and leave with the next pass of the event loop, all together: a
// routing table loading thousands of contacts costs one insertion and one sort, not a search and a signal each.
class CKadListCtrl : public CVrixListCtrl
{
    Q_OBJECT

public:
    static constexpr int DESCENDING = 100;

    explicit CKadListCtrl(QWidget* parent = nullptr);

    // The caption of the window above the list is renewed after every change of the rows.
    void SetCountChanged(std::function<void()> action) { countChanged = std::move(action); }
    int GetRowCount() const { return GetListModel()->GetRowCount(); }
    int FindObjectRow(const void* object) const { return rowIndex.Find(object); }

    // A header click on the column.
    void SortByColumn(int column);

protected:
    // Layout name, skin prefix, find, then the stored sort with its arrow.
    void SetUp(const QString& layout, const QString& skinPrefix);
    // False when the object has a row or waits for one already.
    bool AddObject(const void* object);
    void RemoveObject(const void* object);
    void UpdateObject(const void* object);
    bool OnCommand(int commandId) override;

private:
    // Rows come and leave once the event loop next runs, all of them in one change of the model.
    void ScheduleRowChanges();
    void ApplyRowChanges();

    CKadRowIndex rowIndex;
    // The objects added since the last insertion, in their order; one taken out again is no longer in the set.
    std::vector<const void*> waitingOrder;
    std::unordered_set<const void*> waiting;
    bool rowsLeft = false;
    bool changesScheduled = false;
    std::function<void()> countChanged;
};
