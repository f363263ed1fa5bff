/*
 * Makes a three-second MP3 and a four-second AVI with ffmpeg, enters them as downloads and checks
 * what the detail sheet's media page shows for them. A test first creates its downloads, then
 * calls LendQueue so that theOvrixApp owns the queue, and only then builds a sheet; TearDown takes
 * the queue back. The page reads its files in the background, so a test waits until the page has
 * settled before it compares texts. In the fields a dash stands for nothing found, and an empty
 * text for files that disagree or a result that was dropped.
 */
#include "gui/details/FileInfoDialog.h"

#include "../controls/ControlTestKit.h"
#include "../../services/media/MediaTools.h"
#include "app/OvrixApp.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "gui/controls/RichEditCtrlX.h"
#include "gui/details/ArchivePreviewDlg.h"
#include "gui/details/FileDetailDialog.h"
#include "services/archive/ArchiveDownloadFixture.h"
#include "TestWait.h"

#include <QTabWidget>

#include <gtest/gtest.h>

namespace
{
// Media downloads made by ffmpeg, shown in the download sheet the program opens.
class FileInfoDialogTest : public ArchiveDownloadTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes first. A skip after it still runs TearDown, but no test body then
        // sees the empty mp3 and avi.
        ArchiveDownloadTest::SetUp();
        if (!HaveTools({u"ffmpeg"_s, u"zip"_s}))
            GTEST_SKIP() << "ffmpeg or zip missing";
        // The arguments fix the texts expected later: 3 seconds, 44.100 kHz, two channels and 128
        // kBit/s. Joint stereo is off so that the report's mode line reads plain Stereo, and the
        // title holds markup to show that the report does not interpret it.
        mp3 = ReadFile(Ffmpeg(media, "song.mp3",
                              {u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=duration=3:sample_rate=44100"_s, u"-ac"_s, u"2"_s,
                               u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"128k"_s, u"-joint_stereo"_s, u"0"_s,
                               u"-id3v2_version"_s, u"3"_s, u"-metadata"_s, u"title=Harbour <b>Lights</b>"_s}));
        // A test picture of 160 x 120 at 10 frames a second without any sound stream, so the audio
        // fields have nothing to show.
        avi = ReadFile(Ffmpeg(media, "clip.avi",
                              {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=duration=4:size=160x120:rate=10"_s, u"-c:v"_s,
                               u"mpeg4"_s, u"-q:v"_s, u"2"_s}));
        // One test leaves out the first 16384 bytes and marks the rest as present, so the clip has
        // to be clearly longer than that.
        ASSERT_GT(avi.size(), 20000);
    }
    void TearDown() override
    {
        // Only a queue that was lent is taken back: a fixture that still holds its own keeps it.
        // This has to come before the base TearDown, which then finds the queue where it left it.
        if (!queue && theOvrixApp.downloadqueue)
            queue = std::move(theOvrixApp.downloadqueue);
        ArchiveDownloadTest::TearDown();
    }
    // The sheet checks its files against the program's download queue.
    void LendQueue() { theOvrixApp.downloadqueue = std::move(queue); }

    // The media page of the sheet, shown and read to the end.
    static CFileInfoDialog& ShowMediaPage(CFileDetailDialog& sheet)
    {
        auto* page = dynamic_cast<CFileInfoDialog*>(sheet.GetMediaPage());
        EXPECT_NE(page, nullptr);
        // Making the page active starts the read, or a new one if the selection changed while the
        // page was hidden.
        sheet.SetActivePage(page);
        EXPECT_TRUE(WaitUntil([page] { return Settled(*page); }));
        return *page;
    }
    // Two conditions, because the end of the read and the new texts are separate things: as long
    // as the format field holds string 300, the waiting text, the result is not on the page yet.
    static bool Settled(const CFileInfoDialog& page)
    {
        return !page.GetContent().IsReading() && page.GetShownTexts().format != LoadResourceString(300);
    }
    // The value fields in one list, for tests that expect the same text in all of them. The two
    // group headings are left out, as they hold a caption and not a value.
    static QStringList Values(const SMediaInfoPageTexts& texts)
    {
        return {texts.format,      texts.size,        texts.length,    texts.videoCodec, texts.videoBitRate,
                texts.pictureSize, texts.aspectRatio, texts.frameRate, texts.audioCodec, texts.audioBitRate,
                texts.channels,    texts.sampleRate,  texts.language};
    }

    // Holds ffmpeg's output; the tests work on the bytes read from it.
    QTemporaryDir media;
    QByteArray mp3;
    QByteArray avi;
};

