/*
 * Keeps one slowly falling number and repeats it until the update interval has passed. An update
 * lowers it a little, while a first use, a restart or a low value draws a new one from 2251 to
 * 2400. The free function shares a single object among its callers.
 */
#include "peers/client/FakeQueueRank.h"

#include "core/log/Log.h"
#include "platform/Clock.h"

#include <cstdlib>

namespace
{
constexpr int START_RANK = 2400;
constexpr int START_SPREAD = 150;
constexpr int STEP_SPREAD = 12;
// Below this the next step could come close to the front, so the rank starts again.
constexpr uint16_t LOWEST_BEFORE_RESTART = 191;
} // namespace

uint16_t CFakeQueueRank::GetFakeQueueRank(bool restart)
{
    const uint32_t now = GetTickCount();
    uint16_t rank = 0;
    // The signed difference stays right when the tick count wraps: with nextUpdate 0xFFFFFFF0 and
    // now 5 it is 21, so the update is due.
    if (currentRank != 0 && !restart && int32_t(now - nextUpdate) <= 0)
    {
        currentRank = lastRank;
        return lastRank;
    }
    if (currentRank == 0 || restart || lastRank < LOWEST_BEFORE_RESTART)
    {
        rank = uint16_t(START_RANK - std::rand() % START_SPREAD);
        WriteLog("FakeRank Initialised = %i", int(rank));
    }
    else
    {
        // The step is 1 to 12, so from 191, the lowest value that gets here, the rank falls to 179
        // at the least.
        rank = uint16_t(lastRank - std::rand() % STEP_SPREAD - 1);
        WriteLog("FakeRank Update = %i", int(rank));
    }
    currentRank = rank;
    lastRank = rank;
    nextUpdate = now + UPDATE_INTERVAL_MS;
    return rank;
}

uint16_t GetFakeQueueRank(bool restart)
{
    static CFakeQueueRank rank;
    return rank.GetFakeQueueRank(restart);
}
