#include "peers/upload/UploadCapacityEstimate.h"

#include <algorithm>
#include <iterator>

namespace
{
// The score and its counters settle for a minute after the third slot opens before they may move the estimate.
constexpr uint32_t SETTLE_MS = 60000;
constexpr int MOVE_AT = 250;
// After the first estimate the score starts well on the raising side, so that it is not lowered at once.
constexpr int SCORE_AFTER_FIRST_ESTIMATE = -200;
constexpr uint32_t FLOOR = 1024;

// The moves in one direction count from 1 again once the score has changed or waited long without a move.
bool RestartsSteps(uint32_t changes, uint32_t passes)
{
    return changes > 500 || (changes > 300 && passes > 1000) || passes > 2000;
}
} // namespace

uint32_t CUploadCapacityEstimate::StepFor(uint32_t count)
{
    static constexpr uint32_t steps[] = {50, 128, 256, 512, 768, 1024, 1280};
    if (count == 0)
        return 0;
    return count <= std::size(steps) ? steps[count - 1] : 1536;
}

void CUploadCapacityEstimate::RaiseBusyToAtLeast(int value)
{
    if (busy < value)
        busy = value;
}

void CUploadCapacityEstimate::Pass(uint32_t busySlots, uint32_t slots, uint32_t socketCount, uint32_t now,
                                   uint32_t datarate, uint32_t allowedDataRate)
{
    ++passes;
    if (slots > 0)
    {
        const int previous = busy;
        const uint64_t busyPercent = uint64_t(busySlots) * 100 / slots;
        if (busySlots > 2 && busyPercent > 75)
            busy = std::min(busy + 1, BUSY_MAX);
        else if (busySlots <= 2 || busyPercent < 25)
            busy = std::max(busy - 1, -BUSY_MAX);
        if (busy != previous)
            ++changes;
    }

    if (!started && socketCount >= 3)
    {
        started = true;
        startTick = now;
    }
    if (!started || now - startTick < SETTLE_MS)
        return;

    if (estimate == 0)
    {
        if (busy >= MOVE_AT)
        {
            estimate = datarate;
            busy = SCORE_AFTER_FIRST_ESTIMATE;
            passes = changes = 0;
        }
        return;
    }

    if (busy > MOVE_AT)
    {
        if (RestartsSteps(changes, passes))
            risingSteps = 0;
        uint32_t step = StepFor(++risingSteps);
        if (estimate < step + FLOOR)
            step = estimate > FLOOR ? estimate - FLOOR : 0;
        estimate -= step;
        fallingSteps = 0;
    }
    else if (busy < -MOVE_AT)
    {
        if (RestartsSteps(changes, passes))
            fallingSteps = 0;
        uint32_t step = StepFor(++fallingSteps);
        if (uint64_t(estimate) + step > allowedDataRate)
            step = allowedDataRate > estimate ? allowedDataRate - estimate : 0;
        estimate += step;
        risingSteps = 0;
    }
    else
        return;
    busy = 0;
    passes = changes = 0;
}
