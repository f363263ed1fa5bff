/*
 * Opens the splash screen, the main window and the credits box and checks them by their pixels,
 * visibility and lifetime. A test gets a temporary home folder, set before the settings are loaded
 * and before any window is built. Closing the splash also deletes it, so the tests hold it through
 * guarded pointers or ask the main window for it again, and wait. The credits' scroll position
 * belongs to no single box: it outlives one and has to be set where a test depends on it.
 */
#include "TestFiles.h"
#include "TestWait.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/settings/PreferenceStore.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/dialogs/collection/CollectionViewDialog.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/splash/CreditsDlg.h"
#include "gui/splash/SplashScreen.h"

#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace
{
class SplashAndCreditsTest : public testing::Test
{
protected:
    SplashAndCreditsTest()
    {
        UseHomeFolder(home.path());
        theOvrixApp.LoadSettings();
    }
    QTemporaryDir home;
};

// Rows run from top up to but not including bottom; dark means a grey value below 80 of 255.
bool HasDarkPixelInRows(const QImage& image, int top, int bottom)
{
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 80)
                return true;
    return false;
}

TEST_F(SplashAndCreditsTest, SplashShowsTheNameOnTheWhiteFieldAndAnyKeyOrClickClosesIt)
{
    // 0 closes with a key, 1 with the left button and 2 with the right one.
    for (const int close : {0, 1, 2})
    {
        // No delete follows: the splash has to delete itself once closed, which turns this pointer
        // null.
        QPointer<CSplashScreen> splash = new CSplashScreen;
        splash->show();
        const QImage picture = splash->GetPicture();
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(splash->size(), picture.size());
        const QImage grab = splash->grab().toImage();
        // The text field starts at 65 percent of the height, rounded down: a picture 250 rows high
        // has it at row 162.
        const int textTop = int(picture.height() * 0.65);
        EXPECT_EQ(splash->GetTextTop(), textTop);
        // The picture above, white below with the dark title text on it.
        EXPECT_EQ(grab.pixelColor(10, textTop - 5), picture.pixelColor(10, textTop - 5));
        EXPECT_EQ(grab.pixelColor(3, picture.height() - 3), QColor(Qt::white));
        EXPECT_TRUE(HasDarkPixelInRows(grab, textTop + 1, textTop + 36));
        EXPECT_FALSE(HasDarkPixelInRows(grab, picture.height() - 4, picture.height() - 1));
        if (close == 0)
        {
            KeepControlScreenshot(*splash, QStringLiteral("SplashScreen"));
            QTest::keyClick(splash.data(), Qt::Key_Shift);
        }
        else
            QTest::mouseClick(splash.data(), close == 1 ? Qt::LeftButton : Qt::RightButton, {}, QPoint(20, 20));
        EXPECT_TRUE(WaitUntil([&] { return splash.isNull(); })) << close;
    }
}

TEST_F(SplashAndCreditsTest, TheMainWindowShowsTheSplashAndLetsItGoAfterItsTime)
{
    // Has to be set before OnInitDialog(), after which the splash is expected to stand.
    thePrefs.SetValue(EPref::Splashscreen, 1);
    CovrixDlg dlg;
    CMainDialogWindow window(dlg);
    window.OnInitDialog();
    ASSERT_NE(window.GetSplash(), nullptr);
    EXPECT_TRUE(window.GetSplash()->isVisible());
    EXPECT_TRUE(WaitUntil([&] { return window.GetSplash() == nullptr; }));
}

// A window of ours that comes up while the splash stands (the viewer of a collection handed over at the start)
// sends the splash away as it shows; the main window and a menu leave it standing.
TEST_F(SplashAndCreditsTest, AnotherWindowComingUpDuringTheStartClosesTheSplash)
{
    thePrefs.SetValue(EPref::Splashscreen, 1);
    CovrixDlg dlg;
    CMainDialogWindow window(dlg);
    window.OnInitDialog();
    window.show();
    const QPointer<CSplashScreen> splash = window.GetSplash();
    ASSERT_NE(splash, nullptr);
    QMenu menu;
    menu.addAction(QStringLiteral("Item"));
    menu.popup(window.geometry().center());
    EXPECT_TRUE(splash->isVisible());
    menu.close();

    CCollectionViewDialog viewer(&window);
    viewer.show();
    // Checked without waiting, so the splash must be deleted or hidden as soon as show() returns;
    // the window's own pointer is given time to follow.
    EXPECT_TRUE(splash.isNull() || !splash->isVisible());
    EXPECT_TRUE(WaitUntil([&] { return window.GetSplash() == nullptr; }));
    KeepControlScreenshot(viewer, QStringLiteral("CollectionViewDialog-after-splash"));
}

