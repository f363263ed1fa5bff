/*
 * Runs one Kademlia node from start to stop. Start builds the preferences, store, routing tree and
 * listener, and only then sets running, which the public methods test before they touch a part.
 * Process takes one clock reading per round and compares it with a set of next-due times to decide
 * which lookups, probes, zone timers and bootstraps go out. Zones registered through AddEvent have
 * their timers run from there. ReleaseParts undoes Start, both on Stop and after a failed build,
 * and ReportConnectionState passes changes on to the view.
 */
#include "kademlia/node/KadEngine.h"

#include "core/crypto/MD4.h"
#include "core/log/Log.h"
#include "core/text/Utf8Conversion.h"
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/net/KademliaUDPListener.h"
#include "kademlia/node/KadClientSearcher.h"
#include "kademlia/node/KadClock.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/node/KadUDPFirewallTester.h"
#include "kademlia/routing/Contact.h"
#include "kademlia/routing/RoutingTable.h"
#include "kademlia/routing/RoutingZone.h"
#include "kademlia/store/Indexed.h"
#include "kademlia/utils/KadAddress.h"

#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace Kademlia
{
namespace
{
constexpr time_t USERS_UPDATE_S = 60;
// At most one zone per slot runs its big timer, so a large tree spreads its work instead of
// sending it all in one round.
constexpr time_t BIG_TIMER_SLOT_S = 10;
constexpr time_t BIG_TIMER_S = 3600;
constexpr time_t SMALL_TIMER_S = 60;
constexpr time_t CONSOLIDATE_S = 2700;
// A node that heard nothing for this long refreshes every zone that takes a random lookup.
constexpr time_t SILENCE_S = 900;
constexpr time_t BOOTSTRAP_INTERVAL_S = 10;
constexpr time_t FIREWALL_RECHECK_S = 3600;
// A minute less than FIREWALL_RECHECK_S, and both are counted from the same instant.
constexpr time_t UPNP_RECHECK_S = 3540;
constexpr time_t EXTERN_PORT_PROBE_S = 15;
// The bootstrap list is tried this often, faster while the table is empty.
constexpr time_t BOOTSTRAP_LIST_S = 15;
constexpr time_t BOOTSTRAP_LIST_EMPTY_S = 2;
constexpr time_t JUMP_START_S = 1;
constexpr time_t FIRST_SELF_LOOKUP_S = 180;
constexpr time_t SELF_LOOKUP_S = 14400;
constexpr time_t FIRST_BUDDY_SEARCH_S = 300;
constexpr time_t BUDDY_SEARCH_S = 1200;
constexpr size_t MAX_LOOKUP_DISTANCES = 100;
constexpr size_t MIN_LOOKUP_DISTANCES = 10;
// A table contact answers for the node's address while it was heard from this recently.
constexpr time_t FIND_IP_LAST_SEEN_S = 1800;
} // namespace

// Keeps the two references and builds nothing, so both objects must outlive the engine.
CKadEngine::CKadEngine(const IKadNodeContext& nodeContext, CKadUDPFirewallTester& udpFirewallTester)
    : context(nodeContext), firewallTester(udpFirewallTester)
{
}

time_t CKadEngine::Now() const
{
    return context.GetClock().GetTime();
}

CKadEngine::~CKadEngine()
{
    // Stop may still notify the view, so a view that is set must be alive here.
    Stop();
}

void CKadEngine::StartNew()
{
    Start(std::make_unique<CKadPrefs>(context));
}

void CKadEngine::Start(std::unique_ptr<CKadPrefs> newPrefs)
{
    if (prefs || !newPrefs)
        return;
    WriteDebugLog("Starting Kademlia");
    const time_t now = Now();
    nextSearchJumpStart = now;
    nextSelfLookup = now + FIRST_SELF_LOOKUP_S;
    nextBuddySearch = now + FIRST_BUDDY_SEARCH_S;
    // Work due at now runs in the first Process round; the deadlines with an added delay wait.
    nextUsersUpdate = now;
    nextBigTimerSlot = now;
    nextConsolidate = now + CONSOLIDATE_S;
    nextFirewallRecheck = now + FIREWALL_RECHECK_S;
    nextUPnPRecheck = now + UPNP_RECHECK_S;
    nextExternPortProbe = now;
    // Seeds the process-wide C generator, so starts in the same clock second repeat the same
    // rand() sequence.
    std::srand(unsigned(now));
    // Moved in before the parts are built, because the store and the zone take the Kad ID from it.
    prefs = std::move(newPrefs);
    // Zero lies so far back that the first bootstrap need not wait.
    lastBootstrap = 0;
    try
    {
        indexed = std::make_unique<CIndexed>(context.GetClock(), context.GetConfigDir(), prefs->GetKadID());
        routingZone = std::make_unique<CRoutingZone>(*this, context, prefs->GetKadID(), context.GetNodesFilePath());
        udpListener = std::make_unique<CKademliaUDPListener>(*this, context);
    }
    catch (const std::exception& error)
    {
        // running is still false here, so Stop would return without freeing anything.
        WriteDebugLog("%s", error.what());
        // What was built goes again, so that a later start begins from nothing.
        ReleaseParts();
        return;
    }
    // Set last, because the guarded methods use the parts without a further null check.
    running = true;
    ReportConnectionState();
}

// The preferences go last among the parts, and their destructor writes the identity file.
// lookupDistances is left alone, so a restarted node keeps its earlier samples.
void CKadEngine::ReleaseParts()
{
    udpListener.reset();
    routingZone.reset();
    // The store writes its index files as it goes, before the preferences write theirs.
    indexed.reset();
    prefs.reset();
    bootstrapList.clear();
    // Both lists hold raw zone pointers, which dangle once the tree is gone.
    events.clear();
    orderedEvents.clear();
    eventsChanged = false;
}

void CKadEngine::Stop()
{
    if (!running)
        return;
    WriteDebugLog("Stopping Kademlia");
    // Cleared first, so that a call back into the engine during the teardown gets the answers of a
    // stopped node.
    running = false;
    firewallTester.Reset();
    // Must come before ReleaseParts, since lookups hold contacts of the table freed there.
    searchManager.StopAllSearches();
    ReleaseParts();
    ReportConnectionState();
}

void CKadEngine::ReportConnectionState()
{
    const bool connected = IsConnected();
    if (running == reportedRunning && connected == reportedConnected)
        return;
    // Remembered before the view is told, so that a nested call from the view finds nothing new
    // and returns.
    reportedRunning = running;
    reportedConnected = connected;
    view->ConnectionStateChanged();
}

void CKadEngine::Process()
{
    if (!running)
        return;
    const time_t now = Now();
    const time_t lastContact = prefs->GetLastContact();
    searchManager.UpdateStats();
    const bool updateUsers = nextUsersUpdate <= now;
    if (updateUsers)
        nextUsersUpdate = now + USERS_UPDATE_S;
    if (nextFirewallRecheck <= now)
        RecheckFirewalled();
    // Shortly before each firewall check, so that the check finds the router's mappings in place.
    if (nextUPnPRecheck != 0 && nextUPnPRecheck <= now)
    {
        // Zero keeps the request from repeating each round until RecheckFirewalled arms it again.
        // A node started at second 0 asks at 3540, tests at 3600 and asks next at 7140.
        nextUPnPRecheck = 0;
        context.RecheckUPnPMappings();
    }
    if (nextSelfLookup <= now)
    {
        searchManager.FindNode(prefs->GetKadID(), true);
        nextSelfLookup = now + SELF_LOOKUP_S;
    }
    if (nextBuddySearch <= now)
    {
        // Only raises a flag, which GetFindBuddy hands out once and clears.
        prefs->SetFindBuddy();
        nextBuddySearch = now + BUDDY_SEARCH_S;
    }
    // A pong names the port the node saw our ping come from: it votes on our external port.
    if (nextExternPortProbe <= now && firewallTester.GetUDPCheckClientsNeeded() && prefs->FindExternKadPort(false))
    {
        // Probing pauses when the vote closes: either a second address names a port already voted
        // for, or the allowed number of voters is reached without agreement.
        if (const CContact* contact = routingZone->GetRandomContact(CContact::TYPE_NEW, 6))
        {
            const CKadUInt128 id = contact->GetClientID();
            udpListener->SendEmptyPacket(KADEMLIA2_PING, contact->GetIPAddress(), contact->GetUDPPort(),
                                         contact->GetUDPKey(), &id);
        }
        // Moved on even when no contact was found, so an empty table is asked again after 15 s and
        // not every round.
        nextExternPortProbe = now + EXTERN_PORT_PROBE_S;
    }

    uint32_t maxUsers = 0;
    // In the order of the tree, not of their addresses: which zone takes the big-timer slot must not depend on the
    // heap, so that a run of many nodes repeats exactly.
    if (eventsChanged)
    {
        orderedEvents.assign(events.begin(), events.end());
        std::sort(orderedEvents.begin(), orderedEvents.end(),
                  [](const CRoutingZone* a, const CRoutingZone* b) {
                      return a->GetLevel() != b->GetLevel() ? a->GetLevel() < b->GetLevel()
                                                            : a->GetZoneIndex() < b->GetZoneIndex();
                  });
        eventsChanged = false;
    }
    // A timer may split or merge zones: the list stays as it was for this round, and a zone that went meanwhile is
    // skipped before it is touched.
    const std::vector<CRoutingZone*> zones = orderedEvents;
    for (CRoutingZone* zone : zones)
    {
        // Compares the pointer only and never dereferences a zone that is gone. Zones added during
        // this round are not in the copy and wait for the next one.
        if (eventsChanged && !events.contains(zone))
            continue;
        if (updateUsers)
            maxUsers = std::max(maxUsers, zone->EstimateCount());
        // A zone whose OnBigTimer returns false leaves the slot free for the next zone in the
        // order; the first to return true closes it for 10 s.
        if (now >= nextBigTimerSlot &&
            (zone->GetNextBigTimer() <= now || (lastContact != 0 && now - lastContact > SILENCE_S)) &&
            zone->OnBigTimer())
        {
            zone->SetNextBigTimer(now + BIG_TIMER_S);
            nextBigTimerSlot = now + BIG_TIMER_SLOT_S;
        }
        // Small timers have no slot: each leaf that is due runs in the same round.
        if (zone->GetNextSmallTimer() <= now)
        {
            zone->OnSmallTimer();
            zone->SetNextSmallTimer(now + SMALL_TIMER_S);
        }
    }

    if (nextSearchJumpStart <= now)
    {
        searchManager.JumpStart();
        nextSearchJumpStart = now + JUMP_START_S;
    }
    if (nextConsolidate <= now)
    {
        if (const uint32_t merged = routingZone->Consolidate())
            WriteDebugLog("Kad merged %u Zones", merged);
        nextConsolidate = now + CONSOLIDATE_S;
    }
    if (updateUsers && maxUsers != prefs->GetKademliaUsers())
    {
        // Users must be set before files, because SetKademliaFiles multiplies by the stored user
        // count. With 1000 users, an unknown server average and 50 stored keywords, the minimum of
        // 108 files per user applies and gives 108000.
        prefs->SetKademliaUsers(maxUsers);
        prefs->SetKademliaFiles(indexed->GetKeywordCount());
    }
    // After an attempt at second 100 the next entry goes out at 116, or at 102 while the table is
    // empty. lastBootstrap is shared with TakeBootstrapTurn, so a requested bootstrap also delays
    // the list.
    if (!IsConnected() && !bootstrapList.empty() &&
        (now - lastBootstrap > BOOTSTRAP_LIST_S ||
         (routingZone->GetNumContacts() == 0 && now - lastBootstrap >= BOOTSTRAP_LIST_EMPTY_S)))
    {
        // Taken over before pop_front, which would otherwise free the contact still used below.
        // Each entry is tried once.
        const std::unique_ptr<CContact> contact = std::move(bootstrapList.front());
        bootstrapList.pop_front();
        lastBootstrap = now;
        WriteDebugLog("Trying to Bootstrap Kad from %s, Distance: %s, Version: %u, %u Contacts left",
                      KadIPToString(contact->GetIPAddress()), contact->GetDistance().ToHexString(),
                      contact->GetVersion(), uint32_t(bootstrapList.size()));
        const CKadUInt128 id = contact->GetClientID();
        udpListener->SendBootstrapRequest(contact->GetIPAddress(), contact->GetUDPPort(), contact->GetVersion() > 1,
                                          contact->GetVersion(), &id);
    }
    udpListener->ExpireNodeIDRequests(nullptr);
    // Process holds no table contact at this point, so none it used can be freed under it.
    routingZone->GetTable().FreeReleasedContacts();
    // The connection can lapse through time alone, with no event to announce it, so each round
    // compares again.
    ReportConnectionState();
}

void CKadEngine::RecheckFirewalled()
{
    if (!running)
        return;
    prefs->SetFindBuddy(false);
    // Saves the outcome so far as the last state, which GetFirewalled falls back on until the new
    // counts decide.
    prefs->SetRecheckIP();
    firewallTester.ReCheckFirewallUDP();
    const time_t now = Now();
    // Only ever brings the search forward: one due in 900 s moves to 300 s, one due in 100 s
    // stays.
    nextBuddySearch = std::min(nextBuddySearch, now + FIRST_BUDDY_SEARCH_S);
    // Both deadlines restart from now, so a test the user asks for also shifts the hourly rhythm.
    nextFirewallRecheck = now + FIREWALL_RECHECK_S;
    nextUPnPRecheck = now + UPNP_RECHECK_S;
}

uint32_t CKadEngine::GetKadUsers(bool newMethod) const
{
    if (!running)
        return 0;
    return newMethod ? CalculateKadUsersNew() : prefs->GetKademliaUsers();
}

uint32_t CKadEngine::GetKadFiles() const
{
    return running ? prefs->GetKademliaFiles() : 0;
}

bool CKadEngine::GetPublish() const
{
    return running && prefs->GetPublish();
}

uint8_t CKadEngine::GetTotalStoreSrc() const
{
    return running ? prefs->GetTotalStoreSrc() : 0;
}

uint8_t CKadEngine::GetTotalStoreKey() const
{
    return running ? prefs->GetTotalStoreKey() : 0;
}

uint8_t CKadEngine::GetTotalStoreNotes() const
{
    return running ? prefs->GetTotalStoreNotes() : 0;
}

// A top word of 4096 gives 4294967295 / 4096 = 1048575, halved to a sample of 524287. Zero is
// refused because it would divide by zero.
void CKadEngine::RecordLookupDistance(uint32_t topWord)
{
    if (topWord == 0)
        return;
    // Half the number of nodes that would fit at this distance from one another across the ID space.
    const uint32_t sample = (0xFFFFFFFFu / topWord) / 2;
    // A value already held is not added again, so repeating one lookup cannot outweigh the others.
    if (std::find(lookupDistances.begin(), lookupDistances.end(), sample) != lookupDistances.end())
        return;
    lookupDistances.push_front(sample);
    if (lookupDistances.size() > MAX_LOOKUP_DISTANCES)
        lookupDistances.pop_back();
}

uint32_t CKadEngine::CalculateKadUsersNew() const
{
    if (lookupDistances.size() < MIN_LOOKUP_DISTANCES)
        return 0;
    // Sorts a copy, because the list itself must stay in order of arrival for the oldest sample to
    // drop out.
    std::vector<uint32_t> sorted(lookupDistances.begin(), lookupDistances.end());
    std::sort(sorted.begin(), sorted.end());
    // The outer sixths on either side are outliers: a lookup that missed its nearest nodes, or a crowded spot.
    const size_t cut = sorted.size() / 6;
    // Ten samples lose one at each end and average eight; a hundred lose 16 at each end and
    // average 68. The sum needs 64 bits, since one sample can reach 2147483647.
    uint64_t sum = 0;
    for (size_t i = cut; i < sorted.size() - cut; ++i)
        sum += sorted[i];
    const uint32_t average = uint32_t(sum / (sorted.size() - 2 * cut));

    // Firewalled nodes never show up in lookups: count them in by the share of them the node saw.
    float modifier = 0.0f;
    // When we are firewalled ourselves a fixed 1.4 replaces the observed share. A ratio of 0 means
    // too few nodes were counted, and the modifier then stays 0.
    if (firewallTester.IsUDPFirewalled(true))
        modifier = 1.4f;
    else if (prefs && prefs->StatsGetFirewalledRatio(true) > 0.0f)
        modifier = prefs->StatsGetFirewalledRatio(true) + 1.0f;
    const float share = prefs && routingZone ? prefs->StatsGetKadV8Ratio(*routingZone) : 0.0f;
    // The modifier weighs only the share of version 8 contacts; the rest count with 1.2. A share
    // of 0.5 and a firewalled ratio of 0.3 give 0.5 * 1.3 + 0.5 * 1.2 = 1.25, so an average of
    // 400000 becomes about 500000.
    const float factor = share > 0.0f && modifier > 0.0f ? share * modifier + (1.0f - share) * 1.2f : 1.2f;
    return uint32_t(factor * float(average));
}

bool CKadEngine::FindIPByNodeID(CKadClientSearcher& requester, const uint8_t* nodeID)
{
    if (!running)
        return false;
    const CKadUInt128 id(nodeID);
    if (const CContact* contact = routingZone->GetContact(id))
    {
        const time_t lastSeen = contact->GetLastSeen();
        if (lastSeen != 0 && Now() - lastSeen < FIND_IP_LAST_SEEN_S)
        {
            // The answer arrives before this method returns, with the address turned from host to
            // network order.
            requester.KadSearchIPByNodeIDResult(CKadClientSearcher::FOUND, qToBigEndian(contact->GetIPAddress()),
                                                contact->GetTCPPort());
            return true;
        }
    }
    // The answer comes later through this pointer, so a requester that goes away earlier must call
    // CancelClientSearch.
    searchManager.FindNodeSpecial(id, &requester);
    return true;
}

bool CKadEngine::FindNodeIDByIP(CKadClientSearcher& requester, uint32_t ip, uint16_t tcpPort, uint16_t udpPort)
{
    if (!running)
        return false;
    const uint32_t hostIP = qFromBigEndian(ip);
    if (const CContact* contact = routingZone->GetContact(hostIP, tcpPort, true))
    {
        // Lives on the stack, so the requester may use the bytes only during the callback.
        uint8_t id[16];
        contact->GetClientID().ToByteArray(id);
        requester.KadSearchNodeIDByIPResult(CKadClientSearcher::FOUND, id);
        return true;
    }
    return udpListener->FindNodeIDByIP(requester, hostIP, tcpPort, udpPort);
}

void CKadEngine::CancelClientSearch(CKadClientSearcher& requester)
{
    if (!running)
        return;
    // The requester may be waiting on a hello sent by the listener or on a node lookup, so both
    // are told.
    udpListener->ExpireNodeIDRequests(&requester);
    searchManager.CancelNodeSpecial(&requester);
}

bool CKadEngine::IsConnected() const
{
    return running && prefs->IsConnected();
}

bool CKadEngine::IsFirewalled() const
{
    return !running || prefs->GetFirewalled();
}

uint32_t CKadEngine::GetIPAddress() const
{
    return running ? prefs->GetIPAddress() : 0;
}

bool CKadEngine::TakeBootstrapTurn()
{
    // The comparison is inclusive: after a turn at second 100, requests are refused up to 110 and
    // pass from 111.
    if (!running || IsConnected() || Now() - lastBootstrap <= BOOTSTRAP_INTERVAL_S)
        return false;
    lastBootstrap = Now();
    return true;
}

void CKadEngine::Bootstrap(uint32_t ip, uint16_t port, bool kad2)
{
    // Version 0 and no ID, because the caller supplies neither, unlike an entry of the bootstrap
    // list.
    if (TakeBootstrapTurn())
        udpListener->SendBootstrapRequest(ip, port, kad2, 0, nullptr);
}

void CKadEngine::BootstrapFromHost(const QString& host, uint16_t port)
{
    // A form sent without a port would use up the turn for a datagram that cannot go out.
    if (port != 0 && TakeBootstrapTurn())
        udpListener->BootstrapFromHostName(host, port);
}

void CKadEngine::ProcessPacket(const uint8_t* data, uint32_t length, uint32_t ip, uint16_t port, bool validReceiverKey,
                               uint32_t senderKey, uint32_t ownPublicIP)
{
    // Shorter datagrams are dropped silently, as are all that arrive while stopped.
    if (running && length >= 2)
        udpListener->ProcessPacket(data, length, ip, port, validReceiverKey, KadUDPKeyPair{senderKey, ownPublicIP});
}

// Does no folding itself: the same word in another case hashes to an unrelated target, where its
// entries would not be found.
CKadUInt128 CKadEngine::GetKeywordHash(const QString& keyword)
{
    const QByteArray utf8 = WideToUtf8(keyword);
    uint8_t digest[CMD4::HASHSIZE];
    CMD4::Hash(utf8.constData(), size_t(utf8.size()), digest);
    return CKadUInt128(digest);
}
} // namespace Kademlia
