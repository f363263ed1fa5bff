#include "gui/controls/ListCtrlItemWalk.h"
#include "gui/controls/VrixListCtrl.h"

#include <QItemSelectionModel>

void* CListCtrlItemWalk::StepToNextRow()
{
    return StepBy(1);
}

void* CListCtrlItemWalk::StepToPreviousRow()
{
    return StepBy(-1);
}

void* CListCtrlItemWalk::StepBy(int direction)
{
    if (!listCtrl || listCtrl->GetListModel()->GetRowCount() < 2 || !listCtrl->selectionModel())
        return nullptr;
    const QModelIndexList selected = listCtrl->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return nullptr;
    int first = selected.front().row();
    for (const QModelIndex& index : selected)
        first = std::min(first, index.row());
    const int target = first + direction;
    if (target < 0 || target >= listCtrl->GetListModel()->GetRowCount())
        return nullptr;
    listCtrl->SelectSingleRow(target);
    return listCtrl->GetItemParam(target);
}
