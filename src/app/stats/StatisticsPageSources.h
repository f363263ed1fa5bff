#pragma once

#include "files/queue/DownloadSourceStats.h"
#include "peers/list/ClientListStats.h"

#include <cstdint>

struct SServerStatistics
{
    uint32_t servers = 0;
    uint32_t failedServers = 0;
    uint32_t users = 0;      // of the working servers
    uint32_t files = 0;      // of the working servers
    uint32_t lowIDUsers = 0; // of the working servers
    uint32_t totalUsers = 0;
    uint32_t totalFiles = 0;
    float occupancy = 0;
    uint32_t deletedServers = 0;
};

struct SConnectionCounts
{
    uint32_t active = 0;
    uint32_t halfOpen = 0;
    uint32_t complete = 0;
    float average = 0;
    uint32_t peak = 0;
    uint32_t limitReached = 0;
};

struct SUploadCounts
{
    uint32_t successfulSessions = 0;
    uint32_t failedSessions = 0;
    uint32_t uploadingNow = 0;
    uint32_t averageSeconds = 0;
    uint32_t activeSlots = 0;
    uint32_t waiting = 0;
    uint32_t rateWithoutFriends = 0; // bytes/s
};

struct SSharedFileCounts
{
    uint32_t files = 0;
    uint32_t hashing = 0; // waiting and being hashed
    uint64_t totalSize = 0;
    uint64_t largestFile = 0;
};

struct SKadFirewallState
{
    bool running = false;
    bool udpFirewalled = false;
    float udpRatio = 0;
    float tcpRatio = 0;
};

// What the statistics tree reads of the services beyond the counters of the settings store and CStatistics. Each
// figure is gathered only by the block that shows it; zeros while a service is absent.
class IStatisticsPageSources
{
public:
    virtual ~IStatisticsPageSources() = default;
    virtual uint32_t GetClientStatistics(ClientListStats& /*stats*/, ClientVersionMaps& /*versions*/) const { return 0; }
    virtual uint32_t GetBannedCount() const { return 0; }
    virtual uint32_t GetClientListDeadSources() const { return 0; }
    virtual void GetSourceStatistics(DownloadSourceStats& /*stats*/) const {}
    virtual uint32_t GetUDPFileReasks() const { return 0; }
    virtual uint32_t GetFailedUDPFileReasks() const { return 0; }
    virtual uint32_t GetDownloadCount() const { return 0; }
    virtual uint32_t GetTotalSourceCount() const { return 0; }
    virtual SDiskSpaceInfo GetDiskSpaceInfo() const { return {}; }
    virtual uint64_t GetFreeTempSpace() const { return 0; }
    virtual SServerStatistics GetServerStatistics() const { return {}; }
    virtual SConnectionCounts GetConnectionCounts() const { return {}; }
    virtual SUploadCounts GetUploadCounts() const { return {}; }
    virtual SSharedFileCounts GetSharedFileCounts() const { return {}; }
    virtual SKadFirewallState GetKadFirewallState() const { return {}; }
};
