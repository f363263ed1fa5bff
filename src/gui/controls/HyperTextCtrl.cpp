#include "gui/controls/HyperTextCtrl.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCursor>

CHyperTextCtrl::CHyperTextCtrl(uint32_t styleBits, QWidget* parent) : QTextBrowser(parent), styles(styleBits)
{
    setOpenLinks(false);
    setLineWrapMode((styles & HTC_WORDWRAP) ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    const Qt::ScrollBarPolicy bars = (styles & HTC_AUTO_SCROLL_BARS) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    setVerticalScrollBarPolicy(bars);
    setHorizontalScrollBarPolicy(bars);
}

void CHyperTextCtrl::SetHyperText(const QString& text)
{
    hyperText.SetText(text);
    Layout();
}

void CHyperTextCtrl::AppendText(const QString& text)
{
    hyperText.AppendText(text);
    Layout();
}

void CHyperTextCtrl::AppendHyperLink(const QString& display, const QString& tooltip, const QString& target,
                                     const QString& directory)
{
    if (hyperText.AppendHyperLink(display, tooltip, target, directory))
        Layout();
}

// The document is made again from the text and its links: plain runs as text, link runs as anchors whose
// address is the link's target.
void CHyperTextCtrl::Layout()
{
    document()->clear();
    QTextCursor cursor(document());
    const QString& text = hyperText.GetText();
    QTextCharFormat plain;
    QTextCharFormat link;
    link.setForeground(QColor(0, 0, 255));
    link.setFontUnderline((styles & HTC_UNDERLINE_LINKS) != 0);
    link.setAnchor(true);
    qsizetype done = 0;
    for (const CHyperText::SLink& each : hyperText.GetLinks())
    {
        if (each.start < done)
            continue;
        cursor.insertText(text.mid(done, each.start - done), plain);
        link.setAnchorHref(each.target);
        link.setToolTip((styles & HTC_ENABLE_TOOLTIPS) ? each.tooltip : QString());
        cursor.insertText(text.mid(each.start, each.length), link);
        done = each.start + each.length;
    }
    cursor.insertText(text.mid(done), plain);
    // With the vertical bar shown the view keeps to the last lines.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void CHyperTextCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        if (const QString target = anchorAt(event->position().toPoint()); !target.isEmpty())
        {
            CTextLinks::Open(target);
            event->accept();
            return;
        }
    QTextBrowser::mousePressEvent(event);
}
