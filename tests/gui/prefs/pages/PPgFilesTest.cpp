#include "core/settings/PreferenceStoreFixture.h"
#include "gui/prefs/PrefsTestSupport.h"

#include "gui/controls/InputBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class PPgFilesTest : public PreferenceStoreTest
{
protected:
    void SetUp() override
    {
        PreferenceStoreTest::SetUp();
        sheet = std::make_unique<CPreferencesDlg>();
        sheet->SetStartPage(CPPgFiles::IDD);
    }

    CPPgFiles& Page() { return sheet->files; }

    std::unique_ptr<CPreferencesDlg> sheet;
};

TEST_F(PPgFilesTest, StartNextFileRoundTripsThroughTheThreeBoxes)
{
    for (int stored = 0; stored <= 3; ++stored)
    {
        CPreferenceStore::SetValue(EPref::StartNextFile, stored);
        CPreferenceStore::SetValue(EPref::AddNewFilesPaused, 0);
        RunSheet(*sheet,
                 [&]
                 {
                     EXPECT_EQ(Page().startNext->isChecked(), stored != 0);
                     EXPECT_EQ(Page().preferSameCategory->isChecked(), stored == 2);
                     EXPECT_EQ(Page().onlySameCategory->isChecked(), stored == 3);
                     EXPECT_EQ(Page().preferSameCategory->isEnabled(), stored != 0);
                     QTest::mouseClick(Page().addPaused, Qt::LeftButton, {}, QPoint(8, Page().addPaused->height() / 2));
                     PressSheetButton(*sheet, QDialogButtonBox::Ok);
                 });
        EXPECT_EQ(thePrefs.GetInt(EPref::StartNextFile), stored);
        EXPECT_TRUE(thePrefs.GetBool(EPref::AddNewFilesPaused));
    }
}

TEST_F(PPgFilesTest, TheCategoryBoxesExcludeEachOtherAndFollowTheMainBox)
{
    CPreferenceStore::SetValue(EPref::StartNextFile, 0);
    RunSheet(*sheet,
             [&]
             {
                 EXPECT_FALSE(Page().preferSameCategory->isEnabled());
                 EXPECT_FALSE(Page().onlySameCategory->isEnabled());
                 QTest::mouseClick(Page().startNext, Qt::LeftButton, {}, QPoint(8, Page().startNext->height() / 2));
                 EXPECT_TRUE(Page().onlySameCategory->isEnabled());
                 QTest::mouseClick(Page().preferSameCategory, Qt::LeftButton, {}, QPoint(8, Page().preferSameCategory->height() / 2));
                 QTest::mouseClick(Page().onlySameCategory, Qt::LeftButton, {}, QPoint(8, Page().onlySameCategory->height() / 2));
                 EXPECT_TRUE(Page().onlySameCategory->isChecked());
                 EXPECT_FALSE(Page().preferSameCategory->isChecked());
                 QTest::mouseClick(Page().preferSameCategory, Qt::LeftButton, {}, QPoint(8, Page().preferSameCategory->height() / 2));
                 EXPECT_FALSE(Page().onlySameCategory->isChecked());
                 QTest::mouseClick(Page().preferSameCategory, Qt::LeftButton, {}, QPoint(8, Page().preferSameCategory->height() / 2));
                 SaveScreenshot(*sheet, QStringLiteral("preferences-files.png"));
                 PressSheetButton(*sheet, QDialogButtonBox::Ok);
             });
    // The main box alone: any paused file.
    EXPECT_EQ(thePrefs.GetInt(EPref::StartNextFile), 1);
}

TEST_F(PPgFilesTest, TheCleanupWordsStayWhenTheSheetIsCancelledAndThePlayerIsTrimmed)
{
    CPreferenceStore::SetValue(EPref::FilenameCleanups, QStringLiteral("old"));
    RunSheet(*sheet,
             [&]
             {
                 QTimer::singleShot(0, [&]
                                    {
                                        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                                        ASSERT_NE(box, nullptr);
                                        auto* input = static_cast<InputBox*>(box);
                                        EXPECT_EQ(input->GetEdit()->text(), QStringLiteral("old"));
                                        input->GetEdit()->setText(QStringLiteral("xvid|divx"));
                                        input->accept();
                                    });
                 Page().editCleanupWords->click();
                 EXPECT_FALSE(Page().IsModified());
                 PressSheetButton(*sheet, QDialogButtonBox::Cancel);
             });
    EXPECT_EQ(thePrefs.GetText(EPref::FilenameCleanups), QStringLiteral("xvid|divx"));

    RunSheet(*sheet,
             [&]
             {
                 Page().playerCommand->setFocus();
                 Page().playerCommand->selectAll();
                 QTest::keyClicks(Page().playerCommand, QStringLiteral("  /usr/bin/mpv \t"));
                 EXPECT_TRUE(Page().IsModified());
                 PressSheetButton(*sheet, QDialogButtonBox::Ok);
             });
    EXPECT_EQ(thePrefs.GetText(EPref::VideoPlayer), QStringLiteral("/usr/bin/mpv"));
}
} // namespace
