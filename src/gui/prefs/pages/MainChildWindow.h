#pragma once

#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "gui/frame/MainDialogWindow.h"

// A child window of the running main window that a preference page tells about a change; null while there is
// none (no main window, or the page runs on its own).
template <typename Window> Window* FindMainChildWindow(int id)
{
    auto* dialog = dynamic_cast<CovrixDlg*>(theApp.ovrixdlg);
    auto* main = dialog ? dynamic_cast<CMainDialogWindow*>(&dialog->GetWindow()) : nullptr;
    return main ? qobject_cast<Window*>(main->GetChildWindow(id)) : nullptr;
}
