/*
 * Runs the program through full start and stop cycles and compares its key and credit files on
 * disk between them. Files written before a run are its input, and those read after it show what
 * the program kept, made or saved.
 */
#include "TestBytes.h"
#include "TestFiles.h"
#include "integration/OvrixProcess.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// Repeated calls with one `program` find the files the previous run left. A failed ASSERT here
// returns only from this helper; the calling test goes on.
void RunOnce(COvrixProcess& program)
{
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(program.Stop(SIGTERM));
    ASSERT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();
}

mode_t ModeOf(const QString& path)
{
    struct stat info
    {
    };
    // A failed stat gives 0, so a missing file cannot pass for one with mode 0600.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

TEST(CreditsRun, KeyPairIsMadeOnceAndCreditsSurviveRestarts)
{
    COvrixProcess program;
    RunOnce(program);
    const QByteArray key = program.ReadConfigFile(QStringLiteral("cryptkey.dat"));
    ASSERT_FALSE(key.isEmpty());
    EXPECT_EQ(ModeOf(program.ConfigFile(QStringLiteral("cryptkey.dat"))), 0600u);
    EXPECT_EQ(program.ReadConfigFile(QStringLiteral("clients.met")), Bytes({0x12, 0, 0, 0, 0}));

    // One user who gave us 2 MiB, seen yesterday, in the current layout.
    const uint32_t yesterday = uint32_t(QDateTime::currentSecsSinceEpoch() - 86400);
    CFixtureBytes file;
    // The header takes 1 + 4 bytes and the record 16 + 5 * 4 + 2 + 1 + 80 = 119, so the file has
    // 124 bytes.
    file.U8(0x12).U32(1).Raw(QByteArray(16, '\x5A')).U32(1000).U32(2097152).U32(yesterday).U32(0).U32(0).U16(0);
    file.U8(0).Zeros(80);
    program.WriteConfigFile(QStringLiteral("clients.met"), file.data);

    RunOnce(program);
    EXPECT_TRUE(program.ReadLog().contains(QStringLiteral("Credit file loaded, 1 clients are known")));
    EXPECT_EQ(program.ReadConfigFile(QStringLiteral("cryptkey.dat")), key);
    EXPECT_EQ(program.ReadConfigFile(QStringLiteral("clients.met")), file.data);
    EXPECT_EQ(program.ReadConfigFile(QStringLiteral("clients.met.bak")), file.data);
}

TEST(CreditsRun, BrokenKeyFileTurnsSecureIdentificationOffAndStaysAsItWas)
{
    COvrixProcess program;
    program.WriteConfigFile(QStringLiteral("cryptkey.dat"), "not a key\n");
    // This also requires a ready start and exit code 0 despite the unusable key.
    RunOnce(program);
    EXPECT_EQ(program.ReadLog().count(QStringLiteral("Failed to initialize cryptokeys - secure ident disabled")), 1);
    EXPECT_EQ(program.ReadConfigFile(QStringLiteral("cryptkey.dat")), QByteArray("not a key\n"));
}
} // namespace