TEST_F(FileInfoDialogTest, OneMp3DownloadFillsTheAudioFieldsAndItsReport)
{
    CPartFile& song = Download(u"song.mp3"_s, mp3, uint64_t(mp3.size()));
    // The downloads are made before this call, since it leaves the fixture's queue pointer empty.
    LendQueue();
    CFileDetailDialog sheet({&song}, 0, nullptr, nullptr);
    sheet.OnInitDialog();
    sheet.resize(700, 620);
    sheet.show();
    // IndexOfPage gives a negative number for a page that has no tab, so this pair says that the
    // media page is in and the archive page is out.
    ASSERT_GE(sheet.IndexOfPage(sheet.GetMediaPage()), 0);
    EXPECT_LT(sheet.IndexOfPage(sheet.GetArchivePage()), 0);
    EXPECT_EQ(sheet.GetMediaPage()->GetIconName(), u"MEDIAINFO"_s);
    CFileInfoDialog& page = ShowMediaPage(sheet);

    const SMediaInfoPageTexts shown = page.GetShownTexts();
    EXPECT_EQ(shown.format, u"MPEG audio; MIME type=audio/mpeg"_s);
    EXPECT_EQ(shown.size, FormatByteSize64(uint64_t(mp3.size())));
    EXPECT_EQ(shown.audioBitRate, u"128 kBit/s"_s);
    EXPECT_EQ(shown.sampleRate, u"44.100 kHz"_s);
    EXPECT_EQ(shown.channels, u"2 (Stereo)"_s);
    EXPECT_EQ(shown.length, FormatTimeSpan(3) + u" (estimated)"_s) << "a download's length is a guess";
    EXPECT_EQ(shown.audioGroup, u"Audio"_s);
    EXPECT_EQ(shown.videoCodec, u"-"_s) << "no picture: the video fields keep their dash";
    EXPECT_EQ(shown.pictureSize, u"-"_s);
    // Plain text is compared on purpose: had the title been taken as HTML, its b tags would be
    // gone from it.
    const QString report = page.GetReport().toPlainText();
    // One file: its tags, no name heading and no header lines, which the fields show already.
    EXPECT_TRUE(report.startsWith(u"MP3 Tags\n"_s)) << report.toStdString();
    EXPECT_TRUE(report.contains(u"Harbour <b>Lights</b>"_s)) << "a tag's text shows as it stands";
    EXPECT_FALSE(report.contains(u"File: "_s));
    EXPECT_FALSE(report.contains(u"MP3 Header Info"_s));
    KeepControlScreenshot(sheet, u"FileDetailMediaInfo"_s);
}

