/*
 * Checks the tabbed detail sheets for downloads and clients, from single formatting functions up
 * to whole sheets opened from the download list. The fixture supplies a real list control and
 * feeds sources with names and comments through the same byte layouts peers send. Most tests build
 * a sheet on the stack, call OnInitDialog, look up a page by its type and read its texts. Others
 * step to the next file, apply a changed name or take the file or client away beneath the open
 * sheet. The last test connects to a scripted server to see which kind of ID permits adding
 * oneself to a link.
 */
#include "gui/details/ClientDetailDialog.h"
#include "gui/details/CommentDialogLst.h"
#include "gui/details/CommentListCtrl.h"
#include "gui/details/ED2kLinkDlg.h"
#include "gui/details/FileDetailDialog.h"
#include "gui/details/FileDetailDialogInfo.h"
#include "gui/details/FileDetailDialogName.h"
#include "gui/details/MetaDataDlg.h"
#include "gui/details/TagDisplayNames.h"

#include "../transfer/TransferFixture.h"
#include "core/io/SafeMemFile.h"
#include "core/io/Tag.h"
#include "core/text/Formatting.h"
#include "core/text/UrlCoding.h"
#include "gui/controls/VrixListCtrl.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ScriptedServer.h"
#include "servers/connection/ServerConnect.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace
{
// Sizes in these tests are multiples of this, which fixes how many part hashes a file has.
constexpr uint64_t PART_SIZE = 9728000;

// Lowest byte first, whatever the byte order of the machine: 258 becomes 02 01 00 00.
QByteArray LE32(uint32_t value)
{
    QByteArray bytes;
    for (int i = 0; i < 4; ++i)
        bytes += char((value >> (8 * i)) & 0xFF);
    return bytes;
}

// Runs the checks where the download list opens its sheet: while it walks file rows.
class CSheetOpener final : public IDownloadListNeighbours
{
public:
    // Passes the call straight on. An empty function would throw, so run has to be set before the
    // list can open anything.
    void OpenFileDetails(const std::vector<CPartFile*>& files, int firstPage) override { run(files, firstPage); }
    std::function<void(const std::vector<CPartFile*>&, int)> run;
};

// Adds a download list, hooked up as the window of the base fixture's rows, and helpers that play
// the part of peers. A test can build a sheet directly or have the list open it, which matters
// when the sheet is to walk along the rows.
class DetailSheetsTest : public TransferTest
{
protected:
    // The download list opens its sheet on the row; the checks run while the sheet would be shown.
    void OpenFromList(CPartFile& file, int page, const std::function<void(CFileDetailDialog&)>& checks)
    {
        CSheetOpener opener;
        // Tells whether the list really called back. Without it a list that opens nothing would
        // skip all the checks and the test would still pass.
        bool ran = false;
        opener.run = [&](const std::vector<CPartFile*>& files, int firstPage)
        {
            // Built inside the callback, so the sheet lives just as long as the list's own call
            // and is gone before the opener is unhooked.
            CFileDetailDialog sheet(files, firstPage, list.get());
            sheet.OnInitDialog();
            checks(sheet);
            ran = true;
        };
        list->SetNeighbours(&opener);
        // The row is selected before the details are asked for, so that the list opens the sheet
        // on this file.
        list->SelectSingleRow(list->FindFileRow(file));
        list->OpenFileDetails(page);
        // The opener is a local of this helper; the list must not keep its address after the
        // return.
        list->SetNeighbours(&noNeighbours);
        EXPECT_TRUE(ran);
    }

    void SetUp() override
    {
        TransferTest::SetUp();
        list = std::make_unique<CDownloadListCtrl>();
        list->resize(900, 300);
        list->Setup();
        // From here on the base fixture's rows refer to the list, which is why TearDown has to
        // unhook it.
        rows->SetWindow(list.get());
    }
    void TearDown() override
    {
        // Unhooked before the list is destroyed, so that the rows are not left with the address of
        // a dead window.
        rows->SetWindow(nullptr);
        list.reset();
        TransferTest::TearDown();
    }

    // A source of the file that told us its name for it, as the name answer of the wire carries it.
    CUpDownClient& NamedSource(CPartFile& file, const QString& fileName, uint16_t port)
    {
        CUpDownClient& source = Peer(file, u"user%1"_s.arg(port), port);
        const QByteArray name = fileName.toUtf8();
        QByteArray nameAnswer;
        // Two length bytes, low one first, then the name in UTF-8. The length counts bytes, not
        // characters: "a.avi" is sent as 05 00 and five letters.
        nameAnswer += char(name.size() & 0xFF);
        nameAnswer += char(name.size() >> 8);
        nameAnswer += name;
        CSafeMemFile data(reinterpret_cast<const unsigned char*>(nameAnswer.constData()), size_t(nameAnswer.size()));
        source.ProcessFileInfo(data, &file);
        // Entered by hand, because the name page counts what stands in the file's source list.
        file.GetSourceList().push_back(&source);
        return source;
    }
    // The comment packet a peer sends: rating, then the comment as a long string.
    static void SendComment(CUpDownClient& source, uint8_t rating, const QString& comment)
    {
        const QByteArray text = comment.toUtf8();
        // One byte of rating, four of length, then the text: rating 4 with the eight letters of
        // "<b>y</b>" makes 13 bytes. An empty comment still sends its length, five bytes in all.
        const QByteArray packet = QByteArray(1, char(rating)) + LE32(uint32_t(text.size())) + text;
        source.ProcessFileCommentPacket(reinterpret_cast<const uint8_t*>(packet.constData()), uint32_t(packet.size()));
    }
    // The titles from left to right, so that comparing the whole list checks the order of the tabs
    // as well.
    static QStringList TabTitles(const CDetailSheet& sheet)
    {
        QStringList titles;
        for (int i = 0; i < sheet.GetPages()->count(); ++i)
            titles << sheet.GetPages()->tabText(i);
        return titles;
    }
    // Searches the pages the sheet shows at the moment and gives null when none is of the wanted
    // type. What it returns belongs to the sheet and must not be used after it.
    template <typename Page> static Page* FindPage(const CDetailSheet& sheet)
    {
        for (CDetailPage* page : sheet.GetShownPages())
            if (auto* wanted = dynamic_cast<Page*>(page))
                return wanted;
        return nullptr;
    }
    // The text as the view would display it, read from the model, so the list need not be visible.
    static QString Cell(const CVrixListCtrl& control, int row, int column)
    {
        const CVrixListModel& model = *control.GetListModel();
        return model.data(model.index(row, column), Qt::DisplayRole).toString();
    }

    std::unique_ptr<CDownloadListCtrl> list;
    // Takes the opener's place once a sheet has been opened from the list. It is a member so that
    // it is still there when TearDown drops the list.
    IDownloadListNeighbours noNeighbours;
};

// Start page 0 asks for the remembered page, any other number for that page. Three sheets run one
// after the other: the first sets the memory, the second must leave it as it is, the third must
// follow it.
TEST_F(DetailSheetsTest, TwoDownloadsShowTheSharedPagesAndTheSheetRemembersWhereItWasClosed)
{
    CPartFile& a = Add(u"alpha.avi"_s, 3 * PART_SIZE);
    CPartFile& b = Add(u"beta.avi"_s, 2 * PART_SIZE);
    // Set before the sheets are built, as the tab titles below are those with this preference on.
    CPreferenceStore::SetValue(EPref::ShowExtControls, 1);
    {
        CFileDetailDialog sheet({&a, &b}, 0, list.get());
        sheet.OnInitDialog();
        EXPECT_EQ(TabTitles(sheet), QStringList({u"General"_s, u"Comments"_s, u"Content"_s, u"eD2K Links"_s}));
        EXPECT_EQ(sheet.windowTitle(), u"Details"_s);
        // Closing on the links page is what puts it into the memory checked after the scope.
        sheet.SetActivePage(FindPage<CED2kLinkDlg>(sheet));
        sheet.done(QDialog::Rejected);
    }
    EXPECT_EQ(CFileDetailDialog::GetLastPageOnClose(), CFileDetailDialog::IDD_ED2KLINK);
    {
        // One file: the name and meta data pages join; opened on the comments it leaves the remembered page alone.
        CFileDetailDialog sheet({&a}, CFileDetailDialog::IDD_COMMENTLST, list.get());
        sheet.OnInitDialog();
        EXPECT_EQ(TabTitles(sheet), QStringList({u"General"_s, u"Name"_s, u"Comments"_s, u"Content"_s,
                                                 u"Meta Data"_s, u"eD2K Links"_s}));
        EXPECT_EQ(sheet.windowTitle(), u"Details: alpha.avi"_s);
        EXPECT_EQ(sheet.GetActivePage()->GetTemplateId(), CFileDetailDialog::IDD_COMMENTLST);
        // Closes on another page than it opened with. The memory must still name the links page,
        // since this sheet was asked for a particular page.
        sheet.SetActivePage(FindPage<CFileDetailDialogInfo>(sheet));
        sheet.done(QDialog::Rejected);
    }
    EXPECT_EQ(CFileDetailDialog::GetLastPageOnClose(), CFileDetailDialog::IDD_ED2KLINK);
    CFileDetailDialog sheet({&b}, 0, list.get());
    sheet.OnInitDialog();
    EXPECT_EQ(sheet.GetActivePage()->GetTemplateId(), CFileDetailDialog::IDD_ED2KLINK);
    // A start page the sheet does not hold falls back to the first.
    CFileDetailDialog twoFiles({&a, &b}, CFileDetailDialog::IDD_FILEDETAILS_NAME, list.get());
    // Asked without OnInitDialog: the fallback is already settled by the constructor. The name
    // page exists for a single file and so is not among the tabs of two.
    EXPECT_EQ(twoFiles.GetActivePage()->GetTemplateId(), CFileDetailDialog::IDD_FILEDETAILS_INFO);
}

TEST_F(DetailSheetsTest, NextFollowsTheListAndPrevOnTheFirstRowBeepsOnce)
{
    CPartFile& a = Add(u"alpha.avi"_s, 3 * PART_SIZE);
    Add(u"beta.avi"_s, 2 * PART_SIZE);
    OpenFromList(a, 0,
                 [&](CFileDetailDialog& sheet)
                 {
                     EXPECT_EQ(sheet.windowTitle(), u"Details: alpha.avi"_s);
                     // The beeps are counted from here, so any that came before do not matter.
                     const int before = feedback.beeps;
                     // There is no row above the first: one beep, and the sheet stays with its
                     // file.
                     sheet.Walk(CListViewWalkerPropertySheet::IDC_PREV);
                     EXPECT_EQ(feedback.beeps, before + 1);
                     EXPECT_EQ(sheet.windowTitle(), u"Details: alpha.avi"_s);
                     sheet.Walk(CListViewWalkerPropertySheet::IDC_NEXT);
                     EXPECT_EQ(sheet.windowTitle(), u"Details: beta.avi"_s);
                     // Still one more than at the start: the step that succeeded made no sound.
                     EXPECT_EQ(feedback.beeps, before + 1);
                 });
}

TEST_F(DetailSheetsTest, GeneralPageSumsSeveralFilesAndShowsDashesForTheOneFileFields)
{
    // Only the first has its part hashes: its file hash is the MD4 of them.
    std::vector<FileHash> hashes(3);
    QByteArray joined;
    for (size_t i = 0; i < hashes.size(); ++i)
    {
        // Each hash repeats one byte 16 times, 0x10, 0x11 and 0x12, so the three differ; joined
        // they make 48 bytes.
        hashes[i].fill(uint8_t(0x10 + i));
        joined += QByteArray(reinterpret_cast<const char*>(hashes[i].data()), 16);
    }
    // 1000 bytes short of three full parts, so the file has three parts and takes three hashes, as
    // the count asserted below confirms.
    CPartFile& a = Add(u"alpha.avi"_s, 3 * PART_SIZE - 1000, joined);
    CPartFile& b = Add(u"beta.avi"_s, 2 * PART_SIZE);
    ASSERT_EQ(a.GetPartHashCount(), 3);
    ASSERT_TRUE(a.SetPartHashes(hashes));
    CFileDetailDialog sheet({&a, &b}, 0, list.get());
    sheet.OnInitDialog();
    auto* page = FindPage<CFileDetailDialogInfo>(sheet);
    ASSERT_NE(page, nullptr);
    // Start page 0 opens on the remembered page, whichever that is, so the General page is made
    // active explicitly.
    sheet.SetActivePage(page);
    // These fields describe one file and have no meaningful sum, so two files must give a dash in
    // each.
    for (int id : {2335, 2337, 2339, 2341, 2343, 2344, 2389, 2357, 2359, 2355, 2358})
        EXPECT_EQ(page->GetValueText(id), u"-"_s) << id;
    // The sum of both sizes: 29183000 and 19456000 bytes make 48639000, shown with grouped digits.
    EXPECT_TRUE(page->GetValueText(2340).contains(FormatUInt64Grouped(5 * PART_SIZE - 1000)))
        << page->GetValueText(2340).toStdString();
    // Unlike the fields above, this one stays empty instead of showing a dash.
    EXPECT_EQ(page->GetValueText(2779), QString());
    // Nothing transferred yet: the percentages are 0, not a division by zero.
    EXPECT_TRUE(page->GetValueText(2786).endsWith(u"(0.0%)"_s)) << page->GetValueText(2786).toStdString();
    EXPECT_TRUE(page->GetValueText(2787).endsWith(u"(0.0%)"_s)) << page->GetValueText(2787).toStdString();
    sheet.resize(560, 600);
    KeepControlScreenshot(sheet, u"FileDetailGeneralTwoFiles"_s);
}

TEST_F(DetailSheetsTest, GeneralPageMarksAnArchiveNamedAsVideoInRed)
{
    // The bytes of a ZIP archive on disk under a video's name.
    QByteArray zip("PK\x03\x04", 4);
    // With the four bytes of the signature the content comes to 4004 bytes, and the download is
    // created with just that size.
    zip += QByteArray(4000, 'z');
    CPartFile& file = Add(u"movie.avi"_s, uint64_t(zip.size()));
    {
        QFile data(file.GetFilePath());
        ASSERT_TRUE(data.open(QIODevice::ReadWrite));
        ASSERT_EQ(data.write(zip), zip.size());
    }
    // Writing to the disk does not tell the download that it has the data. This fills its gap from
    // the first to the last byte, 0 to 4003, both included.
    file.FillGap(0, uint64_t(zip.size()) - 1);
    // Starts out false so that the call has to set it; the test of unrecognised content starts
    // with true to see it cleared.
    bool invalid = false;
    const QString line = CFileDetailDialogInfo::FileTypeLine(file, invalid);
    EXPECT_EQ(line, u"ZIP  (Verified) - Invalid file extension: AVI"_s);
    EXPECT_TRUE(invalid);
    // Goes by the content, as the name ends in avi.
    EXPECT_TRUE(CFileDetailDialog::IsSingleArchiveFile({static_cast<CAbstractFile*>(&file)}));

    CFileDetailDialog sheet({&file}, 0, list.get());
    sheet.OnInitDialog();
    sheet.resize(560, 600);
    sheet.show();
    auto* page = FindPage<CFileDetailDialogInfo>(sheet);
    sheet.SetActivePage(page);
    ASSERT_TRUE(page->IsInvalidExtension());
    // The archive stands in the content tab.
    EXPECT_GE(sheet.IndexOfPage(sheet.GetArchivePage()), 0);
    EXPECT_LT(sheet.IndexOfPage(sheet.GetMediaPage()), 0);
    QWidget* type = page->GetValueWidget(2389);
    const QImage shot = type->grab().toImage();
    // Looks for a single clearly red pixel. The edges of letters are blended with the background,
    // so the limits are loose and one hit ends the search.
    bool red = false;
    for (int y = 0; y < shot.height() && !red; ++y)
        for (int x = 0; x < shot.width() && !red; ++x)
        {
            const QColor pixel = shot.pixelColor(x, y);
            red = pixel.red() > 200 && pixel.green() < 80 && pixel.blue() < 80;
        }
    EXPECT_TRUE(red);
    KeepControlScreenshot(sheet, u"FileDetailGeneralOneFile"_s);

    // Next to a video puts the media page where the archive page was, active when it was.
    Add(u"video.avi"_s, 2 * PART_SIZE);
    OpenFromList(file, 0,
                 [&](CFileDetailDialog& walking)
                 {
                     // Noted before the step, since the media page must take over exactly this
                     // place. Afterwards the archive page has a negative index, which means it is
                     // no longer in the sheet.
                     const int archiveIndex = walking.IndexOfPage(walking.GetArchivePage());
                     ASSERT_GE(archiveIndex, 0);
                     walking.SetActivePage(walking.GetArchivePage());
                     walking.Walk(CListViewWalkerPropertySheet::IDC_NEXT);
                     EXPECT_EQ(walking.windowTitle(), u"Details: video.avi"_s);
                     EXPECT_EQ(walking.IndexOfPage(walking.GetMediaPage()), archiveIndex);
                     EXPECT_LT(walking.IndexOfPage(walking.GetArchivePage()), 0);
                     EXPECT_EQ(walking.GetActivePage(), walking.GetMediaPage());
                 });
}

TEST_F(DetailSheetsTest, FileTypeLineOfUnrecognisedContent)
{
    // An extension that nothing in the content confirms is shown in capitals as unverified; a name
    // without one leaves nothing to show. Neither case counts as an invalid extension.
    struct
    {
        QString name;
        QString line;
    } const cases[] = {
        {u"notes.xyz"_s, u"XYZ  (Unverified)"_s},
        {u"README"_s, u"Unknown"_s},
    };
    for (const auto& c : cases)
    {
        CPartFile& file = Add(c.name, 2 * PART_SIZE);
        bool invalid = true;
        EXPECT_EQ(CFileDetailDialogInfo::FileTypeLine(file, invalid), c.line);
        EXPECT_FALSE(invalid);
    }
}

TEST_F(DetailSheetsTest, NamePageCountsTheSourcesNamesAndRenamesOnlyWhenShown)
{
    CPartFile& file = Add(u"original.avi"_s, 3 * PART_SIZE);
    Add(u"other.avi"_s, 2 * PART_SIZE);
    for (uint16_t port : {4001, 4002, 4003})
        NamedSource(file, u"a.avi"_s, port);
    CUpDownClient& lone = NamedSource(file, u"b.avi"_s, 4004);
    list->SelectSingleRow(list->FindFileRow(file));

    CFileDetailDialog sheet({&file}, CFileDetailDialog::IDD_FILEDETAILS_NAME, list.get());
    sheet.OnInitDialog();
    auto* page = FindPage<CFileDetailDialogName>(sheet);
    ASSERT_NE(page, nullptr);
    // Four sources but two different names: sources that agree share a row, and its count tells
    // how many they are.
    ASSERT_EQ(page->GetRowCount(), 2);
    // Collected in a map, so the check does not depend on the order of the rows.
    std::map<QString, int> counts;
    for (int row = 0; row < 2; ++row)
        counts[page->GetRowItem(row)->name] = page->GetRowItem(row)->count;
    EXPECT_EQ(counts, (std::map<QString, int>{{u"a.avi"_s, 3}, {u"b.avi"_s, 1}}));
    EXPECT_EQ(page->GetNameEdit()->text(), u"original.avi"_s);
    // The page's own reload of the name does not count as a change.
    EXPECT_FALSE(page->IsModified());
    sheet.resize(640, 500);
    KeepControlScreenshot(sheet, u"FileDetailName"_s);

    // The source of b.avi goes: its row goes at the next refresh.
    file.GetSourceList().remove(&lone);
    // Calls the refresh directly instead of waiting for it to come round.
    page->FillFromSelection();
    ASSERT_EQ(page->GetRowCount(), 1);
    EXPECT_EQ(page->GetRowItem(0)->name, u"a.avi"_s);

    // Take over, then Apply: the download and its part.met carry the new name.
    page->GetList()->SelectSingleRow(0);
    // Copies the selected name into the edit and no further. The page is then modified and Apply
    // enabled, but the file keeps its old name until the click.
    page->TakeOver();
    EXPECT_EQ(page->GetNameEdit()->text(), u"a.avi"_s);
    EXPECT_TRUE(page->IsModified());
    EXPECT_TRUE(sheet.GetButtons()->button(QDialogButtonBox::Apply)->isEnabled());
    sheet.GetButtons()->button(QDialogButtonBox::Apply)->click();
    EXPECT_EQ(file.GetFileName(), u"a.avi"_s);
    // Read back from the stored file, so the rename must have been saved and not just made in
    // memory.
    EXPECT_EQ(PartMet(file).value(u"name"_s).toString(), u"a.avi"_s);

    // After a step the page's edit still holds the old file's name: Apply before the page shows again does nothing.
    OpenFromList(file, CFileDetailDialog::IDD_FILEDETAILS_NAME,
                 [&](CFileDetailDialog& walking)
                 {
                     auto* name = FindPage<CFileDetailDialogName>(walking);
                     // Moves away from the name page, so that the step to the next file happens
                     // while that page is hidden and its edit is not reloaded.
                     walking.SetActivePage(FindPage<CFileDetailDialogInfo>(walking));
                     walking.Walk(CListViewWalkerPropertySheet::IDC_NEXT);
                     ASSERT_EQ(walking.GetObjects().size(), 1u);
                     // Makes sure the sheet has really moved on. The file is cast in the same two
                     // steps as the entries of the object list, so that the addresses can be
                     // compared.
                     EXPECT_NE(walking.GetObjects().front(), static_cast<void*>(static_cast<CAbstractFile*>(&file)));
                     name->GetNameEdit()->setText(u"typed.avi"_s);
                     // Succeeds although nothing is renamed: a hidden page with stale text is
                     // passed over, not reported as a failure.
                     EXPECT_TRUE(walking.ApplyPages());
                 });
    // Goes through the whole queue, because the typed name must reach neither the file that was
    // left nor the one now shown.
    for (size_t i = 0; i < queue->GetFileCount(); ++i)
        EXPECT_NE(At(i).GetFileName(), u"typed.avi"_s);
}

TEST_F(DetailSheetsTest, NamePageRefusesNamesThatLeaveTheFolderOrComeOutBlank)
{
    // Two names with a slash, one of blanks, the parent folder itself and one with a question
    // mark; each must leave the file as it was.
    const QString refused[] = {u"../x.avi"_s, u"sub/x.avi"_s, u"   "_s, u".."_s, u"what?.avi"_s};
    for (const QString& typed : refused)
    {
        CPartFile& file = Add(u"keep.avi"_s, 2 * PART_SIZE);
        CFileDetailDialog sheet({&file}, CFileDetailDialog::IDD_FILEDETAILS_NAME, list.get());
        sheet.OnInitDialog();
        auto* page = FindPage<CFileDetailDialogName>(sheet);
        page->GetNameEdit()->setText(typed);
        // A refused name does not make the sheet's Apply fail. It is simply not taken, so the file
        // name is what has to be checked.
        EXPECT_TRUE(sheet.ApplyPages());
        EXPECT_EQ(file.GetFileName(), u"keep.avi"_s) << typed.toStdString();
    }
}

TEST_F(DetailSheetsTest, CommentsPageListsWhatSourcesSaidAndCopiesTheComments)
{
    CPartFile& file = Add(u"film.avi"_s, 3 * PART_SIZE);
    SendComment(NamedSource(file, u"film.avi"_s, 4001), 4, u"<b>y</b>"_s);
    SendComment(NamedSource(file, u"film.avi"_s, 4002), 2, QString());
    // This source has sent no comment and gets no row, so four sources make three rows. The one
    // that rated without a text does get its row.
    NamedSource(file, u"film.avi"_s, 4003);
    // A rating past the six icons shows as not rated.
    SendComment(NamedSource(file, u"film.avi"_s, 4004), 9, u"odd"_s);

    CFileDetailDialog sheet({&file}, CFileDetailDialog::IDD_COMMENTLST, list.get());
    sheet.OnInitDialog();
    auto* page = FindPage<CCommentDialogLst>(sheet);
    ASSERT_NE(page, nullptr);
    CCommentListCtrl& comments = *page->GetList();
    ASSERT_EQ(comments.GetItemCount(), 3);
    // Keyed by the comment, so the order of the rows does not matter. The entry with the empty key
    // is the rating sent without a text.
    std::map<QString, QString> ratingOf;
    for (int row = 0; row < 3; ++row)
        ratingOf[Cell(comments, row, 1)] = Cell(comments, row, 0);
    EXPECT_EQ(ratingOf, (std::map<QString, QString>{{u"<b>y</b>"_s, u"Good"_s}, {QString(), u"Poor"_s},
                                                    {u"odd"_s, u"Not rated"_s}}));
    EXPECT_EQ(Cell(comments, 0, 4), u"eD2K"_s);
    // The timer adds nothing twice.
    page->FillFromSelection(false);
    EXPECT_EQ(comments.GetItemCount(), 3);
    // Without Kademlia there is nothing to search.
    EXPECT_FALSE(page->GetSearchButton()->isEnabled());

    comments.selectAll();
    // Three rows are selected but two lines come out, as the row without a text adds none. The
    // lines are joined with no break after the last.
    EXPECT_EQ(comments.GetSelectedCommentsText().split(u"\r\n"_s).size(), 2);
    comments.SendCommand(CVrixListCtrl::MP_COPYSELECTED);
    EXPECT_EQ(feedback.copied.split(u"\r\n"_s).size(), 2);
    sheet.resize(620, 400);
    sheet.show();
    // Lets the layout settle first, as the column widths are measured against the visible view.
    QApplication::processEvents();
    ExpectColumnsFitTheView(comments);
    KeepControlScreenshot(sheet, u"FileDetailComments"_s);
}

TEST_F(DetailSheetsTest, CommentFilterIsStoredLowerCaseWithSingleSeparators)
{
    // The text is cut at the bars, the pieces are trimmed and put in lower case, and empty pieces
    // are dropped, so the double bar leaves no gap. Bars alone leave an empty filter.
    EXPECT_EQ(CCommentDialogLst::NormaliseCommentFilter(u"  Spam || FAKE  |x "_s), u"spam|fake|x"_s);
    EXPECT_EQ(CCommentDialogLst::NormaliseCommentFilter(u"|||"_s), QString());
}

TEST_F(DetailSheetsTest, MetaDataListsTheHashAndEveryTag)
{
    // A length is shown as time: 3725 seconds are one hour, two minutes and five seconds, while 59
    // has no hour and reads 0:59. The server's address stays a plain number, an ID without a name
    // shows its hex value, and a tag's own name loses its trailing colon.
    struct
    {
        CTag tag;
        QString name;
        QString type;
        QString value;
    } const cases[] = {
        {CTag::CTagIntById(0xD3, 3725), u"Length"_s, u"Int32"_s, u"1:02:05"_s},
        {CTag::CTagIntById(0xD3, 59), u"Length"_s, u"Int32"_s, u"0:59"_s},
        {CTag::CTagIntById(0xFB, 16909060), u"Server IP"_s, u"Int32"_s, u"16909060"_s},
        {CTag::CTagIntById(0x42, 7), u"Tag0x42"_s, u"Int32"_s, u"7"_s},
        {CTag::CTagStringByName("Artist:", u"<b>y</b>"_s), u"Artist"_s, u"String"_s, u"<b>y</b>"_s},
        {CTag::CTagIntById(0xF7, 4), u"Rating"_s, u"Int32"_s, u"Good"_s},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(GetTagDisplayName(c.tag), c.name);
        EXPECT_EQ(GetTagTypeName(c.tag.GetType()), c.type);
        EXPECT_EQ(GetTagValueText(c.tag), c.value);
    }
    // A type without a name is still shown, with its number in hex.
    EXPECT_EQ(GetTagTypeName(0x42), u"<Unknown type 0x42>"_s);

    CPartFile& file = Add(u"song.mp3"_s, 2 * PART_SIZE);
    CPreferenceStore::SetValue(EPref::ShowExtControls, 1);
    CFileDetailDialog sheet({&file}, CFileDetailDialog::IDD_META_DATA, list.get());
    sheet.OnInitDialog();
    auto* page = FindPage<CMetaDataDlg>(sheet);
    ASSERT_NE(page, nullptr);
    // A download's tags: its name and size at least; the hash comes first and is not counted.
    const size_t tags = file.GetTags().size();
    ASSERT_EQ(page->GetRows().size(), tags + 1);
    EXPECT_EQ(page->GetRows()[0].name, u"Hash"_s);
    EXPECT_EQ(page->GetCountText(), u"Meta tag count: %1"_s.arg(tags));

    CVrixListCtrl& rowsList = *page->GetList();
    rowsList.SelectSingleRow(0);
    EXPECT_EQ(page->GetSelectedValuesText(), HashToHexString(file.GetFileHash().data()));
    rowsList.selectAll();
    const QString all = page->GetSelectedValuesText();
    EXPECT_TRUE(all.endsWith(u"\r\n"_s));
    // Every value ends in a line break, the last included, so the breaks equal the rows: one for
    // each tag and one for the hash.
    EXPECT_EQ(all.count(u"\r\n"_s), int(tags + 1));
}

TEST_F(DetailSheetsTest, LinksOfTwoFilesAsAnchorsOneEmptyLineApart)
{
    // The ampersand is there on purpose: it has to be escaped once the link becomes HTML.
    CPartFile& a = Add(u"R&D.avi"_s, 2 * PART_SIZE);
    CPartFile& b = Add(u"b.avi"_s, 2 * PART_SIZE);
    CFileDetailDialog sheet({&a, &b}, CFileDetailDialog::IDD_ED2KLINK, list.get());
    sheet.OnInitDialog();
    auto* page = FindPage<CED2kLinkDlg>(sheet);
    ASSERT_NE(page, nullptr);
    // The page adds a slash to the plain link, so the expected text needs it too.
    EXPECT_EQ(page->GetLinkText().split(u"\n"_s).first(),
              MakeEd2kFileLink(a.GetFileName(), a.GetFileSize(), a.GetFileHash().data()) + u"/"_s);
    // Offline: no own source; no hash set and no AICH hash to add.
    EXPECT_FALSE(page->GetOwnSourceBox()->isEnabled());
    EXPECT_FALSE(page->GetHashsetBox()->isEnabled());
    EXPECT_FALSE(page->GetAICHBox()->isChecked());
    page->GetHTMLBox()->click();
    // Single line breaks separate plain links and an empty line separates anchors, hence the
    // different split.
    const QStringList anchors = page->GetLinkText().split(u"\n\n"_s);
    ASSERT_EQ(anchors.size(), 2);
    EXPECT_TRUE(anchors[0].startsWith(u"<a href=\""_s));
    EXPECT_TRUE(anchors[0].endsWith(u">R&amp;D.avi</a>"_s)) << anchors[0].toStdString();
    // Covers the whole anchor, so the bare ampersand may appear neither in the visible text nor in
    // the href.
    EXPECT_FALSE(anchors[0].contains(u"R&D"_s));
    sheet.resize(560, 460);
    KeepControlScreenshot(sheet, u"FileDetailLinks"_s);
}

TEST_F(DetailSheetsTest, CancellingTheDownloadBeneathAnOpenSheetBlanksItsPages)
{
    CPartFile& file = Add(u"gone.avi"_s, 3 * PART_SIZE);
    NamedSource(file, u"gone.avi"_s, 4001);
    CFileDetailDialog sheet({&file}, CFileDetailDialog::IDD_FILEDETAILS_NAME, list.get());
    sheet.OnInitDialog();
    sheet.show();
    auto* name = FindPage<CFileDetailDialogName>(sheet);
    auto* general = FindPage<CFileDetailDialogInfo>(sheet);
    ASSERT_EQ(name->GetRowCount(), 1);
    // The reference must not be used after this line. The sheet is still open on the file and has
    // to notice by itself that it has gone.
    file.DeleteDownload();
    // The timers' refreshes find nothing to read, and the sheet goes.
    name->FillFromSelection();
    general->FillFromSelection();
    EXPECT_EQ(name->GetRowCount(), 0);
    EXPECT_TRUE(sheet.GetObjects().empty());
    // The sheet closes from the event loop and not within the refresh, so the test has to wait for
    // it.
    EXPECT_TRUE(WaitUntil([&] { return !sheet.isVisible(); }));
}

TEST_F(DetailSheetsTest, EachTabShowsTheIconItsPageNamesAndBarePagesStayBare)
{
    CPartFile& file = Add(u"film.avi"_s, 3 * PART_SIZE);
    CFileDetailDialog sheet({&file}, 0, list.get());
    // A page with an empty icon name, added before the sheet is initialised so that it goes
    // through the same setup as the built-in ones.
    auto* bare = new CDetailPage(1, u"Bare"_s, QString(), &sheet);
    sheet.AddDetailPage(bare);
    sheet.OnInitDialog();
    const QTabWidget& tabs = *sheet.GetPages();
    for (int i = 0; i < tabs.count(); ++i)
    {
        const auto* page = qobject_cast<const CDetailPage*>(tabs.widget(i));
        // A page without an icon name must have a null icon, not some default picture.
        if (page->GetIconName().isEmpty())
        {
            EXPECT_TRUE(tabs.tabIcon(i).isNull());
            continue;
        }
        // No skin is set: the built-in picture, pixel for pixel.
        const QImage shown = tabs.tabIcon(i).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage picture = QImage(u":/icons/%1.png"_s.arg(page->GetIconName().toLower()))
                                   .scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Sent through a pixmap because the shown icon came from one, and that can round the
        // colours of translucent pixels. Both end in the same format, since images of different
        // formats do not compare equal.
        const QImage builtIn = QPixmap::fromImage(picture).toImage().convertToFormat(QImage::Format_ARGB32);
        // A name without a picture in the resources stops here with that name, before two images
        // are compared.
        ASSERT_FALSE(builtIn.isNull()) << page->GetIconName().toStdString();
        EXPECT_EQ(shown, builtIn) << page->GetIconName().toStdString();
    }
}

TEST_F(DetailSheetsTest, ClientSheetTellsTheIDKindAndWhatIsUnknownWithoutCredits)
{
    CPartFile& file = Add(u"film.avi"_s, 3 * PART_SIZE);
    struct
    {
        uint32_t id;
        // The two IDs stand on either side of the limit: 16777216 is 2 to the power of 24, and
        // anything below it is a low ID.
        QString kind;
    } const cases[] = {{16777215, u"Low ID"_s}, {16777216, u"High ID"_s}};
    for (const auto& c : cases)
    {
        CUpDownClient& peer = Peer(file, u"<b>y</b>"_s, 4100);
        theOvrixApp.clientlist->AddClient(&peer, true);
        peer.SetUserIDHybrid(c.id);
        CClientDetailDialog sheet(&peer);
        sheet.OnInitDialog();
        CClientDetailPage& page = *sheet.GetPage();
        EXPECT_EQ(page.GetValueLabel(2241)->text(), c.kind);
        EXPECT_EQ(page.GetValueLabel(2227)->text(), u"<b>y</b>"_s);
        // The name comes from a stranger and contains markup; as plain text the label shows the
        // tags as typed.
        EXPECT_EQ(page.GetValueLabel(2227)->textFormat(), Qt::PlainText);
        for (int id : {2251, 2252, 2253, 2744})
            EXPECT_EQ(page.GetValueLabel(id)->text(), u"?"_s) << id;
        EXPECT_EQ(page.GetValueLabel(2256)->text(), u"-"_s);
        EXPECT_EQ(page.GetValueLabel(2878)->text(), u"Disconnected"_s);
        // One screenshot is enough, so just the round with the high ID takes it.
        if (c.id == 16777216)
        {
            sheet.resize(520, 560);
            KeepControlScreenshot(sheet, u"ClientDetails"_s);
        }
        // The client list lets the peer go while the sheet is open: the page reads it no more.
        theOvrixApp.clientlist->RemoveClient(&peer);
        page.RefreshData();
        // The refresh has emptied the sheet's object list, and the label must be blank instead of
        // showing the name read before.
        EXPECT_TRUE(sheet.GetObjects().empty());
        EXPECT_EQ(page.GetValueLabel(2227)->text(), QString());
    }
}
} // namespace

