#pragma once

#include "files/partfile/PartFileRanges.h"

#include <array>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <set>
#include <utility>
#include <vector>

// What a peer object keeps while it asks us for a file and while it holds an upload slot.
struct SUploadSide
{
    // Packing starts again once less than PACK_RESUME bytes of payload wait unsent, and fills up to PACK_AHEAD.
    static constexpr uint64_t PACK_RESUME = 51200;
    static constexpr uint64_t PACK_AHEAD = 102400;

    // The blocks the peer asked for (exclusive ends), and those already packed, newest first.
    std::deque<std::unique_ptr<Requested_Block_Struct>> requestedBlocks;
    std::deque<std::unique_ptr<Requested_Block_Struct>> doneBlocks;
    // The done blocks' ranges: a long session packs thousands, and every new request is checked against them.
    std::set<std::pair<uint64_t, uint64_t>> doneRanges;

    uint32_t upStartTime = 0;
    uint32_t slotNumber = 0;
    uint64_t transferredUp = 0;
    uint64_t sessionBase = 0;
    uint64_t payloadQueued = 0;
    uint64_t payloadSent = 0;

    struct SRateSample
    {
        uint32_t bytes = 0;
        uint32_t tick = 0;
    };
    std::deque<SRateSample> rateHistory;
    uint64_t rateSum = 0;
    uint32_t rate = 0;

    // Asks for one file each; the newest first.
    struct SFileRequest
    {
        std::array<uint8_t, 16> fileHash{};
        uint32_t lastAsked = 0;
        uint8_t badRequests = 0;
    };
    std::list<SFileRequest> fileRequests;

    bool collectionSlot = false;
    bool reservedSlot = false;
    uint32_t askedCount = 0;
    uint32_t lastUpRequest = 0;
};
