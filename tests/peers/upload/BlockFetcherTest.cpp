/*
 * Checks ReadBlock and CBlockFetcher against a real file of 1 MiB, written anew for each test. A
 * read that may not wait for the disk reports through its result whether the whole block was in
 * memory; a fetch brings a block there, after which such a read completes. The tests that need a
 * cold file first drop it from the page cache and are skipped where that fails.
 */
#include "peers/upload/BlockFetcher.h"

#include "TestBytes.h"
#include "TestFiles.h"
#include "TestPageCache.h"
#include "TestWait.h"

#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr int FILE_SIZE = 1 << 20;

class BlockFetcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        WriteFile(path, content);
    }

    // The bytes a wrapping read of amount from start must give.
    QByteArray Expected(uint64_t start, uint32_t amount) const
    {
        // Doubling the content turns a wrapping read into a plain slice: start FILE_SIZE - 1 with
        // amount 2 gives the last byte, then the first.
        QByteArray twice = content + content;
        return twice.mid(qsizetype(start), qsizetype(amount));
    }
    QByteArray Read(uint64_t start, uint32_t amount, EDiskWait wait, bool* complete = nullptr) const
    {
        std::vector<uint8_t> out(amount);
        const bool done = ReadBlock(path, start, amount, out.data(), wait);
        if (complete)
            *complete = done;
        return QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(amount));
    }

    // Must stay above path, whose initializer uses it: members are initialized in the order of
    // declaration.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("shared.bin"));
    const QByteArray content = PseudoRandomBytes(FILE_SIZE, 7);
};

TEST_F(BlockFetcherTest, ReadsTheBlockAndGoesOnFromTheBeginningPastTheEnd)
{
    // The second block ends exactly at the end of the file and must not wrap; the third takes 1000
    // bytes there and 183320 from the beginning.
    struct
    {
        uint64_t start;
        uint32_t amount;
    } const cases[] = {{0, 184320}, {FILE_SIZE - 184320, 184320}, {FILE_SIZE - 1000, 184320}, {FILE_SIZE - 1, 2}};
    for (const auto& c : cases)
        for (const EDiskWait wait : {EDiskWait::Wait, EDiskWait::DoNotWait})
        {
            bool complete = false;
            EXPECT_EQ(Read(c.start, c.amount, wait, &complete), Expected(c.start, c.amount))
                << c.start << "+" << c.amount;
            EXPECT_TRUE(complete) << c.start << "+" << c.amount;
        }
}

TEST_F(BlockFetcherTest, AFileTooShortOrMissingIsAReadError)
{
    // Past the end twice over: the file holds fewer bytes than the block.
    EXPECT_THROW(Read(FILE_SIZE - 10, FILE_SIZE + 20, EDiskWait::Wait), SReadError);
    EXPECT_THROW(Read(FILE_SIZE - 10, FILE_SIZE + 20, EDiskWait::DoNotWait), SReadError);
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_THROW(Read(0, 100, EDiskWait::Wait), SReadError);
    EXPECT_THROW(Read(0, 100, EDiskWait::DoNotWait), SReadError);
}

TEST_F(BlockFetcherTest, ABlockOnlyOnTheDiskIsFetchedAndThenReadWithoutWaiting)
{
    if (!DropFromPageCache(path))
        GTEST_SKIP() << "this file system keeps the file in memory";
    constexpr uint64_t START = 300000;
    constexpr uint32_t AMOUNT = 184320;
    // Starts as true, so the check below passes only if the read itself reports an incomplete
    // block.
    bool complete = true;
    Read(START, AMOUNT, EDiskWait::DoNotWait, &complete);
    EXPECT_FALSE(complete);

    std::vector<QThread*> callbackThreads;
    CBlockFetcher fetcher([&] { callbackThreads.push_back(QThread::currentThread()); });
    fetcher.Fetch(path, START, AMOUNT);
    ASSERT_TRUE(WaitUntil([&] { return !callbackThreads.empty(); }));
    // The callback runs on the test's own thread, so the captured vector needs no lock.
    EXPECT_EQ(callbackThreads.front(), QThread::currentThread());

    EXPECT_EQ(Read(START, AMOUNT, EDiskWait::DoNotWait, &complete), Expected(START, AMOUNT));
    EXPECT_TRUE(complete);
}

TEST_F(BlockFetcherTest, EveryBlockIsFetchedInTurnAndABrokenOneDoesNotStopTheRest)
{
    if (!DropFromPageCache(path))
        GTEST_SKIP() << "this file system keeps the file in memory";
    int callbacks = 0;
    CBlockFetcher fetcher([&] { ++callbacks; });
    const QString missing = folder.filePath(QStringLiteral("gone.bin"));
    fetcher.Fetch(missing, 0, 1000);
    for (uint64_t start = 0; start < FILE_SIZE; start += 262144)
        fetcher.Fetch(path, start, 262144);
    // One callback for the missing file and four for the blocks (1048576 / 262144): a failed fetch
    // must report too.
    ASSERT_TRUE(WaitUntil([&] { return callbacks >= 5; }));
    bool complete = false;
    EXPECT_EQ(Read(0, FILE_SIZE, EDiskWait::DoNotWait, &complete), content);
    EXPECT_TRUE(complete);
}

TEST_F(BlockFetcherTest, NoCallbackComesAfterTheFetcherIsGone)
{
    int callbacks = 0;
    {
        CBlockFetcher fetcher([&] { ++callbacks; });
        // Queues 256 small blocks, so that many can still be waiting when the first callback ends
        // the wait and the scope destroys the fetcher.
        for (uint64_t start = 0; start < FILE_SIZE; start += 4096)
            fetcher.Fetch(path, start, 4096);
        ASSERT_TRUE(WaitUntil([&] { return callbacks > 0; }));
    }
    const int seen = callbacks;
    // Gives a late callback time to arrive; the counter outlives the fetcher, so it would show.
    RunEventsFor(50);
    EXPECT_EQ(callbacks, seen);
}
} // namespace
