/*
 * Runs the preview side of a download against real files and processes: ratings and comments, the
 * conditions for a preview, frame grabs, and the start of a player. PartFilePreviewTest gives a
 * download test clients as sources and takes them away again before they are freed. The player is
 * a shell script that writes down its arguments, so the tests compare what a process received and
 * not what was meant for it. Grabs and preview copies go on beside the test, which waits until the
 * data file is no longer in use. The frame grab tests that succeed need ffmpeg to make their
 * video.
 */
#include "../../peers/client/ClientFixture.h"
#include "TestServices.h"
#include "DownloadFixture.h"
#include "TestFiles.h"
#include "TestNames.h"
#include "TestTools.h"
#include "TestWait.h"
#include "core/registry/ServiceRegistry.h"
#include "core/io/Tag.h"
#include "kademlia/store/Entry.h"
#include "kademlia/utils/KadTagInt.h"
#include "kademlia/utils/KadTagStr.h"
#include "platform/DesktopApplication.h"
#include "services/FrameGrabThread.h"
#include "services/PreviewThread.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace
{
constexpr uint64_t PART = 9728000;

// A player that writes each argument it was given, NUL-terminated, and runs nothing else.
QString RecordingPlayer(const QString& folder, const QString& record)
{
    // The path of the record is pasted between single quotes in the script, so it must not contain
    // one itself. No argument can hold a zero byte, so ending each with one keeps spaces, quotes
    // and line breaks in a name readable.
    const QString path = folder + "/player.sh";
    // The record appears whole, by a rename: a test that sees it may read it at once.
    WriteFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record.toUtf8() +
                        ".part' && mv '" + record.toUtf8() + ".part' '" + record.toUtf8() + "'\n");
    // The script is started as a program of its own, so its owner needs the right to execute it.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

class PartFilePreviewTest : public DownloadTest
{
protected:
    void TearDown() override
    {
        // The files hold plain pointers to clients that sources owns. The lists are emptied first,
        // while the files still exist, then the clients go, and the base class cleans up last. A
        // file with several sources is in touched several times; clearing it again changes
        // nothing.
        for (CPartFile* file : touched)
            file->GetSourceList().clear();
        sources.clear();
        DownloadTest::TearDown();
    }
    // The vector holds pointers, so the returned reference stays good when later calls make it
    // grow.
    CTestClient& Source(CPartFile& file, const char* comment, uint8_t rating)
    {
        sources.push_back(std::make_unique<CTestClient>());
        sources.back()->SetFileCommentAndRating(QString::fromUtf8(comment), rating);
        file.GetSourceList().push_back(sources.back().get());
        touched.push_back(&file);
        return *sources.back();
    }

    std::vector<std::unique_ptr<CTestClient>> sources;
    std::vector<CPartFile*> touched;
};

// One row of sources and notes with the result expected from them. A null description or a rating
// of 0 in a note means that the tag is left out, not that it is added empty.
struct SRatingCase
{
    const char* name;
    std::vector<std::pair<const char*, uint8_t>> sources;
    std::vector<std::pair<const char*, uint32_t>> notes;
    uint32_t rating;
    bool comment;
};

class PartFileRatingTest : public PartFilePreviewTest, public ::testing::WithParamInterface<SRatingCase>
{
};

// The rating is floor(mean + 0.5) over the entries rated above 0: a source with 5 and notes with 1
// and 1 give 7 / 3 = 2.33, so 2. A comment counts even when it comes without a rating.
const SRatingCase RATING_CASES[] = {
    {"Nothing", {}, {}, 0, false},
    {"TwoSourcesRoundHalfUp", {{"", 3}, {"", 4}}, {}, 4, false},
    {"UnratedSourcesDoNotCount", {{"", 0}, {"", 2}, {"", 0}}, {}, 2, false},
    {"SourceCommentWithoutRating", {{"nice", 0}}, {}, 0, true},
    {"NotesAndSourcesTogether", {{"", 5}}, {{nullptr, 1}, {nullptr, 1}}, 2, false},
    {"NoteDescription", {}, {{"from the network", 0}}, 0, true},
    {"MeanBelowHalfRoundsDown", {{"", 1}, {"", 1}, {"", 2}}, {}, 1, false},
};

TEST_P(PartFileRatingTest, GathersSourcesAndNotes)
{
    const SRatingCase& item = GetParam();
    CPartFile& file = Add("rated.avi", 1000);
    for (const auto& [comment, rating] : item.sources)
        Source(file, comment, rating);
    uint32_t id = 1;
    for (const auto& [description, rating] : item.notes)
    {
        auto note = std::make_unique<Kademlia::CEntry>();
        // Each note gets an ID of its own, so the notes stand for different senders.
        note->sourceID = Kademlia::CKadUInt128(id++);
        if (description)
            note->AddTag(std::make_unique<Kademlia::CKadTagStr>(Kademlia::CEntry::TAG_DESCRIPTION,
                                                                QString::fromUtf8(description)));
        if (rating)
            note->AddTag(std::make_unique<Kademlia::CKadTagUInt>(Kademlia::CEntry::TAG_FILERATING, rating));
        ASSERT_TRUE(file.AddKadNote(note));
    }
    // Has to run before the getters are read: it gathers what the sources and notes say into the
    // rating and the comment flag of the file.
    file.UpdateRatingCommentAvailability(false);
    EXPECT_EQ(file.GetUserRating(), item.rating);
    EXPECT_EQ(file.HasComment(), item.comment);
}

INSTANTIATE_TEST_SUITE_P(Cases, PartFileRatingTest, ::testing::ValuesIn(RATING_CASES), ByCaseName());

TEST_F(PartFilePreviewTest, CommentFilterClearsCommentAndRatingOfTheSource)
{
    // The bar separates two patterns. The comment below has WWW in capitals, so the match must not
    // depend on case.
    thePrefs.SetValue(EPref::CommentFilter, QStringLiteral("http://|www."));
    CPartFile& file = Add("filtered.avi", 1000);
    CTestClient& spam = Source(file, "Get it at WWW.example.org", 5);
    CTestClient& honest = Source(file, "good copy", 3);
    CTestClient& silent = Source(file, "", 4);
    file.ApplyCommentFilter();
    EXPECT_EQ(spam.GetFileComment(), "");
    // This check shows that the rating is gone; the mean further down cannot, since 5, 3 and 4
    // would give 4 as well.
    EXPECT_EQ(spam.GetFileRating(), 0);
    EXPECT_EQ(honest.GetFileComment(), "good copy");
    EXPECT_EQ(silent.GetFileRating(), 4);
    EXPECT_EQ(file.GetUserRating(), 4u) << "floor((3 + 4) / 2 + 0.5)";
    EXPECT_TRUE(file.HasComment());
}

TEST_F(PartFilePreviewTest, PreviewNeedsWhatThePlayerReads)
{
    thePrefs.SetValue(EPref::VideoPreviewBackupped, 1);
    CPartFile& small = Add("small.zip", 1000);
    // The archive is completed in full, so that only its size speaks against a preview.
    small.FillGap(0, 999);
    EXPECT_FALSE(small.CanPreview()) << "an archive below 1,024 bytes";

    CPartFile& fourParts = Add("four.avi", 4 * PART);
    fourParts.SetStatus(StatusReady);
    fourParts.FillGap(0, 4 * PART - 1);
    EXPECT_FALSE(fourParts.CanPreview()) << "a copy needs five parts";
    CPartFile& fiveParts = Add("five.avi", 5 * PART);
    fiveParts.SetStatus(StatusReady);
    fiveParts.FillGap(0, PART - 1);
    EXPECT_FALSE(fiveParts.CanPreview()) << "the last part is missing";
    // The first and the last part are enough for a preview from a copy; the three between them are
    // still missing.
    fiveParts.FillGap(4 * PART, 5 * PART - 1);
    EXPECT_TRUE(fiveParts.CanPreview());

    // A player that reads small blocks takes an MPEG audio file from anywhere.
    thePrefs.SetValue(EPref::VideoPreviewBackupped, 0);
    // The player has to be recognised although its name is in capitals and ends in .exe.
    thePrefs.SetValue(EPref::VideoPlayer, QStringLiteral("/opt/player/VLC.exe"));
    CPartFile& song = Add("song.mp3", 3 * PART);
    song.SetStatus(StatusReady);
    // This fills 16,383 bytes, one below the limit. The single byte added next lies elsewhere in
    // the file, so completed bytes are added up and need not be in one piece.
    song.FillGap(100000, 100000 + 16383 - 1);
    EXPECT_FALSE(song.CanPreview());
    song.FillGap(200000, 200000);
    EXPECT_TRUE(song.CanPreview()) << "16,384 bytes completed";
    thePrefs.SetValue(EPref::VideoPlayer, QStringLiteral("/usr/bin/mpv"));
    EXPECT_FALSE(song.CanPreview()) << "other players need the first part of a video";
}

TEST_F(PartFilePreviewTest, FrameGrabOfADownloadWithoutItsFirstPartTouchesNothing)
{
    CPartFile& file = Add("clip.avi", 3 * PART);
    file.SetStatus(StatusReady);
    // One byte is missing from the first part. The grab has to be turned down before the data file
    // is closed or written to, which the time stamp and the content compared below would show.
    file.FillGap(0, PART - 2);
    const QFileInfo before(file.GetFilePath());
    const QByteArray content = ReadFile(file.GetFilePath());
    EXPECT_FALSE(file.StartFrameGrab(4, 0.0, true, 450, nullptr));
    EXPECT_FALSE(file.IsDataFileInUse());
    EXPECT_TRUE(file.GetReceiving().Writer().IsOpen()) << "the data file stays open";
    EXPECT_EQ(QFileInfo(file.GetFilePath()).lastModified(), before.lastModified());
    EXPECT_EQ(ReadFile(file.GetFilePath()), content);
}

// A video of 120 s made by ffmpeg: frames every 50 s, shrunk to the width asked for.
class FrameGrabTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        video = dir.filePath("test clip.mkv");
        // At five frames a second, -g 25 puts key frames no more than five seconds apart, so a
        // jump to a given time has little to decode.
        RunTool("ffmpeg",
                {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=5:duration=120", "-c:v", "mpeg4",
                 "-q:v", "20", "-g", "25", video},
                {}, 120000);
        ASSERT_TRUE(QFileInfo(video).size() > 0);
    }
    QTemporaryDir dir;
    QString video;
};

