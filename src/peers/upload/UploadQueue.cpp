/*
 * Moves peers between a waiting list and an uploading list and measures the rate that decides how
 * many may upload. AddClientToQueue admits a peer or starts it at once, StartUploadSession gives
 * it a slot, and EndUploadSession takes the slot back. Process refreshes the active slot count,
 * may open one slot, steps the uploading peers and stores a sample of sent bytes. RecalculateRates
 * turns those samples into the rate that the slot limits read. Both lists hold plain pointers, so
 * a peer must leave its list before it is deleted.
 */
#include "peers/upload/UploadQueue.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/Opcodes.h"
#include "core/io/Packet.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "files/known/KnownFile.h"
#include "files/links/FileCollection.h"
#include "files/shared/SharedFileIndex.h"
#include "peers/client/UpDownClient.h"
#include "peers/peercache/PeerCacheUpSocket.h"
#include "peers/credits/ClientCredits.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ClientReqSocket.h"
#include "peers/list/ClientListViews.h"
#include "peers/speed/LastCommonRouteFinder.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "peers/upload/UploadListView.h"
#include "platform/Clock.h"
#include "servers/connection/ServerConnect.h"

#include <algorithm>

namespace
{
constexpr uint32_t STRING_SAME_HASH_OR_IP = 748;
// Process and CanAddUploadSlot keep this pause after the last opened slot; reserved and collection
// peers start without it.
constexpr uint32_t SLOT_INTERVAL_MS = 1000;
constexpr uint32_t FAST_RATE = 102400; // above this a slot may open every tick
constexpr uint32_t WEIGHT_CACHE_MS = 5000;
// The test is for more than this many, so 50 waiting peers still let another one in.
constexpr uint32_t MAX_WAITING_FROM_FIREWALLED = 50;
constexpr uint32_t MAX_WAITING_PER_IP = 3;
// In bytes, and exclusive: a collection of exactly 10240 bytes is not small.
constexpr uint32_t SMALL_COLLECTION = 10240;
constexpr uint32_t ACTIVE_HISTORY_MS = 20000;
constexpr uint32_t TEN_SECONDS_MS = 10000;

// Null covers both a missing share index and a file that is no longer shared, so callers must test
// the result.
CKnownFile* SharedFile(const CUpDownClient* client)
{
    return theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(client->GetUploadFileID()) : nullptr;
}

bool IsSmallCollection(const CKnownFile* file)
{
    return file && CFileCollection::HasCollectionExtension(file->GetFileName()) &&
           file->GetFileSize() < SMALL_COLLECTION;
}

void SendAccept(CUpDownClient* client)
{
    // The size is counted before the move, because the pointer is empty afterwards.
    auto packet = std::make_unique<Packet>(OP_ACCEPTUPLOADREQ, 0, PROT_EDONKEY);
    theStats.AddUpOverheadFileRequest(packet->GetSize());
    client->SendPacket(std::move(packet), true);
}

// Tells a peer without a socket that it lost it; deletes it when that asks for it.
void DropUnconnected(CUpDownClient* client, const QString& reason)
{
    // The caller must have taken the peer off the lists first and must not touch it afterwards, as
    // it may be gone.
    if (!client->GetSocket() && client->Disconnected(reason))
        delete client;
}
} // namespace

// The fetcher's callback holds this queue's address, so the queue must not move while the fetcher
// lives. The guard starts at the current tick because ShouldEndSession compares signed
// differences: a start of 0 would look like the future once the tick count passes half its range.
CUploadQueue::CUploadQueue()
    : blockFetcher(std::make_unique<CBlockFetcher>([this] { TopUpUploadSlots(); })), scoreEndGuard(::GetTickCount())
{
}

CUploadQueue::~CUploadQueue() = default;

void CUploadQueue::TopUpUploadSlots()
{
    // Packing may end a session, which takes the peer off the list.
    const ClientList slots = uploadingList;
    // The copy can still name a peer that is already deleted, so only the pointer is compared
    // until the live list confirms it.
    for (CUpDownClient* client : slots)
        if (std::find(uploadingList.begin(), uploadingList.end(), client) != uploadingList.end())
            client->TopUpUploadPackets();
}

