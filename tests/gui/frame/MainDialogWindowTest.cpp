/*
 * Tests the main window together with the dialog object behind it: placement, child windows, log
 * lines from a worker thread, dropped links, closing, tray clicks and keys. Each test runs on
 * settings in a temporary home folder and reads the effects from the window, the preferences, the
 * services or the captured log. Most tests build a CovrixDlg, then a window on it, and call
 * OnInitDialog. Preferences are set before that call, because the window takes them up there.
 * Application object, clock and log service are shared by the whole process, so what a test
 * changes in them has to be undone.
 */
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestNames.h"
#include "TestPaths.h"
#include "TestServices.h"
#include "app/AppTimerSteps.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/settings/PreferenceStore.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/controls/ClosableTabCtrl.h"
#include "gui/controls/HTRichEditCtrl.h"
#include "gui/server/ServerWnd.h"
#include "core/log/LogPanes.h"
#include "core/log/LogService.h"
#include "platform/Clock.h"
#include "servers/catalog/ServerCatalog.h"

#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>

namespace
{
const QString VERSION_READY = QStringLiteral("Ovrix Version 0.49c / Tesk+ Public ready");

class MainDialogWindowTest : public testing::Test
{
protected:
    MainDialogWindowTest()
    {
        // The home folder is set before the settings are loaded, so that they come from the
        // temporary folder. Clearing the sink afterwards drops the lines that loading logged,
        // which would upset the line counts in the tests.
        UseHomeFolder(home.path());
        theOvrixApp.LoadSettings();
        sink.Clear();
    }
    // Undoes what outlives a test: a frozen clock, and the pointer to a dialog that was a local
    // variable of the test.
    ~MainDialogWindowTest() override
    {
        CClock::Release();
        theOvrixApp.ovrixdlg = nullptr;
    }

    // Runs the action inside the question box once it is open.
    static void WhenBoxOpens(CMainDialogWindow& window, std::function<void(QMessageBox&)> action)
    {
        // A box that waits for its answer keeps the caller from going on, so the action has to be
        // started from a timer that runs meanwhile. The window owns the timer, which goes with it
        // if no box ever opens.
        auto* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, poll,
                         [poll, &window, action]
                         {
                             if (QMessageBox* box = window.GetOpenBox(); box && box->isVisible())
                             {
                                 // Stopped before the action, which may process events itself and
                                 // would otherwise be started again. The timer is inside its own
                                 // signal here, hence deleteLater instead of delete.
                                 poll->stop();
                                 poll->deleteLater();
                                 action(*box);
                             }
                         });
        poll->start(5);
    }

    QTemporaryDir home;
    CLogCapture sink;
};

TEST_F(MainDialogWindowTest, ShowsTheTitleAndTheStoredPlacement)
{
    CovrixDlg dlg;
    CMainDialogWindow window(dlg);
    SWindowPlacement placement;
    placement.left = 50;
    placement.top = 60;
    placement.right = 650;
    placement.bottom = 460;
    placement.showCmd = 1;
    // Stored before OnInitDialog, which applies it. The edges 50, 60, 650 and 460 give a size of
    // 600 by 400.
    CPreferenceStore::SetWindowPlacement(placement);
    window.OnInitDialog();

    EXPECT_EQ(window.windowTitle(), QStringLiteral("Ovrix v") + CovrixApp::GetVersionText());
    // The built-in icon, without a skin profile.
    EXPECT_EQ(window.windowIcon().pixmap(32, 32).toImage().pixelColor(16, 16), QColor(240, 200, 40));
    EXPECT_TRUE(window.isVisible());
    // The corner is the frame's, the size the window's own.
    EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(50, 60));
    EXPECT_EQ(window.size(), QSize(600, 400));
    for (const int id : CMainDialogWindow::CHILD_WINDOWS)
        EXPECT_NE(window.GetChildWindow(id), nullptr) << id;

    // Moved and maximised, it is stored with its normal place and comes back maximised; minimised from
    // maximised it still does.
    window.move(70, 80);
    window.resize(500, 300);
    window.OnClosing();
    // The place is stored as edges, not as a size: top 80 plus height 300 gives the bottom 380.
    EXPECT_EQ(CPreferenceStore::GetWindowPlacement().left, 70);
    EXPECT_EQ(CPreferenceStore::GetWindowPlacement().bottom, 380);
    EXPECT_EQ(CPreferenceStore::GetWindowPlacement().showCmd, 1);
    window.showMaximized();
    window.OnClosing();
    // In the stored value 1 stands for normal and 3 for maximised.
    EXPECT_EQ(CPreferenceStore::GetWindowPlacement().showCmd, 3);
    window.setWindowState(Qt::WindowMinimized | Qt::WindowMaximized);
    window.OnClosing();
    EXPECT_EQ(CPreferenceStore::GetWindowPlacement().showCmd, 3);
    // That the window was maximised is kept in showCmd alone, not in the flags.
    EXPECT_EQ(CPreferenceStore::GetWindowPlacement().flags, 0);
}

