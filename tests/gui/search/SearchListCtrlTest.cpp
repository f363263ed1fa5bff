/*
 * Tests the search result list inside a real results window over a real result store. OpenSearch
 * creates a tab and a store entry under one search ID, and Add turns tags into a result as a
 * server answer would and hands it to the store, from where it reaches the list. The tests then
 * sort, filter, select or send menu commands and read back the rows, tab captions, tips and
 * dialogs. A search has to be opened before results are added to it. Some updates arrive later
 * through the event loop, and those are polled with WaitUntil.
 */
#include "../../servers/search/SearchRecord.h"
#include "TestFiles.h"
#include "TestPaths.h"
#include "TestServices.h"
#include "TestWait.h"
#include "app/OvrixApp.h"
#include "core/crypto/HashCoding.h"
#include "core/ipfilter/IPFilter.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/UrlCoding.h"
#include "files/known/KnownFile.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/controls/ToolTipCtrlX.h"
#include "gui/details/CommentDialogLst.h"
#include "gui/details/CommentListCtrl.h"
#include "gui/details/MetaDataDlg.h"
#include "gui/details/SearchResultFileDetailSheet.h"
#include "gui/dialogs/PreviewDlg.h"
#include "gui/search/SearchListCtrl.h"
#include "gui/search/SearchResultsWnd.h"
#include "servers/search/SearchParameters.h"
#include "kademlia/node/KadProgramServices.h"
#include "kademlia/store/Entry.h"
#include "kademlia/utils/KadTagInt.h"
#include "kademlia/utils/KadTagStr.h"
#include "peers/list/ClientList.h"
#include "servers/search/SearchResultPreview.h"
#include "servers/search/SearchResults.h"
#include "services/WebServices.h"

#include <QDir>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QPalette>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QPointer>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QUrl>
#include <QUrlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <gtest/gtest.h>

namespace
{
constexpr uint32_t SEARCH_A = 0x80000001;
constexpr uint32_t SEARCH_B = 0x80000002;

// A file hash made of sixteen ascending bytes: seed 1 gives 1 to 16, and seed 250 runs to 255 and
// goes on from 0. Equal seeds mean the same file to the store, different seeds mean different
// files.
struct SHash
{
    uint8_t bytes[16] = {};
    explicit SHash(uint8_t seed)
    {
        for (uint8_t i = 0; i < 16; ++i)
            bytes[i] = uint8_t(seed + i);
    }
};

// The result list of a results window over a real store, filled as server answers fill it.
class SearchListCtrlTest : public ::testing::Test
{
protected:
    SearchListCtrlTest()
    {
        UseHomeFolder(home.path());
        theOvrixApp.LoadSettings();
        // The store has to exist before the window that shows its results, and the settings before
        // both.
        services.Make(&CServiceRegistry::searchlist, home.path());
        window = std::make_unique<CSearchResultsWnd>();
        window->OnInitialUpdate(nullptr);
        window->resize(900, 500);
    }
    ~SearchListCtrlTest() override
    {
        // The window goes first because its list points at results the store owns. The feedback is
        // reset last: a test may have installed a callback that refers to its own local variables.
        window.reset();
        services.TakeDown();
        CControlFeedback::Reset();
    }

    void OpenSearch(uint32_t searchID, const QString& expression)
    {
        auto record = std::make_unique<SearchParameters>();
        record->searchID = searchID;
        record->expression = expression;
        ASSERT_TRUE(window->CreateNewTab(record, true));
        // The same ID joins the store's search to the tab just made, so results added under it
        // land there.
        theApp.searchlist->NewSearch(&List(), {}, searchID, SearchTypeEd2kServer, expression, false);
    }
    CSearchFile* Add(uint32_t searchID, uint8_t hashSeed, const QString& name, uint32_t sources,
                     uint64_t size = 1000)
    {
        std::vector<CTag> tags = {CTag::CTagString(FT_FILENAME, name), CTag::CTagIntById(FT_FILESIZE, uint32_t(size)),
                                  CTag::CTagIntById(FT_SOURCES, sources)};
        auto result = ResultFromRecord(SearchRecord(SHash(hashSeed).bytes, 0, 0, tags), searchID);
        // Taken before the move, as ownership passes to the store with the next call. The pointer
        // is handed out only if the store kept the result.
        CSearchFile* added = result.get();
        // Kept (as a file or one of its names) unless the store refused it.
        return theApp.searchlist->AddToList(std::move(result), false, 0) ? added : nullptr;
    }
    CSearchListCtrl& List() const { return window->GetSearchList(); }
    static QStringList TabTitles(const CDetailSheet& sheet)
    {
        QStringList titles;
        for (int i = 0; i < sheet.GetPages()->count(); ++i)
            titles.append(sheet.GetPages()->tabText(i));
        return titles;
    }
    // Picks a page by its class rather than its title. Null means that the sheet does not show
    // such a page.
    template <typename Page> static Page* FindPage(const CDetailSheet& sheet)
    {
        for (CDetailPage* page : sheet.GetShownPages())
            if (auto* wanted = dynamic_cast<Page*>(page))
                return wanted;
        return nullptr;
    }
    // Names in the order of the rows now shown, so sorting, filtering and expanded children all
    // show in the result.
    QStringList Names() const
    {
        QStringList names;
        for (int row = 0; row < List().GetListModel()->GetRowCount(); ++row)
            names.append(List().GetResult(row)->GetFileName());
        return names;
    }

