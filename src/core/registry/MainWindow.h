#pragma once

#include "core/registry/QuestionBox.h"

#include <QFont>
#include <QString>

#include <array>
#include <cstdint>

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

    // What the dialog shows of the program's state: the status bar's five panes (texts and skin icon names; an
    // empty name is no icon), the tray icon and its tooltip, the title and the connect button.
    virtual bool IsWindowVisible() const { return false; }
    virtual bool IsTrayIconShown() const { return false; }
    virtual bool HasStatusBar() const { return false; }
    virtual int GetStatusBarWidth() const { return 0; }
    // The right edges of panes 0 to 4 (-1: to the end).
    virtual void SetStatusPaneEdges(const std::array<int, 5>& /*rightEdges*/) {}
    virtual void SetStatusPaneText(int /*pane*/, const QString& /*text*/) {}
    virtual void SetStatusPaneIcon(int /*pane*/, const QString& /*iconName*/) {}
    // A box for a status-bar line that came before the status bar.
    virtual void ShowStatusMessageBox(const QString& /*text*/) {}
    // The tray icon: the base icon with one level bar (0 to 100) in the colour 0x00BBGGRR.
    virtual void SetTrayMeterIcon(const QString& /*baseIconName*/, int /*level*/, uint32_t /*colour*/) {}
    virtual void SetTrayToolTip(const QString& /*text*/) {}
    virtual void SetTitleText(const QString& /*text*/) {}
    // Shows the child window with the template id.
    virtual void ActivateChildWindow(int /*id*/) {}
    // The preferences sheet opened at the page of the template id (-1: the page shown when it last closed); -1
    // when it is open already (it comes to the front), else its modal result.
    virtual int ShowPreferencesPage(int /*page*/) { return 0; }
    // The tools menu's modal dialogs: the paste-links dialog, and the first-start wizard followed by the
    // connection wizard when it was finished.
    virtual void ShowPasteLinksDialog() {}
    virtual void RunFirstTimeWizard() {}
    // Shows a pop-up notification of the kind; false when there is no notifier to show it.
    virtual bool ShowNotifier(int /*kind*/, const QString& /*text*/, const QString& /*link*/) { return false; }
    // After a language change: the toolbar and the mini window take the new texts.
    virtual void Localize() {}
    // The chat sessions and the IRC window take the message font.
    virtual void ApplyMessageFont(const QFont& /*font*/) {}
    // The toolbar's connect button: image 0 connect, 1 disconnect, 2 cancel.
    virtual void SetConnectButton(int /*image*/, const QString& /*text*/) {}
    // After a connection change of either network: the server window's My Info pane and connect button.
    virtual void ShowServerWindowConnectionState() {}
};