uint32_t CUploadQueue::GetUploadSpeedKB()
{
    // The limit is in bytes per second and the division rounds down: 10000 becomes 9 KB/s.
    if (thePrefs.IsUSSActive() && theApp.lastCommonRouteFinder)
        return theApp.lastCommonRouteFinder->GetUploadLimit() / 1024;
    return uint32_t(thePrefs.GetInt(EPref::MaxUpload));
}

bool CUploadQueue::AcceptsNewClients()
{
    // The speed sense holds back new slots while its last move of the limit was down.
    return !theApp.lastCommonRouteFinder || theApp.lastCommonRouteFinder->AllowsNewUploadSlot();
}

// Divides the speed by what one slot should carry, a share that grows with the measured rate up to
// 7680 bytes per second. With a limit of 50 KB/s and a measured 43000 bytes per second, a slot
// carries 1000 + 2072 = 3072, and 51200 / 3072 gives 16 slots. Limits of 12 KB/s and less use the
// fixed steps below.
uint32_t CUploadQueue::GetWantedSlotCount() const
{
    const uint32_t speed = GetUploadSpeedKB();
    const bool unlimited = speed == uint32_t(CPreferenceStore::UNLIMITED);
    uint32_t perSlot = SLOT_RATE;
    if (unlimited || speed > 20)
        perSlot = std::min<uint32_t>(uploadRate / 43 + SLOT_RATE, 7680);
    // Without a limit only the measured rate counts, so an idle queue wants 0 slots; callers open
    // the first slot without asking here.
    if (unlimited)
        return uploadRate / perSlot;
    if (speed > 12)
        return uint16_t(speed * 1024 / perSlot);
    if (speed >= 8)
        return 3;
    if (speed >= 4)
        return 2;
    return 1;
}

bool CUploadQueue::IsBelowSlotLimit(uint32_t slots) const
{
    // The first slots skip the rate test below, since no rate can build up before somebody
    // uploads.
    if (slots == 0)
        return true;
    if (slots >= MAX_SLOTS)
        return false;
    if (slots < 4)
        return true;
    // Each open slot must be matched by 2048 bytes per second of measured rate: at 10240 a fifth
    // slot may open, a sixth may not.
    if (slots >= (uploadRate >> 11))
        return false;
    const uint32_t speed = GetUploadSpeedKB();
    // The same idea against the configured limit: 10 KB/s gives 10240 / 2072 = 4, so with four
    // slots open a fifth is refused.
    if (slots >= speed * 1024 / SLOT_RATE)
        return false;
    // The capacity setting stands in as the ceiling only when there is no upload limit and the
    // speed sense is off; zero or less means no ceiling.
    const int64_t capacity = thePrefs.GetInt(EPref::UploadCapacityNew);
    if (speed == uint32_t(CPreferenceStore::UNLIMITED) && !thePrefs.IsUSSActive() && capacity > 0 &&
        slots >= uint64_t(capacity) * 1024 / SLOT_RATE)
        return false;
    return true;
}

// Leaves one open slot out of the count for a reserved peer. With 250 slots open the limit is
// tested for 249, so such a peer can still get past MAX_SLOTS.
bool CUploadQueue::HasSlotForReservedClient(bool reserved) const
{
    const uint32_t slots = uint32_t(uploadingList.size());
    return IsBelowSlotLimit(reserved && slots > 0 ? slots - 1 : slots);
}

// Tells whether a slot may open now, by the same tests Process applies. Pass true for a peer that
// is not on the waiting list yet, or an empty list refuses it.
bool CUploadQueue::CanAddUploadSlot(bool ignoreEmptyQueue) const
{
    if (waitingList.empty() && !ignoreEmptyQueue)
        return false;
    // The unsigned difference stays right when the tick count wraps to 0.
    if (::GetTickCount() - lastSlotOpened < SLOT_INTERVAL_MS && uploadRate < FAST_RATE)
        return false;
    const uint32_t slots = uint32_t(uploadingList.size());
    if (slots == 0)
        return true;
    if (!IsBelowSlotLimit(slots) || !AcceptsNewClients())
        return false;
    if (slots < GetWantedSlotCount())
        return true;
    // Beyond the wanted count, one more slot opens only if the throttler reported more fully
    // active slots than there are open ones.
    return activeSlots > slots;
}

