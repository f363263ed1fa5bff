/*
 * Extends a QTextBrowser with stream-style insertion at the caret, a context menu of its own and
 * links that open on a left press. Each menu action carries a command id as its data, and the
 * chosen id goes to OnCommand, which runs the matching edit. Which commands appear depends on
 * whether the view is read-only when the menu is built; the selection, clipboard and document
 * decide which of them are enabled.
 */
#include "gui/controls/RichEditCtrlX.h"

#include "core/text/Localisation.h"
#include "core/text/Printf.h"
#include "gui/controls/TextLinks.h"

#include <QContextMenuEvent>
#include <QMenu>

namespace
{
constexpr uint32_t STR_UNDO = 877;
constexpr uint32_t STR_CUT = 1047;
constexpr uint32_t STR_COPY = 926;
constexpr uint32_t STR_PASTE = 1061;
constexpr uint32_t STR_DELETE = 1162;
constexpr uint32_t STR_SELECT_ALL = 927;
} // namespace

CRichEditCtrlX::CRichEditCtrlX(QWidget* parent) : QTextBrowser(parent)
{
    // Otherwise QTextBrowser would follow a clicked link itself and replace the shown text;
    // mousePressEvent handles links instead.
    setOpenLinks(false);
}

CRichEditCtrlX& CRichEditCtrlX::operator<<(const QString& text)
{
    // textCursor() returns a copy, so it is set back after the insertion to leave the caret behind
    // the new text, where the next << goes on. A selection is replaced.
    QTextCursor cursor = textCursor();
    cursor.insertText(text);
    setTextCursor(cursor);
    return *this;
}

CRichEditCtrlX& CRichEditCtrlX::operator<<(int value)
{
    return *this << FormatPrintf("%d", value);
}

CRichEditCtrlX& CRichEditCtrlX::operator<<(unsigned value)
{
    return *this << FormatPrintf("%u", value);
}

QMenu* CRichEditCtrlX::CreateContextMenu()
{
    auto* menu = new QMenu(this);
    const bool editable = !isReadOnly();
    const bool selected = textCursor().hasSelection();
    const auto add = [&](uint32_t text, int id, bool enabled)
    {
        QAction* action = menu->addAction(LoadResourceString(text));
        action->setData(id);
        action->setEnabled(enabled);
    };
    if (editable)
    {
        add(STR_UNDO, MP_UNDO, document()->isUndoAvailable());
        menu->addSeparator();
        add(STR_CUT, MP_CUT, selected);
    }
    add(STR_COPY, MP_COPYSELECTED, selected);
    if (editable)
    {
        add(STR_PASTE, MP_PASTE, canPaste());
        add(STR_DELETE, MP_REMOVESELECTED, selected);
    }
    menu->addSeparator();
    add(STR_SELECT_ALL, MP_SELECTALL, !document()->isEmpty());
    return menu;
}

void CRichEditCtrlX::OnCommand(int id)
{
    switch (id)
    {
    case MP_UNDO:
        undo();
        break;
    case MP_CUT:
        cut();
        break;
    case MP_COPYSELECTED:
        copy();
        break;
    case MP_PASTE:
        paste();
        break;
    case MP_REMOVESELECTED:
        textCursor().removeSelectedText();
        break;
    case MP_SELECTALL:
        selectAll();
        break;
    default:
        break;
    }
}

void CRichEditCtrlX::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() == QContextMenuEvent::Mouse &&
        !viewport()->rect().contains(viewport()->mapFrom(this, event->pos())))
    {
        QTextBrowser::contextMenuEvent(event);
        return;
    }
    // The widget is the menu's parent, but the menu is deleted here on return, so that menus don't
    // pile up until the widget goes.
    std::unique_ptr<QMenu> menu(CreateContextMenu());
    const QPoint at = event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(QPoint(16, 32)) : event->globalPos();
    if (const QAction* chosen = menu->exec(at); chosen && chosen->data().isValid())
        OnCommand(chosen->data().toInt());
}

void CRichEditCtrlX::mousePressEvent(QMouseEvent* event)
{
    // The press is kept from the base class only if a link was opened; otherwise it places the
    // caret or starts a selection as usual.
    if (event->button() == Qt::LeftButton)
        if (const QString target = anchorAt(event->position().toPoint()); !target.isEmpty() && CTextLinks::Open(target))
        {
            event->accept();
            return;
        }
    QTextBrowser::mousePressEvent(event);
}

void SetRichEditHTMLText(const QString& html, QTextEdit& view)
{
    view.setHtml(html);
}
