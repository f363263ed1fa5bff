/*
 * Drives a real download list control through its model, selection and command numbers, and checks
 * both the rows it shows and the files behind them. Downloads enter through the fixture's AddLink,
 * sources and refreshes go through DownloadListView(), and user actions are imitated by
 * OnColumnClick, ExpandOrCollapseFile and OnCommand. Results are read back from the model, from
 * the CPartFile objects and from the stored part.met values. Commands that open a dialog or a menu
 * block in a nested event loop, so those tests queue a zero timer first, which answers from inside
 * that loop.
 */
#include "TransferFixture.h"

#include "core/text/Localisation.h"
#include "gui/controls/TitleMenu.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QHeaderView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace
{
// The sizes matter to the sort tests: alpha is the smallest, while beta and gamma share 700000 and
// so tie in the size column.
const QString LINK_A = u"ed2k://|file|alpha.avi|500000|0123456789ABCDEF0123456789ABCDEF|/"_s;
const QString LINK_B = u"ed2k://|file|beta.iso|700000|00112233445566778899AABBCCDDEEFF|/"_s;
const QString LINK_C = u"ed2k://|file|gamma.mkv|700000|FFEEDDCCBBAA99887766554433221100|/"_s;

// Builds a distinct link for a number: 100 gives file100.bin with 1100 bytes and a hash of 64
// padded on the left with zeros to 32 digits. Two different numbers never share a hash, so they
// count as different files.
QString LinkWithName(int n)
{
    return u"ed2k://|file|file%1.bin|%2|%3|/"_s.arg(n).arg(1000 + n).arg(QString::number(n, 16).rightJustified(32, u'0'));
}

class DownloadListCtrlTest : public TransferTest
{
protected:
    // The base fixture goes first because rows comes from it. The list is attached only after
    // Setup, so nothing reaches it through rows before its columns exist.
    void SetUp() override
    {
        TransferTest::SetUp();
        list = std::make_unique<CDownloadListCtrl>();
        list->resize(900, 300);
        list->Setup();
        rows->SetWindow(list.get());
    }
    // Runs in the reverse order of SetUp: rows lets go of the list while it still exists, and the
    // list is destroyed before the base fixture takes down what it was built on.
    void TearDown() override
    {
        rows->SetWindow(nullptr);
        list.reset();
        TransferTest::TearDown();
    }

    // Returns the displayed texts of one column from top to bottom. Source rows are included, so
    // an expected list has to name the sources between their files.
    QStringList Column(int column) const
    {
        QStringList texts;
        for (int row = 0; row < list->GetListModel()->GetRowCount(); ++row)
            texts.append(list->GetListModel()->index(row, column).data().toString());
        return texts;
    }
    // Replaces the selection with the rows of the given files, which must be shown at that moment.
    // The last file also becomes the current row.
    void Select(const std::vector<CPartFile*>& files)
    {
        list->selectionModel()->clearSelection();
        for (CPartFile* file : files)
        {
            const int row = list->FindFileRow(*file);
            // Select without a clearing flag adds to what is selected, so the earlier files of the
            // loop stay selected; Rows extends the selection over all columns.
            list->selectionModel()->setCurrentIndex(list->GetListModel()->index(row, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    std::unique_ptr<CDownloadListCtrl> list;
};

TEST_F(DownloadListCtrlTest, SourcesStandUnderTheirFileAndASwapMarksTheOtherRows)
{
    CPartFile& a = AddLink(LINK_A);
    CPartFile& b = AddLink(LINK_B);
    ASSERT_EQ(list->GetListModel()->GetRowCount(), 2);
    CUpDownClient& peer = Peer(a, u"peer"_s, 4662);

    // Expanding a file without sources changes nothing; sources added later stay hidden until it is expanded.
    list->ExpandOrCollapseFile(list->FindFileRow(a), 1, false);
    EXPECT_FALSE(list->IsExpanded(a));
    // The peer is added twice under A on purpose, and under B with true as its last argument. The
    // rows stay at two because neither file is expanded yet.
    DownloadListView().AddSource(a, peer, false);
    DownloadListView().AddSource(a, peer, false);
    DownloadListView().AddSource(b, peer, true);
    EXPECT_EQ(list->GetListModel()->GetRowCount(), 2);

    list->ExpandOrCollapseFile(list->FindFileRow(a), 1, false);
    list->ExpandOrCollapseFile(list->FindFileRow(b), 1, false);
    // The same peer twice under one file is one row.
    ASSERT_EQ(list->GetListModel()->GetRowCount(), 4);
    // Sources follow their file directly, so the row after A is its only source.
    const int underA = list->FindFileRow(a) + 1;
    EXPECT_EQ(list->GetRowItem(underA)->type, CtrlItem_Struct::AVAILABLE_SOURCE);

    // Becoming a source of B turns its row under A into "Asked for another file".
    DownloadListView().AddSource(b, peer, false);
    EXPECT_EQ(list->GetRowItem(underA)->type, CtrlItem_Struct::UNAVAILABLE_SOURCE);
    // Only the start of the text is compared, which leaves room for anything the status cell
    // appends.
    EXPECT_TRUE(list->GetListModel()->index(underA, CDownloadListCtrl::COL_STATUS)
                    .data()
                    .toString()
                    .startsWith(LoadResourceString(251)));
    EXPECT_EQ(list->GetRowItem(list->FindFileRow(b) + 1)->type, CtrlItem_Struct::AVAILABLE_SOURCE);
    list->show();
    KeepControlScreenshot(*list, u"download-list-sources"_s);

    // Collapsing through a source row collapses its file and selects the file row.
    list->ExpandOrCollapseFile(underA, 0, true);
    EXPECT_FALSE(list->IsExpanded(a));
    EXPECT_TRUE(list->IsRowSelected(list->FindFileRow(a)));
    // What remains is A, B and the peer's row under B.
    EXPECT_EQ(list->GetListModel()->GetRowCount(), 3);

    // A peer without a name shows "(Unknown)"; a name with markup stays text.
    const QString markup = u"<img src=x>"_s;
    peer.SetUserName(&markup);
    EXPECT_EQ(list->GetListModel()->index(list->FindFileRow(b) + 1, 0).data().toString(), markup);
    // The display role keeps the raw name, but Qt can render tooltip text as rich text, so there
    // the angle brackets must arrive escaped.
    EXPECT_TRUE(list->GetListModel()->index(list->FindFileRow(b) + 1, 0).data(Qt::ToolTipRole).toString().contains(
        u"&lt;img src=x&gt;"_s));
}

TEST_F(DownloadListCtrlTest, TheFirstWidthsShowAFilesUsualFiguresUncut)
{
    // Sizes from bytes to the largest megabytes, with sources under one of them.
    CPartFile& small = AddLink(u"ed2k://|file|small.txt|500|0123456789ABCDEF0123456789ABCDE0|/"_s);
    CPartFile& large = AddLink(u"ed2k://|file|large.avi|1073731788|0123456789ABCDEF0123456789ABCDE1|/"_s);
    AddLink(u"ed2k://|file|usual.mkv|25000000|0123456789ABCDEF0123456789ABCDE2|/"_s);
    // Ten peers on ports 4662 to 4671. The file is never expanded, so they influence its sources
    // cell without adding rows, and the loop below sees three file rows.
    for (uint16_t port = 4662; port < 4672; ++port)
        DownloadListView().AddSource(large, Peer(large, u"peer %1"_s.arg(port), port), false);
    large.SetPrivateMaxSources(500);
    small.SetAutoDownPriority(true);
    list->show();
    const QFontMetrics metrics = list->fontMetrics();
    for (int row = 0; row < list->GetListModel()->GetRowCount(); ++row)
        for (int column : {CDownloadListCtrl::COL_SIZE, CDownloadListCtrl::COL_COMPLETED, CDownloadListCtrl::COL_SOURCES,
                           CDownloadListCtrl::COL_PRIORITY, CDownloadListCtrl::COL_STATUS,
                           CDownloadListCtrl::COL_REMAINING})
        {
            const QString text = list->GetListModel()->index(row, column).data().toString();
            // A column must hold its widest text plus 12 pixels for the cell's margins; with less,
            // the figures could be cut off.
            EXPECT_GE(list->columnWidth(column), metrics.horizontalAdvance(text) + 12)
                << column << " " << text.toStdString();
        }
    KeepControlScreenshot(*list, u"download-list-widths"_s);
}

TEST_F(DownloadListCtrlTest, ACategoryHidesTheOtherFilesWithTheirSources)
{
    AddCategories({u"Movies"_s});
    CPartFile& a = AddLink(LINK_A);
    // The second argument puts the file into category 1, the one just added, while A stays in
    // category 0.
    CPartFile& b = AddLink(LINK_B, 1);
    CUpDownClient& peer = Peer(a, u"peer"_s, 4662);
    DownloadListView().AddSource(a, peer, false);
    list->ExpandOrCollapseFile(list->FindFileRow(a), 1, false);
    ASSERT_EQ(list->GetListModel()->GetRowCount(), 3);

    list->SelectCategory(1);
    EXPECT_EQ(Column(0), QStringList{u"beta.iso"_s});
    EXPECT_EQ(list->CountShownFiles(), 1);
    int total = 0;
    EXPECT_EQ(list->CountCompleteFiles(1, total), 0);
    // The total comes back through the reference argument and counts the files of the category,
    // while the return value counts only the finished ones.
    EXPECT_EQ(total, 1);
    list->SelectCategory(0);
    EXPECT_EQ(list->GetListModel()->GetRowCount(), 2) << "the sources went with their hidden file";

    // Assigning from the menu's category command moves the file and its part.met says so.
    Select({&a});
    // Category commands are 10700 plus the category's index, so this one assigns category 1 to the
    // selected file.
    list->OnCommand(10700 + 1);
    EXPECT_EQ(a.GetCategory(), 1u);
    EXPECT_EQ(PartMet(a).value(u"category"_s).toInt(), 1);
    // A category that went away meanwhile is no command.
    list->OnCommand(10700 + 5);
    EXPECT_EQ(a.GetCategory(), 1u);
    EXPECT_EQ(b.GetCategory(), 1u);
}

TEST_F(DownloadListCtrlTest, ColumnClicksSortWithTheOlderKeyAsTieBreakAndSourcesStayUnderTheirFile)
{
    CPartFile& a = AddLink(LINK_A);
    CPartFile& b = AddLink(LINK_B);
    CPartFile& c = AddLink(LINK_C);
    CUpDownClient& named = Peer(b, u"zeta"_s, 1);
    CUpDownClient& other = Peer(b, u"alpha"_s, 2);
    // The two peers are named against the alphabet: zeta is an available source and alpha is not.
    // Finding zeta first therefore shows that availability outranks the name among sources.
    DownloadListView().AddSource(b, named, false);
    DownloadListView().AddSource(b, other, true);
    list->ExpandOrCollapseFile(list->FindFileRow(b), 1, false);

    list->OnColumnClick(CDownloadListCtrl::COL_NAME);
    // Clicking the column that is already the sort key flips its direction. The second click is
    // made only when the first ended descending, so the test does not depend on the sort the list
    // started with.
    if (list->IsSortAscending() == false)
        list->OnColumnClick(CDownloadListCtrl::COL_NAME);
    EXPECT_EQ(Column(0), (QStringList{u"alpha.avi"_s, u"beta.iso"_s, u"zeta"_s, u"alpha"_s, u"gamma.mkv"_s}));

    // Speed starts descending, a second click ascends.
    list->OnColumnClick(CDownloadListCtrl::COL_SPEED);
    EXPECT_FALSE(list->IsSortAscending());
    list->OnColumnClick(CDownloadListCtrl::COL_SPEED);
    EXPECT_TRUE(list->IsSortAscending());

    // Size starts ascending, as every column outside 2 to 6; equal sizes fall to the name key, ascending.
    list->OnColumnClick(CDownloadListCtrl::COL_SIZE);
    EXPECT_TRUE(list->IsSortAscending());
    EXPECT_EQ(Column(0), (QStringList{u"alpha.avi"_s, u"beta.iso"_s, u"zeta"_s, u"alpha"_s, u"gamma.mkv"_s}));
    list->OnColumnClick(CDownloadListCtrl::COL_SIZE);
    // Descending sizes; the tie of beta and gamma keeps the name key's own direction, and the available source
    // stays first under its file either way.
    EXPECT_EQ(Column(0), (QStringList{u"beta.iso"_s, u"zeta"_s, u"alpha"_s, u"gamma.mkv"_s, u"alpha.avi"_s}));
    (void)a;
    (void)c;

    // The layout and sort survive a new list on the same settings.
    list->header()->resizeSection(CDownloadListCtrl::COL_SIZE, 123);
    list->StoreSettings();
    // Python's own ini parser reads the file, which checks the written format independently of the
    // code that wrote it. It prints the sort item and the second column width, here 1 and 123. The
    // utf-8-sig encoding tolerates a byte order mark, and interpolation is off so that percent
    // signs are taken literally.
    const QByteArray written = RunTool(
        u"python3"_s,
        {u"-c"_s, u"import configparser,sys\nc=configparser.ConfigParser(interpolation=None,strict=False)\n"
                  u"c.read(sys.argv[1],encoding='utf-8-sig')\ns=c['ListControlSetup']\n"
                  u"print(s['DownloadListCtrlTableSortItem'],s['DownloadListCtrlColumnWidths'].split(',')[1])"_s,
         CPreferenceStore::GetConfigFile()});
    EXPECT_EQ(written.trimmed(), QByteArray("1 123"));
    CDownloadListCtrl again;
    // The second list never saw the clicks or the resize, so whatever it reports after Setup was
    // read from the settings.
    again.Setup();
    EXPECT_EQ(again.GetSortItem(), CDownloadListCtrl::COL_SIZE);
    EXPECT_FALSE(again.IsSortAscending());
    EXPECT_EQ(again.GetColumnWidth(CDownloadListCtrl::COL_SIZE), 123);
}

TEST_F(DownloadListCtrlTest, AFileThatMovesOnARefreshTakesItsSourcesAlong)
{
    CPartFile& a = AddLink(LINK_A);
    CPartFile& b = AddLink(LINK_B);
    CPartFile& c = AddLink(LINK_C);
    // Each file gets two peers, all with the same name. Those of B use ports 11 and 12 and those
    // of A and C use 1 and 2, because the product with the comparison adds 10 only for B.
    for (CPartFile* file : {&a, &b, &c})
        for (uint16_t port : {1, 2})
            DownloadListView().AddSource(*file, Peer(*file, u"peer"_s, uint16_t(port + 10 * (file == &b))), false);
    for (CPartFile* file : {&a, &b, &c})
        list->ExpandOrCollapseFile(list->FindFileRow(*file), 1, false);
    // Filling bytes 0 to 999 completes 1000 bytes, which puts B ahead of A and C with nothing
    // completed.
    b.FillGap(0, 999);
    list->OnColumnClick(CDownloadListCtrl::COL_COMPLETED); // descending: b first
    ASSERT_EQ(list->FindFileRow(b), 0);

    // Only the file's own row is refreshed; its sources must not stay behind at its old place.
    a.FillGap(0, 99999);
    DownloadListView().RefreshRow(a);
    // The refresh is carried out by posted events, so they must be delivered before the rows are
    // read; otherwise the old order would still be seen.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(list->FindFileRow(a), 0);
    // Remembers the latest file row while walking down. Every source row must belong to that file,
    // and a source above the first file would be compared with null and fail.
    const CPartFile* under = nullptr;
    for (int row = 0; row < list->GetListModel()->GetRowCount(); ++row)
    {
        const CtrlItem_Struct* item = list->GetRowItem(row);
        if (item->type == CtrlItem_Struct::FILE_TYPE)
            under = item->File();
        else
            EXPECT_EQ(item->owner, under) << "row " << row;
    }
    EXPECT_EQ(list->CountShownFiles(), 3);

    // By name, a renamed file sorts by its new name, peers by theirs.
    list->OnColumnClick(CDownloadListCtrl::COL_NAME);
    if (!list->IsSortAscending())
        list->OnColumnClick(CDownloadListCtrl::COL_NAME);
    // The rename proves a move only if A starts at the top, so this is required before going on.
    ASSERT_EQ(list->FindFileRow(a), 0);
    a.SetFileName(u"omega.avi"_s);
    DownloadListView().RefreshRow(a);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // With all three files expanded there are nine rows. The last file is followed by its two
    // sources, so omega.avi must stand at row 9 - 3 = 6.
    EXPECT_EQ(list->GetRowItem(list->GetListModel()->GetRowCount() - 3)->File(), &a);
}

TEST_F(DownloadListCtrlTest, FileCommandsChangeThePartMetFiles)
{
    CPartFile& a = AddLink(LINK_A);
    CPartFile& b = AddLink(LINK_B);
    Select({&a, &b});

    list->OnCommand(10203); // Pause
    // The state is read from the stored part.met rather than from the object, which shows that the
    // command also saved it.
    EXPECT_EQ(PartMet(a).value(u"status"_s).toInt(), 1);
    EXPECT_EQ(PartMet(b).value(u"status"_s).toInt(), 1);
    list->OnCommand(10204); // Resume
    EXPECT_EQ(PartMet(a).value(u"status"_s).toInt(), 0);
    list->OnCommand(10303); // High
    EXPECT_EQ(PartMet(b).value(u"dl_priority"_s).toInt(), 2);
    list->OnCommand(10202); // Stop
    EXPECT_TRUE(a.IsStopped());

    // Ctrl+C gives the links of the selected files as the links that made them.
    feedback.copied.clear();
    list->OnCommand(CVrixListCtrl::MP_COPYSELECTED);
    // The links are joined by a carriage return and line feed, with no line break after the last
    // one.
    EXPECT_EQ(feedback.copied, LINK_A + u"\r\n"_s + LINK_B);

    // Enter on an incomplete download does nothing.
    list->OnCommand(CVrixListCtrl::MP_ENTER);
    EXPECT_EQ(queue->GetFileCount(), 2u);
}

TEST_F(DownloadListCtrlTest, RenameCleansTheTypedNameAndKeepsTheOldOneWhenNothingIsLeft)
{
    CPartFile& a = AddLink(LINK_A);
    Select({&a});
    const auto rename = [&](const QString& typed)
    {
        // OnCommand does not return until the dialog closes, so the answer is queued beforehand.
        // The zero timer fires in the dialog's own event loop, where the box is the active modal
        // widget. Queued after the command, it would never be reached.
        QTimer::singleShot(0,
                           [typed]
                           {
                               auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                               ASSERT_NE(box, nullptr);
                               auto* edit = box->findChild<QLineEdit*>();
                               edit->setText(typed);
                               box->accept();
                           });
        list->OnCommand(CVrixListCtrl::MPG_F2);
    };
    // These are a parent directory, a path leading out of the folder, and blanks only. After each
    // the file must still carry its old name, so the next round starts from the same state.
    for (const QString& refused : {u".."_s, u"../evil.avi"_s, u"   "_s})
    {
        rename(refused);
        EXPECT_EQ(a.GetFileName(), u"alpha.avi"_s) << refused.toStdString();
    }
    rename(u"new name.avi"_s);
    EXPECT_EQ(a.GetFileName(), u"new name.avi"_s);
    EXPECT_EQ(PartMet(a).value(u"name"_s).toString(), u"new name.avi"_s);
}

TEST_F(DownloadListCtrlTest, SourceLimitTakesOnlyANumberInItsRange)
{
    CPartFile& a = AddLink(LINK_A);
    Select({&a});
    const auto limit = [&](const QString& typed)
    {
        // Queued before the command for the same reason as in the rename test: the dialog runs
        // inside OnCommand.
        QTimer::singleShot(0,
                           [typed]
                           {
                               auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                               ASSERT_NE(box, nullptr);
                               box->findChild<QLineEdit*>()->setText(typed);
                               box->accept();
                           });
        list->OnCommand(10342);
    };
    for (const QString& refused : {u"abc"_s, u"-1"_s, u"70000"_s})
    {
        // Cleared for each input, so the count below shows exactly one message per refused value.
        feedback.messages.clear();
        limit(refused);
        EXPECT_EQ(a.GetPrivateMaxSources(), 0u) << refused.toStdString();
        EXPECT_EQ(feedback.messages.size(), 1) << refused.toStdString();
    }
    limit(u"25"_s);
    EXPECT_EQ(a.GetPrivateMaxSources(), 25u);
    EXPECT_EQ(PartMet(a).value(u"source_limit"_s).toInt(), 25);
}

TEST_F(DownloadListCtrlTest, TheCancelQuestionHintsAtEveryFileItDoesNotName)
{
    struct SCase
    {
        int files;
        int named;
        bool dots;
    };
    // The cases sit around the limit of nine names: 9 files give nine lines and no hint, 10 give
    // nine names plus the hint, and 11 still give ten lines.
    for (const SCase& test : {SCase{1, 1, false}, SCase{9, 9, false}, SCase{10, 9, true}, SCase{11, 9, true}})
    {
        std::vector<CPartFile*> files;
        // Numbering starts at 100 times the file count, giving 900 to 908 for nine files and 1000
        // to 1009 for ten. No case reuses a hash of a case before it, whose downloads were
        // cancelled.
        for (int n = 0; n < test.files; ++n)
            files.push_back(&AddLink(LinkWithName(100 * test.files + n)));
        Select(files);
        questions.clear();
        answer = false;
        list->OnCommand(10201);
        ASSERT_EQ(questions.size(), 1);
        // The question's own line ends in a line feed; a name follows on each line, then the hint.
        QStringList lines = questions[0].split(u'\n');
        // Dropping the question's own line and the empty ones leaves just the names and the hint,
        // so the size can be compared directly.
        lines.removeFirst();
        lines.removeAll(QString());
        EXPECT_EQ(lines.size(), test.named + (test.dots ? 1 : 0)) << test.files;
        EXPECT_EQ(lines.constLast() == u"..."_s, test.dots) << test.files;
        EXPECT_EQ(lines.constFirst(), u"file%1.bin"_s.arg(100 * test.files)) << test.files;
        EXPECT_EQ(queue->GetFileCount(), files.size()) << "No keeps them";

        // The selection survived the refusal, so the same command can be repeated without
        // selecting again.
        answer = true;
        list->OnCommand(10201);
        EXPECT_EQ(queue->GetFileCount(), 0u);
        EXPECT_EQ(list->GetListModel()->GetRowCount(), 0);
        for (CPartFile* file : files)
            (void)file;
    }
}

TEST_F(DownloadListCtrlTest, AMenuCommandActsOnlyOnWhatIsLeftWhenTheWebCancelledADownloadMeanwhile)
{
    CPartFile& a = AddLink(LINK_A);
    CPartFile& b = AddLink(LINK_B);
    Select({&a, &b});
    // The caller owns the menu and deletes it once tracking has ended.
    CTitleMenu* menu = list->BuildFileMenu();
    // While the menu runs, another path (the web interface) cancels one of the selected downloads.
    QTimer::singleShot(0,
                       [&]
                       {
                           // The download goes away while it is still part of the selection the
                           // menu was built for. The command that follows must work from the files
                           // that are left, not from that earlier selection.
                           b.DeleteDownload();
                           QMenu* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                           ASSERT_NE(shown, nullptr);
                           QAction* pause = static_cast<CTitleMenu*>(shown)->FindCommand(10203);
                           ASSERT_NE(pause, nullptr);
                           // Making the entry active and pressing Return chooses it as a user
                           // would, which ends the tracking below and makes it return 10203.
                           shown->setActiveAction(pause);
                           QTest::keyClick(shown, Qt::Key_Return);
                       });
    const int command = menu->TrackPopupMenu(QPoint(50, 50));
    delete menu;
    EXPECT_EQ(command, 10203);
    list->OnCommand(command);
    EXPECT_EQ(queue->GetFileCount(), 1u);
    EXPECT_TRUE(a.IsPaused());
}

// The file's own preview-first entry is there only with the extended controls and while the setting does not ask
// it of every file; it is enabled for one video that cannot be previewed yet, shows the file's flag and toggles it
// in part.met.
TEST_F(DownloadListCtrlTest, ThePreviewFirstEntryFollowsTheSettingsAndTogglesTheFilesFlag)
{
    constexpr int PREVIEW_FIRST = 10220;
    CPartFile& video = AddLink(LINK_A);
    CPartFile& text = AddLink(u"ed2k://|file|notes.txt|500000|0F0E0D0C0B0A09080706050403020100|/"_s);
    // Both conditions are needed for the entry to be enabled: the file is of a kind that has
    // previews, but nothing is downloaded yet, so no preview is possible.
    ASSERT_TRUE(video.IsPreviewableKind());
    ASSERT_FALSE(video.CanPreview());
    struct SEntry
    {
        bool present = false;
        bool enabled = false;
        bool checked = false;
    };
    // Builds a fresh menu on each call, so the answer reflects the current settings, selection and
    // flag. A missing entry reads as absent, disabled and unchecked.
    const auto entry = [&]
    {
        std::unique_ptr<CTitleMenu> menu(list->BuildFileMenu());
        const QAction* action = menu->FindCommand(PREVIEW_FIRST);
        return action ? SEntry{true, action->isEnabled(), action->isChecked()} : SEntry{};
    };
    struct Case
    {
        bool extControls;
        bool previewPrio;
        bool present;
    };
    Select({&video});
    // The order matters: the last case leaves the extended controls on and the general setting
    // off, and the checks after the loop rely on the entry being present.
    for (const Case& c : {Case{false, false, false}, Case{true, true, false}, Case{true, false, true}})
    {
        thePrefs.SetValue(EPref::ShowExtControls, c.extControls ? 1 : 0);
        thePrefs.SetValue(EPref::PreviewPrio, c.previewPrio ? 1 : 0);
        EXPECT_EQ(entry().present, c.present) << c.extControls << c.previewPrio;
    }
    EXPECT_TRUE(entry().enabled);
    EXPECT_FALSE(entry().checked);

    list->OnCommand(PREVIEW_FIRST);
    EXPECT_TRUE(video.GetPreviewPrio());
    EXPECT_EQ(PartMet(video).value(u"preview_first"_s).toInt(), 1);
    EXPECT_TRUE(entry().checked);
    list->OnCommand(PREVIEW_FIRST);
    EXPECT_FALSE(video.GetPreviewPrio());
    // Switching the flag off removes the key from part.met instead of storing a zero.
    EXPECT_FALSE(PartMet(video).contains(u"preview_first"_s));

    // Not for a file that has no preview, nor for more than one file.
    Select({&text});
    EXPECT_FALSE(entry().enabled);
    Select({&video, &text});
    EXPECT_FALSE(entry().enabled);
    EXPECT_FALSE(entry().checked);
}

TEST_F(DownloadListCtrlTest, TheWebPageAndTheStatusFileReadTheListsRows)
{
    CPartFile& a = AddLink(LINK_A);
    AddLink(LINK_B);
    std::vector<CPartFile*> shown;
    list->CollectAllFiles(shown);
    std::vector<CPartFile*> web;
    DownloadListView().GetAllFiles(web);
    // The two collections need not come in the same order, so both are sorted by address and
    // compared as sets.
    std::sort(shown.begin(), shown.end());
    std::sort(web.begin(), web.end());
    EXPECT_EQ(shown, web);
    // Deleting the download must take it out of both views at once: the collected files and the
    // model's rows, with no event processing in between.
    a.DeleteDownload();
    web.clear();
    DownloadListView().GetAllFiles(web);
    EXPECT_EQ(web.size(), 1u);
    EXPECT_EQ(list->GetListModel()->GetRowCount(), 1);
}
} // namespace
