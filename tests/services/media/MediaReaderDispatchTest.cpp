/*
 * Generates small media files with ffmpeg and sox, reads them through CollectMediaInfo and
 * compares the filled SMediaInfo and its text report with mediainfo's answers or with fixed
 * values. Collect fills in the facts and keeps the report beside the record that points at it.
 * ProfileSwitch changes a setting for one scope, which is how a test turns a reader off or names a
 * library. Because the library is bound once per process, the two tests that change its path do
 * their reading in child processes and hand the verdict back as an exit code.
 */
#include "core/settings/Ini.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "services/media/MediaDetectorReader.h"
#include "services/media/MediaReaderDispatch.h"
#include "services/media/RichEditStream.h"
#include "MediaTools.h"
#include "TestTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// After Collect, info.report points at the report member of the same object. Copying or moving the
// record would leave that pointer on the old one, so it is passed around by unique_ptr.
struct SRead
{
    bool result = false;
    SMediaInfo info;
    CRichEditStream report;
};

// One file read as the worker reads it; the record keeps the stream it wrote to.
std::unique_ptr<SRead> Collect(const QString& path, const QString& name, bool singleFile = true)
{
    auto read = std::make_unique<SRead>();
    SMediaFileFacts facts;
    facts.name = name;
    facts.path = path;
    // QFileInfo gives 0 for a file that does not exist, so a failed generation shows up as an
    // empty file here.
    facts.size = uint64_t(QFileInfo(path).size());
    read->info.fileName = name;
    // With the default singleFile the name is not announced, which lets tests compare the first
    // run or the whole report text with a single message.
    read->info.announceFileName = !singleFile;
    read->info.report = &read->report;
    const std::atomic<bool> stop = false;
    read->result = CollectMediaInfo(facts, read->info, stop, singleFile);
    return read;
}

// Mediainfo repeats a stream template for each stream of that kind. A template ending in "|"
// therefore gives a list such as "MPEG Audio|AC-3|", from which section('|', 1, 1) takes the
// second track; trimming drops the line end.
QString Inform(const QString& path, const QString& template_)
{
    return QString::fromUtf8(RunTool("mediainfo", {"--Inform=" + template_, path})).trimmed();
}

// Holds a settings key at a value for the lifetime of the object. The destructor deletes the key
// instead of putting an earlier value back, so two switches for the same key must not be nested.
class ProfileSwitch final
{
public:
    ProfileSwitch(const char* key, const QString& value) : name(QString::fromLatin1(key))
    {
        // The settings directory may not exist yet on a fresh account, and opening a file for
        // writing does not create its directory. mkpath also succeeds when the directory is
        // already there.
        QDir().mkpath(QFileInfo(CPreferenceStore::GetConfigFile()).absolutePath());
        CIni(CPreferenceStore::GetConfigFile()).WriteString(name, value);
    }
    ~ProfileSwitch() { CIni(CPreferenceStore::GetConfigFile()).DeleteKey(name); }

private:
    QString name;
};

class MediaReaderDispatch : public testing::Test
{
protected:
    void SetUp() override
    {
        // A skip raised in SetUp also keeps the test body from running, so the tests need no check
        // of their own for these four tools.
        if (!HaveTools({"ffmpeg", "ffprobe", "mediainfo", "sox"}))
            GTEST_SKIP() << "ffmpeg, mediainfo or sox missing";
    }

