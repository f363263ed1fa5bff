#pragma once

#include "kademlia/utils/KadUInt128.h"

#include <QString>

#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <set>

namespace Kademlia
{
class CContact;
class CIndexed;
class CKadPrefs;
class CKadUDPFirewallTester;
class CKademliaUDPListener;
class CRoutingZone;
class IKadNodeContext;

// The front of one Kademlia node: starts and stops it and owns its parts while it runs. Until the UDP listener
// exists nothing starts it in the program: it is not connected, firewalled, and without an address of its own.
class CKadEngine final
{
public:
    CKadEngine(const IKadNodeContext& nodeContext, CKadUDPFirewallTester& udpFirewallTester);
    ~CKadEngine();
    CKadEngine(const CKadEngine&) = delete;
    CKadEngine& operator=(const CKadEngine&) = delete;

    // Starts with new preferences, which read preferencesKad.dat.
    void StartNew();
    // Takes the preferences; while running, they are dropped and the running node stays as it is.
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
    // The leaf zones, whose timers Process runs.
    void AddEvent(CRoutingZone* zone) { events.insert(zone); }
    void RemoveEvent(CRoutingZone* zone) { events.erase(zone); }
    // The nearest nodes of a bootstrap-only nodes.dat, nearest first.
    std::list<std::unique_ptr<CContact>>& GetBootstrapList() { return bootstrapList; }
    // Running and heard from within the last 1200 s.
    bool IsConnected() const;
    // The TCP-firewalled state; true while the engine does not run.
    bool IsFirewalled() const;
    // Our public address as Kademlia learnt it, most significant byte first in the number; 0 when unknown.
    uint32_t GetIPAddress() const;
    // Asks the node at this address (host order) for contacts, at most once in 10 seconds while not connected.
    void Bootstrap(uint32_t ip, uint16_t port, bool kad2);
    // A datagram of the Kademlia protocol (0xE4 first, unpacked) from ip:port in host order; whether it carried the
    // verify key we gave that address, the sender's verify key and our public address. Errors are thrown as text.
    void ProcessPacket(const uint8_t* data, uint32_t length, uint32_t ip, uint16_t port, bool validReceiverKey,
                       uint32_t senderKey, uint32_t ownPublicIP);

    // The lookup target of a keyword that KadTagStrMakeLower has folded: the MD4 of its UTF-8 form, big-endian.
    static CKadUInt128 GetKeywordHash(const QString& keyword);

private:
    time_t Now() const;

    const IKadNodeContext& context;
    CKadUDPFirewallTester& firewallTester;
    std::unique_ptr<CKadPrefs> prefs;
    std::unique_ptr<CIndexed> indexed;
    std::unique_ptr<CRoutingZone> routingZone;
    std::unique_ptr<CKademliaUDPListener> udpListener;
    std::set<CRoutingZone*> events;
    std::list<std::unique_ptr<CContact>> bootstrapList;
    time_t nextUsersUpdate = 0;
    time_t nextBigTimerSlot = 0;
    time_t nextConsolidate = 0;
    time_t lastBootstrap = 0;
    time_t nextFirewallRecheck = 0;
    time_t nextExternPortProbe = 0;
    time_t nextFindBuddy = 0;
    bool running = false;
};
} // namespace Kademlia
