/*
 * Takes the notifier window through its states, from hidden over showing and staying to hiding and
 * hidden again, by calling OnTimer with the timer's number instead of waiting for real time.
 * Configurations and pictures are written to one temporary folder, where a relative picture name
 * is found beside its configuration. Besides the animation the tests cover the window's shape, the
 * message history with its clicks, the rereading of a changed configuration, and what happens when
 * a configuration or picture is refused.
 */
#include "LogCapture.h"
#include "TestWait.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/frame/TaskbarNotifier.h"
#include "platform/image/EnBitmap.h"

#include <QFile>
#include <QPainter>
#include <QSaveFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <zlib.h>

namespace
{
// Pixels of this colour are cut from the window's shape when the picture has no alpha channel.
const QColor MAGENTA(255, 0, 255);

// A picture with a magenta frame of 2 px around a body of the colour.
QImage FramedPicture(int width, int height, const QColor& body)
{
    // RGB32 carries no alpha, so the notifier has to find the shape by the colour.
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(MAGENTA);
    // The painter is a temporary and ends with this statement, so the picture is no longer being
    // painted on when it is returned.
    QPainter(&picture).fillRect(2, 2, width - 4, height - 4, body);
    return picture;
}

class TaskbarNotifierTest : public testing::Test
{
protected:
    TaskbarNotifierTest() { EXPECT_TRUE(folder.isValid()); }

    // Adds the section line itself, so callers pass only the keys. A second call with the same
    // name replaces the file, which the reread test uses.
    QString WriteConfig(const QString& lines, const QString& name = QStringLiteral("Notifier.ini"))
    {
        const QString path = folder.filePath(name);
        QSaveFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("[Config]\n" + lines).toUtf8());
        EXPECT_TRUE(file.commit());
        return path;
    }
    QString SavePicture(const QImage& picture, const QString& name)
    {
        const QString path = folder.filePath(name);
        // Qt picks the file format from the name's ending.
        EXPECT_TRUE(picture.save(path));
        return path;
    }
    // Runs the show animation by its timer's ticks; the heights it went through.
    static std::vector<int> RunShowing(CTaskbarNotifier& notifier)
    {
        std::vector<int> heights;
        // The tick that leaves the showing state is recorded too, so the list is one longer than
        // the number of steps. It is empty if the notifier is not showing on entry, so a caller
        // that takes front() needs a Show before. The bound of 1000 ends an animation that never
        // finishes.
        while (notifier.GetState() == CTaskbarNotifier::STATE_SHOWING && heights.size() < 1000)
        {
            notifier.OnTimer(CTaskbarNotifier::TIMER_SHOWING);
            heights.push_back(notifier.GetAnimatedRect().height());
        }
        return heights;
    }

    QTemporaryDir folder;
    CLogCapture log;
};

TEST_F(TaskbarNotifierTest, GrowsFourPixelsEveryTwentyMillisecondsStaysAndSlidesBack)
{
    SavePicture(FramedPicture(300, 116, QColor(200, 210, 240)), QStringLiteral("skin.png"));
    CTaskbarNotifier notifier;
    ASSERT_TRUE(notifier.LoadConfiguration(WriteConfig("BmpFileName=skin.png\nTimeToShow=500\n")));
    notifier.Show(2, QStringLiteral("Chat message from peer: hello"), QString());

    // No panel on this screen: the bottom edge of the screen stands for one.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(notifier.GetTaskbarPosition(), CTaskbarNotifier::TASKBAR_BOTTOM);
    // 500 ms at 20 ms a tick are 25 ticks. 116 px over 25 ticks give 4 px in whole numbers, and at
    // 4 px a tick the full height takes 29 ticks.
    EXPECT_EQ(notifier.GetShowInterval(), 20u);
    EXPECT_EQ(notifier.GetShowIncrement(), 4u);
    const std::vector<int> heights = RunShowing(notifier);
    ASSERT_EQ(heights.size(), 30u) << "29 steps of 4 px, then the stay begins";
    for (size_t i = 0; i < 29; ++i)
        EXPECT_EQ(heights[i], int(i + 1) * 4) << i;
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::STATE_STAYING);
    // QRect::right() and bottom() name the last pixel inside, so 1 is added to reach the edge. The
    // full window then sits exactly in the bottom-right corner of the screen.
    EXPECT_EQ(notifier.GetAnimatedRect(), QRect(screen.right() + 1 - 300, screen.bottom() + 1 - 116, 300, 116));
    EXPECT_EQ(notifier.geometry(), notifier.GetAnimatedRect());
    // The configuration names no TimeToStay, so this is the default.
    EXPECT_EQ(notifier.GetTimeToStay(), 4000);
    // The magenta frame is cut from the window.
    EXPECT_FALSE(notifier.mask().contains(QPoint(0, 0)));
    // x 299 is the last column and part of the frame; (2, 2) below is the first pixel of the body.
    EXPECT_FALSE(notifier.mask().contains(QPoint(299, 60)));
    EXPECT_TRUE(notifier.mask().contains(QPoint(2, 2)));
    KeepControlScreenshot(notifier, QStringLiteral("TaskbarNotifier"));

    // The stay ends, the window shrinks by the hide steps (200 ms: 10 steps) and is gone.
    notifier.OnTimer(CTaskbarNotifier::TIMER_STAY);
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::STATE_HIDING);
    // 116 px over 10 steps give 11 px in whole numbers. Ten steps take away 110 px and leave 6, so
    // an eleventh tick is needed, as counted below.
    EXPECT_EQ(notifier.GetHideIncrement(), 11u);
    int steps = 0;
    while (notifier.GetState() == CTaskbarNotifier::STATE_HIDING && steps < 100)
    {
        notifier.OnTimer(CTaskbarNotifier::TIMER_HIDING);
        ++steps;
    }
    EXPECT_EQ(steps, 11);
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::STATE_HIDDEN);
    EXPECT_FALSE(notifier.isVisible());
}