void CUploadQueue::Process()
{
    const uint32_t now = ::GetTickCount();
    // Must run before the slot test below, which reads activeSlots.
    TrackActiveSlots(now);

    if (!waitingList.empty() && (now - lastSlotOpened >= SLOT_INTERVAL_MS || uploadRate > FAST_RATE - 1))
    {
        const QString reason = QStringLiteral("Not enough open upload slots for current ul speed");
        const uint32_t slots = uint32_t(uploadingList.size());
        // The first slot needs no rate or limit, otherwise an idle queue would never start.
        if (slots == 0 ||
            (IsBelowSlotLimit(slots) && AcceptsNewClients() && (slots < GetWantedSlotCount() || slots < activeSlots)))
            StartUploadSession(&reason);
    }

    // A peer's step may end its own session, which takes it off the list.
    const ClientList slots = uploadingList;
    for (CUpDownClient* client : slots)
    {
        if (std::find(uploadingList.begin(), uploadingList.end(), client) == uploadingList.end())
            continue;
        if (client->GetSocket())
            client->UploadStep();
        else
        {
            // The session ends before Disconnected is asked, so no list still points at the peer
            // when it is deleted.
            EndUploadSession(client, QStringLiteral("Uploading to client without socket? (CUploadQueue::Process)"));
            if (client->Disconnected(QStringLiteral("CUploadQueue::Process")))
                delete client;
        }
    }

    // Idle ticks store a 0 as well, so that time without sending lowers the rate. The three sample
    // queues grow and shrink together and must keep equal lengths.
    const uint64_t sent = theApp.uploadBandwidthThrottler ? theApp.uploadBandwidthThrottler->TakeSentBytes() : 0;
    sentSamples.push_back(sent);
    sampleSum += sent;
    friendSnapshots.push_back(theStats.GetSessionSentBytesToFriend());
    sampleTicks.push_back(now);
    // At least three samples stay however old they are, so after a long pause between ticks a rate
    // can still be worked out.
    while (sampleTicks.size() > 3 && now - sampleTicks.front() >= SAMPLE_WINDOW_MS + 1)
    {
        sampleSum -= sentSamples.front();
        sentSamples.pop_front();
        friendSnapshots.pop_front();
        sampleTicks.pop_front();
    }
}

// Keeps the highest active slot count of the last 20 seconds, and of the last ten, without
// scanning the whole history each tick. Older entries are read only when an entry that just
// expired may have been the maximum.
void CUploadQueue::TrackActiveSlots(uint32_t now)
{
    const uint32_t reported =
        theApp.uploadBandwidthThrottler ? theApp.uploadBandwidthThrottler->TakeHighestFullyActivatedSlots() : 0;
    // Capped at one more than the open slots, so a high report can ask for just one further slot
    // at a time.
    activeSlots = std::min<uint32_t>(reported, uint32_t(uploadingList.size()) + 1);

    uint32_t largestDropped = 0;
    while (!activeSlotTicks.empty() && now - activeSlotTicks.front() > ACTIVE_HISTORY_MS)
    {
        largestDropped = std::max(largestDropped, activeSlotHistory.front());
        activeSlotHistory.pop_front();
        activeSlotTicks.pop_front();
    }
    activeSlotHistory.push_back(activeSlots);
    activeSlotTicks.push_back(now);

    if (activeSlotHistory.size() == 1)
    {
        maxActiveSlots = activeSlots;
        tenSecondMaxActiveSlots = activeSlots;
        return;
    }
    uint32_t running = activeSlots;
    uint32_t tenSecond = activeSlots;
    // Walks from newest to oldest. If the maximum was 5 and a 5 expired, leaving 3, 4 and 2, the
    // walk finds 4 as the new maximum. If only a 3 expired, the 5 is still in the history and the
    // walk stops at the ten-second edge.
    for (size_t i = activeSlotHistory.size(); i-- > 0;)
    {
        const bool young = now - activeSlotTicks[i] < TEN_SECONDS_MS;
        if (!(young || (largestDropped > running && largestDropped >= maxActiveSlots)))
            break;
        running = std::max(running, activeSlotHistory[i]);
        if (young)
            tenSecond = std::max(tenSecond, activeSlotHistory[i]);
    }
    if (largestDropped >= maxActiveSlots || running > maxActiveSlots)
        maxActiveSlots = running;
    tenSecondMaxActiveSlots = tenSecond;
}

