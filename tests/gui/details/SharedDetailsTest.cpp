/*
 * Shares files hashed from disk and checks what the shared file sheet shows, stores and remembers
 * for them. Share writes a file, hashes it and adds it to an index that is lent to the service
 * registry; the sheets then work on pointers to the files the fixture owns. Expected values come
 * from outside the program where possible: rhash and split give the hashes, and Python reads the
 * saved comment. SharedContentTest builds on this with a ZIP and an MP3, for the pages that depend
 * on a file's content.
 */
#include "gui/details/ArchivePreviewDlg.h"
#include "gui/details/CommentDialog.h"
#include "gui/details/CommentListCtrl.h"
#include "gui/details/ED2kLinkDlg.h"
#include "gui/details/FileInfoDialog.h"
#include "gui/details/SharedFileDetailsSheet.h"

#include "../controls/ControlTestKit.h"
#include "../../files/known/StandInUploadClient.h"
#include "../../services/media/MediaTools.h"
#include "TestFiles.h"
#include "TestTools.h"
#include "TestWait.h"
#include "core/crypto/HashCoding.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/partfile/DownloadFixture.h"
#include "files/shared/SharedFileIndex.h"
#include "gui/controls/ComboBoxEx2.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <random>

namespace
{
// The length of one separately hashed part. A file of 2 * PART_SIZE + 4321 = 19,460,321 bytes
// therefore has three: two full ones and a rest of 4321 bytes.
constexpr qint64 PART_SIZE = 9728000;

// Real files hashed from disk and shared through a real index.
class SharedDetailsTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(shared));
        // The store has to exist before the index, which is built on it.
        store = std::make_unique<CKnownFilesStore>(CPreferenceStore::GetFolderPath(OV_CONFIGDIR));
        SharedFolderSettings settings;
        settings.configFolder = CPreferenceStore::GetFolderPath(OV_CONFIGDIR);
        settings.incomingFolder = incoming;
        index = std::make_unique<CSharedFileIndex>(*store, settings);
        // From here on code that asks the registry for the shared files gets this index.
        services.Lend(&CServiceRegistry::sharedfiles, *index);
    }
    void TearDown() override
    {
        // The order matters. The registry lets go of the index first, then the index goes before
        // the files it was given by raw pointer, and the store goes after the index built on it.
        services.TakeDown();
        index.reset();
        files.clear();
        store.reset();
        DownloadTest::TearDown();
    }

    // Writes size bytes of noise, hashes the file from disk and, unless addToIndex is false,
    // shares it. The noise is seeded with the size, so two files of equal size have equal content
    // and equal hashes; a test that needs different files has to give them different sizes, such
    // as 5000 and 6000.
    CKnownFile& Share(const QString& name, qint64 size, bool addToIndex = true)
    {
        std::mt19937 random{uint32_t(size)};
        QByteArray data(size, Qt::Uninitialized);
        for (char& byte : data)
            byte = char(random());
        QFile out(shared + u'/' + name);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        EXPECT_EQ(out.write(data), size);
        // Closed before hashing, so that all bytes are on disk when HashFromDisk reads them.
        out.close();
        // Each file has its own heap object, so a returned reference stays valid when the vector
        // grows with the next call.
        files.push_back(std::make_unique<CKnownFile>());
        CKnownFile& file = *files.back();
        EXPECT_TRUE(file.HashFromDisk(shared, name));
        if (addToIndex)
        {
            EXPECT_TRUE(index->AddFile(&file));
        }
        return file;
    }
    // The program's output as text, without the line end that would spoil a comparison.
    QString Tool(const QString& program, const QStringList& arguments) const
    {
        return QString::fromUtf8(RunTool(program, arguments)).trimmed();
    }
    // Picks the page by its type among the shown ones; null if the sheet does not show such a
    // page.
    template <typename Page> static Page* FindPage(const CDetailSheet& sheet)
    {
        for (CDetailPage* page : sheet.GetShownPages())
            if (auto* wanted = dynamic_cast<Page*>(page))
                return wanted;
        return nullptr;
    }

    // Built from the base fixture's directory, which is constructed before this member.
    QString shared = dir.filePath(u"shared"_s);
    std::unique_ptr<CKnownFilesStore> store;
    std::unique_ptr<CSharedFileIndex> index;
    // Owns the files. Sheets and index hold plain pointers into it, so it is emptied only in
    // TearDown.
    std::vector<std::unique_ptr<CKnownFile>> files;
    CControlFeedbackRecorder feedback;
};

