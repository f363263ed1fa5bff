#pragma once

#include <array>
#include <cstdint>
#include <map>

// Known clients by software, network, port and identification, as the client list counts them.
struct ClientListStats
{
    uint32_t unknownSoftware = 0;
    uint32_t edonkey = 0;
    uint32_t ovrix = 0;
    uint32_t mldonkey = 0;
    uint32_t edonkeyHybrid = 0;
    uint32_t daRovezo = 0;
    uint32_t problematic = 0;
    uint32_t defaultPort = 0;
    uint32_t otherPort = 0;
    uint32_t zovoz = 0;
    uint32_t shareaza = 0;
    uint32_t identified = 0;
    uint32_t identFailed = 0;
    uint32_t lowID = 0;
    uint32_t ed2k = 0;
    uint32_t kad = 0;
    uint32_t ed2kKad = 0;
    uint32_t unknownNetwork = 0;
};

// Client counts by version number for the software rows that list their versions: Ovrix, eD Hybrid, eDonkey,
// zOvoz, in that order.
using ClientVersionMaps = std::array<std::map<uint32_t, uint32_t>, 4>;
