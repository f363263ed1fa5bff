/*
 * Checks the display page of the preferences sheet: the limit of the tooltip delay, the 3D depth
 * with its live preview, a box that shows its setting inverted, and the font dialog. The first
 * three wait for OK before the setting changes, while a font is stored from within its own dialog
 * and stays when the sheet is cancelled. The font test therefore needs a main dialog and a server
 * window, whose panes must take on the new font; the last test calls the main dialog directly.
 */
#include "core/settings/PreferenceStoreFixture.h"
#include "gui/prefs/PrefsTestSupport.h"

#include "TestServices.h"
#include "app/FontDescription.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "gui/controls/3DPreviewControl.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/controls/HTRichEditCtrl.h"
#include "gui/server/ServerWnd.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QPushButton>
#include <QLineEdit>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class PPgDisplayTest : public PreferenceStoreTest
{
protected:
    void SetUp() override
    {
        PreferenceStoreTest::SetUp();
        // One sheet serves the whole test; tests with several cases open it again for each of
        // them.
        sheet = std::make_unique<CPreferencesDlg>();
        sheet->SetStartPage(CPPgDisplay::IDD);
    }

    CPPgDisplay& Page() { return sheet->display; }
    std::unique_ptr<CPreferencesDlg> sheet;
};

TEST_F(PPgDisplayTest, TheToolTipDelayIsCutToItsLimit)
{
    struct Case
    {
        const char* typed;
        int stored;
    };
    // 33 is the first value that is cut and 32 the last that passes; 0 is kept as a value of its
    // own.
    const Case cases[] = {{"99", 32}, {"33", 32}, {"32", 32}, {"0", 0}, {"7", 7}};
    for (const Case& c : cases)
    {
        RunSheet(*sheet,
                 [&]
                 {
                     Page().toolTipDelay->setFocus();
                     Page().toolTipDelay->selectAll();
                     QTest::keyClicks(Page().toolTipDelay, QString::fromLatin1(c.typed));
                     // In the third round 32 is typed over a stored 32 and the page must still
                     // count as changed: the typing sets the mark, not a difference in value.
                     EXPECT_TRUE(Page().IsModified());
                     PressSheetButton(*sheet, QDialogButtonBox::Ok);
                 });
        EXPECT_EQ(thePrefs.GetInt(EPref::ToolTipDelay), c.stored) << c.typed;
    }
}

TEST_F(PPgDisplayTest, ThePreviewFollowsTheDepthAtOnceAndTheSettingOnApply)
{
    // 3 lies below the slider's end of 5, so the setting can be told apart before and after OK.
    CPreferenceStore::SetValue(EPref::Depth3D, 3);
    RunSheet(*sheet,
             [&]
             {
                 QSlider& slider = *Page().depth;
                 slider.setFocus();
                 QTest::keyClick(&slider, Qt::Key_Home);
                 // grab() paints the widget into an image on the spot, so the test need not wait
                 // for a paint event to see the new depth.
                 const QImage flat = Page().preview->grab().toImage();
                 QTest::keyClick(&slider, Qt::Key_End);
                 const QImage deep = Page().preview->grab().toImage();
                 EXPECT_EQ(slider.value(), 5);
                 EXPECT_NE(flat, deep);
                 // The preview has already changed here, but the setting must still be the old one
                 // until OK.
                 EXPECT_EQ(thePrefs.GetInt(EPref::Depth3D), 3);
                 SaveScreenshot(*sheet, QStringLiteral("preferences-display.png"));
                 PressSheetButton(*sheet, QDialogButtonBox::Ok);
             });
    EXPECT_EQ(thePrefs.GetInt(EPref::Depth3D), 5);
}

TEST_F(PPgDisplayTest, TheQueueUpdatesBoxIsTheInverseOfItsSetting)
{
    CPreferenceStore::SetValue(EPref::UpdateQueueListPref, 1);
    RunSheet(*sheet,
             [&]
             {
                 // The setting is on, so the box, which says the opposite, starts clear; ticking
                 // it must store the setting as off.
                 EXPECT_FALSE(Page().noQueueUpdates->isChecked());
                 // The click is aimed near the left edge, at the box, because the centre of a wide
                 // widget may lie beyond its label.
                 QTest::mouseClick(Page().noQueueUpdates, Qt::LeftButton, {}, QPoint(8, Page().noQueueUpdates->height() / 2));
                 EXPECT_TRUE(Page().noQueueUpdates->isChecked());
                 PressSheetButton(*sheet, QDialogButtonBox::Ok);
             });
    EXPECT_FALSE(thePrefs.GetBool(EPref::UpdateQueueListPref));
}