    // Builds film.mkv with four streams in a fixed order: picture, 44100 Hz MP3, 48000 Hz stereo
    // AC-3 tagged German, and subtitles. The tests rely on this order when they ask for "Audio #2"
    // or "Unknown Stream #4".
    QString Mkv()
    {
        const QString subtitles = folder.filePath("s.srt");
        QFile srt(subtitles);
        srt.open(QIODevice::WriteOnly);
        srt.write("1\n00:00:00,000 --> 00:00:01,000\nHello\n");
        // ffmpeg is a process of its own, so the buffered text has to reach the disk before it
        // starts.
        srt.close();
        const QString chapters = folder.filePath("chapters.txt");
        QFile text(chapters);
        text.open(QIODevice::WriteOnly);
        // The time base is a thousandth of a second, so the chapter runs from 0 to 1.5 seconds of
        // the 3 second film.
        text.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=One\n");
        text.close();
        // Inputs count from 0, so "-map_chapters 4" takes the chapters from the fifth input, the
        // metadata file. Options ending in ":a:1" apply to the second sound track alone, leaving
        // the first without a language.
        return Ffmpeg(folder, "film.mkv",
                      {"-f",
                       "lavfi",
                       "-i",
                       "testsrc=duration=3:size=320x240:rate=25",
                       "-f",
                       "lavfi",
                       "-i",
                       "sine=duration=3",
                       "-f",
                       "lavfi",
                       "-i",
                       "sine=duration=3:sample_rate=48000",
                       "-i",
                       subtitles,
                       "-i",
                       chapters,
                       "-map",
                       "0",
                       "-map",
                       "1",
                       "-map",
                       "2",
                       "-map",
                       "3",
                       "-map_chapters",
                       "4",
                       "-c:v",
                       "mpeg4",
                       "-c:a:0",
                       "libmp3lame",
                       "-c:a:1",
                       "ac3",
                       "-ac:a:1",
                       "2",
                       "-metadata:s:a:1",
                       "language=ger",
                       "-c:s",
                       "srt",
                       "-metadata",
                       "title=Harbour"});
    }

    // GoogleTest builds a new fixture for each test, so each has its own folder and file names may
    // repeat between tests. The folder goes with its contents when the fixture is destroyed.
    QTemporaryDir folder;
};
} // namespace

TEST_F(MediaReaderDispatch, ContainersWarnAboutForeignExtensions)
{
    // The explicit "-f avi" decides the container; without it ffmpeg would follow the .mpg
    // extension and there would be no mismatch to warn about.
    const QStringList avi = {"-f",   "lavfi", "-i", "testsrc=duration=2:size=64x48:rate=10",
                             "-c:v", "mpeg4", "-f", "avi"};
    const auto mislabelled = Collect(Ffmpeg(folder, "clip.mpg", avi), "clip.mpg");
    EXPECT_TRUE(mislabelled->result);
    EXPECT_EQ(mislabelled->info.fileFormat, "AVI");
    EXPECT_EQ(mislabelled->info.mimeType, "video/x-msvideo");
    const auto& runs = mislabelled->report.Runs();
    // Calling back() on an empty list is undefined, so the test must stop here when nothing was
    // written.
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().format, CRichEditStream::EFormat::Warning);
    // The extension warning closes the report and names both the file and the extension that would
    // fit its content.
    EXPECT_EQ(runs.back().text, ResText(1494, QStringLiteral("clip.mpg"), QStringLiteral("avi")));

    const QString wav = folder.filePath("song.wav");
    RunTool("sox", {"-n", "-r", "22050", wav, "synth", "1", "sine", "440"});
    const auto wave = Collect(wav, "song.wav");
    EXPECT_TRUE(wave->result);
    EXPECT_EQ(wave->info.fileFormat, "WAV (RIFF)");
    EXPECT_FALSE(wave->report.Text().contains("Warning"));

    // A WAVE in a file named .avi is no AVI: no warning either.
    const auto waveAsAvi = Collect(wav, "song.avi");
    // The bytes and the path are still those of song.wav; the name handed over is what changes.
    EXPECT_FALSE(waveAsAvi->report.Text().contains("Warning"));

    // Text that names a protection scheme in an ASF header.
    const QString locked =
        Ffmpeg(folder, "locked.wma",
               {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "wmav2", "-metadata", "Licence=<WRMHEADER"});
    const auto drm = Collect(locked, "locked.wma");
    EXPECT_TRUE(drm->result);
    ASSERT_FALSE(drm->report.Runs().empty());
    // This warning opens the report, unlike the extension warning above, which is its last run.
    // The reading still succeeds and still names the format.
    EXPECT_EQ(drm->report.Runs().front().format, CRichEditStream::EFormat::Warning);
    EXPECT_EQ(drm->report.Runs().front().text, ResText(1495, QStringLiteral("locked.wma")));
    EXPECT_EQ(drm->info.fileFormat, "Windows Media");
}

