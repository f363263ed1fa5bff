/*
 * Drives the transfer window through its public methods and checks what it shows, what it keeps in
 * the preferences and what reaches the files on disk. The fixture adds an upload queue and the
 * window to the shared download setup; tests prepare categories and preferences, open the page and
 * then act on it. Stored results are read back with Python, so they are not judged by the
 * program's own reader. The drag test needs a real pointer: an outer test starts it again inside a
 * virtual screen, and it skips itself anywhere else.
 */
#include "TransferFixture.h"
#include "TestXvfb.h"

#include "core/text/Localisation.h"
#include "gui/controls/DropDownButton.h"
#include "gui/controls/SplitterControl.h"
#include "gui/controls/TabControl.h"
#include "gui/transfer/TransferWnd.h"
#include "gui/transfer/UploadListCtrl.h"
#include "peers/upload/UploadQueue.h"

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
// The two links differ in hash, so the queue keeps them as two downloads. The extensions matter as
// well: the category test relies on the .avi counting as video and the .iso not.
const QString LINK_A = u"ed2k://|file|alpha.avi|500000|0123456789ABCDEF0123456789ABCDEF|/"_s;
const QString LINK_B = u"ed2k://|file|beta.iso|700000|00112233445566778899AABBCCDDEEFF|/"_s;

class TransferWndTest : public TransferTest
{
protected:
    void SetUp() override
    {
        TransferTest::SetUp();
        services.Make(&CServiceRegistry::uploadqueue);
    }
    void TearDown() override
    {
        // The window goes first, while the row store, the queue and the peers that its lists refer
        // to still exist.
        window.reset();
        TransferTest::TearDown();
    }

    // The page at 600 x 400 as the main window makes it.
    CTransferWnd& Open()
    {
        // The size is set before OnInitDialog, and the pixel positions in the splitter test are
        // worked out from this height of 400.
        window = std::make_unique<CTransferWnd>();
        window->resize(600, 400);
        window->OnInitDialog();
        window->show();
        return *window;
    }
    // Finds the lower list by its object name, for example "ClientList1" for code 1. The result is
    // used unchecked, so the code must be one the page has a widget for.
    QWidget& Lower(int code) { return *window->findChild<QWidget*>(u"ClientList%1"_s.arg(code)); }
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge: a
    // list from 0 with height 295 has bottom() 294 and gives 295.
    static int Bottom(const QWidget& widget) { return widget.geometry().bottom() + 1; }

    std::unique_ptr<CTransferWnd> window;
};

TEST_F(TransferWndTest, TheSplitterPositionPlacesBothListsAndADragMovesThem)
{
    // The position is a percentage of the page height: 75 of 400 pixels is 300. The upper list
    // ends 5 pixels above that and the lower one starts 20 below it, hence 295 and 320.
    CPreferenceStore::SetValue(EPref::SplitterbarPosition, 75);
    CTransferWnd& page = Open();
    ASSERT_EQ(page.GetShownView(), int(CTransferWnd::SPLIT_VIEW));
    EXPECT_EQ(Bottom(page.GetDownloadList()), 295);
    EXPECT_EQ(Lower(1).geometry().top(), 320);
    KeepControlScreenshot(page, u"transfer-split"_s);

    page.ApplySplitterDelta(30);
    EXPECT_EQ(Bottom(page.GetDownloadList()), 325);
    EXPECT_EQ(Lower(1).geometry().top(), 350);
    // The stored percentage comes from the new lower edge of the download list in whole numbers:
    // 325 * 100 / 400 is 81, with the fraction dropped.
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::SplitterbarPosition), 325 * 100 / 400);
    CPreferenceStore::Save();
    // Keys keep their case through optionxform, and the first section that holds the key supplies
    // the value.
    const QByteArray stored = RunTool(
        u"python3"_s, {u"-c"_s,
                       u"import configparser,sys\nc=configparser.ConfigParser(interpolation=None,strict=False)\n"
                       u"c.optionxform=str\nc.read(sys.argv[1],encoding='utf-8-sig')\n"
                       u"print([s[k] for s in c.values() for k in s if k=='SplitterbarPosition'][0])"_s,
                       CPreferenceStore::GetConfigFile()});
    // The file holds the value two higher than the one in memory, so 81 is written as 83.
    EXPECT_EQ(stored.trimmed().toInt(), 325 * 100 / 400 + 2);

    // Back from a single list the split view stands 10 pixels lower.
    CPreferenceStore::SetValue(EPref::SplitterbarPosition, 75);
    page.ShowSingleList(CTransferWnd::IDC_DOWNLOADLIST);
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::TransferWnd1), 1);
    // The splitter exists only in the split view, so callers must expect null after a switch to a
    // single list.
    EXPECT_EQ(page.GetSplitter(), nullptr);
    KeepControlScreenshot(page, u"transfer-downloads"_s);
    page.ShowSplitView(false);
    // The position was set back to 75 above, so the plain split would give 295 and 320 again; the
    // return from the single list adds 10 to both.
    EXPECT_EQ(Bottom(page.GetDownloadList()), 305);
    EXPECT_EQ(Lower(1).geometry().top(), 330);
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::TransferWnd1), 0);
}

