/*
 * Keeps the peer objects in one owning list and, beside it, plain pointers to some of them in
 * kadList, connectingClients and buddy, which must be dropped before a client is freed.
 * RemoveClient does that, so deleting a client changes these containers, and loops that may delete
 * walk a copy or a list collected beforehand. Process runs the periodic steps in a fixed order;
 * its Kademlia step moves queued clients on by their state and settles the buddy status that the
 * buddy step reads. Bans, tracked addresses and recent addresses are stored by IP and outlive the
 * clients.
 */
#include "peers/list/ClientList.h"

#include "files/queue/DownloadQueue.h"

#include "core/registry/ServiceRegistry.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/text/Localisation.h"
#include "core/settings/PreferenceStore.h"
#include "files/partfile/DownloadServices.h"
#include "core/io/Opcodes.h"
#include "core/io/Packet.h"
#include "core/stats/Statistics.h"
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/net/KademliaUDPListener.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/routing/Contact.h"
#include "kademlia/search/Search.h"
#include "kademlia/search/SearchManager.h"
#include "peers/client/UpDownClient.h"
#include "peers/speed/LastCommonRouteFinder.h"
#include "peers/upload/UploadQueue.h"
#include "peers/credits/ClientCredits.h"
#include "peers/sockets/ClientReqSocket.h"
#include "platform/Clock.h"
#include "peers/list/ClientListViews.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace
{
// Starting sizes only: rehash sets a minimum, and the maps still grow beyond it.
constexpr size_t BANNED_BUCKETS = 331;
constexpr size_t TRACKED_BUCKETS = 2011;
constexpr uint32_t STRING_MATCHING_CONNECTED_CLIENT = 1050;
constexpr uint32_t STRING_CONNECTED = 214;
constexpr uint32_t STRING_CONNECTING = 220;
constexpr uint32_t STRING_BUDDY = 1309;
constexpr uint32_t STRING_NONE = 1310;

// True for a client with no upload, download, chat or Kademlia role and no socket, which
// CleanUpClients then deletes. US_BANNED counts as idle only when the address is no longer banned,
// so a banned peer's object stays listed while its ban runs.
bool StillRoleless(const CUpDownClient& client, const CClientList& list)
{
    const bool uploadIdle = client.GetUploadState() == US_NONE ||
                            (client.GetUploadState() == US_BANNED && !list.IsBannedIP(client.GetIP()));
    return uploadIdle && client.GetDownloadState() == DS_NONE && client.GetChatState() == 0 &&
           client.GetKadState() == KS_NONE && client.GetSocket() == nullptr;
}
} // namespace

CClientList::CClientList()
{
    bannedList.rehash(BANNED_BUCKETS);
    trackedClientsList.rehash(TRACKED_BUCKETS);
    // Starting from the present puts the first pass of each clean-up one full interval away,
    // instead of letting the system's uptime decide.
    const uint32_t now = GetTickCount();
    lastBannCleanUp = now;
    lastTrackedCleanUp = now;
    lastClientCleanUp = now;
    globalDeadSourceList.Init(true);
}

CClientList::~CClientList()
{
    DeleteAll();
}

void CClientList::AddClient(CUpDownClient* client, bool skipDupTest)
{
    // The test walks the whole list, so skipDupTest spares a caller that knows the client is new.
    // That caller must be right: a client listed twice would be deleted twice by DeleteAll.
    if (!skipDupTest && ContainsClient(client))
        return;
    clients.push_back(client);
    KnownClientsView().AddClient(*client);
}

void CClientList::RemoveClient(CUpDownClient* client)
{
    // A download must not keep a source that is gone.
    if (CDownloadQueue* queue = DownloadServices().downloadQueue; queue && ContainsClient(client))
        queue->RemoveSource(client);
    // The upload queue holds no pointer to a client that is gone.
    if (theApp.uploadqueue)
    {
        theApp.uploadqueue->EndUploadSession(client, nullptr);
        theApp.uploadqueue->RemoveFromWaitingList(client);
    }
    // The view is told before the removal, while ContainsClient can still answer, and only about a
    // listed client, so that its additions and removals stay paired.
    if (ContainsClient(client))
        KnownClientsView().RemoveClient(*client);
    clients.remove(client);
    // This also gives up the buddy when the client holds that role, so the buddy pointer does not
    // outlive the object.
    RemoveFromKadList(client);
    RemoveConnectingClient(client);
}