    // Declared first so that it is destroyed last: the folder has to outlive the services that
    // work in it.
    QTemporaryDir home;
    CTestServices services;
    std::unique_ptr<CSearchResultsWnd> window;
};

TEST_F(SearchListCtrlTest, AFileFoundUnderThreeNamesExpandsIntoItsNamesOrderedBySources)
{
    // The three results with seed 1 share a hash and become one file with three names. Seed 7 is a
    // file of its own, which makes two rows.
    OpenSearch(SEARCH_A, QStringLiteral("song"));
    Add(SEARCH_A, 1, QStringLiteral("song b.mp3"), 5);
    Add(SEARCH_A, 1, QStringLiteral("song a.mp3"), 2);
    Add(SEARCH_A, 1, QStringLiteral("song c.mp3"), 9);
    Add(SEARCH_A, 7, QStringLiteral("other song.mp3"), 1);
    ASSERT_EQ(List().GetListModel()->GetRowCount(), 2) << "one row per file";

    int fileRow = 0;
    // Finds the file with several names wherever the sort has put it. The loop relies on GetResult
    // giving null past the last row, which the assertion then catches.
    while (List().GetResult(fileRow) && List().GetResult(fileRow)->GetListChildCount() < 2)
        ++fileRow;
    ASSERT_TRUE(List().GetResult(fileRow));
    const CSearchFile* file = List().GetResult(fileRow);
    List().ExpandRow(fileRow);
    ASSERT_EQ(List().GetListModel()->GetRowCount(), 5) << "the first name is a child too";

    // The names stay right below their file, most sources first, in both directions of a column.
    for (const bool ascending : {true, false})
    {
        // All files here have the same size, so the column cannot order the names. Their order has
        // to come from the source counts 9, 5 and 2.
        List().SortByColumn(CSearchListModel::COL_SIZE);
        // A click on the column may leave either direction; a second one turns it round.
        if (List().IsSortAscending() != ascending)
            List().SortByColumn(CSearchListModel::COL_SIZE);
        const QStringList names = Names();
        // Sorting may move the file, so its row is looked up anew. Its three names are expected in
        // the rows right after it.
        const int parent = List().FindResultRow(*file);
        ASSERT_GE(parent, 0);
        EXPECT_EQ(names.mid(parent + 1, 3), (QStringList{QStringLiteral("song c.mp3"), QStringLiteral("song b.mp3"),
                                                         QStringLiteral("song a.mp3")}))
            << names.join(u'|').toStdString();
        EXPECT_EQ(List().GetResult(parent)->GetListParent(), nullptr);
    }

    List().CollapseRow(List().FindResultRow(*file));
    EXPECT_EQ(List().GetListModel()->GetRowCount(), 2);
}

TEST_F(SearchListCtrlTest, SpamSortsLastInBothDirections)
{
    thePrefs.SetValue(EPref::EnableSearchResultSpamFilter, 1);
    OpenSearch(SEARCH_A, QStringLiteral("file"));
    Add(SEARCH_A, 1, QStringLiteral("b file"), 3);
    // By name this one would come first in ascending order, so finding it last in both directions
    // shows that spam is ranked before the column is compared.
    CSearchFile* spam = Add(SEARCH_A, 2, QStringLiteral("a spam file"), 3);
    Add(SEARCH_A, 3, QStringLiteral("c file"), 3);
    ASSERT_TRUE(spam);
    spam->SetSpamRating(CSearchFile::SPAM_RATING);
    List().LoadColors();

    List().SortByColumn(CSearchListModel::COL_NAME);
    const QStringList first = Names();
    List().SortByColumn(CSearchListModel::COL_NAME);
    const QStringList second = Names();
    EXPECT_EQ(first.last(), QStringLiteral("a spam file")) << first.join(u'|').toStdString();
    EXPECT_EQ(second.last(), QStringLiteral("a spam file")) << second.join(u'|').toStdString();
    // The two orders are b, c, spam and c, b, spam, in whichever sequence the clicks give them.
    // Without this check a sort that did nothing would pass.
    EXPECT_NE(first.first(), second.first()) << "the others did change direction";
    // Spam is grey, a file of three sources has the third availability colour.
    const CSearchListModel& model = List().Model();
    const QColor spamColour = model.data(model.index(Names().indexOf(QStringLiteral("a spam file")), 0),
                                         Qt::ForegroundRole).value<QColor>();
    const QColor plainColour =
        model.data(model.index(Names().indexOf(QStringLiteral("b file")), 0), Qt::ForegroundRole).value<QColor>();
    EXPECT_NE(spamColour, plainColour);
    EXPECT_EQ(List().Model().GetItemDisplayText(*spam, CSearchListModel::COL_KNOWN), QStringLiteral("Spam"));
}

// The list's spam command learns the selection as spam: its row turns grey and sinks below the others, and a file of
// the same name found later is rated spam on arrival. The command again on a spam row learns it as good.
TEST_F(SearchListCtrlTest, MarkAsSpamGreysTheRowSinksItAndRatesItsLikeOnArrival)
{
    OpenSearch(SEARCH_A, QStringLiteral("holiday"));
    Add(SEARCH_A, 1, QStringLiteral("holiday video.avi"), 9);
    CSearchFile* clean = Add(SEARCH_A, 2, QStringLiteral("holiday photos.zip"), 1);
    ASSERT_NE(clean, nullptr);
    // The first click on this column sorts descending, so nine sources stand above one.
    List().SortByColumn(CSearchListModel::COL_SOURCES);
    ASSERT_EQ(Names(), (QStringList{QStringLiteral("holiday video.avi"), QStringLiteral("holiday photos.zip")}));
    const QColor grey = QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);

