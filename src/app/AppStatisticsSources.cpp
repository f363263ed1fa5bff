/*
 * Answers each statistics question by asking the application's service at the moment of the call,
 * after checking that its pointer is set. Nothing is stored here, so services may come and go
 * between calls. The server figures all pass through GetServerStatistics, and the struct getters
 * near the end gather several figures of one service in a single call. Free temporary space is the
 * exception: it comes from the configured folders and needs no service.
 */
#include "app/AppStatisticsSources.h"

#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "files/queue/DownloadQueue.h"
#include "files/shared/SharedFileIndex.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/node/KadUDPFirewallTester.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ListenSocket.h"
#include "peers/upload/UploadQueue.h"
#include "platform/Volume.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"

uint32_t CAppStatisticsSources::GetUpSuccessfulSessions() const
{
    return app.uploadqueue ? app.uploadqueue->GetSuccessfulSessions() : 0;
}

uint32_t CAppStatisticsSources::GetUpFailedSessions() const
{
    return app.uploadqueue ? app.uploadqueue->GetFailedSessions() : 0;
}

uint32_t CAppStatisticsSources::GetUpAverageSeconds() const
{
    return app.uploadqueue ? app.uploadqueue->GetAverageUploadSeconds() : 0;
}

bool CAppStatisticsSources::IsServerConnected() const
{
    return app.serverconnect && app.serverconnect->IsConnected();
}

uint32_t CAppStatisticsSources::GetAverageConnections() const
{
    // Converted to a whole number here, while GetConnectionCounts passes the average on without a
    // cast.
    return app.listensocket ? uint32_t(app.listensocket->GetAverageConnections()) : 0;
}

uint32_t CAppStatisticsSources::GetPeakConnections() const
{
    return app.listensocket ? app.listensocket->GetPeakConnections() : 0;
}

uint32_t CAppStatisticsSources::GetConnectionLimitHits() const
{
    return app.listensocket ? app.listensocket->GetMaxConnectionReached() : 0;
}

uint32_t CAppStatisticsSources::GetWorkingServers() const
{
    // One snapshot supplies both numbers, so they belong together: 10 servers with 3 failed give
    // 7. Without a catalog both are zero and so is the result.
    const SServerStatistics stats = GetServerStatistics();
    return stats.servers - stats.failedServers;
}

uint32_t CAppStatisticsSources::GetServerUsers() const
{
    return GetServerStatistics().users;
}

uint32_t CAppStatisticsSources::GetServerFiles() const
{
    return GetServerStatistics().files;
}

uint32_t CAppStatisticsSources::GetSharedFileCount() const
{
    return app.sharedfiles ? uint32_t(app.sharedfiles->GetCount()) : 0;
}

uint64_t CAppStatisticsSources::GetSharedTotalSize() const
{
    // GetTotalSharedSize also reports the largest file through its argument; that second result is
    // not needed here.
    uint64_t largest = 0;
    return app.sharedfiles ? app.sharedfiles->GetTotalSharedSize(largest) : 0;
}

uint64_t CAppStatisticsSources::GetLargestSharedFileSize() const
{
    // The counterpart of GetSharedTotalSize: the same call is made, but the returned total is
    // ignored and the argument kept. It stays 0 while there are no shared files.
    uint64_t largest = 0;
    if (app.sharedfiles)
        app.sharedfiles->GetTotalSharedSize(largest);
    return largest;
}

uint32_t CAppStatisticsSources::GetClientStatistics(ClientListStats& stats, ClientVersionMaps& versions) const
{
    // Without a client list the result is 0 and both arguments stay as the caller passed them.
    return app.clientlist ? app.clientlist->GetStatistics(stats, versions) : 0;
}

uint32_t CAppStatisticsSources::GetBannedCount() const
{
    return app.clientlist ? uint32_t(app.clientlist->GetBannedCount()) : 0;
}

uint32_t CAppStatisticsSources::GetClientListDeadSources() const
{
    return app.clientlist ? uint32_t(app.clientlist->GetGlobalDeadSourceList().GetCount()) : 0;
}

void CAppStatisticsSources::GetSourceStatistics(DownloadSourceStats& stats) const
{
    // The else branch resets the caller's struct, so figures from an earlier call do not remain
    // when the queue is gone.
    if (app.downloadqueue)
        app.downloadqueue->GetSourceStatistics(stats);
    else
        stats = {};
}

uint32_t CAppStatisticsSources::GetUDPFileReasks() const
{
    return app.downloadqueue ? app.downloadqueue->GetUDPFileReasks() : 0;
}

