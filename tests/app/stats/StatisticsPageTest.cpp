/*
 * Checks the texts, shares and structure of the statistics tree, its copies as text and HTML, and
 * the export to disk. A test usually loads a statistics.ini through the fixture, sets figures in
 * sources or books traffic in the preference store, refreshes the tree and compares single rows.
 * RefreshTreeTexts(true) fills the rows of collapsed sections as well, while false leaves those
 * waiting. Some results are compared with what separate programs say (python3, tidy, df), so these
 * have to be installed.
 */
#include "app/stats/StatisticsPageFixture.h"

#include "TestFiles.h"
#include "TestPermissions.h"
#include "app/AppStatisticsSources.h"
#include "app/OvrixApp.h"
#include "app/stats/StatisticsExport.h"
#include "core/text/Localisation.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
constexpr uint64_t GB = 1024ull * 1024 * 1024;

// Books received bytes on the session. The second argument, 0 here and 1 in Upload, is what tells
// the two directions apart. The port test below finds these bytes in the "Default" row.
void Download(uint32_t bytes)
{
    CPreferenceStore::AddSessionTransferData(bytes, 0, 0, 4662, false, false);
}

// friendSlot marks bytes that the second ratio row leaves out.
void Upload(uint32_t bytes, bool friendSlot = false)
{
    CPreferenceStore::AddSessionTransferData(bytes, 1, 0, 4662, false, friendSlot);
}

// One case of the ratio table: lines for statistics.ini, the traffic booked after loading them,
// and the expected texts without their labels.
struct SRatioCase
{
    const char* name;
    QByteArray stored;
    uint32_t down;
    uint32_t up;
    // A part of up, not an addition to it: up 400 with friendUp 400 is 400 bytes in all.
    uint32_t friendUp;
    QString session;
    QString withoutFriends;
    QString cumulative;
};

TEST_F(StatisticsPageTest, RatioRowsFollowTheSessionAndStoredTraffic)
{
    const QString w = u"Waiting..."_s;
    // The larger side is divided by the smaller one: 1000 down and 500 up give "1 : 2.00", 1000
    // down and 3000 up give "3.00 : 1". A tie takes the first form. With either side at zero there
    // is no ratio and the row says "Waiting...". In "friends only" all 400 bytes up go to friends,
    // so just the row that excludes them has nothing to divide by.
    const std::vector<SRatioCase> cases = {
        {"no traffic", "", 0, 0, 0, w, w, w},
        {"more down", "", 1000, 500, 0, u"1 : 2.00"_s, u"1 : 2.00"_s, u"1 : 2.00"_s},
        {"more up", "", 1000, 3000, 0, u"3.00 : 1"_s, u"3.00 : 1"_s, u"3.00 : 1"_s},
        {"a tie", "", 700, 700, 0, u"1 : 1.00"_s, u"1 : 1.00"_s, u"1 : 1.00"_s},
        {"friends only", "", 1000, 400, 400, u"1 : 2.50"_s, w, u"1 : 2.50"_s},
        {"cumulative from the session", "", 10, 20, 0, u"2.00 : 1"_s, u"2.00 : 1"_s, u"2.00 : 1"_s},
        {"stored download without upload", "TotalDownloadedBytes=5000\n", 0, 0, 0, w, w, w},
        {"stored both", "TotalDownloadedBytes=4000\nTotalUploadedBytes=1000\n", 0, 0, 0, w, w, u"1 : 4.00"_s},
    };
    for (const SRatioCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clears the session traffic of the previous case, which would otherwise add to this one.
        theStats = CStatistics();
        Load("statsDateTimeLastReset=5\n" + c.stored);
        if (c.down)
            Download(c.down);
        // Only the part beyond the friends' share is booked as ordinary upload; amounts of zero
        // are not booked at all.
        if (c.up > c.friendUp)
            Upload(c.up - c.friendUp);
        if (c.friendUp)
            Upload(c.friendUp, true);
        page.RefreshTreeTexts(true);
        EXPECT_EQ(Text(Items().ratios[0]), u"Session UL:DL Ratio: "_s + c.session);
        EXPECT_EQ(Text(Items().ratios[1]), u"Session UL:DL Ratio (Friends UL excluded): "_s + c.withoutFriends);
        EXPECT_EQ(Text(Items().ratios[2]), u"Cumulative UL:DL Ratio: "_s + c.cumulative);
    }
}