    List().SelectSingleRow(0);
    // Fetched before the command. The row number changes when the row sinks, while the result
    // stays the same object.
    CSearchFile* spam = List().GetResult(0);
    List().SendCommand(CSearchListCtrl::MP_MARKASSPAM);
    // The list sorts again some time after the command, so the new row is waited for.
    ASSERT_TRUE(WaitUntil([&] { return List().FindResultRow(*spam) == 1; })) << "spam sinks below the others";
    EXPECT_TRUE(spam->IsConsideredSpam());
    EXPECT_FALSE(clean->IsConsideredSpam());
    EXPECT_EQ(List().GetListModel()->index(1, 0).data(Qt::ForegroundRole).value<QColor>(), grey);
    EXPECT_NE(List().GetListModel()->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), grey);

    // The same name under another hash is rated spam as it comes.
    CSearchFile* again = Add(SEARCH_A, 3, QStringLiteral("holiday video.avi"), 20);
    // With 20 sources this result would lead the list. It comes last only because it is rated as
    // spam on arrival.
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->IsConsideredSpam()) << again->GetSpamRating();
    EXPECT_EQ(Names().last(), QStringLiteral("holiday video.avi"));

    // Marked as not spam, the first one is good again and climbs back by its sources.
    List().SelectSingleRow(List().FindResultRow(*spam));
    List().SendCommand(CSearchListCtrl::MP_MARKASSPAM);
    // The command works as a switch: on a row that is spam it takes the rating back to 0. With
    // nine sources against one the row then returns to the top.
    EXPECT_EQ(spam->GetSpamRating(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return List().FindResultRow(*spam) == 0; })) << Names().join(u'|').toStdString();
}

TEST_F(SearchListCtrlTest, AResultWithoutAShareOfCompleteSourcesSortsLastUnderCompleteBothWays)
{
    OpenSearch(SEARCH_A, QStringLiteral("file"));
    // Add sets no count of complete sources, so these results are built here. The shares are 1 of
    // 4, 4 of 4, and 0 of 0, which has no share at all.
    const auto add = [&](uint8_t seed, const char* name, uint32_t sources, uint32_t complete)
    {
        std::vector<CTag> tags = {CTag::CTagString(FT_FILENAME, QString::fromLatin1(name)),
                                  CTag::CTagIntById(FT_FILESIZE, 1000), CTag::CTagIntById(FT_SOURCES, sources),
                                  CTag::CTagIntById(FT_COMPLETE_SOURCES, complete)};
        ASSERT_TRUE(theApp.searchlist->AddToList(
            ResultFromRecord(SearchRecord(SHash(seed).bytes, 0, 0, tags), SEARCH_A), false, 0));
    };
    add(1, "quarter file", 4, 1);
    add(2, "sourceless file", 0, 0);
    add(3, "whole file", 4, 4);

    List().SortByColumn(CSearchListModel::COL_COMPLETE);
    const QStringList first = Names();
    List().SortByColumn(CSearchListModel::COL_COMPLETE);
    const QStringList second = Names();
    ASSERT_EQ(first.size(), 3);
    EXPECT_EQ(first.last(), QStringLiteral("sourceless file")) << first.join(u'|').toStdString();
    EXPECT_EQ(second.last(), QStringLiteral("sourceless file")) << second.join(u'|').toStdString();
    // The two files that have a share change places while the third stays last.
    EXPECT_EQ(first.mid(0, 2), (QStringList{second[1], second[0]}));
}

TEST_F(SearchListCtrlTest, FilterWordsKeepAndDropRowsAndEachTabCountsItsOwn)
{
    OpenSearch(SEARCH_B, QStringLiteral("other"));
    Add(SEARCH_B, 20, QStringLiteral("Other.MP3"), 1);
    OpenSearch(SEARCH_A, QStringLiteral("song"));
    Add(SEARCH_A, 1, QStringLiteral("Song.MP3"), 1);
    Add(SEARCH_A, 2, QStringLiteral("song LIVE.mp3"), 1);
    Add(SEARCH_A, 3, QStringLiteral("song.ogg"), 1);

    // A plain word has to occur in the name and a word with a minus must not, both regardless of
    // case. Song.MP3 passes, song LIVE.mp3 falls to the second word and song.ogg to the first.
    List().SetFilter({QStringLiteral("mp3"), QStringLiteral("-live")}, CSearchListModel::COL_NAME);
    List().ShowResults(SEARCH_A);
    EXPECT_EQ(Names(), QStringList{QStringLiteral("Song.MP3")});

    // A result of the search not shown counts among its own rows, not the shown list's.
    Add(SEARCH_B, 21, QStringLiteral("other live.mp3"), 1);
    CSearchResultsSelector& tabs = window->GetSearchSelector();
    // Captions are written once a burst of results is in.
    EXPECT_TRUE(WaitUntil([&] { return tabs.tabText(tabs.FindSearch(SEARCH_B)) == QStringLiteral("other (1/2)"); }))
        << tabs.tabText(tabs.FindSearch(SEARCH_B)).toStdString();
    // This name passes the filter, so the caption goes from one of three to two of four. The other
    // tab's new result must not have been counted here.
    Add(SEARCH_A, 4, QStringLiteral("more song.mp3"), 1);
    EXPECT_TRUE(WaitUntil([&] { return tabs.tabText(tabs.FindSearch(SEARCH_A)) == QStringLiteral("song (2/4)"); }))
        << tabs.tabText(tabs.FindSearch(SEARCH_A)).toStdString();
    // Its last result came in while the other tab was shown.
    EXPECT_TRUE(tabs.IsHighlighted(tabs.FindSearch(SEARCH_B)));
}

