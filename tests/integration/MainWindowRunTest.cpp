/*
 * Runs the program as a separate process and judges it from outside: by the windows that X tools
 * report, its log, its exit code and the files it leaves. The window tests bring up a display and
 * base settings through the fixture, add their own preferences, then start the program and wait
 * for its ready line before acting on its window. Input goes through xdotool as a user's would,
 * and slow results are polled up to a deadline. The ServerLinkRun tests use no display and hand
 * links to a running copy by starting the program again.
 */
#include "integration/OvrixProcess.h"
#include "integration/XDisplay.h"

#include "TestPaths.h"
#include "TestTools.h"
#include "core/settings/PreferenceStore.h"

#include <QFile>
#include <QRect>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
// Just the start of the title, so the version that follows does not matter. The window of the exit
// question matches it too, which askToClose relies on.
const QString TITLE = QStringLiteral("Ovrix v");
const QString EXIT_QUESTION_TEXT = QStringLiteral("Do you really want to exit Ovrix?");

// A program on a display of its own; a test without the X tools is skipped.
class MainWindowRun : public testing::Test
{
protected:
    bool StartDisplay(bool withTrayHost)
    {
        if (!display.Start(withTrayHost))
            return false;
        // DISPLAY ties the program to the fixture's own X server and xcb fixes the Qt platform
        // plugin, so the program and the X tools look at the same screen.
        program.SetEnvironment(QStringLiteral("DISPLAY"), display.Name());
        program.SetEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.SetEnvironment(QStringLiteral("LSAN_OPTIONS"),
                               QStringLiteral("suppressions=" OVRIX_SOURCE_DIR "/tests/lsan.supp"));
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Verbose"), QStringLiteral("1"));
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("SaveDebugToDisk"), QStringLiteral("1"));
        // The first start of a version asks its wizard before the window shows.
        SetKnownVersion();
        return true;
    }
    // Not the first start of this version, which would ignore the start-up's window settings.
    void SetKnownVersion()
    {
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("AppVersion"),
                              CPreferenceStore::GetAppVersionText());
    }
    // Gives the id of the first window that matches, or an empty string when none came in time.
    // Check for empty before handing the id to xdotool.
    QString MainWindow(int timeoutMs = COvrixProcess::DEFAULT_WAIT_MS) const
    {
        const QStringList ids = display.WaitForWindows(TITLE, timeoutMs);
        return ids.isEmpty() ? QString() : ids.first();
    }

    // Members are destroyed in reverse order, so the program object goes before the display it
    // draws on, also when a failed assertion leaves the test early. Keep this order.
    CXDisplay display;
    COvrixProcess program;
};

// A macro because GTEST_SKIP returns from the function it stands in: within a helper it would end
// the helper and not the test.
#define START_DISPLAY_OR_SKIP(withTrayHost)                                                                            \
    if (!StartDisplay(withTrayHost))                                                                                   \
    GTEST_SKIP() << display.SkipReason().toStdString()

TEST_F(MainWindowRun, ShowsTheWindowThenClosesInOrderOnATerminationWithoutAsking)
{
    START_DISPLAY_OR_SKIP(false);
    // With the question switched on, an exit on SIGTERM shows that termination goes past it; with
    // it off, the test would say nothing about asking.
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("ConfirmExit"), QStringLiteral("1"));
    ASSERT_TRUE(program.Start());
    const QString window = MainWindow();
    ASSERT_FALSE(window.isEmpty()) << program.StandardError().toStdString();
    ASSERT_TRUE(program.WaitUntilReady());
    EXPECT_EQ(program.ReadLog().count(COvrixProcess::READY_LINE), 1);
    EXPECT_FALSE(program.ReadLog().contains(QStringLiteral("No windows are shown")));
    // Let the first paint finish before the picture is taken.
    QThread::msleep(500);
    EXPECT_TRUE(display.Screenshot(window, CXDisplay::ScreenshotFolder() + QStringLiteral("/main-window.png")));

    ASSERT_TRUE(program.Stop(SIGTERM));
    // QProcess reports CrashExit for a process killed by a signal, so NormalExit shows that the
    // program handled SIGTERM and ended by itself. The exit code has a meaning only then.
    EXPECT_EQ(program.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();
    EXPECT_TRUE(program.ReadLog().contains(QStringLiteral("Closing Ovrix")));
    EXPECT_TRUE(program.ReadLog(true).contains(QStringLiteral("Closed Ovrix")));
    for (const char* file : {"preferences.ini", "preferences.dat", "known.met"})
        EXPECT_TRUE(QFile::exists(program.ConfigFile(QString::fromLatin1(file)))) << file;
}