TEST_F(SharedDetailsTest, LinksAgreeWithAnIndependentHasher)
{
    CKnownFile& file = Share(u"sample.bin"_s, 2 * PART_SIZE + 4321);
    const QString path = shared + u"/sample.bin"_s;
    CSharedFileDetailsSheet sheet({&file}, 2787, nullptr);
    sheet.OnInitDialog();
    auto* page = FindPage<CED2kLinkDlg>(sheet);
    ASSERT_NE(page, nullptr);

    // rhash's link carries the AICH part; ours adds it only when asked.
    const QString reference = Tool(u"rhash"_s, {u"--ed2k-link"_s, path});
    // Cuts the AICH field out of the link: from "...|hash|h=XYZ|/" the text before "h=" and the
    // text after the next bar are joined to "...|hash|/". A link without the field gives -1 and
    // stops the test here.
    const qsizetype aichStart = reference.indexOf(u"h="_s);
    ASSERT_GT(aichStart, 0);
    const qsizetype aichEnd = reference.indexOf(u'|', aichStart);
    const QString withoutAICH = reference.left(aichStart) + reference.mid(aichEnd + 1);
    // The box starts ticked, so the first click turns the AICH part off and the next one on again.
    ASSERT_TRUE(page->GetAICHBox()->isChecked());
    page->GetAICHBox()->click();
    // Compared in lower case, as the two programs may write hex digits differently.
    EXPECT_EQ(page->GetLinkText().toLower(), withoutAICH.toLower());

    page->GetAICHBox()->click();
    // rhash prints the hash and then the file name; the first word is the hash.
    const QString aich = Tool(u"rhash"_s, {u"--aich"_s, u"--simple"_s, path}).section(u' ', 0, 0);
    EXPECT_TRUE(page->GetLinkText().contains(u"|h="_s + aich.toUpper() + u"|/"_s)) << page->GetLinkText().toStdString();

    // The part hashes: MD4 of each 9,728,000-byte piece, as split cuts them.
    const QString pieces = dir.filePath(u"piece-"_s);
    // split names the pieces in rising order (piece-aa, piece-ab, piece-ac). Listing them by name
    // keeps the part order, which the link has to follow.
    RunTool(u"split"_s, {u"-b"_s, QString::number(PART_SIZE), path, pieces});
    QStringList md4s;
    for (const QString& piece : QDir(dir.path()).entryList({u"piece-*"_s}, QDir::Files, QDir::Name))
        md4s << Tool(u"rhash"_s, {u"--md4"_s, u"--simple"_s, dir.filePath(piece)}).section(u' ', 0, 0).toUpper();
    ASSERT_EQ(md4s.size(), 3);
    ASSERT_TRUE(page->GetHashsetBox()->isEnabled());
    // The AICH part is turned off again so that the part hashes are the last field and "|/"
    // follows them directly.
    page->GetAICHBox()->click();
    page->GetHashsetBox()->click();
    EXPECT_TRUE(page->GetLinkText().contains(u"|p="_s + md4s.join(u':') + u"|/"_s))
        << page->GetLinkText().toStdString();
    sheet.resize(560, 460);
    KeepControlScreenshot(sheet, u"SharedFileLinks"_s);
}

