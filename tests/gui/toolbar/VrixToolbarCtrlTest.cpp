/*
 * Drives a real toolbar in a real main window and checks the preferences, actions and rendered
 * pixels that come out. The fixture gives each test its own home folder and publishes its dialog
 * and window through theOvrixApp, so a command runs from the toolbar to the preference and back to
 * the buttons. A dialog blocks the call that opens it, so its handling is armed beforehand with
 * WhenModalOpens. Toolbar pictures are painted here, saved to the home folder and chosen through
 * the context menu's path lists, which have to be built before a command can index into them.
 */
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/fs/UserFolders.h"
#include "core/settings/PreferenceStore.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/controls/TitleMenu.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/prefs/PreferencesDlg.h"
#include "gui/toolbar/ToolbarCustomizeDlg.h"
#include "gui/toolbar/VrixToolbarCtrl.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace
{
const QColor MAGENTA(255, 0, 255);

// Call this before the code that opens the dialog: that call blocks, and only the dialog's own
// event loop lets the timer fire. The poll stays armed until a visible modal widget turns up, so
// each call should be matched by one dialog.
void WhenModalOpens(std::function<void(QWidget&)> action)
{
    auto* poll = new QTimer();
    QObject::connect(poll, &QTimer::timeout, poll,
                     [poll, action]
                     {
                         if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible())
                         {
                             // Stopped before the action runs, as the action may process events
                             // itself and would then be entered a second time.
                             poll->stop();
                             // Deferred because the running lambda belongs to a connection of this
                             // very timer; deleting it at once would destroy the captured action
                             // before it is called.
                             poll->deleteLater();
                             action(*modal);
                         }
                     });
    poll->start(5);
}

// 14 images side by side, each a coloured square on a magenta (or transparent) field.
QImage Strip(int iconSize, int height, bool alpha)
{
    // Format_RGB888 makes a saved .bmp a 24-bit file, which the strip test verifies in the file's
    // header. With 32-pixel icons the strip is 14 * 32 = 448 pixels wide.
    QImage strip(14 * iconSize, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB888);
    strip.fill(alpha ? QColor(0, 0, 255, 128) : MAGENTA);
    QPainter painter(&strip);
    // For iconSize 32 the square covers pixels 8 to 23 of its icon in both directions, so (16, 16)
    // is green and (1, 1) still shows the field. The tests sample exactly these two points.
    for (int i = 0; i < 14; ++i)
        painter.fillRect(i * iconSize + iconSize / 4, iconSize / 4, iconSize / 2, iconSize / 2, QColor(0, 160, 0));
    return strip;
}

// Sets up a whole main window per test. The order in the constructor matters: home folder,
// settings, the global dialog pointer, and only then OnInitDialog, which runs with all of these in
// place.
class VrixToolbarCtrlTest : public testing::Test
{
protected:
    VrixToolbarCtrlTest()
    {
        // Comes before LoadSettings, so the settings are loaded with the temporary folder already
        // in place.
        UseHomeFolder(home.path());
        theOvrixApp.LoadSettings();
        thePrefs.SetValue(EPref::Splashscreen, 0);
        dlg.SetWindow(&window);
        theOvrixApp.ovrixdlg = &dlg;
        window.OnInitDialog();
        window.resize(900, 500);
    }
    ~VrixToolbarCtrlTest() override
    {
        // The pointers are cleared while window and dlg still exist; the members are destroyed
        // only after this body. The two folder paths are static state that outlives the fixture
        // and would otherwise lead the next test into a deleted folder.
        dlg.SetWindow(nullptr);
        theOvrixApp.ovrixdlg = nullptr;
        CPreferenceStore::SetFolderPath(OV_TOOLBARDIR, {});
        CPreferenceStore::SetFolderPath(OV_SKINDIR, {});
    }
    CVrixToolbarCtrl& Toolbar() { return window.GetToolbar(); }
    QString SavePicture(const QImage& picture, const QString& name)
    {
        // The picture format follows from the extension of the name, .bmp or .png. The check below
        // is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
        // value.
        const QString path = home.filePath(name);
        EXPECT_TRUE(picture.save(path)) << name.toStdString();
        return path;
    }
    // The colour the connect button shows at the middle of its icon.
    QColor ConnectButtonCentre()
    {
        QToolButton* button = Toolbar().GetButtonWidget(CVrixToolbarCtrl::CONNECT_COMMAND);
        const QImage grab = button->grab().toImage();
        // Label mode 1 puts the icon 3 pixels below the top edge, the other modes centre it. A
        // button 56 pixels wide with a 32-pixel icon has the icon at x = (56 - 32) / 2 = 12 and is
        // sampled at x = 28; in mode 1 the sample lies at y = 3 + 16 = 19.
        const int size = Toolbar().GetIconSize();
        // The icon sits centred over the label.
        const QPoint icon((grab.width() - size) / 2, Toolbar().GetLabelMode() == 1 ? 3 : (grab.height() - size) / 2);
        return grab.pixelColor(icon + QPoint(size / 2, size / 2));
    }