// The argument is only compared, not followed, so it may point to a client that has been deleted
// since. Each listed client is cast to the interface first, because that base may sit at another
// address than the whole object.
bool CClientList::IsValidClient(const IUploadClient* client) const
{
    return std::any_of(clients.begin(), clients.end(),
                       [client](const CUpDownClient* listed)
                       { return static_cast<const IUploadClient*>(listed) == client; });
}

bool CClientList::ContainsClient(const CUpDownClient* client) const
{
    return std::find(clients.begin(), clients.end(), client) != clients.end();
}

void CClientList::DeleteAll()
{
    // The list may already be out of the application's reach (it is being destroyed), so the destructors cannot
    // be relied on to take their clients off it.
    const std::list<CUpDownClient*> all = std::move(clients);
    // A moved-from list has no guaranteed content, so it is emptied explicitly. From here on
    // RemoveClient finds no listed client and skips its own source removal, which is why the loop
    // below does it.
    clients.clear();
    CDownloadQueue* queue = DownloadServices().downloadQueue;
    for (CUpDownClient* client : all)
    {
        // No download may keep a source that is gone.
        if (queue)
            queue->RemoveSource(client, false);
        delete client;
    }
    // Entries still left here would point to freed clients, so they are dropped without looking at
    // them.
    kadList.clear();
    connectingClients.clear();
    buddy = nullptr;
    buddyStatus = BUDDY_DISCONNECTED;
}

// One pass looks for two grades of match. A match with the flag set to true ends the search at
// once; the first match with false is only remembered, and counts if the rest of the list has none
// of the better grade.
bool CClientList::MergeWithKnownClient(CUpDownClient*& client, CClientReqSocket* sender)
{
    CUpDownClient* byHash = nullptr;
    CUpDownClient* found = nullptr;
    for (CUpDownClient* known : clients)
    {
        if (!byHash && known->IsSamePeer(*client, false))
            byHash = known;
        if (known->IsSamePeer(*client, true))
        {
            found = known;
            break;
        }
    }
    if (!found)
        found = byHash;
    if (!found)
        return false;
    // The client is listed already and is its own match, so there is nothing to replace and it
    // must not be deleted.
    if (found == client)
        return true;

    // Without a sender there is no connection to hand over, and only the objects are merged.
    if (sender)
    {
        if (CClientReqSocket* old = found->GetSocket())
        {
            // A live connection from another address or port means two peers showing the same
            // identity, and both objects stay. With address and port equal, or the old socket no
            // longer connected, it is the same peer coming back and the old socket gives way.
            if (old->IsConnected() &&
                (found->GetIP() != client->GetIP() || found->GetUserPort() != client->GetUserPort()))
            {
                const QString name = client->GetUserName() ? *client->GetUserName() : QString();
                const bool verbose = thePrefs.GetBool(EPref::Verbose);
                // The hash is proven for the connected one, so the newcomer claims a hash that is not its own.
                if (found->Credits() && found->Credits()->GetIdentStateForIP(found->GetIP()) == IDENT_IDENTIFIED)
                {
                    if (verbose)
                        WriteDebugLog("Clients: %s (%s), Banreason: Userhash invalid", name,
                                      IPToString(client->GetIP()));
                    client->Ban();
                }
                else if (verbose)
                    WriteDebugLog(FormatPrintf(LoadResourceString(STRING_MATCHING_CONNECTED_CLIENT),
                                               found->GetUserName() ? *found->GetUserName() : QString(),
                                               IPToString(found->GetIP()), name, IPToString(client->GetIP())));
                return false;
            }
            // Unlinked first, so that the closing of the old socket no longer concerns the client
            // that is about to receive the new one.
            old->SetClient(nullptr);
            old->SafeDelete();
        }
        // The sender is linked to the surviving client before the newcomer is deleted, so it is
        // not left with a pointer to a freed object.
        sender->SetClient(found);
    }
    delete client;
    // The reference changes the caller's own pointer; any other copy of the old pointer is invalid
    // from here on.
    client = found;
    return true;
}

