#include "TestTools.h"
#include "integration/OvrixProcess.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
const QString READY = QStringLiteral("Ovrix Version 0.49c / Tesk+ Public ready");

TEST(ListenRun, ClientPortIsListenedOnWhileTheProgramRuns)
{
    COvrixProcess program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine(READY)) << program.StandardError().toStdString();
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
    ASSERT_TRUE(first.WaitForLogLine(READY));
    COvrixProcess second;
    second.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Port"), QString::number(first.TcpPort()));
    ASSERT_TRUE(second.Start());
    EXPECT_TRUE(second.WaitForLogLine(
        QStringLiteral("Fatal Error: Unable to create socket on port %1").arg(first.TcpPort())));
    ASSERT_TRUE(second.Stop(SIGTERM));
    EXPECT_FALSE(second.ReadLog().contains(READY));
    ASSERT_TRUE(first.Stop(SIGTERM));
}
} // namespace
