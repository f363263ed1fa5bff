/*
 * Turns ping times into an upload limit, one round per AddPing call. Start has to run first,
 * because it sets the lowest ping, the first limit and the moment from which the dividers are
 * scaled. Each round updates the lowest ping, takes the median of the recent pings and moves the
 * limit by the distance between that median and the tolerated increase. No lock guards this state,
 * so calls on one object must not overlap.
 */
#include "peers/speed/SpeedSenseControl.h"

#include "core/log/Log.h"

#include <algorithm>
#include <vector>

void CSpeedSenseControl::Start(uint32_t lowest, uint32_t floor, const SSpeedSensePrefs& prefs, uint64_t now)
{
    pingDelays.clear();
    lowestPing = lowest;
    lowestPingFloor = floor;
    pingAverage = 0;
    // The inner min keeps the lower bound from exceeding the upper one, which std::clamp requires.
    limit = std::clamp(prefs.curUpload, std::min(prefs.minUpload, prefs.maxUpload), prefs.maxUpload);
    lastAdjustmentUp = true;
    fastReactionStart = now;
}

uint32_t CSpeedSenseControl::ControlInterval(uint32_t limit)
{
    if (limit == 0)
        return 1000;
    // A limit of 10000 gives 640 ms; from 51200 up the wait stays at 125.
    return std::clamp<uint32_t>(6400000 / limit, 125, 1000);
}

double CSpeedSenseControl::EffectiveDivider(uint32_t divider, uint64_t since)
{
    double factor = 1.0;
    if (since < 20000)
        factor = 0.0;
    else if (since < 30000)
        factor = 0.25;
    else if (since < 40000)
        factor = 0.5;
    else if (since < FAST_REACTION_MS)
        factor = 0.75;
    // A product of 0 becomes 1 here, so AddPing can divide by the result. A divider of 1000 after
    // 25 s gives 250.
    return std::max(1.0, double(divider) * factor);
}

uint32_t CSpeedSenseControl::Median(const std::deque<uint32_t>& pings)
{
    if (pings.empty())
        return 0;
    std::vector<uint32_t> sorted(pings.begin(), pings.end());
    std::sort(sorted.begin(), sorted.end());
    const size_t middle = sorted.size() / 2;
    if (sorted.size() % 2)
        return sorted[middle];
    return uint32_t((uint64_t(sorted[middle - 1]) + sorted[middle]) / 2);
}

uint32_t CSpeedSenseControl::AllowedIncrease(const SSpeedSensePrefs& prefs) const
{
    if (prefs.useMsTolerance)
        return prefs.pingToleranceMs;
    return uint32_t(double(lowestPing) * prefs.pingToleranceFactor);
}

uint32_t CSpeedSenseControl::AddPing(uint32_t rawPing, const SSpeedSensePrefs& prefs, uint64_t now)
{
    const uint64_t sinceFastReaction = now - fastReactionStart;
    const double upDivider = EffectiveDivider(prefs.goingUpDivider, sinceFastReaction);
    const double downDivider = EffectiveDivider(prefs.goingDownDivider, sinceFastReaction);
    // For one second after the fast phase, each round starts again from the actual rate instead of
    // the limit reached so far.
    if (sinceFastReaction >= FAST_REACTION_MS && sinceFastReaction < FAST_REACTION_MS + 1000)
        limit = prefs.curUpload;

    if (rawPing < lowestPing && lowestPing > lowestPingFloor)
    {
        const uint32_t newLowest = std::max(rawPing, lowestPingFloor);
        WriteDebugLog("UploadSpeedSense: New lowest ping: %i ms. Old: %i ms", int(newLowest), int(lowestPing));
        lowestPing = newLowest;
    }

    pingDelays.push_back(rawPing);
    while (pingDelays.size() > std::max<uint32_t>(prefs.pingsForAverage, 1))
        pingDelays.pop_front();
    pingAverage = Median(pingDelays);

    // A lowest ping of 0 would divide by nothing; the floor keeps it above that unless the floor is 0 too.
    const double lowest = double(std::max<uint32_t>(lowestPing, 1));
    // Signed, since the median can lie on either side. Lowest 20, tolerance 10 and median 50 give
    // -20, which with a divider of 1 lowers the limit by 10240.
    const int64_t difference = int64_t(AllowedIncrease(prefs)) - (int64_t(pingAverage) - int64_t(lowestPing));
    if (difference < 0)
    {
        lastAdjustmentUp = false;
        const double fall = double(-difference) * 10240.0 / (downDivider * lowest);
        limit = double(limit) > fall ? uint32_t(double(limit) - fall) : 0;
    }
    else if (difference > 0)
    {
        lastAdjustmentUp = true;
        // Tested before the step, so one rise may still carry the limit past the margin.
        if (uint64_t(limit) < uint64_t(prefs.curUpload) + RISE_MARGIN)
        {
            const double rise = double(difference) * 10240.0 / (upDivider * lowest);
            limit = uint32_t(std::min(double(limit) + rise, double(0x7FFFFFFF)));
        }
    }

    const uint32_t lower = std::min(prefs.minUpload, prefs.maxUpload);
    if (limit <= lower)
    {
        // At the lower bound the direction counts as up, even right after a fall.
        limit = lower;
        lastAdjustmentUp = true;
    }
    else if (limit > prefs.maxUpload)
        limit = prefs.maxUpload;
    return limit;
}
