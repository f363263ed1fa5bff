/*
 * Runs the check of the MD4 and SHA-1 code, first on the sound functions, then with spoilt ones
 * passed in, and at last inside the real program. Spoilt calls the real function and alters its
 * result, so the comparison meets a digest that is wrong by a single bit.
 */
#include "core/crypto/HashSelfTest.h"
#include "integration/OvrixProcess.h"

#include <csignal>

#include <gtest/gtest.h>

TEST(HashSelfTest, PassesOnSoundCode)
{
    // The text starts out non-empty, so the check below proves that the call cleared it.
    QString failure = QStringLiteral("unset");
    EXPECT_TRUE(RunHashSelfTest(&failure));
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_TRUE(CompareHashImplementations().isEmpty());
}

// Our code with one bit of its digest flipped, as a broken implementation would give.
template <int which> void Spoilt(const void* data, size_t size, uint8_t* digest)
{
    const SHashCode ours = SHashCode::Ours();
    (which == 4 ? ours.md4 : ours.sha1)(data, size, digest);
    // This is the last byte: 15 in the 16-byte MD4 digest, 19 in the 20-byte SHA-1 digest.
    digest[which == 4 ? 15 : 19] ^= 0x01;
}

TEST(HashSelfTest, NamesTheDigestThatIsWrong)
{
    const SHashCode ours = SHashCode::Ours();
    EXPECT_EQ(CompareHashImplementations({&Spoilt<4>, ours.sha1}),
              QStringLiteral("Fatal Error: Implementation of MD4 hashing is corrupted!"));
    EXPECT_EQ(CompareHashImplementations({ours.md4, &Spoilt<1>}),
              QStringLiteral("Fatal Error: Implementation of SHA hashing is corrupted!"));
    // With both digests wrong, the SHA message is the one reported.
    EXPECT_EQ(CompareHashImplementations({&Spoilt<4>, &Spoilt<1>}),
              QStringLiteral("Fatal Error: Implementation of SHA hashing is corrupted!"));
}

TEST(HashSelfTest, ProgramPassesItAtStartAndExitsCleanly)
{
    COvrixProcess program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Starting Ovrix v"))) << program.StandardError().toStdString();
    // The signal waits for the log line, so the program has got at least that far before it is
    // told to stop.
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.ExitCode(), 0);
    EXPECT_FALSE(program.StandardError().contains("Fatal Error"));
}