TEST_F(MainWindowRun, ClosingTheWindowAsksAndNoKeepsItRunning)
{
    START_DISPLAY_OR_SKIP(false);
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("ConfirmExit"), QStringLiteral("1"));
    ASSERT_TRUE(program.Start());
    const QString window = MainWindow();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(program.WaitUntilReady());

    // The window manager asks the window to close; the question is a second window of the program.
    const auto askToClose = [&]
    {
        // Without a window argument, xdotool types into the focused window. The main window must
        // therefore be active before Alt+F4 is sent, and --sync waits for that.
        display.Run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        display.Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+F4")});
        const QDeadlineTimer deadline(COvrixProcess::DEFAULT_WAIT_MS);
        // The question joins the main window; a window of the start-up that is still shown goes meanwhile.
        while (display.WaitForWindows(TITLE, 0).size() != 2 && !deadline.hasExpired())
            QThread::msleep(100);
        // Counted afresh, because the loop also ends when the deadline passes.
        return display.WaitForWindows(TITLE, 0).size() == 2;
    };
    ASSERT_TRUE(askToClose());
    // No is the default button.
    display.Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    // An exit takes time: without this pause the program could still be running although the
    // answer had started to close it.
    QThread::msleep(1000);
    EXPECT_TRUE(program.IsRunning());
    EXPECT_EQ(display.WaitForWindows(TITLE, 0).size(), 1);

    // The second round also shows that a refused close leaves the window able to ask again.
    ASSERT_TRUE(askToClose());
    display.Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+y")});
    ASSERT_TRUE(program.WaitForExit());
    EXPECT_EQ(program.ExitCode(), 0);
    // The log spans both attempts. One line means that the refused close never began the shutdown;
    // a second line would mean that it had.
    EXPECT_EQ(program.ReadLog().count(QStringLiteral("Closing Ovrix")), 1);
}

TEST_F(MainWindowRun, PlacementAndTheShownChildWindowComeBackAfterARestart)
{
    START_DISPLAY_OR_SKIP(false);
    ASSERT_TRUE(program.Start());
    QString window = MainWindow();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(program.WaitUntilReady());
    display.Run(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), QStringLiteral("--sync"), window,
                                            QStringLiteral("640"), QStringLiteral("420")});
    display.Run(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QStringLiteral("--sync"), window,
                                            QStringLiteral("120"), QStringLiteral("90")});
    QThread::msleep(300);
    const QRect placed = display.WindowGeometry(window);
    // Makes sure the resize took effect. Otherwise a window left at its default size could pass
    // the comparison after the restart. The position is not held to 120,90 but taken as reported.
    ASSERT_EQ(placed.size(), QSize(640, 420));
    ASSERT_TRUE(program.Stop(SIGTERM));

    ASSERT_TRUE(program.Start());
    // The new process has a new window, so the id from the first run is no longer valid.
    window = MainWindow();
    ASSERT_FALSE(window.isEmpty());
    QThread::msleep(300);
    EXPECT_EQ(display.WindowGeometry(window), placed);
    ASSERT_TRUE(program.Stop(SIGTERM));
}

TEST_F(MainWindowRun, StartsInTheTrayAndADoubleClickOnTheIconRestoresIt)
{
    START_DISPLAY_OR_SKIP(true);
    SetKnownVersion();
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("StartupMinimized"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("MinToTray"), QStringLiteral("1"));
    ASSERT_TRUE(program.Start());
    // No window is expected here, so readiness comes from the log; MainWindow would wait for its
    // whole timeout.
    ASSERT_TRUE(program.WaitUntilReady());
    EXPECT_TRUE(display.NoViewableWindow(TITLE));

    // The icon is a window embedded in the tray host's panel.
    const QStringList panels = display.WaitForWindows(QStringLiteral("panel"), 0);
    ASSERT_FALSE(panels.isEmpty());
    const QString tree = QString::fromLatin1(
        display.Run(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), panels.first()})
            .output);
    // xwininfo reports an empty panel as "0 children", which contains "child" as well, so the
    // second condition is what rules out a panel without an icon.
    EXPECT_TRUE(tree.contains(QStringLiteral("child")) && !tree.contains(QStringLiteral("0 children")))
        << tree.toStdString();
    EXPECT_TRUE(display.Screenshot(panels.first(), CXDisplay::ScreenshotFolder() + QStringLiteral("/tray.png")));
    const QRect panel = display.WindowGeometry(panels.first());
    // Aims 8 pixels in from the panel's left edge and halfway down: a panel at 0,0 that is 24 high
    // gives the point 8,12.
    const QString x = QString::number(panel.left() + 8);
    const QString y = QString::number(panel.top() + panel.height() / 2);

    // Move and clicks are chained in one xdotool call, so the clicks come 80 ms apart. Two
    // separate calls would add the start of a process between them and might count as two single
    // clicks.
    display.Run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"), x, y,
                                            QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                            QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    const QString window = MainWindow(10000);
    ASSERT_FALSE(window.isEmpty()) << tree.toStdString();

    // A single click while the window shows does nothing.
    display.Run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
    QThread::msleep(800);
    EXPECT_FALSE(display.NoViewableWindow(TITLE));

    // Minimised by the window manager, it goes back into the tray.
    display.Run(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), QStringLiteral("--sync"), window});
    const QDeadlineTimer deadline(10000);
    while (!display.NoViewableWindow(TITLE) && !deadline.hasExpired())
        QThread::msleep(100);
    EXPECT_TRUE(display.NoViewableWindow(TITLE));
    ASSERT_TRUE(program.Stop(SIGTERM));
}

