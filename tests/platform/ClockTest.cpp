/*
 * Checks that a frozen clock moves just as far as it is told, with the 64-bit tick running on past
 * the 32-bit wrap, and that a released one follows real time.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

TEST(Clock, FrozenClockMovesOnlyByAdvance)
{
    CClock::Freeze(0xFFFFFF00u, 1'000'000);
    EXPECT_EQ(GetTickCount(), 0xFFFFFF00u);
    CClock::Advance(0x200);
    // The 32-bit tick wraps; an unsigned difference still gives the elapsed time.
    EXPECT_EQ(GetTickCount() - 0xFFFFFF00u, 0x200u);
    EXPECT_EQ(GetTickCount64(), 0x100000100ull);
    CClock::Advance(1'500);
    // 0x200 + 1500 = 2012 ms advanced: two whole seconds.
    EXPECT_EQ(CClock::GetTime(), 1'000'002);
    CClock::Release();
    EXPECT_FALSE(CClock::IsFrozen());
}

TEST(Clock, RunningClockIsMonotonic)
{
    const uint64_t first = GetTickCount64();
    EXPECT_GE(GetTickCount64(), first);
    EXPECT_NEAR(static_cast<double>(CClock::GetTime()), static_cast<double>(time(nullptr)), 1.0);
}
