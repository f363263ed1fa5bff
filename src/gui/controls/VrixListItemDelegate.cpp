/*
 * Draws the cells of a CVrixListCtrl with the colours that list derives from its skin. For a cell,
 * paint fills the background, picks the text colour, places the icon and text, and adds the focus
 * frame last. Laid-out texts are kept between paints in a cache that DrawCellText fills and
 * empties.
 */
#include "gui/controls/VrixListItemDelegate.h"
#include "gui/controls/VrixListCtrl.h"

#include <QColor>
#include <QFontMetrics>
#include <QPainter>

#include <cmath>

// The list becomes the delegate's parent and deletes it; setItemDelegate does not take ownership.
CVrixListItemDelegate::CVrixListItemDelegate(CVrixListCtrl& owner) : QStyledItemDelegate(&owner), list(owner) {}

// Leaves the pen changed, so the caller saves the painter first. Returns whether the list has the
// keyboard focus.
bool CVrixListItemDelegate::InitItemPainter(QPainter* painter, const QStyleOptionViewItem& option) const
{
    const CVrixListCtrl::SListColours& colours = list.GetColours();
    const bool active = list.hasFocus();
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(option.rect,
                      selected ? (active ? colours.selectedActive : colours.selectedInactive) : colours.background);
    painter->setPen(selected ? colours.selectedText : colours.text);
    return active;
}

void CVrixListItemDelegate::DrawFocusRect(QPainter* painter, const QRect& cell, bool listActive, bool rowSelected) const
{
    // A focused row gets the strong frame if the list is active and the row selected, the paler
    // one if only one holds, and none otherwise.
    if (!listActive && !rowSelected)
        return;
    const CVrixListCtrl::SListColours& colours = list.GetColours();
    painter->save();
    painter->setPen(listActive && rowSelected ? colours.focusFrameSelected : colours.focusFrame);
    painter->setBrush(Qt::NoBrush);
    // A one-pixel pen draws one pixel past the rectangle's size; without the cut a 100-pixel cell
    // would spill into the next.
    painter->drawRect(cell.adjusted(0, 0, -1, -1));
    painter->restore();
}

void CVrixListItemDelegate::DrawCellText(QPainter* painter, const QRect& cell, Qt::Alignment alignment,
                                         const QString& text) const
{
    if (text.isEmpty() || cell.width() <= 0)
        return;
    const QFont& font = painter->font();
    const QFontMetrics metrics = painter->fontMetrics();
    // Width and font decide where the text is cut, so both are part of the key. Alignment only
    // shifts the result and is not.
    const SCellText key{text, cell.width(), font};
    auto found = laidOutTexts.constFind(key);
    if (found == laidOutTexts.cend())
    {
        // At the limit the whole cache is dropped and refilled by later paints.
        if (laidOutTexts.size() >= MAX_LAID_OUT_TEXTS)
            laidOutTexts.clear();
        QStaticText laidOut(metrics.horizontalAdvance(text) > cell.width()
                                ? metrics.elidedText(text, Qt::ElideRight, cell.width())
                                : text);
        // Plain format shows markup in a cell's text literally.
        laidOut.setTextFormat(Qt::PlainText);
        laidOut.prepare(painter->transform(), font);
        found = laidOutTexts.insert(key, laidOut);
    }
    const int width = int(std::ceil(found->size().width()));
    int left = cell.left();
    // For a cell at 100, 80 wide, a 30-pixel text starts at 150 right-aligned and at 125 centred.
    if (alignment & Qt::AlignRight)
        left = cell.left() + cell.width() - width;
    else if (alignment & Qt::AlignHCenter)
        left = cell.left() + (cell.width() - width) / 2;
    painter->drawStaticText(QPoint(left, cell.top() + (cell.height() - metrics.height() + 1) / 2), *found);
}

void CVrixListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    const bool active = InitItemPainter(painter, option);
    // A row's own text colour (a state the list tells by colour) gives way only to the selection's.
    if (const QVariant colour = index.data(Qt::ForegroundRole);
        colour.canConvert<QColor>() && !(option.state & QStyle::State_Selected))
        painter->setPen(colour.value<QColor>());
    QRect text = option.rect;
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    if (index.column() == 0 && !icon.isNull())
    {
        // In a cell starting at 0 the icon covers 2 to 17, and the text starts at 20 after its
        // padding.
        const QRect iconRect(text.left() + 2, text.top() + (text.height() - 16) / 2, 16, 16);
        icon.paint(painter, iconRect);
        text.setLeft(iconRect.right() + 1);
    }
    const int padding = index.column() == 0 ? 2 : 6;
    text.adjust(padding, 0, -padding, 0);
    const Qt::Alignment alignment = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt()) & Qt::AlignHorizontal_Mask;
    // Must precede DrawCellText, which measures with the painter's font.
    painter->setFont(option.font);
    DrawCellText(painter, text, alignment, index.data().toString());
    painter->restore();
    // The frame runs round the whole row: each cell draws its part of it.
    if (option.state & QStyle::State_HasFocus)
        DrawFocusRect(painter, option.rect, active, option.state & QStyle::State_Selected);
}

QSize CVrixListItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // A font height of 16 without leading gives 17, raised to 18; a height of 20 gives 21.
    size.setHeight(std::max(18, option.fontMetrics.height() + option.fontMetrics.leading() + 1));
    return size;
}