TEST_F(SharedDetailsTest, OwnCommentAndRatingReachTheFileInfoStore)
{
    CKnownFile& file = Share(u"nice.bin"_s, 5000);
    // A peer that asked for the file hears of the new comment with its next request.
    CStandInUploadClient asking;
    asking.asksFor = file.GetFileHash().data();
    file.AddUploadingClient(&asking);
    CSharedFileDetailsSheet sheet({&file}, 751, nullptr);
    sheet.OnInitDialog();
    auto* page = FindPage<CCommentDialog>(sheet);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->GetCommentEdit()->isEnabled());
    EXPECT_EQ(page->GetCommentEdit()->maxLength(), 128);
    page->GetCommentEdit()->setText(u"nice"_s);
    page->GetRatingCombo()->setCurrentIndex(4);
    // The typed values reach the file only through Apply; the checks below look at the file, not
    // at the page.
    ASSERT_TRUE(sheet.ApplyPages());
    EXPECT_EQ(file.GetFileComment(), u"nice"_s);
    EXPECT_EQ(file.GetFileRating(), 4u);
    EXPECT_TRUE(asking.commentDirty);
    // The file outlives the local client, so the client has to be taken out before the test ends,
    // or the file would keep a dangling pointer.
    file.RemoveUploadingClient(&asking);
    const QString ini = CPreferenceStore::GetFolderPath(OV_CONFIGDIR) + u"fileinfo.ini"_s;
    // Reads the section named by the file's hash. Interpolation is off so that a percent sign
    // would be taken literally.
    const QString script = u"import configparser,sys\n"
                           u"c=configparser.ConfigParser(interpolation=None)\n"
                           u"c.read(sys.argv[1])\n"
                           u"print(c[sys.argv[2]]['Comment'], c[sys.argv[2]]['Rate'])\n"_s;
    EXPECT_EQ(Tool(u"python3"_s, {u"-c"_s, script, ini, HashToHexString(file.GetFileHash().data())}), u"nice 4"_s);
    sheet.resize(560, 520);
    sheet.show();
    // Lets the layout settle before the column widths are measured.
    QApplication::processEvents();
    ExpectColumnsFitTheView(*page->GetList());
    KeepControlScreenshot(sheet, u"SharedFileComments"_s);
}

// The comments differ but the ratings are equal, so the edit is empty while the combo box shows
// the common 3.
TEST_F(SharedDetailsTest, DifferentCommentsShowEmptyAndApplyKeepsBoth)
{
    CKnownFile& first = Share(u"one.bin"_s, 5000);
    CKnownFile& second = Share(u"two.bin"_s, 6000);
    first.SetFileComment(u"first"_s);
    second.SetFileComment(u"second"_s);
    first.SetFileRating(3);
    second.SetFileRating(3);
    CSharedFileDetailsSheet sheet({&first, &second}, 751, nullptr);
    sheet.OnInitDialog();
    auto* page = FindPage<CCommentDialog>(sheet);
    EXPECT_EQ(page->GetCommentEdit()->text(), QString());
    EXPECT_TRUE(page->IsMixedComment());
    EXPECT_EQ(page->GetRatingCombo()->currentIndex(), 3);
    // The empty edit means "mixed" here and not "no comment". Apply on the untouched page has to
    // leave both texts, where writing the edit's content would wipe them.
    ASSERT_TRUE(sheet.ApplyPages());
    EXPECT_EQ(first.GetFileComment(), u"first"_s);
    EXPECT_EQ(second.GetFileComment(), u"second"_s);

    // Reset and Apply clear both.
    page->Reset();
    // After Reset the same empty edit is meant, so this Apply does write it to both files.
    ASSERT_TRUE(sheet.ApplyPages());
    EXPECT_EQ(first.GetFileComment(), QString());
    EXPECT_EQ(second.GetFileRating(), 0u);
}

