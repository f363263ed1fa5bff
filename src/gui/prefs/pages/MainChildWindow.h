#pragma once

#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "gui/frame/MainDialogWindow.h"

// The running main window; null while there is none (headless, or a page on its own).
inline CMainDialogWindow* FindMainWindow()
{
    auto* dialog = dynamic_cast<CovrixDlg*>(theApp.ovrixdlg);
    return dialog ? dynamic_cast<CMainDialogWindow*>(&dialog->GetWindow()) : nullptr;
}

// A child window of the running main window that a preference page tells about a change; null while there is
// none (no main window, or the page runs on its own).
template <typename Window> Window* FindMainChildWindow(int id)
{
    CMainDialogWindow* main = FindMainWindow();
    return main ? qobject_cast<Window*>(main->GetChildWindow(id)) : nullptr;
}