namespace
{
// The same file and page are tried with both kinds of ID. A client with a low ID cannot be reached
// from outside, so the page may offer itself as a source just when the server gave a high one.
TEST_F(DetailSheetsTest, AddYourselfWantsAHighIdFromTheServer)
{
    const uint16_t port = CPreferenceStore::GetRandomTCPPort();
    CPreferenceStore::SetValue(EPref::Port, port);
    // The loopback address here and the port above are what the link must carry at the end.
    CPreferenceStore::SetValue(EPref::BindAddr, u"127.0.0.1"_s);
    CPreferenceStore::SetValue(EPref::Reconnect, 0);
    services.Make(&CServiceRegistry::uploadBandwidthThrottler);
    services.Make(&CServiceRegistry::serverlist, dir.path());
    services.Make(&CServiceRegistry::serverconnect);
    CPartFile& file = Add(u"mine.avi"_s, 2 * PART_SIZE);
    // The server gives the address it sees, a high ID, unless told to give a low one.
    for (const auto& [options, highId] :
         {std::pair{QStringList{}, true}, std::pair{QStringList{u"--client-id"_s, u"5"_s}, false}})
    {
        SCOPED_TRACE(highId ? "high ID" : "low ID");
        CScriptedServer server(options);
        auto listed = std::make_unique<CServer>(server.Port(), u"localhost"_s);
        // Kept before the call, because the list may take the server out of the unique_ptr, and
        // connecting needs its address.
        CServer* entry = listed.get();
        ASSERT_TRUE(theApp.serverlist->AddServer(listed, true));
        theApp.serverconnect->ConnectToServer(entry);
        ASSERT_TRUE(WaitUntil([] { return theApp.serverconnect->IsConnected(); }));
        {
            CFileDetailDialog sheet({&file}, CFileDetailDialog::IDD_ED2KLINK, list.get());
            sheet.OnInitDialog();
            auto* page = FindPage<CED2kLinkDlg>(sheet);
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->GetOwnSourceBox()->isEnabled(), highId) << "firewalled, the box is greyed";
            // Clicking a disabled box does nothing in Qt, so the same line serves both rounds:
            // with a low ID the link must stay without a source.
            page->GetOwnSourceBox()->click();
            const QString link = page->GetLinkText();
            EXPECT_EQ(link.endsWith(u"|/|sources,127.0.0.1:%1|/"_s.arg(port)), highId) << link.toStdString();
            // Counts as well as checking the ending, so a source added twice or in another place
            // is noticed too.
            EXPECT_EQ(link.count(u"|sources,"_s), highId ? 1 : 0);
        }
        // Leaves neither connection nor list entry behind, so the next round starts with its own
        // server alone.
        theApp.serverconnect->Disconnect();
        theApp.serverlist->RemoveAllServers();
    }
}
} // namespace
