/*
 * Checks how the directories page takes folders for incoming and temporary files: repeated
 * entries, forbidden places, folders that already hold files, and categories that lie below a
 * moved incoming folder. The fixture records messages and yes/no questions, answers the questions
 * from a field the tests can change, and makes real folders in a scratch directory. Apply carries
 * out one opening of the sheet and tells whether OK was accepted; the tests then compare the
 * stored paths and the recorded texts with the expected resource strings.
 */
#include "core/settings/PreferenceStoreFixture.h"
#include "gui/prefs/PrefsTestSupport.h"

#include "core/fs/FileHelpers.h"
#include "core/text/Localisation.h"
#include "gui/controls/ControlFeedback.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class PPgDirectoriesTest : public PreferenceStoreTest
{
protected:
    void SetUp() override
    {
        PreferenceStoreTest::SetUp();
        CControlFeedback::SetInformation([this](QWidget*, const QString& text) { messages << text; });
        CControlFeedback::SetAskYesNo(
            [this](QWidget*, const QString& text)
            {
                // The question is recorded before the answer is given, so a test sees it whichever
                // way it was answered.
                questions << text;
                return answer;
            });
        sheet = std::make_unique<CPreferencesDlg>();
        sheet->SetStartPage(CPPgDirectories::IDD);
        // Paths are compared as text, so a symbolic link in the temporary path has to be resolved
        // once, here. The slash lets Folder append plain names.
        base = CanonicalizePath(scratch.path()) + u'/';
    }
    void TearDown() override
    {
        sheet.reset();
        CControlFeedback::Reset();
    }

    CPPgDirectories& Page() { return sheet->directories; }
    QString Folder(const char* name)
    {
        // mkpath makes missing parents too and accepts a folder that exists, so "in/music" works
        // with or without an earlier "in". The returned path has no slash at its end.
        QDir().mkpath(base + QString::fromLatin1(name));
        return base + QString::fromLatin1(name);
    }
    // One opening that sets the edits and presses OK; true when the sheet closed.
    bool Apply(const QString& incoming, const QString& temps)
    {
        bool closed = false;
        RunSheet(*sheet,
                 [&]
                 {
                     // A null string leaves the edit as the page filled it. An empty but non-null
                     // string would clear it.
                     if (!incoming.isNull())
                         Page().incoming->setText(incoming);
                     if (!temps.isNull())
                         Page().temp->setText(temps);
                     // setText does not emit textEdited as typing does, so the page is marked as
                     // changed by hand.
                     Page().SetModified(true);
                     PressSheetButton(*sheet, QDialogButtonBox::Ok);
                     // Read before Cancel, which would hide the sheet as well and make a refusal
                     // look like success.
                     closed = !sheet->isVisible();
                     if (!closed)
                         PressSheetButton(*sheet, QDialogButtonBox::Cancel);
                 });
        return closed;
    }

    std::unique_ptr<CPreferencesDlg> sheet;
    QTemporaryDir scratch;
    QString base;
    QStringList messages;
    QStringList questions;
    bool answer = true;
};

TEST_F(PPgDirectoriesTest, RepeatedTemporaryFoldersAreStoredOnce)
{
    const QString t1 = Folder("T1");
    const QString t2 = Folder("T2");
    // The text is "T1|T1 | T2": the second T1 is dropped although a blank follows it, and T2 loses
    // the blank before it, which leaves two folders in their typed order.
    EXPECT_TRUE(Apply(QString(), t1 + u'|' + t1 + QStringLiteral(" | ") + t2));
    ASSERT_EQ(CPreferenceStore::GetTempDirCount(), 2u);
    EXPECT_EQ(CPreferenceStore::GetTempDirectory(0), t1);
    EXPECT_EQ(CPreferenceStore::GetTempDirectory(1), t2);
    EXPECT_EQ(messages, QStringList{LoadResourceString(1091)});
    // The same list again changes nothing and says nothing.
    messages.clear();
    // The next opening must show the cleaned list, "T1|T2", not the text as it was typed.
    RunSheet(*sheet,
             [&]
             {
                 EXPECT_EQ(Page().temp->text(), t1 + u'|' + t2);
                 SaveScreenshot(*sheet, QStringLiteral("preferences-directories.png"));
                 sheet->reject();
             });
    EXPECT_TRUE(Apply(QString(), t1 + u'|' + t2));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(PPgDirectoriesTest, TheAddTemporaryFolderButtonFollowsTheExtendedControlsAtEveryOpening)
{
    // The same sheet is opened three times. The last round shows that the button also disappears
    // again, so its state cannot be settled once when the sheet is built.
    for (const bool extended : {false, true, false})
    {
        CPreferenceStore::SetValue(EPref::ShowExtControls, extended ? 1 : 0);
        RunSheet(*sheet,
                 [&]
                 {
                     EXPECT_EQ(Page().addTemp->isVisible(), extended) << extended;
                     if (extended)
                         SaveScreenshot(*sheet, QStringLiteral("preferences-directories-extended.png"));
                     sheet->reject();
                 });
    }
}

TEST_F(PPgDirectoriesTest, ForbiddenIncomingFoldersAreRefusedWithNothingStored)
{
    const QString before = CPreferenceStore::GetFolderPath(OV_INCOMINGDIR);
    const QString t1 = Folder("T1");
    struct Case
    {
        QString incoming;
        QString temps;
        uint32_t message;
    };
    // The temporary folder is T1 in both rows: first the incoming folder is the configuration
    // folder, then it is the temporary folder itself. Each has its own message number.
    const Case cases[] = {
        {CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR), t1, 1080},
        {t1, t1, 1082},
    };
    for (const Case& c : cases)
    {
        messages.clear();
        EXPECT_FALSE(Apply(c.incoming, c.temps)) << c.message;
        EXPECT_EQ(messages, QStringList{LoadResourceString(c.message)});
        EXPECT_EQ(CPreferenceStore::GetFolderPath(OV_INCOMINGDIR), before);
    }
}

