/*
 * Follows a tooltip from its text to its place on the screen. Parse() turns the text into lines of
 * certain kinds, Measure() gives them a size, and the tip window shows them where they fit. Most
 * checks read the tip directly, while one starts this same test program again inside a virtual X
 * server and asks that server where the window is. The last test lets a tree view's help events
 * bring the tip up and take it down.
 */
#include "ControlTestKit.h"
#include "app/OvrixApp.h"
#include "gui/controls/ToolTipCtrlX.h"
#include "gui/controls/ToolTipText.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTreeView>
#include <QTest>

#include <gtest/gtest.h>

namespace
{
using EKind = CToolTipText::EKind;
// Put at the end of a text, this makes its lines be read as labels and separators.
const QString MARK = QString(CToolTipText::FORMAT_MARK);
} // namespace

TEST(ToolTipText, LinesAreReadAsTheFormatSays)
{
    // fileHeader is passed to the parser; headerBlock and kinds are what it should find.
    struct SCase
    {
        QString text;
        bool fileHeader;
        bool headerBlock;
        std::vector<EKind> kinds;
    };
    // A header block needs three things together: the flag, a first line that is not a label, and
    // <br_head> right after it. Rows two to four each lack one of them. The last row has no mark,
    // so even "<br>" stays plain text.
    const SCase cases[] = {
        {QStringLiteral(" film.avi\n<br_head>\nSize: 700 MB\n<br>\nRating:   ") + MARK,
         true,
         true,
         {EKind::HeaderFirst, EKind::HeaderSeparator, EKind::Label, EKind::Separator, EKind::Label}},
        {QStringLiteral("Name: film.avi\n<br_head>\nSize: 1") + MARK,
         true,
         false,
         {EKind::Label, EKind::HeaderSeparator, EKind::Label}},
        {QStringLiteral(" film.avi\nSize: 1") + MARK, true, false, {EKind::Plain, EKind::Label}},
        {QStringLiteral(" film.avi\n<br_head>\nSize: 1") + MARK,
         false,
         false,
         {EKind::Plain, EKind::HeaderSeparator, EKind::Label}},
        {QStringLiteral("Size: 1\n<br>\n\nplain"),
         true,
         false,
         {EKind::Plain, EKind::Plain, EKind::Empty, EKind::Plain}},
    };
    for (const SCase& c : cases)
    {
        const CToolTipText parsed = CToolTipText::Parse(c.text, c.fileHeader);
        EXPECT_EQ(parsed.HasHeaderBlock(), c.headerBlock) << c.text.toStdString();
        std::vector<EKind> kinds;
        for (const CToolTipText::SLine& line : parsed.GetLines())
            kinds.push_back(line.kind);
        EXPECT_EQ(kinds, c.kinds) << c.text.toStdString();
    }
    // The label keeps its colon and the spaces after it are dropped, so a value of blanks becomes
    // empty.
    const CToolTipText blank = CToolTipText::Parse(QStringLiteral("Rating:   \nSize:  9 MB") + MARK, false);
    EXPECT_EQ(blank.GetLines()[0].label, QStringLiteral("Rating:"));
    EXPECT_TRUE(blank.GetLines()[0].value.isEmpty());
    EXPECT_EQ(blank.GetLines()[1].value, QStringLiteral("9 MB"));
}

TEST(ToolTipText, SizeStaysWithinTheScreenAndTheHeaderHoldsTheIcon)
{
    const QFont normal = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    QFont bold = normal;
    bold.setBold(true);
    // Ten thousand letters without a space offer no place to break between words, the hardest case
    // for the width limit.
    const QString longValue(10000, QLatin1Char('x'));
    const CToolTipText wide = CToolTipText::Parse(QStringLiteral("Name: ") + longValue + MARK, false);
    // On a screen 800 wide, the tip may take three quarters, 600, and the column where values
    // start may reach half, 400.
    const CToolTipText::SLayout layout = wide.Measure(normal, bold, 800);
    EXPECT_LE(layout.size.width(), 600);
    EXPECT_LE(layout.valueColumn, 400);
    const CToolTipText plain = CToolTipText::Parse(longValue, false);
    EXPECT_LE(plain.Measure(normal, bold, 800).size.width(), 600);

    const CToolTipText header = CToolTipText::Parse(QStringLiteral(" a.iso\n<br_head>\nSize: 1") + MARK, true);
    EXPECT_GE(header.Measure(normal, bold, 800).headerHeight, CToolTipText::LARGE_ICON + 6);
}

TEST(ToolTipCtrlX, ATipNearTheEdgeMovesOntoTheScreen)
{
    const QRect screen(0, 0, 800, 600);
    // The tip is moved and keeps its size: 780 + 100 passes 800, so x becomes 700, and 590 + 40
    // passes 600, so y becomes 560.
    EXPECT_EQ(CToolTipCtrlX::MoveIntoScreen(QRect(780, 590, 100, 40), screen), QRect(700, 560, 100, 40));
    EXPECT_EQ(CToolTipCtrlX::MoveIntoScreen(QRect(-5, -5, 100, 40), screen), QRect(0, 0, 100, 40));

    CToolTipCtrlX tip;
    tip.SetFileHeader(true);
    tip.ShowTip(QStringLiteral(" report.pdf\n<br_head>\nSize: 2 MB\nSources: 3\n<br>\n<b>x</b> & y") + MARK,
                QPoint(10, 10));
    EXPECT_TRUE(tip.isVisible());
    EXPECT_TRUE(tip.GetText().HasHeaderBlock());
    KeepControlScreenshot(tip, QStringLiteral("tooltip"));
    // With visual styles the style's tip panel is the background.
    theOvrixApp.SetVisualThemeProbe([] { return true; });
    // The text has not changed, so a repaint is asked for to pick up the new background.
    tip.update();
    KeepControlScreenshot(tip, QStringLiteral("tooltip-themed"));
    // The probe belongs to the application object that other tests share, so it is taken out
    // again.
    theOvrixApp.SetVisualThemeProbe(nullptr);
    tip.ShowTip(QStringLiteral("Name: ") + QString(10000, QLatin1Char('n')) + MARK, QPoint(10, 10));
    EXPECT_LE(tip.width(), QGuiApplication::primaryScreen()->geometry().width() * 3 / 4);
    tip.HideTip();
    EXPECT_FALSE(tip.isVisible());
}

