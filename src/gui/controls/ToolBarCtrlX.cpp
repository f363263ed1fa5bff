/*
 * Addresses tool bar buttons by command id, kept in each action's data. The id leads to the action
 * through FindButton and on to its widget through GetButtonWidget; an unknown id makes the setters
 * do nothing and the getters return 0, false or null.
 */
#include "gui/controls/ToolBarCtrlX.h"

#include <QLayout>
#include <QToolButton>

CToolBarCtrlX::CToolBarCtrlX(QWidget* parent) : QToolBar(parent)
{
    setMovable(false);
}

QAction* CToolBarCtrlX::AddButton(int commandId, const QString& text, const QIcon& icon)
{
    QAction* action = addAction(icon, text);
    action->setData(commandId);
    return action;
}

QAction* CToolBarCtrlX::FindButton(int commandId) const
{
    // Separators carry no id and would otherwise match 0.
    for (QAction* action : actions())
        if (!action->isSeparator() && action->data().toInt() == commandId)
            return action;
    return nullptr;
}

QToolButton* CToolBarCtrlX::GetButtonWidget(int commandId) const
{
    QAction* action = FindButton(commandId);
    return action ? qobject_cast<QToolButton*>(widgetForAction(action)) : nullptr;
}

int CToolBarCtrlX::GetButtonCount() const
{
    // Separators count as buttons here.
    return int(actions().size());
}

void CToolBarCtrlX::SetBtnText(int commandId, const QString& text)
{
    if (QAction* action = FindButton(commandId))
        action->setText(text);
}

void CToolBarCtrlX::SetBtnWidth(int commandId, int width)
{
    if (QToolButton* button = GetButtonWidget(commandId))
        button->setFixedWidth(width);
}

int CToolBarCtrlX::GetBtnWidth(int commandId) const
{
    const QToolButton* button = GetButtonWidget(commandId);
    return button ? button->width() : 0;
}

bool CToolBarCtrlX::HasDropDown(int commandId) const
{
    const QToolButton* button = GetButtonWidget(commandId);
    // DelayedPopup is a tool button's default mode and stands for no drop-down.
    return button && button->popupMode() != QToolButton::DelayedPopup;
}

void CToolBarCtrlX::RemoveDropDownStyle(int commandId)
{
    if (QToolButton* button = GetButtonWidget(commandId))
        button->setPopupMode(QToolButton::DelayedPopup);
}

void CToolBarCtrlX::DeleteAllButtons()
{
    // The loop runs over a copy of the list, so removing is allowed; removeAction alone would not
    // free the action.
    for (QAction* action : actions())
    {
        removeAction(action);
        delete action;
    }
}

void CToolBarCtrlX::RecalcLayout()
{
    // Drops the cached size hints, so that adjustSize measures the buttons anew.
    if (layout())
        layout()->invalidate();
    adjustSize();
}
