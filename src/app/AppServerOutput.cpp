/*
 * Each call looks up the main dialog afresh and hands the event on; one that comes while there is
 * no dialog is dropped, not kept for later.
 */
#include "app/AppServerOutput.h"

#include "app/AppPopupNotifier.h"
#include "core/registry/MainDialog.h"
#include "core/registry/ServiceRegistry.h"

void CAppServerOutput::ShowConnectionState()
{
    if (theApp.ovrixdlg)
        theApp.ovrixdlg->RefreshConnectionState();
}

void CAppServerOutput::AddServerMessageLine(const QString& line, bool success)
{
    // Success only chooses the first argument, 3 or 0; the text passes unchanged.
    if (theApp.ovrixdlg)
        theApp.ovrixdlg->OutputServerMessage(success ? 3 : 0, line);
}

void CAppServerOutput::ShowUserAndFileCount()
{
    if (theApp.ovrixdlg)
        theApp.ovrixdlg->UpdateUsersFilesPane();
}

void CAppServerOutput::ShowNotification(const QString& text)
{
    if (theApp.ovrixdlg)
        theApp.ovrixdlg->ShowPopupNotification(CAppPopupNotifier::KIND_IMPORTANT_ERROR, text);
}