// Run by the test below inside Xvfb, with a window manager, as a real X window.
TEST(ToolTipCtrlXOnDisplay, ATipAtTheRightEdgeIsWhollyOnScreen)
{
    // The variable is set just for the child process started by the next test, so a normal run
    // skips this one.
    if (!qEnvironmentVariableIsSet("OVRIX_TEST_ON_DISPLAY"))
        GTEST_SKIP() << "runs inside Xvfb only";
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    CToolTipCtrlX tip;
    // The tip is asked for 3 pixels from the right edge, so it must be moved left to fit.
    tip.ShowTip(QStringLiteral("Name: a rather long file name of a download.iso\nSize: 700 MB") + MARK,
                QPoint(screen.right() - 3, 100));
    // The server can be asked for a place only once the window is really there.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tip));
    // The window as the X server places it, found in the tree by its size.
    QProcess info;
    info.setProcessChannelMode(QProcess::MergedChannels);
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    ASSERT_TRUE(info.waitForFinished(20000));
    const QString text = QString::fromUtf8(info.readAllStandardOutput());
    const QString size = QStringLiteral("%1x%2").arg(tip.width()).arg(tip.height());
    // xwininfo prints the size, then the offset within the parent window, then the position on the
    // screen. The second pair is captured, since a window manager may have put the tip inside a
    // frame.
    const QRegularExpressionMatch match =
        QRegularExpression(size + QStringLiteral("\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)")).match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    const int left = match.captured(1).toInt();
    EXPECT_GE(left, 0);
    EXPECT_LE(left + tip.width(), screen.width()) << text.toStdString();
}

TEST(ToolTipCtrlX, StaysOnAnXvfbScreen)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        GTEST_SKIP() << "needs xvfb-run and openbox";
    // The test binary starts itself, and the filter in the script picks the display test.
    const QString binary = QCoreApplication::applicationFilePath();
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OVRIX_TEST_ON_DISPLAY"), QStringLiteral("1"));
    // A real X window needs the xcb platform, whatever platform the outer run uses.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The X platform's session bus connection keeps a buffer to the end of the process; it is not ours.
    QTemporaryDir scratch;
    const QString suppressions = scratch.filePath(QStringLiteral("lsan.supp"));
    QFile file(suppressions);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("leak:libdbus-1.so\n");
    // Closing writes the text out before the child reads the file. The folder is removed at the
    // end of this test, after the child has finished.
    file.close();
    environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions);
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    // The binary follows the script and so becomes "$0" in it. The loop waits up to 100 * 0.1 = 10
    // seconds for the window manager to announce itself. The exit code is saved before the manager
    // is killed, so the shell returns the result of the test.
    run.start(QStringLiteral("xvfb-run"),
              {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 800x600x24"), QStringLiteral("sh"),
               QStringLiteral("-c"),
               QStringLiteral(
                   "openbox & wm=$!; for i in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK "
                   "| grep -q window && break; sleep 0.1; done; \"$0\" --gtest_filter=ToolTipCtrlXOnDisplay.*; rc=$?; "
                   "kill $wm; exit $rc"),
               binary});
    ASSERT_TRUE(run.waitForFinished(120000));
    const QString output = QString::fromUtf8(run.readAll());
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    // An exit code of 0 is not enough: a skipped test or a filter that matches nothing also gives
    // 0, but then the count of passed tests is 0.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST(ToolTipCtrlX, AViewsCellTipIsShownInTheFormat)
{
    QStandardItemModel model(2, 1);
    // Row 1 has a tooltip and row 0 has none, which gives one place to show the tip and one to
    // hide it.
    model.setData(model.index(1, 0), QStringLiteral("second"));
    model.setData(model.index(1, 0), QStringLiteral("Size: 3 MB") + MARK, Qt::ToolTipRole);
    QTreeView view;
    view.setModel(&model);
    view.resize(200, 120);
    view.show();
    CToolTipCtrlX tip;
    tip.SetDelayTime(0, 20000);
    ASSERT_TRUE(tip.SubclassWindow(&view));
    const QPoint overRow = view.visualRect(model.index(1, 0)).center();
    // visualRect() is in the viewport's coordinates, so the event carries such a point and goes to
    // the viewport, not to the view itself.
    QHelpEvent help(QEvent::ToolTip, overRow, view.viewport()->mapToGlobal(overRow));
    QApplication::sendEvent(view.viewport(), &help);
    // No event loop runs in between, so the tip has to be up by the time sendEvent() returns.
    ASSERT_TRUE(tip.isVisible());
    ASSERT_EQ(tip.GetText().GetLines().size(), 1u);
    EXPECT_EQ(tip.GetText().GetLines()[0].label, QStringLiteral("Size:"));
    const QPoint overNothing = view.visualRect(model.index(0, 0)).center();
    QHelpEvent empty(QEvent::ToolTip, overNothing, view.viewport()->mapToGlobal(overNothing));
    // Moving to a row without a tooltip must take down the tip that is still showing.
    QApplication::sendEvent(view.viewport(), &empty);
    EXPECT_FALSE(tip.isVisible());
}
