/*
 * Puts a scripted server, an uploader and the program on a private test network, caps the download
 * at 200 KB/s and compares the rate in three outputs with one computed from the uploader's packet
 * log. Web session and phone login come before the link is handed over, so that the readings can
 * be taken while the transfer still runs. The uploader's log is the only reference: it tells when
 * the transfer has settled and what the rate was. After the finish the same outputs are read again
 * and have to show 0.
 */
#include "MobileRunHelpers.h"
#include "ServerRunHelpers.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "UploaderProcess.h"
#include "WebRunHelpers.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <utility>

namespace
{
// At the cap of 200 KB/s (204,800 bytes a second) these bytes take about 29 seconds, so the
// transfer is still going after the 20 seconds the test waits for. A smaller file or a higher
// limit could let it end before the rates are read.
constexpr qsizetype SIZE = 6000000;
constexpr int DOWNLOAD_LIMIT_KB = 200;
// The wait before the readings asks for twice this span, which keeps the first blocks of the
// transfer out of the measured window.
constexpr double WINDOW_SECONDS = 10;

// The blocks the uploader sent: when (its seconds) and how many bytes, from its packet log.
std::vector<std::pair<double, double>> SentBlocks(const QString& log)
{
    std::vector<std::pair<double, double>> sent;
    for (const QByteArray& line : ReadFile(log).split('\n'))
    {
        // An empty or half-written line parses to an empty object, matches neither test below and
        // is skipped, so the log can be read while the uploader is still writing it.
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry["dir"].toString() == u"out" && entry["opcode_name"].toString() == u"OP_SENDINGPART")
            sent.emplace_back(entry["t"].toDouble(), entry["size"].toDouble());
    }
    return sent;
}

// What came to the program over the last seconds of the uploader's log, in KB/s.
double ReceivedKB(const QString& log)
{
    const std::vector<std::pair<double, double>> sent = SentBlocks(log);
    // No block sent yet gives -1, which keeps back() off an empty vector and differs from a real
    // rate of 0.
    if (sent.empty())
        return -1;
    // The window ends at the last block sent, not at the present time, so the uploader's clock is
    // compared only with itself. With blocks at 5, 12 and 20 seconds the bound is 10: the last two
    // count, and at 10,240 bytes each they give 20,480 / 1024 / 10 = 2 KB/s.
    double bytes = 0;
    for (const auto& [at, size] : sent)
        bytes += at > sent.back().first - WINDOW_SECONDS ? size : 0;
    return bytes / 1024.0 / WINDOW_SECONDS;
}

