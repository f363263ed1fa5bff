/*
 * Sends tools-menu commands to the dialog and records which modal windows they open, in what
 * order. A modal window holds OnCommand until it is closed, so a timer started in SetUp keeps
 * firing inside the window's own event loop, notes the window by its class in the shared list and
 * closes it. OnCommand then returns and the test compares the list.
 */
#include "gui/frame/MainDialogWindow.h"

#include "TestWait.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "files/partfile/DownloadFixture.h"
#include "gui/dialogs/DirectDownloadDlg.h"
#include "gui/wizards/ConnectionWizardDlg.h"
#include "gui/wizards/FirstTimeWizard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace
{
// The tools menu's commands, as the menu hands them to the dialog's logic.
constexpr int MENU_WIZARD = 10243;
constexpr int MENU_PASTE_LINKS = 10247;

class MainWindowWizardsTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        // The download queue of the base fixture is lent to the services after the base SetUp and
        // before any command runs.
        services.Lend(&CServiceRegistry::downloadqueue, *queue);
        dialog.SetWindow(&window);
        // Whatever modal window comes is written down by its class and answered.
        answerer.setInterval(10);
        QObject::connect(&answerer, &QTimer::timeout,
                         [this]
                         {
                             // Null while no modal window is open; the casts then all fail and the
                             // tick does nothing.
                             QWidget* modal = QApplication::activeModalWidget();
                             if (auto* wizard = dynamic_cast<CPShtWiz1*>(modal))
                             {
                                 shown.append(QStringLiteral("first-start wizard"));
                                 // Goes through the pages and presses Finish instead of closing
                                 // the wizard, because only a finished one is followed by the
                                 // connection wizard. Each page has to let next() pass with its
                                 // defaults, as the loop ends only at the last page.
                                 while (wizard->currentId() != wizard->pageIds().last())
                                     wizard->next();
                                 wizard->button(QWizard::FinishButton)->click();
                             }
                             else if (auto* connection = dynamic_cast<CConnectionWizardDlg*>(modal))
                             {
                                 shown.append(QStringLiteral("connection wizard"));
                                 connection->reject();
                             }
                             else if (auto* links = dynamic_cast<CDirectDownloadDlg*>(modal))
                             {
                                 shown.append(QStringLiteral("paste links"));
                                 links->reject();
                             }
                         });
        answerer.start();
    }
    void TearDown() override
    {
        // Stopped first, so that no tick works on a window while the fixture is taken apart.
        answerer.stop();
        dialog.SetWindow(nullptr);
        DownloadTest::TearDown();
    }

    // Declared before the window, which is built with a reference to it and so has to be destroyed
    // before it.
    CovrixDlg dialog;
    CMainDialogWindow window{dialog};
    QTimer answerer;
    QStringList shown;
};

TEST_F(MainWindowWizardsTest, TheToolsMenuOpensTheDialogs)
{
    EXPECT_TRUE(dialog.OnCommand(MENU_PASTE_LINKS));
    EXPECT_EQ(shown, QStringList{QStringLiteral("paste links")});
    shown.clear();
    // A finished first-start wizard is followed by the connection wizard.
    EXPECT_TRUE(dialog.OnCommand(MENU_WIZARD));
    // One command gives two entries: the second window opens within the same OnCommand call and is
    // answered by a later tick.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("first-start wizard"), QStringLiteral("connection wizard")}));
}
} // namespace