TEST_F(MediaReaderDispatch, SwitchesAndPartFilesDecideWhichReadersRun)
{
    const QString avi =
        Ffmpeg(folder, "movie.avi", {"-f", "lavfi", "-i", "testsrc=duration=2:size=64x48:rate=10", "-c:v", "mpeg4"});
    {
        // The inner scope ends the switch before the read after it, which needs the RIFF reader
        // back on.
        const ProfileSwitch off("MediaInfo_RIFF", "0");
        const auto read = Collect(avi, "movie.avi");
        EXPECT_TRUE(read->result);
        EXPECT_EQ(read->info.fileFormat, Inform(avi, "General;%Format%")) << "the library read it";
        // The record's text may go on after the bare format name, so just its beginning is
        // compared.
        EXPECT_TRUE(read->info.videoFormat.startsWith(Inform(avi, "Video;%Format%")));
    }
    EXPECT_EQ(Collect(avi, "movie.avi")->info.videoFormat.left(4), "FMP4") << "the RIFF reader's codec name";

    // A download without its first 16 KB: the type from its first KB, no reader.
    SMediaFileFacts facts;
    facts.name = "movie.avi";
    facts.path = avi;
    // This is deliberately not the size on disk: the check for 123 below shows that the reported
    // size comes from the facts and not from the file.
    facts.size = 123;
    facts.isPartFile = true;
    facts.readableByReaders = false;
    SMediaInfo info;
    const std::atomic<bool> stop = false;
    // Knowing the type counts as success, although the format stays empty and no stream is
    // counted.
    EXPECT_TRUE(CollectMediaInfo(facts, info, stop, true));
    EXPECT_EQ(info.mimeType, "video/x-msvideo");
    EXPECT_TRUE(info.fileFormat.isEmpty());
    EXPECT_EQ(info.videoStreams, 0u);
    EXPECT_EQ(info.fileSize, 123u);
    // Without a complete head there is nothing left to tell the type by, so the same part file now
    // gives false.
    facts.headComplete = false;
    SMediaInfo nothing;
    EXPECT_FALSE(CollectMediaInfo(facts, nothing, stop, true));

    // A stopped reading ends before its second reader.
    const std::atomic<bool> stopped = true;
    SMediaInfo stoppedInfo;
    // Assigning the whole struct also clears the part-file settings from above, which would
    // otherwise end the reading for another reason than the stop flag.
    facts = {"x.mkv", Mkv(), 0, false, true, true};
    EXPECT_FALSE(CollectMediaInfo(facts, stoppedInfo, stopped, true));
}

