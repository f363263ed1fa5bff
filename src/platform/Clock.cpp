/*
 * Serves ticks and wall time either from the system or, while frozen, from two stored values. All
 * state is static and atomic, so calls may come from different threads without a lock. Freeze sets
 * both values, Advance moves them together, and Release sends readers back to the system clocks.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>

namespace
{
std::atomic<bool> frozen{false};
std::atomic<uint64_t> frozenTick{0};
std::atomic<int64_t> frozenWallMs{0};
}

uint64_t CClock::GetTickCount64()
{
    if (frozen.load(std::memory_order_acquire))
        return frozenTick.load(std::memory_order_acquire);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 5 s and 250,000,000 ns give 5000 + 250 = 5250 ms.
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

time_t CClock::GetTime()
{
    // The frozen wall time is kept in milliseconds, so two advances of 500 ms add up to a full
    // second instead of both being rounded away.
    if (frozen.load(std::memory_order_acquire))
        return static_cast<time_t>(frozenWallMs.load(std::memory_order_acquire) / 1000);
    return time(nullptr);
}

void CClock::Freeze(uint64_t tickCount, time_t wallTime)
{
    frozenTick.store(tickCount, std::memory_order_release);
    frozenWallMs.store(static_cast<int64_t>(wallTime) * 1000, std::memory_order_release);
    // Stored last: a reader that sees the flag set also sees the values stored before it.
    frozen.store(true, std::memory_order_release);
}

void CClock::Advance(uint64_t milliseconds)
{
    frozenTick.fetch_add(milliseconds, std::memory_order_acq_rel);
    frozenWallMs.fetch_add(static_cast<int64_t>(milliseconds), std::memory_order_acq_rel);
}

void CClock::Release()
{
    frozen.store(false, std::memory_order_release);
}

bool CClock::IsFrozen()
{
    return frozen.load(std::memory_order_acquire);
}
