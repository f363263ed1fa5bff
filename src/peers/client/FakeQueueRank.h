#pragma once

#include <cstdint>

// The queue rank told to every peer outside the community when it asks for an upload slot: one number for all of
// them, falling slowly and never reaching the front, since such peers are never queued.
class CFakeQueueRank final
{
public:
    static constexpr uint32_t UPDATE_INTERVAL_MS = 1200000;

    // The rank now; restart draws a new start value.
    uint16_t GetFakeQueueRank(bool restart);

private:
    uint16_t currentRank = 0; // 0 until first used
    uint16_t lastRank = 0;
    uint32_t nextUpdate = 0;
};

// The program's one made-up rank.
uint16_t GetFakeQueueRank(bool restart);
