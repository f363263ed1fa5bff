/*
 * Runs the dialog's refreshes against a real main window and reads the results back from the
 * status bar panes, the pane icons and the window title. The dialog is tied to the window and set
 * as the log service's sink first, since the refreshes and the log line reach the window through
 * it. Both ties are undone at the end, before the two objects go.
 */
#include "TestFiles.h"
#include "TestPaths.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/log/Log.h"
#include "core/log/LogService.h"
#include "core/settings/PreferenceStore.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/frame/VrixStatusBarCtrl.h"
#include "gui/toolbar/VrixToolbarCtrl.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace
{
// The main window as the dialog drives it: status panes, title and tray tooltip follow the dialog's refreshes.
TEST(MainWindowStatus, PanesTitleAndLogLineShowWhatTheDialogTells)
{
    QTemporaryDir home;
    UseHomeFolder(home.path());
    theOvrixApp.LoadSettings();
    // With this on, the title starts with the rates, "(U:0.0 D:0.0)", as checked below.
    CPreferenceStore::SetValue(EPref::ShowRatesOnTitle, 1);
    CovrixDlg dialog;
    CMainDialogWindow window(dialog);
    dialog.SetWindow(&window);
    CLogService::Instance().SetSink(&dialog);
    window.GetToolbar().Init();
    window.resize(1280, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    dialog.LayoutStatusPanes();
    dialog.RefreshConnectionState();
    dialog.RefreshTransferRates(true);
    // Travels from the log service through its sink, the dialog, into pane 0, and is read there
    // without running the event loop.
    WriteLogFlags(LogFlagStatusBar, "Connecting");
    const CVrixStatusBarCtrl& bar = window.GetStatusBar();
    EXPECT_EQ(bar.GetPaneText(0), QStringLiteral("Connecting"));
    EXPECT_EQ(bar.GetPaneText(1), QStringLiteral("Users:0|Files:0"));
    EXPECT_EQ(bar.GetPaneText(2), QStringLiteral("Up: 0.0 | Down: 0.0"));
    EXPECT_EQ(bar.GetPaneText(3), QStringLiteral("eD2K:Not Connected|Kad:Not Connected"));
    EXPECT_EQ(bar.GetParts(), 5);
    // The users, rates and connection panes show their built-in icons.
    for (int pane : {1, 2, 3})
        EXPECT_FALSE(bar.GetPaneIcon(pane).isNull()) << pane << " " << dialog.GetStatusPaneIcon(pane).toStdString();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("(U:0.0 D:0.0) Ovrix v") + CovrixApp::GetVersionText());

    const QString folder = QFileInfo(QStringLiteral(OVRIX_BINARY)).dir().filePath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    window.grab().save(QDir(folder).filePath(QStringLiteral("MainWindowStatus.png")));
    // The log service outlives this test's dialog, so it must not keep the pointer.
    CLogService::Instance().SetSink(nullptr);
    window.hide();
    dialog.SetWindow(nullptr);
}
} // namespace
