/*
 * Keeps a sorted list of rows that stand for object pointers. Adds and removals are collected and
 * reach the model in one queued ApplyRowChanges, which calls countChanged when rows came or left.
 * SetUp has to come first, since the row index has no model until then.
 */
#include "gui/kad/KadListCtrl.h"

#include <QHeaderView>

#include <utility>

CKadListCtrl::CKadListCtrl(QWidget* parent) : CVrixListCtrl(parent)
{
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, &CKadListCtrl::SortByColumn);
}

void CKadListCtrl::SetUp(const QString& layout, const QString& skinPrefix)
{
    rowIndex.Watch(*GetListModel());
    SetLayoutName(layout);
    SetSkinKeyPrefix(skinPrefix);
    SetFindFlags(true, true);
    ApplySkinColors();
    LoadSettings();
    // Read only after LoadSettings, which brings the stored sort. A negative sort item falls back
    // to column 0.
    const int column = GetSortItem() < 0 ? 0 : GetSortItem();
    const bool ascending = IsSortAscending();
    SetSortArrow(column, ascending);
    GetListModel()->SortItems(column + (ascending ? 0 : DESCENDING));
}

void CKadListCtrl::SortByColumn(int column)
{
    // With column 2 sorted ascending, a click on it gives key 102, descending; the next click
    // gives 2 again.
    const bool ascending = !(GetSortItem() == column && IsSortAscending());
    const int key = column + (ascending ? 0 : DESCENDING);
    SetSortArrow(column, ascending);
    UpdateSortHistory(key, DESCENDING);
    GetListModel()->SortItems(key);
}

bool CKadListCtrl::AddObject(const void* object)
{
    if (rowIndex.Contains(object) || !waiting.insert(object).second)
        return false;
    waitingOrder.push_back(object);
    ScheduleRowChanges();
    return true;
}

void CKadListCtrl::RemoveObject(const void* object)
{
    // One that never got its row leaves before anyone saw it.
    if (waiting.erase(object))
        return;
    if (rowIndex.Remove(object))
    {
        rowsLeft = true;
        ScheduleRowChanges();
    }
}

void CKadListCtrl::ScheduleRowChanges()
{
    // One queued call serves all the changes made before it runs.
    if (std::exchange(changesScheduled, true))
        return;
    QMetaObject::invokeMethod(this, &CKadListCtrl::ApplyRowChanges, Qt::QueuedConnection);
}

void CKadListCtrl::ApplyRowChanges()
{
    changesScheduled = false;
    std::vector<const void*> objects;
    objects.reserve(waiting.size());
    // An object added, removed and added again stands here twice, but the set gives it up once, so
    // it gets one row.
    for (const void* object : waitingOrder)
        if (waiting.erase(object))
            objects.push_back(object);
    waitingOrder.clear();
    // The insertion's sort takes the detached rows out too; without one they go on their own.
    const bool added = rowIndex.Insert(objects) > 0;
    if (!added)
        GetListModel()->RemoveDetachedRows();
    const bool left = std::exchange(rowsLeft, false);
    if ((added || left) && countChanged)
        countChanged();
}

void CKadListCtrl::UpdateObject(const void* object)
{
    if (const int row = rowIndex.Find(object); row >= 0)
        GetListModel()->RowChanged(row);
}

bool CKadListCtrl::OnCommand(int)
{
    return true;
}
