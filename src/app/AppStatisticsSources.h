/*
 * Declares one object that serves two interfaces, so the statistics save and the statistics tree
 * draw on the same services. Some getters return a single figure, others a struct or fill one the
 * caller passes. Every figure is read when asked for, so two calls in a row may differ.
 */
#pragma once

#include "app/stats/StatisticsPageSources.h"
#include "core/stats/StatisticsView.h"

class CovrixApp;

// The figures of the application's services that the statistics save and the statistics tree read. A service
// that does not exist yet gives the default of zero.
class CAppStatisticsSources final : public IStatisticsSources, public IStatisticsPageSources
{
public:
    // Only the reference is kept, so the application must outlive this object. No service has to
    // exist yet at this point.
    explicit CAppStatisticsSources(const CovrixApp& application) : app(application) {}

    // The statistics save.
    uint32_t GetUpSuccessfulSessions() const override;
    uint32_t GetUpFailedSessions() const override;
    uint32_t GetUpAverageSeconds() const override;
    bool IsServerConnected() const override;
    uint32_t GetAverageConnections() const override;
    uint32_t GetPeakConnections() const override;
    uint32_t GetConnectionLimitHits() const override;
    // Derived, not stored: all servers less the failed ones.
    uint32_t GetWorkingServers() const override;
    uint32_t GetServerUsers() const override;
    uint32_t GetServerFiles() const override;
    uint32_t GetSharedFileCount() const override;
    uint64_t GetSharedTotalSize() const override;
    uint64_t GetLargestSharedFileSize() const override;

    // The statistics tree.
    uint32_t GetClientStatistics(ClientListStats& stats, ClientVersionMaps& versions) const override;
    uint32_t GetBannedCount() const override;
    uint32_t GetClientListDeadSources() const override;
    // Overwrites the caller's struct even when there is no download queue.
    void GetSourceStatistics(DownloadSourceStats& stats) const override;
    uint32_t GetUDPFileReasks() const override;
    uint32_t GetFailedUDPFileReasks() const override;
    uint32_t GetDownloadCount() const override;
    uint32_t GetTotalSourceCount() const override;
    SDiskSpaceInfo GetDiskSpaceInfo() const override;
    uint64_t GetFreeTempSpace() const override;
    SServerStatistics GetServerStatistics() const override;
    SConnectionCounts GetConnectionCounts() const override;
    SUploadCounts GetUploadCounts() const override;
    SSharedFileCounts GetSharedFileCounts() const override;
    SKadFirewallState GetKadFirewallState() const override;

private:
    // The services are reached through this on each call; their pointers are not copied.
    const CovrixApp& app;
};
