/*
 * Runs the real program on a separate X display with a tray panel and checks, from outside the
 * process, where its pop-up, mini window and systray menu appear and how they go away. The fixture
 * starts the display first, then points the program's environment at it; each test adds its
 * preferences and files before starting the program. From there the tests act through xdotool and
 * read window positions back through xwininfo and the display helper. Expected positions are
 * worked out from the measured screen and panel, so no screen size is fixed here. A display that
 * can't start skips the test instead of failing it.
 */
#include "integration/OvrixProcess.h"
#include "integration/XDisplay.h"

#include "TestPaths.h"
#include "TestTools.h"
#include "core/settings/PreferenceStore.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
// The pop-up and the mini window of a real program on a display of its own with trayer as the bottom panel.
class TrayCompanionsRun : public testing::Test
{
protected:
    // Must run before the program is started, since it sets the environment and preferences of
    // that start. The display comes first because its name is known only once it runs. On false
    // the program is left unconfigured and the caller has to stop there.
    bool StartDisplay(CXDisplay::ETrayAlign trayAlign = CXDisplay::ETrayAlign::Centre)
    {
        if (!display.Start(true, trayAlign))
            return false;
        program.SetEnvironment(QStringLiteral("DISPLAY"), display.Name());
        program.SetEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The suppression path is joined at compile time from adjacent literals, so
        // OVRIX_SOURCE_DIR has to be a string literal itself.
        program.SetEnvironment(QStringLiteral("LSAN_OPTIONS"),
                               QStringLiteral("suppressions=" OVRIX_SOURCE_DIR "/tests/lsan.supp"));
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("AppVersion"),
                              CPreferenceStore::GetAppVersionText());
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Splashscreen"), QStringLiteral("0"));
        return true;
    }
    // Parses the text xwininfo prints for the root window. A label that isn't found gives an empty
    // capture, which toInt turns into 0, so a failed call shows up as an empty rectangle and not
    // as an error.
    QRect Screen() const
    {
        const QString info = QString::fromLatin1(display.Run(QStringLiteral("xwininfo"), {QStringLiteral("-root")}).output);
        const auto value = [&](const char* label)
        { return QRegularExpression(QStringLiteral("%1:\\s+(\\d+)").arg(QLatin1String(label))).match(info).captured(1).toInt(); };
        return QRect(0, 0, value("Width"), value("Height"));
    }
    // The frame the window manager put around the window: left, top, right and bottom extents.
    QRect FrameOf(const QString& window) const
    {
        const QString info = QString::fromLatin1(
            display.Run(QStringLiteral("xwininfo"), {QStringLiteral("-frame"), QStringLiteral("-id"), window}).output);
        // Unlike in Screen, the pattern accepts a minus sign, because a frame can begin left of or
        // above the screen's origin.
        const auto value = [&](const char* label)
        { return QRegularExpression(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(label))).match(info).captured(1).toInt(); };
        return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
    }
    // The ID of the focused window as text. The trailing newline of the tool's output is trimmed,
    // so two readings can be compared directly.
    QString Focus() const
    {
        return QString::fromLatin1(display.Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).output)
            .trimmed();
    }

    // Declared before the program on purpose: members are destroyed in reverse order, so the
    // program object goes first, while the display object it was pointed at still exists.
    CXDisplay display;
    COvrixProcess program;
};

// A macro and not a function because GTEST_SKIP returns from the function it stands in, which has
// to be the test body. Without arguments, StartDisplay uses its centred default.
#define START_DISPLAY_OR_SKIP(...)                                                                                     \
    if (!StartDisplay(__VA_ARGS__))                                                                                    \
    GTEST_SKIP() << display.SkipReason().toStdString()

