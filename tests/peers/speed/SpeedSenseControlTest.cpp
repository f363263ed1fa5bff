/*
 * Checks the arithmetic that turns ping times into an upload limit, with tables of inputs and
 * expected results. The static helpers are tested alone; the limit is tested by starting a control
 * at time 0, feeding it pings in order of time and reading the limit and the direction of the last
 * step. Time is passed in as an argument, so nothing here waits or reads a clock. The cases take
 * their settings from Line() and change what differs through With().
 */
#include "peers/speed/SpeedSenseControl.h"

#include "TestNames.h"

#include <gtest/gtest.h>

#include <vector>

TEST(SpeedSenseControl, IntervalBetweenPingsFollowsTheLimit)
{
    const struct
    {
        uint32_t limit;
        // 6400 × 1000 / limit, rounded down and kept within 125 to 1000 ms: 50000 gives 128, 6401
        // gives 999. A limit of 0 gives the longest interval.
        uint32_t interval;
    } cases[] = {{0, 1000},    {1, 1000},    {6400, 1000}, {6401, 999},      {12800, 500},
                 {51200, 125}, {51199, 125}, {50000, 128}, {0xFFFFFFFF, 125}};
    for (const auto& c : cases)
        EXPECT_EQ(CSpeedSenseControl::ControlInterval(c.limit), c.interval) << "limit " << c.limit;
}

