#include "files/partfile/PartFileDataFixture.h"

#include <QCoreApplication>

namespace
{

// Whether a gap list (part.met's, or the download's as it is on disk) leaves [start, end] out, claiming it.
bool Claims(const std::vector<Gap_Struct>& gaps, uint64_t start, uint64_t end)
{
    return std::none_of(gaps.begin(), gaps.end(),
                        [&](const Gap_Struct& gap) { return gap.start <= end && gap.end >= start; });
}

class PartFileDiskWorkTest : public PartFileDataTest
{
protected:
    void StorePart(uint64_t part, const std::vector<uint8_t>* from = nullptr)
    {
        for (uint64_t start = part * P; start < std::min<uint64_t>((part + 1) * P, source.size()); start += B)
            Store(start, std::min<uint64_t>({start + B, (part + 1) * P, source.size()}) - 1, nullptr, from);
    }

    void StartBatch()
    {
        data.WriteBufferedData();
        ASSERT_TRUE(data.IsDiskWorkInFlight());
    }

    bool DataFileHoldsSource(uint64_t start, uint64_t end)
    {
        std::vector<uint8_t> back(size_t(end - start + 1));
        data.Writer().Read(start, back.data(), back.size());
        return std::equal(back.begin(), back.end(), source.begin() + std::ptrdiff_t(start));
    }
};

// Until its verdicts are back, a batch counts as buffered for everyone: no part of it is verified, offered or
// claimed by part.met. What arrives meanwhile waits for the next batch, also bytes that follow the batch's last
// range within the room of its buffer.
TEST_F(PartFileDiskWorkTest, DataArrivingWhileABatchIsOnItsWayWaitsForTheNext)
{
    Start(3 * P);
    Requested_Block_Struct block{P, P + B - 1};
    data.Ranges().AddRequestedBlock(&block);
    StorePart(0);
    data.StoreReceivedBlock(10000, source.data() + P, P, P + 9999, &block, nullptr);
    StartBatch();

    data.StoreReceivedBlock(10000, source.data() + P + 10000, P + 10000, P + 19999, &block, nullptr);
    for (uint64_t start = P + 20000; start < 2 * P; start += B)
        Store(start, std::min(start + B, 2 * P) - 1);
    EXPECT_TRUE(download.verified.empty());
    EXPECT_EQ(data.Ranges().GetBufferedBytes(), 2 * P);
    EXPECT_FALSE(Claims(data.GetGapsOnDisk(), 0, 0));
    EXPECT_FALSE(data.Ranges().IsRangeComplete(0, P - 1, true));

    // Part 1 has no gap now, but most of it is still in memory: it is judged with the next batch, not found corrupt.
    ASSERT_TRUE(WaitUntil([&] { return !data.IsDiskWorkInFlight(); }));
    EXPECT_EQ(download.verified, (std::vector<uint16_t>{0}));
    EXPECT_TRUE(data.GetCorruptedParts().empty());
    EXPECT_EQ(data.Ranges().GetBufferedBytes(), P - 10000);
    EXPECT_TRUE(Claims(download.savedGaps, 0, P + 9999));
    EXPECT_FALSE(Claims(download.savedGaps, P + 10000, P + 10000));

    FlushAndWait();
    EXPECT_EQ(download.verified, (std::vector<uint16_t>{0, 1}));
    EXPECT_EQ(data.Ranges().GetBufferedBytes(), 0u);
    EXPECT_TRUE(Claims(download.savedGaps, 0, 2 * P - 1));
    EXPECT_TRUE(DataFileHoldsSource(0, 2 * P - 1));
    EXPECT_TRUE(download.failures.empty());
}

// Stopping the download flushes with force: the batch on its way is finished and judged first, then the rest is
// written at once; the batch waited for starts no other that would write the same bytes. The hand-over queued by
// the worker, arriving later, changes nothing.
TEST_F(PartFileDiskWorkTest, ForcedFlushFinishesTheBatchOnItsWayFirst)
{
    Start(3 * P);
    download.flushWhenReady = true;
    StorePart(0);
    StartBatch();
    StorePart(1);

    data.WriteBufferedData(true);
    EXPECT_FALSE(data.IsDiskWorkInFlight());
    EXPECT_EQ(download.verified, (std::vector<uint16_t>{0, 1}));
    EXPECT_EQ(download.saves, 2);
    EXPECT_EQ(data.Ranges().GetBufferedBytes(), 0u);

    QCoreApplication::processEvents();
    EXPECT_EQ(download.verified, (std::vector<uint16_t>{0, 1}));
    EXPECT_EQ(download.saves, 2);
    EXPECT_TRUE(DataFileHoldsSource(0, 2 * P - 1));
}

// Data that comes faster than the disk takes it waits in memory only up to the limit: there the main thread waits
// for the batch on its way, and the next batch starts at once, not at the next tick.
TEST_F(PartFileDiskWorkTest, BufferedDataStaysWithinTheLimit)
{
    Start(3 * P);
    SDataFileSettings settings;
    settings.fileBufferSize = B;
    settings.maxBufferedBytes = 4 * B;
    data.SetSettings(settings);
    download.flushWhenReady = true;
    uint64_t most = 0;
    for (uint64_t start = 0; start < 3 * P; start += B)
    {
        Store(start, std::min(start + B, 3 * P) - 1);
        most = std::max(most, data.Ranges().GetBufferedBytes());
    }
    EXPECT_LE(most, settings.maxBufferedBytes + B);
    EXPECT_EQ(data.Ranges().GetBufferedBytes(), 0u);
    EXPECT_EQ(download.verified, (std::vector<uint16_t>{0, 1, 2}));
    EXPECT_TRUE(DataFileMatchesSource());
}

// A batch that completes many parts, their blocks arriving interleaved, judges each on its own bytes, however many
// are hashed at once and wherever the corrupt ones lie, the short last part included.
TEST_F(PartFileDiskWorkTest, EveryPartOfABatchIsJudgedOnItsOwnBytes)
{
    const uint64_t size = 5 * P + 12345;
    Start(size);
    std::vector<uint8_t> sent = source;
    for (const uint64_t part : {1, 3, 5})
        sent[part * P + 777] ^= 0x5A;
    for (uint64_t offset = 0; offset < P; offset += B)
        for (uint64_t part = 0; part * P + offset < size; ++part)
            Store(part * P + offset, std::min({part * P + offset + B, (part + 1) * P, size}) - 1, nullptr, &sent);

    std::vector<uint16_t> verified = download.verified;
    std::sort(verified.begin(), verified.end());
    EXPECT_EQ(verified, (std::vector<uint16_t>{0, 2, 4}));
    std::vector<uint16_t> corrupt = data.GetCorruptedParts();
    std::sort(corrupt.begin(), corrupt.end());
    EXPECT_EQ(corrupt, (std::vector<uint16_t>{1, 3, 5}));
    EXPECT_EQ(data.GetLostToCorruption(), 2 * P + 12345);
    EXPECT_TRUE(data.Ranges().IsPureGap(5 * P, size - 1));
    EXPECT_TRUE(DataFileHoldsSource(4 * P, 5 * P - 1));
}

// A cancelled download waits for the batch on its way and takes nothing of it: no verdict, no part.met.
TEST_F(PartFileDiskWorkTest, CancelledDownloadDropsTheBatchOnItsWay)
{
    Start(2 * P);
    StorePart(0);
    StartBatch();
    data.DiscardBufferedData();
    EXPECT_FALSE(data.IsDiskWorkInFlight());
    EXPECT_EQ(data.Ranges().GetBufferedBytes(), 0u);
    QCoreApplication::processEvents();
    EXPECT_TRUE(download.verified.empty());
    EXPECT_EQ(download.saves, 0);
}

// The worker hashes the parts its batch completes; the main thread applies the verdicts: the good part is verified,
// the corrupt one is missing again, listed and counted as lost.
TEST_F(PartFileDiskWorkTest, CorruptPartFoundByTheWorker)
{
    CLogCapture log;
    Start(3 * P);
    std::vector<uint8_t> bad = source;
    bad[P + 12345] ^= 0xFF;
    StorePart(0);
    StorePart(1, &bad);
    StartBatch();
    ASSERT_TRUE(WaitUntil([&] { return !data.IsDiskWorkInFlight(); }));

    EXPECT_EQ(download.verified, (std::vector<uint16_t>{0}));
    EXPECT_EQ(data.GetCorruptedParts(), (std::vector<uint16_t>{1}));
    EXPECT_TRUE(data.Ranges().IsPureGap(P, 2 * P - 1));
    EXPECT_EQ(data.GetLostToCorruption(), P);
    EXPECT_TRUE(log.Contains("Downloaded part 1 is corrupt"));
    EXPECT_TRUE(Claims(download.savedGaps, 0, P - 1));
    EXPECT_FALSE(Claims(download.savedGaps, P, P));
}

// A corrupt part that gets new data while a batch of it is on its way is not judged good by ICH on the batch alone:
// the new bytes would go over a verified part. It is judged once they are written too.
TEST_F(PartFileDiskWorkTest, CorruptPartIsSavedByICHOnlyWithAllItsDataWritten)
{
    Start(2 * P);
    std::vector<uint8_t> bad = source;
    bad[P + 5 * B + 7] ^= 0xFF;
    StorePart(1, &bad);
    data.WriteBufferedData(true);
    ASSERT_EQ(data.GetCorruptedParts(), (std::vector<uint16_t>{1}));

    // The good bytes come back, all but the last block; that one arrives while they are on their way.
    for (uint64_t start = P; start < 2 * P - 1000; start += B)
        Store(start, std::min(start + B, 2 * P - 1000) - 1);
    StartBatch();
    Store(2 * P - 1000, 2 * P - 1);
    ASSERT_TRUE(WaitUntil([&] { return !data.IsDiskWorkInFlight(); }));
    EXPECT_EQ(data.GetCorruptedParts(), (std::vector<uint16_t>{1}));
    EXPECT_TRUE(download.verified.empty());

    FlushAndWait();
    EXPECT_EQ(download.verified, (std::vector<uint16_t>{1}));
    EXPECT_TRUE(data.GetCorruptedParts().empty());
    EXPECT_TRUE(DataFileHoldsSource(P, 2 * P - 1));
}

// A write that fails on the worker reaches the main thread as the flush's own error would; what was not written is
// buffered as before and goes with the next batch.
TEST_F(PartFileFullDiskTest, WriteErrorOfTheDiskWorkerReachesTheMainThread)
{
    CLogCapture log;
    BufferMoreThanTheDiskHolds();
    data.WriteBufferedData();
    ASSERT_TRUE(data.IsDiskWorkInFlight());
    ASSERT_TRUE(WaitUntil([&] { return !data.IsDiskWorkInFlight(); }));

    EXPECT_EQ(download.failures, (std::vector{IPartFileDataOwner::EWriteFailure::DiskFullPaused}));
    EXPECT_TRUE(log.Contains("You have insufficient diskspace to download \"movie.avi\"!"));
    // The pieces written before the disk ran full are released; the rest stays buffered, whole pieces only.
    const uint64_t buffered = data.Ranges().GetBufferedBytes();
    EXPECT_GT(buffered, 0u);
    EXPECT_LT(buffered, 2500000u);
    EXPECT_EQ(buffered % 100000, 0u);
    std::vector<uint8_t> written(2500000 - buffered);
    data.Writer().Read(0, written.data(), written.size());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), source.begin()));
    EXPECT_EQ(download.saves, 0);

    ASSERT_TRUE(disk->Remount("size=16m"));
    data.WriteBufferedData();
    ASSERT_TRUE(WaitUntil([&] { return !data.IsDiskWorkInFlight(); }));
    EXPECT_EQ(data.Ranges().GetBufferedBytes(), 0u);
    std::vector<uint8_t> back(2500000);
    data.Writer().Read(0, back.data(), back.size());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), source.begin()));
}

} // namespace
