/*
 * Runs the hash self-test directly, then starts the built program, which has to end by itself with
 * exit code 0.
 */
#include "core/HashSelfTest.h"

#include <QProcess>

#include <gtest/gtest.h>

TEST(HashSelfTest, PassesOnSoundCode)
{
    // Preset, so that an empty text afterwards shows that the run cleared it.
    QString failure = QStringLiteral("unset");
    EXPECT_TRUE(RunHashSelfTest(&failure));
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_TRUE(CompareHashImplementations().isEmpty());
}

TEST(HashSelfTest, ProgramStartsAndExitsCleanly)
{
    QProcess program;
    program.start(QStringLiteral(OVRIX_BINARY), QStringList{});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(program.readAllStandardError().contains("Fatal Error"));
}
