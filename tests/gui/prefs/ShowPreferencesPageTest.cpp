/*
 * Follows the ways a user reaches the preferences sheet from the main window: menu command,
 * toolbar command, a direct request for a page and a double click on the server page's icon. These
 * calls block while the sheet is open, so each test first queues a timer that inspects the sheet
 * and rejects it. The dialog object and the window are linked by hand with SetWindow and have to
 * be unlinked before the window is destroyed.
 */
#include "LogCapture.h"
#include "TestFiles.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/fs/UserFolders.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/prefs/PreferencesDlg.h"
#include "gui/server/ServerWnd.h"
#include "platform/Clock.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <tuple>

#include <gtest/gtest.h>

namespace
{
class ShowPreferencesPageTest : public testing::Test
{
protected:
    ShowPreferencesPageTest()
    {
        UseHomeFolder(home.path());
        theOvrixApp.LoadSettings();
    }
    // The application object outlives the test, so its pointer to the local dialog object is
    // cleared.
    ~ShowPreferencesPageTest() override { theOvrixApp.ovrixdlg = nullptr; }

    QTemporaryDir home;
    CLogCapture sink;
};

TEST_F(ShowPreferencesPageTest, TheOptionsCommandOpensOneSheetWhereItWasLeft)
{
    CovrixDlg dlg;
    CMainDialogWindow window(dlg);
    dlg.SetWindow(&window);
    CPreferencesDlg& sheet = window.GetPreferencesDlg();

    // The menu's options command; while open, another request only brings it forward.
    int again = 0;
    uint32_t shown = 0;
    QTimer::singleShot(0, &window,
                       [&]
                       {
                           EXPECT_TRUE(QTest::qWaitForWindowExposed(&sheet));
                           // The sheet is already open, so this returns -1 at once instead of
                           // starting a second modal loop.
                           again = dlg.ShowPreferencesPage(623);
                           // Row 12 is the scheduler, 974. The sheet is left there, and the first
                           // round of the loop below relies on it.
                           sheet.SetActivePage(12);
                           shown = sheet.GetActivePage()->GetTemplateId();
                           sheet.reject();
                       });
    EXPECT_TRUE(dlg.OnCommand(10217));
    EXPECT_EQ(again, -1);
    EXPECT_EQ(shown, 974u);

    // The toolbar's button with -1: the scheduler page again; a statistics graph: its page.
    for (const auto& [command, page, expected] : {std::tuple{16138, -1, 974u}, std::tuple{0, 623, 623u}})
    {
        QTimer::singleShot(0, &window,
                           [&]
                           {
                               EXPECT_TRUE(QTest::qWaitForWindowExposed(&sheet));
                               shown = sheet.GetActivePage()->GetTemplateId();
                               sheet.reject();
                           });
        if (command != 0)
            EXPECT_TRUE(dlg.OnCommand(command));
        else
            EXPECT_EQ(dlg.ShowPreferencesPage(page), int(QDialog::Rejected));
        EXPECT_EQ(shown, expected) << command << " " << page;
    }
    // The window is declared after dlg and is destroyed first, so dlg must let go of it here.
    dlg.SetWindow(nullptr);
}

TEST_F(ShowPreferencesPageTest, DoubleClickingTheServerPagesIconOpensTheServerPreferences)
{
    CovrixDlg dlg;
    CMainDialogWindow window(dlg);
    dlg.SetWindow(&window);
    auto* servers = qobject_cast<CServerWnd*>(window.GetChildWindow(CMainDialogWindow::SERVER_WND));
    ASSERT_NE(servers, nullptr);
    CPreferencesDlg& sheet = window.GetPreferencesDlg();
    uint32_t shown = 0;
    QTimer::singleShot(0, &window,
                       [&]
                       {
                           EXPECT_TRUE(QTest::qWaitForWindowExposed(&sheet));
                           shown = sheet.GetActivePage()->GetTemplateId();
                           sheet.reject();
                       });
    // The double click returns only after the sheet has closed, so the page number is already
    // filled in when it is checked.
    QTest::mouseDClick(&servers->GetIconLabel(), Qt::LeftButton);
    EXPECT_EQ(shown, uint32_t(CServerWnd::SERVER_PREFERENCES_PAGE));
    dlg.SetWindow(nullptr);
}
} // namespace
