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
    bool StartDisplay()
    {
        if (!display.Start(true))
            return false;
        program.SetEnvironment(QStringLiteral("DISPLAY"), display.Name());
        program.SetEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.SetEnvironment(QStringLiteral("LSAN_OPTIONS"),
                               QStringLiteral("suppressions=" OVRIX_SOURCE_DIR "/tests/lsan.supp"));
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("AppVersion"),
                              CPreferenceStore::GetAppVersionText());
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Splashscreen"), QStringLiteral("0"));
        return true;
    }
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
        const auto value = [&](const char* label)
        { return QRegularExpression(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(label))).match(info).captured(1).toInt(); };
        return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
    }
    QString Focus() const
    {
        return QString::fromLatin1(display.Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).output)
            .trimmed();
    }

    CXDisplay display;
    COvrixProcess program;
};

#define START_DISPLAY_OR_SKIP()                                                                                        \
    if (!StartDisplay())                                                                                               \
    GTEST_SKIP() << display.SkipReason().toStdString()

TEST_F(TrayCompanionsRun, APopUpSlidesUpAboveThePanelWithoutTakingTheFocus)
{
    START_DISPLAY_OR_SKIP();
    QImage background(300, 116, QImage::Format_RGB32);
    background.fill(QColor(255, 0, 255));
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
    const QString focus = Focus();

    const QStringList popups = display.WaitForWindows(QStringLiteral("Ovrix Notifier"));
    ASSERT_FALSE(popups.isEmpty()) << program.ReadLog().toStdString();
    const QRect screen = Screen();
    const QStringList panels = display.WaitForWindows(QStringLiteral("panel"), 0);
    ASSERT_FALSE(panels.isEmpty());
    const QRect panel = display.WindowGeometry(panels.first());
    // Fully out: bottom right, its lower edge on the panel's upper one.
    const QDeadlineTimer out(10000);
    QRect placed;
    while (!out.hasExpired() && (placed = display.WindowGeometry(popups.first())).height() != 116)
        QThread::msleep(20);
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
    EXPECT_EQ(frame.right() + 1, screen.width() - 8) << frame.x() << "," << frame.y() << " " << frame.width();
    EXPECT_EQ(frame.bottom() + 1, panel.top() - 8) << frame.y() << "+" << frame.height();
    EXPECT_TRUE(display.Screenshot(windows.first(), CXDisplay::ScreenshotFolder() + QStringLiteral("/mini-window.png")));

    // The mouse goes away: closed within the auto-close time and the fade.
    display.Run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                            QStringLiteral("5"), QStringLiteral("5")});
    const QDeadlineTimer closed(8000);
    while (!display.NoViewableWindow(QStringLiteral("Ovrix v")) && !closed.hasExpired())
        QThread::msleep(100);
    EXPECT_TRUE(display.NoViewableWindow(QStringLiteral("Ovrix v")));
    ASSERT_TRUE(program.Stop(SIGTERM));
}
} // namespace