// This and the next three searches walk the list in order, and the first match wins when several
// clients share an address, as peers behind one router do.
CUpDownClient* CClientList::FindClientByIP(uint32_t ip) const
{
    for (CUpDownClient* client : clients)
        if (client->GetIP() == ip)
            return client;
    return nullptr;
}

CUpDownClient* CClientList::FindClientByIPAndTCPPort(uint32_t ip, uint16_t port) const
{
    for (CUpDownClient* client : clients)
        if (client->GetIP() == ip && client->GetUserPort() == port)
            return client;
    return nullptr;
}

CUpDownClient* CClientList::FindClientByIPAndUDPPort(uint32_t ip, uint16_t port) const
{
    for (CUpDownClient* client : clients)
        if (client->GetIP() == ip && client->GetUDPPort() == port)
            return client;
    return nullptr;
}

CUpDownClient* CClientList::FindClientByIPAndKadPort(uint32_t ip, uint16_t port) const
{
    for (CUpDownClient* client : clients)
        if (client->GetIP() == ip && client->GetKadPort() == port)
            return client;
    return nullptr;
}

CUpDownClient* CClientList::FindClientByUserHash(const uint8_t* hash, uint32_t ip, uint16_t port) const
{
    for (CUpDownClient* client : clients)
    {
        if (std::memcmp(client->GetUserHash(), hash, 16) != 0)
            continue;
        // A hash match at another address or port does not end the search, since two listed
        // clients can carry the same hash: MergeWithKnownClient leaves such a pair side by side.
        if ((ip == 0 || client->GetIP() == ip) && (port == 0 || client->GetUserPort() == port))
            return client;
    }
    return nullptr;
}

void CClientList::AddBannedIP(uint32_t ip)
{
    // An existing entry gets the new time, so banning an address again restarts its two hours.
    bannedList[ip] = GetTickCount();
}

bool CClientList::IsBannedIP(uint32_t ip) const
{
    const auto found = bannedList.find(ip);
    // An expired entry can stay in the map until CleanUpBans next runs, so the age is tested here
    // as well. A ban set at tick 1000 still holds at 7200999 and is over at 7201000.
    return found != bannedList.end() && GetTickCount() - found->second < BAN_TIME_MS;
}

void CClientList::RemoveBannedIP(uint32_t ip)
{
    bannedList.erase(ip);
}

// Keeps one record for an address with one entry for each port. A known port only has its credits
// replaced, and every call renews the time of the whole record, so old ports last as long as the
// address stays active.
void CClientList::TrackClient(const CUpDownClient* client)
{
    auto& record = trackedClientsList[client->GetIP()];
    if (!record)
        record = std::make_unique<CDeletedClient>();
    record->inserted = GetTickCount();
    for (auto& entry : record->ports)
    {
        if (entry.port == client->GetUserPort())
        {
            entry.credits = client->Credits();
            return;
        }
    }
    record->ports.push_back({client->GetUserPort(), client->Credits()});
}

void CClientList::TrackBadRequest(const CUpDownClient* client, int32_t delta)
{
    // An address of 0 is not known yet; counting under it would pool the faults of unrelated
    // clients.
    if (client->GetIP() == 0)
        return;
    auto& record = trackedClientsList[client->GetIP()];
    // Only a new record receives the port. On an existing one the count goes to the address as a
    // whole, and a port not seen before is not added.
    if (!record)
    {
        record = std::make_unique<CDeletedClient>();
        record->ports.push_back({client->GetUserPort(), client->Credits()});
    }
    record->inserted = GetTickCount();
    // The delta is signed, so a negative one lowers the count.
    record->badRequests += delta;
}

int32_t CClientList::GetBadRequests(const CUpDownClient* client) const
{
    if (client->GetIP() == 0)
        return 0;
    const auto found = trackedClientsList.find(client->GetIP());
    return found == trackedClientsList.end() ? 0 : found->second->badRequests;
}

size_t CClientList::GetTrackedClientCount(uint32_t ip) const
{
    const auto found = trackedClientsList.find(ip);
    return found == trackedClientsList.end() ? 0 : found->second->ports.size();
}

