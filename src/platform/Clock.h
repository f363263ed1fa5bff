#pragma once

#include <cstdint>
#include <ctime>

// The one clock of the program. Every timed rule reads the tick count and the wall time here, so that a test can
// freeze time and move it by hand: a rule of hours runs in milliseconds.
class CClock final
{
public:
    CClock() = delete;

    // Milliseconds since an arbitrary start (the boot of the machine); the 32-bit form wraps after 49.7 days
    // and is compared by unsigned difference.
    static uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }
    static uint64_t GetTickCount64();

    // Seconds since 1970.
    static time_t GetTime();

    // For tests: stop the clock at the given values; from then on it moves only by Advance.
    static void Freeze(uint64_t tickCount, time_t wallTime);
    static void Advance(uint64_t milliseconds);
    static void Release();
    static bool IsFrozen();
};

inline uint32_t GetTickCount() { return CClock::GetTickCount(); }
inline uint64_t GetTickCount64() { return CClock::GetTickCount64(); }
