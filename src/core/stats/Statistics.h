#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <numeric>

// Overhead, rate and time figures of one session. The main timer feeds it; the all-time rates are taken from and
// handed back to the cumulative statistics (statistics.ini) by the settings store.
class CStatistics final
{
public:
    // A sample of a running figure: the bytes counted and the tick at which they were taken.
    struct TransferredData
    {
        uint32_t dataLength = 0;
        uint32_t timeStamp = 0;
    };

    // The rates that outlive a session, in KB/s.
    struct AllTimeRates
    {
        float maxDownRate = 0;
        float maxUpRate = 0;
        float avgDownRate = 0;
        float avgUpRate = 0;
        float maxAvgDownRate = 0;
        float maxAvgUpRate = 0;
    };

    enum class OverheadKind
    {
        FileRequest,
        SourceExchange,
        Server,
        Kad,
        Other,
    };
    static constexpr int OVERHEAD_KIND_COUNT = 5;

    enum class AverageMode
    {
        Session = 0,
        Running = 1,
        Cumulative = 2,
    };

    // Takes the stored all-time maxima and averages; once at start after the settings are loaded.
    void Init(const AllTimeRates& stored);

    void AddUpOverheadFileRequest(uint32_t bytes) { AddUpOverhead(OverheadKind::FileRequest, bytes); }
    void AddUpOverheadSourceExchange(uint32_t bytes) { AddUpOverhead(OverheadKind::SourceExchange, bytes); }
    void AddUpOverheadServer(uint32_t bytes) { AddUpOverhead(OverheadKind::Server, bytes); }
    void AddUpOverheadKad(uint32_t bytes) { AddUpOverhead(OverheadKind::Kad, bytes); }
    void AddUpOverheadOther(uint32_t bytes) { AddUpOverhead(OverheadKind::Other, bytes); }
    void AddDownOverheadFileRequest(uint32_t bytes) { AddDownOverhead(OverheadKind::FileRequest, bytes); }
    void AddDownOverheadSourceExchange(uint32_t bytes) { AddDownOverhead(OverheadKind::SourceExchange, bytes); }
    void AddDownOverheadServer(uint32_t bytes) { AddDownOverhead(OverheadKind::Server, bytes); }
    void AddDownOverheadKad(uint32_t bytes) { AddDownOverhead(OverheadKind::Kad, bytes); }
    void AddDownOverheadOther(uint32_t bytes) { AddDownOverhead(OverheadKind::Other, bytes); }

    void AddUpOverhead(OverheadKind kind, uint32_t bytes) { up.Add(kind, bytes); }
    void AddDownOverhead(OverheadKind kind, uint32_t bytes) { down.Add(kind, bytes); }

    void CompUpOverheadRate() { up.CompRate(); }
    void CompDownOverheadRate() { down.CompRate(); }
    void ResetUpOverhead() { up.ResetRate(); }
    void ResetDownOverhead() { down.ResetRate(); }

    uint64_t GetUpOverheadBytes(OverheadKind kind) const { return up.bytes[Index(kind)]; }
    uint64_t GetUpOverheadPackets(OverheadKind kind) const { return up.packets[Index(kind)]; }
    uint64_t GetDownOverheadBytes(OverheadKind kind) const { return down.bytes[Index(kind)]; }
    uint64_t GetDownOverheadPackets(OverheadKind kind) const { return down.packets[Index(kind)]; }
    uint64_t GetUpOverheadTotalBytes() const { return up.TotalBytes(); }
    uint64_t GetUpOverheadTotalPackets() const { return up.TotalPackets(); }
    uint64_t GetDownOverheadTotalBytes() const { return down.TotalBytes(); }
    uint64_t GetDownOverheadTotalPackets() const { return down.TotalPackets(); }
    uint32_t GetUpOverheadRate() const { return up.rate; }
    uint32_t GetDownOverheadRate() const { return down.rate; }

    // Session accounting of payload bytes; the first byte either way starts the session clock.
    void AddSessionUpData(uint32_t bytes, bool friendSlot);
    void AddSessionDownData(uint32_t bytes);
    uint64_t GetSessionSentBytes() const { return sessionSentBytes; }
    uint64_t GetSessionReceivedBytes() const { return sessionReceivedBytes; }
    uint64_t GetSessionSentBytesToFriend() const { return sessionSentBytesToFriend; }
    uint32_t GetTransferStartTick() const { return transferStartTick; }
    // The session's payload bytes summed over the client kinds (7 upload, 8 download).
    static uint64_t GetSessionUpDataByClient();
    static uint64_t GetSessionDownDataByClient();

    float GetAvgUploadRate(AverageMode mode) const;
    float GetAvgDownloadRate(AverageMode mode) const;

    // Every second: the samples of the running averages, kept for the given number of minutes.
    void RecordRateSamples(uint32_t averageMinutes);
    // Every other second, with the current rates in KB/s.
    void UpdateConnectionStats(float upRate, float downRate);

