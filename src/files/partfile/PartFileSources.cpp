/*
 * Keeps the list of peers an unfinished download draws on, and works it on a timer. Sources come
 * from servers, from other peers and from URLs; the first two pass the address and own-identity
 * checks, and new clients are handed to the download queue, which decides whether they stay.
 * Process then serves the transferring sources on each call and, on a full pass, walks the whole
 * list to recount states, ask sources again and purge the least useful ones. Those state counts
 * feed the source limit, which in turn gates new sources, Kademlia searches and the purges. Many
 * calls can take a client out of srcList, so the walks that make them step their iterator first.
 */
#include "files/partfile/PartFile.h"
#include "files/partfile/SourceAddress.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/FileDataIO.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/ipfilter/IPFilter.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/net/NetworkHelpers.h"
#include "core/settings/PreferenceStore.h"
#include "files/known/SourceExchangeAnswer.h"
#include "files/known/UploadClient.h"
#include "files/queue/DownloadQueue.h"
#include "files/partfile/DownloadServices.h"
#include "kademlia/node/KadNode.h"
#include "peers/client/UpDownClient.h"
#include "peers/client/UrlClient.h"
#include "peers/list/ClientList.h"
#include "peers/upload/UploadQueue.h"
#include "peers/sockets/ClientReqSocket.h"
#include "platform/Clock.h"
#include "servers/connection/ServerConnect.h"
#include "peers/list/ClientListViews.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace
{
constexpr uint32_t MIN_SOURCE_LIMIT = 500;
constexpr uint32_t SOURCE_LIMIT_HEADROOM = 300;
constexpr uint32_t FULL_PASS_TICKS = 10;
constexpr uint32_t UDP_REASK_WINDOW_MS = 120000;
constexpr uint32_t MIN_ASK_INTERVAL_MS = 1200000;
constexpr uint32_t LOW_TO_LOW_PURGE_MS = 30000;
constexpr uint32_t NO_NEEDED_PURGE_MS = 30000;
constexpr uint32_t FULL_QUEUE_PURGE_MS = 40000;
constexpr uint32_t HIGH_QUEUE_RANK_PURGE_MS = 20000;
constexpr uint32_t LOCAL_SERVER_REQUEST_MS = 840000;
constexpr uint32_t KAD_SEARCH_INTERVAL_MS = 120000;
constexpr uint8_t MAX_KAD_SEARCH_COUNT = 10;
constexpr uint32_t SWAP_PAUSE_MS = 30000;
// Tied to the answer class, so the newest second-form version accepted from peers is the newest
// one it declares.
constexpr uint8_t SOURCEEXCHANGE2_VERSION = CSourceExchangeAnswer::SOURCEEXCHANGE2_VERSION;
constexpr uint8_t SOURCE_FROM_SOURCE_EXCHANGE = 2;
constexpr uint32_t COMPLETE_SOURCES_INTERVAL_S = 60;

// May be null, so callers test it before use; without a queue nothing takes ownership of a new
// client.
CDownloadQueue* Queue()
{
    return DownloadServices().downloadQueue;
}

QString SenderPrefix(const CUpDownClient* sender)
{
    return sender ? sender->DbgGetClientInfo() + QStringLiteral(", ") : QString();
}
} // namespace

// A source whose remote queue is full still counts as usable. Process files it under
// DS_REMOTEQUEUEFULL instead of DS_ONQUEUE, so it has to be added separately here.
uint32_t CPartFile::GetUsableSourceCount() const
{
    return stateCounts[DS_DOWNLOADING] + stateCounts[DS_ONQUEUE] + stateCounts[DS_CONNECTED] +
           stateCounts[DS_REMOTEQUEUEFULL];
}

uint32_t CPartFile::GetInactiveSourceCount() const
{
    return GetSourceCount() - stateCounts[DS_DOWNLOADING] - stateCounts[DS_ONQUEUE];
}

// The limit grows with the usable sources, so a download that is doing well can keep taking more.
// 100 usable sources give the minimum of 500, 400 give 700, and the result stops at 65535.
uint32_t CPartFile::GetSourceLimit() const
{
    return std::min<uint32_t>(0xFFFF, std::max(MIN_SOURCE_LIMIT, GetUsableSourceCount() + SOURCE_LIMIT_HEADROOM));
}

// The level below which local servers are still asked for sources: a limit of 500 gives 450.
uint32_t CPartFile::GetSourceLimit90() const
{
    const uint32_t limit = GetSourceLimit() * 9 / 10;
    return limit > 0xFFFF ? 0xFFFF : limit;
}

uint32_t CPartFile::GetSourceLimit75() const
{
    const uint32_t limit = GetSourceLimit() * 3 / 4;
    return limit > 0xFFFF ? 0xFFFF : limit;
}

bool CPartFile::IsSwapPauseOver() const
{
    return GetTickCount() - lastSwapTo > SWAP_PAUSE_MS;
}

