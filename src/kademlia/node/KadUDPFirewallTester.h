#pragma once

#include "kademlia/net/KadUDPKey.h"
#include "kademlia/utils/KadUInt128.h"

#include <cstdint>
#include <list>

namespace Kademlia
{
class CKadEngine;
class IKadClock;

// Whether the node's datagram port can be reached from outside: nodes asked over a client connection send a
// datagram to it, and two results decide (one success: open; two failures: firewalled). Until a test decided,
// the port counts as open, unless a test ran six minutes without results while the node is TCP-firewalled.
class CKadUDPFirewallTester final
{
public:
    static constexpr uint32_t TEST_TIMEOUT_MS = 360000;

    CKadUDPFirewallTester(const IKadClock& clock, const CKadEngine& engine);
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
    // A check's outcome from the node at ip; only a node we asked counts.
    void ProcessCheckResult(bool succeeded, bool cancelled, uint32_t ip, uint16_t port);
    void Reset();
    // A node a firewall-check lookup found, to be asked for a test.
    void AddPossibleTestContact(const CKadUInt128& /*clientID*/, uint32_t /*ip*/, uint16_t /*udpPort*/,
                                uint16_t /*tcpPort*/, const CKadUInt128& /*target*/, uint8_t /*version*/,
                                KadUDPKeyPair /*udpKey*/, bool /*ipVerified*/)
    {
    }

private:
    const IKadClock& clock;
    const CKadEngine& engine;
    bool firewalled = false;
    bool lastState = false;
    bool verified = false;
    bool timedOut = false;
    bool nodeLookupStarted = false;
    uint8_t checksRunning = 0;
    uint8_t checksFinished = 0;
    uint32_t testStart = 0;
    uint32_t lastSuccess = 0;
    // The addresses asked for a check in this test (none until lookups find candidates), and whether they answered.
    std::list<std::pair<uint32_t, bool>> usedClients;
};
} // namespace Kademlia