// With no record of the address or the port there is nothing to contradict the caller, and the
// answer is true. The credits pointers are compared but not followed.
bool CClientList::IsSameHashOnPort(uint32_t ip, uint16_t port, const CClientCredits* credits) const
{
    const auto found = trackedClientsList.find(ip);
    if (found == trackedClientsList.end())
        return true;
    for (const auto& entry : found->second->ports)
        if (entry.port == port)
            return entry.credits == credits;
    return true;
}

void CClientList::AddConnectingClient(CUpDownClient* client)
{
    // A client already waiting keeps its first start time, so repeated calls do not postpone its
    // timeout.
    if (!IsConnecting(client))
        connectingClients.push_back({client, GetTickCount()});
}

void CClientList::RemoveConnectingClient(const CUpDownClient* client)
{
    std::erase_if(connectingClients, [client](const CONNECTINGCLIENT& entry) { return entry.client == client; });
}

bool CClientList::IsConnecting(const CUpDownClient* client) const
{
    return std::any_of(connectingClients.begin(), connectingClients.end(),
                       [client](const CONNECTINGCLIENT& entry) { return entry.client == client; });
}

void CClientList::AddRecentIP(std::vector<IPANDTICS>& list, uint32_t ip)
{
    const uint32_t now = GetTickCount();
    // Repeated addresses get an entry each, which AcknowledgeKadFirewallCheck needs to count
    // requests. Old entries are pruned only when something is added, so every reader has to test
    // the age itself.
    list.push_back({ip, now});
    std::erase_if(list, [now](const IPANDTICS& entry) { return now - entry.inserted >= KAD_IP_KEEP_MS; });
}

bool CClientList::IsRecentIP(const std::vector<IPANDTICS>& list, uint32_t ip)
{
    const uint32_t now = GetTickCount();
    return std::any_of(list.begin(), list.end(),
                       [ip, now](const IPANDTICS& entry)
                       { return entry.ip == ip && now - entry.inserted < KAD_IP_KEEP_MS; });
}

void CClientList::AddKadFirewallCheckIP(uint32_t ip)
{
    AddRecentIP(firewallCheckRequests, ip);
}

bool CClientList::IsKadFirewallCheckIP(uint32_t ip) const
{
    return IsRecentIP(firewallCheckRequests, ip);
}

bool CClientList::AcknowledgeKadFirewallCheck(uint32_t ip)
{
    const uint32_t now = GetTickCount();
    // One success uses up one open entry: after two requests to an address within three minutes,
    // two reports are accepted and a third is refused.
    for (IPANDTICS& entry : firewallCheckRequests)
        if (entry.ip == ip && now - entry.inserted < KAD_IP_KEEP_MS && !entry.acknowledged)
        {
            entry.acknowledged = true;
            return true;
        }
    return false;
}

bool CClientList::IsOwnAddress(const Kademlia::CContact& contact) const
{
    // The contact holds its address in host order, while the public address and the clients have
    // the first byte lowest. On a little-endian machine 0x0A0B0C0D turns into 0x0D0C0B0A; without
    // the swap the two would not match.
    return qToBigEndian(contact.GetIPAddress()) == theApp.GetPublicIP() &&
           contact.GetTCPPort() == uint16_t(thePrefs.GetInt(EPref::Port));
}

CUpDownClient* CClientList::AddKadClient(const Kademlia::CContact& contact, uint8_t kadState)
{
    // The constructor gets the address in the contact's own order; SetIP then stores the swapped
    // form that the Find methods compare with.
    auto* client = new CUpDownClient(nullptr, contact.GetTCPPort(), contact.GetIPAddress(), 0, 0, false);
    client->SetIP(qToBigEndian(contact.GetIPAddress()));
    client->SetKadPort(contact.GetUDPPort());
    client->SetKadState(static_cast<EKadState>(kadState));
    AddToKadList(client);
    AddClient(client);
    return client;
}

