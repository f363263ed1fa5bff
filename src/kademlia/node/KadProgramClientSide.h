#pragma once

#include "kademlia/node/KadClientSide.h"

namespace Kademlia
{
// The program's client list behind the node's firewall checks and buddy.
class CKadProgramClientSide final : public IKadClientSide
{
public:
    void NoteKadFirewallCheckIP(uint32_t ip) override;
    bool IsKadFirewallCheckIP(uint32_t ip) const override;
    bool AcknowledgeKadFirewallCheck(uint32_t ip) override;
    bool AddKadFirewallRequest(const CContact& contact, uint8_t connectOptions) override;
    bool IncomingBuddy(const CContact& contact, const CKadUInt128& buddyID) override;
    void RequestBuddy(const CContact& contact, uint8_t connectOptions) override;
    bool RequestUDPFirewallCheck(const CContact& contact) override;
    uint8_t GetBuddyStatus() const override;
    ECallbackRelay RelayCallback(const CKadUInt128& buddyID, const CKadUInt128& fileID, uint32_t requesterIP,
                                 uint16_t requesterTCPPort) override;
    uint8_t GetOwnConnectOptions() const override;
    void AddBannedIP(uint32_t ip) override;
    bool IsBannedIP(uint32_t ip) const override;
};
} // namespace Kademlia