// A pair of stored preferences and the id of the child window that must come up.
struct SRestoreCase
{
    const char* what;
    // Whether the stored id is to be used at all.
    int restoreLast;
    int lastId;
    int shown;
};

class RestoredChildWindowTest : public MainDialogWindowTest, public testing::WithParamInterface<SRestoreCase>
{
};

TEST_P(RestoredChildWindowTest, ShowsTheLastChildWindowOrTheServerWindow)
{
    // Both values must be in place before OnInitDialog picks the child window.
    thePrefs.SetValue(EPref::RestoreLastMainWndDlg, GetParam().restoreLast);
    thePrefs.SetValue(EPref::LastMainWndDlgID, GetParam().lastId);
    CovrixDlg dlg;
    CMainDialogWindow window(dlg);
    window.OnInitDialog();
    EXPECT_EQ(window.GetActiveChildWindow(), GetParam().shown);
    EXPECT_TRUE(window.GetChildWindow(GetParam().shown)->isVisible());
    // What is shown at the end is what the next start shows.
    window.ActivateChildWindow(CMainDialogWindow::TRANSFER_WND);
    window.OnClosing();
    EXPECT_EQ(thePrefs.GetInt(EPref::LastMainWndDlgID), CMainDialogWindow::TRANSFER_WND);
}

// 136 is the server window, the fallback for an id that no child window has (999), for none stored
// (0), and for a valid 2296 while restoring is switched off.
INSTANTIATE_TEST_SUITE_P(Cases, RestoredChildWindowTest,
                         testing::Values(SRestoreCase{"statistics", 1, 2296, 2296}, SRestoreCase{"kad", 1, 2726, 2726},
                                         SRestoreCase{"unknown id", 1, 999, 136},
                                         SRestoreCase{"none stored", 1, 0, 136},
                                         SRestoreCase{"not restored", 0, 2296, 136}),
                         ByCaseDescription());

// Sends a drag over the window and, when it was taken, the drop; true when the drag was taken.
bool DragAndDrop(QWidget& window, const QMimeData& data)
{
    // The events are made by hand and sent straight to the window. sendEvent returns after they
    // were handled, so the answer can be read at once.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    // This is the drop's own answer, so a drop refused after an accepted drag gives false too.
    return drop.isAccepted();
}