// A snapshot for one round of block selection. partFrequency and random keep their defaults, a
// null pointer and an empty function, so the caller has to set what it needs. The peers are plain
// pointers and must outlive the context.
SBlockPickContext CPartFile::MakeBlockPickContext() const
{
    SBlockPickContext pick;
    pick.sourceCount = GetSourceCount();
    pick.a4afSourceCount = uint32_t(a4afSrcList.size());
    for (const CUpDownClient* client : downloadingSourceList)
        pick.downloadingSources.push_back(client);
    pick.previewWanted = IsMovie();
    return pick;
}

std::vector<IDownloadPeer*> CPartFile::CReceivingOwner::GetSources() const
{
    // The braces pick the iterator-range constructor, because list iterators do not convert to
    // IDownloadPeer*. The result is a copy, so later changes to srcList do not reach it.
    return {file.srcList.begin(), file.srcList.end()};
}

// Cuts the links between this file and its sources without deleting any client. A source that
// meanwhile downloads another file keeps its requests and its file; only one still pointing here
// is reset.
void CPartFile::DetachSources()
{
    for (CUpDownClient* client : srcList)
        if (client->GetRequestFile() == this)
        {
            // Done while the client still names this file as its request file. The peer owns its
            // requested blocks and the file's list merely points at them, so keep this order.
            client->ClearDownloadBlockRequests();
            client->SetRequestedFile(nullptr);
        }
    for (CUpDownClient* client : a4afSrcList)
        client->RemoveOtherFile(this);
    srcList.clear();
    a4afSrcList.clear();
    downloadingSourceList.clear();
}

// Adding twice is harmless: the client stays in the list once and the view hears only of real
// changes. RemoveDownloadingSource mirrors this.
void CPartFile::AddDownloadingSource(CUpDownClient* client)
{
    if (std::find(downloadingSourceList.begin(), downloadingSourceList.end(), client) != downloadingSourceList.end())
        return;
    downloadingSourceList.push_back(client);
    DownloadClientsView().AddClient(*client);
}

void CPartFile::RemoveDownloadingSource(CUpDownClient* client)
{
    if (std::find(downloadingSourceList.begin(), downloadingSourceList.end(), client) == downloadingSourceList.end())
        return;
    downloadingSourceList.remove(client);
    DownloadClientsView().RemoveClient(*client);
}

void CPartFile::OnPartNeededAgain(uint16_t part)
{
    for (CUpDownClient* client : srcList)
        client->OnPartNeededAgain(part);
}