TEST_F(TrayCompanionsRun, APopUpSlidesUpAboveThePanelWithoutTakingTheFocus)
{
    START_DISPLAY_OR_SKIP();
    QImage background(300, 116, QImage::Format_RGB32);
    background.fill(QColor(255, 0, 255));
    // Leaves a 3 pixel border of the first colour: 3 + 294 = 297 of 300 across and 3 + 110 = 113
    // of 116 down. The painter is a temporary, so it has finished with the image before the image
    // is saved.
    QPainter(&background).fillRect(3, 3, 294, 110, QColor(90, 130, 210));
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && background.save(&buffer, "PNG"));
    program.WriteConfigFile(QStringLiteral("skin.png"), png);
    program.WriteConfigFile(QStringLiteral("Notifier.ini"),
                            "[Config]\nBmpFileName=skin.png\nTimeToShow=500\nTimeToStay=4000\nTextNormalRed=0\n"
                            "TextNormalGreen=0\nTextNormalBlue=0\n");
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("NotifierConfiguration"),
                          program.ConfigFile(QStringLiteral("Notifier.ini")));
    // Every log line raises a pop-up.
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("NotifyOnLog"), QStringLiteral("1"));
    ASSERT_TRUE(program.Start());
    ASSERT_FALSE(display.WaitForWindows(QStringLiteral("Ovrix v")).isEmpty()) << program.StandardError().toStdString();
    // Read once the main window is up and before waiting for the pop-up, as the value to compare
    // with at the end.
    const QString focus = Focus();

    const QStringList popups = display.WaitForWindows(QStringLiteral("Ovrix Notifier"));
    ASSERT_FALSE(popups.isEmpty()) << program.ReadLog().toStdString();
    const QRect screen = Screen();
    const QStringList panels = display.WaitForWindows(QStringLiteral("panel"), 0);
    ASSERT_FALSE(panels.isEmpty());
    const QRect panel = display.WindowGeometry(panels.first());
    // Fully out: bottom right, its lower edge on the panel's upper one.
    const QDeadlineTimer out(10000);
    // The height grows while the window slides out, so the loop polls until it reaches the skin's
    // 116 pixels. On a timeout the last geometry stays in the variable and the comparison below
    // reports it.
    QRect placed;
    while (!out.hasExpired() && (placed = display.WindowGeometry(popups.first())).height() != 116)
        QThread::msleep(20);
    // With a screen 1024 wide and a panel starting at y 744, this expects x 724 and y 628, and 628
    // + 116 is 744 again.
    EXPECT_EQ(placed, QRect(screen.width() - 300, panel.top() - 116, 300, 116));
    EXPECT_TRUE(display.Screenshot(QStringLiteral("root"), CXDisplay::ScreenshotFolder() + QStringLiteral("/notifier.png")));
    EXPECT_EQ(Focus(), focus) << "the pop-up never takes the focus";
    ASSERT_TRUE(program.Stop(SIGTERM));
}

TEST_F(TrayCompanionsRun, OneClickOnTheTrayIconOpensTheMiniWindowAtTheTrayAndItClosesOnceTheMouseLeft)
{
    START_DISPLAY_OR_SKIP();
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("StartupMinimized"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("MinToTray"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("MiniVrixAutoClose"), QStringLiteral("1"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    // The mini window is looked up by the same title text as the main window. Only because nothing
    // with that title is visible now can the window found after the click be the one it opened.
    EXPECT_TRUE(display.NoViewableWindow(QStringLiteral("Ovrix v")));
    const QStringList panels = display.WaitForWindows(QStringLiteral("panel"), 0);
    ASSERT_FALSE(panels.isEmpty());
    const QRect panel = display.WindowGeometry(panels.first());
    display.Run(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(panel.left() + 8),
                 QString::number(panel.top() + panel.height() / 2), QStringLiteral("click"), QStringLiteral("1")});

    const QStringList windows = display.WaitForWindows(QStringLiteral("Ovrix v"), 10000);
    ASSERT_FALSE(windows.isEmpty()) << program.ReadLog().toStdString();
    QThread::msleep(500);
    const QRect screen = Screen();
    const QRect frame = FrameOf(windows.first());
    // QRect::right() is left + width - 1, so 1 is added to get the outer edge. On a 1024 wide
    // screen the frame has to end at 1016, which leaves a gap of 8 pixels; the check below asks
    // for the same gap above the panel.
    EXPECT_EQ(frame.right() + 1, screen.width() - 8) << frame.x() << "," << frame.y() << " " << frame.width();
    EXPECT_EQ(frame.bottom() + 1, panel.top() - 8) << frame.y() << "+" << frame.height();
    EXPECT_TRUE(display.Screenshot(windows.first(), CXDisplay::ScreenshotFolder() + QStringLiteral("/mini-window.png")));

    // The mouse goes away: closed within the auto-close time and the fade.
    display.Run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                            QStringLiteral("5"), QStringLiteral("5")});
    // Closing takes time, so the state is polled up to this bound. The check after the loop
    // decides, whichever condition ended it.
    const QDeadlineTimer closed(8000);
    while (!display.NoViewableWindow(QStringLiteral("Ovrix v")) && !closed.hasExpired())
        QThread::msleep(100);
    EXPECT_TRUE(display.NoViewableWindow(QStringLiteral("Ovrix v")));
    ASSERT_TRUE(program.Stop(SIGTERM));
}

