/*
 * Tests the small tray window with its speed limits and commands, and the parts of the main window
 * around it: the commands run for its picks, Ctrl+Tab stepping between child windows, and two
 * popup menus. The fixture gives each of its tests a fresh home folder and capacities of 50 up and
 * 200 down. Calls that block, such as DoModal and the menu calls, are preceded by a single-shot
 * timer whose lambda runs inside the window's event loop, acts on it and closes it.
 */
#include "TestFiles.h"
#include "TestPaths.h"
#include "TestWait.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/settings/PreferenceStore.h"
#include "gui/controls/TitleMenu.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/frame/SystrayDlg.h"
#include "gui/toolbar/VrixToolbarCtrl.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace
{
void SaveShot(QWidget& widget, const QString& name)
{
    // The folder lies beside the program's binary and is made if it is not there yet.
    const QString folder = QFileInfo(QStringLiteral(OVRIX_BINARY)).dir().filePath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    widget.grab().save(QDir(folder).filePath(name));
}

class SystrayDlgTest : public testing::Test
{
protected:
    SystrayDlgTest()
    {
        UseHomeFolder(home.path());
        theOvrixApp.LoadSettings();
        // These equal the capacities the tests pass to the tray window's constructor, so the
        // limits a test reads back are the same by either way.
        CPreferenceStore::SetValue(EPref::UploadCapacityNew, 50);
        CPreferenceStore::SetValue(EPref::DownloadCapacity, 200);
    }

    QTemporaryDir home;
};

TEST(SystrayDlgPosition, OpensRightAndUpUnlessTheScreenEnds)
{
    const QRect desktop(0, 0, 1024, 768);
    const QSize size(200, 300);
    // The window opens with its bottom-left corner at the click. At (1000, 760) its right edge
    // would be 1200, past 1024, so it goes left to 800, and its top is 760 - 300 = 460. At x 824
    // it ends at 1024 and still fits, at 825 it does not. A click at y 300 gives top 0; at y 299
    // the top would be -1, so the window opens downwards from 299.
    struct SCase
    {
        QPoint click;
        QPoint topLeft;
    } cases[] = {
        {{100, 500}, {100, 200}},  // room above and to the right
        {{1000, 760}, {800, 460}}, // bottom-right corner: left and up
        {{100, 50}, {100, 50}},    // near the top: downwards
        {{824, 300}, {824, 0}},    // ends exactly at the right edge
        {{825, 299}, {625, 299}},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CVrixSystrayDlg::ComputePosition(c.click, size, desktop), c.topLeft) << c.click.x();
}

TEST_F(SystrayDlgTest, LimitsAreClampedAndSlidersAndEditsSetThemAtOnce)
{
    // Upload unlimited counts as 0; a download limit above the capacity shows as the capacity.
    CVrixSystrayDlg dlg(nullptr, QPoint(300, 300), 50, 200, 0xFFFF, 500);
    // 0xFFFF stands for no limit. The slider shows that as 0, and the edit is disabled because
    // there is no number to type.
    EXPECT_EQ(dlg.GetUploadSlider()->value(), 0);
    EXPECT_FALSE(dlg.GetUploadEdit()->isEnabled());
    EXPECT_EQ(dlg.GetDownloadSlider()->value(), 200);
    EXPECT_EQ(dlg.GetDownloadEdit()->text(), QStringLiteral("200"));
    EXPECT_TRUE(dlg.GetDownloadEdit()->isEnabled());

    // Moving the slider off 0 stores the limit and enables the edit, with no button to confirm it.
    dlg.GetUploadSlider()->setValue(20);
    EXPECT_EQ(thePrefs.GetInt(EPref::MaxUpload), 20);
    EXPECT_TRUE(dlg.GetUploadEdit()->isEnabled());
    EXPECT_EQ(dlg.GetUploadEdit()->text(), QStringLiteral("20"));

    dlg.GetDownloadSlider()->setValue(0);
    // The way back: slider position 0 is stored as 65535, the value for no limit, and not as 0.
    EXPECT_EQ(thePrefs.GetInt(EPref::MaxDownload), 65535);
    EXPECT_FALSE(dlg.GetDownloadEdit()->isEnabled());

    // A typed value above the capacity becomes the capacity.
    dlg.GetUploadEdit()->setText(QStringLiteral("999"));
    // setText emits textChanged, so the correction runs within the call: 999 is cut to 50, and
    // edit, slider and preference agree when it returns.
    EXPECT_EQ(dlg.GetUploadEdit()->text(), QStringLiteral("50"));
    EXPECT_EQ(dlg.GetUploadSlider()->value(), 50);
    EXPECT_EQ(thePrefs.GetInt(EPref::MaxUpload), 50);
}

TEST_F(SystrayDlgTest, EntriesCloseTheWindowWithTheirCommandAndAClickOutsideWithNone)
{
    // The title row is among them: a click on it closes the window and gives its command like the
    // others.
    struct SCase
    {
        int command;
    } cases[] = {{CVrixSystrayDlg::IDC_RESTORE}, {CVrixSystrayDlg::IDC_CONNECT}, {CVrixSystrayDlg::IDC_EXIT},
                 {CVrixSystrayDlg::IDC_TITLE}};
    bool shotTaken = false;
    for (const SCase& c : cases)
    {
        CVrixSystrayDlg dlg(nullptr, QPoint(400, 400), 50, 200, 30, 100);
        // Queued before DoModal and run once its event loop turns. The window is the timer's
        // context object, so the lambda cannot run after the window is gone.
        QTimer::singleShot(0, &dlg,
                           [&]
                           {
                               if (!shotTaken)
                               {
                                   SaveShot(dlg, QStringLiteral("SystrayDlg.png"));
                                   shotTaken = true;
                               }
                               QTest::mouseClick(dlg.GetEntry(c.command), Qt::LeftButton);
                           });
        EXPECT_EQ(dlg.DoModal(), c.command);
        EXPECT_EQ(dlg.GetLastCommand(), c.command);
    }
    // Closing without a pick gives 0, which OnSystrayMenuResult takes as nothing to do.
    CVrixSystrayDlg dlg(nullptr, QPoint(400, 400), 50, 200, 30, 100);
    QTimer::singleShot(0, &dlg, [&] { dlg.close(); });
    EXPECT_EQ(dlg.DoModal(), 0);
}

TEST_F(SystrayDlgTest, TheWindowsPicksRunAsTheDialogsCommands)
{
    CovrixDlg dialog;
    CMainDialogWindow window(dialog);
    dialog.SetWindow(&window);
    // Both limits start below their capacities, so that the jump to 50 and 200 is seen.
    CPreferenceStore::SetValue(EPref::MaxUpload, 5);
    CPreferenceStore::SetValue(EPref::MaxDownload, 5);
    dialog.OnSystrayMenuResult(CVrixSystrayDlg::IDC_TOMAX);
    EXPECT_EQ(thePrefs.GetInt(EPref::MaxUpload), 50);
    EXPECT_EQ(thePrefs.GetInt(EPref::MaxDownload), 200);
    // The smallest limit is 1 and not 0.
    dialog.OnSystrayMenuResult(CVrixSystrayDlg::IDC_TOMIN);
    EXPECT_EQ(thePrefs.GetInt(EPref::MaxUpload), 1);
    dialog.OnSystrayMenuResult(0);
    EXPECT_EQ(thePrefs.GetInt(EPref::MaxUpload), 1);
    dialog.SetWindow(nullptr);
}

TEST_F(SystrayDlgTest, CtrlTabWrapsOverTheWindowButtonsOnly)
{
    const std::vector<int> order = {16129, 16130, 16131, 16132, 16133, 16134, 16135, 16136, 16137, 16138, 16139, 16140};
    // The calls show a ring from 16130 to 16137: forward from 16137 wraps to 16130, and back from
    // 16130 to 16137. 16129 and 16138 are in the order but are stepped over.
    EXPECT_EQ(CovrixDlg::GetNextWindowButton(order, 16137, 1), 16130);
    EXPECT_EQ(CovrixDlg::GetNextWindowButton(order, 16130, -1), 16137);
    EXPECT_EQ(CovrixDlg::GetNextWindowButton(order, 16131, 1), 16132);
    EXPECT_EQ(CovrixDlg::GetNextWindowButton(order, 16129, 1), 16130);
    // -1 means there is nowhere to go: the button given is not in the order, or, in the next line,
    // the order holds no window button.
    EXPECT_EQ(CovrixDlg::GetNextWindowButton(order, 99, 1), -1);
    EXPECT_EQ(CovrixDlg::GetNextWindowButton({16129, 16138}, 16129, 1), -1);

    CovrixDlg dialog;
    CMainDialogWindow window(dialog);
    dialog.SetWindow(&window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Without buttons on the toolbar, nothing to step to.
    window.ActivateChildWindow(CMainDialogWindow::STATISTICS_WND);
    QTest::keyClick(&window, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(window.GetActiveChildWindow(), CMainDialogWindow::STATISTICS_WND);
    // From here on the toolbar has buttons, and the same key moves on where it did nothing before.
    window.GetToolbar().Init();
    QTest::keyClick(&window, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(window.GetActiveChildWindow(), CMainDialogWindow::KAD_WND);
    // Qt reports Tab with Shift as Key_Backtab, so the step back is sent as that key.
    QTest::keyClick(&window, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(window.GetActiveChildWindow(), CMainDialogWindow::STATISTICS_WND);
    window.hide();
    dialog.SetWindow(nullptr);
}

TEST_F(SystrayDlgTest, HotMenuAndWindowMenuHoldTheirEntries)
{
    CovrixDlg dialog;
    CMainDialogWindow window(dialog);
    dialog.SetWindow(&window);
    window.show();
    // Set before the menus open: with this option on, the window menu does not offer "Minimize to
    // system tray", as checked below.
    CPreferenceStore::SetValue(EPref::MinToTray, 1);
    QStringList hotEntries;
    QStringList windowEntries;
    // ShowToolsMenu returns only after the menu has closed, so the timer finds the open menu by
    // its object name, collects the entries and closes it. The lists live outside the lambda and
    // are compared afterwards.
    QTimer::singleShot(100, &window,
                       [&]
                       {
                           auto* menu = window.findChild<CTitleMenu*>(QStringLiteral("HotMenu"));
                           ASSERT_NE(menu, nullptr);
                           for (QAction* action : menu->actions())
                           {
                               hotEntries << action->text();
                               // Every entry but the title row carries its skin icon.
                               if (!action->isSeparator() && action->data().toInt() != CTitleMenu::TITLE_COMMAND)
                                   EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
                           }
                           SaveShot(*menu, QStringLiteral("HotMenu.png"));
                           menu->close();
                       });
    window.ShowToolsMenu(false, QPoint(100, 100));
    QTimer::singleShot(100, &window,
                       [&]
                       {
                           auto* menu = window.findChild<CTitleMenu*>(QStringLiteral("WindowMenu"));
                           ASSERT_NE(menu, nullptr);
                           for (QAction* action : menu->actions())
                               windowEntries << action->text();
                           SaveShot(*menu, QStringLiteral("WindowMenu.png"));
                           menu->close();
                       });
    window.ShowWindowMenu(QPoint(100, 100));
    // The text of an action keeps its accelerator mark, so the "&" belongs to the expected text.
    EXPECT_TRUE(hotEntries.contains(QStringLiteral("St&atistics")));
    EXPECT_TRUE(hotEntries.contains(QStringLiteral("E&xit")));
    EXPECT_TRUE(windowEntries.contains(QStringLiteral("&About Ovrix...")));
    EXPECT_FALSE(windowEntries.contains(QStringLiteral("Minimize to system tray")));
    window.hide();
    dialog.SetWindow(nullptr);
}
} // namespace
