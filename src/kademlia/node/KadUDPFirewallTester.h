#pragma once

#include "kademlia/net/KadUDPKey.h"
#include "kademlia/routing/Contact.h"

#include <cstdint>
#include <list>

namespace Kademlia
{
class CKadEngine;
class IKadClock;
class IKadNodeContext;

// Whether the node's datagram port can be reached from outside: nodes asked over a client connection send a
// datagram to it, and two results decide (one success: open; two failures: firewalled). Until a test decided,
// the port counts as open, unless a test ran six minutes without results while the node is TCP-firewalled.
class CKadUDPFirewallTester final
{
public:
    static constexpr uint32_t TEST_TIMEOUT_MS = 360000;

    CKadUDPFirewallTester(const IKadNodeContext& context, CKadEngine& engine);
    CKadUDPFirewallTester(const CKadUDPFirewallTester&) = delete;
    CKadUDPFirewallTester& operator=(const CKadUDPFirewallTester&) = delete;

    // With lastStateIfTesting, a test in progress answers with the decision before it.
    bool IsUDPFirewalled(bool lastStateIfTesting);
    // Whether a test has given a result.
    bool IsVerified() const { return verified; }
    // Still testing: fewer than two results.
    bool GetUDPCheckClientsNeeded() const { return checksFinished < 2; }
    // A Kademlia datagram arrived: the first one starts a test.
    void Connected();
    void ReCheckFirewallUDP();
    // A node the candidate lookup found (address in host order): it may be asked for a check.
    void AddPossibleTestContact(const CKadUInt128& clientID, uint32_t ip, uint16_t udpPort, uint16_t tcpPort,
                                const CKadUInt128& target, uint8_t version, KadUDPKeyPair udpKey, bool ipVerified);
    // Asks the next fitting candidate over a client connection, while a check is still wanted.
    void QueryNextClient();
    // A check's outcome from the node at ip; only a node we asked counts.
    void ProcessCheckResult(bool succeeded, bool cancelled, uint32_t ip, uint16_t port);
    void Reset();

private:
    struct UsedClient_Struct
    {
        CContact contact;
        bool answered = false;
    };

    bool IsUsable(const CContact& candidate) const;
    // The candidates of this test are of no use any more.
    void EndTest();

    const IKadNodeContext& context;
    const IKadClock& clock;
    CKadEngine& engine;
    bool firewalled = false;
    bool lastState = false;
    bool verified = false;
    bool timedOut = false;
    bool nodeLookupStarted = false;
    uint8_t checksRunning = 0;
    uint8_t checksFinished = 0;
    uint32_t testStart = 0;
    uint32_t lastSuccess = 0;
    std::list<CContact> possibleContacts;
    // The nodes asked for a check, newest first, and whether they answered.
    std::list<UsedClient_Struct> usedClients;
};
} // namespace Kademlia