TEST(SpeedSenseControl, FastReactionShrinksTheDividersForAMinute)
{
    const struct
    {
        uint32_t divider;
        uint64_t since;
        // A quarter of the divider from 20 s, half from 30 s, three quarters from 40 s, all of it
        // from 60 s, and never less than 1: a divider of 2 at 20 s would be 0.5.
        double effective;
    } cases[] = {{1000, 0, 1},        {1000, 19999, 1},      {1000, 20000, 250}, {1000, 29999, 250},
                 {1000, 30000, 500},  {1000, 39999, 500},    {1000, 40000, 750}, {1000, 59999, 750},
                 {1000, 60000, 1000}, {1000, 3600000, 1000}, {2, 20000, 1},      {0, 90000, 1}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(CSpeedSenseControl::EffectiveDivider(c.divider, c.since), c.effective)
            << c.divider << " at " << c.since << " ms";
}

TEST(SpeedSenseControl, MedianOfThePingsKept)
{
    const struct
    {
        // In order of arrival, not sorted. An even count gives the mean of the middle two, rounded
        // down: 10, 3, 1, 2 gives (2 + 3) / 2 = 2. The last case fails if that sum is taken in 32
        // bits.
        std::deque<uint32_t> pings;
        uint32_t median;
    } cases[] = {{{}, 0},        {{7}, 7},           {{5, 7}, 6},        {{5, 6}, 5},
                 {{9, 1, 5}, 5}, {{1, 2, 3, 10}, 2}, {{10, 3, 1, 2}, 2}, {{0xFFFFFFFF, 0xFFFFFFFF}, 0xFFFFFFFF}};
    for (const auto& c : cases)
        EXPECT_EQ(CSpeedSenseControl::Median(c.pings), c.median);
}

namespace
{
// The settings of a line with the defaults of the options: a tolerance of 500 % (factor 4), dividers of 1000,
// one ping for the average, 50,000 bytes/s actually sent.
SSpeedSensePrefs Line()
{
    SSpeedSensePrefs prefs;
    prefs.minUpload = 1024;
    prefs.maxUpload = 1000000;
    prefs.curUpload = 50000;
    prefs.pingToleranceFactor = 4.0;
    prefs.pingToleranceMs = 200;
    prefs.goingUpDivider = 1000;
    prefs.goingDownDivider = 1000;
    prefs.pingsForAverage = 1;
    return prefs;
}

struct SPing
{
    uint64_t at; // ms after the control started
    uint32_t ping;
};

struct SLimitCase
{
    const char* name;
    SSpeedSensePrefs prefs;
    // A lower ping replaces it, and the step then divides by the new value: 30 after 50 gives 120
    // ms of tolerance and 120 × 10240 / (1000 × 30) = 40.
    uint32_t lowestPing;
    std::vector<SPing> pings;
    // The fraction is cut from the new limit, not from the step: 50000 - 0.512 gives 49999.
    uint32_t limit;
    bool up;
};

// Works on a copy; the plain function pointer takes lambdas without captures only.
SSpeedSensePrefs With(SSpeedSensePrefs prefs, void (*change)(SSpeedSensePrefs&))
{
    change(prefs);
    return prefs;
}

// Lowest ping 20 ms (the floor): 80 ms of tolerance. A step is tolerance left × 10240 / (divider × 20).
const SLimitCase LIMIT_CASES[] = {
    {"RisesByTheToleranceLeft", Line(), 20, {{61000, 20}}, 50040, true},
    {"FastReactionDividesByOne", Line(), 20, {{0, 20}}, 90960, true},
    {"AQuarterOfTheDividerFrom20s", Line(), 20, {{20000, 20}}, 50163, true},
    {"HalfFrom30s", Line(), 20, {{30000, 20}}, 50081, true},
    {"ThreeQuartersFrom40s", Line(), 20, {{40000, 20}}, 50054, true},
    {"ResetToTheActualRateIn61stSecond", Line(), 20, {{0, 20}, {60500, 20}}, 50040, true},
    {"NoResetAfter61s", Line(), 20, {{0, 20}, {61000, 20}}, 90960, true},
    {"RisesOnlyWithin30720AboveTheActualRate", Line(), 20, {{0, 20}, {1000, 20}}, 90960, true},
    {"FallsAsThePingGrows", Line(), 20, {{61000, 200}}, 49948, false},
    {"FallsToTheMinimumWhichCountsAsUp", Line(), 20, {{0, 200}}, 1024, true},
    {"MillisecondTolerance",
     With(Line(), [](SSpeedSensePrefs& p) { p.useMsTolerance = true; }),
     20,
     {{61000, 200}},
     50010,
     true},
    {"NoToleranceBelow100Percent",
     With(Line(), [](SSpeedSensePrefs& p) { p.pingToleranceFactor = 0; }),
     20,
     {{61000, 21}},
     49999,
     false},
    {"ClampedToTheUpperBound",
     With(Line(), [](SSpeedSensePrefs& p) { p.maxUpload = 60000; }),
     20,
     {{0, 20}},
     60000,
     true},
    {"MinimumAboveMaximumGivesTheMaximum",
     With(Line(),
          [](SSpeedSensePrefs& p)
          {
              // The upper bound is applied last, so it wins over a higher minimum, and the result
              // still counts as up although the ping is past the tolerance.
              p.minUpload = 70000;
              p.maxUpload = 60000;
          }),
     20,
     {{61000, 200}},
     60000,
     true},
    {"MedianOfThree",
     With(Line(), [](SSpeedSensePrefs& p) { p.pingsForAverage = 3; }),
     20,
     {{61000, 20}, {61200, 300}, {61400, 20}},
     50049,
     true},
    {"OnePingForTheAverageIsTheLastPing", Line(), 20, {{61000, 300}, {61200, 20}}, 49937, true},
    {"LowerPingBecomesTheLowest", Line(), 50, {{61000, 30}}, 50040, true},
    {"LowestNeverBelowTheFloor", Line(), 50, {{61000, 10}}, 50046, true},
    {"RiseSaturates",
     With(Line(),
          [](SSpeedSensePrefs& p)
          {
              // The step is 2000 × 10240 / 20 = 1024000, which passes 0x7FFFFFFF; the limit stops
              // there although maxUpload is higher.
              p.maxUpload = 0xFFFFFFFF;
              p.curUpload = 0x7FFF0000;
              p.pingToleranceFactor = 100;
          }),
     20,
     {{0, 20}},
     0x7FFFFFFF,
     true},
};
} // namespace

class SpeedSenseLimit : public testing::TestWithParam<SLimitCase>
{
};

TEST_P(SpeedSenseLimit, FollowsThePings)
{
    const SLimitCase& c = GetParam();
    CSpeedSenseControl control;
    // The second argument is the floor of the lowest ping: a ping of 10 makes the lowest 20,
    // leaving 80 + 10 = 90 ms and a step of 46.
    control.Start(c.lowestPing, 20, c.prefs, 0);
    // Each ping moves the limit left by the one before. MedianOfThree: 20 gives 50040, the median
    // 160 lowers it to 50009, the median 20 raises it to 50049.
    for (const SPing& ping : c.pings)
        control.AddPing(ping.ping, c.prefs, ping.at);
    EXPECT_EQ(control.GetLimit(), c.limit);
    EXPECT_EQ(control.WasLastAdjustmentUp(), c.up);
}

INSTANTIATE_TEST_SUITE_P(Rules, SpeedSenseLimit, testing::ValuesIn(LIMIT_CASES), ByCaseName());

TEST(SpeedSenseControl, StartsAtTheActualRateWithinTheBounds)
{
    const struct
    {
        uint32_t minUpload, maxUpload, curUpload, start;
    } cases[] = {{1024, 100000, 50000, 50000}, {1024, 100000, 1, 1024}, {1024, 100000, 200000, 100000}};
    for (const auto& c : cases)
    {
        SSpeedSensePrefs prefs = Line();
        prefs.minUpload = c.minUpload;
        prefs.maxUpload = c.maxUpload;
        prefs.curUpload = c.curUpload;
        CSpeedSenseControl control;
        control.Start(20, 20, prefs, 0);
        EXPECT_EQ(control.GetLimit(), c.start);
    }
}

TEST(SpeedSenseControl, AFailedPingCountsThreeTimesTheAllowedPing)
{
    CSpeedSenseControl control;
    SSpeedSensePrefs prefs = Line();
    control.Start(20, 20, prefs, 0);
    EXPECT_EQ(control.FailedPing(prefs), 300u); // (80 + 20) × 3
    prefs.useMsTolerance = true;
    // (200 + 20) × 3, with the tolerance in milliseconds instead of the factor.
    EXPECT_EQ(control.FailedPing(prefs), 660u);
    control.AddPing(control.FailedPing(prefs), prefs, 61000);
    EXPECT_FALSE(control.WasLastAdjustmentUp()) << "a lost ping lowers the limit";
}
