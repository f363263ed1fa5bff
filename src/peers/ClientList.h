#pragma once

#include <cstddef>
#include <cstdint>

// Every peer the program knows in this run. Until peers are connected it knows none.
class CClientList final
{
public:
    CClientList() = default;
    CClientList(const CClientList&) = delete;
    CClientList& operator=(const CClientList&) = delete;

    size_t GetClientCount() const { return 0; }
    // The address of the peer that relays callbacks to us while we are firewalled; 0 without one.
    uint32_t GetBuddyIP() const { return 0; }
    // The address (first byte lowest) asked for a Kademlia firewall check in the last 180 s.
    bool IsKadFirewallCheckIP(uint32_t /*ip*/) const { return false; }
};