TEST_F(SharedDetailsTest, FilesThatAreNotSharedLeaveThePageDisabled)
{
    // Hashed like the others but not added to the index.
    CKnownFile& loose = Share(u"loose.bin"_s, 5000, false);
    CSharedFileDetailsSheet sheet({&loose}, 751, nullptr);
    sheet.OnInitDialog();
    auto* page = FindPage<CCommentDialog>(sheet);
    EXPECT_FALSE(page->GetCommentEdit()->isEnabled());
    // A disabled edit still takes text from code, so this shows that Apply itself leaves out files
    // that are not shared, not just that the user cannot type.
    page->GetCommentEdit()->setText(u"ignored"_s);
    ASSERT_TRUE(sheet.ApplyPages());
    EXPECT_EQ(loose.GetFileComment(), QString());
    EXPECT_EQ(page->GetList()->GetItemCount(), 0);
}
} // namespace

namespace
{
// Adds files with real content to the shared ones. Tests are skipped where ffmpeg or zip is
// missing.
class SharedContentTest : public SharedDetailsTest
{
protected:
    void SetUp() override
    {
        SharedDetailsTest::SetUp();
        if (!HaveTools({u"ffmpeg"_s, u"zip"_s}))
            GTEST_SKIP() << "ffmpeg or zip missing";
    }
    // A file the tool made, shared under the name.
    CKnownFile& ShareMade(const QString& name, const QString& madePath)
    {
        // QFile::copy does not overwrite, so each name can be used once per test.
        EXPECT_TRUE(QFile::copy(madePath, shared + u'/' + name));
        files.push_back(std::make_unique<CKnownFile>());
        CKnownFile& file = *files.back();
        EXPECT_TRUE(file.HashFromDisk(shared, name));
        EXPECT_TRUE(index->AddFile(&file));
        return file;
    }
    CKnownFile& ShareZip()
    {
        WriteFile(dir.filePath(u"readme.txt"_s), "read me");
        const QString zip = dir.filePath(u"made.zip"_s);
        // With -j zip stores the member without its folder, so the archive lists the single entry
        // readme.txt.
        RunTool(u"zip"_s, {u"-q"_s, u"-j"_s, zip, dir.filePath(u"readme.txt"_s)});
        return ShareMade(u"pack.zip"_s, zip);
    }
    CKnownFile& ShareMp3()
    {
        return ShareMade(u"song.mp3"_s, Ffmpeg(made, "made.mp3",
                                               {u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=duration=2"_s, u"-c:a"_s,
                                                u"libmp3lame"_s, u"-b:a"_s, u"128k"_s}));
    }
    // The tab captions from left to right, so that a comparison checks the order as well as the
    // choice of pages.
    static QStringList TabTitles(const CDetailSheet& sheet)
    {
        QStringList titles;
        for (int i = 0; i < sheet.GetPages()->count(); ++i)
            titles << sheet.GetPages()->tabText(i);
        return titles;
    }