// While counter is below FULL_PASS_TICKS only transferring sources are served; from there on the
// whole list is walked. reducedDownload is a share in thousandths of each source's current rate,
// with 0 meaning no limit. Returns the summed rate of the sources served in this call.
uint32_t CPartFile::Process(uint32_t reducedDownload, uint32_t counter)
{
    const uint32_t now = GetTickCount();
    if (IsFlushDue())
        WriteBufferedData();

    // Rebuilt from zero on each call by serveDownloading, so a source that has stopped drops out
    // of the sum by itself.
    downloadRate = 0;
    const uint32_t transferringAtStart = stateCounts[DS_DOWNLOADING];

    // A transferring source is watched every tick: its rate, its time-out and its share of a limited download.
    auto serveDownloading = [&](CUpDownClient* client, bool fullPass)
    {
        if (!client->GetSocket())
            return;
        const uint32_t rate = client->UpdateDownloadRate();
        // Added before the time-out check, because the client may be gone afterwards. A source
        // that times out now still counts in this call's rate.
        downloadRate += rate;
        // The time-out may end the client with its connection: nothing of it is touched after.
        if (!client->CheckDownloadTimeout())
            return;
        if (reducedDownload == 0)
        {
            // An old limit is lifted on full passes only, so after limiting ends a source may keep
            // its last limit for a few ticks.
            if (fullPass)
                client->DisableDownloadLimit();
            return;
        }
        client->SetDownloadLimit(ComputeReceiveLimit(rate, reducedDownload));
    };

    if (counter < FULL_PASS_TICKS)
    {
        // The time-out may end a transfer, which removes the source from the list being walked.
        const std::list<CUpDownClient*> downloading = downloadingSourceList;
        for (CUpDownClient* client : downloading)
            if (client->GetDownloadState() == DS_DOWNLOADING)
                serveDownloading(client, false);
    }
    else
    {
        const bool wasTransferring = stateCounts[DS_DOWNLOADING] > 0;
        // Both tables are counted afresh during the walk below, so any code called from within the
        // walk sees partial counts.
        stateCounts.fill(0);
        sourceOrigins.fill(0);
        const bool connected = theApp.IsConnected();

        // Asking a source may remove it from this list (swapped away or deleted), so the walk keeps its next one.
        for (auto it = srcList.begin(); it != srcList.end();)
        {
            CUpDownClient* client = *it++;
            uint8_t countedState = client->GetDownloadState();
            // These two overrides affect the statistics only. The switch further down reads the
            // real download state again, so a source with a full remote queue is still handled as
            // DS_ONQUEUE.
            if (countedState == DS_ONQUEUE && client->IsRemoteQueueFull())
                countedState = DS_REMOTEQUEUEFULL;
            if (client->GetUploadState() == US_BANNED)
                countedState = DS_BANNED;
            ++stateCounts[countedState];
            // Slots 0 to 3 count sources by origin, while 4, 5 and 6 count those with a known
            // server, with a Kademlia port, and with both. A URL source has origin 4 and must not
            // land in the server slot, hence the bound.
            if (client->GetSourceFrom() < 4)
                ++sourceOrigins[client->GetSourceFrom()];
            if (client->GetServerIP() != 0 && client->GetServerPort() != 0)
            {
                ++sourceOrigins[4];
                if (client->GetKadPort() != 0)
                    ++sourceOrigins[6];
            }
            if (client->GetKadPort() != 0)
                ++sourceOrigins[5];

            switch (client->GetDownloadState())
            {
            case DS_DOWNLOADING:
                if (client->GetSocket())
                    serveDownloading(client, true);
                break;
            case DS_ONQUEUE:
            {
                // In the last two minutes before a reask is due, a UDP message is tried first.
                // With a wait of 90000 and the last connection attempt 25 minutes ago it is sent;
                // at 1000 or less it is too late, and the case below takes over once the wait
                // reaches 0.
                const uint32_t wait = client->GetReaskWaitForFile(this);
                if (connected && wait < UDP_REASK_WINDOW_MS && wait > 1000 &&
                    now - client->GetLastConnectAttempt() > MIN_ASK_INTERVAL_MS)
                    client->UDPReaskForDownload();
            }
                [[fallthrough]];
            case DS_CONNECTING:
            case DS_WAITCALLBACK:
            case DS_WAITCALLBACKKAD:
            case DS_TOOMANYCONNS:
            case DS_TOOMANYCONNSKAD:
            case DS_NONE:
                if (connected && client->GetReaskWaitForFile(this) == 0 &&
                    now - client->GetLastConnectAttempt() > MIN_ASK_INTERVAL_MS)
                    client->AskForDownload();
                break;
            case DS_NONEEDEDPARTS:
                // A peer that has a part this file needs again is asked for this file, not moved to another one.
                if (client->GetReaskWaitForFile(this) == 0 &&
                    (client->IsPartNeededAgain() ||
                     !client->SwapToBetterFile(QStringLiteral("A4AF for NNP file. CPartFile::Process()"), false, false,
                                               true, true)))
                    client->SetDownloadState(DS_NONE);
                break;
            case DS_LOWTOLOWIP:
                // The source becomes askable again once it has a high ID or its server can pass on
                // a callback. Until then it just takes up room, so it may be dropped when the list
                // is at 80% of the limit, for example 400 of 500.
                if (!client->HasLowID() || theApp.CanDoCallback(client->GetServerIP(), client->GetServerPort()))
                    client->SetDownloadState(DS_ONQUEUE);
                else if (now - lastLowToLowPurge > LOW_TO_LOW_PURGE_MS &&
                         GetSourceCount() * 10 >= GetSourceLimit() * 8 && Queue())
                {
                    Queue()->RemoveSource(client);
                    // Setting the time inside the walk holds this purge to one source per
                    // interval, not all of them in one pass.
                    lastLowToLowPurge = now;
                }
                break;
            default:
                break;
            }
        }

        if (wasTransferring != (stateCounts[DS_DOWNLOADING] > 0))
            UpdateListItem();
        // Sources are asked only through a network: the user learns why a download with sources stands still.
        if (connected)
            waitingForNetworkLogged = false;
        else if (!srcList.empty() && !waitingForNetworkLogged)
        {
            waitingForNetworkLogged = true;
            WriteLog("%s: waiting for a server or Kademlia connection to ask its sources (%u)", GetFileName(),
                     unsigned(srcList.size()));
        }

        ProcessSourceSearches(now);

        if (now - lastNoNeededPurge > NO_NEEDED_PURGE_MS)
        {
            // Set even when the list is too short to purge, so the 70% test itself runs once per
            // interval. With a limit of 500 the purge starts at 350 sources.
            lastNoNeededPurge = now;
            if (GetSourceCount() * 10 >= GetSourceLimit() * 7)
                RemoveNoNeededPartsSources();
        }
        if (now - lastFullQueuePurge > FULL_QUEUE_PURGE_MS)
        {
            lastFullQueuePurge = now;
            if (GetSourceCount() * 10 >= GetSourceLimit() * 7)
                RemoveFullQueueSources();
        }
        if (now - lastHighQueueRankPurge > HIGH_QUEUE_RANK_PURGE_MS)
        {
            lastHighQueueRankPurge = now;
            RemoveHighQueueRankSources();
        }

        // A lastLocalServerRequest of 0 means no server was asked yet and skips the 14 minute
        // wait. localSrcRequestQueued keeps a file that is still waiting its turn from being
        // queued twice.
        if (!localSrcRequestQueued &&
            (lastLocalServerRequest == 0 || now - lastLocalServerRequest > LOCAL_SERVER_REQUEST_MS) &&
            theApp.serverconnect && theApp.serverconnect->IsConnected() && GetSourceCount() < GetSourceLimit90() &&
            !stopped && !IsLargeFile() && Queue())
        {
            Queue()->AddLocalServerRequest(this);
        }

        // Priority, list row and completion counters are refreshed on every third full pass only.
        if (++secondsCounter >= 3)
        {
            secondsCounter = 0;
            if (autoDownPriority)
                UpdateAutoDownPriority();
            RefreshListRow();
            UpdateCompletionCounters();
        }
    }

    if (transferringAtStart != stateCounts[DS_DOWNLOADING])
    {
        RefreshListRow(true);
        if (CPreferenceStore::GetBool(EPref::ShowInfoOnCatTabs))
            DownloadListView().UpdateCategoryTabs();
    }
    // Slots go to community members only: a peer that slipped into a slot or the queue without the mark leaves.
    if (theApp.uploadqueue && theApp.uploadqueue->GetUploadQueueLength() > 0)
        theApp.uploadqueue->DropNonCommunityClients();
    return downloadRate;
}