TEST_F(TransferWndTest, ViewCodesAreStoredAndDisabledListsAreSkipped)
{
    CTransferWnd& page = Open();
    struct SCase
    {
        int id;
        int stored;
    };
    // The download list alone is stored as 1 and the split view as 0, which the splitter test
    // checks; these are the remaining codes. The category tabs are hidden in each of these four
    // views.
    for (const SCase& shown : {SCase{CTransferWnd::IDC_UPLOADLIST, 2}, SCase{CTransferWnd::IDC_QUEUELIST, 3},
                               SCase{CTransferWnd::IDC_DOWNLOADCLIENTS, 4}, SCase{CTransferWnd::IDC_CLIENTLIST, 5}})
    {
        page.ShowSingleList(shown.id);
        EXPECT_EQ(CPreferenceStore::GetInt(EPref::TransferWnd1), shown.stored) << shown.id;
        EXPECT_FALSE(page.GetCategoryTabs().isVisible());
    }
    KeepControlScreenshot(page, u"transfer-known-clients"_s);
    page.ShowSingleList(CTransferWnd::IDC_UPLOADLIST);
    KeepControlScreenshot(page, u"transfer-uploads"_s);

    // With both lists disabled, asking for lower list 2 falls back to 1, and that replacement is
    // what gets stored. Cycling then only alternates between 0 and 1.
    CPreferenceStore::SetValue(EPref::DisableQueueList, 1);
    CPreferenceStore::SetValue(EPref::DisableKnownClientList, 1);
    page.ShowSplitView(false);
    page.ShowLowerList(2);
    EXPECT_EQ(page.GetLowerListCode(), 1);
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::TransferWnd2), 1);
    page.CycleLowerList();
    EXPECT_EQ(page.GetLowerListCode(), 0);
    page.CycleLowerList();
    EXPECT_EQ(page.GetLowerListCode(), 1);
    page.ShowSingleList(CTransferWnd::IDC_DOWNLOADCLIENTS);
    // The known clients view, stored as 5, is disabled, so the step from the download clients ends
    // at the split view.
    page.CycleUpperList();
    EXPECT_EQ(page.GetShownView(), int(CTransferWnd::SPLIT_VIEW));

    // An unknown command is swallowed.
    EXPECT_TRUE(page.OnCommand(12345));
}

TEST_F(TransferWndTest, CountTextsFollowTheListsAndTheQueue)
{
    CTransferWnd& page = Open();
    AddLink(LINK_A);
    AddLink(LINK_B);
    EXPECT_EQ(page.GetUpperTitleText(), LoadResourceString(351) + u" (2)"_s);

    CPartFile& file = *queue->GetFileByIndex(0);
    // Ports 1 to 5 give five distinct peers, and the fixture keeps them in this order in clients,
    // so clients[0] is port 1.
    for (uint16_t port = 1; port <= 5; ++port)
        page.AddClient(Peer(file, u"up%1"_s.arg(port), port));
    // None of the five slots is served at full speed yet.
    EXPECT_EQ(page.GetLowerTitleText(), LoadResourceString(1404) + u" (0/5)"_s);
    // This takes the peer off the page only; the object stays in clients until TearDown deletes
    // it.
    page.RemoveClient(*clients[0]);
    EXPECT_EQ(page.GetLowerTitleText(), LoadResourceString(1404) + u" (0/4)"_s);

    // Three different addresses make three ban entries. The label puts that count in brackets
    // behind the number passed to ShowQueueCount.
    for (uint32_t ip : {0x0A000101u, 0x0A000102u, 0x0A000103u})
        theApp.clientlist->AddBannedIP(ip);
    page.ShowQueueCount(12);
    EXPECT_EQ(page.GetQueueCountLabel().text(), u"12 (3 "_s + LoadResourceString(486) + u")"_s);
    // Clears the page of the peers before they are deleted. The first one was already removed
    // above, so RemoveClient is called for it a second time and has to cope with a client it no
    // longer lists.
    for (CUpDownClient* client : clients)
        page.RemoveClient(*client);
}