TEST_F(SearchListCtrlTest, SwitchingTabsBringsBackSortSelectionAndScroll)
{
    OpenSearch(SEARCH_A, QStringLiteral("many"));
    // Each file gets one source more than the one before, from 1 to 60, so the order by sources
    // has no ties.
    for (uint8_t i = 0; i < 60; ++i)
        Add(SEARCH_A, uint8_t(i * 3), QStringLiteral("many %1").arg(i, 2, 10, QLatin1Char('0')), 1 + i);
    // The scroll bar has a usable range only once the list has been laid out on screen.
    window->show();
    List().SortByColumn(CSearchListModel::COL_SOURCES);
    ASSERT_FALSE(List().IsSortAscending()) << "sources start descending";
    // Descending, row 0 has 60 sources and row 40 has 20, which is "many 19".
    List().SelectSingleRow(40);
    // Set after the selection, because selecting a row may scroll the list by itself.
    List().verticalScrollBar()->setValue(25);
    const QString selected = List().GetResult(40)->GetFileName();

    OpenSearch(SEARCH_B, QStringLiteral("few"));
    Add(SEARCH_B, 250, QStringLiteral("few"), 1);
    // Gives the second tab another sort, so a sort shared between the tabs would show when the
    // first one comes back.
    List().SortByColumn(CSearchListModel::COL_NAME);
    window->GetSearchSelector().setCurrentIndex(window->GetSearchSelector().FindSearch(SEARCH_A));

    // Sort column, direction, selected file and scroll position were each changed from a fresh
    // list's state, so finding them again means they were kept for this tab.
    EXPECT_EQ(List().GetSortItem(), int(CSearchListModel::COL_SOURCES));
    EXPECT_FALSE(List().IsSortAscending());
    const std::vector<CSearchFile*> again = List().GetSelectedResults();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]->GetFileName(), selected);
    EXPECT_EQ(List().verticalScrollBar()->value(), 25);
}

// A Kademlia answer's results enter the list together, as a server answer's do.
TEST_F(SearchListCtrlTest, AKademliaAnswerEntersTheListInOneGo)
{
    OpenSearch(SEARCH_A, QStringLiteral("holiday"));
    Kademlia::CKadProgramServices kad;
    // Counts insertions rather than rows: three results added one by one would give three signals.
    QSignalSpy inserted(List().GetListModel(), &QAbstractItemModel::rowsInserted);
    // Results reported between BeginResults and EndResults are held back, so the row count stays
    // at 0 until the closing call.
    kad.BeginResults();
    for (uint32_t i = 1; i <= 3; ++i)
        kad.KeywordResult(SEARCH_A, Kademlia::CKadUInt128(i), QStringLiteral("holiday %1.avi").arg(i), 5000,
                          QStringLiteral("Video"), 0, {});
    EXPECT_EQ(List().GetListModel()->GetRowCount(), 0) << "held until the answer is read";
    kad.EndResults();
    EXPECT_EQ(Names(), (QStringList{QStringLiteral("holiday 1.avi"), QStringLiteral("holiday 2.avi"),
                                    QStringLiteral("holiday 3.avi")}));
    EXPECT_EQ(inserted.size(), 1);
}

// Names and tags come from servers and nodes: markup in them reads as the text it is, in the row and in the tag
// tip, and nothing they hold adds lines, separators or labels of its own to the tip or takes its header away.
TEST_F(SearchListCtrlTest, MarkupInNamesAndTagsReadsAsTextInTheRowAndTheTagTip)
{
    OpenSearch(SEARCH_A, QStringLiteral("markup"));
    const QString name = QStringLiteral("<b>x</b> &amp; Part: 2.avi");
    const std::vector<CTag> tags = {
        CTag::CTagString(FT_FILENAME, name),
        CTag::CTagIntById(FT_FILESIZE, 5000),
        CTag::CTagIntById(FT_SOURCES, 3),
        CTag::CTagString(FT_MEDIA_ARTIST, QStringLiteral("<i>Band</i>\n<br>\nInjected: yes")),
        CTag::CTagStringByName("genre\n<br_head>", QStringLiteral("Rock &amp; <u>Roll</u>")),
        CTag::CTagIntById(0x13, 2),
    };
    // Added directly because the helper knows nothing of artist or named tags.
    ASSERT_TRUE(theApp.searchlist->AddToList(
        ResultFromRecord(SearchRecord(SHash(9).bytes, 0, 0, tags), SEARCH_A), false, 0));
    window->show();
    ASSERT_EQ(List().GetListModel()->GetRowCount(), 1);
    const QModelIndex nameCell = List().GetListModel()->index(0, CSearchListModel::COL_NAME);
    EXPECT_EQ(nameCell.data().toString(), name);
    // Each line break inside the tag becomes a blank and the markup stays readable, so the value
    // fits in one cell.
    EXPECT_EQ(List().GetListModel()->index(0, CSearchListModel::COL_ARTIST).data().toString(),
              QStringLiteral("<i>Band</i> <br> Injected: yes"));

    // Ctrl held over the name.
    QTest::keyPress(window->windowHandle(), Qt::Key_Control, Qt::ControlModifier);
    // The help event carries no modifiers, so the key has to be held in the application's own
    // state while the event is handled. It is released only afterwards.
    const QPoint over = List().visualRect(nameCell).center();
    QHelpEvent help(QEvent::ToolTip, over, List().viewport()->mapToGlobal(over));
    QApplication::sendEvent(List().viewport(), &help);
    QTest::keyRelease(window->windowHandle(), Qt::Key_Control);
    // sendEvent returns after the event has been handled, so the tip can be looked for without
    // waiting.
    auto* tip = List().findChild<CToolTipCtrlX*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(tip && tip->isVisible());
    const CToolTipText& text = tip->GetText();
    EXPECT_TRUE(text.HasHeaderBlock()) << "the colon of the name takes no header away";
    QStringList header;
    QStringList body;
    // Turns each line of the tip into a text that also names its kind. A line that the markup had
    // turned into a separator or a label would then differ from the expected one, even with the
    // same words in it.
    for (const CToolTipText::SLine& line : text.GetLines())
    {
        QStringList& part = line.inHeader ? header : body;
        switch (line.kind)
        {
        case CToolTipText::EKind::HeaderFirst:
            part.append(QStringLiteral("file ") + line.text);
            break;
        case CToolTipText::EKind::Label:
            part.append(line.label + u'|' + line.value);
            break;
        case CToolTipText::EKind::HeaderSeparator:
            part.append(QStringLiteral("below the header"));
            break;
        default:
            part.append(QStringLiteral("other ") + line.text);
        }
    }
    // Name, hash and size. One line more would mean that a tag got into the header, one less that
    // the header was cut short.
    ASSERT_EQ(header.size(), 3) << header.join(u'\n').toStdString();
    // The colon in the name is replaced by U+2236, which looks alike but does not mark the end of
    // a label.
    EXPECT_EQ(header[0], QStringLiteral("file <b>x</b> &amp; Part\u2236 2.avi"));
    EXPECT_EQ(header[1], QStringLiteral("Hash:|") + HashToHexString(SHash(9).bytes));
    EXPECT_TRUE(header[2].startsWith(QStringLiteral("Size:|"))) << header[2].toStdString();
    // The whole body is compared, not searched, so an extra line such as a separate "Injected"
    // label fails the test. The break in the tag's name becomes a blank and its first letter a
    // capital.
    EXPECT_EQ(body, (QStringList{QStringLiteral("below the header"), QStringLiteral("Availability:|3"),
                                 QStringLiteral("Artist:|<i>Band</i> <br> Injected: yes"),
                                 QStringLiteral("Genre <br_head>:|Rock &amp; <u>Roll</u>"),
                                 QStringLiteral("Priority:|High")}))
        << body.join(u'\n').toStdString();
    const QString folder = QFileInfo(QStringLiteral(OVRIX_BINARY)).absolutePath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(tip->grab().save(folder + QStringLiteral("/search-list-tag-tip.png")));
}