    // Declared first and so destroyed last: the folder outlasts the window. window is built from
    // dlg and has to stay below it, which also makes it go first.
    QTemporaryDir home;
    CLogCapture log;
    CovrixDlg dlg;
    CMainDialogWindow window{dlg};
};

// The order text holds two digits per position: the command id less 16129 for a button, 99 for a
// separator. "0099010203" therefore reads Connect, separator, 16130, 16131, 16132.
TEST_F(VrixToolbarCtrlTest, DefaultOrderCustomisedAndReset)
{
    const QList<QAction*> actions = Toolbar().actions();
    // Twelve buttons and two separators. An ASSERT, since the lines below index up to 13.
    ASSERT_EQ(actions.size(), 14);
    EXPECT_EQ(std::count_if(actions.begin(), actions.end(), [](QAction* a) { return a->isSeparator(); }), 2);
    EXPECT_EQ(Toolbar().GetOrderText(), QLatin1String(CVrixToolbarCtrl::DEFAULT_ORDER));
    EXPECT_EQ(actions[0]->text(), QStringLiteral("&Connect"));
    EXPECT_EQ(actions[13]->text(), QStringLiteral("&Help"));

    // Only the first five positions kept.
    WhenModalOpens(
        [](QWidget& modal)
        {
            // A cast to a reference throws if another dialog opened, so the test fails instead of
            // working on the wrong window.
            auto& dialog = dynamic_cast<CToolbarCustomizeDlg&>(modal);
            KeepControlScreenshot(dialog, QStringLiteral("ToolbarCustomizeDlg"));
            // Row 5 is removed again and again: the rows behind it move up, until only rows 0 to 4
            // are left.
            while (dialog.GetCurrentList().count() > 5)
            {
                dialog.GetCurrentList().setCurrentRow(5);
                dialog.RemoveSelected();
            }
            dialog.accept();
        });
    // Returns only after the armed action has accepted the dialog, so the results can be checked
    // right away.
    Toolbar().OnCommand(CVrixToolbarCtrl::MP_CUSTOMIZE);
    EXPECT_EQ(thePrefs.GetText(EPref::ToolbarSetting), QStringLiteral("0099010203"));
    EXPECT_EQ(Toolbar().actions().size(), 5);
    EXPECT_NE(Toolbar().FindButton(16132), nullptr);
    EXPECT_EQ(Toolbar().FindButton(16133), nullptr);

    // Moved and added back: the separator stays on offer, a button leaves the offer when placed.
    WhenModalOpens(
        [](QWidget& modal)
        {
            // Traced on the codes: 00 99 01 02 03 becomes 99 00 01 02 03 by the move, 99 04 00 01
            // 02 03 with Search added, and 99 99 04 00 01 02 03 with the second separator. Both
            // additions land ahead of 00, the button that was moved.
            auto& dialog = dynamic_cast<CToolbarCustomizeDlg&>(modal);
            dialog.GetCurrentList().setCurrentRow(0);
            dialog.MoveSelected(1);
            dialog.GetAvailableList().setCurrentRow(1); // the first missing button, Search
            dialog.AddSelected();
            dialog.GetAvailableList().setCurrentRow(0);
            dialog.AddSelected();
            EXPECT_EQ(dialog.GetAvailableList().item(0)->text(), QStringLiteral("Separator"));
            dialog.accept();
        });
    Toolbar().Customize();
    EXPECT_EQ(thePrefs.GetText(EPref::ToolbarSetting), QStringLiteral("99990400010203"));
    EXPECT_EQ(Toolbar().GetOrderText(), QStringLiteral("99990400010203"));

    WhenModalOpens(
        [](QWidget& modal)
        {
            auto& dialog = dynamic_cast<CToolbarCustomizeDlg&>(modal);
            dialog.Reset();
            EXPECT_EQ(dialog.GetCurrentList().count(), 14);
            dialog.accept();
        });
    Toolbar().Customize();
    EXPECT_EQ(thePrefs.GetText(EPref::ToolbarSetting), QLatin1String(CVrixToolbarCtrl::DEFAULT_ORDER));
    EXPECT_EQ(Toolbar().actions().size(), 14);

    // Unknown codes are skipped.
    Toolbar().DeleteAllButtons();
    // Read in pairs this is 00 12 50 99 xx 11. The buttons end at 11 (16140), so 12 and 50 name
    // none and xx is no number; 00, 99 and 11 remain.
    Toolbar().AddButtonsInOrder(QStringLiteral("00125099xx11"));
    EXPECT_EQ(Toolbar().GetOrderText(), QStringLiteral("009911"));
}

