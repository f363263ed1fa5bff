/*
 * Adds up figures over all downloads: sources by state, origin and network, the disk space still
 * needed, and the plain number of sources. The helpers raise counters in a struct that
 * GetSourceStatistics clears first, so each call gives a fresh snapshot and nothing is kept
 * between calls.
 */
#include "files/queue/DownloadQueue.h"

#include "files/partfile/PartFile.h"
#include "peers/client/UpDownClient.h"

namespace
{
constexpr uint8_t SOURCE_FROM_SERVER = 0;
constexpr uint8_t SOURCE_FROM_KADEMLIA = 1;
constexpr uint8_t SOURCE_FROM_SOURCE_EXCHANGE = 2;
constexpr uint8_t SOURCE_FROM_PASSIVE = 3;

// Both callback states share one counter, and so do both states for too many connections. A state
// without a case raises nothing here, so the state counters may sum to less than found.
void CountState(DownloadSourceStats& stats, uint8_t state)
{
    switch (state)
    {
    case DS_DOWNLOADING:
        ++stats.transferring;
        break;
    case DS_ONQUEUE:
        ++stats.onQueue;
        break;
    case DS_REMOTEQUEUEFULL:
        ++stats.queueFull;
        break;
    case DS_NONEEDEDPARTS:
        ++stats.noNeededParts;
        break;
    case DS_CONNECTED:
        ++stats.asking;
        break;
    case DS_REQHASHSET:
        ++stats.receivingHashset;
        break;
    case DS_CONNECTING:
        ++stats.connecting;
        break;
    case DS_WAITCALLBACK:
    case DS_WAITCALLBACKKAD:
        ++stats.connectingViaServer;
        break;
    case DS_TOOMANYCONNS:
    case DS_TOOMANYCONNSKAD:
        ++stats.tooManyConnections;
        break;
    case DS_LOWTOLOWIP:
        ++stats.lowToLow;
        break;
    case DS_NONE:
        ++stats.unknown;
        break;
    case DS_ERROR:
        ++stats.problematic;
        break;
    case DS_BANNED:
        ++stats.banned;
        break;
    default:
        break;
    }
}

// Sorts one source three times independently, by state, origin and network, so the counters of
// different groups overlap and must not be added together.
void CountSource(DownloadSourceStats& stats, const CUpDownClient& source)
{
    ++stats.found;
    CountState(stats, uint8_t(source.GetDownloadState()));
    switch (source.GetSourceFrom())
    {
    case SOURCE_FROM_SERVER:
        ++stats.viaServer;
        break;
    case SOURCE_FROM_KADEMLIA:
        ++stats.viaKad;
        break;
    case SOURCE_FROM_SOURCE_EXCHANGE:
        ++stats.viaSourceExchange;
        break;
    case SOURCE_FROM_PASSIVE:
        ++stats.passive;
        break;
    default:
        break;
    }
    // A server counts only with both address and port: an address with port 0 and a Kad port set
    // gives kadOnly. A source with neither network raises none of the three.
    const bool ed2k = source.GetServerIP() != 0 && source.GetServerPort() != 0;
    const bool kad = source.GetKadPort() != 0;
    if (ed2k && kad)
        ++stats.ed2kAndKad;
    else if (ed2k)
        ++stats.ed2kOnly;
    else if (kad)
        ++stats.kadOnly;
}
} // namespace

void CDownloadQueue::GetSourceStatistics(DownloadSourceStats& stats) const
{
    stats = {};
    for (const std::unique_ptr<CPartFile>& file : filelist)
    {
        for (const CUpDownClient* source : file->GetSourceList())
            CountSource(stats, *source);
        // These peers and the dead ones are counted apart and are not part of found.
        stats.askedForAnotherFile += uint32_t(file->GetA4AFSourceList().size());
        stats.dead += uint32_t(file->GetDeadSources().GetCount());
    }
}

SDiskSpaceInfo CDownloadQueue::GetDiskSpaceInfo() const
{
    SDiskSpaceInfo info;
    for (const std::unique_ptr<CPartFile>& file : filelist)
    {
        const PartFileStatus status = file->GetStatus();
        // Paused, failed, completing and waiting downloads are left out of all four sums, the
        // count included.
        if (status != StatusReady && status != StatusEmpty)
            continue;
        uint64_t left = 0;
        uint64_t needed = 0;
        file->GetSizeToTransferAndNeededSpace(left, needed);
        ++info.count;
        info.size += file->GetFileSize();
        info.leftToTransfer += left;
        info.neededSpace += needed;
    }
    return info;
}

// Relies on each file's own count instead of walking its source list.
uint32_t CDownloadQueue::GetTotalSourceCount() const
{
    uint32_t count = 0;
    for (const std::unique_ptr<CPartFile>& file : filelist)
        count += file->GetSourceCount();
    return count;
}