void CUploadQueue::RecalculateRates()
{
    const uint32_t now = ::GetTickCount();
    if (now - lastRateCalculation <= 500)
        return;
    lastRateCalculation = now;
    // One sample, or samples from a single tick, span no time and would divide by zero; the old
    // rates stand.
    if (sampleTicks.size() < 2 || sampleTicks.back() == sampleTicks.front())
        return;
    const uint64_t span = sampleTicks.back() - sampleTicks.front();
    // The oldest sample was sent before the span began, so it is left out. Samples of 500, 3000
    // and 1000 bytes at ticks 1000, 2000 and 3000 give 4000 bytes over 2000 ms, or 2000 bytes per
    // second.
    uploadRate = uint32_t((sampleSum - sentSamples.front()) * 1000 / span);
    // The snapshots are running totals, so the last less the first is what the span sent.
    friendUploadRate = uint32_t((friendSnapshots.back() - friendSnapshots.front()) * 1000 / span);
}

// Returns the best scored peer that can start now, and drops stale peers on the way. A score of 0
// is never picked. The returned peer is still on the waiting list; StartUploadSession removes it.
CUpDownClient* CUploadQueue::PickBestWaitingClient()
{
    const uint32_t now = ::GetTickCount();
    CUpDownClient* best = nullptr;
    uint32_t bestScore = 0;
    CUpDownClient* bestLow = nullptr;
    uint32_t bestLowScore = 0;
    for (auto it = waitingList.begin(); it != waitingList.end();)
    {
        CUpDownClient* client = *it;
        // A peer also leaves when its file is no longer shared; while there is no share index,
        // that applies to the whole list.
        if (now - client->GetLastUpRequest() > MAX_ASK_AGE_MS || !SharedFile(client))
        {
            client->ClearWaitStartTime();
            // Removal invalidates this iterator but no other, so the successor is taken first.
            auto next = std::next(it);
            RemoveWaitingAt(it);
            it = next;
            continue;
        }
        const uint32_t score = client->GetScore(false);
        // A low ID peer without a connection cannot simply be dialled, so it competes separately
        // and is not returned.
        if (!IsLowID(client->GetUserIDHybrid()) || client->IsSocketConnected())
        {
            if (score > bestScore)
            {
                bestScore = score;
                best = client;
            }
        }
        else if (!client->IsReservedSlot() && score > bestLowScore)
        {
            bestLowScore = score;
            bestLow = client;
        }
        ++it;
    }
    // The best unconnected peer is marked to get a slot when it next asks, in AddClientToQueue.
    // With scores of 70 for it and 40 for the best reachable peer, the 70 is marked and the 40 is
    // still returned. Marked peers drop out of the comparison, so a later call can mark another.
    if (bestLow && bestLowScore > bestScore)
        bestLow->SetReservedSlot(true);
    return best;
}

bool CUploadQueue::StartUploadSession(const QString* reason, CUpDownClient* client)
{
    const bool picked = client == nullptr;
    if (picked)
    {
        client = PickBestWaitingClient();
        if (!client)
            return false;
    }
    // Removal resets the upload state to US_NONE, so it has to come before the state changes
    // below.
    RemoveFromWaitingList(client);
    // Runs after the removal, so that the peer starting now does not count as its own rival. Full
    // chunk mode does not compare scores and can skip the walk.
    if (!thePrefs.GetBool(EPref::FullChunkTransfers))
        RefreshBestWaitingScore();
    if (IsUploading(client))
        return false;
    if (thePrefs.VerboseAnd(EPref::LogUlDlEvents))
        WriteDebugLog("Adding client to upload list: %s Client: %s", reason ? *reason : QString(),
                      client->DbgGetClientInfo());
    // A peer passed in keeps its flag, which AddClientToQueue sets just before the call for a
    // small collection.
    if (picked)
        client->SetCollectionSlot(false);

    if (client->IsSocketConnected())
    {
        SendAccept(client);
        client->ChangeUploadState(US_TRANSFERRING);
    }
    else
    {
        client->ChangeUploadState(US_CONNECTING);
        // On failure the peer is on neither list, and lastSlotOpened stays as it was, so the next
        // attempt need not wait.
        if (!client->TryToConnect(true))
            return false;
    }
    client->BeginUploadSession();
    InsertIntoUploadList(client);

    lastSlotOpened = ::GetTickCount();
    if (CKnownFile* file = SharedFile(client))
        file->Statistic().AddAccepted();
    return true;
}

