/*
 * Checks CFrameGrabThread::GrabFrames against ffmpeg, which both makes the input and decodes the
 * expected pictures. The video is encoded once for the suite and shared through static members;
 * Reference() runs ffmpeg again for a single frame, which the first test compares byte by byte
 * with the grabbed one. The second test makes its own inputs and expects an empty result for each.
 */
#include "TestFiles.h"
#include "TestTools.h"
#include "services/FrameGrabThread.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// A test video of 130 s at 640 x 480 whose every frame is a key frame, so that what ffmpeg itself decodes at a
// time is what the grab must give.
class FrameGrabThreadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        directory = new QTemporaryDir;
        video = new QString(directory->filePath("test source.mkv"));
        RunTool(
            "ffmpeg",
            {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=2:duration=130", "-c:v", "ffv1", *video},
            {}, 240000);
    }
    static void TearDownTestSuite()
    {
        delete video;
        delete directory;
    }
    // The frame at the time as ffmpeg's own program decodes it, as RGB bytes.
    static QByteArray Reference(int seconds)
    {
        // With -ss before -i ffmpeg seeks in the input, and rawvideo on standard output is bare
        // pixels: 640 * 480 * 3 = 921600 bytes without header or row padding.
        return RunTool("ffmpeg",
                       {"-v", "error", "-ss", QString::number(seconds), "-i", *video, "-frames:v", "1", "-f",
                        "rawvideo", "-pix_fmt", "rgb24", "-"},
                       {}, 120000);
    }

    static QTemporaryDir* directory;
    static QString* video;
};
QTemporaryDir* FrameGrabThreadTest::directory = nullptr;
QString* FrameGrabThreadTest::video = nullptr;

TEST_F(FrameGrabThreadTest, FramesAreTheVideosAtFiftySecondSteps)
{
    ASSERT_GT(QFileInfo(*video).size(), 0);
    const std::vector<QImage> frames = CFrameGrabThread::GrabFrames(*video, 3, 10.0, false, 0);
    ASSERT_EQ(frames.size(), 3u);
    // The start of 10 s plus 50 s per frame; the third, at 110 s, still lies inside the 130 s.
    const int times[] = {10, 60, 110};
    for (size_t i = 0; i < frames.size(); ++i)
    {
        const QImage rgb = frames[i].convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(rgb.size(), QSize(640, 480));
        const QByteArray reference = Reference(times[i]);
        ASSERT_EQ(reference.size(), 640 * 480 * 3);
        uint64_t difference = 0;
        for (int y = 0; y < 480; ++y)
        {
            // QImage may pad its rows to four bytes, so each row is fetched by itself while the
            // reference is indexed as one packed block.
            const uchar* line = rgb.constScanLine(y);
            for (int x = 0; x < 640 * 3; ++x)
                difference += uint64_t(std::abs(int(line[x]) - int(uchar(reference[y * 640 * 3 + x]))));
        }
        // The mean difference per colour byte, which leaves room for rounding in the colour
        // conversion.
        EXPECT_LT(double(difference) / double(reference.size()), 2.0) << "at " << times[i] << " s";
    }

    const std::vector<QImage> small = CFrameGrabThread::GrabFrames(*video, 1, 10.0, true, 160);
    ASSERT_EQ(small.size(), 1u);
    // 160 is a quarter of 640, so the height follows as 480 / 4 = 120.
    EXPECT_EQ(small[0].size(), QSize(160, 120));
    EXPECT_EQ(small[0].format(), QImage::Format_Indexed8);
    EXPECT_LE(small[0].colorCount(), 256);
}

TEST_F(FrameGrabThreadTest, FilesWithoutAPictureGiveNoFrames)
{
    QTemporaryDir dir;
    const QString noise = dir.filePath("noise.avi");
    // The length is given because the literal holds NUL bytes, at which a plain C string would
    // end.
    WriteFile(noise, QByteArray("RIFF\x10\0\0\0AVI LIST", 16) + QByteArray(5000, '\x5a'));
    const QString wide = dir.filePath("wide.mkv");
    RunTool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=size=8200x2:rate=1:duration=1", "-c:v", "ffv1", wide},
            {}, 120000);
    // Had ffmpeg written nothing, an empty result would say nothing about a picture of 8200 x 2.
    ASSERT_GT(QFileInfo(wide).size(), 0);
    for (const QString& path : {noise, wide, dir.filePath("missing.avi")})
        EXPECT_TRUE(CFrameGrabThread::GrabFrames(path, 3, 0.0, true, 0).empty()) << path.toStdString();
}
} // namespace