TEST_F(SplashAndCreditsTest, CreditsScrollUpAndGoOnWhereTheyStopped)
{
    CCreditsScroller::SetScrollPosition(0);
    QRect credits;
    {
        CCreditsDlg about;
        about.show();
        ASSERT_NE(about.GetScroller(), nullptr);
        EXPECT_TRUE(about.GetScroller()->IsRunning());
        credits = about.GetScroller()->GetRect();
        EXPECT_EQ(credits, QRect(6, 175, 339, 121));
        // They come in from below: the first lines are a space as high as the rectangle.
        EXPECT_GT(about.GetScroller()->GetCreditsHeight(), 2 * credits.height());
        // With the timer stopped only the SingleStep() calls below move the text, so the two grabs
        // can be compared.
        about.GetScroller()->Stop();
        // The name, the first line below the space, 40 rows below the rectangle's top.
        CCreditsScroller::SetScrollPosition(credits.height() - 40);
        const QImage picture = theOvrixApp.LoadSkinnedBitmap(QStringLiteral("ABOUT"), QStringLiteral("JPG"));
        // Finds the first row where the box differs from the bare picture, or -1 if none does;
        // bottom() and right() of a QRect still belong to it, so both are included.
        const auto topmostCreditRow = [&](const QImage& grab)
        {
            for (int y = credits.top(); y <= credits.bottom(); ++y)
                for (int x = credits.left(); x <= credits.right(); ++x)
                    if (grab.pixel(x, y) != picture.pixel(x, y))
                        return y;
            return -1;
        };
        const int first = topmostCreditRow(about.grab().toImage());
        // With the rectangle's top at 175 that is row 215 or lower, as a letter need not touch the
        // top of its line.
        EXPECT_GE(first, credits.top() + 40);
        // The timer's steps, ten of them: 500 ms of scrolling.
        EXPECT_EQ(CCreditsScroller::STEP_DELAY_MS, 50);
        for (int step = 0; step < 10; ++step)
            about.GetScroller()->SingleStep();
        // A step is one row: from 121 - 40 = 81 ten steps lead to 91, and the text stands ten rows
        // higher.
        EXPECT_EQ(CCreditsScroller::GetScrollPosition(), credits.height() - 30);
        EXPECT_EQ(topmostCreditRow(about.grab().toImage()), first - 10);
        KeepControlScreenshot(about, QStringLiteral("CreditsDlg"));
    }
    // A new box goes on from there; past the end the credits start over.
    CCreditsDlg again;
    EXPECT_EQ(CCreditsScroller::GetScrollPosition(), credits.height() - 30);
    // The last position before the end; one more step reaches the full height and goes back to 0.
    CCreditsScroller::SetScrollPosition(again.GetScroller()->GetCreditsHeight() - 1);
    again.GetScroller()->SingleStep();
    EXPECT_EQ(CCreditsScroller::GetScrollPosition(), 0);
}

TEST_F(SplashAndCreditsTest, AClickInThePictureClosesTheBoxAndOneBeyondDragsIt)
{
    CCreditsDlg about;
    about.show();
    ASSERT_GT(about.width(), 350);
    ASSERT_GT(about.height(), 300);
    // Right of the picture: a press starts a drag and leaves the box open.
    QTest::mousePress(&about, Qt::LeftButton, {}, QPoint(about.width() - 5, 100));
    EXPECT_TRUE(about.isVisible());
    EXPECT_TRUE(about.IsDragging());
    QTest::mouseRelease(&about, Qt::LeftButton, {}, QPoint(about.width() - 5, 100));
    QTest::mousePress(&about, Qt::LeftButton, {}, QPoint(100, about.height() - 3));
    EXPECT_TRUE(about.isVisible());
    QTest::mouseRelease(&about, Qt::LeftButton, {}, QPoint(100, about.height() - 3));
    QTest::mouseClick(&about, Qt::LeftButton, {}, QPoint(350, 300));
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), QDialog::Accepted);
    EXPECT_FALSE(about.GetScroller()->IsRunning());
}
} // namespace
