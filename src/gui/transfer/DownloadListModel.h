#pragma once

#include "gui/controls/VrixListItemDelegate.h"
#include "gui/controls/VrixListModel.h"

class CDownloadListCtrl;

// The download list's rows as the view reads them: texts and order come from the list.
class CDownloadListModel final : public CVrixListModel
{
public:
    CDownloadListModel(CDownloadListCtrl& list, QObject* parent) : CVrixListModel(parent), list(list) {}

protected:
    int Compare(ItemData a, ItemData b, int key) const override;
    QString CellText(ItemData row, int column) const override;
    QVariant CellData(ItemData row, int column, int role) const override;

private:
    CDownloadListCtrl& list;
};

// Paints the download list's rows: bold and green while transferring, the category colour, the progress bars with
// their cached images and the tree lines between a file and its sources.
class CDownloadListDelegate final : public CVrixListItemDelegate
{
public:
    explicit CDownloadListDelegate(CDownloadListCtrl& list);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void PaintBar(QPainter* painter, const QRect& cell, struct CtrlItem_Struct& item) const;
    void PaintTreeLines(QPainter* painter, const QRect& cell, int row, const CtrlItem_Struct& item,
                        const QColor& colour) const;

    CDownloadListCtrl& list;
};
