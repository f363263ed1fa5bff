/*
 * Applies settings to one finder step by step and checks the upload limit after each: none at
 * first, then the upload setting itself, and with a setting of 0 a bound derived from the current
 * rate.
 */
#include "peers/upload/LastCommonRouteFinder.h"

#include "peers/MainTimer.h"

#include <gtest/gtest.h>

TEST(LastCommonRouteFinder, LimitFollowsTheUploadSetting)
{
    LastCommonRouteFinder finder;
    EXPECT_EQ(finder.GetUploadLimit(), LastCommonRouteFinder::NO_LIMIT) << "before the first tick";
    SSpeedSenseSettings settings;
    settings.upload = 100 * 1024;
    settings.currentUploadRate = 5000;
    finder.ApplySpeedSenseSettings(settings);
    EXPECT_EQ(finder.GetUploadLimit(), 100u * 1024);
    settings.upload = 200 * 1024;
    settings.active = true;
    finder.ApplySpeedSenseSettings(settings);
    EXPECT_EQ(finder.GetUploadLimit(), 200u * 1024) << "nothing probes the line yet: a raised setting holds at once";
    // Without an upload setting the bound is the current rate with a margin.
    settings.upload = 0;
    // The rate of 5000 and the active flag carry over from the steps above.
    finder.ApplySpeedSenseSettings(settings);
    EXPECT_EQ(finder.GetUploadLimit(), 5000u + 10240);
}
