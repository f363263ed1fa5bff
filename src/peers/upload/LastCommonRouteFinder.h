#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

struct SSpeedSenseSettings;

// The upload speed sense as the throttler and the main tick see it. Until its probing thread exists nothing
// moves the limit below the setting, so the limit simply follows the upload setting the tick hands over.
class LastCommonRouteFinder final
{
public:
    static constexpr uint32_t NO_LIMIT = 0xFFFFFFFF;

    // Every tick on the main thread.
    void ApplySpeedSenseSettings(const SSpeedSenseSettings& settings);
    // Bytes per second; NO_LIMIT until the first settings arrive. Safe from any thread.
    uint32_t GetUploadLimit() const { return uploadLimit.load(std::memory_order_relaxed); }
    void SetUploadLimit(uint32_t bytesPerSecond) { uploadLimit.store(bytesPerSecond, std::memory_order_relaxed); }
    // Server addresses offered as hosts to trace; without the probing thread none is needed.
    void AddHostsFromServers(const std::vector<uint32_t>& /*addresses*/) {}

private:
    std::atomic<uint32_t> uploadLimit = NO_LIMIT;
};
