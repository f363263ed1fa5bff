/*
 * Drives the transfer statistics with a frozen clock, so rates, averages and durations come out as
 * exact numbers. Each test feeds in bytes or current rates, moves the clock by hand and reads the
 * results. Order matters: data is added first, then a sample or update call takes it in at the
 * current time, and only then does the clock advance.
 */
#include "core/stats/Statistics.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace
{
class StatisticsTest : public ::testing::Test
{
protected:
    // The clock is shared by the whole process, so TearDown has to release it or later tests would
    // run with time standing still.
    void SetUp() override { CClock::Freeze(1000000, 1700000000); }
    void TearDown() override { CClock::Release(); }

    CStatistics stats;
};

TEST_F(StatisticsTest, OverheadCountsBytesAndPacketsPerKind)
{
    stats.AddUpOverheadFileRequest(10);
    stats.AddUpOverheadFileRequest(5);
    stats.AddUpOverheadKad(7);
    stats.AddDownOverheadOther(3);
    stats.AddDownOverheadServer(4);
    // Two calls of 10 and 5 bytes give 15 bytes in 2 packets: each call counts as one packet.
    EXPECT_EQ(stats.GetUpOverheadBytes(CStatistics::OverheadKind::FileRequest), 15u);
    EXPECT_EQ(stats.GetUpOverheadPackets(CStatistics::OverheadKind::FileRequest), 2u);
    // The total runs over all kinds: 15 + 7 = 22 bytes in 3 packets.
    EXPECT_EQ(stats.GetUpOverheadTotalBytes(), 22u);
    EXPECT_EQ(stats.GetUpOverheadTotalPackets(), 3u);
    EXPECT_EQ(stats.GetDownOverheadTotalBytes(), 7u);
    EXPECT_EQ(stats.GetDownOverheadPackets(CStatistics::OverheadKind::SourceExchange), 0u);
}

TEST_F(StatisticsTest, OverheadRateNeedsElevenSamples)
{
    // Ten samples at 0 to 900 ms, which is one too few for a rate.
    for (int i = 0; i < 10; ++i)
    {
        stats.AddUpOverheadOther(100);
        stats.CompUpOverheadRate();
        CClock::Advance(100);
    }
    EXPECT_EQ(stats.GetUpOverheadRate(), 0u);
    // The eleventh sample lands 1,000 ms after the first.
    stats.AddUpOverheadOther(100);
    stats.CompUpOverheadRate();
    // The first sample only marks the start of the span: (1100 - 100) bytes over 1,000 ms give
    // 1000 bytes a second.
    EXPECT_EQ(stats.GetUpOverheadRate(), 1000u);
    EXPECT_EQ(stats.GetDownOverheadRate(), 0u);

    stats.ResetUpOverhead();
    EXPECT_EQ(stats.GetUpOverheadRate(), 0u);
}

TEST_F(StatisticsTest, OverheadRateWindowDropsOldSamples)
{
    // A burst long ago must leave the 40 s window.
    stats.AddDownOverheadServer(1000000);
    stats.CompDownOverheadRate();
    // 500 steps of 100 ms are 50 s, longer than the window. The steady 10 bytes per 100 ms are 100
    // bytes a second.
    for (int i = 0; i < 500; ++i)
    {
        CClock::Advance(100);
        stats.AddDownOverheadServer(10);
        stats.CompDownOverheadRate();
    }
    EXPECT_EQ(stats.GetDownOverheadRate(), 100u);
}

TEST_F(StatisticsTest, AveragesBeforeAnyTransfer)
{
    stats.Init({.avgDownRate = 7.5f, .avgUpRate = 3.0f});
    EXPECT_EQ(stats.GetAvgUploadRate(CStatistics::AverageMode::Session), 0.0f);
    EXPECT_EQ(stats.GetAvgUploadRate(CStatistics::AverageMode::Running), 0.0f);
    // With no transfer in this session, the cumulative average is the stored one, unchanged.
    EXPECT_EQ(stats.GetAvgUploadRate(CStatistics::AverageMode::Cumulative), 3.0f);
    EXPECT_EQ(stats.GetAvgDownloadRate(CStatistics::AverageMode::Cumulative), 7.5f);
}

TEST_F(StatisticsTest, SessionAverageStartsAfterFiveSeconds)
{
    stats.Init({.avgDownRate = 10.0f});
    // The extra 500 bytes do not show in the result: 102,900 bytes count as 100 whole KB, and 100
    // KB over 5 s is 20.
    stats.AddSessionDownData(100 * 1024 + 500);
    CClock::Advance(4999);
    EXPECT_EQ(stats.GetAvgDownloadRate(CStatistics::AverageMode::Session), 0.0f);
    EXPECT_EQ(stats.GetAvgDownloadRate(CStatistics::AverageMode::Cumulative), 10.0f);
    CClock::Advance(1);
    EXPECT_FLOAT_EQ(stats.GetAvgDownloadRate(CStatistics::AverageMode::Session), 20.0f);
    // The mean of the stored average and the session's: (10 + 20) / 2 = 15. One millisecond
    // earlier the session does not count yet and the stored 10 stands alone.
    EXPECT_FLOAT_EQ(stats.GetAvgDownloadRate(CStatistics::AverageMode::Cumulative), 15.0f);
}

TEST_F(StatisticsTest, RunningAverageKeepsItsMinutes)
{
    stats.RecordRateSamples(5);
    EXPECT_TRUE(stats.GetUpRateSamples().empty()) << "no samples before the session started";

    // The first data starts the session. Without it no samples would be kept, and front() and
    // back() below would be called on an empty container.
    stats.AddSessionUpData(1, false);
    // Ten minutes of one sample a second at 2 KB/s.
    for (int second = 0; second < 600; ++second)
    {
        stats.RecordRateSamples(5);
        const auto& samples = stats.GetUpRateSamples();
        // The argument 5 is in minutes: samples may span at most 300,000 ms, although the loop
        // runs for twice that long.
        ASSERT_LE(samples.back().timeStamp - samples.front().timeStamp, 300000u);
        stats.AddSessionUpData(2048, false);
        CClock::Advance(1000);
    }
    // 2048 bytes a second give 2.0, so the unit is KB of 1024 bytes.
    EXPECT_FLOAT_EQ(stats.GetAvgUploadRate(CStatistics::AverageMode::Running), 2.0f);
    EXPECT_EQ(stats.GetSessionSentBytesToFriend(), 0u);
}

TEST_F(StatisticsTest, MaximaRiseAndStayAllTime)
{
    stats.Init({.maxDownRate = 50.0f, .maxUpRate = 5.0f});
    // The upload rate comes first, then the download rate.
    stats.UpdateConnectionStats(8.0f, 20.0f);
    stats.UpdateConnectionStats(2.0f, 60.0f);
    EXPECT_EQ(stats.GetSessionMaxUpRate(), 8.0f);
    EXPECT_EQ(stats.GetSessionMaxDownRate(), 60.0f);
    // The stored 5 is beaten by 8. For download the stored 50 outlasts the 20 and falls to the 60.
    EXPECT_EQ(stats.GetAllTimeRates().maxUpRate, 8.0f);
    EXPECT_EQ(stats.GetAllTimeRates().maxDownRate, 60.0f);
    EXPECT_EQ(stats.GetCurrentUpRate(), 2.0f);
}

TEST_F(StatisticsTest, FinishedStretchesAddUp)
{
    stats.UpdateConnectionStats(1.0f, 1.0f); // all stretches start
    CClock::Advance(6000);
    stats.UpdateConnectionStats(1.0f, 1.0f);
    CClock::Advance(4000);
    stats.UpdateConnectionStats(1.0f, 0.0f); // download drops: its six seconds are kept
    // Download was last seen running at 6 s. The 4 s up to the update that reports zero are not
    // counted.
    EXPECT_EQ(stats.GetDownloadTime(), 6u);
    EXPECT_EQ(stats.GetUploadTime(), 10u);
    CClock::Advance(2000);
    stats.UpdateConnectionStats(0.0f, 0.0f);
    // Upload ends the same way: last seen at 10 s, so the 2 s before this update are left out.
    EXPECT_EQ(stats.GetUploadTime(), 10u);
    EXPECT_EQ(stats.GetTransferTime(), 10u);
    // A long idle time must add nothing to a finished stretch.
    CClock::Advance(100000);
    stats.UpdateConnectionStats(0.0f, 0.0f);
    EXPECT_EQ(stats.GetTransferTime(), 10u);
}

TEST_F(StatisticsTest, ServerConnectionDurations)
{
    stats.ServerConnected();
    CClock::Advance(30000);
    stats.UpdateConnectionStats(0, 0);
    EXPECT_EQ(stats.GetServerDuration(), 30u);
    CClock::Advance(10000);
    stats.ServerDisconnected();
    stats.UpdateConnectionStats(0, 0);
    stats.ServerConnected();
    CClock::Advance(5000);
    stats.UpdateConnectionStats(0, 0);
    // 40 s for the first connection plus 5 s for the second. The 10 s before the disconnect count,
    // even though no update fell between them.
    EXPECT_EQ(stats.GetServerDuration(), 45u);
    // The first connection is counted too.
    EXPECT_EQ(stats.GetReconnects(), 2u);
}
} // namespace
