#include "TestBytes.h"
#include "files/hashing/AICHHashTree.h"
#include "files/partfile/PartFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

constexpr uint64_t SIZE = 2 * ED2K_PART_SIZE + 777777;

std::vector<uint8_t> Source()
{
    return PseudoRandomBytes<std::vector<uint8_t>>(SIZE, 42);
}

// Receives the whole file in random order with small buffers, saving part.met between flushes as a category
// change does; never returns normally when killed.
[[noreturn]] void ReceiveUntilKilled(const QString& folder, const QString& partMetName, const PartFileContext& context,
                                     uint32_t seed)
{
    const std::vector<uint8_t> source = Source();
    auto file = CPartFile::LoadWithRecovery(folder, partMetName, context);
    if (!file)
        _exit(3);
    SDataFileSettings settings;
    settings.fileBufferSize = 300000;
    file->GetReceiving().SetSettings(settings);

    std::mt19937 generator(seed);
    std::vector<uint64_t> starts;
    for (uint64_t start = 0; start < SIZE; start += 50000)
        starts.push_back(start);
    std::shuffle(starts.begin(), starts.end(), generator);
    uint32_t step = 0;
    for (const uint64_t start : starts)
    {
        // Overlapping neighbours, as when two peers were asked for touching ranges.
        const uint64_t end = std::min<uint64_t>(start + 50000 + generator() % 2000, SIZE) - 1;
        file->StoreReceivedBlock(end - start + 1, source.data() + start, start, end, nullptr, nullptr);
        if (++step % 7 == 0)
            file->SetCategory(step);
        if (file->IsFlushDue())
            file->WriteBufferedData();
    }
    _exit(0);
}

// Six rounds of new seeds, or the one round given in OVRIX_CRASH_SEED to replay a printed seed.
std::vector<uint32_t> RoundSeeds()
{
    bool given = false;
    const uint32_t replayed = qEnvironmentVariableIntValue("OVRIX_CRASH_SEED", &given);
    if (given)
        return {replayed};
    std::random_device seeds;
    std::vector<uint32_t> rounds(6);
    for (uint32_t& seed : rounds)
        seed = seeds();
    return rounds;
}

TEST(PartFileCrashTest, PartMetClaimsOnlyBytesThatAreOnDisk)
{
    const std::vector<uint8_t> source = Source();
    uint64_t claimedInAllRounds = 0;
    for (const uint32_t seed : RoundSeeds())
    {
        // The seed picks the order of the blocks and the moment of the kill.
        std::printf("[   SEED   ] %u (replay: OVRIX_CRASH_SEED=%u)\n", seed, seed);
        std::fflush(stdout);
        SCOPED_TRACE(testing::Message() << "replay with OVRIX_CRASH_SEED=" << seed);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        PartFileContext context;
        context.tempFolder = dir.path();
        QString name;
        {
            auto created = CPartFile::CreateFromLinkText(
                QStringLiteral("ed2k://|file|crash.bin|%1|0123456789ABCDEF0123456789ABCDEF|/").arg(SIZE), 0, context);
            ASSERT_NE(created, nullptr);
            name = created->GetPartMetFileName();
        }

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ReceiveUntilKilled(dir.path(), name, context, seed);
        ::usleep(20000 + seed % 1500000);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "receiver failed: " << WEXITSTATUS(status);

        auto loaded = CPartFile::LoadWithRecovery(dir.path(), name, context);
        ASSERT_NE(loaded, nullptr);
        QFile data(loaded->GetFilePath());
        ASSERT_TRUE(data.open(QIODevice::ReadOnly));
        const QByteArray onDisk = data.readAll();
        std::vector<Gap_Struct> claimed;
        loaded->GetRanges().GetFilledRanges(claimed);
        for (const Gap_Struct& range : claimed)
        {
            ASSERT_LT(range.end, static_cast<uint64_t>(onDisk.size()));
            ASSERT_EQ(0, std::memcmp(onDisk.constData() + range.start, source.data() + range.start,
                                     range.end - range.start + 1))
                << "range " << range.start << "-" << range.end;
            claimedInAllRounds += range.end - range.start + 1;
        }
    }
    // Some round got far enough to claim data, or the test proved nothing.
    EXPECT_GT(claimedInAllRounds, 0u);
}

} // namespace
