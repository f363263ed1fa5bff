/*
 * Places a button inside a line edit and gives buttons a shared folder icon. AttachBuddyButton
 * reserves room in the text margins, then leaves the position to an event filter that follows the
 * edit.
 */
#include "gui/controls/BuddyButton.h"

#include "app/OvrixApp.h"

#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

namespace
{
// Keeps the button in the strip the edit's text leaves free at its right end.
class CBuddyPlacement final : public QObject
{
public:
    // Being a child of the edit, this object is deleted with it and needs no other owner.
    CBuddyPlacement(QLineEdit* owner, QPushButton* buddy) : QObject(owner), edit(owner), button(buddy)
    {
        edit->installEventFilter(this);
        Place();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == edit && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
            Place();
        // False lets the edit handle the event as usual.
        return false;
    }

private:
    void Place()
    {
        const QRect frame = edit->rect();
        const int inset = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
        const int width = button->width();
        // QRect::right() is the last column inside, hence the + 1. For an edit 200 wide, inset 2
        // and button width 20, the button starts at 178 and ends at 197, leaving two columns for
        // the frame.
        button->setGeometry(frame.right() - inset - width + 1, frame.top() + inset, width,
                            frame.height() - 2 * inset);
    }

    QLineEdit* edit;
    QPushButton* button;
};
} // namespace

void AttachBuddyButton(QPushButton* button, QLineEdit* edit)
{
    if (!button || !edit)
        return;
    button->setFlat(false);
    const int width = button->width();
    button->setParent(edit);
    button->resize(width, button->height());
    button->setCursor(Qt::ArrowCursor);
    const QMargins margins = edit->textMargins();
    // The margin grows by the button's width at each call, so attach a button only once per edit.
    edit->setTextMargins(margins.left(), margins.top(), margins.right() + width, margins.bottom());
    new CBuddyPlacement(edit, button);
    // setParent hides a widget, so the button has to be shown again.
    button->show();
}

bool SetBrowseFolderIcon(QIcon& holder, QPushButton* button)
{
    if (!button)
        return false;
    // A filled holder is reused, so later buttons with the same holder load nothing.
    if (holder.isNull())
        holder = theOvrixApp.LoadSkinnedIcon(QStringLiteral("BrowseFolderSmall"), 16, 16);
    // Without a skin picture the style's own folder icon stands in for the built-in one.
    if (holder.isNull())
        holder = button->style()->standardIcon(QStyle::SP_DirIcon, nullptr, button);
    if (holder.isNull())
        return false;
    button->setText(QString());
    button->setIcon(holder);
    button->setIconSize(QSize(16, 16));
    return true;
}
