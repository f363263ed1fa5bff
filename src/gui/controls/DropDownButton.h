#pragma once

#include "gui/controls/ToolBarCtrlX.h"

class QMenu;

// A toolbar made one push button with a drop-down arrow that fills the control's width: the title buttons of the
// transfer and search windows. The button's command is the control's own id.
class CDropDownButton final : public CToolBarCtrlX
{
public:
    explicit CDropDownButton(int commandId, QWidget* parent = nullptr);

    // Without fill the control keeps no button. A whole drop-down opens the menu from anywhere on the button.
    bool Setup(bool fill = true, bool wholeDropDown = true);
    void SetMenu(QMenu* menu);
    void SetIcon();
    void ChangeButtonText(const QString& text);
    void ResizeButton(bool force = false);
    void SizeToControl();
    bool FillsControl() const { return fill; }
    QToolButton* GetButton() const { return GetButtonWidget(commandId); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int commandId = 0;
    bool fill = true;
};