TEST_F(StatisticsPageTest, ProjectionsScaleTheTrafficSinceTheReset)
{
    // 43200 seconds are half a day, so 1 GB since the reset projects to 2 GB a day, 730 GB for a
    // year of 365 days and, as a twelfth of that, 60.83 GB a month.
    Load(QByteArray("TotalDownloadedBytes=") + QByteArray::number(GB) + "\nstatsDateTimeLastReset=" +
         QByteArray::number(qint64(NOW - 43200)) + "\n");
    page.RefreshTreeTexts(true);
    EXPECT_EQ(Text(Items().sinceReset), u"Time Since Last Reset: 12:00 Hours"_s);
    EXPECT_EQ(Text(Items().periods[0].downData.data), u"Downloaded Data: 2.00 GB"_s);
    EXPECT_EQ(Text(Items().periods[1].downData.data), u"Downloaded Data: 60.83 GB"_s);
    EXPECT_EQ(Text(Items().periods[2].downData.data), u"Downloaded Data: 730.00 GB"_s);
}

TEST_F(StatisticsPageTest, ANeverResetStatisticsFileProjectsNothing)
{
    Load("TotalDownloadedBytes=1000\n");
    // A file with traffic but without a reset date: the date stays unknown.
    CPreferenceStore::SetStoredStat(EStat::statsDateTimeLastReset, 0);
    // Without a reset date there is no period to divide by, so the projection rows keep waiting in
    // spite of the stored 1000 bytes.
    page.RefreshTreeTexts(true);
    EXPECT_EQ(Text(Items().sinceReset), u"Time Since Last Reset: Unknown"_s);
    EXPECT_EQ(Text(Items().periods[0].downData.data), u"Waiting..."_s);
}

TEST_F(StatisticsPageTest, SessionSharesAndARunningTransferCountAsSuccessful)
{
    Load();
    // No finished session is booked, so the one running transfer alone makes up the total of 1 and
    // the 100%.
    sources.downloadSources.transferring = 1;
    page.RefreshTreeTexts(true);
    // The refresh updates the rows in place, so this reference serves both halves of the test.
    const auto& sessions = Items().downSession.sessions;
    EXPECT_EQ(Text(sessions.parent), u"Download Sessions: 1"_s);
    EXPECT_EQ(Text(sessions.children[0]), u"Successful Download Sessions: 1 (100.0%)"_s);
    EXPECT_EQ(Text(sessions.children[1]), u"Failed Download Sessions: 0 (0.0%)"_s);

    sources.downloadSources.transferring = 0;
    // Three of four sessions succeed, which gives the 75% and 25% below. The running transfer is
    // taken away first, as it would count as a fourth success.
    for (bool succeeded : {true, true, true, false})
        CPreferenceStore::AddDownSession(succeeded);
    page.RefreshTreeTexts(true);
    EXPECT_EQ(Text(sessions.children[0]), u"Successful Download Sessions: 3 (75.0%)"_s);
    EXPECT_EQ(Text(sessions.children[1]), u"Failed Download Sessions: 1 (25.0%)"_s);
    // Without upload sessions the average is not a number yet; without downloads it is zero bytes.
    EXPECT_EQ(Text(Items().upSession.sessions.children[2]), u"Average Uploaded Per Session: Waiting..."_s);
    EXPECT_EQ(Text(sessions.children[2]), u"Average Downloaded Per Session: 0 Bytes"_s);
}

TEST_F(StatisticsPageTest, TheStoredAverageDownloadTimeStartsFromTheSession)
{
    Load();
    CPreferenceStore::AddDownSessionTime(120);
    page.RefreshTreeTexts(true);
    // Nothing was stored before, so the first refresh takes over the session's average of 120 s as
    // it is.
    EXPECT_EQ(CPreferenceStore::GetStoredStat(EStat::DownAvgTime), 120);
    EXPECT_EQ(Text(Items().downCumulative.sessions.children[3]), u"Average Download Time: 2:00 Minutes"_s);
    CPreferenceStore::AddDownSessionTime(0); // the session's average is now 60 s
    page.RefreshTreeTexts(true);
    // The row is the mean of the stored 120 s and the session's 60 s: 90 s, shown as 1:30.
    EXPECT_EQ(Text(Items().downCumulative.sessions.children[3]), u"Average Download Time: 1:30 Minutes"_s);
}