TEST_F(SearchListCtrlTest, SizesReadInEachFormat)
{
    struct SCase
    {
        uint64_t size;
        int format;
        const char* text;
    };
    // A small size is never shown as zero: 700 bytes are about 0.0007 MB and 0.7 KB, yet read 0.01
    // MB and 1 KB. The others divide evenly, as 1572864 / 1048576 = 1.5 and 5368709120 / 1048576 =
    // 5120, the last with a thousands separator.
    const SCase cases[] = {
        {700, CSearchListModel::SIZE_MB, "0.01 MB"},
        {700, CSearchListModel::SIZE_KB, "1 KB"},
        {1572864, CSearchListModel::SIZE_MB, "1.50 MB"},
        {2048, CSearchListModel::SIZE_KB, "2 KB"},
        {5368709120ull, CSearchListModel::SIZE_MB, "5,120.00 MB"},
    };
    for (const SCase& test : cases)
        EXPECT_EQ(CSearchListModel::FormatSize(test.size, test.format), QString::fromLatin1(test.text)) << test.size;

    // A small file of unknown completeness (as Kademlia reports every file) counts as complete.
    const auto kadResult = [](uint8_t seed, uint64_t size)
    {
        // Carries no count of complete sources, which is what leaves the completeness unknown. The
        // result goes straight to the model's text function and never enters the store.
        return ResultFromRecord(SearchRecord(SHash(seed).bytes, 0, 0,
                                             {CTag::CTagString(FT_FILENAME, QStringLiteral("kad")),
                                              CTag::CTagIntById(FT_FILESIZE, size),
                                              CTag::CTagIntById(FT_SOURCES, 4)}),
                                1, 0, 0, nullptr, true);
    };
    // 9728000 bytes is the largest size that still counts as complete. One byte more gives a
    // question mark.
    EXPECT_EQ(List().Model().GetItemDisplayText(*kadResult(1, 9728000), CSearchListModel::COL_COMPLETE),
              QStringLiteral("Yes"));
    EXPECT_EQ(List().Model().GetItemDisplayText(*kadResult(2, 9728001), CSearchListModel::COL_COMPLETE),
              QStringLiteral("?"));
}

TEST_F(SearchListCtrlTest, TheFirstWidthsShowUsualValuesUncut)
{
    OpenSearch(1, QStringLiteral("holiday"));
    const uint64_t sizes[] = {500, 716177408, 1073731788, 5368709120ull};
    for (uint8_t i = 0; i < std::size(sizes); ++i)
        ASSERT_NE(Add(1, i + 1, QStringLiteral("holiday %1.avi").arg(i), 9999, sizes[i]), nullptr);
    window->show();
    const QFontMetrics metrics = List().fontMetrics();
    // Tries every size format on each row. The columns keep the widths they have, so the longest
    // usual text of any format has to fit.
    for (int format : {CSearchListModel::SIZE_DEFAULT, CSearchListModel::SIZE_KB, CSearchListModel::SIZE_MB})
    {
        List().SetFileSizeFormat(format);
        for (int row = 0; row < List().GetListModel()->GetRowCount(); ++row)
            for (int column : {int(CSearchListModel::COL_SIZE), int(CSearchListModel::COL_SOURCES),
                               int(CSearchListModel::COL_COMPLETE), int(CSearchListModel::COL_TYPE)})
            {
                const QString text = List().Model().GetItemDisplayText(*List().GetResult(row), column);
                // For example 716177408 bytes are 699,392 KB, ten characters, and are checked.
                // 1073731788 bytes need seven digits and are passed over.
                if (format == CSearchListModel::SIZE_KB && column == CSearchListModel::COL_SIZE &&
                    text.size() > 10)
                    continue; // millions of KB are no usual value
                // The 12 pixels leave room for the margins beside the text.
                EXPECT_GE(List().columnWidth(column), metrics.horizontalAdvance(text) + 12)
                    << column << " " << text.toStdString();
            }
    }
    // Put back so that the picture shows the list in its default format.
    List().SetFileSizeFormat(CSearchListModel::SIZE_DEFAULT);
    const QString folder = QFileInfo(QStringLiteral(OVRIX_BINARY)).absolutePath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(window->grab().save(folder + QStringLiteral("/search-list-widths.png")));
}

