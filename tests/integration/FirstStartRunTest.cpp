/*
 * Drives the running program through its first-start wizard with xdotool key strokes on an X
 * display of the test's own, then judges the outcome by the windows, the log, preferences.ini and,
 * in one case, the router's port mappings. The display has to be up before the program starts,
 * because the program's environment names it. The keys go to whatever field has the focus, so each
 * walk relies on the tab order of the pages and on short pauses between them. Settings are read
 * after the program has ended.
 */
#include "integration/OvrixProcess.h"
#include "integration/RouterLab.h"
#include "integration/XDisplay.h"

#include "TestFiles.h"
#include "TestPaths.h"
#include "TestTools.h"
#include "core/settings/Ini.h"
#include "core/settings/PreferenceStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>

namespace
{
// None of the three titles occurs within another ("Wizard..." has dots that the first-start title
// lacks), so a search for one does not find the window of another.
const QString MAIN_TITLE = QStringLiteral("Ovrix v");
const QString WIZARD_TITLE = QStringLiteral("Ovrix First Runtime Wizard");
const QString CONNECTION_WIZARD_TITLE = QStringLiteral("Wizard...");

// A program with an empty configuration on a display of its own; a test without the X tools is skipped.
class FirstStartRun : public testing::Test
{
protected:
    // Has to run before program.Start(), since a process gets its environment when it starts. On
    // false the program is left unprepared and the display holds the reason for the skip.
    bool StartDisplay()
    {
        if (!display.Start(false))
            return false;
        program.SetEnvironment(QStringLiteral("DISPLAY"), display.Name());
        // Names Qt's X11 platform plugin, so that an offscreen or Wayland setting of the
        // surrounding session does not keep the windows off the test's display.
        program.SetEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // In a build with LeakSanitizer, reported leaks change the exit code, and the tests expect
        // 0; the suppressions file lists what it shall ignore.
        program.SetEnvironment(QStringLiteral("LSAN_OPTIONS"),
                               QStringLiteral("suppressions=" OVRIX_SOURCE_DIR "/tests/lsan.supp"));
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Verbose"), QStringLiteral("1"));
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("SaveDebugToDisk"), QStringLiteral("1"));
        return true;
    }
    // Opens preferences.ini anew on each call, so it sees what the program last wrote; the tests
    // call it after Stop.
    QString Setting(const QString& key) const
    {
        return CIni(program.ConfigFile(QStringLiteral("preferences.ini")), QStringLiteral("Ovrix")).GetString(key);
    }
    // Keys one after the other, separated by blanks.
    void Key(const QString& keys) const
    {
        // Without a window argument xdotool sends to the focused window, hence Activate first.
        // "Tab Tab space" becomes three key arguments, pressed 50 ms apart.
        display.Run(QStringLiteral("xdotool"),
                    QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")} +
                        keys.split(u' '));
    }
    // Unlike in Key, blanks are characters to enter here, not separators: the text goes over as
    // one argument.
    void Type(const QString& text) const
    {
        display.Run(QStringLiteral("xdotool"),
                    {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    }
    // Brings the window forward and gives it the keyboard.
    void Activate(const QString& window) const
    {
        // Activation asks the window manager, while windowfocus sets the X input focus directly;
        // --sync makes each wait for its effect, so that keys sent next do not go to another
        // window.
        display.Run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        display.Run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    }

    // Declared before the program and therefore destroyed after it.
    CXDisplay display;
    COvrixProcess program;
};

// A macro, because GTEST_SKIP returns from the function it stands in: within a helper it would
// leave the helper and the test would go on.
#define START_DISPLAY_OR_SKIP()                                                                                        \
    if (!StartDisplay())                                                                                               \
    GTEST_SKIP() << display.SkipReason().toStdString()

// Goes through the wizard by keyboard, dismisses the connection wizard that follows, and checks
// the saved values; a second start with the same configuration must then go straight to the main
// window.
TEST_F(FirstStartRun, TheWizardComesBeforeTheWindowAndTheSecondStartShowsNeither)
{
    START_DISPLAY_OR_SKIP();
    ASSERT_TRUE(program.Start());
    const QStringList wizards = display.WaitForWindows(WIZARD_TITLE);
    ASSERT_FALSE(wizards.isEmpty()) << program.StandardError().toStdString();
    EXPECT_TRUE(display.NoViewableWindow(MAIN_TITLE));
    const QString wizard = wizards.first();
    // Let the first paint finish before the picture is taken.
    QThread::msleep(500);
    EXPECT_TRUE(display.Screenshot(wizard, CXDisplay::ScreenshotFolder() + QStringLiteral("/first-start-welcome.png")));

    Activate(wizard);
    Key(QStringLiteral("Return"));
    // The name edit is the page's first field.
    QThread::msleep(300);
    // Selects the name already in the edit, so that typing replaces it instead of adding to it.
    Key(QStringLiteral("ctrl+a"));
    // The blanks around the name are there to be trimmed: the saved Nick is expected to be
    // "tester".
    Type(QStringLiteral(" tester "));
    Key(QStringLiteral("Return"));
    QThread::msleep(500);
    EXPECT_TRUE(display.Screenshot(wizard, CXDisplay::ScreenshotFolder() + QStringLiteral("/first-start-ports.png")));
    // TCP edit first, then the UDP edit.
    Key(QStringLiteral("Tab"));
    Key(QStringLiteral("ctrl+a"));
    // A UDP port below the accepted range. The check after the run expects a saved port from 4096
    // to 65095 (4096 + 60999), so 10 must not be kept.
    Type(QStringLiteral("10"));
    // Four pages with a pause after each; the fifth Return, after the loop, ends the wizard and
    // needs no pause, as the wait for the next window follows.
    for (int page = 0; page < 4; ++page)
    {
        Key(QStringLiteral("Return"));
        QThread::msleep(200);
    }
    Key(QStringLiteral("Return"));

    const QStringList connection = display.WaitForWindows(CONNECTION_WIZARD_TITLE);
    ASSERT_FALSE(connection.isEmpty());
    EXPECT_TRUE(display.NoViewableWindow(WIZARD_TITLE));
    Activate(connection.first());
    Key(QStringLiteral("Escape"));
    ASSERT_FALSE(display.WaitForWindows(MAIN_TITLE).isEmpty());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();
    EXPECT_EQ(Setting(QStringLiteral("Nick")), QStringLiteral("tester"));
    const int udp = Setting(QStringLiteral("UDPPort")).toInt();
    EXPECT_GE(udp, 4096);
    EXPECT_LE(udp, 4096 + 60999);

    ASSERT_TRUE(program.Start());
    ASSERT_FALSE(display.WaitForWindows(MAIN_TITLE).isEmpty());
    ASSERT_TRUE(program.WaitUntilReady());
    // Checked once the main window is there and the program is ready, when a wizard that comes
    // before the window would already have shown.
    EXPECT_TRUE(display.NoViewableWindow(WIZARD_TITLE));
    EXPECT_TRUE(display.NoViewableWindow(CONNECTION_WIZARD_TITLE));
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0);
}

// Makes a new TCP port live through the connection test, then ends the program with the wizard
// still open: the saved ports must be the ones from before.
TEST_F(FirstStartRun, ATerminationWhileTheWizardIsOpenEndsInOrderAndCountsAsCancel)
{
    START_DISPLAY_OR_SKIP();
    // The desktop's browser is a stub that writes down what it was asked to open.
    QTemporaryDir bin;
    const QString opened = QDir(bin.path()).filePath(QStringLiteral("opened"));
    // The script appends each of its arguments as a line to the file "opened", whose existence
    // also tells the test that the browser was called.
    WriteFile(QDir(bin.path()).filePath(QStringLiteral("xdg-open")),
              (QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '") + opened + QStringLiteral("'\n")).toUtf8());
    // A script needs both rights: execute to be started, read for the shell to load it.
    QFile::setPermissions(QDir(bin.path()).filePath(QStringLiteral("xdg-open")), QFile::ReadOwner | QFile::ExeOwner);
    // The stub's folder comes first, so its xdg-open is found before the system's.
    program.SetEnvironment(QStringLiteral("PATH"), bin.path() + u':' + qEnvironmentVariable("PATH"));
    ASSERT_TRUE(program.Start());
    const QStringList wizards = display.WaitForWindows(WIZARD_TITLE);
    ASSERT_FALSE(wizards.isEmpty()) << program.StandardError().toStdString();

    // To the ports page, a new TCP port, and the connection test with it: the port is live from now on.
    const uint16_t newPort = program.TcpPort() == 50123 ? 50124 : 50123;
    Activate(wizards.first());
    Key(QStringLiteral("Return"));
    QThread::msleep(300);
    Key(QStringLiteral("Return"));
    QThread::msleep(300);
    Key(QStringLiteral("ctrl+a"));
    // The new port always differs from the configured one (50124 if that is 50123), or the final
    // check could not tell a kept port from a changed one.
    Type(QString::number(newPort));
    // UDP edit, "Disable", then the test button.
    Key(QStringLiteral("Tab Tab Tab space"));
    // No check of its own for a timeout: if the browser was never called, opening the record below
    // fails and ends the test.
    const QDeadlineTimer deadline(COvrixProcess::DEFAULT_WAIT_MS);
    while (!QFile::exists(opened) && !deadline.hasExpired())
        QThread::msleep(100);
    QFile record(opened);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_TRUE(record.readAll().contains(QByteArray::number(newPort)));

    ASSERT_TRUE(program.Stop(SIGTERM));
    // QProcess reports CrashExit for a process killed by a signal, so NormalExit shows that the
    // program handled SIGTERM itself.
    EXPECT_EQ(program.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();
    EXPECT_TRUE(program.ReadLog(true).contains(QStringLiteral("Closed Ovrix")));
    EXPECT_EQ(Setting(QStringLiteral("Port")).toInt(), program.TcpPort());
    EXPECT_EQ(Setting(QStringLiteral("UDPPort")).toInt(), program.UdpPort());
}

// Behind a router running miniupnpd, the ports page's UPnP button maps both ports there: the router lists them.
TEST_F(FirstStartRun, TheUPnPButtonMapsBothPortsAtTheRouter)
{
    CUPnPRouterLab lab({QStringLiteral("198.18.0.1")});
    if (!lab.IsReady())
        GTEST_SKIP() << "no router lab with miniupnpd here (needs root, nft, miniupnpd and upnpc)";
    START_DISPLAY_OR_SKIP();
    program.SetLauncher(lab.Launcher(CRouterLab::Private));
    // Binds the program to the private host's address, which is the target the mappings are
    // searched for below.
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("BindAddr"),
                          QString::fromLatin1(CRouterLab::PRIVATE_HOST));
    ASSERT_TRUE(program.Start());
    const QStringList wizards = display.WaitForWindows(WIZARD_TITLE);
    ASSERT_FALSE(wizards.isEmpty()) << program.StandardError().toStdString();
    Activate(wizards.first());
    Key(QStringLiteral("Return"));
    QThread::msleep(300);
    Key(QStringLiteral("Return"));
    QThread::msleep(300);
    // From the TCP edit: the UDP edit, "Disable", the test button, then the UPnP button.
    Key(QStringLiteral("Tab Tab Tab Tab space"));
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("UPnP successfully set up forwardings for ports %1 (TCP) and %2 (UDP)")
                                           .arg(program.TcpPort())
                                           .arg(program.UdpPort()),
                                       60000))
        << program.ReadLog(true).toStdString();
    // Listed before the program is stopped, so the result does not depend on what happens to the
    // mappings at its end.
    const QStringList mappings = lab.Mappings();
    const auto lists = [&](const QString& protocol, uint16_t port)
    {
        // The second marker is used twice, as outer and inner port must be equal: for TCP and 4662
        // the text is "TCP 4662->", the private host, then ":4662".
        const QString redirect = QStringLiteral("%1 %2->%3:%2").arg(protocol).arg(port).arg(CRouterLab::PRIVATE_HOST);
        return std::any_of(mappings.begin(), mappings.end(), [&](const QString& line) { return line.contains(redirect); });
    };
    EXPECT_TRUE(lists(QStringLiteral("TCP"), program.TcpPort())) << mappings.join(u'\n').toStdString();
    EXPECT_TRUE(lists(QStringLiteral("UDP"), program.UdpPort())) << mappings.join(u'\n').toStdString();
    EXPECT_TRUE(display.Screenshot(wizards.first(), CXDisplay::ScreenshotFolder() + QStringLiteral("/first-start-upnp.png")));
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();
}
} // namespace