// Compares the library's path with the mediainfo program, so the expected names follow the
// installed version instead of being fixed in the test. Where a value comes from the ffmpeg
// arguments, such as 320x240, it is written out.
TEST_F(MediaReaderDispatch, LibraryReadsMatroskaMpegAndMp4AsMediainfoDoes)
{
    const QString mkv = Mkv();
    const auto film = Collect(mkv, "film.mkv");
    ASSERT_TRUE(film->result);
    const SMediaInfo& info = film->info;
    EXPECT_EQ(info.fileFormat, Inform(mkv, "General;%Format%"));
    EXPECT_EQ(info.videoStreams, 1u);
    EXPECT_EQ(info.audioStreams, 2u);
    EXPECT_EQ(info.videoHeader.bmiHeader.width, 320);
    EXPECT_EQ(info.videoHeader.bmiHeader.height, 240);
    EXPECT_DOUBLE_EQ(info.videoFrameRate, Inform(mkv, "Video;%FrameRate%").toDouble());
    EXPECT_NEAR(info.videoAspectRatio, 4.0 / 3, 0.001);
    EXPECT_TRUE(info.videoFormat.startsWith(Inform(mkv, "Video;%Format%")));
    // The wave format describes the first sound track, at 44100 Hz; the second, at 48000 Hz,
    // appears in the report text.
    EXPECT_EQ(info.audioWaveFormat.samplesPerSec, 44100u);
    EXPECT_TRUE(info.audioFormat.startsWith("MPEG Audio"));
    EXPECT_NEAR(info.lengthSec, 3, 0.1);
    const QString text = film->report.Text();
    EXPECT_TRUE(text.contains("General\n   Title:\tHarbour\n")) << text.toStdString();
    // The first track has no language, so the list reads "|German|" and its second section is
    // "German".
    const QString german = Inform(mkv, "Audio;%Language/String%|").section('|', 1, 1);
    EXPECT_EQ(german, "German");
    EXPECT_TRUE(text.contains("Audio #2\n   Codec:\t" + Inform(mkv, "Audio;%Format%|").section('|', 1, 1)));
    // One string over three lines also fixes the order of the fields and that nothing stands
    // between them.
    EXPECT_TRUE(text.contains("   Channels:\t2 (Stereo)\n   Samplerate:\t48.000 kHz\n   Language:\tGerman\n"));
    EXPECT_TRUE(text.contains("Subtitle #1\n   Codec:\t" + Inform(mkv, "Text;%Format%") + "\n"));
    EXPECT_TRUE(text.contains("Chapter #1\n"));

    // MPEG sound alone: the length follows from size and rate, and is only a guess.
    const QString mpeg = Ffmpeg(folder, "radio.mpg",
                                {"-f", "lavfi", "-i", "sine=duration=4", "-c:a", "mp2", "-b:a", "192k", "-f", "mpeg"});
    const auto radio = Collect(mpeg, "radio.mpg");
    ASSERT_TRUE(radio->result);
    EXPECT_EQ(radio->info.fileFormat.left(7), "MPEG-PS");
    const double rate = Inform(mpeg, "Audio;%BitRate%").toDouble();
    // The rate is the divisor below, so a missing value has to end the test here.
    ASSERT_GT(rate, 0);
    // The whole file size is used, container bytes included, so the estimate comes out a little
    // long. For example, 100000 bytes at 192000 bits a second give 100000 * 8 / 192000 = 4.17
    // seconds for a 4 second tone.
    EXPECT_NEAR(radio->info.audioLengthSec, double(QFileInfo(mpeg).size()) * 8 / rate, 0.01);
    EXPECT_TRUE(radio->info.audioLengthEstimated);

    // An MP4 with a date stamped in UTC.
    const QString mp4 = Ffmpeg(folder, "dated.mp4",
                               {"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-metadata",
                                "creation_time=2008-05-01T00:00:00Z"});
    const auto dated = Collect(mp4, "dated.mp4");
    ASSERT_TRUE(dated->result);
    // Makes sure that the date is really in the file; without it the check for "UTC" below would
    // prove nothing.
    EXPECT_TRUE(Inform(mp4, "General;%Encoded_Date%").contains("2008-05-01 00:00:00"));
    // The date's value is not compared, since it depends on the time zone of the machine: west of
    // Greenwich midnight UTC still falls on 30 April.
    EXPECT_TRUE(dated->report.Text().contains("   Date:\t")) << dated->report.Text().toStdString();
    EXPECT_FALSE(dated->report.Text().contains("UTC")) << "shown in local time";
}

// Calls the detector directly instead of going through the dispatch, so no other reader can supply
// the values checked here.
TEST_F(MediaReaderDispatch, DetectorReadsMatroska)
{
    const QString mkv = Mkv();
    SMediaFileFacts facts{"film.mkv", mkv, uint64_t(QFileInfo(mkv).size()), false, true, true};
    CRichEditStream report;
    SMediaInfo info;
    info.report = &report;
    ASSERT_TRUE(GetMediaDetectorInfo(facts, info));
    EXPECT_EQ(info.videoStreams, 1u);
    EXPECT_EQ(info.audioStreams, 2u);
    EXPECT_EQ(info.audioWaveFormat.formatTag, 0x0055) << "the first sound track, MP3";
    EXPECT_EQ(info.audioWaveFormat.samplesPerSec, 44100u);
    EXPECT_EQ(info.videoHeader.bmiHeader.width, 320);
    EXPECT_NEAR(info.videoFrameRate, 25, 0.01);
    EXPECT_NEAR(info.lengthSec, 3, 0.1);
    const QString text = report.Text();
    EXPECT_TRUE(text.contains("Audio #2\n   Codec:\t")) << text.toStdString();
    EXPECT_TRUE(text.contains("   Samplerate:\t48.000 kHz\n"));
    // The detector counts streams of every kind together from 1: one picture and two sound tracks
    // make the subtitles number 4.
    EXPECT_TRUE(text.contains("Unknown Stream #4\n"));
}