uint32_t CAppStatisticsSources::GetFailedUDPFileReasks() const
{
    return app.downloadqueue ? app.downloadqueue->GetFailedUDPFileReasks() : 0;
}

uint32_t CAppStatisticsSources::GetDownloadCount() const
{
    return app.downloadqueue ? uint32_t(app.downloadqueue->GetFileCount()) : 0;
}

uint32_t CAppStatisticsSources::GetTotalSourceCount() const
{
    return app.downloadqueue ? app.downloadqueue->GetTotalSourceCount() : 0;
}

SDiskSpaceInfo CAppStatisticsSources::GetDiskSpaceInfo() const
{
    return app.downloadqueue ? app.downloadqueue->GetDiskSpaceInfo() : SDiskSpaceInfo{};
}

uint64_t CAppStatisticsSources::GetFreeTempSpace() const
{
    // All folders are passed together in one call, so how their free space adds up is decided by
    // GetFreeSpaceOfTempDirs, not here.
    std::vector<QString> folders;
    for (size_t i = 0; i < CPreferenceStore::GetTempDirCount(); ++i)
        folders.push_back(CPreferenceStore::GetTempDirectory(i));
    return GetFreeSpaceOfTempDirs(folders);
}

SServerStatistics CAppStatisticsSources::GetServerStatistics() const
{
    if (!app.serverlist)
        return {};
    // The catalog has a statistics type of its own, copied here field by field; a new figure has
    // to be added to this list to reach the statistics. The number of deleted servers is not taken
    // from that struct but from a separate call.
    const CServerCatalog::SStatistics catalog = app.serverlist->GetStatistics();
    SServerStatistics stats;
    stats.servers = catalog.servers;
    stats.failedServers = catalog.failedServers;
    stats.users = catalog.users;
    stats.files = catalog.files;
    stats.lowIDUsers = catalog.lowIDUsers;
    stats.totalUsers = catalog.totalUsers;
    stats.totalFiles = catalog.totalFiles;
    stats.occupancy = catalog.occupancy;
    stats.deletedServers = app.serverlist->GetDeletedServerCount();
    return stats;
}

SConnectionCounts CAppStatisticsSources::GetConnectionCounts() const
{
    if (!app.listensocket)
        return {};
    const CListenSocket& sockets = *app.listensocket;
    // The values are matched to the fields of SConnectionCounts by position, so their order here
    // must follow the declaration there.
    return {uint32_t(sockets.GetOpenSockets()), sockets.GetHalfOpenConnections(), sockets.GetCompleteConnections(),
            sockets.GetAverageConnections(), sockets.GetPeakConnections(), sockets.GetMaxConnectionReached()};
}

SUploadCounts CAppStatisticsSources::GetUploadCounts() const
{
    if (!app.uploadqueue)
        return {};
    const CUploadQueue& queue = *app.uploadqueue;
    // Filled by position too: reordering the fields of SUploadCounts without this list would put
    // figures under the wrong names.
    return {queue.GetSuccessfulSessions(), queue.GetFailedSessions(), queue.GetUploadQueueLength(),
            queue.GetAverageUploadSeconds(), queue.GetActiveSlotCount(), queue.GetWaitingUserCount(),
            queue.GetRateWithoutFriends()};
}

SSharedFileCounts CAppStatisticsSources::GetSharedFileCounts() const
{
    if (!app.sharedfiles)
        return {};
    SSharedFileCounts counts;
    counts.files = uint32_t(app.sharedfiles->GetCount());
    counts.hashing = uint32_t(app.sharedfiles->GetHashingCount());
    // One call fills both sizes: the total is returned and the largest file is written straight
    // into its field.
    counts.totalSize = app.sharedfiles->GetTotalSharedSize(counts.largestFile);
    return counts;
}

SKadFirewallState CAppStatisticsSources::GetKadFirewallState() const
{
    if (!app.kademlia)
        return {};
    Kademlia::CKadEngine& kad = app.kademlia->GetEngine();
    SKadFirewallState state;
    state.running = kad.IsRunning();
    // The firewall tester and the ratios are read only while the engine runs and has its
    // preferences. If only the preferences are absent, running is still reported as true and the
    // other fields keep their defaults.
    if (!state.running || !kad.GetPrefs())
        return state;
    state.udpFirewalled = kad.GetUDPFirewallTester().IsUDPFirewalled(true);
    state.udpRatio = kad.GetPrefs()->StatsGetFirewalledRatio(true);
    // The argument selects the ratio: true for UDP, false for TCP.
    state.tcpRatio = kad.GetPrefs()->StatsGetFirewalledRatio(false);
    return state;
}
