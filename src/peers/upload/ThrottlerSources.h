#pragma once

#include <cstdint>

// What the upload throttler's thread reads of the other services at every pass. Each call comes from that
// thread, so every answer must be safe to give from there.
class IThrottlerSources
{
public:
    virtual ~IThrottlerSources() = default;

    // The upload limit in bytes per second; 0xFFFFFFFF is none.
    virtual uint32_t GetUploadLimit() const = 0;
    // The rate the upload slots reach now, in bytes per second.
    virtual uint32_t GetUploadDatarate() const = 0;
    // The upload setting says "unknown": the line's capacity is estimated from how busy the slots are.
    virtual bool IsUploadCapacityUnknown() const = 0;
};