TEST_F(TaskbarNotifierTest, APictureWithAlphaShowsAndHidesInOneStep)
{
    QImage picture(200, 80, QImage::Format_ARGB32);
    picture.fill(QColor(30, 60, 200, 200));
    // Makes a 10 x 10 corner fully transparent; the rest keeps an alpha of 200.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            picture.setPixelColor(x, y, Qt::transparent);
    SavePicture(picture, QStringLiteral("alpha.png"));
    CTaskbarNotifier notifier;
    ASSERT_TRUE(notifier.LoadConfiguration(WriteConfig("BmpFileName=alpha.png\n")));
    notifier.Show(3, QStringLiteral("Finished downloading: file.iso"), QString());
    EXPECT_TRUE(notifier.HasAlphaChannel());
    // The step is the whole height of 80 px, so the first tick already shows the full window.
    EXPECT_EQ(notifier.GetShowIncrement(), 80u);
    EXPECT_EQ(notifier.GetHideIncrement(), 80u);
    EXPECT_EQ(RunShowing(notifier).front(), 80);
    // Only pixels of alpha 0 leave the shape; the half-transparent body stays in it.
    EXPECT_FALSE(notifier.mask().contains(QPoint(5, 5)));
    EXPECT_TRUE(notifier.mask().contains(QPoint(50, 50)));
}

TEST_F(TaskbarNotifierTest, HistoryKeepsFiveRememberedMessagesAndItsButtonCyclesThem)
{
    CTaskbarNotifier notifier;
    ASSERT_TRUE(notifier.LoadConfiguration(WriteConfig("TimeToShow=0\n")));
    // Six messages of a remembered type for a history of five: "message 1" drops out.
    for (int i = 1; i <= 6; ++i)
        notifier.Show(2, QStringLiteral("message %1").arg(i), QStringLiteral("link %1").arg(i));
    // These types are shown, as GetText() confirms below, but do not enter the history. Type 0
    // after them does not even replace the text.
    for (const int type : {1, 4, 5})
        notifier.Show(type, QStringLiteral("not remembered"), QString());
    notifier.Show(0, QStringLiteral("shows nothing"), QString());
    const auto texts = [&]
    {
        QStringList shown;
        for (const CTaskbarNotifierHistory& record : notifier.GetHistory())
            shown << record.text;
        return shown;
    };
    const QStringList remembered = {"message 2", "message 3", "message 4", "message 5", "message 6"};
    EXPECT_EQ(texts(), remembered);
    EXPECT_EQ(notifier.GetText(), QStringLiteral("not remembered"));

    RunShowing(notifier);
    ASSERT_TRUE(notifier.isVisible());
    const QPoint historyButton = notifier.GetHistoryButtonRect().center();
    QStringList cycled;
    // Five clicks go round the history once, from the oldest message to the newest, and leave its
    // order as it was.
    for (int click = 0; click < 5; ++click)
    {
        QTest::mouseClick(&notifier, Qt::LeftButton, {}, historyButton);
        cycled << notifier.GetText();
    }
    EXPECT_EQ(cycled, remembered);
    EXPECT_EQ(texts(), remembered);
    EXPECT_EQ(notifier.GetHistory().back().link, QStringLiteral("link 6"));

    // A click on the text hands its link to the owner, after the click has been handled.
    QStringList clicked;
    notifier.SetClickHandler([&](const QString& link) { clicked << link; });
    QTest::mouseClick(&notifier, Qt::LeftButton, {}, notifier.GetTextRect().center());
    // Still empty straight after the click, because the handler is called later from the event
    // loop, which WaitUntil runs. The text then showing is "message 6", the last one cycled to,
    // hence "link 6".
    EXPECT_TRUE(clicked.isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return !clicked.isEmpty(); }));
    EXPECT_EQ(clicked, QStringList{QStringLiteral("link 6")});

    // The close button starts the hiding at once.
    QTest::mouseClick(&notifier, Qt::LeftButton, {}, notifier.GetCloseButtonRect().center());
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::STATE_HIDING);
}

