/*
 * Checks three things: merging hand-built media records into page texts, reading real files in the
 * background, and turning a formatted report into HTML. The merge and HTML tests call static
 * functions on data made in memory, so they need neither a page nor ffmpeg. The fixture tests
 * drive a page in a fixed order: SetFiles chooses the selection, OnSetActive starts the read, and
 * the test waits on Settled before it looks at the result.
 */
#include "core/text/Formatting.h"
#include "files/known/KnownFile.h"
#include "services/media/MediaFormatNames.h"
#include "services/media/MediaInfoPageContent.h"
#include "MediaTools.h"
#include "TestTools.h"
#include "TestWait.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace
{
// The audio fields are left at their defaults, so such a record counts as having no sound. The bit
// rate is in bits per second: 800000 shows as "800 kBit/s", while 0xFFFFFFFF shows as "Variable".
SMediaInfo Video(uint32_t streams, uint32_t bitRate, int width, int height, double aspect)
{
    SMediaInfo info;
    info.fileFormat = "AVI";
    info.videoStreams = streams;
    info.videoFormat = "XviD";
    info.videoHeader.bitRate = bitRate;
    info.videoHeader.bmiHeader.width = width;
    info.videoHeader.bmiHeader.height = height;
    info.videoAspectRatio = aspect;
    info.videoFrameRate = 25;
    return info;
}

// The rate is in bytes, not bits: 16000 * 8 = 128000, shown as "128 kBit/s".
SMediaInfo Audio(const char* codec, uint16_t channels, uint32_t bytesPerSecond)
{
    SMediaInfo info;
    info.fileFormat = "MPEG audio";
    info.mimeType = "audio/mpeg";
    info.audioStreams = 1;
    info.audioFormat = codec;
    info.audioWaveFormat.channels = channels;
    info.audioWaveFormat.samplesPerSec = 44100;
    info.audioWaveFormat.avgBytesPerSec = bytesPerSecond;
    info.audioLanguage = "German";
    return info;
}

// The name is given apart from the path, so a file can carry an extension that contradicts its
// content. The size is read from disk, so the file must already exist at the path.
std::unique_ptr<CKnownFile> FileAt(const QString& path, const QString& name)
{
    auto file = std::make_unique<CKnownFile>();
    file->SetFileName(name);
    file->SetFilePath(path);
    file->SetFileSize(uint64_t(QFile(path).size()));
    return file;
}

// Both conditions are needed: a page that has stopped reading but still shows the waiting text
// does not count as settled.
bool Settled(const CMediaInfoPageContent& page)
{
    return !page.IsReading() && page.Texts().format != "Waiting...";
}
} // namespace