TEST_F(TransferWndTest, CategoryTabsShowFilterAndCountsAndReorderTheCategories)
{
    AddCategories({u"Movies"_s, u"Music"_s, u"Books"_s});
    // Category 1 is Movies, because "All" holds index 0. The filter is set before the page opens,
    // and the tab texts are read without any refresh in between.
    CPreferenceStore::GetCategory(1)->filter = 10;
    CPreferenceStore::GetCategory(1)->filterNeg = true;
    CPreferenceStore::SetValue(EPref::ShowInfoOnCatTabs, 1);
    AddLink(LINK_A, 1);
    AddLink(LINK_B, 1);
    CTransferWnd& page = Open();
    TabControl& tabs = page.GetCategoryTabs();
    ASSERT_EQ(tabs.count(), 4);
    // A negated video filter shows only the download that is no video.
    EXPECT_EQ(tabs.tabText(1), u"Movies (!Video) 0/1"_s);
    // The second number follows what the tab would show: Movies holds both links but its filter
    // drops alpha.avi, which leaves 1, while "All" counts 2.
    EXPECT_EQ(tabs.tabText(0), u"All 0/2"_s);

    tabs.setCurrentIndex(1);
    EXPECT_EQ(page.GetDownloadList().GetListModel()->GetRowCount(), 1);

    // Tab 1 dragged before tab 3: order 0, 2, 1, 3 with tab 2 selected; tab 0 never moves.
    page.OnCategoryReorder(1, 3);
    QStringList titles;
    for (size_t i = 0; i < CPreferenceStore::GetCategoryCount(); ++i)
        titles.append(CPreferenceStore::GetCategory(i)->title);
    // Taking Movies out leaves All, Music, Books, and putting it in front of Books gives it index
    // 2, not 3.
    EXPECT_EQ(titles, (QStringList{u"All"_s, u"Music"_s, u"Movies"_s, u"Books"_s}));
    EXPECT_EQ(tabs.currentIndex(), 2);
    // Downloads refer to their category by index, so a reorder has to renumber them: this one goes
    // from 1 to 2 and thereby stays in Movies.
    EXPECT_EQ(queue->GetFileByIndex(0)->GetCategory(), 2u);
    const QByteArray stored = RunTool(
        u"python3"_s, {u"-c"_s,
                       u"import configparser,sys\nc=configparser.ConfigParser(interpolation=None,strict=False)\n"
                       u"c.read(sys.argv[1],encoding='utf-8-sig')\n"
                       u"print(','.join(c[s]['Title'] for s in c.sections() if s.startswith('Cat#')))"_s,
                       QDir(CPreferenceStore::GetFolderPath(OV_CONFIGDIR)).filePath(u"Category.ini"_s)});
    EXPECT_EQ(stored.trimmed(), QByteArray("All,Music,Movies,Books"));
    page.OnCategoryReorder(0, 2);
    // The place in front of tab 3 is where tab 2 already stands, so nothing moves.
    page.OnCategoryReorder(2, 3);
    EXPECT_EQ(CPreferenceStore::GetCategory(2)->title, u"Movies"_s) << "a tab dropped behind itself stays";
    KeepControlScreenshot(page, u"transfer-categories"_s);
}

TEST_F(TransferWndTest, CategoryCommandsActOnlyOnTheCategoryTheMenuWasOpenedFor)
{
    AddCategories({u"Movies"_s, u"Music"_s});
    CTransferWnd& page = Open();
    // The commands work on the category remembered here, so SetMenuTab has to come before
    // OnCategoryCommand. This command removes Movies, and Music moves down to index 1.
    page.SetMenuTab(1);
    page.OnCategoryCommand(10323);
    ASSERT_EQ(CPreferenceStore::GetCategoryCount(), 2u);
    EXPECT_EQ(CPreferenceStore::GetCategory(1)->title, u"Music"_s);
    EXPECT_EQ(page.GetCategoryTabs().count(), 2);

    // The menu's category goes while the menu is open and another one takes its index: the command does nothing.
    page.SetMenuTab(1);
    Category_Struct replacement;
    replacement.title = u"Other"_s;
    // The replacement is added at index 2 first; removing index 1 then shifts it down, so the
    // remembered index is valid but belongs to another category.
    CPreferenceStore::AddCategory(replacement);
    CPreferenceStore::RemoveCategory(1);
    ASSERT_EQ(CPreferenceStore::GetCategory(1)->title, u"Other"_s);
    // An index check alone would let this command through to "Other"; prio still being 1 shows
    // that the category itself is compared.
    page.OnCategoryCommand(10303);
    EXPECT_EQ(CPreferenceStore::GetCategory(1)->prio, 1);

    // The filter commands: "All" clears the negation.
    page.SetMenuTab(1);
    page.OnCategoryCommand(10910);
    // After these two commands the negation is on, which gives the next one something to clear.
    // Command 10900 has to reset both the filter number and the negation.
    page.OnCategoryCommand(10919);
    EXPECT_TRUE(CPreferenceStore::GetCategory(1)->filterNeg);
    page.OnCategoryCommand(10900);
    EXPECT_FALSE(CPreferenceStore::GetCategory(1)->filterNeg);
    EXPECT_EQ(CPreferenceStore::GetCategory(1)->filter, 0);
}

