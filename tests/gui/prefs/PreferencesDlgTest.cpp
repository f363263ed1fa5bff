/*
 * Opens the preferences sheet modally again and again and checks its page list, when it saves,
 * which page it starts on and its caption bar. RunSheet queues a callback and then blocks in the
 * modal loop; the callback acts inside the open sheet and has to end it, or the test would hang.
 * One sheet object serves all openings of a test, so the last page and the save flag carry over
 * from one opening to the next. The low-screen case is started a second time in a virtual display
 * of its own.
 */
#include "TestXvfb.h"
#include "core/settings/PreferenceStoreFixture.h"
#include "gui/prefs/PrefsTestSupport.h"

#include "core/text/Localisation.h"
#include "gui/controls/GradientStatic.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStackedWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class PreferencesDlgTest : public PreferenceStoreTest
{
protected:
    // The sheet is created only after the base class has prepared the preference store.
    void SetUp() override
    {
        PreferenceStoreTest::SetUp();
        sheet = std::make_unique<CPreferencesDlg>();
    }

    std::unique_ptr<CPreferencesDlg> sheet;
};

TEST_F(PreferencesDlgTest, TheTreeListsTheFifteenPagesInItsOrderWithoutAmpersands)
{
    // One list checks two orders at once: index i must give the same page from GetPage and from
    // the tree. The position also gives the row numbers used further down, such as 9 for IRC and
    // 12 for the scheduler.
    const std::vector<std::pair<uint32_t, const char*>> expected = {
        {315, "General"},  {2707, "Display"},  {309, "Connection"}, {2684, "Proxy"},
        {317, "Server"},   {311, "Directories"}, {313, "Files"},    {2498, "Notifications"},
        {623, "Statistics"}, {2501, "IRC"},    {2981, "Messages and Comments"},
        {2710, "Security"}, {974, "Scheduler"}, {2646, "Web Interface"}, {2507, "Extended"}};
    RunSheet(*sheet,
             [&]
             {
                 SaveScreenshot(*sheet, QStringLiteral("preferences-sheet.png"));
                 sheet->reject();
             });
    // This has to be an ASSERT, because topLevelItem() returns null past the end and the loop
    // would dereference it.
    ASSERT_EQ(sheet->GetPageTree()->topLevelItemCount(), int(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(sheet->GetPage(int(i))->GetTemplateId(), expected[i].first) << i;
        EXPECT_EQ(sheet->GetPageTree()->topLevelItem(int(i))->text(0), QString::fromLatin1(expected[i].second)) << i;
    }
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Options"));
    EXPECT_EQ(sheet->GetPageTree()->width(), CPreferencesDlg::TREE_WIDTH);
    // The messages and the security page share their help.
    EXPECT_EQ(sheet->FindPage(2981)->GetHelpId(), sheet->FindPage(2710)->GetHelpId());
}

TEST_F(PreferencesDlgTest, OnlyOkOrApplySaveAndTheyDoSoOnceTheSheetCloses)
{
    // Save() returns true on failure. Writing once first puts a file on disk, so that the hash
    // below has something to compare with; an unreadable file would give an empty hash.
    ASSERT_FALSE(CPreferenceStore::Save());
    const QByteArray before = Sha256OfFile(PreferencesIniPath());
    ASSERT_FALSE(before.isEmpty());

    // Cancel alone writes nothing, whatever changed meanwhile.
    RunSheet(*sheet,
             [&]
             {
                 CPreferenceStore::SetValue(EPref::MaxSourcesPerFile, 321);
                 PressSheetButton(*sheet, QDialogButtonBox::Cancel);
             });
    EXPECT_EQ(Sha256OfFile(PreferencesIniPath()), before);

    // Apply, then Cancel: the store is written when the window goes, not before.
    bool writtenWhileOpen = true;
    RunSheet(*sheet,
             [&]
             {
                 CPreferenceStore::SetValue(EPref::MaxSourcesPerFile, 456);
                 // click() has no effect on a disabled button, so the page is marked as changed
                 // before Apply is pressed.
                 sheet->GetActivePage()->SetModified(true);
                 PressSheetButton(*sheet, QDialogButtonBox::Apply);
                 writtenWhileOpen = Sha256OfFile(PreferencesIniPath()) != before;
                 EXPECT_TRUE(sheet->isVisible());
                 PressSheetButton(*sheet, QDialogButtonBox::Cancel);
             });
    EXPECT_FALSE(writtenWhileOpen);
    EXPECT_TRUE(ReadPreferencesIni().contains(QStringLiteral("MaxSourcesPerFile=456"))) << ReadPreferencesIni().left(600).toStdString();
    // The request to save is used up by the closing; if it stayed set, a later Cancel would write
    // the file.
    EXPECT_FALSE(sheet->IsSaveOnClose());

    // OK saves; the next Cancel alone does not save again.
    EXPECT_EQ(RunSheet(*sheet,
                       [&]
                       {
                           CPreferenceStore::SetValue(EPref::MaxSourcesPerFile, 789);
                           PressSheetButton(*sheet, QDialogButtonBox::Ok);
                       }),
              QDialog::Accepted);
    EXPECT_TRUE(ReadPreferencesIni().contains(QStringLiteral("MaxSourcesPerFile=789")));
    const QByteArray afterOk = Sha256OfFile(PreferencesIniPath());
    RunSheet(*sheet,
             [&]
             {
                 CPreferenceStore::SetValue(EPref::MaxSourcesPerFile, 111);
                 // Closing the window counts as Cancel: 111 is in the store in memory, but the
                 // file keeps 789.
                 sheet->close();
             });
    EXPECT_EQ(Sha256OfFile(PreferencesIniPath()), afterOk);
}

TEST_F(PreferencesDlgTest, TheSheetOpensWhereItWasLeftUnlessAPageIsAsked)
{
    // The pickedInside field is a row of the tree to select while the sheet is open, or -1 to
    // leave the selection alone.
    struct Case
    {
        int requested; // -1: where it was left
        int pickedInside;
        uint32_t expectedShown;
    };
    // The rows build on each other and cannot be reordered: the second leaves the sheet on row 12,
    // the scheduler with the id 974, and the third expects to find it there.
    const Case cases[] = {
        {-1, -1, 315},    // first opening: the first page
        {-1, 12, 315},    // the user goes to the scheduler …
        {-1, -1, 974},    // … and the next plain opening is there
        {623, -1, 623},   // a statistics graph asks for its page
        {-1, -1, 623},
        {4242, -1, 315},  // an id that is no page: the first page
    };
    for (const Case& c : cases)
    {
        // Without this test -1 would be cast to 65535 and passed on as a requested page.
        if (c.requested != -1)
            sheet->SetStartPage(uint16_t(c.requested));
        uint32_t shown = 0;
        RunSheet(*sheet,
                 [&]
                 {
                     // Read before the selection changes, so it is the page the sheet opened with.
                     shown = sheet->GetActivePage()->GetTemplateId();
                     if (c.pickedInside >= 0)
                         sheet->GetPageTree()->setCurrentItem(sheet->GetPageTree()->topLevelItem(c.pickedInside));
                     sheet->reject();
                 });
        EXPECT_EQ(shown, c.expectedShown) << c.requested << " " << c.pickedInside;
    }
}

TEST_F(PreferencesDlgTest, TheCaptionBarFollowsTheSelectedEntry)
{
    RunSheet(*sheet,
             [&]
             {
                 sheet->GetPageTree()->setCurrentItem(sheet->GetPageTree()->topLevelItem(9));
                 EXPECT_EQ(sheet->GetCaptionBar()->GetText(), QStringLiteral("IRC"));
                 EXPECT_EQ(sheet->GetActivePage(), &sheet->irc);
                 // A page gets its window only when it is first shown: IRC has one now, while the
                 // page that was not visited has none.
                 EXPECT_TRUE(sheet->irc.HasWindow());
                 EXPECT_FALSE(sheet->tweaks.HasWindow());
                 sheet->reject();
             });
}
} // namespace