TEST(MediaInfoPageContent, MergedValuesShowWhatTheFilesAgreeOn)
{
    // The negative width must come out as a plain 1280 in the picture size.
    SMediaInfo widescreen = Video(1, 0xFFFFFFFF, -1280, 720, 1.7778);
    widescreen.fileSize = 1000;
    SMediaInfo second = widescreen;
    second.fileSize = 24;
    SMediaInfo german = Audio("MP3", 6, 16000);
    SMediaInfo lowerCase = german;
    lowerCase.audioLanguage = "german";
    SMediaInfo otherCodec = german;
    otherCodec.audioFormat = "AAC";

    // Sizes are added up (1000 + 24 = 1024) rather than compared, so differing sizes do not blank
    // the field.
    const SMediaInfoPageTexts one = CMediaInfoPageContent::MergeRecords({widescreen, second});
    EXPECT_EQ(one.format, "AVI");
    EXPECT_EQ(one.size, FormatByteSize64(1024));
    EXPECT_EQ(one.videoGroup, "Video");
    EXPECT_EQ(one.videoBitRate, "Variable");
    EXPECT_EQ(one.pictureSize, "1280 x 720");
    EXPECT_EQ(one.aspectRatio, "1.778  (16/9)");
    EXPECT_EQ(one.frameRate, "25.00");
    EXPECT_EQ(one.audioCodec, "-") << "no sound: the audio fields keep their dash";

    // Only the codec differs, so only that field goes blank. The language keeps the spelling of
    // the first record.
    const SMediaInfoPageTexts sound = CMediaInfoPageContent::MergeRecords({german, lowerCase, otherCodec});
    EXPECT_EQ(sound.format, "MPEG audio; MIME type=audio/mpeg");
    EXPECT_EQ(sound.audioCodec, "") << "codecs differ";
    EXPECT_EQ(sound.channels, "6");
    EXPECT_EQ(sound.audioBitRate, "128 kBit/s");
    EXPECT_EQ(sound.sampleRate, "44.100 kHz");
    EXPECT_EQ(sound.language, "German") << "languages compare without case";

    // The number in the heading comes from two streams within one record; two records with one
    // stream each, as above, give plain "Video".
    SMediaInfo twoTracks = Video(2, 800000, 640, 480, 4.0 / 3);
    const SMediaInfoPageTexts tracks = CMediaInfoPageContent::MergeRecords({twoTracks, twoTracks});
    EXPECT_EQ(tracks.videoGroup, "Video #1");
    EXPECT_EQ(tracks.videoBitRate, "800 kBit/s");

    // A dash means that no record has such a stream. Here one record has video and the other
    // sound, so the fields are blank instead, though the video heading stays.
    const SMediaInfoPageTexts mixed = CMediaInfoPageContent::MergeRecords({german, widescreen});
    EXPECT_EQ(mixed.format, "");
    EXPECT_EQ(mixed.videoGroup, "Video");
    for (const QString& value : {mixed.videoCodec, mixed.videoBitRate, mixed.pictureSize, mixed.aspectRatio,
                                 mixed.frameRate, mixed.audioCodec, mixed.channels, mixed.sampleRate})
        EXPECT_EQ(value, "");
}

class MediaInfoPageRun : public testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the null file pointers are not
        // used there.
        if (!HaveTools({"ffmpeg"}))
            GTEST_SKIP() << "ffmpeg missing";
        mp3 = FileAt(Ffmpeg(folder, "song.mp3",
                            {"-f", "lavfi", "-i", "sine=duration=2:sample_rate=44100", "-ac", "2", "-c:a", "libmp3lame",
                             "-b:a", "128k", "-joint_stereo", "0"}),
                     "song.mp3");
        // An AVI file presented as .mpg, which makes the report end with the notice about a wrong
        // extension. It has no sound track.
        avi = FileAt(
            Ffmpeg(folder, "clip.avi", {"-f", "lavfi", "-i", "testsrc=duration=2:size=64x48:rate=10", "-c:v", "mpeg4"}),
            "clip.mpg");
    }

    // Declared first and so destroyed last: the folder outlives the file objects that point into
    // it.
    QTemporaryDir folder;
    std::unique_ptr<CKnownFile> mp3;
    std::unique_ptr<CKnownFile> avi;
};

TEST_F(MediaInfoPageRun, OneMp3AndThenTwoFiles)
{
    CMediaInfoPageContent page;
    EXPECT_EQ(page.Texts().format, "-");
    page.SetFiles({mp3.get()});
    ASSERT_TRUE(page.OnSetActive());
    // Checked before any waiting: activation itself must put up the waiting text.
    EXPECT_EQ(page.Texts().format, "Waiting...");
    ASSERT_TRUE(WaitUntil([&] { return Settled(page); }));
    EXPECT_EQ(page.Texts().format, "MPEG audio; MIME type=audio/mpeg");
    EXPECT_EQ(page.Texts().audioBitRate, "128 kBit/s");
    EXPECT_EQ(page.Texts().sampleRate, "44.100 kHz");
    EXPECT_EQ(page.Texts().channels, "2 (Stereo)");
    EXPECT_EQ(page.Texts().videoCodec, "-");

    page.SetFiles({mp3.get(), avi.get()});
    ASSERT_TRUE(page.OnSetActive());
    ASSERT_TRUE(WaitUntil([&] { return Settled(page); }));
    EXPECT_EQ(page.Texts().videoGroup, "Video");
    EXPECT_EQ(page.Texts().videoCodec, "");
    EXPECT_EQ(page.Texts().pictureSize, "");
    EXPECT_EQ(page.Texts().format, "");
    QString report;
    // The report is a list of formatted runs, so they are joined before searching for text.
    for (const auto& run : page.Texts().report)
        report += run.text;
    EXPECT_TRUE(report.contains("File: song.mp3\n")) << report.toStdString();
    EXPECT_TRUE(report.contains("File: clip.mpg\n"));
    EXPECT_TRUE(report.trimmed().endsWith("for properly using or viewing that file format.")) << "the AVI named .mpg";
    EXPECT_TRUE(report.contains("\"avi\""));
}

