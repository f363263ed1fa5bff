#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>

// What the main tick hands to the upload speed sense every tick.
struct SSpeedSenseSettings
{
    uint32_t upload = 0;    // the upload limit in bytes
    uint32_t minUpload = 0; // bytes
    bool active = false;
    uint32_t currentUploadRate = 0;
    bool useMillisecondPingTolerance = false;
    uint32_t pingToleranceMilliseconds = 0;
    uint32_t numberOfPings = 0;
    uint32_t goingDownDivider = 0;
    uint32_t goingUpDivider = 0;
    double pingTolerance = 0;

    bool operator==(const SSpeedSenseSettings&) const = default;
};

// The periodic operations of the services, as the main tick calls them. The tick owns their order, periods and
// the conditions that depend on settings; each operation belongs to its service, which checks its own state
// (running, connecting, due). A service that does not exist yet leaves its operation doing nothing.
class IMainTimerSteps
{
public:
    virtual ~IMainTimerSteps() = default;

    // False once the program is closing: the tick then does nothing although the timer still fires.
    virtual bool IsRunning() const = 0;

    // Every tick.
    virtual void HandleLogQueues() = 0;
    virtual uint32_t GetUploadRate() const = 0; // bytes per second
    virtual uint32_t GetDownloadRate() const = 0;
    virtual void SetSpeedSenseSettings(const SSpeedSenseSettings& settings) = 0;
    virtual void ProcessUploadQueue() = 0;
    virtual void ProcessDownloadQueue() = 0;
    virtual void CompOverheadRates() = 0;
    virtual void LogPerformanceSamples() = 0;

    // Every second.
    virtual void SaveWhenDue() = 0;
    virtual void ProcessClientList() = 0;
    virtual void ProcessSharedFiles() = 0;
    virtual void ProcessKademlia() = 0;
    virtual void RetryServerConnect() = 0;
    virtual void UpdateListenSocketStats() = 0;
    virtual void SearchClipboard() = 0;
    virtual void CheckServerConnectTimeout() = 0;
    virtual void UpdateConnectionStats(float upKBytes, float downKBytes) = 0; // every other second
    virtual void AddStatisticsGraphPoint(float upKBytes, float downKBytes) = 0;
    virtual bool IsStatisticsWindowShown() const = 0;
    virtual void RefreshStatisticsTree() = 0;
    virtual void RecalculateUploadRates() = 0;
    virtual void TrimStatisticsAverages() = 0;
    virtual void ProcessMobileServer() = 0;
    virtual void RefreshPerSecond() = 0;
    virtual void SetSpeedSensePingHosts() = 0;
    virtual bool ShowsRatesPerSecond() const = 0;
    virtual void RefreshTransferRates() = 0;

    // Every five seconds.
    virtual void CheckListenSocketConnections() = 0;
    virtual void UpdateOnlineSignature() = 0;
    virtual void UpdateMaxMeasuredUploadRate(float upKBytes) = 0;
    virtual void RefreshBestWaitingScore() = 0;
    virtual bool IsTransferWindowShown() const = 0;
    virtual void RefreshCategoryTabs() = 0;
    virtual void CheckSchedule() = 0;
    virtual void RefreshTransferListTitles() = 0;

    // Every minute.
    virtual void UpdateWebSessions() = 0;
    virtual void KeepServerAlive() = 0;
    virtual void PreventStandBy() = 0;

    // Every "SaveInterval" seconds.
    virtual void SaveStatistics() = 0;
};

// The program's main loop beside the event loop: one 100 ms timer on the main thread whose tick calls the
// periodic work of every service in a fixed order, with further blocks every 1, 2, 5 and 60 seconds and at the
// statistics save interval. An exception of a step ends only that tick.
class CMainTimer final : public QObject
{
    Q_OBJECT

public:
    static constexpr int PERIOD_MS = 100;

    explicit CMainTimer(IMainTimerSteps& steps);

    void Start();
    void Stop();
    bool IsActive() const { return timer.isActive(); }

    // One tick, as the timer calls it.
    void UploadTimer();

    // The settings the speed sense gets, made from the current preferences and upload rate.
    static SSpeedSenseSettings MakeSpeedSenseSettings(uint32_t uploadRate);

private:
    void Tick();
    void OneSecond();
    void FiveSeconds(float upKBytes);
    void SixtySeconds();

    IMainTimerSteps& steps;
    QTimer timer;

    uint32_t oneSecondCounter = 0;
    uint32_t twoSecondCounter = 0;
    uint32_t graphCounter = 0;
    uint32_t statsTreeCounter = 0;
    uint32_t fiveSecondCounter = 0;
    uint32_t sixtySecondCounter = 0;
    uint32_t statsSaveCounter = 0;
};
