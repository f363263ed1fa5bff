#include "peers/upload/UploadCapacityEstimate.h"

#include <gtest/gtest.h>

namespace
{
constexpr uint32_t NO_LIMIT = 0xFFFFFFFF;

// Drives passes of the throttler one millisecond apart; all three counted slots busy or none.
struct SEstimateDriver
{
    CUploadCapacityEstimate estimate;
    uint32_t now = 0;
    uint32_t datarate = 50000;
    uint32_t allowed = NO_LIMIT;

    void Passes(int count, bool busy)
    {
        for (int i = 0; i < count; ++i)
            estimate.Pass(busy ? 3 : 0, 3, 3, now++, datarate, allowed);
    }
    // Settled and with a first estimate of the current rate.
    void FirstEstimate()
    {
        now = 0;
        Passes(60000, true);
        ASSERT_EQ(estimate.GetEstimate(), 0u) << "a minute settles first";
        Passes(1, true);
        ASSERT_EQ(estimate.GetEstimate(), datarate);
        ASSERT_EQ(estimate.GetBusy(), -200);
    }
};
} // namespace

TEST(UploadCapacityEstimate, StepsGrowWhileTheEstimateKeepsMoving)
{
    const uint32_t steps[] = {0, 50, 128, 256, 512, 768, 1024, 1280, 1536, 1536};
    for (uint32_t count = 0; count < std::size(steps); ++count)
        EXPECT_EQ(CUploadCapacityEstimate::StepFor(count), steps[count]) << count;
    EXPECT_EQ(CUploadCapacityEstimate::StepFor(1000), 1536u);
}

TEST(UploadCapacityEstimate, ScoreStaysWithinItsBoundsAndFollowsTheBusyShare)
{
    CUploadCapacityEstimate estimate;
    // Two sockets or fewer: the score falls whatever their share.
    for (int i = 0; i < 300; ++i)
        estimate.Pass(2, 2, 2, uint32_t(i), 50000, NO_LIMIT);
    EXPECT_EQ(estimate.GetBusy(), -255);
    for (int i = 0; i < 600; ++i)
        estimate.Pass(4, 5, 5, uint32_t(i), 50000, NO_LIMIT);
    EXPECT_EQ(estimate.GetBusy(), 255) << "80 % busy raises it";
    // Between a quarter and three quarters it stands.
    estimate.Pass(3, 6, 6, 0, 50000, NO_LIMIT);
    EXPECT_EQ(estimate.GetBusy(), 255);
    estimate.Pass(3, 13, 13, 0, 50000, NO_LIMIT);
    EXPECT_EQ(estimate.GetBusy(), 254) << "below 25 % lowers it";
    estimate.RaiseBusyToAtLeast(125);
    EXPECT_EQ(estimate.GetBusy(), 254);
}

TEST(UploadCapacityEstimate, NothingIsEstimatedBeforeThreeSlotsHaveRunAMinute)
{
    CUploadCapacityEstimate estimate;
    // A busy line with two slots never starts the clock.
    for (uint32_t now = 0; now < 120000; now += 100)
        estimate.Pass(3, 3, 2, now, 50000, NO_LIMIT);
    EXPECT_EQ(estimate.GetEstimate(), 0u);
    estimate.Pass(3, 3, 3, 120000, 50000, NO_LIMIT);
    estimate.Pass(3, 3, 3, 179999, 50000, NO_LIMIT);
    EXPECT_EQ(estimate.GetEstimate(), 0u);
    estimate.Pass(3, 3, 3, 180000, 50000, NO_LIMIT);
    EXPECT_EQ(estimate.GetEstimate(), 50000u);
}

TEST(UploadCapacityEstimate, BusySlotsLowerTheEstimateInGrowingSteps)
{
    SEstimateDriver driver;
    driver.FirstEstimate();
    // From -200 the score needs 451 busy passes to pass 250.
    driver.Passes(450, true);
    EXPECT_EQ(driver.estimate.GetEstimate(), 50000u);
    driver.Passes(1, true);
    EXPECT_EQ(driver.estimate.GetEstimate(), 50000u - 50);
    EXPECT_EQ(driver.estimate.GetBusy(), 0);
    driver.Passes(251, true);
    EXPECT_EQ(driver.estimate.GetEstimate(), 50000u - 50 - 128);
    // A long unsettled spell (over 500 score changes without a move) starts the steps again from the smallest.
    for (int i = 0; i < 300; ++i)
    {
        driver.Passes(1, true);
        driver.Passes(1, false);
    }
    driver.Passes(251, true);
    EXPECT_EQ(driver.estimate.GetEstimate(), 50000u - 50 - 128 - 50);
}

TEST(UploadCapacityEstimate, IdleSlotsRaiseItUpToTheLimit)
{
    SEstimateDriver driver;
    driver.allowed = 50120;
    driver.FirstEstimate();
    driver.Passes(51, false); // from -200 below -250
    EXPECT_EQ(driver.estimate.GetEstimate(), 50050u);
    driver.Passes(251, false);
    EXPECT_EQ(driver.estimate.GetEstimate(), 50120u) << "the step of 128 stops at the limit";
    driver.Passes(251, false);
    EXPECT_EQ(driver.estimate.GetEstimate(), 50120u);
}

TEST(UploadCapacityEstimate, NeverFallsBelowOneKilobyte)
{
    SEstimateDriver driver;
    driver.datarate = 1100;
    driver.FirstEstimate();
    driver.Passes(451, true);
    EXPECT_EQ(driver.estimate.GetEstimate(), 1050u);
    driver.Passes(251, true);
    EXPECT_EQ(driver.estimate.GetEstimate(), 1024u) << "the step of 128 is cut to what lies above 1024";
    driver.Passes(251, true);
    EXPECT_EQ(driver.estimate.GetEstimate(), 1024u);
}