TEST_F(StatisticsPageTest, PortRowsNameThePeerCacheOnlyWhereItIsShown)
{
    Load();
    page.RefreshTreeTexts(true);
    // The third row has two uses. It reads "Other" until PeerCacheShow is set, and the next
    // refresh then relabels it without a rebuild of the tree.
    EXPECT_EQ(Text(Items().downSession.data.byPort[2]), u"Other: 0 Bytes (0.0%)"_s);
    thePrefs.SetValue(EPref::PeerCacheShow, true);
    Download(1000);
    page.RefreshTreeTexts(true);
    EXPECT_EQ(Text(Items().downSession.data.byPort[0]), u"Default: 1000 Bytes (100.0%)"_s);
    EXPECT_EQ(Text(Items().downSession.data.byPort[2]), u"PeerCache: 0 Bytes (0.0%)"_s);
}

// Eight versions are shown at most: four directly under the software and the next four under a
// "Minor" row, which is the fifth child.
TEST_F(StatisticsPageTest, VersionRowsListTheEightMostCommonVersions)
{
    Load();
    sources.known = 100;
    // The shares of the Ovrix versions are taken from these 90 clients and not from the 100 known
    // ones: 30 of 90 is 33.3%.
    sources.clients.ovrix = 90;
    // Nine versions: the two with 10 clients order by the larger version number first.
    sources.versions[0] = {{48000, 30}, {49100, 20}, {30000, 10}, {30100, 10}, {47000, 6},
                           {46000, 5},  {45000, 4},  {44000, 3},  {43000, 2}};
    sources.versions[2] = {{10300, 7}};
    // The Software list is open, the Ovrix row itself is not: it still gets its rows the first time.
    page.GetTree().Expand(Items().software, true);
    page.RefreshTreeTexts(false);
    const auto& ovrix = Items().versions[0];
    ASSERT_EQ(ovrix.count, 8u);
    // Points into the tree, so it may be used across refreshes but not after the BuildTree below,
    // which replaces the rows.
    const SStatisticsRow* software = Items().softwareRows[0];
    ASSERT_EQ(software->children.size(), 5u);
    EXPECT_EQ(Text(software->children[0].get()), u"v0.48a: 30 (33.3%)"_s);
    EXPECT_EQ(Text(software->children[1].get()), u"v0.49b: 20 (22.2%)"_s);
    EXPECT_EQ(Text(software->children[2].get()), u"v0.30b: 10 (11.1%)"_s);
    EXPECT_EQ(Text(software->children[3].get()), u"v0.30: 10 (11.1%)"_s);
    // Versions five to eight: 6 + 5 + 4 + 3 = 18, a fifth of 90. The ninth, with 2 clients, is not
    // part of the sum.
    EXPECT_EQ(Text(ovrix.minor), u"Minor: 18 (20.0%)"_s);
    EXPECT_EQ(ovrix.minor->children.size(), 4u);
    // No client total was set for this software, so its share prints as 0.0% rather than dividing
    // by zero.
    EXPECT_EQ(Text(Items().versions[2].rows[0]), u"v0.10.3: 7 (0.0%)"_s);

    // Fewer versions: the rows beyond go, and with the fifth the "Minor" row.
    sources.versions[0] = {{48000, 30}, {49100, 20}, {30000, 10}, {30100, 10}};
    page.RefreshTreeTexts(true);
    EXPECT_EQ(Items().versions[0].count, 4u);
    // The pointer has to be cleared along with the row, or the next refresh would write to a row
    // that is gone.
    EXPECT_EQ(Items().versions[0].minor, nullptr);
    EXPECT_EQ(software->children.size(), 4u);

    // A rebuild drops them; the next refresh makes them again.
    page.BuildTree();
    // Counts and rows are reset together; a count kept from the old tree would promise rows that
    // the new one does not have.
    EXPECT_EQ(Items().versions[0].count, 0u);
    page.GetTree().Expand(Items().software, true);
    page.RefreshTreeTexts(false);
    EXPECT_EQ(Items().versions[0].count, 4u);
}

