#pragma once

#include "core/registry/ServiceRegistry.h"
#include "TestServices.h"
#include "peers/upload/ThrottlerSources.h"
#include "peers/upload/UploadBandwidthThrottler.h"

#include <atomic>
#include <memory>

// Sources a test sets by hand; the throttler's thread reads them at every pass.
class CFixedThrottlerSources final : public IThrottlerSources
{
public:
    std::atomic<uint32_t> uploadLimit = UploadBandwidthThrottler::NO_LIMIT;
    std::atomic<uint32_t> datarate = 0;
    std::atomic<bool> capacityUnknown = false;

    uint32_t GetUploadLimit() const override { return uploadLimit; }
    uint32_t GetUploadDatarate() const override { return datarate; }
    bool IsUploadCapacityUnknown() const override { return capacityUnknown; }
};

// The application's throttler for one test, at the given limit in bytes per second.
struct SAppThrottler
{
    CFixedThrottlerSources sources;

    explicit SAppThrottler(uint32_t limit = UploadBandwidthThrottler::NO_LIMIT)
    {
        sources.uploadLimit = limit;
        services.Make(&CServiceRegistry::uploadBandwidthThrottler, sources);
    }
    SAppThrottler(const SAppThrottler&) = delete;
    SAppThrottler& operator=(const SAppThrottler&) = delete;

    UploadBandwidthThrottler& operator*() const { return *theApp.uploadBandwidthThrottler; }
    UploadBandwidthThrottler* operator->() const { return theApp.uploadBandwidthThrottler.get(); }

    // Declared after the sources, which the throttler reads until it is taken down.
    CTestServices services;
};