TEST_F(VrixToolbarCtrlTest, WindowButtonsCheckOneAtATimeAndEveryCommandReachesTheMainWindow)
{
    window.show();
    // Records the toolbar's triggered actions over the whole test, including the part where a page
    // is switched without a click.
    QSignalSpy commands(&Toolbar(), &QToolBar::actionTriggered);
    const std::pair<int, int> windows[] = {{16130, CMainDialogWindow::KAD_WND},
                                           {16131, CMainDialogWindow::SERVER_WND},
                                           {16132, CMainDialogWindow::TRANSFER_WND},
                                           {16133, CMainDialogWindow::SEARCH_WND},
                                           {16134, CMainDialogWindow::SHARED_FILES_WND},
                                           {16135, CMainDialogWindow::CHAT_WND},
                                           {16136, CMainDialogWindow::IRC_WND},
                                           {16137, CMainDialogWindow::STATISTICS_WND}};
    for (const auto& [command, page] : windows)
    {
        QTest::mouseClick(Toolbar().GetButtonWidget(command), Qt::LeftButton);
        EXPECT_EQ(window.GetActiveChildWindow(), page) << command;
        // All eight window buttons are counted, as looking only at the clicked one would miss a
        // previous button that stayed checked.
        int checked = 0;
        for (int id = 16130; id <= 16137; ++id)
            checked += Toolbar().FindButton(id)->isChecked() ? 1 : 0;
        EXPECT_EQ(checked, 1) << command;
        EXPECT_TRUE(Toolbar().FindButton(command)->isChecked()) << command;
    }
    // A page shown otherwise checks its button too.
    window.ActivateChildWindow(CMainDialogWindow::SERVER_WND);
    // The loop ended on 16137, so both lines see a real change of state.
    EXPECT_TRUE(Toolbar().FindButton(16131)->isChecked());
    EXPECT_FALSE(Toolbar().FindButton(16137)->isChecked());

    // Of the other buttons only the options: connect, tools and help would reach the network, a menu and the
    // browser.
    // The options open the preferences sheet, modally.
    bool opened = false;
    // Armed before the click, which does not return while the sheet is open. The action runs
    // inside that click, so capturing opened by reference is sound.
    WhenModalOpens(
        [&](QWidget& modal)
        {
            opened = dynamic_cast<CPreferencesDlg*>(&modal) != nullptr;
            modal.close();
        });
    QTest::mouseClick(Toolbar().GetButtonWidget(16138), Qt::LeftButton);
    EXPECT_TRUE(opened);
    QList<int> triggered;
    // The signal's argument is the action, and the action's data holds the command id.
    for (const QList<QVariant>& signal : commands)
        triggered << signal.front().value<QAction*>()->data().toInt();
    // 16131 stands here once although its page was shown twice: ActivateChildWindow checks the
    // button without triggering the action.
    EXPECT_EQ(triggered, (QList<int>{16130, 16131, 16132, 16133, 16134, 16135, 16136, 16137, 16138}));
}

