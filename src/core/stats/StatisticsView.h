#pragma once

#include <QString>

#include <cstdint>

// The statistics window as the settings store sees it. The defaults do nothing until the window exists.
class IStatisticsView
{
public:
    virtual ~IStatisticsView() = default;
    // Rewrites the texts of the statistics tree.
    virtual void RefreshTreeTexts(bool /*forced*/) {}
    // The upper bound of the download-rate graph (true) or the upload-rate graph (false), in KB/s.
    virtual void SetRateGraphRange(bool /*download*/, int /*maxRate*/) {}
    // The tree from its root as HTML for the web interface; empty without the window.
    virtual QString BuildHtmlBranch() const { return {}; }
    // Whether the statistics page is the main window's shown page and the main window is visible.
    virtual bool IsShown() const { return false; }
    // One point per graph, with the current rates in KB/s.
    virtual void AddGraphPoints(float /*upKBytes*/, float /*downKBytes*/) {}
    // The time texts under the graphs, after the graph interval changed.
    virtual void UpdateGraphTimeLabels() {}
};

// Figures of other parts of the program that the statistics save reads; zero until those parts provide them.
class IStatisticsSources
{
public:
    virtual ~IStatisticsSources() = default;
    virtual uint32_t GetUpSuccessfulSessions() const { return 0; }
    virtual uint32_t GetUpFailedSessions() const { return 0; }
    virtual uint32_t GetUpAverageSeconds() const { return 0; }
    virtual bool IsServerConnected() const { return false; }
    virtual uint32_t GetAverageConnections() const { return 0; }
    virtual uint32_t GetPeakConnections() const { return 0; }
    virtual uint32_t GetConnectionLimitHits() const { return 0; }
    virtual uint32_t GetWorkingServers() const { return 0; }
    virtual uint32_t GetServerUsers() const { return 0; }
    virtual uint32_t GetServerFiles() const { return 0; }
    virtual uint32_t GetSharedFileCount() const { return 0; }
    virtual uint64_t GetSharedTotalSize() const { return 0; }
    virtual uint64_t GetLargestSharedFileSize() const { return 0; }
};
