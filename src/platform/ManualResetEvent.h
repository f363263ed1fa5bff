#pragma once

#include <condition_variable>
#include <mutex>

// An event that stays set until it is reset: every waiter passes while it is set, and waits while it is not.
class CManualResetEvent final
{
public:
    explicit CManualResetEvent(bool initiallySet) : set(initiallySet) {}
    CManualResetEvent(const CManualResetEvent&) = delete;
    CManualResetEvent& operator=(const CManualResetEvent&) = delete;

    void Set()
    {
        {
            std::lock_guard lock(mutex);
            set = true;
        }
        changed.notify_all();
    }
    void Reset()
    {
        std::lock_guard lock(mutex);
        set = false;
    }
    void Wait()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return set; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool set;
};