// The clip holds AVI bytes under an .mpg name, first alone and then together with the MP3.
TEST_F(FileInfoDialogTest, AnAviNamedMpgWarnsAndTwoFilesShowWhatTheyShare)
{
    CPartFile& clip = Download(u"clip.mpg"_s, avi, uint64_t(avi.size()));
    CPartFile& song = Download(u"song.mp3"_s, mp3, uint64_t(mp3.size()));
    LendQueue();
    {
        // The inner scope closes this sheet before the one for both files is opened.
        CFileDetailDialog sheet({&clip}, 0, nullptr, nullptr);
        sheet.OnInitDialog();
        sheet.show();
        CFileInfoDialog& page = ShowMediaPage(sheet);
        EXPECT_EQ(page.GetShownTexts().pictureSize, u"160 x 120"_s);
        EXPECT_EQ(page.GetShownTexts().frameRate, u"10.00"_s);
        const QString report = page.GetReport().toPlainText().trimmed();
        // Message 1494 takes the file name and the type found in the bytes. Its line ends may be
        // CR LF while the text widget gives LF only, so they are made alike, and both sides are
        // trimmed.
        EXPECT_TRUE(report.endsWith(ResText(1494, u"clip.mpg"_s, u"avi"_s).trimmed().replace(u"\r\n"_s, u"\n"_s)))
            << report.toStdString();
    }
    CFileDetailDialog sheet({&song, &clip}, 0, nullptr, nullptr);
    sheet.OnInitDialog();
    sheet.resize(700, 620);
    sheet.show();
    CFileInfoDialog& page = ShowMediaPage(sheet);
    const SMediaInfoPageTexts shown = page.GetShownTexts();
    EXPECT_EQ(shown.videoGroup, u"Video"_s);
    EXPECT_EQ(shown.audioGroup, u"Audio"_s);
    // The size is added up over the files, not compared, so it stays filled although the two
    // differ.
    EXPECT_EQ(shown.size, FormatByteSize64(uint64_t(mp3.size() + avi.size())));
    // A dash against a value also counts as a difference: the picture size is "-" for the song and
    // "160 x 120" for the clip, which gives an empty field.
    for (const QString& value : {shown.format, shown.videoCodec, shown.videoBitRate, shown.pictureSize, shown.frameRate,
                                 shown.audioCodec, shown.audioBitRate, shown.channels, shown.sampleRate})
        EXPECT_EQ(value, QString()) << "the files differ here";
    const QString report = page.GetReport().toPlainText();
    EXPECT_TRUE(report.contains(u"File: song.mp3"_s));
    EXPECT_TRUE(report.contains(u"File: clip.mpg"_s));
    // The group in the middle skips whole lines, so the mode may stand anywhere below the header
    // heading. These header lines appear here because the fields no longer show them for each
    // file.
    EXPECT_TRUE(report.contains(QRegularExpression(u"MP3 Header Info\n(.*\n)*   Mode:\tStereo\n"_s)))
        << report.toStdString();
    KeepControlScreenshot(sheet, u"FileDetailMediaInfoTwoFiles"_s);
}

TEST_F(FileInfoDialogTest, ADownloadWithoutItsHeadRunsNoReader)
{
    // The first KB tells the type; without the first 16 KB no container reader may start.
    CPartFile& typed = Add(u"typed.avi"_s, uint64_t(avi.size()));
    typed.SetStatus(StatusReady);
    WriteFile(typed.GetFilePath(), avi.left(8192));
    // Both ends of the range are included, so 0 to 8191 marks 8192 bytes as present: more than the
    // first KB, less than 16 KB.
    typed.FillGap(0, 8191);
    CPartFile& headless = Add(u"headless.avi"_s, uint64_t(avi.size()));
    headless.SetStatus(StatusReady);
    // The whole clip is on disk, but only the bytes from 16384 on are marked as present. What
    // counts is the gap list, not what the file happens to hold.
    WriteFile(headless.GetFilePath(), avi);
    headless.FillGap(16384, uint64_t(avi.size()) - 1);
    LendQueue();

    CFileDetailDialog typedSheet({&typed}, 0, nullptr, nullptr);
    typedSheet.OnInitDialog();
    typedSheet.show();
    const SMediaInfoPageTexts typeOnly = ShowMediaPage(typedSheet).GetShownTexts();
    // The bare MIME type comes from the type check alone; a reader would have added a picture size
    // and a codec.
    EXPECT_EQ(typeOnly.format, u"video/x-msvideo"_s);
    EXPECT_EQ(typeOnly.pictureSize, u"-"_s);
    EXPECT_EQ(typeOnly.videoCodec, u"-"_s);

    CFileDetailDialog headlessSheet({&headless}, 0, nullptr, nullptr);
    headlessSheet.OnInitDialog();
    headlessSheet.show();
    CFileInfoDialog& page = ShowMediaPage(headlessSheet);
    // Even the size field keeps its dash when nothing was read.
    for (const QString& value : Values(page.GetShownTexts()))
        EXPECT_EQ(value, u"-"_s) << "nothing read";
    EXPECT_TRUE(page.GetReport().toPlainText().isEmpty());
}

