#include "gui/frame/Windows.h"

#include "app/OvrixApp.h"
#include "gui/frame/MainDialogWindow.h"

void InstallWindows()
{
    theOvrixApp.SetMainWindowFactory([](CovrixDlg& dialog) -> std::unique_ptr<IMainWindow>
                                     { return std::make_unique<CMainDialogWindow>(dialog); });
}