// The dialog's run makes it the log's sink (as DoModal does); a sink of a test's own would keep the lines from the
// panes. Lines a worker thread queues reach the server window's Log pane in their order at the main tick, and show
// once the user opens that pane.
TEST_F(MainDialogWindowTest, WorkerThreadLogLinesReachTheServerWindowsLogPaneInOrder)
{
    CovrixDlg dlg;
    CMainDialogWindow window(dlg);
    window.OnInitDialog();
    CLogService::Instance().SetSink(&dlg);
    auto* server = static_cast<CServerWnd*>(window.GetChildWindow(CMainDialogWindow::SERVER_WND));
    ASSERT_NE(server, nullptr);
    // The panes must write to this very window, or the checks below would look in the wrong place.
    ASSERT_EQ(CLogPanes::Instance().GetView(), server);
    // Drops the lines of the start, so the pane's text begins with the worker's.
    CLogPanes::Instance().Clear(CLogPanes::PaneLog);

    const QStringList sent = {"first", "second", "third", "fourth", "fifth", "sixth"};
    std::thread worker(
        [&sent]
        {
            for (const QString& line : sent)
                theApp.QueueLogLine(false, QStringLiteral("worker says %1").arg(line));
        });
    // Joined before the next check. All six lines are queued by then, so their absence from the
    // pane shows that queueing alone writes nothing there.
    worker.join();
    EXPECT_FALSE(server->GetPane(CServerWnd::PANE_LOG).GetText().contains(QStringLiteral("worker says")));
    // Another tab is put in front, so that the Log pane is hidden when the lines arrive.
    server->GetTabs().setCurrentIndex(CServerWnd::PANE_SERVER_INFO);
    // One step of the main tick, called by hand in place of the running timer.
    CAppTimerSteps(theOvrixApp).HandleLogQueues();

    // A pane that was never shown holds its lines until it is; its tab lights up meanwhile.
    EXPECT_TRUE(server->GetTabs().IsHighlighted(CServerWnd::PANE_LOG));
    server->GetTabs().setCurrentIndex(CServerWnd::PANE_LOG);
    QTest::qWaitForWindowExposed(&window);
    const QString shown = server->GetPane(CServerWnd::PANE_LOG).GetText();
    // Each line after the one before it.
    qsizetype at = 0;
    for (const QString& line : sent)
    {
        // Each search starts behind the hit before it, which is what tests the order: had "second"
        // been written above "first", indexOf would give -1 here.
        at = shown.indexOf(QStringLiteral("worker says ") + line, at);
        ASSERT_GE(at, 0) << qPrintable(line) << " in " << qPrintable(shown);
        // Steps off the hit, so that the next search cannot match at the same place.
        ++at;
    }
    EXPECT_TRUE(CLogPanes::Instance().Read(CLogPanes::PaneLog).endsWith(QStringLiteral("worker says sixth\n")));
    const QString folder = QFileInfo(QStringLiteral(OVRIX_BINARY)).dir().filePath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    window.grab().save(QDir(folder).filePath(QStringLiteral("MainWindowWorkerLogLines.png")));
    // The dialog is a local variable, so the log service must let go of it before the test ends.
    CLogService::Instance().SetSink(nullptr);
}

TEST_F(MainDialogWindowTest, DroppedLinksReachTheServerList)
{
    CTestServices services;
    CServerCatalog& catalog = services.Make(&CServiceRegistry::serverlist, home.path());
    CovrixDlg dlg;
    CMainDialogWindow window(dlg);
    window.OnInitDialog();

    QMimeData text;
    // Blanks in front and a CRLF between, so both links have to come through the splitting into
    // lines.
    text.setText(QStringLiteral("  ed2k://|server|1.2.3.4|4661|/\r\ned2k://|server|1.2.3.5|4661|/"));
    EXPECT_TRUE(DragAndDrop(window, text));
    EXPECT_EQ(catalog.GetServerCount(), 2u);
    EXPECT_EQ(sink.lines.count(QStringLiteral("Server added: Server 1.2.3.4:4661")), 1);

    QMimeData upperCase;
    upperCase.setText(QStringLiteral("ED2K://|server|1.2.3.6|4661|/"));
    // Already refused on entering, because the scheme is in capitals; no drop is sent.
    EXPECT_FALSE(DragAndDrop(window, upperCase));

    QMimeData webOnly;
    webOnly.setHtml(QStringLiteral("<a href=\"http://127.0.0.1:9/\">ed2k://|server|1.2.3.7|4661|/</a>"));
    // The drop is taken but adds nothing. The anchor leads to the web, so the ed2k link in its
    // text is not looked at and the count stays at 2.
    EXPECT_TRUE(DragAndDrop(window, webOnly));
    EXPECT_EQ(catalog.GetServerCount(), 2u);

    QMimeData anchor;
    anchor.setHtml(QStringLiteral("<p><a href=\"ed2k://|server|1.2.3.8|4661|/\">a server</a></p>"));
    // Data with HTML and text together: the link is in the HTML alone, so the server can only come
    // from there.
    anchor.setText(QStringLiteral("a server"));
    EXPECT_TRUE(DragAndDrop(window, anchor));
    EXPECT_EQ(catalog.GetServerCount(), 3u);

    WriteFile(home.filePath(QStringLiteral("s.url")), "[InternetShortcut]\r\nURL=ed2k://|server|1.2.3.9|4661|/\r\n");
    WriteFile(home.filePath(QStringLiteral("notes.txt")), "ed2k://|server|1.2.3.10|4661|/");
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(home.filePath(QStringLiteral("notes.txt"))),
                   QUrl::fromLocalFile(home.filePath(QStringLiteral("s.url")))});
    // The text form names the path of the first file. Of the two files the shortcut alone counts:
    // notes.txt holds a link too, but the count goes up by one.
    files.setText(home.filePath(QStringLiteral("notes.txt")));
    EXPECT_TRUE(DragAndDrop(window, files));
    EXPECT_EQ(catalog.GetServerCount(), 4u);

    // From the start of the closing routine on, nothing is taken.
    window.OnClosing();
    // The same text that was taken at the beginning of the test.
    EXPECT_FALSE(DragAndDrop(window, text));
}