TEST_F(FrameGrabTest, TakesFramesAtFiftySecondSteps)
{
    // The last argument is the width asked for: 640x360 brought to 450 is 253.1 high, cut to 253.
    // A width of 0, as used further down, leaves the picture at 640.
    const std::vector<QImage> frames = CFrameGrabThread::GrabFrames(video, 4, 0.0, false, 450);
    ASSERT_EQ(frames.size(), 3u) << "0, 50 and 100 s; 150 s is past the end";
    for (const QImage& frame : frames)
    {
        EXPECT_EQ(frame.width(), 450);
        EXPECT_EQ(frame.height(), 253);
    }
    EXPECT_NE(frames[0], frames[1]) << "the test picture shows the time";
    // The flag asks for fewer colours: Format_Indexed8 stores one byte per pixel, an index into a
    // colour table.
    const std::vector<QImage> reduced = CFrameGrabThread::GrabFrames(video, 1, 500.0, true, 0);
    ASSERT_EQ(reduced.size(), 1u) << "a start past the end starts at 0";
    EXPECT_EQ(reduced[0].format(), QImage::Format_Indexed8);
    EXPECT_EQ(reduced[0].width(), 640);
    EXPECT_TRUE(CFrameGrabThread::GrabFrames(dir.filePath("missing.mkv"), 4, 0.0, false, 0).empty());
}