// Turns a source's current rate into its next limit: 5000 at 900 thousandths gives 4500. A pure
// share would hold a slow or starting source near zero for good, so small results are raised. Rate
// 0 gives 1000 at a reduction of 200 and 200 at 150; rate 500 at 98 gives 49, raised to 60; rate
// 100 at 95 gives 9, raised to 20.
uint32_t CPartFile::ComputeReceiveLimit(uint32_t rate, uint32_t reduced)
{
    // Multiplied in 64 bits, since a rate of 5000000 times 1000 no longer fits in 32.
    uint32_t limit = uint32_t(uint64_t(rate) * reduced / 1000);
    if (limit < 1000 && reduced == 200)
        limit += 1000;
    else if (limit < 200 && rate == 0 && reduced >= 100)
        limit = 200;
    else if (limit < 60 && rate < 600 && reduced >= 97)
        limit = 60;
    else if (limit < 20 && rate < 200 && reduced >= 93)
        limit = 20;
    // The result is at least 1: rate 0 at a reduction of 50 matches none of the cases above and
    // would otherwise give 0.
    return std::max<uint32_t>(limit, 1);
}

// Starts a Kademlia search while there is room for sources and stops a running one when the limit
// is reached. The callbacks in the services may be unset, so each is tested before it is called.
void CPartFile::ProcessSourceSearches(uint32_t now)
{
    SDownloadServices& services = DownloadServices();
    if (GetSourceCount() < GetSourceLimit())
    {
        if (Queue() && Queue()->IsKadSearchAllowed() && now > nextKadSearch &&
            theApp.kademlia->GetEngine().IsConnected() && theApp.IsConnected() && !stopped)
        {
            // Noted before it is known whether a search starts, so an attempt that comes to
            // nothing also counts as the queue's last search time.
            Queue()->SetLastKadSearchTime(now);
            const bool running = services.isKadSearchRunning && services.isKadSearchRunning(*this);
            if (!running && services.startKadSearch)
            {
                const uint32_t id = services.startKadSearch(*this);
                // An id of 0 means no search was started. The next allowed time then stays as it
                // was, so a later full pass may try again.
                if (id != 0)
                {
                    kadSearchCount = std::min<uint8_t>(uint8_t(kadSearchCount + 1), MAX_KAD_SEARCH_COUNT);
                    nextKadSearch = now + KAD_SEARCH_INTERVAL_MS + GetSourceCount() / 100;
                    kadFileSearchID = id;
                }
            }
        }
    }
    else if (services.isKadSearchRunning && services.isKadSearchRunning(*this))
        CallIfSet(services.stopKadSearch, *this);
}

// Expects the address in eD2k byte order. Callers test for a low ID first, because such an ID is a
// number given by a server and not an address. filteredFormat must take two strings, the address
// and the filter's description.
bool IsAcceptableSourceAddress(uint32_t ed2kID, const char* filteredFormat)
{
    if (!IsRoutableIP(ed2kID))
        return false;
    if (theApp.ipfilter && theApp.ipfilter->IsFiltered(ed2kID))
    {
        // The description belongs to the filter's last hit, so it has to be read before another
        // address is looked up.
        if (CPreferenceStore::GetLogFilteredIPs())
            WriteDebugLog(filteredFormat, IPToString(ed2kID), theApp.ipfilter->GetLastHitDescription());
        return false;
    }
    return !(theApp.clientlist && theApp.clientlist->IsBannedIP(ed2kID));
}

