#pragma once

#include <cstdint>
#include <deque>

// The speed sense's settings as its thread works with them (rates in bytes/s, pings in ms).
struct SSpeedSensePrefs
{
    uint32_t minUpload = 1;
    uint32_t maxUpload = 0xFFFFFFFF;
    uint32_t curUpload = 1; // what the upload queue sends now
    double pingToleranceFactor = 0;
    uint32_t pingToleranceMs = 200;
    bool useMsTolerance = false;
    uint32_t goingUpDivider = 0;
    uint32_t goingDownDivider = 0;
    uint32_t pingsForAverage = 0;
};

// The control of the upload limit from the pings to the last common router: up while the median ping stays
// within the tolerance above the lowest ping, down as it grows past it. Time comes from the caller (the one clock).
class CSpeedSenseControl final
{
public:
    static constexpr uint32_t RISE_MARGIN = 30720; // the limit rises only this far above the actual rate
    static constexpr uint64_t FAST_REACTION_MS = 60000;

    // Starts controlling from the lowest ping found and the settings' actual rate, clamped to their bounds.
    void Start(uint32_t lowestPing, uint32_t lowestPingFloor, const SSpeedSensePrefs& prefs, uint64_t now);
    // A raised upload limit in the options: react fast again for a minute.
    void StartFastReaction(uint64_t now) { fastReactionStart = now; }

    // The wait between two pings for a limit (bytes/s): 6400000 / limit ms within 125 to 1000.
    static uint32_t ControlInterval(uint32_t limit);
    // A divider as the fast-reaction minute leaves it: 1 for 20 s, then a quarter, half and three quarters of it
    // until 60 s; never below 1.
    static double EffectiveDivider(uint32_t divider, uint64_t sinceFastReaction);
    // The median of the pings kept: one value, the mean of two, or the middle one (mean of the middle two).
    static uint32_t Median(const std::deque<uint32_t>& pings);
    // The increase of the ping over the lowest one that still counts as no queueing.
    uint32_t AllowedIncrease(const SSpeedSensePrefs& prefs) const;
    // The ping taken for a round in which no probe answered.
    uint32_t FailedPing(const SSpeedSensePrefs& prefs) const { return (AllowedIncrease(prefs) + lowestPing) * 3; }

    // One round: the ping measured (or FailedPing), the settings of now; returns the new upload limit.
    uint32_t AddPing(uint32_t rawPing, const SSpeedSensePrefs& prefs, uint64_t now);

    uint32_t GetLimit() const { return limit; }
    uint32_t GetLowestPing() const { return lowestPing; }
    uint32_t GetPingAverage() const { return pingAverage; }
    bool WasLastAdjustmentUp() const { return lastAdjustmentUp; }

private:
    std::deque<uint32_t> pingDelays;
    uint32_t lowestPing = 0;
    uint32_t lowestPingFloor = 0;
    uint32_t pingAverage = 0;
    uint32_t limit = 0;
    bool lastAdjustmentUp = true;
    uint64_t fastReactionStart = 0;
};
