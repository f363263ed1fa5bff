#include "gui/kad/KadListCtrl.h"

#include <QHeaderView>

CKadListCtrl::CKadListCtrl(QWidget* parent) : CVrixListCtrl(parent)
{
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, &CKadListCtrl::SortByColumn);
}

void CKadListCtrl::SetUp(const QString& layout, const QString& skinPrefix)
{
    SetLayoutName(layout);
    SetSkinKeyPrefix(skinPrefix);
    SetFindFlags(true, true);
    ApplySkinColors();
    LoadSettings();
    const int column = GetSortItem() < 0 ? 0 : GetSortItem();
    const bool ascending = IsSortAscending();
    SetSortArrow(column, ascending);
    GetListModel()->SortItems(column + (ascending ? 0 : DESCENDING));
}

void CKadListCtrl::SortByColumn(int column)
{
    const bool ascending = !(GetSortItem() == column && IsSortAscending());
    const int key = column + (ascending ? 0 : DESCENDING);
    SetSortArrow(column, ascending);
    UpdateSortHistory(key, DESCENDING);
    GetListModel()->SortItems(key);
}

bool CKadListCtrl::AddObject(const void* object)
{
    if (!rowIndex.Insert(*GetListModel(), object))
        return false;
    if (countChanged)
        countChanged();
    return true;
}

void CKadListCtrl::RemoveObject(const void* object)
{
    if (rowIndex.Remove(*GetListModel(), object) && countChanged)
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
