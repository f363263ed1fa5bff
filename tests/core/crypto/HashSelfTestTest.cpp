#include "core/crypto/HashSelfTest.h"
#include "integration/OvrixProcess.h"

#include <csignal>

#include <gtest/gtest.h>

TEST(HashSelfTest, PassesOnSoundCode)
{
    QString failure = QStringLiteral("unset");
    EXPECT_TRUE(RunHashSelfTest(&failure));
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_TRUE(CompareHashImplementations().isEmpty());
}

TEST(HashSelfTest, ProgramPassesItAtStartAndExitsCleanly)
{
    COvrixProcess program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Starting Ovrix v"))) << program.StandardError().toStdString();
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.ExitCode(), 0);
    EXPECT_FALSE(program.StandardError().contains("Fatal Error"));
}
