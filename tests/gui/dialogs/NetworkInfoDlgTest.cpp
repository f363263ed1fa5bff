/*
 * Builds the network report while nothing is connected and checks it in two forms: as paragraphs
 * of the dialog's text view, where bold marks a section title, and as plain text in a full and a
 * short form. Expected words come from LoadResourceString, so the checks follow the string table
 * instead of fixed English. The settings the report reads have to be stored before the dialog is
 * constructed.
 */
#include "gui/dialogs/NetworkInfoDlg.h"

#include "app/NetworkInfoReport.h"
#include "core/registry/MainDialog.h"
#include "core/settings/PreferenceStoreFixture.h"
#include "core/text/Localisation.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/controls/RichEditCtrlX.h"

#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
using NetworkInfoDlgTest = PreferenceStoreTest;

// The report's lines with whether each is written in bold.
std::vector<std::pair<QString, bool>> Lines(const QTextDocument& document)
{
    std::vector<std::pair<QString, bool>> lines;
    // An empty paragraph holds no fragment, so the comparison with end() has to come first; such a
    // line counts as not bold. Only the first fragment is asked, which suits lines written in one
    // style.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        lines.emplace_back(block.text(), block.begin() != block.end() &&
                                             block.begin().fragment().charFormat().fontWeight() == QFont::Bold);
    return lines;
}

TEST_F(NetworkInfoDlgTest, DisconnectedTheFullReportHoldsTitlesInBoldAndTheStatusAlone)
{
    CPreferenceStore::SetValue(EPref::Nick, u"Reporter"_s);
    CPreferenceStore::SetValue(EPref::WebEnabled, 1);
    CPreferenceStore::SetValue(EPref::YourHostname, u"machine"_s);
    CNetworkInfoDlg dialog;
    dialog.show();
    const auto lines = Lines(*dialog.GetReportView()->document());
    const QString status = LoadResourceString(261) + u":\t"_s;
    const std::vector<std::pair<QString, bool>> expected = {
        {LoadResourceString(494), true},
        {LoadResourceString(392) + u":\tReporter"_s, false},
    };
    // Guards the fixed indexes below; fewer lines end the test here instead of reading past the
    // vector.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], expected[0]);
    EXPECT_EQ(lines[1], expected[1]);
    // The eD2K section: its title and the status only, then an empty line.
    auto ed2k = std::find(lines.begin(), lines.end(), std::pair{u"eD2K "_s + LoadResourceString(530), true});
    // The iterator is indexed from the title, so ed2k[1] is the status line and ed2k[2] the empty
    // one, wherever the section starts.
    ASSERT_NE(ed2k, lines.end());
    EXPECT_EQ(ed2k[1].first, status + LoadResourceString(211));
    EXPECT_EQ(ed2k[2].first, QString());
    auto web = std::find(lines.begin(), lines.end(), std::pair{LoadResourceString(913), true});
    ASSERT_NE(web, lines.end());
    EXPECT_EQ(web[1].first, status + LoadResourceString(848));
    EXPECT_EQ(web[2].first, u"\t0 "_s + LoadResourceString(912));
    // A host name without a dot is no address to give out.
    EXPECT_FALSE(web[3].first.contains(u"machine"_s));
    KeepControlScreenshot(dialog, u"NetworkInfoDlg"_s);
    CPreferenceStore::SetValue(EPref::WebEnabled, 0);
}

TEST_F(NetworkInfoDlgTest, TheShortFormLeavesOutTheClient)
{
    const QString full = NetworkInfoReportText(true);
    const QString brief = IMainDialog::GetMyInfoText();
    EXPECT_TRUE(full.startsWith(LoadResourceString(494) + u"\r\n"_s));
    EXPECT_TRUE(brief.startsWith(u"eD2K "_s + LoadResourceString(530) + u"\r\n"_s));
    // The short form is exactly the tail of the full one, so the client section must stay first in
    // the report.
    EXPECT_TRUE(full.endsWith(brief));
}
} // namespace