// The client totals are zero here, so the share rows have to print 0.0% instead of dividing by
// them.
TEST_F(StatisticsPageTest, ClientRowsOfAnEmptyClientList)
{
    Load();
    page.RefreshTreeTexts(true);
    EXPECT_EQ(Text(Items().knownClients), u"Known Clients: 0 "_s);
    EXPECT_EQ(Text(Items().lowID), u"Low ID: 0 (0.0%)"_s);
    EXPECT_EQ(Text(Items().softwareRows[0]), u"Ovrix: 0 (0.0%)"_s);
    EXPECT_EQ(Text(Items().firewalledRows[0]), u"UDP: Unknown"_s);
    // With these figures the UDP row goes from "Unknown" to "Waiting...", and the TCP share of
    // 0.25 prints as 25.0%.
    sources.kad = {true, false, 0.0f, 0.25f};
    page.RefreshTreeTexts(true);
    EXPECT_EQ(Text(Items().firewalledRows[0]), u"UDP: Waiting..."_s);
    EXPECT_EQ(Text(Items().firewalledRows[1]), u"TCP: 25.0%"_s);
}

TEST_F(StatisticsPageTest, DiskRowsWarnWhenTheDownloadsNeedMoreThanIsFree)
{
    Load();
    // Of 10 GB in two downloads 4 GB are left, so 6 GB or 60% are completed. They still need 5 GB
    // on the disk, and with 3 GB free the user has to clear 2 GB.
    sources.disk = {2, 10 * GB, 4 * GB, 5 * GB};
    sources.freeSpace = 3 * GB;
    page.RefreshTreeTexts(true);
    EXPECT_EQ(Text(Items().diskRows[0]), u"Number of Downloads: 2"_s);
    EXPECT_EQ(Text(Items().diskRows[2]), u"Total Completed Size: 6.00 GB (60%)"_s);
    EXPECT_EQ(Text(Items().diskRows[4]), u"Free Space on Tempdrive: 3.00 GB (you need to free 2.00 GB!)"_s);
    // Exactly as much free as needed is enough: at equality the warning goes away.
    sources.freeSpace = 5 * GB;
    page.RefreshTreeTexts(true);
    EXPECT_EQ(Text(Items().diskRows[4]), u"Free Space on Tempdrive: 5.00 GB"_s);
}

TEST_F(StatisticsPageTest, ServerAndSharedRowsWithTheirRecords)
{
    Load();
    // Three servers of which one failed leave two working; "Total" still counts all three.
    sources.servers = {3, 1, 200, 5000, 50, 300, 6000, 12.5f, 4};
    // No file is shared yet but two are being hashed, so the average file size has a count of zero
    // to cope with.
    sources.shared = {0, 2, 0, 0};
    page.RefreshTreeTexts(true);
    EXPECT_EQ(Text(Items().workingServers), u"Working Servers: 2"_s);
    EXPECT_EQ(Text(Items().serverRows[0]), u"Failed Servers: 1"_s);
    EXPECT_EQ(Text(Items().serverRows[2]), u"Total: 3"_s);
    EXPECT_EQ(Text(Items().workingServerRows[2]), u"Server Occupation: 12.50%"_s);
    EXPECT_EQ(Text(Items().sharedRows[0]), u"Number of Shared Files: 0 (2 hashing)"_s);
    EXPECT_EQ(Text(Items().sharedRows[1]), u"Average file size: 0 Bytes"_s);
}

TEST_F(StatisticsPageTest, TheExpandStateOpensExactlyItsSections)
{
    Load();
    // The stored string may hold more flags than the tree has sections, so only its first part is
    // compared with the tree's own state.
    const QString stored = thePrefs.GetText(EPref::StatsstatsExpandedTreeItems);
    const QString state = page.GetTree().GetExpandString();
    ASSERT_FALSE(state.isEmpty());
    EXPECT_EQ(state, stored.left(state.size()));
    EXPECT_TRUE(CStatisticsTree::IsExpanded(Items().transfer));
    EXPECT_FALSE(CStatisticsTree::IsExpanded(Items().connection));

    // A user's click rewrites the setting, and a rebuild restores it.
    page.GetTree().OnUserExpanded(Items().connection, true);
    const QString clicked = thePrefs.GetText(EPref::StatsstatsExpandedTreeItems);
    EXPECT_NE(clicked, stored);
    page.BuildTree();
    EXPECT_EQ(page.GetTree().GetExpandString(), clicked);
    EXPECT_TRUE(CStatisticsTree::IsExpanded(Items().connection));

    // An empty state opens every section, but a plain row with rows of its own (the data row and its split by
    // client) stays closed, as after any other state.
    CPreferenceStore::SetStatsExpandedTreeItems(QString());
    page.BuildTree();
    // One character stands for each section, so the length of the state stays the same whatever is
    // open.
    EXPECT_EQ(page.GetTree().GetExpandString(), QString(state.size(), u'1'));
    EXPECT_TRUE(CStatisticsTree::IsExpanded(Items().connection));
    ASSERT_TRUE(Items().downSession.data.data->HasChildren());
    EXPECT_FALSE(CStatisticsTree::IsExpanded(Items().downSession.data.data));
    EXPECT_FALSE(CStatisticsTree::IsExpanded(Items().downSession.data.clients));
    // A hundred flags are more than the tree has sections; the surplus is ignored, and the tree
    // gives back only as many as it uses.
    CPreferenceStore::SetStatsExpandedTreeItems(QString(100, u'0'));
    page.BuildTree();
    EXPECT_EQ(page.GetTree().GetExpandString(), QString(state.size(), u'0'));
}