    float GetCurrentUpRate() const { return currentUpRate; }
    float GetCurrentDownRate() const { return currentDownRate; }
    float GetSessionMaxUpRate() const { return sessionMaxUpRate; }
    float GetSessionMaxDownRate() const { return sessionMaxDownRate; }
    const AllTimeRates& GetAllTimeRates() const { return allTime; }
    // The session's highest average rates, raised by the statistics tree as it shows them.
    float RaiseSessionMaxAvgUpRate(float average) { return sessionMaxAvgUpRate = std::max(sessionMaxAvgUpRate, average); }
    float RaiseSessionMaxAvgDownRate(float average)
    {
        return sessionMaxAvgDownRate = std::max(sessionMaxAvgDownRate, average);
    }
    float GetSessionMaxAvgUpRate() const { return sessionMaxAvgUpRate; }
    float GetSessionMaxAvgDownRate() const { return sessionMaxAvgDownRate; }
    const std::deque<TransferredData>& GetUpRateSamples() const { return upRateSamples; }

    // Seconds of the running stretch plus the finished ones.
    uint32_t GetTransferTime() const { return transfer.Total(); }
    uint32_t GetUploadTime() const { return upload.Total(); }
    uint32_t GetDownloadTime() const { return download.Total(); }
    uint32_t GetServerDuration() const { return serverDuration + serverTotalDuration; }
    uint32_t GetCurrentServerDuration() const { return serverDuration; }

    // Server connection code: a connection established and one lost.
    void ServerConnected();
    void ServerDisconnected();
    uint16_t GetReconnects() const { return reconnects; }

    void SetStartTick(uint32_t tick) { programStartTick = tick; }
    uint32_t GetStartTick() const { return programStartTick; }
    uint32_t GetRunTimeSeconds() const;

    void AddFilteredConnection() { ++filteredConnections; }
    uint32_t GetFilteredConnections() const { return filteredConnections; }

private:
    static constexpr uint32_t OVERHEAD_WINDOW_MS = 40000;
    static constexpr size_t MIN_OVERHEAD_SAMPLES = 10;

    static int Index(OverheadKind kind) { return static_cast<int>(kind); }

    struct OverheadDirection
    {
        uint32_t intervalBytes = 0;
        uint64_t bytes[OVERHEAD_KIND_COUNT] = {};
        uint64_t packets[OVERHEAD_KIND_COUNT] = {};
        std::deque<TransferredData> samples;
        uint64_t sampleSum = 0;
        uint32_t rate = 0;

        void Add(OverheadKind kind, uint32_t count);
        void CompRate();
        void ResetRate();
        uint64_t TotalBytes() const { return std::accumulate(std::begin(bytes), std::end(bytes), uint64_t{0}); }
        uint64_t TotalPackets() const { return std::accumulate(std::begin(packets), std::end(packets), uint64_t{0}); }
    };

    // A stretch of time during which something happened, and the finished stretches before it.
    struct Stretch
    {
        uint32_t startTick = 0;
        uint32_t seconds = 0;
        uint32_t totalSeconds = 0;

        void Extend(uint32_t now);
        void Finish();
        uint32_t Total() const { return seconds + totalSeconds; }
    };

    float SessionAverage(uint64_t bytes) const;
    // One direction's average in the given mode; the cumulative one blends the session with the all-time average.
    float AverageRate(AverageMode mode, uint64_t sessionBytes, const std::deque<TransferredData>& samples,
                      float allTimeAverage) const;
    static float RunningAverage(const std::deque<TransferredData>& samples);
    static void RecordSample(std::deque<TransferredData>& samples, uint64_t bytes, uint32_t now, uint32_t spanMs);

    OverheadDirection up;
    OverheadDirection down;

    uint32_t transferStartTick = 0;
    uint64_t sessionSentBytes = 0;
    uint64_t sessionReceivedBytes = 0;
    uint64_t sessionSentBytesToFriend = 0;
    std::deque<TransferredData> upRateSamples;
    std::deque<TransferredData> downRateSamples;

    float currentUpRate = 0;
    float currentDownRate = 0;
    float sessionMaxUpRate = 0;
    float sessionMaxDownRate = 0;
    float sessionMaxAvgUpRate = 0;
    float sessionMaxAvgDownRate = 0;
    AllTimeRates allTime;

    Stretch transfer;
    Stretch upload;
    Stretch download;

    uint32_t serverConnectTick = 0;
    uint32_t serverDuration = 0;
    uint32_t serverTotalDuration = 0;
    uint16_t reconnects = 0;

    uint32_t programStartTick = 0;
    uint32_t filteredConnections = 0;
};

// The statistics of the running program.
extern CStatistics theStats;

// Millisecond stopwatch of the pinger.
class HiResTimer final
{
public:
    HiResTimer();
    // Milliseconds since the previous lap (or construction); restarts the lap.
    float Lap();

private:
    uint64_t last = 0;
};