bool CClientList::AddKadFirewallRequest(const Kademlia::CContact& contact, uint8_t connectOptions)
{
    if (IsOwnAddress(contact))
        return false;
    const uint32_t ip = qToBigEndian(contact.GetIPAddress());
    CUpDownClient* client = FindClientByIPAndTCPPort(ip, contact.GetTCPPort());
    // A client busy with another Kademlia task is refused, so that its state is not overwritten
    // halfway; one without a task is reused.
    if (client && client->GetKadState() != KS_NONE)
        return false;
    if (!client)
        client = AddKadClient(contact, KS_FWCHECKQUEUED);
    // From here on the steps matter for a reused client. For one fresh from AddKadClient they
    // repeat the same values, and the two list calls find it present and do nothing.
    client->SetKadPort(contact.GetUDPPort());
    client->SetKadState(KS_FWCHECKQUEUED);
    // Without an ID there is no user hash to set, and a reused client keeps the hash and connect
    // options it had.
    if (contact.GetClientID() != 0u)
    {
        uint8_t hash[16];
        contact.GetClientID().ToByteArray(hash);
        client->SetUserHash(hash);
        client->SetConnectOptions(connectOptions, false);
    }
    AddToKadList(client);
    AddClient(client);
    return true;
}

void CClientList::RequestBuddy(const Kademlia::CContact& contact, uint8_t connectOptions)
{
    const uint32_t ip = qToBigEndian(contact.GetIPAddress());
    // An address used for a firewall check within the last three minutes cannot become a buddy;
    // IncomingBuddy applies the same rule to the opposite direction.
    if (IsOwnAddress(contact) || IsKadFirewallCheckIP(ip))
        return;
    CUpDownClient* client = FindClientByIPAndTCPPort(ip, contact.GetTCPPort());
    if (client && client->GetKadState() != KS_NONE)
        return;
    if (!client)
        client = AddKadClient(contact, KS_BUDDYQUEUED);
    client->SetKadPort(contact.GetUDPPort());
    client->SetKadState(KS_BUDDYQUEUED);
    uint8_t hash[16];
    contact.GetClientID().ToByteArray(hash);
    client->SetUserHash(hash);
    client->SetConnectOptions(connectOptions, false);
    AddToKadList(client);
    AddClient(client);
}

bool CClientList::IncomingBuddy(const Kademlia::CContact& contact, const Kademlia::CKadUInt128& buddyID)
{
    const uint32_t ip = qToBigEndian(contact.GetIPAddress());
    // Stricter than the requests above: a known client at this address and port leads to a refusal
    // even when it has no Kademlia task.
    if (FindClientByIPAndTCPPort(ip, contact.GetTCPPort()) || IsKadFirewallCheckIP(ip) || IsOwnAddress(contact))
        return false;
    CUpDownClient* client = AddKadClient(contact, KS_BUDDYINCOMING);
    uint8_t hash[16];
    contact.GetClientID().ToByteArray(hash);
    client->SetUserHash(hash);
    buddyID.ToByteArray(hash);
    client->SetBuddyID(hash);
    return true;
}

bool CClientList::RequestUDPFirewallCheck(const Kademlia::CContact& contact)
{
    const uint32_t ip = qToBigEndian(contact.GetIPAddress());
    // Any listed client at the address rules the contact out, whatever its port, so a new object
    // can be made without looking for one to reuse.
    if (FindClientByIP(ip))
        return false;
    AddKadClient(contact, KS_QUEUEDFWCHECKUDP);
    WriteDebugLog("Selected client for UDP Firewallcheck: %s", IPToString8(ip));
    return true;
}

void CClientList::AddDirectCallbackIP(uint32_t ip)
{
    AddRecentIP(directCallbackRequests, ip);
}

bool CClientList::AllowDirectCallback(uint32_t ip) const
{
    return !IsRecentIP(directCallbackRequests, ip);
}

void CClientList::AddToKadList(CUpDownClient* client)
{
    if (!IsInKadList(client))
        kadList.push_back(client);
}

void CClientList::RemoveFromKadList(CUpDownClient* client)
{
    const auto found = std::find(kadList.begin(), kadList.end(), client);
    if (found == kadList.end())
        return;
    // Only clients on this list are made buddy, so giving the role up here is enough. SetBuddy
    // does not touch kadList, and the iterator found above stays valid for the erase.
    if (client == buddy)
        SetBuddy(nullptr, BUDDY_DISCONNECTED);
    kadList.erase(found);
}

bool CClientList::IsInKadList(const CUpDownClient* client) const
{
    return std::find(kadList.begin(), kadList.end(), client) != kadList.end();
}

