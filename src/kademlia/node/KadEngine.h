#pragma once

#include "kademlia/node/KadView.h"
#include "kademlia/search/SearchManager.h"
#include "core/crypto/KadUInt128.h"

#include <QString>

#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <set>
#include <vector>

namespace Kademlia
{
class CContact;
class CIndexed;
class CKadClientSearcher;
class CKadPrefs;
class CKadUDPFirewallTester;
class CKademliaUDPListener;
class CRoutingZone;
class IKadNodeContext;

// The front of one Kademlia node: starts and stops it, owns its parts while it runs and drives them once a second.
// While stopped it is not connected, firewalled, and without an address of its own.
class CKadEngine final
{
public:
    CKadEngine(const IKadNodeContext& nodeContext, CKadUDPFirewallTester& udpFirewallTester);
    ~CKadEngine();
    CKadEngine(const CKadEngine&) = delete;
    CKadEngine& operator=(const CKadEngine&) = delete;

    // Starts with new preferences, which read preferencesKad.dat.
    void StartNew();
    // Takes the preferences; while running, they are dropped and the running node stays as it is. A part that
    // fails to build is logged, the parts built so far go, and the node stays stopped, ready to start again.
    void Start(std::unique_ptr<CKadPrefs> prefs);
    // Writes and frees every part.
    void Stop();
    // The periodic work of the running node, once a second.
    void Process();
    // A new firewall test of both ports: every hour, and when the user asks.
    void RecheckFirewalled();

    bool IsRunning() const { return running; }
    CKadPrefs* GetPrefs() const { return prefs.get(); }
    CRoutingZone* GetRoutingZone() const { return routingZone.get(); }
    CKademliaUDPListener* GetUDPListener() const { return udpListener.get(); }
    // What other nodes stored on this one; none while stopped.
    CIndexed* GetIndexed() const { return indexed.get(); }
    CKadUDPFirewallTester& GetUDPFirewallTester() const { return firewallTester; }
    CSearchManager& GetSearchManager() { return searchManager; }
    const IKadNodeContext& GetContext() const { return context; }
    // The window that shows this node; null goes back to showing nothing. A view that goes away detaches first.
    void SetView(IKadView* newView) { view = newView ? newView : &headlessView; }
    IKadView& GetView() const { return *view; }
    // The leaf zones, whose timers Process runs.
    void AddEvent(CRoutingZone* zone)
    {
        events.insert(zone);
        eventsChanged = true;
    }
    void RemoveEvent(CRoutingZone* zone)
    {
        events.erase(zone);
        eventsChanged = true;
    }
    // The nearest nodes of a bootstrap-only nodes.dat, nearest first.
    std::list<std::unique_ptr<CContact>>& GetBootstrapList() { return bootstrapList; }
    // Running and heard from within the last 1200 s.
    bool IsConnected() const;
    // The TCP-firewalled state; true while the engine does not run.
    bool IsFirewalled() const;
    // Our public address as Kademlia learnt it, most significant byte first in the number; 0 when unknown.
    uint32_t GetIPAddress() const;
    // The users estimate: with newMethod from the distances of the lookups, else from the routing table.
    uint32_t GetKadUsers(bool newMethod) const;
    uint32_t GetKadFiles() const;
    // Whether the self lookup has placed the node, so that it may publish.
    bool GetPublish() const;
    // Running publishing lookups of sources, keywords and notes.
    uint8_t GetTotalStoreSrc() const;
    uint8_t GetTotalStoreKey() const;
    uint8_t GetTotalStoreNotes() const;
    // A finished lookup's nearest distance (its first word) samples how densely the IDs lie.
    void RecordLookupDistance(uint32_t topWord);
    // The users estimate from those samples; 0 with fewer than ten.
    uint32_t CalculateKadUsersNew() const;
    // The address of the node with this ID (16 bytes, big-endian), from the table when it was seen lately, else
    // by a lookup; false while stopped.
    bool FindIPByNodeID(CKadClientSearcher& requester, const uint8_t* nodeID);
    // The ID of the node at this address (network order) and TCP port, from the table or by asking the node's UDP
    // port with a hello; false while stopped.
    bool FindNodeIDByIP(CKadClientSearcher& requester, uint32_t ip, uint16_t tcpPort, uint16_t udpPort);
    // The requester waits no longer.
    void CancelClientSearch(CKadClientSearcher& requester);
    // Asks the node at this address (host order) for contacts, at most once in 10 seconds while not connected.
    void Bootstrap(uint32_t ip, uint16_t port, bool kad2);
    // The same for a host name (looked up, first IPv4 address) or a dotted address the user typed; port 0 and a
    // text that is neither send nothing.
    void BootstrapFromHost(const QString& host, uint16_t port);
    // A datagram of the Kademlia protocol (0xE4 first, unpacked) from ip:port in host order; whether it carried the
    // verify key we gave that address, the sender's verify key and our public address. Errors are thrown as text.
    void ProcessPacket(const uint8_t* data, uint32_t length, uint32_t ip, uint16_t port, bool validReceiverKey,
                       uint32_t senderKey, uint32_t ownPublicIP);

    // The lookup target of a keyword that KadTagStrMakeLower has folded: the MD4 of its UTF-8 form, big-endian.
    static CKadUInt128 GetKeywordHash(const QString& keyword);

private:
    time_t Now() const;
    // Whether a bootstrap the user or a peer asked for may go out now; takes the turn when it may.
    bool TakeBootstrapTurn();
    // Frees the listener, the table, the store and the preferences in this order, and the lists they fed.
    void ReleaseParts();
    // Tells the view when running or connected changed since it was last told.
    void ReportConnectionState();

    const IKadNodeContext& context;
    CKadUDPFirewallTester& firewallTester;
    std::unique_ptr<CKadPrefs> prefs;
    std::unique_ptr<CIndexed> indexed;
    std::unique_ptr<CRoutingZone> routingZone;
    std::unique_ptr<CKademliaUDPListener> udpListener;
    std::set<CRoutingZone*> events;
    // The leaves in the order of the tree, sorted again only when leaves came or went.
    std::vector<CRoutingZone*> orderedEvents;
    bool eventsChanged = false;
    std::list<std::unique_ptr<CContact>> bootstrapList;
    // Newest first.
    std::list<uint32_t> lookupDistances;
    // Declared after the parts: its lookups hold routing contacts, so it goes first.
    CSearchManager searchManager{*this};
    time_t nextSearchJumpStart = 0;
    time_t nextSelfLookup = 0;
    time_t nextBuddySearch = 0;
    time_t nextUsersUpdate = 0;
    time_t nextBigTimerSlot = 0;
    time_t nextConsolidate = 0;
    time_t lastBootstrap = 0;
    time_t nextFirewallRecheck = 0;
    // 0: none pending.
    time_t nextUPnPRecheck = 0;
    time_t nextExternPortProbe = 0;
    bool running = false;
    bool reportedRunning = false;
    bool reportedConnected = false;
    inline static IKadView headlessView;
    IKadView* view = &headlessView;
};
} // namespace Kademlia