void CUploadQueue::InsertIntoUploadList(CUpDownClient* client)
{
    client->SetReservedSlot(false);
    // The throttler counts positions from 0, the peer's slot number from 1: the third peer goes in
    // at 2 and is numbered 3. The position is therefore read before the peer is appended.
    if (theApp.uploadBandwidthThrottler && client->GetUploadSocket())
        theApp.uploadBandwidthThrottler->InsertFileSocket(uint32_t(uploadingList.size()), client->GetUploadSocket());
    uploadingList.push_back(client);
    client->SetSlotNumber(uint32_t(uploadingList.size()));
    UploadListView().AddClient(*client);
}

// Takes the peer off the list, renumbers the rest in the same pass and clears its session state.
// Removing the second of three turns slot 3 into slot 2. The peer itself is not deleted here; that
// is left to the caller.
bool CUploadQueue::EndUploadSession(CUpDownClient* client, const QString* reason)
{
    bool found = false;
    uint32_t slot = 0;
    for (auto it = uploadingList.begin(); it != uploadingList.end();)
    {
        if (*it != client)
        {
            (*it)->SetSlotNumber(++slot);
            ++it;
            continue;
        }
        found = true;
        it = uploadingList.erase(it);
    }
    if (!found)
        return false;
    UploadListView().RemoveClient(*client);

    const uint32_t duration = ::GetTickCount() - client->GetUpStartTime();
    CKnownFile* file = SharedFile(client);
    if (thePrefs.VerboseAnd(EPref::LogUlDlEvents))
        WriteDebugLog("Removing client from upload list: %s Client: %s Transferred: %s SessionUp: %s "
                      "QueueSessionPayload: %s In buffer: %s Req blocks: %i File: %s",
                      reason ? *reason : QString(), client->DbgGetClientInfo(), FormatTimeSpan(duration / 1000),
                      FormatByteSize64(client->GetSessionUp()), FormatByteSize64(client->GetSessionPayloadUp()),
                      FormatByteSize64(client->GetPayloadInBuffer()), int(client->GetNumberOfRequestedBlocks()),
                      file ? file->GetFileName() : QString());
    client->SetReservedSlot(false);
    RemoveSlotSockets(*client);
    // A session that sent nothing counts as failed, and its time stays out of the average.
    if (client->GetSessionUp() == 0)
        ++failedSessions;
    else
    {
        ++successfulSessions;
        successfulSessionSeconds += duration / 1000;
    }
    if (file)
        file->UpdatePartAvailability();
    if (theApp.clientlist)
        theApp.clientlist->TrackClient(client);
    client->ChangeUploadState(US_NONE);
    client->ClearUploadBlockRequests();
    client->SetCollectionSlot(false);
    // The old count could now exceed the shorter list and open a slot without need: 5 active
    // against 4 left. Zero holds until the next tick measures again.
    activeSlots = 0;
    return true;
}

// Only decides; the caller ends the session. Nobody waiting, a friend slot or community membership
// keeps a session open whatever its length.
bool CUploadQueue::ShouldEndSession(CUpDownClient* client)
{
    if (waitingList.empty() || client->HasValidFriendSlot() || client->IsCommunityMember())
        return false;
    // The priority slot lasts as long as the peer asks for a small collection; switching to
    // another file ends it.
    if (client->HasCollectionSlot())
    {
        const CKnownFile* file = SharedFile(client);
        if (IsSmallCollection(file))
            return false;
        if (file && thePrefs.VerboseAnd(EPref::LogUlDlEvents))
            WriteDebugLogWarning("%s: Upload session ended - client with Collection Slot tried to request blocks "
                                 "from another file",
                                 client->GetUserName() ? *client->GetUserName() : QString());
        return true;
    }
    const QString name = client->GetUserName() ? *client->GetUserName() : QString();
    if (thePrefs.GetBool(EPref::FullChunkTransfers))
    {
        // The amount must be exceeded: 9748480 bytes exactly still go on.
        if (client->GetSessionPayloadUp() <= FULL_CHUNK_SESSION_BYTES)
            return false;
        if (thePrefs.VerboseAnd(EPref::LogUlDlEvents))
            WriteDebugLog("%s: Upload session ended due to max transferred amount. %s", name,
                          FormatByteSize64(FULL_CHUNK_SESSION_BYTES));
        return true;
    }
    const uint32_t now = ::GetTickCount();
    if (now - client->GetUpStartTime() > MAX_SESSION_MS)
    {
        if (thePrefs.VerboseAnd(EPref::LogUlDlEvents))
            WriteDebugLog("%s: Upload session ended due to max time %s.", name, FormatTimeSpan(MAX_SESSION_MS / 1000));
        return true;
    }
    // The best waiting score dates from the last refresh, so peers that joined since are not in
    // it. The guard spaces out endings by score: one at tick 10000 blocks the next until 16000.
    // The signed difference keeps this right across a tick wrap.
    if (client->GetScore(true, true) >= bestWaitingScore || int32_t(scoreEndGuard - now) > 0)
        return false;
    if (thePrefs.VerboseAnd(EPref::LogUlDlEvents))
        WriteDebugLog("%s: Upload session ended due to score.", name);
    scoreEndGuard = now + SCORE_END_GUARD_MS;
    return true;
}