uint32_t CClientList::GetBuddyIP() const
{
    return buddy ? buddy->GetIP() : 0;
}

// The Kademlia step comes before the buddy step, which starts a search only if the former left the
// status disconnected. A client that the buddy step sets to KS_NONE leaves the Kademlia list on
// the next call.
void CClientList::Process()
{
    CleanUpBans();
    CleanUpTrackedClients();
    ProcessKadClients();
    ProcessBuddy();
    CleanUpClients();
    TimeOutConnectionAttempts();
}

void CClientList::CleanUpBans()
{
    const uint32_t now = GetTickCount();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to
    // 0x00000100 it gives 0x200, or 512 ms.
    if (now - lastBannCleanUp < BAN_CLEANUP_MS)
        return;
    lastBannCleanUp = now;
    std::erase_if(bannedList, [now](const auto& entry) { return now - entry.second >= BAN_TIME_MS; });
}

void CClientList::CleanUpTrackedClients()
{
    const uint32_t now = GetTickCount();
    if (now - lastTrackedCleanUp < TRACKED_CLEANUP_MS)
        return;
    lastTrackedCleanUp = now;
    if (thePrefs.GetBool(EPref::Verbose))
        WriteDebugLog("Cleaning up TrackedClientList, %i clients on List...", int(trackedClientsList.size()));
    // The age counts from the last TrackClient or TrackBadRequest. Erasing a record also forgets
    // the bad requests of the address and the credits seen on its ports.
    std::erase_if(trackedClientsList,
                  [now](const auto& entry) { return now - entry.second->inserted >= TRACKED_TIME_MS; });
    if (thePrefs.GetBool(EPref::Verbose))
        WriteDebugLog("...done, %i clients left on list", int(trackedClientsList.size()));
}

void CClientList::ProcessKadClients()
{
    Kademlia::CKadEngine& kad = theApp.kademlia->GetEngine();
    // The two flags record whether some client in this pass holds the buddy role or is on its way
    // to it; if neither is set, the status below has nothing behind it.
    bool buddyConnected = false;
    bool buddyInProgress = false;
    // A connection attempt may delete its client, which takes it off the list; walk a copy.
    const std::vector<CUpDownClient*> snapshot = kadList;
    for (CUpDownClient* client : snapshot)
    {
        // An earlier attempt in this pass may have deleted the client, so the pointer is looked up
        // before it is used.
        if (!IsInKadList(client))
            continue;
        // With Kademlia stopped, each client takes the KS_NONE case below and leaves the list in
        // this same pass.
        if (!kad.IsRunning())
            client->SetKadState(KS_NONE);
        switch (client->GetKadState())
        {
        case KS_FWCHECKQUEUED:
        case KS_QUEUEDFWCHECKUDP:
            client->TryToConnect(true);
            break;
        case KS_FWCHECKCONNECTED:
            ConfirmFirewallCheck(client);
            break;
        case KS_BUDDYQUEUED:
            // One candidate is tried at a time: the status set here makes other queued clients
            // wait, and a connected buddy ends their request.
            if (buddyStatus == BUDDY_DISCONNECTED)
            {
                // Only the status changes. The candidate becomes the buddy later, when its own
                // state is KS_BUDDYCONNECTED.
                SetBuddy(buddy, BUDDY_CONNECTING);
                client->SetKadState(KS_BUDDYCONNECTING);
                buddyInProgress = true;
                // Last in the block, because the call may delete the client.
                client->TryToConnect(true);
            }
            else if (buddyStatus == BUDDY_CONNECTED)
                client->SetKadState(KS_NONE);
            break;
        case KS_BUDDYINCOMING:
            // An incoming candidate just waits for its connection and does not count as progress,
            // so it does not hold the status at connecting.
            if (buddyStatus == BUDDY_CONNECTED)
                client->SetKadState(KS_NONE);
            break;
        case KS_BUDDYCONNECTING:
            if (buddyStatus == BUDDY_CONNECTED)
                client->SetKadState(KS_NONE);
            else
                buddyInProgress = true;
            break;
        case KS_BUDDYCONNECTED:
            // The first client to get this far takes the role, and a later one does not displace
            // it while the status is connected.
            if (buddyStatus != BUDDY_CONNECTED || !buddy)
                SetBuddy(client, BUDDY_CONNECTED);
            if (client == buddy)
            {
                buddyConnected = true;
                // The firewalled side keeps its buddy's connection alive.
                if (theApp.IsFirewalled() && int32_t(GetTickCount() - client->GetLastBuddyPingPongTime()) > 0)
                {
                    // Reached once the stored time lies in the past. The signed difference keeps
                    // that test right across a wrap of the counter, and the last line of the block
                    // renews the time so that the ping is not repeated on every pass.
                    auto ping = std::make_unique<Packet>(OP_BUDDYPING, 0, PROT_EXTENDED);
                    // Counted before the move, after which the pointer is empty.
                    theStats.AddUpOverheadOther(ping->GetSize());
                    client->SendPacket(std::move(ping), true);
                    client->SetLastBuddyPingPongTime();
                }
            }
            break;
        case KS_NONE:
            // Changes kadList and not the copy being walked. If the client was the buddy, the
            // status becomes disconnected at once, and a queued client later in this pass can
            // already be tried.
            RemoveFromKadList(client);
            break;
        default:
            // Checks in progress.
            break;
        }
    }

    // Covers a status with no client behind it, as when the candidate of an attempt was deleted
    // after the previous pass. The wish for a new buddy set here is what ProcessBuddy looks for,
    // and the reset to disconnected lets it act.
    if (!buddyConnected && !buddyInProgress && (buddy || buddyStatus != BUDDY_DISCONNECTED))
    {
        // The buddy is lost: a firewalled node needs a new one.
        if (kad.IsRunning() && theApp.IsFirewalled() && kad.GetUDPFirewallTester().IsUDPFirewalled(true))
            kad.GetPrefs()->SetFindBuddy();
        SetBuddy(nullptr, BUDDY_DISCONNECTED);
    }
}