// A way to ask for the end of the program while the question is still open.
struct SCloseRequestCase
{
    const char* what;
    std::function<void(CovrixDlg&)> request;
};

class CloseRequestWhileAskingTest : public MainDialogWindowTest, public testing::WithParamInterface<SCloseRequestCase>
{
};

TEST_P(CloseRequestWhileAskingTest, ClosesOnceWithoutAskingAndTheLateAnswerIsMoot)
{
    // With this set, OnClose asks before it closes.
    thePrefs.SetValue(EPref::ConfirmExit, 1);
    CovrixDlg dlg;
    theOvrixApp.ovrixdlg = &dlg;
    theOvrixApp.CreateServices();
    CMainDialogWindow window(dlg);
    // The dialog is given its window before OnInitDialog runs and works on it until the end of the
    // test.
    dlg.SetWindow(&window);
    dlg.OnInitDialog();

    // "No" keeps everything running.
    WhenBoxOpens(window, [](QMessageBox& box) { box.button(QMessageBox::No)->click(); });
    // Returns when the question is answered, so the click on "No" had to be arranged beforehand.
    dlg.OnClose();
    EXPECT_EQ(theOvrixApp.GetAppState(), APP_STATE_RUNNING);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(sink.lines.count(QStringLiteral("Closing Ovrix")), 0);

    // Another request while the question is open closes without a second question; the first goes unanswered.
    int boxesSeen = 0;
    WhenBoxOpens(window,
                 [&](QMessageBox&)
                 {
                     ++boxesSeen;
                     GetParam().request(dlg);
                 });
    // The request runs inside this call, while its box is open. The whole closing is done by the
    // inner request; this outer call then returns with a question nobody answered and must do
    // nothing more.
    dlg.OnClose();
    EXPECT_EQ(boxesSeen, 1);
    EXPECT_EQ(window.GetOpenBox(), nullptr);
    EXPECT_EQ(theOvrixApp.GetAppState(), APP_STATE_DONE);
    // One line, so the outer call did not run the closing routine a second time.
    EXPECT_EQ(sink.lines.count(QStringLiteral("Closing Ovrix")), 1);
    EXPECT_FALSE(window.isVisible());
    // The window was made after the dialog and is destroyed before it, so the dialog must not keep
    // the pointer.
    dlg.SetWindow(nullptr);
}

// The signal case calls the handler with SIGTERM and raises no real signal. The other case enters
// OnClose again from within OnClose.
INSTANTIATE_TEST_SUITE_P(Cases, CloseRequestWhileAskingTest,
                         testing::Values(SCloseRequestCase{"termination signal",
                                                           [](CovrixDlg& dlg) { dlg.OnConsoleThreadEvent(SIGTERM); }},
                                         SCloseRequestCase{"exit command", [](CovrixDlg& dlg) { dlg.OnClose(); }}),
                         ByCaseDescription());