// Supplies the preference store with a current figure from which a refresh can raise a stored
// record.
struct SRecordSources final : IStatisticsSources
{
    uint32_t GetSharedFileCount() const override { return 7; }
};

TEST_F(StatisticsPageTest, AnUnforcedRefreshOfACollapsedTreeOnlyRaisesTheRecords)
{
    SRecordSources records;
    CPreferenceStore::SetStatisticsSources(&records);
    // Has to come before Load, because the state is applied when the tree is built.
    CPreferenceStore::SetStatsExpandedTreeItems(QString(100, u'0'));
    Load();
    Download(1000);
    page.RefreshTreeTexts(false);
    EXPECT_EQ(Text(Items().ratios[0]), u"Session UL:DL Ratio: Waiting..."_s);
    EXPECT_EQ(Text(Items().sharedRows[0]), u"Waiting..."_s);
    // Raising records does not depend on what is open: the 7 files are stored although their own
    // row still waits.
    EXPECT_EQ(CPreferenceStore::GetStoredStat(EStat::SharedMostFilesShared), 7);
    page.RefreshTreeTexts(true);
    EXPECT_EQ(Text(Items().downSession.data.data), u"Downloaded Data: 1000 Bytes"_s);
    // records lives on this test's stack, so the store has to let go of it before the test ends.
    // The checks above are EXPECTs, which do not leave the test early and so cannot skip this
    // line.
    CPreferenceStore::SetStatisticsSources(nullptr);
}

TEST_F(StatisticsPageTest, TextCopiesOfABranch)
{
    Load();
    page.RefreshTreeTexts(true);
    const CStatisticsTree& tree = page.GetTree();
    // A single row alone is just its text; a collapsed section just its line.
    EXPECT_EQ(tree.GetTextBranch(true, Items().ratios[0], 0, true), Text(Items().ratios[0]));
    EXPECT_EQ(tree.GetTextBranch(true, Items().connection, 0, true), u"Connection"_s);
    // With false as the first argument collapsed sections are taken in too, and a null row stands
    // for the whole tree.
    const QString all = tree.GetTextBranch(false, nullptr, 0, true);
    EXPECT_TRUE(all.startsWith(u"Ovrix v"_s)) << all.left(80).toStdString();
    // A row under a section is indented by three blanks, and lines end in CR LF.
    EXPECT_TRUE(all.contains(u"\r\n   Session UL:DL Ratio: Waiting...\r\n"_s));
    EXPECT_TRUE(all.contains(u"\r\nDisk Space\r\n   Number of Downloads: 0\r\n"_s));
    // Collapsed parts stay out of the visible copy.
    EXPECT_FALSE(tree.GetTextBranch(true, nullptr, 0, true).contains(u"Reconnects"_s));
    EXPECT_TRUE(all.contains(u"Reconnects: 0"_s));
}

