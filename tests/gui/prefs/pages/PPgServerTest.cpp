/*
 * Drives the server preferences page: it types into the retry field or clicks the boxes, applies
 * the page and compares the preference store with the input. The list button is checked through a
 * recording editor that notes the arguments it was started with.
 */
#include "PageTestKit.h"
#include "gui/prefs/pages/PPgServer.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace
{
using PPgServerTest = PageTest;

TEST_F(PPgServerTest, TheRetryCountIsKeptWithinOneToTen)
{
    struct SCase
    {
        const char* typed;
        int stored;
    };
    // Out-of-range numbers move to the nearer limit: 0 becomes 1 and 25 becomes 10. Empty text
    // counts as too low, and "7x" is read up to the letter.
    const SCase cases[] = {{"0", 1}, {"25", 10}, {"10", 10}, {"1", 1}, {"4", 4}, {"", 1}, {"7x", 7}};
    CPPgServer page;
    Show(page);
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.typed);
        page.GetRetryEdit()->setText(QString::fromLatin1(c.typed));
        ASSERT_TRUE(page.OnApply());
        EXPECT_EQ(thePrefs.GetInt(EPref::DeadServerRetry), c.stored);
        EXPECT_EQ(page.GetRetryEdit()->text(), QString::number(c.stored));
        // Apply writes the corrected number back into the field, and that must not mark the page
        // as changed again.
        EXPECT_FALSE(page.IsModified());
    }
}

TEST_F(PPgServerTest, TheCheckBoxesReachTheirSettings)
{
    const EPref settings[] = {EPref::Serverlist,        EPref::AddServersFromServer,  EPref::AddServersFromClient,
                              EPref::SmartIdCheck,      EPref::SafeServerConnect,     EPref::AutoConnectStaticOnly,
                              EPref::Scoresystem,       EPref::ManualHighPrio};
    // All are cleared before the page is built, so each box starts unticked and one click turns it
    // on.
    for (EPref setting : settings)
        thePrefs.SetValue(setting, 0);
    CPPgServer page;
    Show(page);
    // The bound is the number of settings listed above; a new box needs both to grow.
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_FALSE(page.GetCheck(i)->isChecked()) << i;
        page.GetCheck(i)->click();
    }
    EXPECT_TRUE(page.IsModified());
    ASSERT_TRUE(page.OnApply());
    for (EPref setting : settings)
        EXPECT_TRUE(thePrefs.GetBool(setting)) << int(setting);
}

TEST_F(PPgServerTest, ListOpensAddressesDatAsOneArgumentEvenWithBlanks)
{
    const QString record = InstallRecordingEditor();
    CPPgServer page;
    Show(page);
    page.GetListButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(record); }));
    const QString expected = ConfigFile(u"addresses.dat"_s);
    EXPECT_TRUE(expected.contains(u' '));
    EXPECT_EQ(ReadRecordedArguments(record), QStringList{expected});
}

TEST_F(PPgServerTest, Screenshot)
{
    CPPgServer page;
    Show(page);
    KeepControlScreenshot(page, u"prefs-server"_s);
}
} // namespace
