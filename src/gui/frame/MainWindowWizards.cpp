#include "gui/frame/MainDialogWindow.h"

#include "app/OvrixApp.h"
#include "files/queue/DownloadQueue.h"
#include "gui/dialogs/DirectDownloadDlg.h"
#include "gui/wizards/ConnectionWizardDlg.h"
#include "gui/wizards/FirstTimeWizard.h"

void CMainDialogWindow::ShowPasteLinksDialog()
{
    if (!theApp.downloadqueue)
        return;
    CDirectDownloadDlg links(*theApp.downloadqueue, this);
    links.exec();
}

void CMainDialogWindow::RunFirstTimeWizard()
{
    if (!FirstTimeWizard(&dialog) || !theApp.IsRunning())
        return;
    CConnectionWizardDlg connection(isVisible() ? this : nullptr);
    connection.exec();
}