    // Keeps ffmpeg's output outside the shared folder; only the copy made by ShareMade lies in
    // there.
    QTemporaryDir made;
};

TEST_F(SharedContentTest, OneArchiveGetsTheArchivePageAndAStepToMusicTheMediaPage)
{
    CKnownFile& zip = ShareZip();
    CKnownFile& song = ShareMp3();
    CPreferenceStore::SetValue(EPref::ShowExtControls, 1);
    CSharedFileDetailsSheet sheet({&zip}, CArchivePreviewDlg::IDD, nullptr);
    sheet.OnInitDialog();
    sheet.resize(640, 560);
    sheet.show();
    EXPECT_EQ(TabTitles(sheet), (QStringList{u"Comments"_s, u"Content"_s, u"Meta Data"_s, u"eD2K Links"_s}));
    auto* archive = dynamic_cast<CArchivePreviewDlg*>(sheet.GetActivePage());
    ASSERT_NE(archive, nullptr) << "a shared ZIP is told by its bytes";
    // The page scans the archive in the background; type and list are compared only after that.
    ASSERT_TRUE(WaitUntil([archive] { return !archive->GetContent().IsScanning(); }));
    EXPECT_EQ(archive->GetTypeText(), u"ZIP"_s);
    EXPECT_EQ(archive->GetList().topLevelItemCount(), 1);
    KeepControlScreenshot(sheet, u"SharedFileArchive"_s);

    // Steps to another file as the sheet's buttons would: the list is replaced in place, then the
    // signal tells the sheet.
    sheet.GetObjects() = {static_cast<CAbstractFile*>(&song)};
    Q_EMIT sheet.ShownObjectsChanged();
    EXPECT_EQ(sheet.windowTitle(), u"Details: song.mp3"_s);
    auto* media = dynamic_cast<CFileInfoDialog*>(sheet.GetActivePage());
    ASSERT_NE(media, nullptr) << "the media page at the archive page's tab, active as that was";
    // Tab 1 is the place the archive page had in the titles above.
    EXPECT_EQ(sheet.IndexOfPage(media), 1);
    ASSERT_TRUE(WaitUntil([media] { return !media->GetContent().IsReading(); }));
    // The read may be over before its result is in the fields, so the test also waits for the
    // waiting text to go.
    ASSERT_TRUE(WaitUntil([media] { return media->GetShownTexts().format != u"Waiting..."_s; }));
    EXPECT_EQ(media->GetShownTexts().format, u"MPEG audio; MIME type=audio/mpeg"_s);
    EXPECT_EQ(media->GetShownTexts().audioBitRate, u"128 kBit/s"_s);
    KeepControlScreenshot(sheet, u"SharedFileMediaInfo"_s);

    // Two files: the media page, and no meta data page.
    CSharedFileDetailsSheet both({&zip, &song}, 0, nullptr);
    // The tabs are already there after construction; this sheet is neither initialised nor shown.
    EXPECT_EQ(TabTitles(both), (QStringList{u"Comments"_s, u"Content"_s, u"eD2K Links"_s}));
    EXPECT_NE(dynamic_cast<CFileInfoDialog*>(both.GetPages()->widget(1)), nullptr);
}

// Opens the sheet four times in a row; each opening depends on what the one before it saved on
// closing. Page 0 asks for the remembered page, 751 for the comments.
TEST_F(SharedContentTest, TheSheetRemembersItsLastPageAndItsPlacement)
{
    CKnownFile& file = Share(u"plain.bin"_s, 5000);
    {
        CSharedFileDetailsSheet sheet({&file}, 0, nullptr);
        sheet.OnInitDialog();
        sheet.show();
        sheet.SetActivePage(FindPage<CED2kLinkDlg>(sheet));
        sheet.resize(610, 470);
        // Closing the sheet is what saves its page and size, so each block ends with it.
        sheet.reject();
    }
    {
        // Opened on a page of its own, it leaves the remembered page alone.
        CSharedFileDetailsSheet sheet({&file}, 751, nullptr);
        sheet.OnInitDialog();
        sheet.show();
        EXPECT_NE(dynamic_cast<CCommentDialog*>(sheet.GetActivePage()), nullptr);
        EXPECT_EQ(sheet.size(), QSize(610, 470)) << "the size it was closed with";
        sheet.SetActivePage(FindPage<CED2kLinkDlg>(sheet));
        // The size is changed again to show that it is saved even when the sheet was opened on a
        // given page: the next one comes up at 630 x 490.
        sheet.resize(630, 490);
        sheet.reject();
    }
    {
        CSharedFileDetailsSheet sheet({&file}, 0, nullptr);
        sheet.OnInitDialog();
        sheet.show();
        EXPECT_NE(dynamic_cast<CED2kLinkDlg*>(sheet.GetActivePage()), nullptr);
        EXPECT_EQ(sheet.size(), QSize(630, 490));
        // Maximised just before closing, so that the state, and not only a size, has to be stored.
        sheet.setWindowState(Qt::WindowMaximized);
        sheet.reject();
    }
    // Closed maximised, it opens maximised.
    CSharedFileDetailsSheet sheet({&file}, 0, nullptr);
    sheet.OnInitDialog();
    sheet.show();
    EXPECT_TRUE(sheet.isMaximized());
}
} // namespace
