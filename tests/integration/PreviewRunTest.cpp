#include "TestPaths.h"
#include "LoopbackCapture.h"
#include "TestFiles.h"
#include "TestTools.h"
#include "TestWait.h"
#include "integration/OvrixProcess.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
const QString NONE = QString(32, u'0');

struct SPreview
{
    int exitCode = -1;
    QJsonObject result;
    std::string errors;
};

// A program sharing a video long enough for four frames 50 s apart, and a text file; an outside peer asks it for
// previews over TCP.
class PreviewRunTest : public ::testing::Test
{
protected:
    void Start(const char* seeShare)
    {
        const QString shared = QDir(program.Home()).filePath("shared") + "/";
        ASSERT_TRUE(QDir().mkpath(shared));
        program.WriteConfigFile("shareddir.dat", Utf16WithMark(shared + "\r\n"));
        RunTool("ffmpeg",
                {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=1:duration=160", "-c:v", "mpeg4",
                 "-q:v", "20", "-f", "avi", shared + "harbour.avi"},
                {}, 120000);
        WriteFile(shared + "notes.txt", QByteArray(5000, 'n'));
        video = QString::fromLatin1(RunTool("rhash", {"--printf=%{ed2k}", shared + "harbour.avi"})).trimmed();
        text = QString::fromLatin1(RunTool("rhash", {"--printf=%{ed2k}", shared + "notes.txt"})).trimmed();
        program.SetPreference("Ovrix", "SeeShare", seeShare);
        program.SetPreference("Ovrix", "Verbose", "1");
        program.SetPreference("Ovrix", "SaveDebugToDisk", "1");
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitUntilReady());
        ASSERT_TRUE(WaitUntil([&] { return program.ReadConfigFile("known.met").size() > 5 + 2 * 40; }, 120000));
        // Shared once in the index: where previews are answered, the text file's answer then carries its hash.
        if (QLatin1String(seeShare) == QLatin1String("0"))
            ASSERT_TRUE(WaitUntil(
                [&] {
                    return Ask(text, {"--timeout", "2"}).result["answers"][0]["hash"].toString() == text;
                },
                60000));
    }
    void TearDown() override
    {
        ASSERT_TRUE(program.Stop(SIGTERM));
        EXPECT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();
    }

    SPreview Ask(const QString& hash, const QStringList& extra = {})
    {
        const SToolRun run = RunToolStatus(
            "python3",
            QStringList{QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/preview_peer.py"), "--connect",
                        QStringLiteral("127.0.0.1:%1").arg(program.TcpPort()), "--hash", hash} +
                extra,
            {}, 120000);
        return {run.exitCode, QJsonDocument::fromJson(run.output).object(), run.errors.toStdString()};
    }

    COvrixProcess program;
    QString video;
    QString text;
};

// Four frames of the video come back as pictures at most 450 wide, which the peer, not our code, decodes; a second
// request while the frames are grabbed gets no second answer. A file that is no video, or one we do not share, is
// answered at once without pictures.
TEST_F(PreviewRunTest, AVideoIsAnsweredWithFourFramesAndOtherFilesWithNone)
{
    Start("0");
    QTemporaryDir captureDir;
    CLoopbackCapture capture(program.TcpPort(), captureDir.filePath("preview.pcapng"));
    ASSERT_TRUE(capture.IsStarted());
    const SPreview run = Ask(video, {"--requests", "2", "--timeout", "15"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const QJsonArray answers = run.result["answers"].toArray();
    ASSERT_EQ(answers.size(), 1) << QJsonDocument(run.result).toJson().toStdString();
    EXPECT_EQ(answers[0]["hash"].toString(), video);
    const QJsonArray pictures = answers[0]["pictures"].toArray();
    ASSERT_EQ(pictures.size(), 4) << QJsonDocument(run.result).toJson().toStdString();
    for (const QJsonValue& picture : pictures)
    {
        EXPECT_FALSE(picture.toObject().contains("png_error")) << picture["png_error"].toString().toStdString();
        EXPECT_EQ(picture["width"].toInt(), 450);
        EXPECT_EQ(picture["height"].toInt(), 253) << "the side ratio is kept";
    }
    EXPECT_FALSE(run.result["closed"].toBool());
    // tshark, not our code, reads the request and the answer.
    const QStringList types = capture.StopAndReadField(QStringLiteral("edonkey.message.type"));
    EXPECT_TRUE(types.contains(QStringLiteral("0x90")) && types.contains(QStringLiteral("0x91")))
        << types.join(u' ').toStdString();
    EXPECT_TRUE(capture.MalformedFrames().isEmpty()) << capture.MalformedFrames().join(u' ').toStdString();

    struct
    {
        QString hash;
        QString answered;
    } const cases[] = {{text, text}, {QString(32, u'7'), NONE}};
    for (const auto& c : cases)
    {
        const SPreview other = Ask(c.hash, {"--timeout", "3"});
        ASSERT_EQ(other.exitCode, 0) << other.errors;
        const QJsonArray got = other.result["answers"].toArray();
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0]["hash"].toString(), c.answered);
        EXPECT_TRUE(got[0]["pictures"].toArray().isEmpty());
    }
}

// With previews allowed to nobody (the default) the request is refused without an answer; the connection stays.
TEST_F(PreviewRunTest, NobodyGetsAPreviewWhenSharingIsClosed)
{
    Start("2");
    const SPreview run = Ask(video, {"--timeout", "5"});
    EXPECT_EQ(run.exitCode, 4) << QJsonDocument(run.result).toJson().toStdString();
    EXPECT_TRUE(program.ReadLog(true).contains("requested Preview - denied"));
}

// A request too short to hold a hash ends the connection without an answer.
TEST_F(PreviewRunTest, ARequestWithoutAWholeHashEndsTheConnection)
{
    Start("0");
    const SPreview run = Ask(video, {"--request-size", "15", "--timeout", "10"});
    EXPECT_EQ(run.exitCode, 3) << QJsonDocument(run.result).toJson().toStdString();
    // The program goes on answering.
    EXPECT_EQ(Ask(text, {"--timeout", "3"}).exitCode, 0);
}
} // namespace