TEST_F(StatisticsPageTest, TheHtmlBranchHidesCollapsedSectionsAndNumbersFromOne)
{
    CPreferenceStore::SetStatsExpandedTreeItems(u"0"_s);
    // The nickname becomes part of the exported page, so markup in it has to come out as visible
    // text and not as a tag.
    thePrefs.SetValue(EPref::Nick, u"<img src=x onerror=document.title='x'>"_s);
    Load();
    page.RefreshTreeTexts(true);
    CStatisticsTree& tree = page.GetTree();
    const QString html = tree.BuildHtmlBranch(nullptr, 0, true);
    EXPECT_TRUE(html.contains(u"<div id=\"T1\" style=\"margin-left:18px; visibility:hidden; position:absolute\">"_s));
    EXPECT_TRUE(html.contains(u"<a href=\"javascript:togglevisible('1')\"><img name=\"I1\"src=\"stats_hidden.gif\""_s));
    EXPECT_TRUE(html.contains(u"<img src=\"stats_space.gif\" align=\"middle\">&nbsp;<img src=\"stats_0.gif\""_s));
    // The numbering starts over in each call, so an unchanged tree gives the same HTML twice.
    EXPECT_EQ(tree.BuildHtmlBranch(nullptr, 0, true), html);

    const QString exported = BuildStatisticsExportPage(tree);
    EXPECT_FALSE(exported.contains(u"<img src=x"_s));
    // Both spellings of the apostrophe show the same text in a browser, so either is accepted.
    EXPECT_TRUE(exported.contains(u"&lt;img src=x onerror=document.title=&#x27;x&#x27;&gt;"_s) ||
                exported.contains(u"&lt;img src=x onerror=document.title='x'&gt;"_s));
}

