#pragma once

#include "platform/Clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// An auto-reset event whose timed waits run on the one clock: a wait for 180 s ends when the clock has moved on
// 180 s, which a test does by hand. While the clock is frozen the waiter looks again every millisecond.
class CClockEvent final
{
public:
    CClockEvent() = default;
    CClockEvent(const CClockEvent&) = delete;
    CClockEvent& operator=(const CClockEvent&) = delete;

    void Set()
    {
        {
            std::lock_guard lock(mutex);
            set = true;
        }
        changed.notify_all();
    }

    // Waits until the event is set (and takes it) or `milliseconds` have passed on the clock; true when set.
    bool WaitFor(uint64_t milliseconds)
    {
        const uint64_t deadline = CClock::GetTickCount64() + milliseconds;
        std::unique_lock lock(mutex);
        for (;;)
        {
            if (set)
            {
                set = false;
                return true;
            }
            const uint64_t now = CClock::GetTickCount64();
            if (now >= deadline)
                return false;
            const uint64_t step = CClock::IsFrozen() ? 1 : deadline - now;
            changed.wait_for(lock, std::chrono::milliseconds(step));
        }
    }

    // Waits without a bound until the event is set, and takes it.
    void Wait()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return set; });
        set = false;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool set = false;
};