TEST_F(TransferWndTest, OpenIncomingFolderHandsTheFolderToTheDesktopAsOneArgument)
{
    QTemporaryDir bin;
    const QString record = bin.filePath(u"opened"_s);
    QFile stub(bin.filePath(u"xdg-open"_s));
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    // The stub writes the number of its arguments and then the first one, each on its own line. A
    // path split at its space would show up as a count other than 1.
    stub.write(("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + record + "'\n").toUtf8());
    stub.close();
    stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // The stub's folder goes in front, so a lookup of xdg-open finds the stub before a real one.
    qputenv("PATH", bin.path().toUtf8() + ':' + path);

    AddCategories({u"Odd"_s});
    // The space, the semicolon and $(x) would each change the result if the path went through a
    // shell unquoted.
    CPreferenceStore::GetCategory(1)->incomingPath = dir.filePath(u"in coming; $(x)"_s);
    CTransferWnd& page = Open();
    page.SetMenuTab(1);
    page.OnCategoryCommand(10218);
    // Restored before the next ASSERT, which could otherwise leave the test early with the changed
    // PATH still set.
    qputenv("PATH", path);
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(record); }));
    QFile opened(record);
    // The shell creates the file before printf fills it, so its existence is not enough; the wait
    // goes on until both lines have ended.
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            opened.open(QIODevice::ReadOnly);
            const bool whole = opened.readAll().count('\n') == 2;
            opened.close();
            return whole;
        }));
    opened.open(QIODevice::ReadOnly);
    EXPECT_EQ(QString::fromUtf8(opened.readAll()), u"1\n"_s + dir.filePath(u"in coming; $(x)"_s) + u"\n"_s);
}

TEST_F(TransferWndTest, DroppingDownloadsOnATabAssignsThemButNotOntoTheCurrentTab)
{
    AddCategories({u"Movies"_s, u"Music"_s});
    CPartFile& a = AddLink(LINK_A, 1);
    CPartFile& b = AddLink(LINK_B, 1);
    CTransferWnd& page = Open();
    page.GetCategoryTabs().setCurrentIndex(1);
    CDownloadListCtrl& list = page.GetDownloadList();
    list.selectAll();
    // Tab 1 is the current one, so this drop must leave the categories alone; the same selection
    // dropped on tab 2 moves both downloads.
    page.DropFilesOnTab(1);
    EXPECT_EQ(a.GetCategory(), 1u);
    page.DropFilesOnTab(2);
    EXPECT_EQ(a.GetCategory(), 2u);
    EXPECT_EQ(b.GetCategory(), 2u);
    // The new category must also be in the part file's data on disk, not just in memory.
    EXPECT_EQ(PartMet(b).value(u"category"_s).toInt(), 2);
    EXPECT_EQ(list.GetListModel()->GetRowCount(), 0) << "they left the shown category";
}
} // namespace

namespace
{
// Counts the drops that reach a widget before its owner's handling.
class CDropCounter final : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        drops += event->type() == QEvent::Drop ? 1 : 0;
        // False passes the event on, so the tabs still handle the drop themselves.
        return false;
    }
    int drops = 0;
};