TEST_F(PartFilePreviewTest, FrameGrabClosesTheDownloadAndReopensItAfter)
{
    // A video made by ffmpeg fills the first part of a download of two; the rest of the data file is zeros.
    const QString video = dir.filePath("clip.mkv");
    RunTool("ffmpeg",
            {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=5:duration=20", "-c:v", "mpeg4", "-q:v",
             "20", video},
            {}, 120000);
    const QByteArray data = ReadFile(video);
    ASSERT_GT(data.size(), 0);
    ASSERT_LT(uint64_t(data.size()), PART);
    CPartFile& file = Add("grab me.mkv", 2 * PART);
    file.SetStatus(StatusReady);
    {
        // ReadWrite does not truncate the data file, so what lies after the video stays. The inner
        // scope closes the file, which gets the video written out before the grab opens it.
        QFile out(file.GetFilePath());
        ASSERT_TRUE(out.open(QIODevice::ReadWrite));
        ASSERT_EQ(out.write(data), data.size());
    }
    // A grab needs the whole first part, so the zeros behind the video are marked as received too.
    file.FillGap(0, PART - 1);
    services.Lend(&CServiceRegistry::downloadqueue, *queue);
    ASSERT_TRUE(file.StartFrameGrab(2, 0.0, false, 0, nullptr));
    EXPECT_TRUE(file.IsDataFileInUse());
    EXPECT_FALSE(file.GetReceiving().Writer().IsOpen());
    EXPECT_FALSE(file.StartFrameGrab(2, 0.0, false, 0, nullptr)) << "one grab at a time";
    // The frames arrive on the main thread; without a requester nobody is sent anything.
    EXPECT_TRUE(WaitUntil([&] { return !file.IsDataFileInUse(); }, 60000));
    // The download can store data again only after its file has been reopened, and its status must
    // be what it was before the grab.
    EXPECT_TRUE(file.GetReceiving().Writer().IsOpen());
    EXPECT_EQ(file.GetStatus(), StatusReady);
}

