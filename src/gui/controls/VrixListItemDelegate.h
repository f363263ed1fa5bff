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
    // One line in the painter's font and pen, centred upright, ending in an ellipsis where it is too wide. A list
    // repaints hundreds of cells a second, most with the text they had: each text is laid out once for its font
    // and width, and drawn from that layout afterwards.
    void DrawCellText(QPainter* painter, const QRect& cell, Qt::Alignment alignment, const QString& text) const;

private:
    struct SCellText
    {
        QString text;
        int width;
        QFont font;
        bool operator==(const SCellText&) const = default;
        friend size_t qHash(const SCellText& key, size_t seed = 0)
        {
            return qHashMulti(seed, key.text, key.width, key.font);
        }
    };
    static constexpr qsizetype MAX_LAID_OUT_TEXTS = 2000;

    CVrixListCtrl& list;
    mutable QHash<SCellText, QStaticText> laidOutTexts;
};
