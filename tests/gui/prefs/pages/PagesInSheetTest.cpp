/*
 * Opens the preferences sheet on a chosen page and checks, while it is open, that the page shows
 * its built controls and that OK stores and saves its values. The checks go to RunSheet as a
 * lambda, which ends by closing the sheet through reject or the OK button.
 */
#include "core/settings/PreferenceStoreFixture.h"
#include "gui/prefs/PrefsTestSupport.h"
#include "gui/prefs/pages/PPgServer.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class PagesInSheetTest : public PreferenceStoreTest
{
protected:
    void SetUp() override
    {
        PreferenceStoreTest::SetUp();
        // Built only after the base fixture has set up the store that the sheet reads.
        sheet = std::make_unique<CPreferencesDlg>();
    }

    std::unique_ptr<CPreferencesDlg> sheet;
};

TEST_F(PagesInSheetTest, EachPageComesUpWithItsControlsInTheSheet)
{
    const struct
    {
        uint16_t id;
        const char* shot;
    } pages[] = {{2646, "preferences-webserver.png"}, {2710, "preferences-security.png"}, {974, "preferences-scheduler.png"},
                 {623, "preferences-statistics.png"}, {317, nullptr}, {2498, nullptr}, {2981, nullptr}, {2684, nullptr}};
    // One sheet is opened again for each page, so a page also has to come up after others were
    // shown.
    for (const auto& page : pages)
    {
        SCOPED_TRACE(page.id);
        sheet->SetStartPage(page.id);
        RunSheet(*sheet,
                 [&]
                 {
                     CPropertyPage* active = sheet->GetActivePage();
                     ASSERT_NE(active, nullptr);
                     EXPECT_EQ(active->GetTemplateId(), page.id);
                     EXPECT_TRUE(active->isVisible());
                     EXPECT_TRUE(active->HasWindow());
                     // Built controls are shown with the page, none left hidden by being made after it.
                     int visible = 0;
                     for (const QWidget* child : active->findChildren<QWidget*>())
                         visible += child->isVisible() ? 1 : 0;
                     EXPECT_GT(visible, 5);
                     if (page.shot)
                         SaveScreenshot(*sheet, QString::fromLatin1(page.shot));
                     sheet->reject();
                 });
    }
}

TEST_F(PagesInSheetTest, OkAppliesThePageAndSavesTheClampedValue)
{
    sheet->SetStartPage(CPPgServer::IDD);
    RunSheet(*sheet,
             [&]
             {
                 sheet->server.GetRetryEdit()->setText(QStringLiteral("25"));
                 // Called by hand because setText does not emit textEdited, the signal of a user's
                 // typing.
                 sheet->server.OnValueChanged();
                 PressSheetButton(*sheet, QDialogButtonBox::Ok);
             });
    // 25 was entered and 10 is kept. The ini file is read too, since a store clamped only in
    // memory would pass the first check alone.
    EXPECT_EQ(thePrefs.GetInt(EPref::DeadServerRetry), 10);
    EXPECT_TRUE(ReadPreferencesIni().contains(QStringLiteral("DeadServerRetry=10")));
}
} // namespace