TEST(PreviewPlayer, FileNameReachesThePlayerUnchanged)
{
    QTemporaryDir dir;
    const QString record = dir.filePath("argv");
    const QString player = RecordingPlayer(dir.path(), record);
    const QString oddName = dir.filePath("-rf \"quoted\" 'single' $(touch pwned) `touch pwned2`; x.avi");
    WriteFile(oddName, "video");
    // Only the argument string is split, with its quotes holding two words together; the file name
    // is added as one argument just as it is. A result above 32 means success. The record is read
    // with no waiting in between, so with true the call must come back after the player has
    // finished.
    ASSERT_GT(CPreviewThread::RunPlayer(player, QStringLiteral("--fullscreen \"two words\""), oddName, true), 32);
    EXPECT_EQ(ReadRecordedArguments(record), QStringList({"--fullscreen", "two words", oddName}));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("pwned")) || QFileInfo::exists("pwned") ||
                 QFileInfo::exists(dir.filePath("pwned2")));
}

TEST(PreviewPlayer, DesktopApplicationOfTheTypeGetsTheFileAsOneArgument)
{
    QTemporaryDir home;
    // Comes before the lookup, so that the desktop settings of the account running the test play
    // no part.
    UseHomeFolder(home.path());
    const QString record = home.filePath("argv");
    const QString player = RecordingPlayer(home.path(), record);
    ASSERT_TRUE(QDir().mkpath(home.filePath("data/applications")) && QDir().mkpath(home.filePath("config")));
    // The second group has an Exec line of its own, which must not replace the one under [Desktop
    // Entry]. The arguments holding %c and %i are dropped whole, while %f inside --open= is
    // replaced where it stands.
    WriteFile(home.filePath("data/applications/recorder.desktop"),
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + player.toUtf8() +
                  " --title \"%c\" --open=%f %i\n[Desktop Action other]\nExec=/bin/false\n");
    WriteFile(home.filePath("config/mimeapps.list"), "[Default Applications]\nvideo/x-msvideo=recorder.desktop\n");
    const QString oddName = home.filePath("-x $(touch pwned) \"q\".avi");
    WriteFile(oddName, "video");
    SDesktopCommand command;
    ASSERT_TRUE(FindDesktopApplication(oddName, command));
    EXPECT_EQ(command.program, player);
    // With an empty player name, RunPlayer falls back on the desktop application for the type of
    // the file.
    ASSERT_GT(CPreviewThread::RunPlayer(QString(), QString(), oddName, true), 32);
    EXPECT_EQ(ReadRecordedArguments(record), QStringList({"--title", "--open=" + oddName}));
    EXPECT_FALSE(QFileInfo::exists(home.filePath("pwned")));
}