TEST_F(MediaInfoPageRun, ChangesDuringAReadBlankOrReplaceItsResult)
{
    {
        // A selection changed before the result arrived: the values are not the new files'.
        CMediaInfoPageContent page;
        page.SetFiles({mp3.get()});
        page.OnSetActive();
        // Changing the selection without activating again starts no new read; the MP3 result is
        // dropped and the fields go blank.
        page.SetFiles({avi.get()});
        ASSERT_TRUE(WaitUntil([&] { return Settled(page); }));
        EXPECT_EQ(page.Texts().format, "");
        EXPECT_EQ(page.Texts().audioCodec, "");
        EXPECT_TRUE(page.Texts().report.empty());
        // Activated again, it reads the new selection, and only that result shows.
        page.OnSetActive();
        ASSERT_TRUE(WaitUntil([&] { return Settled(page); }));
        EXPECT_EQ(page.Texts().format.left(3), "AVI");
        EXPECT_EQ(page.Texts().pictureSize, "64 x 48");
    }
    {
        // Closed during the read: nothing arrives later.
        int changes = 0;
        // Held by pointer so that the page can be destroyed in the middle of its read.
        auto page = std::make_unique<CMediaInfoPageContent>();
        QObject::connect(page.get(), &CMediaInfoPageContent::TextsChanged, [&] { ++changes; });
        page->SetFiles({mp3.get(), avi.get()});
        page->OnSetActive();
        page.reset();
        // Gives a late result time to arrive and raise the count.
        RunEventsFor(300);
        EXPECT_EQ(changes, 1) << "only the waiting texts";
    }
}

TEST(MediaInfoPageContent, ReportHtmlEscapesFileTextsAndLinksOnlyWebFtpAndMail)
{
    CRichEditStream report;
    // A format applies to everything written after it, until the next SetFormat.
    report.SetFormat(CRichEditStream::EFormat::Heading);
    report << "File: <b>x</b>.mp3\n";
    report.SetFormat(CRichEditStream::EFormat::Normal);
    report << "   Comment:\tsee http://example.org/a?b=1&c=2 or FTP://host/f, mailto:me@example.org\r\n"
              "   URL:\tjavascript:alert(1) file:///etc/passwd <img src=x onerror=y>\n";
    report.SetFormat(CRichEditStream::EFormat::Warning);
    report << "Warning";
    const QString html = CRichEditStream::ToHtml(report.Runs());
    EXPECT_TRUE(html.startsWith("<b>File: &lt;b&gt;x&lt;/b&gt;.mp3<br></b>")) << html.toStdString();
    EXPECT_TRUE(html.contains("<a href=\"http://example.org/a?b=1&amp;c=2\">"));
    // The scheme is matched without regard to case but keeps its spelling, and the comma after the
    // address stays outside the link.
    EXPECT_TRUE(html.contains("<a href=\"FTP://host/f\">FTP://host/f</a>, "));
    EXPECT_TRUE(html.contains("<a href=\"mailto:me@example.org\">"));
    // The exact count covers the rest of the input: the three links checked above are the only
    // ones.
    EXPECT_EQ(html.count("<a href"), 3) << "no javascript: or file: link";
    EXPECT_TRUE(html.contains("&lt;img src=x onerror=y&gt;"));
    EXPECT_TRUE(html.endsWith("<span style=\"color:#ff0000\">Warning</span>"));
}
