/*
 * Drives the tweaks page inside the full preferences dialog, through key presses and mouse clicks
 * on its option tree. ApplyWith() runs the dialog once, lets the test act, presses OK and tells
 * whether the dialog closed; a test that must store nothing calls RunSheet() and rejects. Results
 * are read from the preference store, from the ini file on disk and from the information messages
 * the fixture collects.
 */
#include "core/settings/PreferenceStoreFixture.h"
#include "gui/prefs/PrefsTestSupport.h"

#include "core/log/LogService.h"
#include "core/text/Formatting.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/prefs/TreeOptionsCtrlEx.h"

#include <QLabel>
#include <QProcess>
#include <QSlider>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class PPgTweaksTest : public PreferenceStoreTest
{
protected:
    void SetUp() override
    {
        PreferenceStoreTest::SetUp();
        // Messages go into a list instead of a box that would block the test. The hook captures
        // the fixture, so TearDown() has to reset it.
        CControlFeedback::SetInformation([this](QWidget*, const QString& text) { messages << text; });
        // Writes the ini file before the dialog exists, so there is a file whose hash can be
        // compared. Setup goes on only when Save() returns false.
        ASSERT_FALSE(CPreferenceStore::Save());
        sheet = std::make_unique<CPreferencesDlg>();
        sheet->SetStartPage(CPPgTweaks::IDD);
    }
    void TearDown() override
    {
        sheet.reset();
        CControlFeedback::Reset();
    }

    CTreeOptionsCtrlEx& Tree() { return *sheet->tweaks.GetTree(); }
    const CPPgTweaks::SItems& Items() { return sheet->tweaks.Items(); }
    // Types into an edit item as the user does: the item becomes current and its in-place edit takes the text.
    void Type(QTreeWidgetItem* item, const QString& text)
    {
        // Making the item current opens its editor. The old text is removed with a key press, so
        // an empty text leaves the field empty, and typing goes through the editor's input checks,
        // which setText() would pass by.
        Tree().setCurrentItem(item);
        ASSERT_NE(Tree().GetEditor(), nullptr);
        Tree().GetEditor()->selectAll();
        QTest::keyClick(Tree().GetEditor(), Qt::Key_Backspace);
        QTest::keyClicks(Tree().GetEditor(), text);
    }
    void Click(QTreeWidgetItem* item)
    {
        // The item must be scrolled into view first, or its check box would lie outside the
        // viewport and the click would miss it.
        Tree().scrollToItem(item);
        QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {}, Tree().StateImageRect(item).center());
    }
    // One opening: `act` on the page, then OK; true when the sheet closed.
    bool ApplyWith(const std::function<void()>& act)
    {
        bool closedByOk = false;
        RunSheet(*sheet,
                 [&]
                 {
                     act();
                     PressSheetButton(*sheet, QDialogButtonBox::Ok);
                     closedByOk = !sheet->isVisible();
                     // A refused OK leaves the dialog open on the page with the bad value. Cancel
                     // then closes it, so that RunSheet() can return.
                     if (!closedByOk)
                     {
                         EXPECT_EQ(sheet->GetActivePage(), &sheet->tweaks);
                         PressSheetButton(*sheet, QDialogButtonBox::Cancel);
                     }
                 });
        return closedByOk;
    }

    std::unique_ptr<CPreferencesDlg> sheet;
    QStringList messages;
};

