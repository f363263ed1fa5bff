#include "core/settings/PreferenceStoreFixture.h"
#include "gui/prefs/PrefsTestSupport.h"

#include "gui/controls/3DPreviewControl.h"

#include <QCheckBox>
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
    const Case cases[] = {{"99", 32}, {"33", 32}, {"32", 32}, {"0", 0}, {"7", 7}};
    for (const Case& c : cases)
    {
        RunSheet(*sheet,
                 [&]
                 {
                     Page().toolTipDelay->setFocus();
                     Page().toolTipDelay->selectAll();
                     QTest::keyClicks(Page().toolTipDelay, QString::fromLatin1(c.typed));
                     EXPECT_TRUE(Page().IsModified());
                     PressSheetButton(*sheet, QDialogButtonBox::Ok);
                 });
        EXPECT_EQ(thePrefs.GetInt(EPref::ToolTipDelay), c.stored) << c.typed;
    }
}

TEST_F(PPgDisplayTest, ThePreviewFollowsTheDepthAtOnceAndTheSettingOnApply)
{
    CPreferenceStore::SetValue(EPref::Depth3D, 3);
    RunSheet(*sheet,
             [&]
             {
                 QSlider& slider = *Page().depth;
                 slider.setFocus();
                 QTest::keyClick(&slider, Qt::Key_Home);
                 const QImage flat = Page().preview->grab().toImage();
                 QTest::keyClick(&slider, Qt::Key_End);
                 const QImage deep = Page().preview->grab().toImage();
                 EXPECT_EQ(slider.value(), 5);
                 EXPECT_NE(flat, deep);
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
                 EXPECT_FALSE(Page().noQueueUpdates->isChecked());
                 QTest::mouseClick(Page().noQueueUpdates, Qt::LeftButton, {}, QPoint(8, Page().noQueueUpdates->height() / 2));
                 EXPECT_TRUE(Page().noQueueUpdates->isChecked());
                 PressSheetButton(*sheet, QDialogButtonBox::Ok);
             });
    EXPECT_FALSE(thePrefs.GetBool(EPref::UpdateQueueListPref));
}
} // namespace