TEST_F(PPgDirectoriesTest, AFolderWithFilesAsksOnceAndCancelKeepsAll)
{
    const QString before = CPreferenceStore::GetFolderPath(OV_INCOMINGDIR);
    const QString quiet = Folder("quiet");
    // Neither file may cause a question: Thumbs.db has content but is passed over by name, and
    // empty.bin has no bytes.
    WriteFile(quiet + QStringLiteral("/Thumbs.db"), "x");
    WriteFile(quiet + QStringLiteral("/empty.bin"), "");
    const QString full = Folder("full");
    WriteFile(full + QStringLiteral("/film.avi"), "data");

    answer = false;
    // The answer is no, so the sheet stays open and the old folder stays stored.
    EXPECT_FALSE(Apply(full, QString()));
    EXPECT_EQ(questions, QStringList{LoadResourceString(1556)});
    EXPECT_EQ(CPreferenceStore::GetFolderPath(OV_INCOMINGDIR), before);

    questions.clear();
    // The answer is still no, so an unexpected question would be recorded and could also keep the
    // sheet from closing.
    EXPECT_TRUE(Apply(quiet, QString()));
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(CanonicalizePath(CPreferenceStore::GetFolderPath(OV_INCOMINGDIR)), quiet);
}

TEST_F(PPgDirectoriesTest, CategoriesBelowTheOldIncomingFolderMoveAlong)
{
    const QString oldIn = Folder("in");
    const QString newIn = Folder("moved");
    const QString music = Folder("in/music");
    // This name begins with the same letters as the old folder. A bare comparison of prefixes
    // would turn "incoming/x" into "movedcoming/x".
    const QString neighbour = Folder("incoming/x");
    ASSERT_TRUE(Apply(oldIn, QString()));
    CPreferenceStore::LoadCategories();
    ASSERT_GE(CPreferenceStore::GetCategoryCount(), 1u);
    Category_Struct category;
    category.title = QStringLiteral("Music");
    category.incomingPath = music;
    CPreferenceStore::AddCategory(category);
    category.title = QStringLiteral("Other");
    category.incomingPath = neighbour;
    CPreferenceStore::AddCategory(category);
    // The two new categories are the last ones, so count - 2 and count - 1 find them however many
    // were loaded before.
    ASSERT_GE(CPreferenceStore::GetCategoryCount(), 3u);

    // The first Apply may have asked something too; the list must hold the questions of the move
    // alone.
    questions.clear();
    EXPECT_TRUE(Apply(newIn, QString()));
    EXPECT_EQ(questions, QStringList{LoadResourceString(1397)});
    const size_t count = CPreferenceStore::GetCategoryCount();
    EXPECT_EQ(CPreferenceStore::GetCategory(count - 2)->incomingPath, newIn + QStringLiteral("/music"));
    // "/in" is no folder above "/incoming/x".
    EXPECT_EQ(CPreferenceStore::GetCategory(count - 1)->incomingPath, neighbour);
    // The new path has to reach the file as well as the list in memory, or the next start would
    // bring the old one back.
    EXPECT_TRUE(ReadFile(CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR) + QStringLiteral("Category.ini"))
                    .contains((newIn + QStringLiteral("/music")).toUtf8()));
}
} // namespace
