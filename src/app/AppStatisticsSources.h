#pragma once

#include "core/stats/StatisticsView.h"

class CovrixApp;

// The figures of the application's services that the statistics save reads. A service that does not exist yet
// gives the default of zero.
class CAppStatisticsSources final : public IStatisticsSources
{
public:
    explicit CAppStatisticsSources(const CovrixApp& application) : app(application) {}

    bool IsServerConnected() const override;
    uint32_t GetAverageConnections() const override;
    uint32_t GetPeakConnections() const override;
    uint32_t GetConnectionLimitHits() const override;
    uint32_t GetSharedFileCount() const override;
    uint64_t GetSharedTotalSize() const override;
    uint64_t GetLargestSharedFileSize() const override;

private:
    const CovrixApp& app;
};