// Refuses sources that are this program itself or that cannot be reached from here. ed2kID tells
// the byte order of userID. droppedLowIDs may be null and counts only the low IDs refused because
// this side is firewalled too.
bool CPartFile::CanAddSource(uint32_t userID, uint16_t port, uint32_t serverIP, uint16_t serverPort,
                             uint32_t* droppedLowIDs, bool ed2kID)
{
    const bool lowID = IsLowID(userID);
    const uint32_t ed2kForm = ed2kID || lowID ? userID : qToBigEndian(userID);
    const uint32_t hybridForm = !ed2kID || lowID ? userID : qFromBigEndian(userID);

    if (theApp.serverconnect && theApp.serverconnect->IsConnected())
    {
        const uint32_t ownID = theApp.serverconnect->GetClientID();
        if (IsLowID(ownID))
        {
            // A low ID is unique only on the server that gave it, so the same number on another
            // server is a different peer.
            if (ed2kForm == ownID && theApp.serverconnect->IsCurrentServer(serverIP, serverPort))
                return false;
            if (ed2kForm == theApp.serverconnect->GetLocalIP())
                return false;
        }
        else if (ed2kForm == ownID && port == uint16_t(CPreferenceStore::GetInt(EPref::Port)))
            return false;
    }
    if (theApp.kademlia->GetEngine().IsConnected() && !theApp.kademlia->GetEngine().IsFirewalled() &&
        theApp.kademlia->GetEngine().GetIPAddress() == hybridForm &&
        port == uint16_t(CPreferenceStore::GetInt(EPref::Port)))
        return false;
    // A low ID peer has to connect to us after a callback, which cannot work when we do not accept
    // connections either.
    if (lowID && theApp.IsFirewalled())
    {
        if (droppedLowIDs)
            ++*droppedLowIDs;
        return false;
    }
    return true;
}

void CPartFile::AddServerSources(CFileDataIO& sources, uint32_t serverIP, uint16_t serverPort, bool withObfuscation)
{
    if (stopped)
        return;
    const uint8_t count = sources.ReadUInt8();
    uint32_t dropped = 0;
    uint32_t possible = 0;
    bool limitHit = false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t userID = sources.ReadUInt32();
        const uint16_t port = sources.ReadUInt16();
        uint8_t options = 0;
        bool hasHash = false;
        CUpDownClient::Hash hash{};
        if (withObfuscation)
        {
            options = sources.ReadUInt8();
            // Bit 0x80 says that a hash follows. It has to be read exactly then, or all later
            // entries would be read from the wrong position. Options of 0x82 bring a hash that was
            // also expected, 0x02 lacks an expected one; a mismatch is logged and the source still
            // considered.
            if (options & 0x80)
            {
                sources.ReadHash16(hash.data());
                hasHash = true;
            }
            const bool expected = (options & 0x06) != 0;
            if (CPreferenceStore::GetVerbose() && expected && !hasHash)
                WriteDebugLogWarning("Server didn't provide UserHash for source %u, even if it was expected to (or "
                                     "local obfuscationsettings changed during serverconnect",
                                     userID);
            else if (CPreferenceStore::GetVerbose() && !expected && hasHash)
                WriteDebugLogWarning("Server provided UserHash for source %u, even if it wasn't expected to (or "
                                     "local obfuscationsettings changed during serverconnect",
                                     userID);
        }
        // Once the limit is hit the remaining entries are still read but not used, so the reader
        // ends up behind the list.
        if (limitHit)
            continue;
        if (!IsLowID(userID) &&
            !IsAcceptableSourceAddress(userID, "Ignored source (IP=%s) received from server - IP filter (%s)"))
            continue;
        if (!CanAddSource(userID, port, serverIP, serverPort, &dropped, true))
            continue;
        if (GetSourceCount() >= GetSourceLimit())
        {
            limitHit = true;
            CallIfSet(DownloadServices().stopKadSearch, *this);
            continue;
        }
        // Counts what is offered to the queue, including sources it then refuses.
        ++possible;
        auto* client = new CUpDownClient(this, port, userID, serverIP, serverPort, true);
        client->SetConnectOptions(options, false);
        if (hasHash)
            client->SetUserHash(hash.data());
        if (Queue())
            Queue()->CheckAndAddSource(this, client); // it deletes a refused one
        else
            delete client;
    }
    if (CPreferenceStore::VerboseAnd(EPref::DebugSourceExchange))
        WriteDebugLog("SXRecv: Server source response; Count=%u, Dropped=%u, PossibleSources=%u, File=\"%s\"", count,
                      dropped, possible, GetFileName());
}