// Answers a request for a slot: the peer is refused, started at once or put at the end of the
// waiting list. The order of the tests matters, as duplicates must be settled before the limits
// are counted.
void CUploadQueue::AddClientToQueue(CUpDownClient* client, bool ignoreTimeLimit)
{
    if (!client->IsCommunityMember())
    {
        client->SendQueueRank();
        return;
    }
    if (theApp.IsConnected() && theApp.IsFirewalled() && client->GetKadPort() == 0 &&
        client->GetDownloadState() == DS_NONE && !client->IsFriend() && theApp.serverconnect &&
        theApp.serverconnect->IsConnected() &&
        !theApp.serverconnect->IsCurrentServer(client->GetServerIP(), client->GetServerPort()) &&
        waitingList.size() > MAX_WAITING_FROM_FIREWALLED)
        return;

    client->AddAskedCount();
    // Renews the hour that PickBestWaitingClient allows, so a waiting peer keeps its place by
    // asking again.
    client->SetLastUpRequest();
    if (!ignoreTimeLimit)
        client->CountFileRequest(client->GetUploadFileID());
    if (client->IsBanned())
        return;

    uint32_t sameIP = 0;
    for (auto it = waitingList.begin(); it != waitingList.end();)
    {
        CUpDownClient* waiting = *it;
        if (waiting == client)
        {
            // Honours the mark set by PickBestWaitingClient. Without room for it the peer keeps
            // its place and its mark.
            if (client->IsReservedSlot() && HasSlotForReservedClient(true))
            {
                if (thePrefs.VerboseAnd(EPref::LogUlDlEvents))
                    WriteDebugLog("Adding ****lowid when reconnecting. Client: %s", client->DbgGetClientInfo());
                client->SetReservedSlot(false);
                RemoveWaitingAt(it);
                if (CKnownFile* file = SharedFile(client))
                    file->Statistic().AddRequest();
                const QString reason = QStringLiteral("Adding ****lowid when reconnecting.");
                StartUploadSession(&reason, client);
            }
            else
                client->SendQueueRank();
            return;
        }
        if (client->IsSamePeer(*waiting, false))
        {
            if (theApp.clientlist)
                theApp.clientlist->TrackClient(client);
            const bool waitingVerified =
                waiting->Credits() && waiting->Credits()->GetIdentStateForIP(waiting->GetIP()) == IDENT_IDENTIFIED;
            const bool newVerified =
                client->Credits() && client->Credits()->GetIdentStateForIP(client->GetIP()) == IDENT_IDENTIFIED;
            const QString text = LoadResourceString(STRING_SAME_HASH_OR_IP);
            // Of two entries for the same peer, a verified one already waiting wins. Otherwise the
            // waiting one is removed, and the new one goes on only if it is verified itself; with
            // neither verified, both lose out.
            if (waitingVerified)
            {
                if (thePrefs.GetBool(EPref::Verbose))
                    WriteDebugLog(FormatPrintf(text, client->GetUserName() ? *client->GetUserName() : QString(),
                                               waiting->GetUserName() ? *waiting->GetUserName() : QString(),
                                               client->GetUserName() ? *client->GetUserName() : QString()));
                return;
            }
            if (thePrefs.GetBool(EPref::Verbose))
                WriteDebugLog(FormatPrintf(text, client->GetUserName() ? *client->GetUserName() : QString(),
                                           waiting->GetUserName() ? *waiting->GetUserName() : QString(),
                                           newVerified ? (waiting->GetUserName() ? *waiting->GetUserName() : QString())
                                                       : QStringLiteral("Both")));
            auto next = std::next(it);
            // Must come before DropUnconnected, which may delete the peer while the list still
            // points at it.
            RemoveWaitingAt(it);
            it = next;
            if (!newVerified)
            {
                DropUnconnected(waiting, QStringLiteral("AddClientToQueue - same userhash 2"));
                return;
            }
            DropUnconnected(waiting, QStringLiteral("AddClientToQueue - same userhash 1"));
            continue;
        }
        if (waiting->GetIP() == client->GetIP())
            ++sameIP;
        ++it;
    }
    // Three others waiting from the same address refuse this one; the next test does the same for
    // three or more tracked by the client list.
    if (sameIP >= MAX_WAITING_PER_IP)
        return;
    if (theApp.clientlist && theApp.clientlist->GetTrackedClientCount(client->GetIP()) > 2)
        return;

    CKnownFile* file = SharedFile(client);
    if (file)
    {
        file->Statistic().AddRequest();
        // A small collection goes ahead of the queue and its size limits, but only over an
        // existing connection.
        if (IsSmallCollection(file) && client->GetUploadState() != US_TRANSFERRING && client->IsSocketConnected())
        {
            client->SetCollectionSlot(true);
            RemoveFromWaitingList(client);
            const QString reason = QStringLiteral("Collection Priority Slot");
            StartUploadSession(&reason, client);
            return;
        }
    }
    client->SetCollectionSlot(false);

    const uint32_t soft = uint32_t(std::max<int64_t>(thePrefs.GetInt(EPref::QueueSize), 0));
    // The margin is a quarter of the queue size, at least 200: a size of 5000 gives 6250, a size
    // of 400 gives 600. Between the two bounds only friend slots and peers of at least average
    // weight get in.
    const uint32_t hard = soft + std::max<uint32_t>(200, soft / 4);
    if (waitingList.size() >= hard)
        return;
    if (waitingList.size() >= soft && !client->GetFriendSlot() &&
        client->GetCombinedWeight() < GetAverageWaitingWeight())
        return;

    // A peer that already transfers is told so again; listing it would put it on both lists.
    if (client->GetUploadState() == US_TRANSFERRING)
    {
        SendAccept(client);
        return;
    }
    if (waitingList.empty() && CanAddUploadSlot(true))
    {
        const QString reason = QStringLiteral("Direct add with empty queue.");
        StartUploadSession(&reason, client);
        return;
    }
    // A new wait starts from now and from the first request, whether or not a window lists the queue.
    client->ResetWaitStartTime();
    client->SetAskedCount(1);
    // Listed before the count is shown, so that the count includes it, and before the rank is
    // sent, since GetQueueRank gives 0 for an unlisted peer.
    waitingList.push_back(client);
    QueueListView().AddClient(*client);
    UploadListView().ShowQueueCount(GetWaitingUserCount());
    client->ChangeUploadState(US_ONQUEUE);
    client->SendQueueRank();
}