namespace
{
// Run inside Xvfb by the test below, on a screen too low for the caption bar.
TEST_F(PreferencesDlgTest, OnDisplayALowScreenHasNoCaptionBar)
{
    // In an ordinary run the screen may be high enough for the bar, so the test runs only when the
    // variable marks the virtual display.
    if (!qEnvironmentVariableIsSet("OVRIX_TEST_ON_DISPLAY"))
        GTEST_SKIP() << "runs inside Xvfb only";
    ASSERT_LT(QGuiApplication::primaryScreen()->geometry().height(), CPreferencesDlg::CAPTION_MIN_SCREEN_HEIGHT);
    RunSheet(*sheet,
             [&]
             {
                 EXPECT_FALSE(sheet->GetCaptionBar()->isVisible());
                 EXPECT_TRUE(sheet->GetPageTree()->isVisible());
                 sheet->reject();
             });
}

TEST(PreferencesDlgOnXvfb, A590PixelScreenShowsTheSheetWithoutCaptionBar)
{
    int exitCode = 0;
    const QString output =
        RunTestsOnXvfb(QStringLiteral("PreferencesDlgTest.OnDisplay*"), QStringLiteral("800x590"), exitCode);
    // Empty output means that the tools could not be started, which skips the test instead of
    // failing it.
    if (output.isEmpty())
        GTEST_SKIP() << "needs xvfb-run and openbox";
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    // The exit code alone is not enough: it is also 0 when the inner test was skipped or the
    // filter matched nothing.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}
} // namespace
