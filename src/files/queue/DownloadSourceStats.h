#pragma once

#include <cstdint>

// The sources of all downloads by state and origin.
struct DownloadSourceStats
{
    uint32_t found = 0;
    uint32_t transferring = 0; // download state 0
    uint32_t onQueue = 0;      // 1
    uint32_t queueFull = 0;    // 14
    uint32_t noNeededParts = 0; // 7
    uint32_t asking = 0;        // 2
    uint32_t receivingHashset = 0; // 6
    uint32_t connecting = 0;       // 3
    uint32_t connectingViaServer = 0; // 4 and 5
    uint32_t tooManyConnections = 0;  // 8 and 9
    uint32_t lowToLow = 0;            // 10
    uint32_t unknown = 0;             // 13
    uint32_t problematic = 0;         // 12
    uint32_t banned = 0;              // 11
    uint32_t passive = 0;
    uint32_t askedForAnotherFile = 0;
    uint32_t viaServer = 0;
    uint32_t viaKad = 0;
    uint32_t viaSourceExchange = 0;
    uint32_t ed2kOnly = 0;
    uint32_t kadOnly = 0;
    uint32_t ed2kAndKad = 0;
    uint32_t dead = 0;
};

// The running downloads' need of disk space.
struct SDiskSpaceInfo
{
    uint32_t count = 0;
    uint64_t size = 0;
    uint64_t leftToTransfer = 0;
    uint64_t neededSpace = 0;
};