TEST_F(TaskbarNotifierTest, ReadsTheConfigurationAgainWhenItsFileChanged)
{
    SavePicture(FramedPicture(250, 90, Qt::white), QStringLiteral("first.png"));
    SavePicture(FramedPicture(260, 70, Qt::white), QStringLiteral("second.png"));
    // The text position is given as 0 and -5 to show the lower bound of 1. The close button is not
    // given, so its default applies.
    const QString path = WriteConfig("BmpFileName=first.png\nrcTextLeft=0\nrcTextTop=-5\nTimeToStay=1000\n");
    CTaskbarNotifier notifier;
    ASSERT_TRUE(notifier.LoadConfiguration(path));
    EXPECT_EQ(notifier.GetTextRect().topLeft(), QPoint(1, 1)) << "0 and less read as 1";
    // Built from two corners that both belong to it, so it is 14 x 14 px.
    EXPECT_EQ(notifier.GetCloseButtonRect(), QRect(QPoint(286, 40), QPoint(299, 53)));
    notifier.Show(2, QStringLiteral("one"), QString());
    EXPECT_EQ(notifier.GetBitmap().size(), QSize(250, 90));

    // Written under the same default name, so the file the notifier loaded now has other contents.
    // LoadConfiguration is not called again; the next Show has to notice by itself.
    WriteConfig("BmpFileName=second.png\nTimeToStay=7000\n");
    QFile(path).setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    notifier.Show(2, QStringLiteral("two"), QString());
    EXPECT_EQ(notifier.GetBitmap().size(), QSize(260, 70));
    EXPECT_EQ(notifier.GetTimeToStay(), 7000);
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::STATE_SHOWING) << "the reload hid it, the message shows again";
}

TEST_F(TaskbarNotifierTest, BadConfigurationsAndPicturesFallBackOrShowNothing)
{
    CTaskbarNotifier notifier;
    // Without a folder a relative picture name cannot be found: the file is refused.
    EXPECT_FALSE(notifier.LoadConfiguration(QStringLiteral("Notifier.ini")));
    EXPECT_FALSE(notifier.LoadConfiguration(folder.filePath("missing.ini")));
    // With no configuration accepted, Show neither opens the window nor records the message.
    notifier.Show(2, QStringLiteral("nothing"), QString());
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::STATE_HIDDEN);
    EXPECT_TRUE(notifier.GetHistory().empty());

    // A picture larger than the screen, a cut-short file and one whose header asks for 20,000 x 20,000 pixels are
    // each refused with a log line; the built-in picture stands in.
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    SavePicture(FramedPicture(screen.width() + 10, 50, Qt::white), QStringLiteral("wide.png"));
    QByteArray png;
    {
        QFile source(SavePicture(FramedPicture(64, 64, Qt::white), QStringLiteral("whole.png")));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        png = source.readAll();
    }
    QFile cut(folder.filePath("cut.png"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // In a PNG file the signature and the header chunk take 33 bytes. The first 60 therefore hold
    // a whole header with a valid size, and the picture data breaks off.
    cut.write(png.left(60));
    cut.close();
    // The header of the whole file, its size and checksum rewritten.
    QByteArray huge = png;
    // Width and height stand at bytes 16 and 20, high byte first: 20000 is 0x4E20 and is written
    // as 00 00 4E 20.
    const uint32_t side = 20000;
    for (int i = 0; i < 4; ++i)
        huge[16 + i] = huge[20 + i] = char(side >> (24 - 8 * i));
    // The checksum covers the chunk's type and its 13 bytes of data, 17 bytes from byte 12, and is
    // stored at byte 29. It has to match the new size, or the file would be refused as damaged and
    // not for its size.
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(huge.constData() + 12), 17));
    for (int i = 0; i < 4; ++i)
        huge[29 + i] = char(crc >> (24 - 8 * i));
    QFile hugeFile(folder.filePath("huge.png"));
    ASSERT_TRUE(hugeFile.open(QIODevice::WriteOnly));
    hugeFile.write(huge);
    hugeFile.close();

    // Loaded here to have the size the notifier's picture must have after each refusal.
    CEnBitmap builtIn;
    ASSERT_TRUE(builtIn.LoadImage(QLatin1String(CTaskbarNotifier::BUILTIN_BACKGROUND), QStringLiteral("PNG"),
                                  CEnBitmap::NO_BACKGROUND));
    for (const char* name : {"wide.png", "cut.png", "huge.png"})
    {
        // Cleared in each round, so that the count of 1 belongs to this picture alone and the last
        // round's line is still there after the loop.
        log.Clear();
        ASSERT_TRUE(notifier.LoadConfiguration(WriteConfig(QStringLiteral("BmpFileName=%1\n").arg(name),
                                                           QStringLiteral("%1.ini").arg(name))))
            << name;
        // A refused picture does not make LoadConfiguration fail; it returns true with the
        // built-in one in place.
        EXPECT_EQ(notifier.GetBitmap().size(), builtIn.GetImage().size()) << name;
        EXPECT_EQ(log.problems.size(), 1) << name << log.lines.join('\n').toStdString();
    }
    EXPECT_TRUE(log.problems.front().contains(QStringLiteral("huge.png")));

    // A picture already held is never replaced.
    EXPECT_FALSE(builtIn.LoadImage(folder.filePath("whole.png")));
}
} // namespace