TEST_F(VrixToolbarCtrlTest, LabelModesSizeTheButtons)
{
    window.show();
    for (const int mode : {0, 1, 2})
    {
        // The three label commands are consecutive, so the offset is the mode itself: 0 without
        // text, 1 with text below the icon, 2 with text beside it.
        Toolbar().OnCommand(CVrixToolbarCtrl::MP_NO_TEXT_LABELS + mode);
        EXPECT_EQ(thePrefs.GetInt(EPref::ToolbarLabels), mode);
        EXPECT_EQ(Toolbar().GetLabelMode(), mode);
        // Lets the pending layout run; the widths read below would otherwise be those of the
        // previous mode.
        QApplication::processEvents();
        KeepControlScreenshot(Toolbar(), QStringLiteral("VrixToolbarCtrl-labels%1").arg(mode));
        for (int id = 16129; id <= 16140; ++id)
        {
            // Without text all buttons share one width, 56. With text below they may grow to 72.
            // Mode 2 has no check here because its widths follow the texts.
            const int width = Toolbar().GetButtonWidget(id)->width();
            if (mode == 0)
                EXPECT_EQ(width, 56) << id;
            else if (mode == 1)
            {
                EXPECT_GE(width, 56) << id;
                EXPECT_LE(width, 72) << id;
            }
        }
    }
    // Holds because the loop ended with mode 2, and the small-icon checks below rely on that mode
    // too.
    EXPECT_EQ(Toolbar().toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    // Small icons with text on the right: 28 high on a screen taller than 600 pixels.
    Toolbar().OnCommand(CVrixToolbarCtrl::MP_SMALL_ICONS);
    EXPECT_EQ(thePrefs.GetInt(EPref::ToolbarIconSize), 16);
    QApplication::processEvents();
    // The expected height applies to taller screens only, so a small test screen skips this check.
    if (QGuiApplication::primaryScreen()->geometry().height() > 600)
    {
        EXPECT_EQ(Toolbar().GetButtonWidget(16131)->height(), 28);
    }
    EXPECT_LT(Toolbar().GetButtonWidget(16131)->width(), Toolbar().GetButtonWidget(16134)->width())
        << "sized to their texts";
}

// The labels take a font below the window's in which every standard label fits the widest button of the
// labels-below mode, with the window font and with a larger one. At the first window's 700 x 500 no label is cut and
// every window button and the options stand in the toolbar: twelve buttons of at least 56 pixels and two separators
// cannot all fit there, so the tools and help go behind the chevron.
TEST_F(VrixToolbarCtrlTest, LabelsBelowTakeASmallerFontInWhichEveryLabelFits)
{
    // Taken once before the loop, so the second pass asks for the original size plus 3 and does
    // not build on the font set in the first.
    const double windowSize = window.font().pointSizeF();
    // Added by hand to the twelve current labels, so the font is measured against fourteen texts.
    QStringList standard = {u"Disconnect"_s, u"Cancel"_s};
    // The & only marks the shortcut letter and is not drawn; measuring it would make the label too
    // wide.
    for (int id = 16129; id <= 16140; ++id)
        standard.append(Toolbar().GetLabel(id).remove(u'&'));
    window.resize(700, 500);
    window.show();
    Toolbar().OnCommand(CVrixToolbarCtrl::MP_TEXT_LABELS);
    for (const double larger : {0.0, 3.0})
    {
        QFont font = window.font();
        font.setPointSizeF(windowSize + larger);
        window.setFont(font);
        // Called after the window's font has changed, so the toolbar can choose its label font
        // anew before it is measured.
        Toolbar().Localize();
        QApplication::processEvents();
        const double labelSize = Toolbar().font().pointSizeF();
        EXPECT_LT(labelSize, windowSize + larger);
        EXPECT_GE(labelSize, 7);
        // With 10 pixels of margin inside the widest button of 72, a label may take at most 62
        // pixels.
        const QFontMetrics metrics(Toolbar().font());
        for (const QString& label : standard)
            EXPECT_LE(metrics.horizontalAdvance(label) + 10, 72) << label.toStdString() << " at " << labelSize;
        KeepControlScreenshot(window, u"VrixToolbarCtrl-700x500-larger%1"_s.arg(larger));
        for (int id = 16129; id <= 16140; ++id)
        {
            // The check above uses the general limit of 72; this one holds each label against the
            // real width and font of its own button.
            QToolButton* button = Toolbar().GetButtonWidget(id);
            EXPECT_LE(button->fontMetrics().horizontalAdvance(Toolbar().GetLabel(id).remove(u'&')) + 10,
                      button->width())
                << id;
            // Ids up to 16138, the options, have to end 12 pixels before the right edge: at x =
            // 688 or less in a toolbar 700 wide. 16139 and 16140 are exempt.
            if (id <= 16138)
                EXPECT_LE(button->geometry().right(), Toolbar().width() - 12) << "behind the chevron: " << id;
        }
    }
}

TEST_F(VrixToolbarCtrlTest, BitmapStripsAreUsedOnlyAtTheirSize)
{
    window.show();
    Toolbar().OnCommand(CVrixToolbarCtrl::MP_NO_TEXT_LABELS);
    // The ".OvrixToolbar.kad02" part of the name is what gets a picture listed in the menu; the
    // context menu test shows a plain.png being left out.
    const QString fitting = SavePicture(Strip(32, 32, false), QStringLiteral("fit.OvrixToolbar.kad02.bmp"));
    const QString shortStrip = SavePicture(Strip(32, 31, false), QStringLiteral("short.OvrixToolbar.kad02.bmp"));
    const QString alphaStrip = SavePicture(Strip(32, 32, true), QStringLiteral("alpha.OvrixToolbar.kad02.png"));
    {
        // A 24-bit file: its header's bits per pixel.
        QFile file(fitting);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // In a BMP file the 14 bytes of file header are followed by the info header, whose
        // bits-per-pixel field starts another 14 bytes in, at offset 28. The field is
        // little-endian, so its low byte is enough for 24.
        ASSERT_EQ(int(file.readAll().at(28)), 24);
    }
    CPreferenceStore::SetFolderPath(OV_TOOLBARDIR, home.path());

    CTitleMenu menu, bitmaps, skins, labels;
    // Building the menu also fills GetBitmapPaths, and a bitmap command is MP_TOOLBAR_BITMAP_FIRST
    // plus an index into that list. It has to run after the folder is set and before the lookup.
    Toolbar().BuildContextMenu(menu, bitmaps, skins, labels);
    const qsizetype fitIndex = Toolbar().GetBitmapPaths().indexOf(fitting);
    // Rules out both -1, which means not listed, and 0, the place of the "Default" entry.
    ASSERT_GT(fitIndex, 0);
    Toolbar().OnCommand(CVrixToolbarCtrl::MP_TOOLBAR_BITMAP_FIRST + int(fitIndex));
    EXPECT_EQ(thePrefs.GetText(EPref::ToolbarBitmap), fitting);
    EXPECT_TRUE(Toolbar().AreImagesFromBitmap());
    QApplication::processEvents();
    KeepControlScreenshot(Toolbar(), QStringLiteral("VrixToolbarCtrl-bitmap"));
    // The icon's corner was magenta: the button's own background shows there.
    const QImage icon = Toolbar().GetImages()[0].pixmap(32, 32).toImage();
    EXPECT_EQ(qAlpha(icon.pixel(1, 1)), 0);
    EXPECT_EQ(icon.pixelColor(16, 16), QColor(0, 160, 0));
    EXPECT_NE(ConnectButtonCentre(), MAGENTA);
    // The whole button is scanned, since magenta could also survive along the edges of the icon.
    // ASSERT stops at the first such pixel instead of reporting thousands.
    const QImage button = Toolbar().GetButtonWidget(16129)->grab().toImage();
    for (int y = 0; y < button.height(); ++y)
        for (int x = 0; x < button.width(); ++x)
            ASSERT_NE(button.pixelColor(x, y), MAGENTA) << x << "," << y;

    // One pixel short: refused, the skin's icons are shown, and the path is kept all the same.
    Toolbar().BuildContextMenu(menu, bitmaps, skins, labels);
    Toolbar().OnCommand(CVrixToolbarCtrl::MP_TOOLBAR_BITMAP_FIRST +
                        int(Toolbar().GetBitmapPaths().indexOf(shortStrip)));
    EXPECT_EQ(thePrefs.GetText(EPref::ToolbarBitmap), shortStrip);
    EXPECT_FALSE(Toolbar().AreImagesFromBitmap());
    // AreImagesFromBitmap is only a flag; this compares what is really drawn with the skin's own
    // icon.
    EXPECT_EQ(Toolbar().GetImages()[0].pixmap(32, 32).toImage().pixelColor(16, 16),
              theOvrixApp.LoadSkinnedIcon(QStringLiteral("CONNECT"), 32, 32).pixmap(32, 32).toImage().pixelColor(16, 16));

    // A strip with alpha keeps it.
    Toolbar().LoadImages(alphaStrip, true);
    // LoadImages was called directly with the path, so this part does not depend on the menu or
    // the preference.
    EXPECT_TRUE(Toolbar().AreImagesFromBitmap());
    // The field was painted with alpha 128, and the tolerance of 1 leaves room for rounding
    // between image and pixmap. The fourth icon is read, so the alpha has to survive beyond the
    // first one cut from the strip.
    EXPECT_NEAR(qAlpha(Toolbar().GetImages()[3].pixmap(32, 32).toImage().pixel(1, 1)), 128, 1);
}

TEST_F(VrixToolbarCtrlTest, ContextMenuListsBitmapsAndSkinsAndMarksTheCurrentOnes)
{
    QDir dir(home.path());
    ASSERT_TRUE(dir.mkpath("bars"));
    ASSERT_TRUE(dir.mkpath("skins"));
    // One name holds an &, and plain.png lacks the name part that would get it listed.
    for (const char* name : {"word.OvrixToolbar.kad02.png", "b&w.OvrixToolbar.kad02.bmp", "plain.png"})
        SavePicture(Strip(32, 32, false), QStringLiteral("bars/") + QLatin1String(name));
    // Created in another order than the menu should show, with notes.ini as the file to be left
    // out. The files stay empty, as only their names count here.
    for (const char* name : {"zeta.OvrixSkin.ini", "Alpha.OvrixSkin.ini", "notes.ini"})
    {
        QFile file(home.filePath(QStringLiteral("skins/") + QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    CPreferenceStore::SetFolderPath(OV_TOOLBARDIR, home.filePath("bars"));
    CPreferenceStore::SetFolderPath(OV_SKINDIR, home.filePath("skins"));

    // Gives the entries behind the first separator as text, "[x]" for checked and "[off]" for
    // disabled. What stands ahead of it is skipped, such as the label modes in the labels menu.
    const auto entries = [](const CTitleMenu& menu)
    {
        QStringList shown;
        bool afterSeparator = false;
        for (const QAction* action : menu.actions())
        {
            if (action->isSeparator())
                afterSeparator = true;
            else if (afterSeparator)
                shown << QStringLiteral("%1%2%3")
                             .arg(action->text(), action->isChecked() ? QStringLiteral(" [x]") : QString(),
                                  action->isEnabled() ? QString() : QStringLiteral(" [off]"));
        }
        return shown;
    };
    {
        CTitleMenu menu, bitmaps, skins, labels;
        Toolbar().BuildContextMenu(menu, bitmaps, skins, labels);
        // The & is doubled so that the menu draws it instead of taking it for a shortcut mark. The
        // current entry is both checked and disabled.
        EXPECT_EQ(entries(bitmaps), (QStringList{"Default [x] [off]", "b&&w", "word"}));
        EXPECT_EQ(entries(skins), (QStringList{"Default [x] [off]", "Alpha", "zeta"}));
        EXPECT_EQ(entries(labels), (QStringList{"Large Icons [x] [off]", "Small Icons"}));
        EXPECT_TRUE(labels.FindCommand(CVrixToolbarCtrl::MP_TEXT_LABELS)->isChecked());
        EXPECT_EQ(menu.actions().size(), 4);
        EXPECT_EQ(menu.actions().last()->text(), QStringLiteral("Customize Toolbar..."));
    }
    // The current bitmap lies elsewhere: an extra entry with its full path; choosing the current one does nothing.
    const QString elsewhere = SavePicture(Strip(32, 32, false), QStringLiteral("own.png"));
    thePrefs.SetValue(EPref::ToolbarBitmap, elsewhere);
    const QString listedSkin = home.filePath("skins/zeta.OvrixSkin.ini");
    // The stored path differs from the listed file only in case, and the entry still has to be
    // found and marked as the current one.
    thePrefs.SetValue(EPref::SkinProfile, listedSkin.toUpper());
    {
        CTitleMenu menu, bitmaps, skins, labels;
        Toolbar().BuildContextMenu(menu, bitmaps, skins, labels);
        EXPECT_EQ(entries(bitmaps), (QStringList{"Default", "b&&w", "word", elsewhere + " [x] [off]"}));
        EXPECT_EQ(entries(skins), (QStringList{"Default", "Alpha", "zeta [x] [off]"}));
        // The extra entry has its place in the path list as well, so index and command agree for
        // it like for the others.
        EXPECT_EQ(Toolbar().GetBitmapPaths().last(), elsewhere);
    }

    // Ctrl+right-click with nothing set: no menu, nothing changes.
    thePrefs.SetValue(EPref::ToolbarBitmap, QString());
    thePrefs.SetValue(EPref::SkinProfile, QString());
    const QString order = Toolbar().GetOrderText();
    bool menuOpened = false;
    // Armed before the right click: a menu run modally would block the test, and this closes it so
    // that the check can fail instead of hanging. It fires after 200 ms, within the 300 ms of
    // events that follow, so a menu opened without blocking is noticed too.
    QTimer::singleShot(200,
                       [&]
                       {
                           if (QWidget* popup = QApplication::activePopupWidget())
                           {
                               menuOpened = true;
                               popup->close();
                           }
                       });
    Toolbar().OnRightClick(QPoint(10, 10), Qt::ControlModifier);
    RunEventsFor(300);
    EXPECT_FALSE(menuOpened);
    EXPECT_EQ(thePrefs.GetText(EPref::ToolbarBitmap), QString());
    EXPECT_EQ(thePrefs.GetText(EPref::SkinProfile), QString());
    EXPECT_EQ(Toolbar().GetOrderText(), order);
}

TEST_F(VrixToolbarCtrlTest, ASkinProfileMappingConnectToARedPictureTurnsTheButtonRed)
{
    window.show();
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(QColor(230, 0, 0));
    ASSERT_TRUE(QDir(home.path()).mkpath("skins"));
    SavePicture(red, QStringLiteral("skins/red.png"));
    QFile profile(home.filePath("skins/Red.OvrixSkin.ini"));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    // red.png is named without a folder and lies beside the profile, so the icon has to be looked
    // up relative to the .ini file.
    profile.write("[Icons]\nCONNECT=red.png\n");
    // Closed before the profile is chosen, so that its buffered text is on disk when it is read.
    profile.close();
    CPreferenceStore::SetFolderPath(OV_SKINDIR, home.filePath("skins"));

    // The starting point: without it, a button that was red from the outset would pass the later
    // check.
    EXPECT_NE(ConnectButtonCentre(), QColor(230, 0, 0));
    CTitleMenu menu, bitmaps, skins, labels;
    Toolbar().BuildContextMenu(menu, bitmaps, skins, labels);
    // "Default" at index 0 and the red profile at 1, hence the + 1 in the command below.
    ASSERT_EQ(Toolbar().GetSkinPaths().size(), 2);
    Toolbar().OnCommand(CVrixToolbarCtrl::MP_SKIN_PROFILE_FIRST + 1);
    EXPECT_EQ(thePrefs.GetText(EPref::SkinProfile), home.filePath("skins/Red.OvrixSkin.ini"));
    QApplication::processEvents();
    EXPECT_EQ(ConnectButtonCentre(), QColor(230, 0, 0));
    KeepControlScreenshot(Toolbar(), QStringLiteral("VrixToolbarCtrl-skin"));
    // Back to no profile through "Default".
    Toolbar().BuildContextMenu(menu, bitmaps, skins, labels);
    // Index 0 is "Default", which stores an empty path.
    Toolbar().OnCommand(CVrixToolbarCtrl::MP_SKIN_PROFILE_FIRST);
    EXPECT_EQ(thePrefs.GetText(EPref::SkinProfile), QString());
    EXPECT_NE(ConnectButtonCentre(), QColor(230, 0, 0));
}
} // namespace