TEST_F(FileInfoDialogTest, ASelectionChangedDuringAReadBlanksAndClosingDuringOneIsQuiet)
{
    CPartFile& song = Download(u"song.mp3"_s, mp3, uint64_t(mp3.size()));
    CPartFile& clip = Download(u"clip.avi"_s, avi, uint64_t(avi.size()));
    LendQueue();
    CFileDetailDialog sheet({&song}, CFileDetailDialog::IDD_MEDIAINFO, nullptr, nullptr);
    sheet.OnInitDialog();
    sheet.show();
    auto* page = dynamic_cast<CFileInfoDialog*>(sheet.GetMediaPage());
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(sheet.GetActivePage(), page) << "opened on the media page, it reads at once";
    // Checked without waiting, while the read started by opening the sheet is still pending.
    EXPECT_EQ(page->GetShownTexts().format, LoadResourceString(300));
    EXPECT_EQ(page->GetReport().toPlainText(), LoadResourceString(300));

    // The user turns to another page and steps to the next file before the result is in: it is not that file's.
    sheet.GetPages()->setCurrentIndex(0);
    // The object list is changed in place, so the signal has to be sent by hand for the pages to
    // notice.
    sheet.GetObjects() = {static_cast<CAbstractFile*>(&clip)};
    Q_EMIT sheet.ShownObjectsChanged();
    ASSERT_TRUE(WaitUntil([page] { return Settled(*page); }));
    // Empty and not a dash: the song's result was dropped, and the hidden page does not read the
    // clip yet.
    for (const QString& value : Values(page->GetShownTexts()))
        EXPECT_EQ(value, QString());
    EXPECT_TRUE(page->GetReport().toPlainText().isEmpty());

    // Shown again, it reads the file now selected.
    sheet.SetActivePage(page);
    ASSERT_TRUE(WaitUntil([page] { return Settled(*page); }));
    EXPECT_EQ(page->GetShownTexts().pictureSize, u"160 x 120"_s);
    EXPECT_EQ(page->GetShownTexts().audioCodec, u"-"_s);

    // A sheet closed during a read: the worker's result goes nowhere.
    {
        CFileDetailDialog closing({&song, &clip}, CFileDetailDialog::IDD_MEDIAINFO, nullptr, nullptr);
        closing.OnInitDialog();
        closing.show();
        // The read has to be under way here, or leaving the scope would not test closing during
        // one.
        ASSERT_TRUE(dynamic_cast<CFileInfoDialog*>(closing.GetMediaPage())->GetContent().IsReading());
    }
    // Keeps the event loop going for a while, so that a late result would arrive now, with the
    // sheet already destroyed.
    RunEventsFor(200);
}

TEST_F(FileInfoDialogTest, StepsSwapTheArchiveAndTheMediaPageAtOneTab)
{
    std::vector<SZipMember> members;
    // The last argument is how many bytes are in. With 0 the sheet has only the name pack.zip to
    // go by.
    CPartFile& zip = Download(u"pack.zip"_s, MakeZip(members), 0);
    CPartFile& clip = Download(u"clip.avi"_s, avi, uint64_t(avi.size()));
    LendQueue();
    // The archive is told by its name while none of its bytes are in, by its bytes once they are.
    CFileDetailDialog sheet({&zip}, CFileDetailDialog::IDD_ARCHIVE_PREVIEW, nullptr, nullptr);
    sheet.OnInitDialog();
    sheet.show();
    // Kept from before the step, to show that the media page takes over this very position and not
    // just some tab.
    const int tab = sheet.IndexOfPage(sheet.GetArchivePage());
    ASSERT_GE(tab, 0);
    ASSERT_EQ(sheet.GetActivePage(), sheet.GetArchivePage());
    EXPECT_LT(sheet.IndexOfPage(sheet.GetMediaPage()), 0);

    sheet.GetObjects() = {static_cast<CAbstractFile*>(&clip)};
    Q_EMIT sheet.ShownObjectsChanged();
    EXPECT_EQ(sheet.IndexOfPage(sheet.GetMediaPage()), tab);
    EXPECT_LT(sheet.IndexOfPage(sheet.GetArchivePage()), 0);
    ASSERT_EQ(sheet.GetActivePage(), sheet.GetMediaPage()) << "active where the archive page was";
    auto* page = dynamic_cast<CFileInfoDialog*>(sheet.GetMediaPage());
    ASSERT_TRUE(WaitUntil([page] { return Settled(*page); }));
    EXPECT_EQ(page->GetShownTexts().pictureSize, u"160 x 120"_s);
}
} // namespace