bool CUploadQueue::RemoveFromWaitingList(CUpDownClient* client)
{
    const auto it = std::find(waitingList.begin(), waitingList.end(), client);
    if (it == waitingList.end())
        return false;
    RemoveWaitingAt(it);
    return true;
}

void CUploadQueue::RemoveWaitingAt(ClientList::iterator position)
{
    // The pointer is copied first because erasing ends the iterator's life.
    CUpDownClient* client = *position;
    waitingList.erase(position);
    QueueListView().RemoveClient(*client);
    UploadListView().ShowQueueCount(GetWaitingUserCount());
    client->SetReservedSlot(false);
    client->ChangeUploadState(US_NONE);
}

bool CUploadQueue::IsOnUploadQueue(const CUpDownClient* client) const
{
    return std::find(waitingList.begin(), waitingList.end(), client) != waitingList.end();
}

bool CUploadQueue::IsUploading(const CUpDownClient* client) const
{
    return std::find(uploadingList.begin(), uploadingList.end(), client) != uploadingList.end();
}

// One more than the number of waiting peers with a higher score, so equal scores share a rank: 90,
// 70, 70 and 50 rank 1, 2, 2 and 4. 0 means not waiting.
uint32_t CUploadQueue::GetQueueRank(const CUpDownClient* client) const
{
    if (!IsOnUploadQueue(client))
        return 0;
    const uint32_t score = client->GetScore(false);
    uint32_t rank = 1;
    for (const CUpDownClient* waiting : waitingList)
        if (waiting->GetScore(false) > score)
            ++rank;
    return rank;
}