// Puts counters in place of the two tray actions, so the tests can tell which one ran and how
// often.
class CountingTrayDialog final : public CTrayDialog
{
public:
    void RestoreWindow() override { ++restores; }
    void OnTrayLButtonUp() override { ++singleClicks; }
    int restores = 0;
    int singleClicks = 0;
};

TEST_F(MainDialogWindowTest, TraySingleClickActsLaterAndOnlyWhileHiddenADoubleClickRestoresInstead)
{
    // With the clock frozen, the waiting time of a click passes only where Advance is called.
    CClock::Freeze(1000000, 1700000000);
    CountingTrayDialog tray;
    tray.show();
    tray.OnTrayActivated(QSystemTrayIcon::Trigger);
    // The window is in view, so a single click has nothing to bring up and no wait begins.
    EXPECT_FALSE(tray.IsSingleClickPending());

    tray.hide();
    tray.OnTrayActivated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(tray.IsSingleClickPending());
    // One millisecond short of the time nothing may happen; at exactly the time the click takes
    // effect and is no longer pending.
    CClock::Advance(CTrayDialog::SINGLE_CLICK_MS - 1);
    tray.CheckSingleClickTimer();
    EXPECT_EQ(tray.singleClicks, 0);
    CClock::Advance(1);
    tray.CheckSingleClickTimer();
    EXPECT_EQ(tray.singleClicks, 1);
    EXPECT_FALSE(tray.IsSingleClickPending());

    tray.OnTrayActivated(QSystemTrayIcon::Trigger);
    // The double click comes while the single click before it is still waiting, and cancels it.
    // Even after the full time singleClicks stays at 1, from the first part of the test.
    tray.OnTrayActivated(QSystemTrayIcon::DoubleClick);
    CClock::Advance(CTrayDialog::SINGLE_CLICK_MS);
    tray.CheckSingleClickTimer();
    EXPECT_EQ(tray.restores, 1);
    EXPECT_EQ(tray.singleClicks, 1);
}

TEST_F(MainDialogWindowTest, WithoutATrayHostMinimisingOnlyMinimisesAndSaysSoOnce)
{
    ASSERT_FALSE(CTrayDialog::IsTrayHostAvailable()) << "the offscreen platform has no tray";
    // Asks for the tray, which is not there, so the window has to fall back on plain minimising.
    thePrefs.SetValue(EPref::MinToTray, 1);
    CovrixDlg dlg;
    CMainDialogWindow window(dlg);
    window.OnInitDialog();
    window.MinimizeMainWindow();
    EXPECT_TRUE(window.isMinimized());
    // Brought back first, so that the second call minimises a normal window again.
    window.showNormal();
    window.MinimizeMainWindow();
    EXPECT_TRUE(window.isMinimized());
    EXPECT_FALSE(window.IsTrayIconShown());
    // Two minimisings, one line in the log.
    EXPECT_EQ(sink.lines.count(QStringLiteral("There is no system tray: minimising keeps the window in the task bar.")),
              1);
}

// Escape minimises the window (Enter never closes it), unless straight window styles are on.
TEST_F(MainDialogWindowTest, EscapeMinimisesUnlessStraightWindowStylesAreOn)
{
    for (const int straight : {0, 1})
    {
        // Set before the window is made, so each round gets a fresh window under its own setting.
        thePrefs.SetValue(EPref::StraightWindowStyles, straight);
        CovrixDlg dlg;
        CMainDialogWindow window(dlg);
        window.show();
        // The keys are sent once the window is really on the screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::keyClick(&window, Qt::Key_Return);
        EXPECT_TRUE(window.isVisible());
        QTest::keyClick(&window, Qt::Key_Escape);
        // Minimised for 0, left as it is for 1.
        EXPECT_EQ(window.isMinimized(), straight == 0) << straight;
        // Qt counts a minimised window as visible, so this holds in both rounds and shows that
        // Escape did not close or hide it.
        EXPECT_TRUE(window.isVisible());
    }
}
} // namespace
