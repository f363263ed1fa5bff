/*
 * Keeps transfer, overhead and connection statistics for the session and carries the all-time
 * records along. Callers report bytes as they pass, while periodic calls turn the counters into
 * samples, rates and durations. Times are millisecond ticks, and a start tick of 0 means "not
 * started" throughout. Averages come from the session clock, a sliding window of samples or a
 * blend with the all-time figure.
 */
#include "core/stats/Statistics.h"

#include "platform/Clock.h"

#include <algorithm>
#include <time.h>

CStatistics theStats;

// Replaces the all-time record as a whole, so maxima gathered before this call are lost; call it
// before the first update.
void CStatistics::Init(const AllTimeRates& stored)
{
    allTime = stored;
    sessionMaxAvgUpRate = 0;
    sessionMaxAvgDownRate = 0;
}

// Each call counts as one packet. The totals per kind are separate from the interval counter,
// which CompRate empties.
void CStatistics::OverheadDirection::Add(OverheadKind kind, uint32_t count)
{
    intervalBytes += count;
    bytes[Index(kind)] += count;
    ++packets[Index(kind)];
}

// Closes the current interval as one sample and works out bytes per second over the window.
// sampleSum always equals the sum of the samples held, so each push and pop must adjust it.
void CStatistics::OverheadDirection::CompRate()
{
    samples.push_back({intervalBytes, GetTickCount()});
    sampleSum += intervalBytes;
    intervalBytes = 0;
    while (samples.back().timeStamp - samples.front().timeStamp > OVERHEAD_WINDOW_MS)
    {
        sampleSum -= samples.front().dataLength;
        samples.pop_front();
    }
    if (samples.size() <= MIN_OVERHEAD_SAMPLES)
    {
        rate = 0;
        return;
    }
    const uint32_t span = samples.back().timeStamp - samples.front().timeStamp;
    // The oldest sample's bytes arrived before its time stamp and lie outside the span, so they
    // are left out. Given enough samples, 500 bytes each at 0, 1000 and 2000 ms give 1000 * 1000 /
    // 2000 = 500. A zero span keeps the previous rate.
    if (span != 0)
        rate = static_cast<uint32_t>((sampleSum - samples.front().dataLength) * 1000 / span);
}

void CStatistics::OverheadDirection::ResetRate()
{
    intervalBytes = 0;
    sampleSum = 0;
    samples.clear();
    rate = 0;
}

void CStatistics::AddSessionUpData(uint32_t bytes, bool friendSlot)
{
    // The first transfer in either direction starts the clock that both session averages share.
    if (transferStartTick == 0)
        transferStartTick = GetTickCount();
    sessionSentBytes += bytes;
    if (friendSlot)
        sessionSentBytesToFriend += bytes;
}

void CStatistics::AddSessionDownData(uint32_t bytes)
{
    if (transferStartTick == 0)
        transferStartTick = GetTickCount();
    sessionReceivedBytes += bytes;
}

float CStatistics::SessionAverage(uint64_t bytes) const
{
    if (transferStartTick == 0)
        return 0;
    const uint32_t seconds = (GetTickCount() - transferStartTick) / 1000;
    // The first seconds would give erratic averages, so the result stays 0 until the fifth. 10240
    // bytes after 5 seconds give 10 / 5 = 2 KB/s.
    if (seconds <= 4)
        return 0;
    return static_cast<float>(bytes / 1024) / static_cast<float>(seconds);
}

float CStatistics::RunningAverage(const std::deque<TransferredData>& samples)
{
    if (samples.empty())
        return 0;
    const double seconds = (samples.back().timeStamp - samples.front().timeStamp) / 1000.0;
    if (seconds <= 0)
        return 0;
    // Samples hold running totals cut to 32 bits, so the difference is what counts, and it
    // survives one wrap: from 4294966272 to 1024 is 2048 bytes.
    const uint32_t bytes = samples.back().dataLength - samples.front().dataLength;
    return static_cast<float>(bytes / seconds / 1024);
}

float CStatistics::AverageRate(AverageMode mode, uint64_t sessionBytes, const std::deque<TransferredData>& samples,
                               float allTimeAverage) const
{
    switch (mode)
    {
    case AverageMode::Session:
        return SessionAverage(sessionBytes);
    case AverageMode::Running:
        return RunningAverage(samples);
    case AverageMode::Cumulative:
        break;
    }
    const float session = SessionAverage(sessionBytes);
    // Once the session has an average, it weighs as much as the all-time one: 30 and 10 give 20.
    // Until then the all-time figure stands alone.
    return session > 0 ? (session + allTimeAverage) * 0.5f : allTimeAverage;
}

