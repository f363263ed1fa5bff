#pragma once

#include "core/crypto/KadUInt128.h"

#include <cstdint>

namespace Kademlia
{
class CContact;

// What the node asks of the client side for the checks and the buddy that run over client TCP connections. The
// addresses are in host order, as everywhere in the node; the contact's ID is the peer's user hash.
class IKadClientSide
{
public:
    enum class ECallbackRelay : uint8_t
    {
        NoBuddy,
        NoSocket,
        Sent,
    };

    virtual ~IKadClientSide() = default;

    // The node at ip was asked to test our TCP port: its answers count for a while.
    virtual void NoteKadFirewallCheckIP(uint32_t ip) = 0;
    virtual bool IsKadFirewallCheckIP(uint32_t ip) const = 0;
    // The acknowledgement of a successful test by the node at ip: true once for each check we asked it for.
    virtual bool AcknowledgeKadFirewallCheck(uint32_t ip) = 0;
    // Someone asks us to connect to its TCP port; false when that is ourselves or the peer is busy with another task.
    virtual bool AddKadFirewallRequest(const CContact& contact, uint8_t connectOptions) = 0;
    // A firewalled node wants us as its buddy; false when we refuse.
    virtual bool IncomingBuddy(const CContact& contact, const CKadUInt128& buddyID) = 0;
    // A node answered our buddy search: connect to it.
    virtual void RequestBuddy(const CContact& contact, uint8_t connectOptions) = 0;
    // Ask the node over a client connection to send a datagram to our UDP port; false when it cannot be asked.
    virtual bool RequestUDPFirewallCheck(const CContact& contact) = 0;
    // 0 none, 1 connecting, 2 connected.
    virtual uint8_t GetBuddyStatus() const = 0;
    // Hands a requester's callback wish to the firewalled node we are the buddy of.
    virtual ECallbackRelay RelayCallback(const CKadUInt128& buddyID, const CKadUInt128& fileID, uint32_t requesterIP,
                                         uint16_t requesterTCPPort) = 0;
    // Bit 0 obfuscation supported, bit 1 requested, bit 2 required; never the callback bit.
    virtual uint8_t GetOwnConnectOptions() const = 0;
    // The client list's bans: a flooding node is banned there, and a banned address is heard by neither network.
    virtual void AddBannedIP(uint32_t ip) = 0;
    virtual bool IsBannedIP(uint32_t ip) const = 0;
};
} // namespace Kademlia
