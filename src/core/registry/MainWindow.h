#pragma once

#include "core/registry/QuestionBox.h"

#include <QString>

// The window of the main dialog as the dialog's logic drives it. The defaults are the headless program's: no
// window to show, restore or place, and nobody to ask, so closing is always allowed.
class IMainWindow : public IQuestionBox
{
public:
    // Builds the window and shows it as the stored placement and the start-up settings say.
    virtual void OnInitDialog() {}
    // The closing routine's confirmation; only asked when the user wants to confirm.
    virtual bool ConfirmExit(const QString& /*question*/) { return true; }
    // A link or collection came from another start: the window comes forward.
    virtual void BringToFront() {}
    // The command "restore" and the tray's restore: the window is shown again.
    virtual void RestoreWindow() {}
    // The start of the closing routine: no more drops, and the placement and the shown page go into the
    // settings, which are saved after this.
    virtual void OnClosing() {}
    // The skin changed: the window reloads its icons.
    virtual void SetAllIcons() {}
    // The end of the closing routine: the window goes away and any box it still shows is dismissed.
    virtual void EndDialog() {}
};
