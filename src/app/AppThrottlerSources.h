#pragma once

#include "peers/upload/ThrottlerSources.h"

#include <atomic>

class CovrixApp;

// The throttler's view of the application's services. The settings it needs are copied on the main thread at
// every tick, since the settings store is not read from other threads.
class CAppThrottlerSources final : public IThrottlerSources
{
public:
    explicit CAppThrottlerSources(CovrixApp& application);

    // On the main thread: takes the upload setting as it is now.
    void Refresh();

    uint32_t GetUploadLimit() const override;
    // The upload queue's rate as of the last tick.
    uint32_t GetUploadDatarate() const override { return uploadDatarate.load(std::memory_order_relaxed); }
    bool IsUploadCapacityUnknown() const override { return capacityUnknown.load(std::memory_order_relaxed); }

private:
    CovrixApp& app;
    std::atomic<bool> capacityUnknown = false;
    std::atomic<uint32_t> uploadDatarate = 0;
};
