#include "gui/controls/DropDownButton.h"
#include "gui/controls/ControlSkin.h"

#include <QMenu>
#include <QResizeEvent>
#include <QToolButton>

CDropDownButton::CDropDownButton(int id, QWidget* parent) : CToolBarCtrlX(parent), commandId(id)
{
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(16, 16));
}

bool CDropDownButton::Setup(bool newFill, bool wholeDropDown)
{
    DeleteAllButtons();
    fill = newFill;
    if (!fill)
        return true;
    AddButton(commandId);
    if (QToolButton* button = GetButton())
        button->setPopupMode(wholeDropDown ? QToolButton::InstantPopup : QToolButton::MenuButtonPopup);
    SizeToControl();
    return true;
}

void CDropDownButton::SetMenu(QMenu* menu)
{
    if (QAction* action = FindButton(commandId))
        action->setMenu(menu);
}

void CDropDownButton::SetIcon()
{
    if (!fill)
        return;
    if (QAction* action = FindButton(commandId))
        action->setIcon(ControlSkin::LoadIcon(QStringLiteral("SearchResults")));
}

void CDropDownButton::ChangeButtonText(const QString& text)
{
    const int width = fill ? -1 : GetBtnWidth(commandId);
    SetBtnText(commandId, text);
    if (width != -1)
        SetBtnWidth(commandId, width);
    else
        SizeToControl();
}

void CDropDownButton::ResizeButton(bool force)
{
    if (force || HasDropDown(commandId))
        RecalcLayout();
    SizeToControl();
}

void CDropDownButton::SizeToControl()
{
    if (fill && width() >= 1)
        SetBtnWidth(commandId, contentsRect().width());
}

void CDropDownButton::resizeEvent(QResizeEvent* event)
{
    CToolBarCtrlX::resizeEvent(event);
    if (event->size().width() > 0 && event->size().height() > 0)
        SizeToControl();
}
