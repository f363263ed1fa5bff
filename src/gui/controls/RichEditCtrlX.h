#pragma once

#include <QTextBrowser>

class QMenu;

// A read-mostly formatted text for dialogs: Ctrl+A and Ctrl+C, a menu of the edit commands that apply, and links
// that open when clicked.
class CRichEditCtrlX final : public QTextBrowser
{
public:
    enum : int
    {
        MP_UNDO = 10334,
        MP_CUT = 10335,
        MP_COPYSELECTED = 10326,
        MP_PASTE = 10336,
        MP_REMOVESELECTED = 10314,
        MP_SELECTALL = 10327,
    };

    explicit CRichEditCtrlX(QWidget* parent = nullptr);

    CRichEditCtrlX& operator<<(const QString& text);
    CRichEditCtrlX& operator<<(int value);
    CRichEditCtrlX& operator<<(unsigned value);

    // The menu as it would open now; the caller owns it.
    QMenu* CreateContextMenu();
    void OnCommand(int id);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// Shows a report taken out of a CRichEditStream.
void SetRichEditHTMLText(const QString& html, QTextEdit& view);