// The systray menu window of a program in the tray, whose panel sits in the bottom-right corner: it opens at the
// cursor, up and left of it, closes on a click outside without acting and runs its entries as the window's
// commands.
TEST_F(TrayCompanionsRun, ARightClickOnTheTrayIconOpensTheSystrayWindowUpAndLeftOfTheCursor)
{
    START_DISPLAY_OR_SKIP(CXDisplay::ETrayAlign::Right);
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("StartupMinimized"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("MinToTray"), QStringLiteral("1"));
    // The test ends the program with a single click on Exit and answers no question afterwards.
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("ConfirmExit"), QStringLiteral("0"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("UploadCapacityNew"), QStringLiteral("50"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("DownloadCapacity"), QStringLiteral("200"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("MaxUpload"), QStringLiteral("80"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("MaxDownload"), QStringLiteral("120"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    const QStringList panels = display.WaitForWindows(QStringLiteral("panel"), 0);
    ASSERT_FALSE(panels.isEmpty());
    const QRect panel = display.WindowGeometry(panels.first());
    const QRect screen = Screen();
    // The later checks expect the menu to the left of the cursor, so the panel has to be in the
    // right half for the menu to have room there.
    ASSERT_GT(panel.left(), screen.width() / 2) << "the panel sits at the right";
    const int x = panel.left() + 8;
    const int y = panel.top() + panel.height() / 2;
    // Returns an empty string when no menu appears in time. The ASSERT macros can't be used in a
    // lambda that returns a value, so each caller checks the result.
    const auto rightClickOnIcon = [&]
    {
        display.Run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                                QString::number(x), QString::number(y), QStringLiteral("click"),
                                                QStringLiteral("3")});
        const QStringList windows = display.WaitForWindows(QStringLiteral("Ovrix Speed"), 10000);
        return windows.isEmpty() ? QString() : windows.first();
    };

    const QString menu = rightClickOnIcon();
    ASSERT_FALSE(menu.isEmpty()) << program.ReadLog().toStdString();
    const QRect placed = display.WindowGeometry(menu);
    // The menu's bottom-right corner meets the cursor: for a click at x 900 the last column is
    // 899.
    EXPECT_EQ(placed.right() + 1, x) << placed.x() << "+" << placed.width();
    EXPECT_EQ(placed.bottom() + 1, y) << placed.y() << "+" << placed.height();
    EXPECT_TRUE(display.Screenshot(QStringLiteral("root"),
                                   CXDisplay::ScreenshotFolder() + QStringLiteral("/systray-window.png")));

    // A click outside closes it, and nothing happens: the main window stays in the tray.
    display.Run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                            QStringLiteral("40"), QStringLiteral("40"), QStringLiteral("click"),
                                            QStringLiteral("1")});
    const QDeadlineTimer closed(10000);
    while (!display.NoViewableWindow(QStringLiteral("Ovrix Speed")) && !closed.hasExpired())
        QThread::msleep(100);
    EXPECT_TRUE(display.NoViewableWindow(QStringLiteral("Ovrix Speed")));
    EXPECT_TRUE(display.NoViewableWindow(QStringLiteral("Ovrix v")));

    // The last entry is Exit: the program closes as its exit command does, saving what it holds.
    const QString again = rightClickOnIcon();
    ASSERT_FALSE(again.isEmpty());
    // Measured anew for the reopened menu, as the click below is aimed relative to this window's
    // own edges.
    const QRect reopened = display.WindowGeometry(again);
    display.Run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                            QString::number(reopened.left() + 60),
                                            QString::number(reopened.bottom() - 8), QStringLiteral("click"),
                                            QStringLiteral("1")});
    // No Stop here: the click alone has to end the process, and the exit code is read only after
    // that.
    ASSERT_TRUE(program.WaitForExit(30000)) << program.ReadLog().toStdString();
    EXPECT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();
}
} // namespace