void CClientList::SetBuddy(CUpDownClient* client, EBuddyStatus status)
{
    // Worked out before the members are overwritten; a call that changes nothing then logs
    // nothing.
    const bool changed = client != buddy || status != buddyStatus;
    buddy = client;
    buddyStatus = status;
    if (!changed)
        return;
    // The network information pane shows the buddy; without the windows its line goes to the log.
    QString state = LoadResourceString(status == BUDDY_CONNECTED    ? STRING_CONNECTED
                                       : status == BUDDY_CONNECTING ? STRING_CONNECTING
                                                                    : STRING_NONE);
    if (client && status == BUDDY_CONNECTED)
        state += FormatPrintf(" (%s:%u)", IPToString8(client->GetIP()), unsigned(client->GetUserPort()));
    WriteDebugLog(FormatPrintf("%s: %s", LoadResourceString(STRING_BUDDY), state));
}

void CClientList::ConfirmFirewallCheck(CUpDownClient* client)
{
    // Set before the answer goes out and whichever way it goes, so the check is confirmed once and
    // the next pass takes the client off the list.
    client->SetKadState(KS_NONE);
    // Below version 7 the answer is a Kademlia UDP packet, for which the address is turned back
    // into host order; if there is no listener, none is sent. From 7 on it goes out through the
    // client itself.
    if (client->GetKadVersion() < 7)
    {
        if (Kademlia::CKademliaUDPListener* listener = theApp.kademlia->GetEngine().GetUDPListener())
            listener->SendEmptyPacket(Kademlia::KADEMLIA_FIREWALLED_ACK_RES, qFromBigEndian(client->GetIP()),
                                      client->GetKadPort(), Kademlia::KadUDPKeyPair{}, nullptr);
        return;
    }
    auto ack = std::make_unique<Packet>(OP_KAD_FWTCPCHECK_ACK, 0, PROT_EXTENDED);
    theStats.AddUpOverheadOther(ack->GetSize());
    client->SendPacket(std::move(ack), true);
}