TEST_F(SearchListCtrlTest, CopyingGivesTheLinkOfTheFileBehindTheResult)
{
    QTemporaryDir files;
    QFile file(files.filePath(QStringLiteral("holiday.avi")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(20000, 'x'));
    file.close();
    QProcess rhash;
    // The rhash program computes the link on its own, which gives a reference that does not depend
    // on the code under test. It has to be installed for the test to pass.
    rhash.start(QStringLiteral("rhash"), {QStringLiteral("--ed2k-link"), file.fileName()});
    ASSERT_TRUE(rhash.waitForFinished(30000));
    const QString expected = QString::fromUtf8(rhash.readAllStandardOutput()).trimmed();
    // ed2k://|file|holiday.avi|20000|<hash>|
    const QStringList parts = expected.split(u'|');
    // Split at the bars, the size is part 3 and the hash part 4, counted from 0.
    ASSERT_GE(parts.size(), 5) << expected.toStdString();
    // 32 hex digits make the 16 bytes of the hash. fromHex skips characters that are no digits, so
    // the length check catches a malformed link.
    const QByteArray hash = QByteArray::fromHex(parts[4].toLatin1());
    ASSERT_EQ(hash.size(), 16);

    OpenSearch(SEARCH_A, QStringLiteral("holiday"));
    std::vector<CTag> tags = {CTag::CTagString(FT_FILENAME, QStringLiteral("holiday.avi")),
                              CTag::CTagIntById(FT_FILESIZE, parts[3].toUInt())};
    uint8_t bytes[16];
    std::memcpy(bytes, hash.constData(), 16);
    theApp.searchlist->AddToList(ResultFromRecord(SearchRecord(bytes, 0, 0, tags), SEARCH_A), false, 0);
    ASSERT_EQ(List().GetListModel()->GetRowCount(), 1);

    QString copied;
    // Catches the text on its way to the clipboard. The callback refers to a local variable, and
    // the fixture's destructor removes it by resetting the feedback.
    CControlFeedback::SetCopyText(
        [&copied](const QString& text)
        {
            copied = text;
            return true;
        });
    List().SelectSingleRow(0);
    List().SendCommand(CVrixListCtrl::MP_COPYSELECTED);
    const QStringList ours = copied.split(u'|');
    ASSERT_GE(ours.size(), 5) << copied.toStdString();
    EXPECT_EQ(ours[3], parts[3]);
    // The two links may write their hex digits in different case.
    EXPECT_EQ(ours[4].toLower(), parts[4].toLower());
}

TEST_F(SearchListCtrlTest, DetailsAndCommentsOpenTheResultSheetWithThePagesThatApply)
{
    thePrefs.SetValue(EPref::ShowExtControls, 1);
    // The menus are built anew after the preference changed, so that they are made with the
    // extended controls on.
    List().CreateMenus();
    OpenSearch(SEARCH_A, QStringLiteral("concert"));
    CSearchFile* first = Add(SEARCH_A, 1, QStringLiteral("concert 1.avi"), 4);
    Add(SEARCH_A, 2, QStringLiteral("concert 2.avi"), 2);
    ASSERT_TRUE(first);
    // A note from Kademlia is what the comments page has to show of a search result.
    auto note = std::make_unique<Kademlia::CEntry>();
    // The note is attached to the first file by its hash. The second file gets none, which matters
    // for the row count further down.
    note->sourceID = Kademlia::CKadUInt128(7u);
    note->SetFileName(QStringLiteral("<b>concert</b>.avi"));
    note->AddTag(std::make_unique<Kademlia::CKadTagStr>(Kademlia::CEntry::TAG_DESCRIPTION, QStringLiteral("great")));
    note->AddTag(std::make_unique<Kademlia::CKadTagUInt>(Kademlia::CEntry::TAG_FILERATING, 5));
    ASSERT_TRUE(theApp.searchlist->AddNotes(*note, first->GetFileHash().data()));
    List().SortByColumn(CSearchListModel::COL_NAME);
    // Ascending order puts concert 1 above concert 2, so the sheet's Next has a row to go to.
    if (!List().IsSortAscending())
        List().SortByColumn(CSearchListModel::COL_NAME);
    window->show();

    bool seen = false;
    List().SelectSingleRow(List().FindResultRow(*first));
    // Registered before the command is sent, because SendCommand returns only after the modal
    // sheet has closed. The callback therefore has to close it with reject.
    WhenModalOpens(
        [&](QWidget& modal)
        {
            auto& sheet = dynamic_cast<CSearchResultFileDetailSheet&>(modal);
            EXPECT_EQ(TabTitles(sheet), (QStringList{QStringLiteral("Meta Data"), QStringLiteral("Comments")}));
            EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Details: concert 1.avi"));
            EXPECT_FALSE(sheet.GetButtons()->button(QDialogButtonBox::Apply)->isVisible());
            auto* metaData = FindPage<CMetaDataDlg>(sheet);
            ASSERT_NE(metaData, nullptr);
            // The three tags are the name, size and source count that Add gives a result.
            EXPECT_EQ(metaData->GetCountText(), QStringLiteral("Meta tag count: 3"));
            sheet.resize(560, 420);
            KeepControlScreenshot(sheet, QStringLiteral("SearchResultDetails"));
            // Next follows the list to the other result.
            sheet.Walk(CListViewWalkerPropertySheet::IDC_NEXT);
            EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Details: concert 2.avi"));
            sheet.SetActivePage(FindPage<CCommentDialogLst>(sheet));
            seen = true;
            sheet.reject();
        });
    List().SendCommand(CSearchListCtrl::MP_DETAIL);
    // A failed assertion inside the callback leaves only the callback, and a sheet that never
    // opened would not run it at all. The flag set near its end tells both from success.
    ASSERT_TRUE(seen);

    // Comments over two rows: the comments page alone, opened on it, the note listed as Kademlia's, as plain text.
    seen = false;
    // With two files selected, the title can name neither of them and the metadata page does not
    // apply.
    List().selectAll();
    WhenModalOpens(
        [&](QWidget& modal)
        {
            auto& sheet = dynamic_cast<CSearchResultFileDetailSheet&>(modal);
            EXPECT_EQ(TabTitles(sheet), QStringList{QStringLiteral("Comments")});
            EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Details"));
            auto* comments = FindPage<CCommentDialogLst>(sheet);
            ASSERT_NE(comments, nullptr);
            EXPECT_EQ(sheet.GetActivePage(), comments);
            const CCommentListCtrl& rows = *comments->GetList();
            // Two files are selected but only the first has a note, so there is one row.
            ASSERT_EQ(rows.GetItemCount(), 1);
            EXPECT_EQ(rows.GetItem(0)->comment, QStringLiteral("great"));
            EXPECT_EQ(rows.GetItem(0)->origin, 1);
            const CVrixListModel& cells = *rows.GetListModel();
            EXPECT_EQ(cells.data(cells.index(0, 4), Qt::DisplayRole).toString(), QStringLiteral("Kad"));
            // At the sheet's own size.
            QApplication::processEvents();
            ExpectColumnsFitTheView(rows);
            KeepControlScreenshot(sheet, QStringLiteral("SearchResultComments-default"));
            sheet.resize(620, 400);
            KeepControlScreenshot(sheet, QStringLiteral("SearchResultComments"));
            seen = true;
            sheet.reject();
        });
    List().SendCommand(CSearchListCtrl::MP_CMT);
    EXPECT_TRUE(seen);
}

TEST_F(SearchListCtrlTest, TheDetailsSheetOpensAgainInTheSizeItWasLeftIn)
{
    OpenSearch(SEARCH_A, QStringLiteral("concert"));
    CSearchFile* result = Add(SEARCH_A, 1, QStringLiteral("concert.avi"), 3);
    ASSERT_TRUE(result);
    {
        // The inner block destroys this sheet before the next is made. The size must therefore be
        // remembered outside the sheet object.
        CSearchResultFileDetailSheet sheet({result}, 0, nullptr, window.get(), nullptr);
        sheet.show();
        sheet.resize(731, 547);
        sheet.hide();
    }
    CSearchResultFileDetailSheet again({result}, 0, nullptr, window.get(), nullptr);
    again.show();
    EXPECT_EQ(again.size(), QSize(731, 547));
}

TEST_F(SearchListCtrlTest, ClosingTheSearchBeneathAnOpenSheetEmptiesAndClosesIt)
{
    OpenSearch(SEARCH_A, QStringLiteral("gone"));
    CSearchFile* result = Add(SEARCH_A, 1, QStringLiteral("gone.avi"), 1);
    ASSERT_TRUE(result);
    // Made directly instead of through the command, so that it is not modal and the test can
    // delete the search while it is open.
    CSearchResultFileDetailSheet sheet({result}, CSearchListCtrl::COMMENTS_PAGE, &List(), window.get());
    sheet.OnInitDialog();
    sheet.show();
    // Takes the results away under the sheet. The result pointer is not used again from here on.
    window->DeleteSearch(SEARCH_A);
    // The comments page's refresh finds nothing left to read, and the sheet goes.
    FindPage<CCommentDialogLst>(sheet)->FillFromSelection(true);
    EXPECT_TRUE(sheet.GetObjects().empty());
    // The sheet closes itself through the event loop, so its going is waited for.
    EXPECT_TRUE(WaitUntil([&] { return !sheet.isVisible(); }));
}

TEST_F(SearchListCtrlTest, PreviewShowsTheFramesAndClosesWithItsSearchTab)
{
    OpenSearch(SEARCH_A, QStringLiteral("clip"));
    OpenSearch(SEARCH_B, QStringLiteral("other"));
    CSearchFile* other = Add(SEARCH_B, 9, QStringLiteral("other.avi"), 1);
    // Opening the second search brought its tab to the front. The list shows one tab at a time, so
    // the first has to be shown again before its row can be selected.
    window->GetSearchSelector().setCurrentIndex(window->GetSearchSelector().FindSearch(SEARCH_A));
    CSearchFile* clip = Add(SEARCH_A, 1, QStringLiteral("clip.avi"), 1);
    ASSERT_TRUE(clip && other);
    // Two frames for each file, which is where the 2 in the caption comes from.
    for (int i = 0; i < 2; ++i)
    {
        QImage frame(160, 120, QImage::Format_RGB32);
        frame.fill(QColor::fromHsv(i * 120, 200, 220));
        clip->AddPreview(frame);
        other->AddPreview(frame);
    }
    List().SelectSingleRow(List().FindResultRow(*clip));
    List().SendCommand(CSearchListCtrl::MP_PREVIEW);
    // A QPointer turns null when the dialog is destroyed, which lets the waits below notice that
    // without touching freed memory.
    QPointer<PreviewDlg> shown;
    // The command hands back no dialog, so the visible preview is looked for among the top-level
    // windows.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* preview = qobject_cast<PreviewDlg*>(top); preview && preview->isVisible())
            shown = preview;
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Preview: clip.avi"));
    EXPECT_EQ(shown->GetCaption()->text(), QStringLiteral("Image 1 of 2"));
    // Opened directly, as this file's row belongs to the tab that is not shown.
    QPointer<PreviewDlg> otherShown = PreviewDlg::Open(*other, window.get());

    // Another search's tab leaves it alone; its own tab takes it along.
    window->DeleteSearch(SEARCH_B);
    EXPECT_TRUE(WaitUntil([&] { return otherShown.isNull(); }));
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isVisible());
    window->DeleteSearch(SEARCH_A);
    EXPECT_TRUE(WaitUntil([&] { return shown.isNull(); }));
}