// Checks version and total size before reading any entry, so a packet that does not fit adds no
// source at all. sender is used for log text only and may be null.
void CPartFile::AddExchangedSources(CFileDataIO& sources, uint8_t version, bool secondVersion, CUpDownClient* sender)
{
    if (stopped)
        return;
    if (CPreferenceStore::VerboseAnd(EPref::DebugSourceExchange))
        WriteDebugLog("SXRecv: Client source response; SX2=%s, Ver=%u, %sFile=\"%s\"", secondVersion ? "Yes" : "No",
                      version, SenderPrefix(sender), GetFileName());

    const uint16_t count = sources.ReadUInt16();
    const uint64_t remaining = sources.GetLength() - sources.GetPosition();
    if (secondVersion)
    {
        if (version == 0 || version > SOURCEEXCHANGE2_VERSION)
        {
            if (CPreferenceStore::GetVerbose())
                WriteDebugLog("Received invalid SX2 packet - Version unknown (v%u), %sFile=\"%s\"", version,
                              SenderPrefix(sender), GetFileName());
            return;
        }
        // The sizes follow from the fields read below: 4 + 2 + 4 + 2 bytes make 12, a hash brings
        // it to 28 and the options byte to 29. The packet must match exactly, so surplus bytes
        // reject it too.
        const uint32_t entrySize = version == 1 ? 12 : version < 4 ? 28 : 29;
        if (remaining != uint64_t(count) * entrySize)
        {
            if (CPreferenceStore::GetVerbose())
                WriteDebugLog("Received invalid/corrupt SX2 packet (v%u, count=%u, size=%u), %sFile=\"%s\"", version,
                              count, uint32_t(remaining), SenderPrefix(sender), GetFileName());
            return;
        }
    }
    else
    {
        // The first form tells its layout only by its size.
        bool valid = true;
        // Kept for the checks and the log, because version is replaced by the one the size points
        // to.
        const uint8_t announced = version;
        // The size decides the layout and the announced version only has to be compatible with it.
        // Ten entries in 290 bytes, announced as 5, are read as version 4. An empty list matches
        // this first case and passes if the announced version is not 0.
        if (remaining == uint64_t(count) * 12)
        {
            valid = announced != 0;
            version = 1;
        }
        else if (remaining == uint64_t(count) * 28)
        {
            valid = announced > 1;
            // Versions 2 and 3 have the same size but differ in the byte order of the ID, so here
            // the announced version has to decide.
            version = announced > 2 ? 3 : 2;
        }
        else if (remaining == uint64_t(count) * 29)
        {
            valid = announced >= 4;
            version = 4;
        }
        else
            valid = false;
        if (!valid)
        {
            if (CPreferenceStore::GetVerbose())
                WriteDebugLog("Received invalid SX packet (v%u, count=%u, size=%u), %sFile=\"%s\"", announced, count,
                              uint32_t(remaining), SenderPrefix(sender), GetFileName());
            return;
        }
    }

    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t userID = sources.ReadUInt32();
        const uint16_t port = sources.ReadUInt16();
        const uint32_t serverIP = sources.ReadUInt32();
        const uint16_t serverPort = sources.ReadUInt16();
        CUpDownClient::Hash hash{};
        if (version >= 2)
            sources.ReadHash16(hash.data());
        uint8_t options = 0;
        if (version >= 4)
            options = sources.ReadUInt8();
        // From the third version the ids are hybrid; the checks below want the eD2k form.
        if (version >= 3 && !IsLowID(userID))
            userID = qToBigEndian(userID);
        if (!IsLowID(userID) &&
            !IsAcceptableSourceAddress(userID, "Ignored source (IP=%s) received via source exchange - IP filter (%s)"))
            continue;
        if (!CanAddSource(userID, port, serverIP, serverPort, nullptr, true))
            continue;
        // Leaves the rest unread, unlike AddServerSources, which reads its list to the end.
        if (GetSourceCount() >= GetSourceLimit())
            break;
        auto* client = new CUpDownClient(this, port, userID, serverIP, serverPort, true);
        if (version >= 2)
            client->SetUserHash(hash.data());
        if (version >= 4)
            client->SetConnectOptions(options, false);
        client->SetSourceFrom(SOURCE_FROM_SOURCE_EXCHANGE);
        if (Queue())
            Queue()->CheckAndAddSource(this, client); // it deletes a refused one
        else
            delete client;
    }
}

void CPartFile::AddSourceFromUrl(uint32_t ip, const QString& url)
{
    if (stopped || !IsRoutableIP(ip))
        return;
    if (theApp.ipfilter && theApp.ipfilter->IsFiltered(ip))
    {
        if (CPreferenceStore::GetLogFilteredIPs())
            WriteDebugLog("Ignored URL source (IP=%s) \"%s\" - IP filter (%s)", IPToString(ip), url,
                          theApp.ipfilter->GetLastHitDescription());
        return;
    }
    // The pointer keeps ownership until the queue takes over: a URL that cannot be used, or a
    // missing queue, frees the source on return. release() runs only after the queue was found.
    auto source = std::make_unique<CUrlClient>();
    if (!source->SetSourceUrl(url, ip))
    {
        WriteLogError("Failed to process URL source \"%s\"", url);
        return;
    }
    source->SetRequestedFile(this);
    source->SetSourceFrom(4);
    CDownloadQueue* queue = DownloadServices().downloadQueue;
    if (queue && queue->CheckAndAddSource(this, source.release()))
        UpdatePartAvailability();
}

