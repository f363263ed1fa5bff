/*
 * Follows a video from one program to another and on to a phone client, then checks the preview
 * pictures the phone receives. In a private test network, a scripted server has address 1, the
 * sharing program address 2 and the downloading program address 3. The films and settings must
 * exist before the programs start, and the sharer must have hashed its files before the downloader
 * gets a link to them. The first film is tested for size limits and format, the second for exact
 * colours, and the order matters because the finished list grows between them.
 */
#include "MobileRunHelpers.h"
#include "ServerRunHelpers.h"
#include "TestFiles.h"
#include "TestWait.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
// A video downloaded from another program (given by a link with its source) is on the finished list, and its
// preview is a frame of it as a PNG that the phone, not our code, decodes.
TEST(MobilePreviewRun, AFinishedVideoIsPreviewedAsAPicture)
{
    CTestNetwork network(3);
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());

    // Comes before both programs, since its port goes into their settings.
    CScriptedServer server({}, 300, network.Launcher(), CTestNetwork::Address(1));
    COvrixProcess sharer;
    JoinTestNetwork(sharer, network, server.Port(), 2);
    // The slash at the end is needed: file paths below are made by appending the name directly.
    const QString shared = QDir(sharer.Home()).filePath("shared") + "/";
    ASSERT_TRUE(QDir().mkpath(shared));
    sharer.WriteConfigFile("shareddir.dat", Utf16WithMark(shared + "\r\n"));
    const QString name = QStringLiteral("pocket film.avi");
    RunTool("ffmpeg",
            {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=5:duration=60", "-c:v", "mpeg4", "-q:v",
             "20", "-f", "avi", shared + name},
            {}, 120000);
    // Hash and size go into the link, so they are taken once ffmpeg has finished writing the file.
    const QString hash = Ed2kHash(shared + name);
    const qint64 size = QFileInfo(shared + name).size();
    // QFileInfo also gives 0 for a file that does not exist, so this catches a film that was never
    // made.
    ASSERT_GT(size, 0);
    // Ten colour bars, 128 pixels wide, stored losslessly in RGB: a preview of their width needs no scaling, so the
    // palette the quantizer builds holds exactly these colours.
    const QList<QRgb> bars = {qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(0, 0, 255),     qRgb(255, 255, 0),
                              qRgb(0, 255, 255), qRgb(255, 0, 255), qRgb(255, 255, 255), qRgb(0, 0, 0),
                              qRgb(128, 64, 32), qRgb(32, 128, 200)};
    QImage barPicture(128, 96, QImage::Format_RGB888);
    // Integer division spreads ten bars over 128 columns: x = 12 gives 120 / 128 = 0, x = 13 gives
    // 130 / 128 = 1 and x = 127 gives 1270 / 128 = 9. The index stays within the list, and bars
    // are 12 or 13 pixels wide.
    for (int x = 0; x < 128; ++x)
        for (int y = 0; y < 96; ++y)
            barPicture.setPixel(x, y, bars[x * 10 / 128]);
    ASSERT_TRUE(barPicture.save(folder.filePath("bars.ppm")));
    const QString barsName = QStringLiteral("colour bars.avi");
    // Both the ffv1 codec and the bgr0 pixel format matter: a lossy codec or a conversion to YUV
    // could shift the colours that are compared exactly at the end.
    RunTool("ffmpeg",
            {"-v", "error", "-loop", "1", "-framerate", "1", "-i", folder.filePath("bars.ppm"), "-t", "60", "-c:v",
             "ffv1", "-pix_fmt", "bgr0", "-f", "avi", shared + barsName},
            {}, 120000);
    const qint64 barsSize = QFileInfo(shared + barsName).size();
    ASSERT_GT(barsSize, 0);

    COvrixProcess downloader;
    JoinTestNetwork(downloader, network, server.Port(), 3);
    const QString incoming = QDir(downloader.Home()).filePath("incoming");
    ASSERT_TRUE(QDir().mkpath(incoming));
    downloader.SetPreference("Ovrix", "IncomingDir", incoming);
    EnableMobileServer(downloader, QStringLiteral("pocket pw"));

    ASSERT_TRUE(sharer.Start());
    ASSERT_TRUE(sharer.WaitUntilReady());
    // The growth of known.met past 85 bytes is the sign that hashing is done. The downloader
    // starts after it, because its link names the sharer as the source.
    ASSERT_TRUE(WaitUntil([&] { return sharer.ReadConfigFile("known.met").size() > 5 + 2 * 40; }, 120000))
        << "the sharer hashed its file";
    // Chained arg calls also replace markers inside text inserted earlier, so a film name must not
    // contain a percent sign followed by a digit.
    const QString link = QStringLiteral("ed2k://|file|%1|%2|%3|/|sources,%4:%5|/")
                             .arg(name)
                             .arg(size)
                             .arg(hash)
                             .arg(CTestNetwork::Address(2))
                             .arg(sharer.TcpPort());
    ASSERT_TRUE(downloader.Start({link}));
    // The settings ask for port 0, so the real port is known only from the log after the start.
    const uint16_t port = MobileServerPort(downloader);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(downloader.WaitForLogLine(QStringLiteral("Finished downloading %1 :-)").arg(name), 240000))
        << downloader.ReadLog(true).right(3000).toStdString();
    // Built here but not handed over yet: the checks up to the refused index need a finished list
    // with a single entry.
    const QString barsLink = QStringLiteral("ed2k://|file|%1|%2|%3|/|sources,%4:%5|/")
                                 .arg(barsName)
                                 .arg(barsSize)
                                 .arg(Ed2kHash(shared + barsName))
                                 .arg(CTestNetwork::Address(2))
                                 .arg(sharer.TcpPort());

    // Each Run is a new process. The state file carries the session from the login to the later
    // commands.
    const CPhone phone(QStringLiteral("%1:%2").arg(CTestNetwork::Address(3)).arg(port), folder.filePath("phone.json"),
                       network.Launcher());
    SPhoneRun run = phone.Run({"login", "--password", "pocket pw"});
    // A missing answer reads as an empty object and its result as 0, so a failed run fails here
    // without an index error.
    ASSERT_EQ(run.Answer()["result"].toInt(), 1) << run.errors.toStdString();
    run = phone.Run({"finished"});
    const QJsonArray finished = run.Answer()["finished"].toArray();
    ASSERT_EQ(finished.size(), 1) << run.errors.toStdString();
    EXPECT_EQ(finished.at(0)["name"].toString(), name);
    EXPECT_EQ(finished.at(0)["marker"].toInt(), 255);

    // Width 100 of at most 140: the 320x240 frame comes as 100x75.
    const QString picture = folder.filePath("preview.png");
    run = phone.Run({"preview", "--list", "finished", "--index", "0", "--width", "100", "--out", picture});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QJsonObject preview = run.Answer();
    ASSERT_EQ(preview["has_image"].toInt(), 1) << QJsonDocument(preview).toJson().toStdString();
    EXPECT_FALSE(preview.contains("png_error")) << preview["png_error"].toString().toStdString();
    EXPECT_EQ(preview["png"]["width"].toInt(), 100);
    EXPECT_EQ(preview["png"]["height"].toInt(), 75);
    // The saved file must be as long as the answer says, which catches a picture cut short.
    EXPECT_EQ(QFileInfo(picture).size(), preview["length"].toInt());
    EXPECT_EQ(ReadFile(picture).left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    // A wider one is held to 140 (and 105 high).
    run = phone.Run({"preview", "--list", "finished", "--index", "0", "--width", "600", "--step", "0"});
    EXPECT_EQ(run.Answer()["png"]["width"].toInt(), 140) << run.errors.toStdString();
    EXPECT_EQ(run.Answer()["png"]["height"].toInt(), 105);
    // An index past the list is refused.
    EXPECT_EQ(phone.Run({"preview", "--list", "finished", "--index", "1"}).Answer()["answer"].toInt(), 4);

    // The colour bars, once downloaded too, come with exactly their ten colours.
    EXPECT_EQ(downloader.RunAgain({barsLink}), 0);
    ASSERT_TRUE(downloader.WaitForLogLine(QStringLiteral("Finished downloading %1 :-)").arg(barsName), 240000))
        << downloader.ReadLog(true).right(3000).toStdString();
    const QString barsPicture = folder.filePath("bars.png");
    run = phone.Run(
        {"preview", "--list", "finished", "--index", "1", "--width", "128", "--step", "0", "--out", barsPicture});
    ASSERT_EQ(run.Answer()["has_image"].toInt(), 1) << run.errors.toStdString();
    const QImage received(barsPicture);
    // A picture that cannot be loaded has size 0x0 and stops the test here, before its pixels are
    // read.
    ASSERT_EQ(received.size(), QSize(128, 96));
    EXPECT_EQ(received.format(), QImage::Format_Indexed8);
    // Comparing sets finds both a lost colour and an extra one. The alpha byte is forced to 255
    // because qRgb sets it so: qRgb(128, 64, 32) is 0xFF804020.
    QSet<QRgb> used;
    for (int y = 0; y < received.height(); ++y)
        for (int x = 0; x < received.width(); ++x)
            used.insert(received.pixel(x, y) | 0xFF000000u);
    EXPECT_EQ(used, QSet<QRgb>(bars.begin(), bars.end()));

    ASSERT_TRUE(downloader.Stop(SIGTERM));
    EXPECT_EQ(downloader.ExitCode(), 0);
    ASSERT_TRUE(sharer.Stop(SIGTERM));
    EXPECT_EQ(sharer.ExitCode(), 0);
}
} // namespace
