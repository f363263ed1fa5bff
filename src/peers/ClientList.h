#pragma once

#include "platform/Clock.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>

class IUploadClient;

// Every peer the program knows in this run. Until peers are connected it knows none.
class CClientList final
{
public:
    CClientList() = default;
    CClientList(const CClientList&) = delete;
    CClientList& operator=(const CClientList&) = delete;

    size_t GetClientCount() const { return 0; }
    bool IsValidClient(const IUploadClient* /*client*/) const { return false; }
    // The address of the peer that relays callbacks to us while we are firewalled; 0 without one.
    uint32_t GetBuddyIP() const { return 0; }
    // The address (first byte lowest) asked for a Kademlia firewall check in the last 180 s.
    bool IsKadFirewallCheckIP(uint32_t /*ip*/) const { return false; }

    // Addresses (first byte lowest) refused for two hours from their ban.
    static constexpr uint32_t BAN_TIME_MS = 7200000;
    void AddBannedIP(uint32_t ip) { bannedList[ip] = GetTickCount(); }
    bool IsBannedIP(uint32_t ip) const
    {
        const auto found = bannedList.find(ip);
        return found != bannedList.end() && GetTickCount() - found->second < BAN_TIME_MS;
    }
    void RemoveBannedIP(uint32_t ip) { bannedList.erase(ip); }

private:
    std::unordered_map<uint32_t, uint32_t> bannedList;
};