float CStatistics::GetAvgUploadRate(AverageMode mode) const
{
    return AverageRate(mode, sessionSentBytes, upRateSamples, allTime.avgUpRate);
}

float CStatistics::GetAvgDownloadRate(AverageMode mode) const
{
    return AverageRate(mode, sessionReceivedBytes, downRateSamples, allTime.avgDownRate);
}

void CStatistics::RecordSample(std::deque<TransferredData>& samples, uint64_t bytes, uint32_t now, uint32_t spanMs)
{
    samples.push_back({static_cast<uint32_t>(bytes), now});
    // The newest sample is never older than itself, so the loop stops before the queue is empty.
    while (samples.back().timeStamp - samples.front().timeStamp > spanMs)
        samples.pop_front();
}

void CStatistics::RecordRateSamples(uint32_t averageMinutes)
{
    if (transferStartTick == 0)
        return;
    const uint32_t now = GetTickCount();
    const uint32_t span = averageMinutes * 60000;
    RecordSample(upRateSamples, sessionSentBytes, now, span);
    RecordSample(downRateSamples, sessionReceivedBytes, now, span);
}

// The first call only notes the start; later ones recompute the length from it, so rounding errors
// do not add up.
void CStatistics::Stretch::Extend(uint32_t now)
{
    if (startTick == 0)
        startTick = now;
    else
        seconds = (now - startTick) / 1000;
}

// Moves the finished stretch into the total and clears it, so repeated calls while idle add
// nothing.
void CStatistics::Stretch::Finish()
{
    if (seconds == 0 && startTick == 0)
        return;
    totalSeconds += seconds;
    seconds = 0;
    startTick = 0;
}

void CStatistics::UpdateConnectionStats(float upRate, float downRate)
{
    currentUpRate = upRate;
    currentDownRate = downRate;

    sessionMaxUpRate = std::max(sessionMaxUpRate, upRate);
    allTime.maxUpRate = std::max(allTime.maxUpRate, sessionMaxUpRate);
    sessionMaxDownRate = std::max(sessionMaxDownRate, downRate);
    allTime.maxDownRate = std::max(allTime.maxDownRate, sessionMaxDownRate);
    allTime.maxAvgDownRate = std::max(allTime.maxAvgDownRate, GetAvgDownloadRate(AverageMode::Cumulative));
    allTime.maxAvgUpRate = std::max(allTime.maxAvgUpRate, GetAvgUploadRate(AverageMode::Cumulative));

    const uint32_t now = GetTickCount();
    if (upRate > 0 || downRate > 0)
    {
        // Runs while either direction is active, so simultaneous upload and download count once
        // here but in both of their own stretches.
        transfer.Extend(now);
        if (upRate > 0)
            upload.Extend(now);
        if (downRate > 0)
            download.Extend(now);
    }
    if (upRate == 0)
    {
        if (downRate == 0)
            transfer.Finish();
        upload.Finish();
    }
    if (downRate == 0)
        download.Finish();

    serverDuration = serverConnectTick != 0 ? (now - serverConnectTick) / 1000 : 0;
}

void CStatistics::ServerConnected()
{
    ++reconnects;
    serverConnectTick = GetTickCount();
}

void CStatistics::ServerDisconnected()
{
    if (serverConnectTick != 0)
        serverDuration = (GetTickCount() - serverConnectTick) / 1000;
    // The duration is brought up to date first, as the last periodic update may be some time ago.
    // A second call without a new connection adds 0.
    serverTotalDuration += serverDuration;
    serverDuration = 0;
    serverConnectTick = 0;
}

uint32_t CStatistics::GetRunTimeSeconds() const
{
    return programStartTick != 0 ? (GetTickCount() - programStartTick) / 1000 : 0;
}

namespace
{
uint64_t MonotonicNanoseconds()
{
    timespec now{};
    // The monotonic clock does not jump when the system time is set, so a lap cannot come out
    // negative.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}
} // namespace

HiResTimer::HiResTimer() : last(MonotonicNanoseconds()) {}

// Returns the milliseconds since the previous lap, or since construction, and starts the next one:
// 2500000 ns give 2.5.
float HiResTimer::Lap()
{
    const uint64_t now = MonotonicNanoseconds();
    const uint64_t elapsed = now - last;
    last = now;
    return static_cast<float>(elapsed) / 1e6f;
}
