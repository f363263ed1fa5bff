#pragma once

#include <QToolBar>

class QToolButton;

// A toolbar whose buttons are reached by their command ids.
class CToolBarCtrlX : public QToolBar
{
public:
    explicit CToolBarCtrlX(QWidget* parent = nullptr);

    QAction* AddButton(int commandId, const QString& text = {}, const QIcon& icon = {});
    QAction* FindButton(int commandId) const;
    QToolButton* GetButtonWidget(int commandId) const;
    int GetButtonCount() const;

    void SetBtnText(int commandId, const QString& text);
    void SetBtnWidth(int commandId, int width);
    int GetBtnWidth(int commandId) const;
    // Whether the button opens a drop-down menu, and whether the whole button does.
    bool HasDropDown(int commandId) const;
    void RemoveDropDownStyle(int commandId);
    void DeleteAllButtons();
    void RecalcLayout();
};