TEST_F(MainWindowRun, ALinkFromAnotherStartBringsTheMinimisedWindowBackAndAServerLinkIsKept)
{
    START_DISPLAY_OR_SKIP(false);
    SetKnownVersion();
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("StartupMinimized"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("BringToFront"), QStringLiteral("1"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    // A minimised window is not viewable, but xdotool search without --onlyvisible lists it too.
    // The output has one id per line, and SkipEmptyParts drops the empty piece after the last
    // newline.
    const QStringList all =
        QString::fromLatin1(
            display.Run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), TITLE}).output)
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(all.isEmpty());
    // Window managers set this state on a minimised window. The result is also false when xprop
    // gives no output, so a false alone does not prove that the window is shown.
    const auto hidden = [&]
    {
        return display
            .Run(QStringLiteral("xprop"), {QStringLiteral("-id"), all.last(), QStringLiteral("_NET_WM_STATE")})
            .output.contains("_NET_WM_STATE_HIDDEN");
    };
    const QDeadlineTimer minimised(10000);
    while (!hidden() && !minimised.hasExpired())
        QThread::msleep(100);
    // Without this, the later check that the window is no longer hidden would pass for a window
    // that was never minimised.
    ASSERT_TRUE(hidden());

    EXPECT_EQ(program.RunAgain({QStringLiteral("ed2k://|server|1.2.3.4|4661|/")}), 0);
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Server added: Server 1.2.3.4:4661")));
    const QDeadlineTimer restored(10000);
    while (hidden() && !restored.hasExpired())
        QThread::msleep(100);
    EXPECT_FALSE(hidden());

    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_TRUE(program.ReadConfigFile(QStringLiteral("server.met")).contains(QByteArray("\x01\x02\x03\x04", 4)));
}

TEST(ServerLinkRun, AServerLinkTheListRefusesIsReportedWithItsAddress)
{
    COvrixProcess program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    // Loopback and LAN addresses are never listed.
    for (const char* address : {"127.0.0.1", "192.168.1.5"})
    {
        const QString text = QString::fromLatin1(address);
        // The exit code is 0 for a refused link too: it does not tell the outcome, which shows in
        // the log of the running copy.
        EXPECT_EQ(program.RunAgain({QStringLiteral("ed2k://|server|%1|4661|/").arg(text)}), 0);
        // The line carries the address, so the second round cannot be satisfied by the line of the
        // first.
        EXPECT_TRUE(program.WaitForLogLine(QStringLiteral("Server not added! (%1:4661)").arg(text))) << address;
    }
    ASSERT_TRUE(program.Stop(SIGTERM));
}
} // namespace

namespace
{
TEST(ServerLinkRun, AServerLinkHandedToAHeadlessCopyIsKeptInServerMet)
{
    COvrixProcess program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    EXPECT_EQ(program.RunAgain({QStringLiteral("ed2k://|server|1.2.3.4|4661|/")}), 0);
    // Wait for this before stopping: a SIGTERM sent right after RunAgain could overtake the
    // handling of the link.
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Server added: Server 1.2.3.4:4661")));
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_TRUE(program.ReadConfigFile(QStringLiteral("server.met")).contains(QByteArray("\x01\x02\x03\x04", 4)));
}
} // namespace