// A port match returns at once and leaves several false, even when other waiting peers share the
// address.
CUpDownClient* CUploadQueue::FindWaitingClientByIPAndUDPPort(uint32_t ip, uint16_t port, bool* several) const
{
    if (several)
        *several = false;
    CUpDownClient* only = nullptr;
    uint32_t sameIP = 0;
    for (CUpDownClient* client : waitingList)
    {
        if (client->GetIP() != ip)
            continue;
        if (client->GetUDPPort() == port)
            return client;
        only = client;
        ++sameIP;
    }
    if (sameIP > 1)
    {
        if (several)
            *several = true;
        return nullptr;
    }
    return only;
}

// Searches from the front for each step, so a full walk is quadratic. If the last peer has left
// the list meanwhile, the walk ends early with null.
CUpDownClient* CUploadQueue::GetNextWaitingClient(const CUpDownClient* last) const
{
    if (!last)
        return waitingList.empty() ? nullptr : waitingList.front();
    auto it = std::find(waitingList.begin(), waitingList.end(), last);
    if (it == waitingList.end() || ++it == waitingList.end())
        return nullptr;
    return *it;
}

uint32_t CUploadQueue::GetAverageUploadSeconds() const
{
    // Sessions of 90 and 151 seconds average 120, rounded down; without a successful session the
    // result is 0.
    return successfulSessions ? successfulSessionSeconds / successfulSessions : 0;
}

void CUploadQueue::RefreshBestWaitingScore()
{
    // Starts from 0, so with an empty list no session can score below it.
    bestWaitingScore = 0;
    for (const CUpDownClient* client : waitingList)
        bestWaitingScore = std::max(bestWaitingScore, client->GetScore(true));
}

float CUploadQueue::GetAverageWaitingWeight()
{
    const uint32_t now = ::GetTickCount();
    // Reuses an average up to five seconds old, because it is asked for on incoming requests and
    // needs a walk over the whole list.
    if (weightCacheValid && now - weightCacheTick < WEIGHT_CACHE_MS)
        return averageWaitingWeight;
    weightCacheValid = true;
    weightCacheTick = now;
    float sum = 0;
    for (const CUpDownClient* client : waitingList)
        sum += client->GetCombinedWeight();
    averageWaitingWeight = waitingList.empty() ? 0.0f : sum / float(waitingList.size());
    return averageWaitingWeight;
}

void CUploadQueue::DropNonCommunityClients()
{
    // Works on copies, as both removals change the lists being walked.
    const ClientList slots = uploadingList;
    for (CUpDownClient* client : slots)
        if (!client->IsCommunityMember())
            EndUploadSession(client, nullptr);
    const ClientList waiting = waitingList;
    for (CUpDownClient* client : waiting)
        if (!client->IsCommunityMember())
            RemoveFromWaitingList(client);
}

void CUploadQueue::RemoveSlotSockets(CUpDownClient& client)
{
    UploadBandwidthThrottler* throttler = theApp.uploadBandwidthThrottler.get();
    if (!throttler)
        return;
    if (client.GetSocket())
        throttler->RemoveFileSocket(client.GetSocket());
    if (client.GetCacheUpSocket())
        throttler->RemoveFileSocket(client.GetCacheUpSocket());
}

// Rebuilds the uploading list in its present order so that throttler positions and slot numbers
// match again. All sockets are taken out before the first goes back, and the throttler is paused
// meanwhile so it does not run on a half-built order.
void CUploadQueue::ReorderUploadSlots()
{
    lastReorder = ::GetTickCount();
    UploadBandwidthThrottler* throttler = theApp.uploadBandwidthThrottler.get();
    if (throttler)
        throttler->Pause(true);
    ClientList slots = std::move(uploadingList);
    uploadingList.clear();
    for (CUpDownClient* client : slots)
        RemoveSlotSockets(*client);
    for (CUpDownClient* client : slots)
        InsertIntoUploadList(client);
    if (throttler)
        throttler->Pause(false);
}

// Forgets the pointers only: peers are not deleted, their states stay and the views are not told.
void CUploadQueue::ClearLists()
{
    waitingList.clear();
    uploadingList.clear();
}