// Gives the pattern's first capture group as a number, or -1 without a match, so that a missing
// value is not taken for a shown rate of 0.
double Number(const QString& text, const QString& pattern)
{
    const QRegularExpressionMatch match = QRegularExpression(pattern).match(text);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

// The program's total download rate is what its outputs show: status.log, the web interface's header and the
// phone's status, each against the rate the test measures from what the uploader sent, and 0 once it is done.
TEST(DownloadRateRun, StatusFileWebHeaderAndPhoneShowTheRateTheUploaderSends)
{
    CTestNetwork network;
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("served.bin"));
    WritePseudoRandomFile(file, SIZE, 71);
    const QString hash = Ed2kHash(file);
    ASSERT_FALSE(hash.isEmpty());
    CUploaderProcess uploader(folder.path(), file, {QStringLiteral("--bind"), CTestNetwork::Address(2)},
                              network.Launcher());
    const uint16_t uploaderPort = uploader.WaitForPort();
    ASSERT_NE(uploaderPort, 0) << uploader.Errors();
    // On the test network the server has address 1, the uploader 2 and the program 3; the web and
    // phone addresses below are built from 3.
    CScriptedServer server({}, 300, network.Launcher(), CTestNetwork::Address(1));

    COvrixProcess program;
    JoinTestNetwork(program, network, server.Port(), 3);
    program.SetPreference("WebServer", "Enabled", "1");
    // Port 0 names no fixed port, so the web address is looked up from the running program after
    // its start.
    program.SetPreference("WebServer", "Port", "0");
    program.SetPreference("WebServer", "Password", LegacyWebDigest(QStringLiteral("admin pw")));
    EnableMobileServer(program, QStringLiteral("phone pw"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    const QString webAddress = WebInterfaceAddress(program, CTestNetwork::Address(3));
    ASSERT_FALSE(webAddress.isEmpty()) << program.ReadLog().right(2000).toStdString();
    const CWebSession web(webAddress, network.Launcher());
    const QString session = web.Login(QStringLiteral("admin pw"));
    ASSERT_FALSE(session.isEmpty());
    const uint16_t mobilePort = MobileServerPort(program);
    ASSERT_NE(mobilePort, 0);
    const CPhone phone(QStringLiteral("%1:%2").arg(CTestNetwork::Address(3)).arg(mobilePort),
                       folder.filePath(QStringLiteral("phone.json")), network.Launcher());
    ASSERT_EQ(phone.Run({QStringLiteral("login"), QStringLiteral("--password"), QStringLiteral("phone pw")}).exitCode,
              0);

    // The limit goes in before the link, and its log line is awaited, so that no part of the
    // transfer runs without the cap.
    ASSERT_EQ(program.RunAgain({QStringLiteral("limits=0,%1").arg(DOWNLOAD_LIMIT_KB)}), 0);
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("CLI: limits=0,%1").arg(DOWNLOAD_LIMIT_KB)));
    const QString link = QStringLiteral("ed2k://|file|served.bin|%1|%2|/|sources,%3:%4|/")
                             .arg(SIZE)
                             .arg(hash, CTestNetwork::Address(2))
                             .arg(uploaderPort);
    ASSERT_EQ(program.RunAgain({link}), 0);

    // The rate settles once the transfer has run a while.
    const QString uploaderLog = folder.filePath(QStringLiteral("uploader.jsonl"));
    // The condition compares the log's own times: first and last block must lie at least 20
    // seconds apart. An empty log is tested first because front() and back() need an element.
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            const std::vector<std::pair<double, double>> sent = SentBlocks(uploaderLog);
            return !sent.empty() && sent.back().first - sent.front().first >= 2 * WINDOW_SECONDS;
        },
        120000))
        << program.ReadLog(true).right(3000).toStdString() << uploader.Errors();

    // The "status" command of a later start: the file's rate line, -1 when none came.
    const QString statusPath = program.ConfigBaseFolder() + QStringLiteral("status.log");
    const auto statusRate = [&]
    {
        // The file of an earlier call is removed first; otherwise its mere existence would end the
        // wait below and an old rate would be read.
        QFile::remove(statusPath);
        if (program.RunAgain({QStringLiteral("status")}) != 0 || !WaitUntil([&] { return QFile::exists(statusPath); }))
            return -1.0;
        QFile status(statusPath);
        return status.open(QIODevice::ReadOnly)
                   ? Number(QString::fromLatin1(status.readAll()), QStringLiteral("Down: ([0-9.]+)"))
                   : -1.0;
    };
    const double statusKB = statusRate();
    const double webKB = Number(web.Page(session, QStringLiteral("transfer")),
                                QStringLiteral("<span class=\"curdownload\">([0-9.]+)</span>"));
    const SPhoneRun phoneStatus = phone.Run({QStringLiteral("status")});
    ASSERT_EQ(phoneStatus.exitCode, 0) << phoneStatus.errors.toStdString();
    // The phone's unit is 100 bytes a second.
    const double phoneKB = phoneStatus.Answer()["status"].toObject()["download_rate"].toDouble() * 100.0 / 1024.0;
    const std::pair<const char*, double> shownRates[] = {{"status.log", statusKB}, {"web header", webKB},
                                                         {"phone", phoneKB}};
    // Measured right after the three readings, so that its window covers nearly the same seconds
    // as theirs.
    const double measuredKB = ReceivedKB(uploaderLog);
    // The tolerance follows the measured rate: at 200 KB/s a shown value from 170 to 230 passes. A
    // reading of -1 cannot pass at any measured rate.
    for (const auto& [what, shown] : shownRates)
        EXPECT_NEAR(shown, measuredKB, measuredKB * 0.15) << what << ": measured " << measuredKB << " KB/s";
    // Without a lower bound, a stalled transfer with every output near 0 would pass the comparison
    // above.
    EXPECT_GT(measuredKB, 20) << "the transfer runs";
    EXPECT_LE(measuredKB, DOWNLOAD_LIMIT_KB * 1.15) << "the limit holds";

    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Finished downloading served.bin :-)"), 180000))
        << program.ReadLog(true).right(3000).toStdString();
    // The average runs over the last seconds: it reaches 0 once they hold no transfer.
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            // A page without the rate element gives -1, not 0, so the wait goes on until the
            // header really shows zero.
            return Number(web.Page(session, QStringLiteral("transfer")),
                          QStringLiteral("<span class=\"curdownload\">([0-9.]+)</span>")) == 0.0;
        },
        60000));
    // The web header has been polled down to 0 by now, so the other two outputs are read just
    // once.
    EXPECT_EQ(statusRate(), 0.0);
    EXPECT_EQ(phone.Run({QStringLiteral("status")}).Answer()["status"].toObject()["download_rate"].toInt(), 0);
    ASSERT_TRUE(program.Stop(SIGTERM));
}
} // namespace