void CClientList::ProcessBuddy()
{
    Kademlia::CKadEngine& kad = theApp.kademlia->GetEngine();
    if (!kad.IsConnected())
    {
        // Without Kademlia a buddy is of no use.
        if (buddy)
            buddy->SetKadState(KS_NONE);
        return;
    }
    // A buddy is sought only while both tests report a firewall; being reachable in one of the two
    // ways is enough to do without.
    const bool firewalledBothWays = kad.IsFirewalled() && kad.GetUDPFirewallTester().IsUDPFirewalled(true);
    if (!firewalledBothWays)
    {
        // A reachable node needs no buddy; one that reached us is the firewalled side and keeps us.
        if (buddy && !buddy->HasLowID())
            buddy->SetKadState(KS_NONE);
        return;
    }
    if (buddyStatus != BUDDY_DISCONNECTED || !kad.GetPrefs()->GetFindBuddy() ||
        CPreferenceStore::IsClientCryptLayerRequired())
        return;
    Kademlia::CKadUInt128 target(kad.GetPrefs()->GetKadID());
    target.Xor(Kademlia::CKadUInt128(true));
    // If the lookup cannot start, the wish is set again so that a later call retries.
    if (!kad.GetSearchManager().PrepareLookup(Kademlia::CSearch::FINDBUDDY, true, target))
        kad.GetPrefs()->SetFindBuddy();
}

void CClientList::CleanUpClients()
{
    const uint32_t now = GetTickCount();
    if (now - lastClientCleanUp < CLIENT_CLEANUP_MS)
        return;
    lastClientCleanUp = now;
    // Deleting a client takes it off the list through RemoveClient, which would break a loop over
    // that list, so the candidates are collected first. This happens every 34 minutes (2040000
    // ms).
    std::vector<CUpDownClient*> roleless;
    for (CUpDownClient* client : clients)
        if (StillRoleless(*client, *this))
            roleless.push_back(client);
    for (CUpDownClient* client : roleless)
        delete client;
}

void CClientList::TimeOutConnectionAttempts()
{
    const uint32_t now = GetTickCount();
    // Collected first, because the steps below remove entries from connectingClients. An attempt
    // begun at tick 10000 expires at 55000.
    std::vector<CUpDownClient*> expired;
    for (const CONNECTINGCLIENT& entry : connectingClients)
        if (now - entry.connectionStart >= CONNECT_TIMEOUT_MS)
            expired.push_back(entry.client);
    for (CUpDownClient* client : expired)
    {
        // Taken off before Disconnected is called, so a new attempt begun from there would get its
        // own entry and start time.
        RemoveConnectingClient(client);
        // A true result leaves the deletion to the caller; otherwise the client stays listed.
        if (client->Disconnected(QStringLiteral("Connectiontry Timeout")))
            delete client;
    }
}

void CClientList::ProcessA4AFClients()
{
    if (CPreferenceStore::GetBool(EPref::A4AFSaveCpu))
        return;
    // A swap moves the client between downloads, never out of this list.
    for (CUpDownClient* client : clients)
    {
        const EDownloadState state = client->GetDownloadState();
        // Only these four waiting states are considered; a client in any other state, such as one
        // that is downloading, stays with its file.
        if (state != DS_ONQUEUE && state != DS_NONEEDEDPARTS && state != DS_TOOMANYCONNS && state != DS_REMOTEQUEUEFULL)
            continue;
        // With both lists empty no other download wants this client, and there is nowhere to swap
        // to.
        if (client->GetOtherRequestsList().empty() && client->GetOtherNoNeededList().empty())
            continue;
        const bool due = client->GetReaskWaitRemaining(client->GetRequestFile(), false, true, false) == 0;
        // A swap is tried when no wait remains before the next reask. It need not wait for that
        // when the client has no needed parts for its present file and another request is listed.
        if (due || (state == DS_NONEEDEDPARTS && !client->GetOtherRequestsList().empty()))
            client->SwapToBetterFile(QStringLiteral("Periodic A4AF check CClientList::ProcessA4AFClients()"), false,
                                     false, true, false);
    }
}

bool CClientList::GiveSpeedSenseHosts() const
{
    if (!theApp.lastCommonRouteFinder)
        return false;
    // The finder gets a plain copy of the addresses, unfiltered: repeats, and 0 for a client
    // without a known address, are passed on too.
    std::vector<uint32_t> addresses;
    addresses.reserve(clients.size());
    for (const CUpDownClient* client : clients)
        addresses.push_back(client->GetIP());
    return theApp.lastCommonRouteFinder->AddHostsFromClients(addresses);
}
