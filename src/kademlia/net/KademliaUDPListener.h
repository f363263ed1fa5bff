#pragma once

#include "kademlia/net/KadUDPKey.h"
#include "kademlia/net/PacketTracking.h"
#include "kademlia/utils/KadUInt128.h"

#include <cstdint>
#include <memory>

class Packet;

namespace Kademlia
{
class CKadPrefs;
class CKadUDPFirewallTester;
class IKadNodeContext;

// The one exit of the node's datagrams: every send is tracked, large payloads are packed, and the datagram goes to
// the client UDP socket with the receiver's verify key while our public address is the one it was given for.
// Receiving joins it with the handlers of the protocol.
class CKademliaUDPListener final : public CPacketTracking
{
public:
    static constexpr uint32_t PACK_THRESHOLD = 200;

    CKademliaUDPListener(const IKadNodeContext& context, CKadPrefs& prefs, CKadUDPFirewallTester& udpFirewallTester);
    ~CKademliaUDPListener() override;

    // Our hello-like details in the form the receiver's version reads: the legacy 25-byte record for version 0,
    // else the second-generation hello (obfuscated towards version 6 and up).
    void SendOwnDetails(uint8_t opcode, uint32_t ip, uint16_t port, uint8_t kadVersion, KadUDPKeyPair targetKey,
                        const CKadUInt128* targetID, bool requestAckPacket);
    void SendPayload(const uint8_t* data, uint32_t length, uint8_t opcode, uint32_t ip, uint16_t port,
                     KadUDPKeyPair targetKey, const CKadUInt128* targetID);
    // A buffer that holds the 2-byte header and the payload; the opcode is its second byte.
    void SendPrebuiltPacket(const uint8_t* buffer, uint32_t length, uint32_t ip, uint16_t port,
                            KadUDPKeyPair targetKey, const CKadUInt128* targetID);
    void SendEmptyPacket(uint8_t opcode, uint32_t ip, uint16_t port, KadUDPKeyPair targetKey,
                         const CKadUInt128* targetID);

private:
    void Send(std::unique_ptr<Packet> packet, bool pack, uint32_t ip, uint16_t port, KadUDPKeyPair targetKey,
              const CKadUInt128* targetID);

    const IKadNodeContext& context;
    CKadPrefs& prefs;
    CKadUDPFirewallTester& firewallTester;
};
} // namespace Kademlia