TEST_F(PPgTweaksTest, AnEditOutsideItsRangeRefusesTheWholePage)
{
    struct Case
    {
        // A pointer to member, because the cases name an item without touching the tree; it is
        // resolved on the current items when the action runs.
        QTreeWidgetItem* CPPgTweaks::SItems::*item;
        const char* typed;
        const char* message;
    };
    // Each value lies just outside its range or is missing. In 16 bits 70000 would come back as
    // 4464, and 4096 megabytes are 4294967296 bytes, one more than 32 bits can hold.
    const Case cases[] = {
        {&CPPgTweaks::SItems::maxConPerFive, "0", "Enter an integer between 1 and 2147483647."},
        {&CPPgTweaks::SItems::maxHalfOpen, "", "Enter an integer between 1 and 2147483647."},
        {&CPPgTweaks::SItems::ussPingTolerance, "50", "Enter an integer between 100 and 2147483647."},
        // The lowest upload is kept in 16 bits: a larger value would come back cut.
        {&CPPgTweaks::SItems::ussMinUpload, "70000", "Enter an integer between 1 and 65535."},
        {&CPPgTweaks::SItems::logLevel, "6", "Enter an integer between 1 and 5."},
        {&CPPgTweaks::SItems::minFreeDiskSpace, "4096", "Enter a number between 0 and 4095."},
    };
    const QByteArray before = Sha256OfFile(PreferencesIniPath());
    for (const Case& c : cases)
    {
        messages.clear();
        EXPECT_FALSE(ApplyWith(
            [&]
            {
                // Another change of the page that must not be stored either.
                Click(Items().creditSystem);
                Type(Items().*c.item, QString::fromLatin1(c.typed));
            }))
            << c.typed;
        // Comparing the whole list also proves that the refusal is reported once.
        EXPECT_EQ(messages, QStringList{QString::fromLatin1(c.message)}) << c.typed;
        EXPECT_EQ(Sha256OfFile(PreferencesIniPath()), before) << c.typed;
        // The click on the credit system was valid in itself, but one bad edit holds back the
        // other changes of the page too.
        EXPECT_TRUE(thePrefs.GetBool(EPref::UseCreditSystem));
    }
    // Letters never get into a digits-only edit.
    RunSheet(*sheet,
             [&]
             {
                 // Key presses are filtered one by one: a and b are dropped and the 1 stays.
                 Type(Items().maxConPerFive, QStringLiteral("a1b"));
                 EXPECT_EQ(Tree().GetEditText(Items().maxConPerFive), QStringLiteral("1"));
                 sheet->reject();
             });
}

TEST_F(PPgTweaksTest, ValuesAreStoredWithTheirConversions)
{
    // Values that do not fit the shown unit evenly. 90000 ms is a minute and a half and shows as
    // 1; the free space is 20 MB plus half a megabyte and shows as 20.5; log level 1 shows as 4.
    CPreferenceStore::SetValue(EPref::ServerKeepAliveTimeout, 90000);
    CPreferenceStore::SetValue(EPref::MinFreeDiskSpace, 20971520 + 524288);
    CPreferenceStore::SetValue(EPref::DebugLogLevel, 1);
    QString shownKeepAlive, shownFreeSpace, shownLevel;
    EXPECT_TRUE(ApplyWith(
        [&]
        {
            // Read before anything is typed, so these are the texts the page made from the stored
            // values.
            shownKeepAlive = Tree().GetEditText(Items().serverKeepAlive);
            shownFreeSpace = Tree().GetEditText(Items().minFreeDiskSpace);
            shownLevel = Tree().GetEditText(Items().logLevel);
            Type(Items().maxConPerFive, QStringLiteral("35"));
            Tree().setCurrentItem(Items().minFreeDiskSpace);
            Tree().GetEditor()->setText(QStringLiteral("4095"));
            QSlider& buffer = *sheet->tweaks.GetFileBufferSlider();
            buffer.setFocus();
            // The End key moves the slider to its maximum, 1572864 bytes or 1.5 MB.
            QTest::keyClick(&buffer, Qt::Key_End);
            EXPECT_EQ(sheet->tweaks.GetFileBufferLabel()->text(),
                      QStringLiteral("File buffer size: ") + FormatByteSize32(1572864));
            Click(Items().commitAlways);
        }));
    EXPECT_EQ(shownKeepAlive, QStringLiteral("1"));
    EXPECT_EQ(shownFreeSpace, QStringLiteral("20.5"));
    EXPECT_EQ(shownLevel, QStringLiteral("4"));
    const QString ini = ReadPreferencesIni();
    // The keep-alive was not edited, yet OK writes the shown whole minute back, so 90000 becomes
    // 60000. 4095 MB times 1048576 gives 4293918720, and the log level turns back from 4 into 1.
    for (const char* line : {"ServerKeepAliveTimeout=60000", "MinFreeDiskSpace=4293918720", "FileBufferSize=1572864",
                             "MaxConnectionsPerFiveSeconds=35", "CommitFiles=2", "DebugLogLevel=1"})
        EXPECT_TRUE(ini.contains(QString::fromLatin1(line))) << line;
    // And read back as they were written.
    CPreferenceStore::SetDefaults();
    CPreferenceStore::Init();
    EXPECT_EQ(thePrefs.GetInt(EPref::MinFreeDiskSpace), 4293918720LL);
}