// The real pointer, pressed on the first selected download and released over the tab.
void DragWithThePointer(const QPoint& from, const QPoint& to)
{
    QStringList steps{u"mousemove"_s, QString::number(from.x()), QString::number(from.y()), u"mousedown"_s, u"1"_s};
    // Ten small moves with pauses let the drag start and let the target see the pointer arrive.
    // From x 100 to 300 the stops are 120, 140 and so on; the last step lands exactly on the
    // target, since the division by 10 then leaves no remainder.
    for (int i = 1; i <= 10; ++i)
        steps << u"sleep"_s << u"0.05"_s << u"mousemove"_s << QString::number(from.x() + (to.x() - from.x()) * i / 10)
              << QString::number(from.y() + (to.y() - from.y()) * i / 10);
    steps << u"sleep"_s << u"0.2"_s << u"mouseup"_s << u"1"_s;
    QProcess pointer;
    pointer.start(u"xdotool"_s, steps);
    // The events keep flowing meanwhile: the drag runs in this process's event loop.
    ASSERT_TRUE(WaitUntil([&] { return pointer.state() == QProcess::NotRunning; }, 30000));
}

// Run by the test below inside Xvfb with a window manager.
TEST_F(TransferWndTest, OnDisplayDraggingTwoDownloadsOntoATabMovesBothButNotOntoTheCurrentTab)
{
    // In an ordinary run the variable is not set and the test skips, so no one's real pointer is
    // moved.
    if (!qEnvironmentVariableIsSet("OVRIX_TEST_ON_DISPLAY"))
        GTEST_SKIP() << "runs inside Xvfb only";
    AddCategories({u"Movies"_s, u"Music"_s, u"Books"_s});
    // Books shows every download, so the dragged ones are on view under its tab too.
    CPreferenceStore::GetCategory(3)->care4All = true;
    CPartFile& a = AddLink(LINK_A);
    CPartFile& b = AddLink(LINK_B);
    CTransferWnd& page = Open();
    page.resize(800, 500);
    page.move(0, 0);
    // The pointer works in screen coordinates, so the window has to be on the screen before
    // positions are mapped.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    CDownloadListCtrl& list = page.GetDownloadList();
    TabControl& tabs = page.GetCategoryTabs();
    CDropCounter counter;
    tabs.installEventFilter(&counter);
    const auto dragOnto = [&](int tab)
    {
        list.selectAll();
        RunEventsFor(100);
        const QRect row = list.visualRect(list.GetListModel()->index(list.FindFileRow(a), 0));
        const QPoint from = list.viewport()->mapToGlobal(row.center());
        const QPoint to = tabs.mapToGlobal(tabs.tabRect(tab).center());
        // The count is taken before the drag, so the wait below looks for exactly this drop and
        // not an earlier one.
        const int drops = counter.drops;
        DragWithThePointer(from, to);
        ASSERT_TRUE(WaitUntil([&] { return counter.drops == drops + 1; }, 10000)) << "the drag reached no tab";
        // The counter sees the drop before the tabs handle it, so the events run on a little
        // before the categories are checked.
        RunEventsFor(50);
    };

    dragOnto(2);
    EXPECT_EQ(a.GetCategory(), 2u);
    EXPECT_EQ(b.GetCategory(), 2u);
    EXPECT_EQ(PartMet(a).value(u"category"_s).toInt(), 2);
    EXPECT_EQ(PartMet(b).value(u"category"_s).toInt(), 2);
    EXPECT_EQ(tabs.currentIndex(), 0) << "the shown tab stays";

    // Books is now the current tab. The drop does arrive, as the counter proves, yet both
    // downloads must stay in category 2.
    tabs.setCurrentIndex(3);
    ASSERT_EQ(list.GetListModel()->GetRowCount(), 2);
    dragOnto(3);
    EXPECT_EQ(a.GetCategory(), 2u);
    EXPECT_EQ(b.GetCategory(), 2u);
    EXPECT_EQ(PartMet(a).value(u"category"_s).toInt(), 2);
    EXPECT_EQ(tabs.currentIndex(), 3);
}

TEST(TransferWndDrag, OnAnXvfbScreenWithOpenbox)
{
    if (QStandardPaths::findExecutable(u"xdotool"_s).isEmpty())
        GTEST_SKIP() << "needs xdotool";
    // Starts at -1 so that a value never filled in cannot pass for success.
    int exitCode = -1;
    const QString output = RunTestsOnXvfb(u"TransferWndTest.OnDisplay*"_s, u"1024x768"_s, exitCode);
    if (output.isEmpty())
        GTEST_SKIP() << "needs xvfb-run and openbox";
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    // A skipped test also ends with exit code 0, so the output must say that one test passed.
    // Another test whose name matches OnDisplay* would change that count and this text with it.
    EXPECT_TRUE(output.contains(u"[  PASSED  ] 1 test"_s)) << output.toStdString();
}
} // namespace