// Offers the requester sources that have something it lacks. A complete file, or one without
// sources, is left to the base class. Returns null when the request names another file, its part
// list has the wrong length, or the download is neither ready nor empty.
std::unique_ptr<Packet> CPartFile::CreateSourceExchangeAnswer(const IUploadClient& requester, uint8_t version,
                                                              uint16_t options)
{
    if (!IsPartFile() || srcList.empty())
        return CKnownFile::CreateSourceExchangeAnswer(requester, version, options);

    if (!requester.GetUploadFileID() ||
        std::memcmp(requester.GetUploadFileID(), GetFileHash().data(), GetFileHash().size()) != 0)
        return nullptr;
    // Holds the parts the requester already has. When it is empty they are unknown, and a source
    // with at least one part will do.
    const std::vector<bool>& wanted = requester.GetUpPartStatus();
    if (!wanted.empty() && wanted.size() != GetED2KPartCount())
        return nullptr;
    const PartFileStatus current = GetStatus();
    if (current != StatusReady && current != StatusEmpty)
        return nullptr;

    CSourceExchangeAnswer answer(requester, version, options, GetFileHash().data());
    for (const CUpDownClient* client : srcList)
    {
        if (client->HasLowID() || !client->IsExchangeableSource())
            continue;
        const std::vector<uint8_t>& has = client->GetPartStatus();
        if (has.empty() || client->GetPartCount() != GetPartCount())
            continue;
        bool useful = false;
        if (!wanted.empty())
        {
            // With a source at 1, 0, 1 and a requester at 1, 1, 0 the third part makes the source
            // useful. Both lengths bound the loop because they were checked against two different
            // part counts.
            for (size_t part = 0; part < has.size() && part < wanted.size() && !useful; ++part)
                useful = has[part] && !wanted[part];
        }
        else
            useful = std::find(has.begin(), has.end(), 1) != has.end();
        if (!useful)
            continue;

        // Versions below 3 carry the eD2k byte order and later ones the hybrid form;
        // AddExchangedSources undoes the same distinction on receipt.
        const uint32_t hybrid = client->GetUserIDHybrid();
        if (!answer.Add(*client, answer.GetVersion() < 3 ? qToBigEndian(hybrid) : hybrid))
            break;
    }
    return answer.Finish(CPreferenceStore::VerboseAnd(EPref::DebugSourceExchange), GetFileName());
}

// Recounts how many sources offer each part and, at most once per COMPLETE_SOURCES_INTERVAL_S,
// estimates how many complete sources exist. Sources with an unknown or differently sized part
// list contribute to neither.
void CPartFile::UpdatePartAvailability()
{
    if (!IsPartFile())
    {
        CKnownFile::UpdatePartAvailability();
        return;
    }
    const uint16_t parts = GetPartCount();
    partFrequency.assign(parts, 0);

    const auto now = static_cast<uint32_t>(CClock::GetTime());
    const bool estimateDue = now > GetCompleteSourcesTime();
    std::vector<uint16_t> reported;
    for (const CUpDownClient* client : srcList)
    {
        const std::vector<uint8_t>& has = client->GetPartStatus();
        if (has.empty() || client->GetPartCount() != parts)
            continue;
        for (uint16_t part = 0; part < parts; ++part)
            if (has[part])
                ++partFrequency[part];
        if (estimateDue)
            reported.push_back(client->GetUpCompleteSourcesCount());
    }

    if (estimateDue)
    {
        // The rarest part bounds how many known sources can be complete. The test for zero parts
        // is needed because min_element on an empty range gives an end iterator, which must not be
        // read.
        const uint16_t rarest = parts == 0 ? 0 : *std::min_element(partFrequency.begin(), partFrequency.end());
        // Our own count joins the reports as one more voice, so the list is never empty.
        reported.push_back(rarest);
        std::sort(reported.begin(), reported.end());
        const size_t n = reported.size();
        uint32_t estimate = rarest;
        uint32_t low = rarest;
        uint32_t high = rarest;
        // With fewer than 5 values all three figures stay at the rarest count. Otherwise they lean
        // on the reports: for 2, 2, 5, 8, 10 and a rarest count of 2 the median 5 gives 4.4, cut
        // to 4 for low and estimate, and the value 8 gives 7.2, cut to 7 for high.
        if (n >= 5 && n < 20)
        {
            const uint32_t median = reported[n / 2];
            estimate = low = median >= rarest ? uint32_t(0.8 * median + 0.2 * rarest) : rarest;
            high = std::max<uint32_t>(uint32_t(0.8 * reported[3 * n / 4] + 0.2 * estimate), estimate);
        }
        else if (n >= 20)
        {
            // With 20 or more values the estimate moves up to the three-quarter mark and high to
            // seven eighths, indexes 15 and 17 of 20. Values of 12 and 21 there with a rarest
            // count of 5 give 10 and 18. The max calls keep low, estimate and high in ascending
            // order.
            low = rarest;
            estimate = std::max<uint32_t>(uint32_t(0.8 * reported[3 * n / 4] + 0.2 * rarest), rarest);
            high = std::max<uint32_t>(uint32_t(0.8 * reported[7 * n / 8] + 0.2 * estimate), estimate);
        }
        SetCompleteSourcesEstimate(uint16_t(estimate), uint16_t(low), uint16_t(high),
                                   now + COMPLETE_SOURCES_INTERVAL_S);
    }
    RefreshListRow();
}

