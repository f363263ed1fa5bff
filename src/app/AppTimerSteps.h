/*
 * Declares the timer's view of the application: an implementation of IMainTimerSteps that forwards
 * to the services of one CovrixApp. The timer can thus work without knowing the services
 * themselves. Apart from the reference to the application, the Kademlia state log is the only
 * thing kept from one tick to the next.
 */
#pragma once

#include "app/KademliaStateLog.h"
#include "peers/MainTimer.h"

class CovrixApp;

// The main tick's operations on the services of the application object. Services that are not built yet have
// nothing to do here; each one adds its call to its operation as it arrives.
class CAppTimerSteps final : public IMainTimerSteps
{
public:
    // Keeps a reference, so the application must outlive this object. Services are looked up
    // through it at the time of a call, which lets them appear or go away between ticks.
    explicit CAppTimerSteps(CovrixApp& application) : app(application) {}

    bool IsRunning() const override;

    void HandleLogQueues() override;
    uint32_t GetUploadRate() const override;
    uint32_t GetDownloadRate() const override;
    void SetSpeedSenseSettings(const SSpeedSenseSettings& settings) override;
    void ProcessUploadQueue() override;
    void ProcessDownloadQueue() override;
    void CompOverheadRates() override;
    void LogPerformanceSamples() override;

    void SaveWhenDue() override;
    void ProcessClientList() override;
    void ProcessSharedFiles() override;
    void ProcessKademlia() override;
    void RetryServerConnect() override;
    void UpdateListenSocketStats() override;
    void SearchClipboard() override;
    void CheckServerConnectTimeout() override;
    void UpdateConnectionStats(float upKBytes, float downKBytes) override;
    void AddStatisticsGraphPoint(float upKBytes, float downKBytes) override;
    bool IsStatisticsWindowShown() const override;
    void RefreshStatisticsTree() override;
    void RecalculateUploadRates() override;
    void TrimStatisticsAverages() override;
    void ProcessMobileServer() override;
    void RefreshPerSecond() override;
    void SetSpeedSensePingHosts() override;
    bool ShowsRatesPerSecond() const override;
    void RefreshTransferRates() override;

    void CheckListenSocketConnections() override;
    void UpdateOnlineSignature() override;
    void UpdateMaxMeasuredUploadRate(float upKBytes) override;
    void RefreshBestWaitingScore() override;
    // With no transfer window the answer is fixed, and the refreshes of its tabs and titles below
    // are empty.
    bool IsTransferWindowShown() const override { return false; }
    void RefreshCategoryTabs() override {}
    void CheckSchedule() override;
    void RefreshTransferListTitles() override {}

    void UpdateWebSessions() override;
    void KeepServerAlive() override;
    void PreventStandBy() override;

    void SaveStatistics() override;

private:
    CovrixApp& app;
    // A member and not a local of ProcessKademlia, because it has to last across the ticks whose
    // states it observes.
    CKademliaStateLog kademliaStateLog;
};
