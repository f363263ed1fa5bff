#pragma once

#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>

#include <utility>

class CVrixListCtrl;

// Draws the rows of a report list in the list's skin colours: the selection fill of an active or inactive list, the
// focus frame, the small icon and single-line texts that end in an ellipsis. Lists that draw their own cells
// derive from it and start each cell with InitItemPainter.
class CVrixListItemDelegate : public QStyledItemDelegate
{
public:
    explicit CVrixListItemDelegate(CVrixListCtrl& list);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // One line of the list's font with its leading, never lower than the 16-pixel icons need.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    // Fills the cell as its row's state says and sets the pen to the text colour; returns whether the list is
    // active (focused, or showing its selection always).
    bool InitItemPainter(QPainter* painter, const QStyleOptionViewItem& option) const;
    void DrawFocusRect(QPainter* painter, const QRect& cell, bool listActive, bool rowSelected) const;
    // One line of text in the painter's pen, ending in an ellipsis where it is too wide, centred upright. A list
    // draws the same texts again at every change of its rows, so each text is laid out once and kept.
    void DrawCellText(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                      Qt::Alignment alignment, const QString& text) const;

private:
    // Enough for the cells of a few screens.
    static constexpr qsizetype LAID_OUT_TEXTS = 4096;

    CVrixListCtrl& list;
    mutable QHash<std::pair<QString, int>, QStaticText> laidOutTexts;
    mutable QFont laidOutFont;
};