// Counts the parts offered by at least one source; the search for a part ends at the first one
// that has it.
void CPartFile::CountAvailableParts()
{
    const uint16_t before = availablePartCount;
    uint16_t available = 0;
    for (uint16_t part = 0; part < GetPartCount(); ++part)
    {
        const bool offered = std::any_of(srcList.begin(), srcList.end(),
                                         [part](const CUpDownClient* client) { return client->IsPartAvailable(part); });
        available += offered ? 1 : 0;
    }
    availablePartCount = available;
    // The time is taken only when the count rises to all parts, not while it stays there. A file
    // with no parts never meets the second test.
    if (available == GetPartCount() && before < GetPartCount())
        lastSeenComplete = static_cast<uint32_t>(CClock::GetTime());
}

// Each source is first offered to another file it could serve and is removed through the queue
// only if that fails. The availability figures are recounted afterwards from what is left in the
// list.
void CPartFile::RemoveAllSources()
{
    for (auto it = srcList.begin(); it != srcList.end();)
    {
        CUpDownClient* client = *it++;
        if (!client->SwapToBetterFile(QStringLiteral("Removing source. CPartFile::RemoveAllSources()"), true, true,
                                      false, true) &&
            Queue())
            Queue()->RemoveSource(client, false);
        else if (!Queue())
            srcList.remove(client);
    }
    UpdatePartAvailability();
    CountAvailableParts();

    // These clients are busy with other files, so they only forget this one and are not removed.
    for (CUpDownClient* client : a4afSrcList)
        client->RemoveOtherFile(this);
    a4afSrcList.clear();
    DownloadListView().HideSources(*this);
    UpdateRatingCommentAvailability(false);
}

// Community members are spared even when they have nothing this file needs; RemoveFullQueueSources
// makes the same exception.
void CPartFile::RemoveNoNeededPartsSources()
{
    for (auto it = srcList.begin(); it != srcList.end();)
    {
        CUpDownClient* client = *it++;
        if (client->GetDownloadState() == DS_NONEEDEDPARTS && !client->IsCommunityMember() && Queue())
            Queue()->RemoveSource(client);
    }
}

void CPartFile::RemoveFullQueueSources()
{
    for (auto it = srcList.begin(); it != srcList.end();)
    {
        CUpDownClient* client = *it++;
        if (client->ExtProtocolAvailable() && client->GetDownloadState() == DS_ONQUEUE && client->IsRemoteQueueFull() &&
            !client->IsCommunityMember() && Queue())
            Queue()->RemoveSource(client);
    }
}

// Drops sources whose place in the remote queue is too far back, more strictly the nearer the
// usable sources come to the limit. 400 usable sources have a limit of 700, which is over half, so
// ranks above 3000 go; 3000 have a limit of 3300, over nine tenths, so the threshold falls to 750.
void CPartFile::RemoveHighQueueRankSources()
{
    const uint64_t usable = GetUsableSourceCount();
    const uint64_t limit = GetSourceLimit();
    uint32_t threshold = 65535;
    if (usable * 10 > limit * 9)
        threshold = 750;
    else if (usable * 10 > limit * 8)
        threshold = 1000;
    else if (usable * 10 > limit * 7)
        threshold = 2000;
    else if (usable * 10 > limit * 5)
        threshold = 3000;
    else if (usable * 10 > limit * 3)
        threshold = 4000;

    for (auto it = srcList.begin(); it != srcList.end();)
    {
        CUpDownClient* client = *it++;
        if (client->GetRemoteQueueRank() <= threshold)
            continue;
        // The swap is tried for community members as well; only the removal below spares them.
        if (client->SwapToBetterFile(QStringLiteral("Remove HQR"), true, true, false, true))
            continue;
        if (!client->IsCommunityMember() && Queue())
            Queue()->RemoveSource(client);
    }
}

// Few sources raise the priority and many lower it: up to 20 give high, 21 to 100 normal, more
// than 100 low. The setter is called only on a change.
void CPartFile::UpdateAutoDownPriority()
{
    if (!autoDownPriority)
        return;
    const uint32_t sources = GetSourceCount();
    const uint8_t wanted = sources > 100 ? PR_LOW : sources <= 20 ? PR_HIGH : PR_NORMAL;
    if (wanted != downPriority)
        SetDownloadPriority(wanted, true);
}
