/*
 * Turns state bytes into names for debug texts by looking them up in one table per kind of state.
 * The byte itself is the index, so the names must stand in the order of the enum numbers, and a
 * new state needs its name at the same place.
 */
#include "peers/client/ClientStates.h"

#include <array>
#include <cstddef>

namespace
{
template <size_t N> const char* NameOf(const std::array<const char*, N>& names, uint8_t state)
{
    // The state is unsigned, so the upper bound is the one check needed. Download state 14 gives
    // the last name, 15 gives the unknown text.
    return state < N ? names[state] : "*Unknown*";
}
} // namespace

const char* DbgGetDownloadStateName(uint8_t state)
{
    // The array's size is written out, so a name left out at the end would compile and leave a
    // null pointer there.
    static constexpr std::array<const char*, 15> names{
        "Downloading",     "OnQueue",    "Connected",     "Connecting",   "WaitCallback",
        "WaitCallbackKad", "ReqHashSet", "NoNeededParts", "TooManyConns", "TooManyConnsKad",
        "LowToLowIp",      "Banned",     "Error",         "None",         "RemoteQueueFull"};
    return NameOf(names, state);
}

const char* DbgGetUploadStateName(uint8_t state)
{
    static constexpr std::array<const char*, 5> names{"Uploading", "OnUploadQueue", "Connecting", "Banned", "None"};
    return NameOf(names, state);
}

const char* DbgGetKadStateName(uint8_t state)
{
    static constexpr std::array<const char*, 11> names{"None",
                                                       "FwCheckQueued",
                                                       "FwCheckConnecting",
                                                       "FwCheckConnected",
                                                       "BuddyQueued",
                                                       "BuddyIncoming",
                                                       "BuddyConnecting",
                                                       "BuddyConnected",
                                                       "QueuedFWCheckUDP",
                                                       "FWCheckUDP",
                                                       "FwCheckConnectingUDP"};
    return NameOf(names, state);
}