TEST(PreviewPlayer, DesktopExecLines)
{
    const QString file = "/t/a b.avi";
    EXPECT_EQ(ExpandDesktopExec("vlc %U", file), QStringList({"vlc", file}));
    EXPECT_EQ(ExpandDesktopExec("\"/opt/my player/run\" --x", file), QStringList({"/opt/my player/run", "--x", file}));
    // Two percent signs stand for one, and only the first %f is filled; the second disappears. A
    // line without a file field, as above, gets the file added at its end. An unclosed quote gives
    // an empty list, not half a command.
    EXPECT_EQ(ExpandDesktopExec("p 100%% %f %f", file), QStringList({"p", "100%", file}));
    EXPECT_EQ(ExpandDesktopExec("p \"unclosed", file), QStringList());
    EXPECT_EQ(ExpandDesktopExec("", file), QStringList());
}

TEST_F(PartFilePreviewTest, PreviewCopyIsMadeOnItsThreadAndTheDataFileIsFreedAfter)
{
    QTemporaryDir tools;
    const QString record = tools.filePath("argv");
    thePrefs.SetValue(EPref::VideoPreviewBackupped, 1);
    thePrefs.SetValue(EPref::VideoPlayer, RecordingPlayer(tools.path(), record));
    thePrefs.SetValue(EPref::VideoPlayerArgs, QString());
    CPartFile& file = Add("-a $(b) \"c\".avi", 5 * PART);
    file.SetStatus(StatusReady);
    file.FillGap(0, PART - 1);
    file.FillGap(4 * PART, 5 * PART - 1);
    {
        QFile out(file.GetFilePath());
        ASSERT_TRUE(out.open(QIODevice::ReadWrite));
        // The file is brought to its full length, so that the last four bytes have their place at
        // the end of part 4.
        ASSERT_TRUE(out.resize(qint64(5 * PART)));
        out.write("HEAD");
        out.seek(qint64(5 * PART - 4));
        out.write("TAIL");
    }
    services.Lend(&CServiceRegistry::downloadqueue, *queue);
    ASSERT_TRUE(file.StartPreview());
    EXPECT_TRUE(file.IsDataFileInUse());
    EXPECT_FALSE(file.CanPreview()) << "one preview at a time";
    // The player, the release of the data file and the removal of the copy run beside the test, so
    // each is waited for; checked at once, the results would depend on timing.
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(record); }, 60000));
    EXPECT_TRUE(WaitUntil([&] { return !file.IsDataFileInUse(); }, 60000));
    const QString copy = CPreviewThread::CopyPath(temp, file.GetFileName());
    // The copy is named after the first five characters of the download's name, here "-a $(",
    // followed by _preview and the extension.
    EXPECT_EQ(QFileInfo(copy).fileName(), "-a $(_preview.avi");
    EXPECT_EQ(ReadRecordedArguments(record), QStringList({copy}));
    EXPECT_TRUE(WaitUntil([&] { return !QFileInfo::exists(copy); }, 60000)) << "the copy goes once the player ends";
}
} // namespace