TEST_F(PPgTweaksTest, VerboseEnabledGreysItsLogItems)
{
    RunSheet(*sheet,
             [&]
             {
                 ASSERT_NE(Items().verboseGroup, nullptr);
                 // Counts how many of the nine dependent items can be used, so one number covers
                 // the whole group: 0 without verbose, 9 with it, and 0 again.
                 const auto enabledCount = [&]
                 {
                     int count = 0;
                     for (QTreeWidgetItem* item : {Items().saveDebugToDisk, Items().debugSourceExchange,
                                                   Items().logBannedClients, Items().logRatingDescReceived,
                                                   Items().logSecureIdent, Items().logFilteredIPs,
                                                   Items().logFileSaving, Items().logA4AF, Items().logUlDlEvents})
                         count += Tree().GetCheckBoxEnable(item) ? 1 : 0;
                     return count;
                 };
                 EXPECT_EQ(enabledCount(), 0);
                 Click(Items().verbose);
                 EXPECT_EQ(enabledCount(), 9);
                 EXPECT_TRUE(sheet->tweaks.IsModified());
                 SaveScreenshot(*sheet, QStringLiteral("preferences-tweaks.png"));
                 Click(Items().verbose);
                 EXPECT_EQ(enabledCount(), 0);
                 sheet->reject();
             });
}

TEST_F(PPgTweaksTest, WithoutVerboseOptionsTheGroupIsAbsentAndItsKeysStay)
{
    // Set before the dialog opens, so the group is never built and its item pointer is null. OK
    // must then leave the keys behind the missing items alone instead of writing empty values over
    // them.
    CPreferenceStore::SetValue(EPref::VerboseOptions, 0);
    CPreferenceStore::SetValue(EPref::Verbose, 1);
    CPreferenceStore::SetValue(EPref::DebugLogLevel, 3);
    EXPECT_TRUE(ApplyWith([&] { EXPECT_EQ(Items().verboseGroup, nullptr); }));
    EXPECT_TRUE(thePrefs.GetBool(EPref::Verbose));
    EXPECT_EQ(thePrefs.GetInt(EPref::DebugLogLevel), 3);
}

TEST_F(PPgTweaksTest, TheSharingWarningComesOnceARun)
{
    RunSheet(*sheet,
             [&]
             {
                 // Three clicks on the sharing options give one message, and the second opening of
                 // the dialog adds none.
                 Click(Items().shareProgramFolder);
                 Click(Items().shareOwn);
                 Click(Items().shareProgramFolder);
                 sheet->reject();
             });
    EXPECT_EQ(messages.size(), 1);
    // value() returns an empty string when the list is empty, so a missing message fails the check
    // instead of reading out of bounds.
    EXPECT_TRUE(messages.value(0).startsWith(QStringLiteral("Changing this option")));
    RunSheet(*sheet,
             [&]
             {
                 Click(Items().shareProgramFolder);
                 sheet->reject();
             });
    EXPECT_EQ(messages.size(), 1);
}

TEST_F(PPgTweaksTest, SavingTheLogToDiskOpensTheLogFile)
{
    const QString logs = Home() + QStringLiteral("tweaks-logs/");
    QDir().mkpath(logs);
    QFile::remove(logs + QStringLiteral("Ovrix.log"));
    CPreferenceStore::SetValue(EPref::SaveLogToDisk, 0);
    // The service learns that saving is off before it is given the folder, so OpenFiles() creates
    // no log. The file that appears later must then come from applying the page.
    CLogService::Instance().SetOptions(CPreferenceStore::GetLogOptions());
    CLogService::Instance().OpenFiles(logs);
    ASSERT_FALSE(QFile::exists(logs + QStringLiteral("Ovrix.log")));
    EXPECT_TRUE(ApplyWith([&] { Click(Items().saveLogToDisk); }));
    EXPECT_TRUE(QFile::exists(logs + QStringLiteral("Ovrix.log")));
    EXPECT_TRUE(CLogService::Instance().NormalLog().IsOpen());
    // The same click now turns saving off again, and the open log must be closed by OK without a
    // restart.
    EXPECT_TRUE(ApplyWith([&] { Click(Items().saveLogToDisk); }));
    EXPECT_FALSE(CLogService::Instance().NormalLog().IsOpen());
}

TEST_F(PPgTweaksTest, TakingLinksMakesUsTheDesktopsEd2kHandler)
{
    // The desktop's handler is read back through this tool, so the test is skipped where it is not
    // installed.
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        GTEST_SKIP() << "needs xdg-mime";
    CPreferenceStore::SetValue(EPref::AutoTakeED2KLinks, 0);
    EXPECT_TRUE(ApplyWith([&] { Click(Items().autoTakeEd2kLinks); }));
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/ed2k")});
    ASSERT_TRUE(query.waitForFinished(30000));
    // The tool prints the desktop file name with a line end, which trimmed() removes.
    EXPECT_EQ(QString::fromUtf8(query.readAllStandardOutput()).trimmed(), QStringLiteral("ovrix.desktop"));
    EXPECT_TRUE(thePrefs.GetBool(EPref::AutoTakeED2KLinks));
}
} // namespace