// The library is bound once per process, so the run without it has a process of its own.
TEST_F(MediaReaderDispatch, WithoutTheLibraryAudioAndVideoGetTheNotice)
{
    // In this style the child starts the test program anew and runs this test from its beginning,
    // so it has no library bound yet. It also builds its own sample files in its own folder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString mkv = Mkv();
    const QString fakeVideo = folder.filePath("fake.avi");
    QFile file(fakeVideo);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A run of one letter matches no container, so the file name is what separates "fake.avi",
    // which gets the notice, from "fake.dat", which stays quiet.
    file.write(QByteArray(20000, 'z'));
    file.close();
    // Expectations that fail in the child would not reach the parent, so the results are folded
    // into the exit code. std::exit does not destroy local objects; the inner braces let
    // ProfileSwitch delete its key first, as it would otherwise stay in the settings.
    EXPECT_EXIT(
        {
            bool ok = false;
            {
                const ProfileSwitch off("MediaInfo_MediaInfoDllPath", "<noload>");
                const auto video = Collect(fakeVideo, "fake.avi");
                const auto data = Collect(fakeVideo, "fake.dat");
                const auto film = Collect(mkv, "film.mkv");
                const bool noticed = video->report.Text() == LoadResourceString(1493);
                const bool quiet = data->report.IsEmpty();
                // The detector still reads the Matroska file.
                const bool detected =
                    film->result && film->info.audioStreams == 2 && film->report.Text().contains("Unknown Stream #4");
                ok = noticed && quiet && detected;
            }
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A library named by its path is bound only from a file that no one but its owner may change.
TEST_F(MediaReaderDispatch, NamedLibraryMustBeWritableByItsOwnerOnly)
{
    // Each case needs a process with no library bound. A child repeats the loop from the first
    // case in its own folder, but runs just the exit statement it was started for.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString installed = QStringLiteral("/usr/lib/x86_64-linux-gnu/libmediainfo.so.0");
    if (!QFile::exists(installed))
        GTEST_SKIP() << "libmediainfo0v5 missing";
    const QString mkv = Mkv();
    // Reading by the group is allowed; a write bit for the group or for others is enough to keep
    // the library from being bound.
    const struct
    {
        const char* name;
        QFileDevice::Permissions permissions;
        bool bound;
    } cases[] = {
        {"private.so", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup, true},
        {"shared.so",
         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup, false},
        {"open.so", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::WriteOther, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString copy = folder.filePath(QString::fromLatin1(c.name));
        // QFile::copy does not overwrite, so the cases need different file names.
        ASSERT_TRUE(QFile::copy(installed, copy));
        // The copy starts with permissions that do not depend on the case, so they are set before
        // the child looks at the file.
        ASSERT_TRUE(QFile::setPermissions(copy, c.permissions));
        // Exit code 1 means the film was read without the library. A crash ends in a signal
        // instead of a code, so it cannot pass for a refused library.
        EXPECT_EXIT(
            {
                bool bound = false;
                {
                    const ProfileSwitch named("MediaInfo_MediaInfoDllPath", copy);
                    // Only the library knows the subtitle's format; the detector shows it as an unknown stream.
                    bound = Collect(mkv, "film.mkv")->report.Text().contains("Subtitle #1");
                }
                std::exit(bound ? 0 : 1);
            },
            testing::ExitedWithCode(c.bound ? 0 : 1), "");
    }
}
