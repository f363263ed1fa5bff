/*
 * Opens the category dialog on one stored category, changes its controls, calls OnOK and reads the
 * outcome back from the preference store. SetUp cuts the store down to one category at most and
 * appends "Music", whose index is handed to each dialog. Later blocks of a test build on what
 * earlier ones stored, so their order matters.
 */
#include "gui/dialogs/CatDialog.h"

#include "core/fs/FileHelpers.h"
#include "core/settings/PreferenceStoreFixture.h"
#include "core/text/Localisation.h"
#include "gui/controls/ColorButton.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/controls/CustomAutoComplete.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
class CatDialogTest : public PreferenceStoreTest
{
protected:
    void SetUp() override
    {
        PreferenceStoreTest::SetUp();
        ASSERT_TRUE(folders.isValid());
        // The history file is removed before and after each test, so an expression found at its
        // head was put there by the running test.
        QFile::remove(CCatDialog::HistoryPath());
        // Removal goes from the end, so the indices still to be removed do not shift, and the
        // entry at 0 stays if there is one.
        while (CPreferenceStore::GetCategoryCount() > 1)
            CPreferenceStore::RemoveCategory(CPreferenceStore::GetCategoryCount() - 1);
        Category_Struct music;
        music.title = u"Music"_s;
        music.incomingPath = CanonicalizePath(folders.filePath(u"music"_s));
        // Red sits in the lowest byte, so 0x0000FF is the pure red that the colour test expects as
        // QColor(0xFF, 0, 0).
        music.color = 0x0000FF;
        QDir().mkpath(music.incomingPath);
        index = int(CPreferenceStore::AddCategory(music));
    }
    void TearDown() override
    {
        CPreferenceStore::RemoveCategory(size_t(index));
        QFile::remove(CCatDialog::HistoryPath());
    }
    // Looks the category up anew on each call, so a check after OnOK sees what the store holds
    // then. The reference is writable, and the filter test plants values through it.
    Category_Struct& Category() const { return *CPreferenceStore::GetCategory(size_t(index)); }

    QTemporaryDir folders;
    CControlFeedbackRecorder feedback;
    int index = 0;
};

TEST_F(CatDialogTest, DefaultColourStoresNoColourAndShowsTheButtonTextColour)
{
    {
        CCatDialog dialog(index);
        EXPECT_EQ(dialog.GetColorButton()->GetColor(), QColor(0xFF, 0, 0));
        dialog.GetColorButton()->ChooseDefault();
        dialog.OnOK();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(Category().color, CCatDialog::NO_COLOUR);
    CCatDialog reopened(index);
    // NO_COLOUR is a marker and not a colour to paint, so the reopened dialog has to fall back on
    // the palette.
    EXPECT_EQ(reopened.GetColorButton()->GetColor(), QApplication::palette().color(QPalette::ButtonText));
    reopened.GetColorButton()->ChooseColor(QColor(0x10, 0x20, 0x30));
    reopened.OnOK();
    // Red 0x10 goes to the low byte, green 0x20 to the middle and blue 0x30 to the high one, which
    // gives 0x302010.
    EXPECT_EQ(Category().color, 0x302010u);
    reopened.show();
    KeepControlScreenshot(reopened, u"CatDialog"_s);
}

TEST_F(CatDialogTest, FoldersThatAreNotShareableOrCannotBeMade)
{
    const QString incoming = CanonicalizePath(CPreferenceStore::GetFolderPath(OV_INCOMINGDIR));
    {
        // The configuration folder is not given away: the global incoming folder takes its place.
        CCatDialog dialog(index);
        dialog.GetFolderEdit()->setText(Config());
        dialog.OnOK();
        EXPECT_EQ(Category().incomingPath, incoming);
    }
    {
        // A plain file stands where a parent folder would be needed, so "file/below" cannot be
        // created whatever the permissions are.
        const QString blocker = folders.filePath(u"file"_s);
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        CCatDialog dialog(index);
        dialog.GetTitleEdit()->setText(u"Renamed"_s);
        dialog.GetFolderEdit()->setText(blocker + u"/below"_s);
        dialog.show();
        dialog.OnOK();
        EXPECT_EQ(feedback.messages, QStringList{LoadResourceString(1164)});
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(Category().incomingPath, incoming);
        // The title is stored although the folder was refused and the dialog stayed open. The next
        // block relies on this "Renamed".
        EXPECT_EQ(Category().title, u"Renamed"_s);
    }
    {
        // Too short a folder and an empty title keep the old ones; a new folder is made.
        CCatDialog dialog(index);
        dialog.GetTitleEdit()->clear();
        dialog.GetFolderEdit()->setText(u"ab"_s);
        dialog.OnOK();
        EXPECT_EQ(Category().title, u"Renamed"_s);
        EXPECT_EQ(Category().incomingPath, incoming);
    }
    // Neither "new" nor "deeper" exists yet, so the parent has to be made as well.
    const QString made = folders.filePath(u"new/deeper"_s);
    CCatDialog dialog(index);
    dialog.GetFolderEdit()->setText(made);
    dialog.OnOK();
    EXPECT_TRUE(QDir(made).exists());
    EXPECT_EQ(Category().incomingPath, CanonicalizePath(made));
}

TEST_F(CatDialogTest, TheViewFilterExpressionSetsAndClearsTheFilterAndHeadsTheHistory)
{
    // Set before a dialog is constructed, and set to 0 again on the last line of the test.
    CPreferenceStore::SetValue(EPref::ShowExtControls, 1);
    {
        CCatDialog dialog(index);
        EXPECT_TRUE(dialog.GetExpressionEdit()->text().isEmpty());
        dialog.GetExpressionEdit()->setText(u"\\.mp3$"_s);
        dialog.OnOK();
    }
    EXPECT_EQ(Category().filter, CCatDialog::FILTER_REGEXP);
    EXPECT_EQ(Category().regularExpression, u"\\.mp3$"_s);
    {
        CCatDialog dialog(index);
        EXPECT_EQ(dialog.GetExpressionEdit()->text(), u"\\.mp3$"_s);
        ASSERT_TRUE(dialog.GetHistory());
        EXPECT_EQ(dialog.GetHistory()->GetStrings().value(0), u"\\.mp3$"_s);
        dialog.GetExpressionEdit()->clear();
        dialog.OnOK();
    }
    EXPECT_EQ(Category().filter, 0);
    // Another filter: the field starts empty, and OK stores it so.
    Category().filter = 3;
    // The text is planted beside a filter other than FILTER_REGEXP. A dialog that loaded it
    // without looking at the filter would show "kept".
    Category().regularExpression = u"kept"_s;
    CCatDialog dialog(index);
    EXPECT_TRUE(dialog.GetExpressionEdit()->text().isEmpty());
    dialog.OnOK();
    EXPECT_EQ(Category().filter, 3);
    EXPECT_TRUE(Category().regularExpression.isEmpty());
    CPreferenceStore::SetValue(EPref::ShowExtControls, 0);
}
} // namespace
