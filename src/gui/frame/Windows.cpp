#include "gui/frame/Windows.h"

#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "gui/controls/UxThemeWrapper.h"
#include "gui/dialogs/HttpDownloadWindow.h"
#include "gui/dialogs/collection/CollectionViewDialog.h"
#include "gui/dialogs/PartFileConvertDlg.h"
#include "gui/dialogs/PreviewDlg.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/frame/PageNeighbours.h"

void InstallWindows()
{
    theOvrixApp.SetMainWindowFactory(
        [](CovrixDlg& dialog) -> std::unique_ptr<IMainWindow>
        {
            // Collections handed over by another start open in the viewer.
            static CCollectionViewer collectionViewer;
            dialog.SetCollectionViewer(&collectionViewer);
            auto window = std::make_unique<CMainDialogWindow>(dialog);
            window->EnableFirstStartWizard();
            return window;
        });
    // Themes count as active only when the desktop's style is there and then the application draws with it.
    theOvrixApp.SetVisualThemeProbe([] { return UxThemeWrapper::IsThemeActive() && UxThemeWrapper::IsAppThemed(); });
    // Downloads from a web address (server and node lists, the IP filter) show their progress from now on.
    CHttpDownloadWindow::Install();
    // The import of foreign downloads shows its jobs in a window.
    CPartFileConvertWindow::Install();
    InstallSharedFilesSearch();
    // Preview frames a peer answers with open in a window of their own.
    PreviewDlg::Install();
}
