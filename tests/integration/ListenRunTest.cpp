/*
 * Runs the built program as a separate process and judges its client TCP port from outside,
 * through the system's socket list, its log, and the statistics file it leaves behind.
 */
#include "TestTools.h"
#include "integration/OvrixProcess.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

namespace
{
TEST(ListenRun, ClientPortIsListenedOnWhileTheProgramRuns)
{
    COvrixProcess program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    // The colon and the trailing space delimit the number: ":4662 " matches neither port 46620 nor
    // 14662.
    const QString port = QStringLiteral(":%1 ").arg(program.TcpPort());
    EXPECT_TRUE(QString::fromLatin1(RunTool(QStringLiteral("ss"), {QStringLiteral("-tln")})).contains(port));
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0);
    EXPECT_FALSE(QString::fromLatin1(RunTool(QStringLiteral("ss"), {QStringLiteral("-tln")})).contains(port));
}

TEST(ListenRun, TakenPortIsReportedAndWithholdsTheReadyLine)
{
    COvrixProcess first;
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(first.WaitUntilReady());
    // The first program is ready by now, so its port is already held when this one tries to take
    // it.
    COvrixProcess second;
    second.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Port"), QString::number(first.TcpPort()));
    ASSERT_TRUE(second.Start());
    EXPECT_TRUE(
        second.WaitForLogLine(QStringLiteral("Fatal Error: Unable to create socket on port %1").arg(first.TcpPort())));
    ASSERT_TRUE(second.Stop(SIGTERM));
    // Checked after the stop, when a late ready line can no longer appear.
    EXPECT_FALSE(second.ReadLog().contains(COvrixProcess::READY_LINE));
    ASSERT_TRUE(first.Stop(SIGTERM));
}
TEST(ListenRun, PeakOfPeerConnectionsReachesTheStatistics)
{
    COvrixProcess program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    // The vector keeps all three sockets open together until the test ends; closed one by one,
    // they would not add up to a peak of 3.
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < 3; ++i)
    {
        peers.push_back(std::make_unique<QTcpSocket>());
        peers.back()->connectToHost(QHostAddress::LocalHost, program.TcpPort());
        ASSERT_TRUE(peers.back()->waitForConnected(5000));
    }
    // The count is sampled once a second; a few seconds leave room for a busy machine.
    QThread::msleep(4000);
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_TRUE(program.ReadConfigFile(QStringLiteral("statistics.ini")).contains("ConnPeakConnections=3"))
        << program.ReadConfigFile(QStringLiteral("statistics.ini")).toStdString();
}
} // namespace