TEST_F(StatisticsPageTest, TheExportWritesThePageAndItsImages)
{
    Load();
    page.RefreshTreeTexts(true);
    QTemporaryDir folder;
    const QString path = folder.filePath(u"new/Ovrix Statistics.html"_s);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString error;
    ASSERT_TRUE(ExportStatisticsPage(page.GetTree(), path, &error)) << error.toStdString();
    QFile page_(path);
    ASSERT_TRUE(page_.open(QIODevice::ReadOnly));
    const QByteArray bytes = page_.readAll();
    EXPECT_TRUE(bytes.startsWith("<html>"));
    // The HTML names its images without a folder, so they have to lie next to the page.
    const QStringList images = QDir(QFileInfo(path).absolutePath()).entryList({u"stats_*.gif"_s}, QDir::Files);
    EXPECT_EQ(images.size(), 21);

    // Python's own parser finds the sections numbered from T1 and the collapsed ones hidden.
    QProcess python;
    // The script prints three values on one line: whether the ids run from 1 without a gap, how
    // many there are, and how many of those sections are hidden. The last one still carries the
    // newline, hence the trimmed() below.
    python.start(u"python3"_s, {u"-c"_s, uR"(
import sys, html.parser
class P(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(); self.ids = []; self.hidden = 0
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'div' and a.get('id', '').startswith('T'):
            self.ids.append(int(a['id'][1:]))
            if 'visibility:hidden' in a.get('style', ''): self.hidden += 1
p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())
print(p.ids == list(range(1, len(p.ids) + 1)), len(p.ids), p.hidden)
)"_s, path});
    ASSERT_TRUE(python.waitForFinished(30000));
    const QStringList answer = QString::fromUtf8(python.readAllStandardOutput()).split(u' ');
    // A script that fails prints no three values, so its error text is shown instead.
    ASSERT_EQ(answer.size(), 3) << python.readAllStandardError().toStdString();
    EXPECT_EQ(answer[0], u"True"_s);
    EXPECT_GT(answer[1].toInt(), 30);
    EXPECT_GT(answer[2].trimmed().toInt(), 0);

    // HTML Tidy finds warnings at most (exit 1), no errors (exit 2).
    QProcess tidy;
    // With -e tidy reports its findings without writing the page out again, and -q leaves out the
    // rest of its messages.
    tidy.start(u"tidy"_s, {u"-q"_s, u"-e"_s, path});
    ASSERT_TRUE(tidy.waitForFinished(30000)) << "tidy from Debian";
    EXPECT_EQ(tidy.exitStatus(), QProcess::NormalExit);
    EXPECT_LT(tidy.exitCode(), 2) << tidy.readAllStandardError().toStdString();

    // A second export is numbered from T1 again.
    ASSERT_TRUE(ExportStatisticsPage(page.GetTree(), path, &error)) << error.toStdString();
    // Closed and opened again, so that the read starts at the beginning of what the second export
    // wrote.
    page_.close();
    ASSERT_TRUE(page_.open(QIODevice::ReadOnly));
    EXPECT_EQ(page_.readAll(), bytes);
}

// "Copy All Statistics" against rows a script recomputes from statistics.ini alone: the cumulative sessions with
// their shares and the cumulative downloaded data.
TEST_F(StatisticsPageTest, CopyAllTextHoldsTheRowsAScriptRecomputesFromTheStoredFile)
{
    // 7 + 2 = 9 sessions, with shares of 77.8% and 22.2%. 3758096384 bytes are 3.50 GB and lie
    // beyond a signed 32-bit number.
    Load("DownSuccessfulSessions=7\nDownFailedSessions=2\nTotalDownloadedBytes=3758096384\n");
    page.RefreshTreeTexts(true);
    QTemporaryDir folder;
    const QString copied = folder.filePath(u"copied.txt"_s);
    WriteFile(copied, page.GetTree().GetTextBranch(false, nullptr, 0, true).toUtf8());
    QProcess python;
    // Setting optionxform to str keeps the case of the keys, which configparser would otherwise
    // lower. The copied lines are stripped because the copy indents its rows. The script prints
    // the rows it could not find, so a failure names them.
    python.start(u"python3"_s, {u"-c"_s, uR"(
import configparser, sys
ini = configparser.ConfigParser(); ini.optionxform = str; ini.read(sys.argv[1])
stats = ini['Statistics']
def size(n):
    for unit in ('Bytes', 'KB', 'MB', 'GB', 'TB'):
        if n < 1024 or unit == 'TB':
            return '%d Bytes' % n if unit == 'Bytes' else '%.2f %s' % (n, unit)
        n /= 1024
ok, failed = int(stats['DownSuccessfulSessions']), int(stats['DownFailedSessions'])
rows = ['Download Sessions: %d' % (ok + failed),
        'Successful Download Sessions: %d (%.1f%%)' % (ok, 100 * ok / (ok + failed)),
        'Failed Download Sessions: %d (%.1f%%)' % (failed, 100 * failed / (ok + failed)),
        'Downloaded Data: ' + size(int(stats['TotalDownloadedBytes']))]
lines = [line.strip() for line in open(sys.argv[2], encoding='utf-8')]
print("\n".join(row for row in rows if row not in lines) or "all found")
)"_s, ConfigPath("statistics.ini"), copied});
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.readAllStandardOutput().trimmed().toStdString(), "all found")
        << python.readAllStandardError().toStdString();
}

TEST_F(StatisticsPageTest, AFailedExportLeavesNothingBehind)
{
    Load();
    QTemporaryDir folder;
    const QString locked = folder.filePath(u"locked"_s);
    QDir().mkpath(locked);
    // Without the write bit no file can be created in the folder, which makes the export fail.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Root passes over permission bits, so the test first makes sure that they hold for the
    // current user.
    const CFilePermissionsBind bind;
    ASSERT_TRUE(bind.Binds());
    QString error;
    EXPECT_FALSE(ExportStatisticsPage(page.GetTree(), locked + u"/Ovrix Statistics.html"_s, &error));
    EXPECT_FALSE(error.isEmpty());
    // Hidden files are listed too, so a temporary file left behind under a dot name would be
    // found.
    EXPECT_TRUE(QDir(locked).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // Gives the write bit back before QTemporaryDir removes the folder.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(StatisticsPageTest, TheSummaryOfASessionOfNoSeconds)
{
    Load();
    // The session starts at the present tick and is therefore of length zero. The share of the
    // upload time has nothing to divide by and has to print 0.0%.
    theStats.SetStartTick(CClock::GetTickCount());
    const QString report = page.BuildSummaryReport();
    EXPECT_TRUE(report.contains(u"|--> Upload Time: 0 Seconds (0.0%)\r\n"_s)) << report.toStdString();
    EXPECT_TRUE(report.contains(u"|--> Session UL:DL Ratio: Waiting... \r\n"_s));
}
} // namespace

namespace
{
TEST_F(StatisticsPageTest, TheFreeSpaceRowReadsTheTemporaryFoldersDrive)
{
    const QString temp = CPreferenceStore::GetTempDirectory(0);
    // df needs a path that exists, so the folder is made first.
    QDir().mkpath(temp);
    QProcess df;
    df.start(u"df"_s, {u"-B1"_s, u"--output=avail"_s, temp});
    ASSERT_TRUE(df.waitForFinished(30000));
    // df prints a heading and one figure, in bytes because of -B1, for the drive that holds the
    // folder.
    const QStringList lines = QString::fromUtf8(df.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    const double expected = lines[1].trimmed().toDouble();
    // Here the app's own sources are asked and not the fixed ones of the fixture.
    const CAppStatisticsSources app(theOvrixApp);
    // Other programs write to the same drive meanwhile.
    EXPECT_NEAR(double(app.GetFreeTempSpace()), expected, 256.0 * 1024 * 1024);
}
} // namespace
