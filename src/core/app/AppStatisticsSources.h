#pragma once

#include "core/stats/StatisticsView.h"

class CSharedFileIndex;

// The figures of the running services that the statistics records read; services that do not exist yet answer 0.
class CAppStatisticsSources final : public IStatisticsSources
{
public:
    explicit CAppStatisticsSources(const CSharedFileIndex& index) : sharedFiles(index) {}

    uint32_t GetSharedFileCount() const override;
    uint64_t GetSharedTotalSize() const override;
    uint64_t GetLargestSharedFileSize() const override;

private:
    const CSharedFileIndex& sharedFiles;
};