TEST_F(SearchListCtrlTest, APreviewIsAskedOnlyOfAnAddressAnySourceMayHave)
{
    services.Make(&CServiceRegistry::clientlist);
    services.Make(&CServiceRegistry::ipfilter, home.path());
    // 198.51.100.0/24 is filtered (host order in the table, first byte lowest on the wire).
    theApp.ipfilter->AddIPRange(0xC6336400, 0xC63364FF, 1, QByteArrayLiteral("test range"));
    const auto wire = [](uint8_t a, uint8_t b, uint8_t c, uint8_t d)
    { return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24; };
    ASSERT_TRUE(theApp.ipfilter->IsFiltered(wire(198, 51, 100, 7)));
    struct SCase
    {
        const char* what;
        uint32_t clientID;
        uint16_t port;
    };
    const SCase refused[] = {
        {"no address", 0, 0},
        {"loopback", wire(127, 0, 0, 1), 4662},
        {"IP-filtered", wire(198, 51, 100, 7), 4662},
        // Not connected anywhere we are firewalled, and a low ID cannot be called back.
        {"low ID while firewalled", 4321, 4662},
    };
    OpenSearch(SEARCH_A, QStringLiteral("clip"));
    uint8_t seed = 1;
    for (const SCase& test : refused)
    {
        std::vector<CTag> tags = {CTag::CTagString(FT_FILENAME, QStringLiteral("clip.avi")),
                                  CTag::CTagIntById(FT_FILESIZE, 1000)};
        // Each case gets a hash of its own, so the requests concern different files.
        auto result = ResultFromRecord(SearchRecord(SHash(seed++).bytes, test.clientID, test.port, tags), SEARCH_A);
        EXPECT_FALSE(RequestSearchResultPreview(*result)) << test.what;
        // A refusal has to come before a client is created for the address.
        EXPECT_EQ(theApp.clientlist->GetClientCount(), 0u) << test.what;
    }
}

