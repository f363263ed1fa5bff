#include "kademlia/node/KadEngine.h"

#include "core/crypto/MD4.h"
#include "core/log/Log.h"
#include "core/text/Utf8Conversion.h"
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/net/KademliaUDPListener.h"
#include "kademlia/node/KadClock.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/node/KadUDPFirewallTester.h"
#include "kademlia/routing/Contact.h"
#include "kademlia/routing/RoutingTable.h"
#include "kademlia/routing/RoutingZone.h"
#include "kademlia/store/Indexed.h"
#include "kademlia/utils/KadAddress.h"

#include <algorithm>
#include <vector>

namespace Kademlia
{
namespace
{
constexpr time_t USERS_UPDATE_S = 60;
constexpr time_t BIG_TIMER_SLOT_S = 10;
constexpr time_t BIG_TIMER_S = 3600;
constexpr time_t SMALL_TIMER_S = 60;
constexpr time_t CONSOLIDATE_S = 2700;
// A node that heard nothing for this long refreshes every zone that takes a random lookup.
constexpr time_t SILENCE_S = 900;
constexpr time_t BOOTSTRAP_INTERVAL_S = 10;
constexpr time_t FIREWALL_RECHECK_S = 3600;
constexpr time_t EXTERN_PORT_PROBE_S = 15;
// A firewalled node looks for a buddy five minutes after the start, then every 20 minutes while it has none.
constexpr time_t FIND_BUDDY_FIRST_S = 300;
constexpr time_t FIND_BUDDY_S = 1200;
// The bootstrap list is tried this often, faster while the table is empty.
constexpr time_t BOOTSTRAP_LIST_S = 15;
constexpr time_t BOOTSTRAP_LIST_EMPTY_S = 2;
} // namespace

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
    nextUsersUpdate = now;
    nextBigTimerSlot = now;
    nextConsolidate = now + CONSOLIDATE_S;
    nextFirewallRecheck = now + FIREWALL_RECHECK_S;
    nextExternPortProbe = now;
    nextFindBuddy = now + FIND_BUDDY_FIRST_S;
    prefs = std::move(newPrefs);
    indexed = std::make_unique<CIndexed>(context.GetClock(), context.GetConfigDir(), prefs->GetKadID());
    routingZone = std::make_unique<CRoutingZone>(*this, context, prefs->GetKadID(), context.GetNodesFilePath());
    lastBootstrap = 0;
    udpListener = std::make_unique<CKademliaUDPListener>(*this, context);
    running = true;
}

void CKadEngine::Stop()
{
    if (!running)
        return;
    WriteDebugLog("Stopping Kademlia");
    running = false;
    firewallTester.Reset();
    udpListener.reset();
    routingZone.reset();
    // The store writes its index files as it goes, before the preferences write theirs.
    indexed.reset();
    prefs.reset();
    bootstrapList.clear();
    events.clear();
}

void CKadEngine::Process()
{
    if (!running)
        return;
    const time_t now = Now();
    const time_t lastContact = prefs->GetLastContact();
    const bool updateUsers = nextUsersUpdate <= now;
    if (updateUsers)
        nextUsersUpdate = now + USERS_UPDATE_S;
    if (nextFirewallRecheck <= now)
        RecheckFirewalled();
    // The client list starts the buddy search when it sees the wish and we are firewalled both ways.
    if (nextFindBuddy <= now)
    {
        prefs->SetFindBuddy();
        nextFindBuddy = now + FIND_BUDDY_S;
    }
    // A pong names the port the node saw our ping come from: it votes on our external port.
    if (nextExternPortProbe <= now && firewallTester.GetUDPCheckClientsNeeded() && prefs->FindExternKadPort(false))
    {
        if (const CContact* contact = routingZone->GetRandomContact(CContact::TYPE_NEW, 6))
        {
            const CKadUInt128 id = contact->GetClientID();
            udpListener->SendEmptyPacket(KADEMLIA2_PING, contact->GetIPAddress(), contact->GetUDPPort(),
                                         contact->GetUDPKey(), &id);
        }
        nextExternPortProbe = now + EXTERN_PORT_PROBE_S;
    }

    uint32_t maxUsers = 0;
    // A timer may split or merge nothing, but it must not see a zone that went meanwhile.
    const std::vector<CRoutingZone*> zones(events.begin(), events.end());
    for (CRoutingZone* zone : zones)
    {
        if (!events.contains(zone))
            continue;
        if (updateUsers)
            maxUsers = std::max(maxUsers, zone->EstimateCount());
        if (now >= nextBigTimerSlot &&
            (zone->GetNextBigTimer() <= now || (lastContact != 0 && now - lastContact > SILENCE_S)) &&
            zone->OnBigTimer())
        {
            zone->SetNextBigTimer(now + BIG_TIMER_S);
            nextBigTimerSlot = now + BIG_TIMER_SLOT_S;
        }
        if (zone->GetNextSmallTimer() <= now)
        {
            zone->OnSmallTimer();
            zone->SetNextSmallTimer(now + SMALL_TIMER_S);
        }
    }

    if (nextConsolidate <= now)
    {
        if (const uint32_t merged = routingZone->Consolidate())
            WriteDebugLog("Kad merged %u Zones", merged);
        nextConsolidate = now + CONSOLIDATE_S;
    }
    if (updateUsers && maxUsers != prefs->GetKademliaUsers())
    {
        prefs->SetKademliaUsers(maxUsers);
        prefs->SetKademliaFiles(indexed->GetKeywordCount());
    }
    if (!IsConnected() && !bootstrapList.empty() &&
        (now - lastBootstrap > BOOTSTRAP_LIST_S ||
         (routingZone->GetNumContacts() == 0 && now - lastBootstrap >= BOOTSTRAP_LIST_EMPTY_S)))
    {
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
    routingZone->GetTable().FreeReleasedContacts();
}

void CKadEngine::RecheckFirewalled()
{
    if (!running)
        return;
    prefs->SetFindBuddy(false);
    prefs->SetRecheckIP();
    firewallTester.ReCheckFirewallUDP();
    // The new checks need a few minutes before a buddy search can tell whether one is needed.
    nextFindBuddy = std::max(nextFindBuddy, Now() + FIND_BUDDY_FIRST_S);
    nextFirewallRecheck = Now() + FIREWALL_RECHECK_S;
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

void CKadEngine::Bootstrap(uint32_t ip, uint16_t port, bool kad2)
{
    if (!running || IsConnected() || Now() - lastBootstrap <= BOOTSTRAP_INTERVAL_S)
        return;
    lastBootstrap = Now();
    udpListener->SendBootstrapRequest(ip, port, kad2, 0, nullptr);
}

void CKadEngine::ProcessPacket(const uint8_t* data, uint32_t length, uint32_t ip, uint16_t port,
                               bool validReceiverKey, uint32_t senderKey, uint32_t ownPublicIP)
{
    if (running && length >= 2)
        udpListener->ProcessPacket(data, length, ip, port, validReceiverKey, KadUDPKeyPair{senderKey, ownPublicIP});
}

CKadUInt128 CKadEngine::GetKeywordHash(const QString& keyword)
{
    const QByteArray utf8 = WideToUtf8(keyword);
    uint8_t digest[CMD4::HASHSIZE];
    CMD4::Hash(utf8.constData(), size_t(utf8.size()), digest);
    return CKadUInt128(digest);
}
} // namespace Kademlia
