#pragma once

class CVrixListCtrl;

// What a list offers a detail sheet opened on one of its rows: the object of the next or previous row, the list's
// selection following. Null at either end, in a list of fewer than two rows, or without a selection.
class CListCtrlItemWalk
{
public:
    explicit CListCtrlItemWalk(CVrixListCtrl* list) : listCtrl(list) {}
    virtual ~CListCtrlItemWalk() = default;

    virtual void* StepToNextRow();
    virtual void* StepToPreviousRow();

    CVrixListCtrl* GetListCtrl() const { return listCtrl; }

private:
    void* StepBy(int direction);

    CVrixListCtrl* listCtrl = nullptr;
};