TEST_F(SearchListCtrlTest, AWebServiceOpensItsAddressFilledInWithTheChosenResult)
{
    QTemporaryDir tools;
    const QString stub = tools.filePath(QStringLiteral("xdg-open"));
    // Stands in for the desktop's opener and appends its arguments to a file next to itself, one
    // to a line, so no browser starts.
    WriteFile(stub, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + stub.toUtf8() + ".args'\n");
    QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString servicesFile = home.filePath(QStringLiteral("webservices.dat"));
    WriteFile(servicesFile, "Lookup,https://lookup.example/?h=#hashid&s=#filesize&n=#filename\n");
    theOvrixApp.webServices = std::make_unique<CWebServices>(servicesFile);
    std::vector<SMenuItem> items;
    // The entry's menu ID is assigned here, and the command further down is sent with it.
    ASSERT_EQ(theOvrixApp.webServices->InsertMenuItems(items, CWebServices::MENU_FILE_LINKS_ONLY), 1);

    OpenSearch(SEARCH_A, QStringLiteral("holiday"));
    CSearchFile* result = Add(SEARCH_A, 5, QStringLiteral("holiday & friends.avi"), 2, 4321);
    ASSERT_TRUE(result);
    List().SelectSingleRow(0);
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", tools.path().toUtf8() + ':' + savedPath);
    List().SendCommand(int(items.front().id));
    qputenv("PATH", savedPath);
    theOvrixApp.webServices.reset();
    QFile args(stub + QStringLiteral(".args"));
    // The program runs as a separate process and may write its file after the command has
    // returned.
    ASSERT_TRUE(WaitUntil([&] { return args.exists() && args.size() > 0; }));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    const QUrl opened(QString::fromUtf8(args.readAll()).trimmed());
    EXPECT_EQ(opened.host(), QStringLiteral("lookup.example"));
    const QUrlQuery query(opened);
    // The placeholders of the template are checked one by one: hash, size, then name. The name
    // holds an ampersand, which would end the value early if it were not encoded.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("h")), HashToHexString(result->GetFileHash().data()));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("s")), QStringLiteral("4321"));
    // A form's query: "+" stands for a blank.
    const QString name = query.queryItemValue(QStringLiteral("n"), QUrl::FullyEncoded).replace(u'+', u' ');
    // The plus signs were turned into blanks before the percent codes are decoded. The other way
    // round, a real plus, sent as %2B, would become a blank too.
    EXPECT_EQ(QUrl::fromPercentEncoding(name.toLatin1()), QStringLiteral("holiday & friends.avi"));
}
} // namespace