// "Select Font...": with Ctrl held it edits the log font, else the message font; the dialog's Apply takes effect at
// once and stays when the dialog is then cancelled, OK applies too, and each font reaches its panes.
TEST_F(PPgDisplayTest, TheFontDialogsApplyHoldsAndCtrlPicksTheLogFont)
{
    CTestServices services;
    CovrixDlg dialog;
    // The locals die in reverse order: first the server window, then the dialog, and the services
    // that refer to it last.
    services.SetMainDialog(&dialog);
    theOvrixApp.CreateAllFonts();
    CServerWnd servers;
    const QString windowFamily = servers.GetPane(CServerWnd::PANE_LOG).font().family();
    QString other;
    // Takes a family the panes do not use yet, or a change could not be seen. Private families
    // belong to the system and are not meant to be chosen. The last match wins.
    for (const QString& family : QFontDatabase::families())
        if (family != windowFamily && !QFontDatabase::isPrivateFamily(family))
            other = family;
    ASSERT_FALSE(other.isEmpty()) << "a second font family is needed";
    const QByteArray messageBefore = CPreferenceStore::GetBytes(EPref::HyperTextFont);

    struct Case
    {
        Qt::KeyboardModifiers modifiers;
        QDialogButtonBox::StandardButton applyThen;
    };
    // The first round holds Ctrl, presses Apply and then Cancel, so the font must survive the
    // cancelling. The second holds no key and presses OK without Apply.
    for (const Case& c : {Case{Qt::ControlModifier, QDialogButtonBox::Cancel}, Case{{}, QDialogButtonBox::Ok}})
    {
        RunSheet(*sheet,
                 [&]
                 {
                     // Prepared before the click below, because the click opens a modal dialog and
                     // does not return until that is closed.
                     WhenModalOfTypeOpens<QFontDialog>(
                         [&](QFontDialog& dialogBox)
                         {
                             QFontDialog* fonts = &dialogBox;
                             QFont chosen(other);
                             chosen.setPointSize(13);
                             fonts->setCurrentFont(chosen);
                             auto* buttons = fonts->findChild<QDialogButtonBox*>();
                             if (!buttons || !buttons->button(QDialogButtonBox::Apply))
                             {
                                 ADD_FAILURE() << "the font dialog has no Apply button";
                                 // Without this the modal dialog would stay open and the test
                                 // would hang instead of failing.
                                 fonts->reject();
                                 return;
                             }
                             if (c.applyThen == QDialogButtonBox::Cancel)
                             {
                                 SaveScreenshot(*fonts, QStringLiteral("preferences-display-font.png"));
                                 buttons->button(QDialogButtonBox::Apply)->click();
                             }
                             buttons->button(c.applyThen)->click();
                         });
                     QTest::mouseClick(Page().selectFont, Qt::LeftButton, c.modifiers);
                     PressSheetButton(*sheet, QDialogButtonBox::Cancel);
                 });
    }
    const QFont log = FontDescription::ToFont(CPreferenceStore::GetBytes(EPref::LogTextFont), QFont());
    const QFont message = FontDescription::ToFont(CPreferenceStore::GetBytes(EPref::HyperTextFont), QFont());
    EXPECT_EQ(log.family(), other);
    // The font was chosen as 13 points, and pixelSize() gives -1 for a font set in points.
    // Equality with the resolved size therefore shows that the size was stored in pixels.
    EXPECT_EQ(log.pixelSize(), QFontInfo(theOvrixApp.GetLogFont()).pixelSize());
    EXPECT_NE(CPreferenceStore::GetBytes(EPref::HyperTextFont), messageBefore);
    EXPECT_EQ(message.family(), other);
    // Both rounds picked the same family, so all three panes must end with it, whichever of the
    // two fonts they follow.
    EXPECT_EQ(servers.GetPane(CServerWnd::PANE_LOG).font().family(), other);
    EXPECT_EQ(servers.GetPane(CServerWnd::PANE_VERBOSE).font().family(), other);
    EXPECT_EQ(servers.GetPane(CServerWnd::PANE_SERVER_INFO).font().family(), other);
    EXPECT_EQ(theOvrixApp.GetLogFont().family(), other);
}

// A font without a face cannot be made: the setting and the panes stay as they were.
TEST_F(PPgDisplayTest, AFontWithoutAFaceChangesNothing)
{
    CovrixDlg dialog;
    const QByteArray before = CPreferenceStore::GetBytes(EPref::LogTextFont);
    QFont faceless;
    faceless.setFamily(QString());
    // The refusal is reported by the return value, and the stored bytes are compared whole, so
    // size and style must be untouched too.
    EXPECT_FALSE(dialog.ChangeLogFont(faceless));
    EXPECT_EQ(CPreferenceStore::GetBytes(EPref::LogTextFont), before);
}
} // namespace
